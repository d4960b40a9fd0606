// Fixture of the sign-in window suites: the network fixture (data folder, test gateway over TLS,
// maker-library stand-ins), the build's skins and images, a recording user centre, a recording country list,
// and the real window, headless, driven by clicks, typing and Enter.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppFolders.h"
#include "CVAccountRecord.h"
#include "CVConstants.h"
#include "CVThreadPool.h"
#include "CommonPopList.h"
#include "CountryCodes.h"
#include "DuiLib.h"
#include "FakeSignInHost.h"
#include "FakeUserSession.h"
#include "FileRoutes.h"
#include "IniStore.h"
#include "LoginManager.h"
#include "LoginPages.h"
#include "LoopbackServer.h"
#include "NetworkFixture.h"
#include "Registered.h"
#include "TestPaths.h"
#include "UserLoginGatuHandler.h"
#include "UserLoginWindow.h"
#include "WinShellExecute.h"
#include "WindowMessages.h"
#include "testing/DuiTesting.h"

namespace login_test {

using namespace std::chrono_literals;

inline const std::string kFacade = "gatu.ruvarira.cuser.facade.corvouserservice.";
inline const std::string kLoginApi = kFacade + "login";
inline const std::string kSmsLoginApi = kFacade + "loginmobilesmscode";
inline const std::string kValidateApi = kFacade + "validateloginmobile";
inline const std::string kSendSmsApi = kFacade + "sendsmscode";
inline const std::string kVerifyApi = kFacade + "verifysmscode";
inline const std::string kRegisterApi = kFacade + "register";
inline const std::string kCountryApi = kFacade + "getcountrycode";
inline const std::string kQrCodeApi = "gatu.ruvarira.cuser.qrcodeservice.generateqrcode";
inline const std::string kQrLoginApi = "gatu.ruvarira.cuser.qrcodeservice.qrcodelogin";

// The window with the value its close was asked with.
class TestLoginWindow : public UserLoginWindow {
public:
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (uMsg == WM_CLOSE && closeResult < 0) closeResult = static_cast<int>(wParam);
        return UserLoginWindow::HandleMessage(uMsg, wParam, lParam);
    }
    int closeResult = -1;
};

// The shell's pop list as the window drives it; a test picks a row by posting it as the list would. It
// lives on with the fixture after the window has gone.
class RecordingPopList : public CommonPopList {
public:
    void create(HWND owner, ChoiceHandler onChoice) override {
        calls.push_back("create");
        this->owner = owner;
        this->onChoice = std::move(onChoice);
    }
    void setItemsFromMap(const std::vector<std::pair<std::string, std::string>>& items,
                         const std::wstring& selected) override {
        calls.push_back("fill:" + std::to_string(items.size()) + ":" + plat::wideToUtf8(selected));
        rows = items;
    }
    void popupAt(POINT point, HWND, int width) override {
        calls.push_back("popup:" + std::to_string(width));
        at = point;
        visible = true;
    }
    bool isVisible() override { return visible; }
    void show() override {
        calls.push_back("show");
        visible = true;
    }
    void hide() override {
        calls.push_back("hide");
        visible = false;
    }
    // What the shell's list does when the user picks a row: the owner's handler runs later, on the main
    // thread.
    void choose(const std::string& rowText) {
        visible = false;
        runOnThread(mainThreadId(), [handler = onChoice, row = plat::utf8ToWide(rowText)] { handler(row); });
    }

    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> rows;
    HWND owner = nullptr;
    ChoiceHandler onChoice;
    POINT at{};
    bool visible = false;
};

struct CallerContext : LoginCallerContext {
    void onLoginFinished(bool success) override { results.push_back(success); }
    std::vector<bool> results;
};

