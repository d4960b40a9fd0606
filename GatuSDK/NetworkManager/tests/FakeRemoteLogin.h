// Scriptable login implementations, as a host would install them: settable session state and context,
// a record of the logins started and their listeners; the test ends a login by calling the listener.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IMultiAccountRemoteLogin.h"
#include "LoginContext.h"
#include "OnLoginListener.h"

namespace gatu_test {

// Stands in for a host's login objects, so that a test decides the session state and when a login
// ends. A call to login() only records the account and its listener and marks the account as
// logging in; nothing is called back yet. The test waits with waitForLogins() and then calls
// finish(), which clears the mark and calls the stored listener. One mutex guards the maps and
// lists of the multi-account fake, many of them mutable because the overridden methods are const.
// The single-session fake keeps a login count and exposes its two answers as plain fields.
class FakeMultiAccountLogin : public IMultiAccountRemoteLogin {
public:
    using IMultiAccountRemoteLogin::getLoginContext;
    using IMultiAccountRemoteLogin::isLogining;
    using IMultiAccountRemoteLogin::isSessionValid;
    using IMultiAccountRemoteLogin::login;

    void login(std::string account, OnLoginListener* listener) const override {
        std::lock_guard<std::mutex> hold(mutex_);
        logins_.push_back(account);
        // A second login for the same account replaces the listener, so finish() reaches the
        // latest one, while logins_ keeps both entries.
        listeners_[account] = listener;
        logining_[account] = true;
        changed_.notify_all();
    }
    bool isSessionValid(std::string account) const override {
        std::lock_guard<std::mutex> hold(mutex_);
        seen_.push_back(account);
        auto it = valid_.find(account);
        // An account never given to setValid() counts as valid, so a test sets only the accounts
        // it wants expired.
        return it == valid_.end() ? true : it->second;
    }
    bool isLogining(std::string account) const override {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = logining_.find(account);
        return it != logining_.end() && it->second;
    }
    LoginContext* getLoginContext(std::string account) const override {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = contexts_.find(account);
        // Points into the map and stays good when other accounts are added, since map nodes do not
        // move; setContext() for the same account overwrites the object behind it.
        return it == contexts_.end() ? nullptr : &it->second;
    }

    void setValid(const std::string& account, bool valid) {
        std::lock_guard<std::mutex> hold(mutex_);
        valid_[account] = valid;
    }
    void setContext(const std::string& account, LoginContext context) {
        std::lock_guard<std::mutex> hold(mutex_);
        contexts_[account] = std::move(context);
    }
    // Ends the account's login: the library hears of it as the implementation would tell it.
    enum class Outcome { Success, Fail, Cancel };
    // Returns false when no login was started for the account. The listener is not forgotten, so a
    // second call reaches it again and it must still be alive.
    bool finish(const std::string& account, Outcome outcome) {
        OnLoginListener* listener;
        {
            // The lock ends with this block: a listener that asks isLogining() or starts a new
            // login would otherwise deadlock on the mutex, and it already finds the mark cleared.
            std::lock_guard<std::mutex> hold(mutex_);
            auto it = listeners_.find(account);
            if (it == listeners_.end()) return false;
            listener = it->second;
            logining_[account] = false;
        }
        if (outcome == Outcome::Success) listener->onLoginSuccess();
        if (outcome == Outcome::Fail) listener->onLoginFail();
        if (outcome == Outcome::Cancel) listener->onLoginCancel();
        return true;
    }
    std::vector<std::string> logins() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return logins_;
    }
    bool waitForLogins(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> hold(mutex_);
        // The condition is tested before the first wait, so logins recorded earlier count; the
        // result is false if the timeout passes first.
        return changed_.wait_for(hold, timeout, [&] { return logins_.size() >= count; });
    }
    std::vector<std::string> seenAccounts() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<std::string> logins_;
    mutable std::vector<std::string> seen_;
    mutable std::map<std::string, OnLoginListener*> listeners_;
    mutable std::map<std::string, bool> logining_;
    std::map<std::string, bool> valid_;
    mutable std::map<std::string, LoginContext> contexts_;
};

// One session for everything: the library calls it without an account.
class FakeSingleLogin : public IRemoteLogin {
public:
    void login(OnLoginListener* listener) const override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++logins_;
        listener_ = listener;
    }
    bool isSessionValid() const override { return valid; }
    bool isLogining() const override { return logining; }
    LoginContext* getLoginContext() const override { return nullptr; }

    int logins() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return logins_;
    }

    bool valid = true;
    bool logining = false;

private:
    mutable std::mutex mutex_;
    mutable int logins_ = 0;
    mutable OnLoginListener* listener_ = nullptr;
};

}  // namespace gatu_test
