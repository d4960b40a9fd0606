// The sign-in host the program installs: the sign-in window for the login manager, the mini player's
// window as its owner in mini mode, the daily sign-in receiver, and the user id passed to the crash
// reporter's prefix through a hook the program gives.
#pragma once

#include <functional>
#include <string>

#include "SignInHost.h"

class LoginAccount : public SignInHost {
public:
    using DumpPrefixHook = std::function<void(const std::string& userId)>;
    explicit LoginAccount(DumpPrefixHook dumpPrefix = {});

    CVGatuCallBack* newDailySignInHandler(HWND owner, const std::wstring& label) override;
    void updateDumpDirPrefix(const std::string& userId) override;
    // The mini player's window while one exists: the login window's owner in mini mode.
    HWND miniModeWindow() override;
    std::unique_ptr<LoginWindow> newLoginWindow() override;

private:
    DumpPrefixHook dumpPrefix_;
};
