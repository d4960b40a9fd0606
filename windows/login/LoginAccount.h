// The account delegate the shell installs: the user centre answers the user model; this adds the sign-in
// window for the login manager, the daily sign-in receiver for the main window, and the user id passed to
// the crash reporter's prefix through a hook the shell gives.
#pragma once

#include <functional>
#include <string>

#include "UserCenter.h"

class LoginAccount : public UserCenterAccount {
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
