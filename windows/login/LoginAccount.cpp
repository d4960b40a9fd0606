// The sign-in host: the login window, the mini player's window, the daily sign-in receiver, the dump prefix.
#include "LoginAccount.h"

#include <utility>

#include "PlayerViews.h"
#include "UserLoginGatuHandler.h"
#include "UserLoginWindow.h"

LoginAccount::LoginAccount(DumpPrefixHook dumpPrefix) : dumpPrefix_(std::move(dumpPrefix)) {}

HWND LoginAccount::miniModeWindow() {
    MiniPlayer* mini = player_views::miniPlayer();
    return mini != nullptr ? mini->window() : nullptr;
}

CVGatuCallBack* LoginAccount::newDailySignInHandler(HWND owner, const std::wstring& label) {
    return UserLoginGatuHandler::forMainWindow(owner, label);
}

void LoginAccount::updateDumpDirPrefix(const std::string& userId) {
    if (dumpPrefix_) dumpPrefix_(userId);
}

std::unique_ptr<LoginWindow> LoginAccount::newLoginWindow() { return std::make_unique<UserLoginWindow>(); }
