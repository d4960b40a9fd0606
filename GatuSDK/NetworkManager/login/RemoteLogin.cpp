// Dispatch to the host's login implementation, by account when it keeps several.
#include "RemoteLogin.h"

#include <atomic>

#include "IMultiAccountRemoteLogin.h"
#include "login/LoginHandler.h"

namespace {

// Each method loads this pointer once and works on its local copy, so a setLoginImpl or reset on
// another thread cannot turn it null between the check and the call.
std::atomic<IRemoteLogin*> installed{nullptr};

std::string accountKey(std::string account) { return account.empty() ? std::string("Default") : account; }

}  // namespace

void RemoteLogin::setLoginImpl(IRemoteLogin* impl) {
    if (impl) installed.store(impl);
}

bool RemoteLogin::hasImpl() { return installed.load() != nullptr; }

void RemoteLogin::reset() { installed.store(nullptr); }

void RemoteLogin::login(std::string account) {
    const IRemoteLogin* impl = installed.load();
    if (!impl) return;
    account = accountKey(std::move(account));
    // The kind is decided at run time. A single-account implementation is never told the account,
    // yet it receives that account's handler, so its outcome resumes or drops only the requests of
    // the account that asked.
    if (auto* multi = dynamic_cast<const IMultiAccountRemoteLogin*>(impl)) {
        if (multi->isLogining(account)) return;
        multi->login(account, LoginHandler::forAccount(account));
    } else {
        if (impl->isLogining()) return;
        impl->login(LoginHandler::forAccount(account));
    }
}

// A login in progress makes the session count as invalid, and the implementation is then not asked
// about validity at all.
bool RemoteLogin::isSessionValid(std::string account) {
    const IRemoteLogin* impl = installed.load();
    if (!impl) return true;
    account = accountKey(std::move(account));
    if (auto* multi = dynamic_cast<const IMultiAccountRemoteLogin*>(impl))
        return !multi->isLogining(account) && multi->isSessionValid(account);
    return !impl->isLogining() && impl->isSessionValid();
}

LoginContext* RemoteLogin::getLoginContext(std::string account) {
    const IRemoteLogin* impl = installed.load();
    if (!impl) return nullptr;
    account = accountKey(std::move(account));
    if (auto* multi = dynamic_cast<const IMultiAccountRemoteLogin*>(impl))
        return multi->getLoginContext(account);
    return impl->getLoginContext();
}
