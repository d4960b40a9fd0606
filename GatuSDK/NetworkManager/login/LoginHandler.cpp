// Per-account login outcome: session record, then resend (success) or drop (failure, cancel).
#include "login/LoginHandler.h"

#include <map>
#include <memory>
#include <mutex>

#include "GatuConfig.h"
#include "LoginContext.h"
#include "RemoteLogin.h"
#include "login/PendingLoginList.h"
#include "request/Diagnostics.h"

namespace {

// The mutex is heap-allocated and left undestroyed like the map it guards, so a thread that asks
// for a handler while the process exits still locks a live object.
std::mutex& registryMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

// Never destroyed: an implementation may report a login on any thread, up to the end of the process.
std::map<std::string, LoginHandler*>& handlers() {
    static auto* map = new std::map<std::string, LoginHandler*>();
    return *map;
}

}  // namespace

LoginHandler::LoginHandler(std::string account_)
    : account(account_.empty() ? "Default" : std::move(account_)) {}

LoginHandler* LoginHandler::forAccount(std::string account) {
    if (account.empty()) account = "Default";
    std::lock_guard<std::mutex> lock(registryMutex());
    // operator[] inserts a null pointer for an account not seen before, and the reference lets the
    // new handler fill that slot. With the lock held across both steps, two threads asking for one
    // account get the same handler.
    LoginHandler*& handler = handlers()[account];
    if (!handler) handler = new LoginHandler(account);
    return handler;
}

// Runs on the thread that reports the login. An exception inside updateSessionInfo's try block
// ends there with a diagnostic line, so the parked requests are still resent.
void LoginHandler::onLoginSuccess() {
    updateSessionInfo();
    resumePendingRequests(account);
}

void LoginHandler::onLoginFail() { dropPendingRequests(account, "login failed"); }

void LoginHandler::onLoginCancel() { dropPendingRequests(account, "login cancelled"); }

void LoginHandler::updateSessionInfo() {
    LoginContext* context = RemoteLogin::getLoginContext(account);
    if (!context) return;
    try {
        std::string stored = GatuConfig::GetInstance()->GetSid(account);
        if (!context->sid.empty() && context->sid == stored)
            GatuConfig::RegisterMultiAccountSession(account, context->sid, context->uid);
    } catch (...) {
        writeDiagnostic("[updateSessionInfo] error\n");
    }
}