class LoginWindowTest : public network_test::NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dui::testing::reset();
        resetCountryCodesForTests();
        setQrPollingConfirmed(true);
        plat::shell::resetForTests();
        plat::shell::setLaunchDisabled(true);
        LoginManager::setFavoritesSync({});
        setCommonPopListFactory([this] {
            auto list = std::make_shared<RecordingPopList>();
            popList = list;
            return list;
        });
        // No QR code unless a test asks for one: no poll runs under the other ways in.
        gateway.setAnswer(kQrCodeApi, R"({"url":"","lgToken":""})");
        testing::internal::CaptureStdout();
    }

    void TearDown() override {
        // What the test printed (its failures among it) is shown after all.
        std::fputs(testing::internal::GetCapturedStdout().c_str(), stdout);
        closeWindow();
        // A sign-in sends the account's follow-up requests (daily sign-in, user information, collects)
        // as the window closes; each handler goes with its answer, so the answers are awaited here,
        // while the gateway still runs, rather than dropped by the hub's reset.
        EXPECT_TRUE(pumpUntil([] { return CVNetWork::getInstance()->gatuCellsInFlightForTests() == 0; }))
            << "a gateway request was never answered";
        setCommonPopListFactory({});
        resetCountryCodesForTests();
        plat::shell::resetForTests();
        plat::messages::setClock({});
        CVAccountRecord::GetInstance().setUserId("");
        NetworkTest::TearDown();
    }

    void open() {
        window = std::make_unique<TestLoginWindow>();
        window->setLoginContext(&context);
        ASSERT_TRUE(window->createWindow(nullptr, L"UserLoginWindow", 0x96C80000, 0x100));
        hwnd = window->GetHWND();
        ::ShowWindow(hwnd, SW_SHOW);
        settle();
    }

    void closeWindow() {
        if (window && ::IsWindow(hwnd)) {
            window->Close(0);
            pumpUntil([&] { return !::IsWindow(hwnd); }, 5s);
        }
        drainMainThread();
        window.reset();
    }

    // Lays the window out (so controls have their places) and runs what is queued.
    void settle() {
        plat::messages::pumpPending();
        if (::IsWindow(hwnd)) dui::testing::render(hwnd);
        plat::messages::pumpPending();
    }

    DuiLib::CControlUI* find(const wchar_t* name) { return dui::testing::findControl(hwnd, name); }
    std::wstring textOf(const wchar_t* name) {
        DuiLib::CControlUI* c = find(name);
        return c ? std::wstring(c->GetText().GetData()) : L"<missing>";
    }
    bool visible(const wchar_t* name) {
        DuiLib::CControlUI* c = find(name);
        return c != nullptr && c->IsVisible();
    }

    void click(const wchar_t* name) {
        settle();
        DuiLib::CControlUI* c = find(name);
        ASSERT_NE(c, nullptr) << plat::wideToUtf8(name);
        ASSERT_TRUE(c->IsVisible()) << plat::wideToUtf8(name) << " is not shown";
        dui::testing::click(hwnd, dui::testing::centerOf(c));
        settle();
    }
    void type(const wchar_t* edit, const std::wstring& text) {
        click(edit);
        dui::testing::type(hwnd, text);
        settle();
    }
    void enter() {
        dui::testing::key(hwnd, VK_RETURN);
        settle();
    }
    // Clears an edit by selecting all and deleting.
    void clear(const wchar_t* edit) {
        click(edit);
        dui::testing::keyDown(hwnd, VK_CONTROL);
        dui::testing::key(hwnd, 'A');
        dui::testing::keyUp(hwnd, VK_CONTROL);
        dui::testing::key(hwnd, VK_BACK);
        settle();
    }

    void showManualPage() { click(L"change_login_way"); }

    bool waitClosed() {
        return pumpUntil([&] { return !::IsWindow(hwnd); }, 15s);
    }

    std::vector<testsupport::GatewayCall> callsOf(const std::string& api) const {
        std::vector<testsupport::GatewayCall> out;
        for (auto& call : gateway.calls())
            if (call.api == api) out.push_back(call);
        return out;
    }
    bool waitForCallOf(const std::string& api, size_t count = 1) {
        return pumpUntil([&] { return callsOf(api).size() >= count; }, 15s);
    }

    // The signed-in state every way in leaves behind.
    void expectSignedIn(const std::string& token, const std::string& userId) {
        EXPECT_EQ(window->closeResult, 1);
        EXPECT_TRUE(window->loginSucceeded());
        EXPECT_EQ(context.results, std::vector<bool>{true});
        EXPECT_EQ(CVAccountRecord::GetInstance().getAuthToken(), token);
        EXPECT_EQ(CVAccountRecord::GetInstance().getUserId(), userId);
        EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, ""), token);
        EXPECT_EQ(IniStore::getInfoString(USER_ID, ""), userId);
        struct stat info {};
        ASSERT_EQ(::stat(plat::wideToUtf8(getInfoIniPath()).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holding the token is the user's alone";
        EXPECT_EQ(account.getUserIdOrEmpty(), userId);
        EXPECT_TRUE(LoginManager::getInstance()->isLogin());
        EXPECT_TRUE(waitForCallOf("gatu.ruvarira.cuser.facade.corvouserservice.getuserinfobyuserid"))
            << "the login manager's follow-up requests";
        EXPECT_TRUE(plat::debug::capturedContains("loginSuccess=;userid=" + userId));
    }

    // No secret in the debugger output (which carries every log line) or on standard output.
    void expectNoSecret(const std::vector<std::string>& secrets) {
        const std::string out = testing::internal::GetCapturedStdout();
        std::fputs(out.c_str(), stdout);
        testing::internal::CaptureStdout();
        for (const std::string& secret : secrets) {
            EXPECT_FALSE(plat::debug::capturedContains(secret)) << secret << " reached the log";
            EXPECT_EQ(out.find(secret), std::string::npos) << secret << " reached standard output";
        }
    }

    fakes::FakeUserSession account;
    fakes::FakeSignInHost signIn;
    fakes::Registered<UserSession> accountScope{setUserSession, &account};
    fakes::Registered<SignInHost> signInScope{setSignInHost, &signIn};
    CallerContext context;
    std::unique_ptr<TestLoginWindow> window;
    HWND hwnd = nullptr;
    std::shared_ptr<RecordingPopList> popList;
};

}  // namespace login_test
