// A recording stand-in for the shell's account delegate (user centre, login window, daily sign-in
// handler, crash-report prefix, mini player) and a login window whose modal loop ends by script.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AccountDelegate.h"
#include "CVGatuCallBack.h"
#include "CVJson.h"
#include "WinMessages.h"

namespace network_test {

// What the login windows of a test did, kept by the test (the manager deletes each window).
struct WindowLog {
    int made = 0;
    int deleted = 0;
    std::vector<std::string> events;  // "context", "create", "center", "modal", "close:N", in order
    HWND owner = nullptr;
    std::wstring title;
    DWORD style = 0, exStyle = 0;
    // The last pointer handed to setLoginContext, kept for comparison only; the log does not own
    // it.
    LoginCallerContext* context = nullptr;
};

// Writes what is done to it into the WindowLog it was given, by reference, so the log must outlive
// the window. The constructor and destructor count into it too: made equal to deleted means that
// no window of the test is left.
class FakeLoginWindow : public LoginWindow {
public:
    enum class Modal { EndAtOnce, UntilClosed };

    FakeLoginWindow(WindowLog& log, Modal modal, bool success, std::function<void()> duringModal)
        : log_(log), modal_(modal), success_(success), duringModal_(std::move(duringModal)) {
        ++log_.made;
    }
    ~FakeLoginWindow() override { ++log_.deleted; }

    void setLoginContext(LoginCallerContext* context) override {
        log_.context = context;
        log_.events.push_back("context");
    }
    bool createWindow(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle) override {
        log_.owner = owner;
        log_.title = title;
        log_.style = style;
        log_.exStyle = exStyle;
        log_.events.push_back("create");
        return true;
    }
    void centerWindow() override { log_.events.push_back("center"); }
    // The window counts as visible before duringModal runs, so that callback can look at it, hide
    // it or close it. With EndAtOnce the call then returns without any "close:N" event.
    void showModal() override {
        log_.events.push_back("modal");
        visible_ = true;
        if (duringModal_) duringModal_();
        // Messages are pumped here, so a closeWindow call made from one of them ends the wait. If
        // nobody closes the window, the wait gives up after 10 seconds and showModal returns as
        // usual. closed_ is never reset: a close during duringModal already satisfies the
        // condition.
        if (modal_ == Modal::UntilClosed)
            plat::messages::pumpUntil([this] { return closed_; }, std::chrono::seconds(10));
        visible_ = false;
    }
    bool isWindowVisible() override { return visible_; }
    // The answer fixed at construction; the result passed to closeWindow does not change it.
    bool loginSucceeded() override { return success_; }
    void closeWindow(int result) override {
        log_.events.push_back("close:" + std::to_string(result));
        closed_ = true;
        visible_ = false;
    }
    // A window that hides itself for a while, its modal loop still running.
    void hide() { visible_ = false; }

private:
    WindowLog& log_;
    Modal modal_;
    bool success_;
    std::function<void()> duringModal_;
    bool visible_ = false;
    bool closed_ = false;
};

// Strings and lists that arrive are recorded under mutex_, one entry per call in order of arrival,
// so a test can check both the values and how often each call came.
class FakeAccount : public AccountDelegate {
public:
    // The receiver of the daily sign-in: counts its answers into the account and deletes itself.
    class SignInHandler : public CVGatuCallBack {
    public:
        explicit SignInHandler(FakeAccount& account) : account_(account) {}
        void onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value*) override {
            account_.countSignInAnswer();
            // The handler must come from new and gets one answer only, success or failure.
            // Counting comes first, because account_ is gone after this line.
            delete this;
        }
        void onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) override {
            account_.countSignInAnswer();
            delete this;
        }

    private:
        FakeAccount& account_;
    };

    std::string getUserIdOrEmpty() override {
        std::lock_guard hold(mutex_);
        return userId_;
    }
    void setUserId(const std::string& id) override {
        std::lock_guard hold(mutex_);
        userId_ = id;
    }
    void clear() override {
        std::lock_guard hold(mutex_);
        // Counts every call, also when no user id was set.
        ++clears;
        userId_.clear();
    }
    void setUserInfo(const rapidjson::Value& info) override { record(userInfos, jsonToString(info)); }
    void setCollectedCollects(const rapidjson::Value& collects) override {
        record(collected, jsonToString(collects));
    }
    void setCreatedCollects(const rapidjson::Value& collects) override {
        record(created, jsonToString(collects));
    }
    void setFavoriteSongs(std::shared_ptr<std::vector<std::string>> songIds) override {
        std::lock_guard hold(mutex_);
        // A null pointer is recorded as an empty list, so the call still counts. The songs are
        // copied, and later changes to the caller's vector do not show.
        favoriteSongs.push_back(songIds ? *songIds : std::vector<std::string>{});
    }
    CVGatuCallBack* newDailySignInHandler(HWND owner, const std::wstring& label) override {
        std::lock_guard hold(mutex_);
        ++signInHandlersMade;
        signInOwner = owner;
        signInLabel = label;
        return new SignInHandler(*this);
    }
    void updateDumpDirPrefix(const std::string& userId) override { record(dumpPrefixes, userId); }
    HWND miniModeWindow() override { return miniWindow; }
    std::unique_ptr<LoginWindow> newLoginWindow() override { return makeWindow ? makeWindow() : nullptr; }

    // Takes mutex_, which is not recursive: never call it from a method that already holds the
    // lock.
    void countSignInAnswer() {
        std::lock_guard hold(mutex_);
        ++signInAnswers;
    }
    int signInAnswerCount() {
        std::lock_guard hold(mutex_);
        return signInAnswers;
    }

    // Main thread only, read by the test after pumping.
    int clears = 0;
    std::vector<std::string> userInfos, collected, created, dumpPrefixes;
    std::vector<std::vector<std::string>> favoriteSongs;
    int signInHandlersMade = 0;
    HWND signInOwner = nullptr;
    // Tells "no handler was ever asked for" from a handler made with an empty label.
    std::wstring signInLabel = L"<none>";
    HWND miniWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4d1));
    std::function<std::unique_ptr<LoginWindow>()> makeWindow;

private:
    // Takes mutex_ itself, so callers must not hold it.
    void record(std::vector<std::string>& list, std::string value) {
        std::lock_guard hold(mutex_);
        list.push_back(std::move(value));
    }

    std::mutex mutex_;
    std::string userId_;
    int signInAnswers = 0;
};

// Registers a fake account for its lifetime.
class AccountScope {
public:
    // Only the pointer is registered: declare the account before the scope, so that it is
    // destroyed after it.
    explicit AccountScope(FakeAccount& account) { setAccountDelegate(&account); }
    // Registers null, not the delegate that was there before, so scopes do not nest.
    ~AccountScope() { setAccountDelegate(nullptr); }
    AccountScope(const AccountScope&) = delete;
    AccountScope& operator=(const AccountScope&) = delete;
};

}  // namespace network_test
