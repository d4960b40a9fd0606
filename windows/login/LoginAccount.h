// The account delegate the shell installs until the user centre exists: it keeps the signed-in user's id,
// makes the sign-in window for the login manager and the daily sign-in receiver for the main window, and
// passes the user id to the crash reporter's prefix through a hook the shell gives.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "AccountDelegate.h"

class LoginAccount : public AccountDelegate {
public:
    using DumpPrefixHook = std::function<void(const std::string& userId)>;
    explicit LoginAccount(DumpPrefixHook dumpPrefix = {});

    std::string getUserIdOrEmpty() override;
    void setUserId(const std::string& userId) override;
    void clear() override;
    void setUserInfo(const rapidjson::Value&) override {}
    void setCollectedCollects(const rapidjson::Value&) override {}
    void setCreatedCollects(const rapidjson::Value&) override {}
    void setFavoriteSongs(std::shared_ptr<std::vector<std::string>>) override {}
    CVGatuCallBack* newDailySignInHandler(HWND owner, const std::wstring& label) override;
    void updateDumpDirPrefix(const std::string& userId) override;
    // The mini player's window while one exists: the login window's owner in mini mode.
    HWND miniModeWindow() override;
    std::unique_ptr<LoginWindow> newLoginWindow() override;

private:
    DumpPrefixHook dumpPrefix_;
    std::mutex lock_;
    std::string userId_;  // guarded by lock_
};
