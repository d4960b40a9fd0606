// The sign-in's host as a test drives it: login windows whose modal loop the test scripts, a daily
// sign-in receiver that counts its answers, the crash-report prefixes and the mini player's window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CVGatuCallBack.h"
#include "SignInHost.h"
#include "WinMessages.h"

namespace fakes {

// What the login windows of a test did, kept by the test (the manager deletes each window).
struct WindowLog {
    int made = 0;
    int deleted = 0;
    std::vector<std::string> events;  // "context", "create", "center", "modal", "close:N", in order
    HWND owner = nullptr;
    std::wstring title;
    DWORD style = 0, exStyle = 0;
    LoginCallerContext* context = nullptr;
};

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
        life_ = std::make_shared<int>(0);
        return true;
    }
    void centerWindow() override { log_.events.push_back("center"); }
    void showModal() override {
        log_.events.push_back("modal");
        visible_ = true;
        if (duringModal_) duringModal_();
        if (modal_ == Modal::UntilClosed)
            plat::messages::pumpUntil([this] { return closed_; }, std::chrono::seconds(10));
        visible_ = false;
        life_.reset();  // a modal loop ends with its window
    }
    bool isWindowVisible() override { return visible_; }
    bool loginSucceeded() override { return success_; }
    void closeWindow(int result) override {
        log_.events.push_back("close:" + std::to_string(result));
        closed_ = true;
        visible_ = false;
    }
    std::weak_ptr<const void> WindowLife() const override { return life_; }
    HWND GetHWND() const override { return nullptr; }
    // A window that hides itself for a while, its modal loop still running.
    void hide() { visible_ = false; }

private:
    WindowLog& log_;
    Modal modal_;
    bool success_;
    std::function<void()> duringModal_;
    bool visible_ = false;
    bool closed_ = false;
    std::shared_ptr<const void> life_;
};

class FakeSignInHost : public SignInHost {
public:
    // The receiver of the daily sign-in: counts its answers into the host and deletes itself.
    class SignInHandler : public CVGatuCallBack {
    public:
        explicit SignInHandler(FakeSignInHost& host) : host_(host) {}
        void onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value*) override {
            host_.countSignInAnswer();
            delete this;
        }
        void onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) override {
            host_.countSignInAnswer();
            delete this;
        }

    private:
        FakeSignInHost& host_;
    };

    CVGatuCallBack* newDailySignInHandler(HWND owner, const std::wstring& label) override {
        std::lock_guard hold(mutex_);
        ++signInHandlersMade;
        signInOwner = owner;
        signInLabel = label;
        return new SignInHandler(*this);
    }
    void updateDumpDirPrefix(const std::string& userId) override {
        std::lock_guard hold(mutex_);
        dumpPrefixes.push_back(userId);
    }
    HWND miniModeWindow() override { return miniWindow; }
    std::unique_ptr<LoginWindow> newLoginWindow() override { return makeWindow ? makeWindow() : nullptr; }

    // The next login windows end their modal loop at once: with a user id, signed in as that user
    // through `signIn` (what the login window does); empty, cancelled.
    void loginWindowsSignIn(const std::string& userId, std::function<void(const std::string&)> signIn) {
        makeWindow = [this, userId, signIn]() -> std::unique_ptr<LoginWindow> {
            return std::make_unique<FakeLoginWindow>(windows, FakeLoginWindow::Modal::EndAtOnce,
                                                     !userId.empty(), [userId, signIn] {
                                                         if (!userId.empty()) signIn(userId);
                                                     });
        };
    }

    void countSignInAnswer() {
        std::lock_guard hold(mutex_);
        ++signInAnswers_;
    }
    int signInAnswerCount() {
        std::lock_guard hold(mutex_);
        return signInAnswers_;
    }

    // Main thread only, read by the test after pumping.
    std::vector<std::string> dumpPrefixes;
    int signInHandlersMade = 0;
    HWND signInOwner = nullptr;
    std::wstring signInLabel = L"<none>";
    HWND miniWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4d1));
    std::function<std::unique_ptr<LoginWindow>()> makeWindow;
    WindowLog windows;  // the windows loginWindowsSignIn makes

private:
    std::mutex mutex_;
    int signInAnswers_ = 0;
};

}  // namespace fakes
