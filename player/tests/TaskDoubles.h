// Stand-ins for the windows above the player task: the main window that records toasts, the account
// (user centre) with a login window that signs in or not, and an operation handler that records answers.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AccountDelegate.h"
#include "CVMusicOperationHandler.h"
#include "core/tests/HomeStub.h"

namespace playertest {

using corvo_test::ToastHome;

class SignInAccount : public AccountDelegate {
public:
    // The login window: its modal loop ends at once, signed in as `userIdOnSuccess` when it succeeds.
    class Window : public LoginWindow {
    public:
        Window(SignInAccount& account) : account_(account) {}
        void setLoginContext(LoginCallerContext*) override {}
        bool createWindow(HWND, const std::wstring&, DWORD, DWORD) override { return true; }
        void centerWindow() override {}
        void showModal() override {
            ++account_.windowsShown;
            if (!account_.succeed) return;
            account_.setUserId(account_.userIdOnSuccess);
            if (account_.onSignedIn) account_.onSignedIn();
        }
        bool isWindowVisible() override { return false; }
        bool loginSucceeded() override { return account_.succeed; }
        void closeWindow(int) override {}

    private:
        SignInAccount& account_;
    };

    std::string getUserIdOrEmpty() override {
        std::lock_guard hold(mutex_);
        return userId_;
    }
    void setUserId(const std::string& id) {
        std::lock_guard hold(mutex_);
        userId_ = id;
    }
    void clear() override { setUserId(""); }
    void setUserInfo(const rapidjson::Value&) override {}
    void setCollectedCollects(const rapidjson::Value&) override {}
    void setCreatedCollects(const rapidjson::Value&) override {}
    void setFavoriteSongs(std::shared_ptr<std::vector<std::string>>) override {}
    CVGatuCallBack* newDailySignInHandler(HWND, const std::wstring&) override { return nullptr; }
    void updateDumpDirPrefix(const std::string&) override {}
    HWND miniModeWindow() override { return nullptr; }
    std::unique_ptr<LoginWindow> newLoginWindow() override { return std::make_unique<Window>(*this); }

    bool succeed = true;
    std::function<void()> onSignedIn;  // what the windows do once the user changed
    std::string userIdOnSuccess = "u-7";
    int windowsShown = 0;  // main thread

private:
    std::mutex mutex_;
    std::string userId_;
};

// Every answer as "result" or "error:<type>".
class RecordingHandler : public CVMusicOperationHandler {
public:
    void onResult(intptr_t context, int operation, std::map<std::string, int>* info) override {
        answers.push_back("result");
        EXPECT_EQ(context, 0);
        EXPECT_EQ(operation, 0);
        EXPECT_EQ(info, nullptr);
    }
    void onError(intptr_t context, int operation, int type) override {
        answers.push_back("error:" + std::to_string(type));
        EXPECT_EQ(context, 0);
        EXPECT_EQ(operation, 0);
    }
    std::vector<std::string> answers;
};

}  // namespace playertest
