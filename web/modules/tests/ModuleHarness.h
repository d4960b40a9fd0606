// The fixture of the module suites: the library's hub on a Corvo.db in a temp folder, the test gateway
// (TLS, every request verified), a loopback service for download audio, and recording stand-ins for what
// lies above the web layer: the main window (toasts, back, reload, its 1151 handler), the user centre
// with its login window, the purchase prompts and the confirm dialog. Page calls go through a music web
// control whose page is on the service host; the scripts it sends are recorded.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "CVImport.h"
#include "CVMusicCollectManagerDelegate.h"
#include "DownloadTestEnv.h"
#include "FakeMainWindow.h"
#include "FakePageNavigator.h"
#include "FakeSignInHost.h"
#include "FakeToasts.h"
#include "FakeUserSession.h"
#include "FavoritesService.h"
#include "LibraryNetworkHooks.h"
#include "LoginManager.h"
#include "PurchasePrompts.h"
#include "WinDialogs.h"
#include "WinShellExecute.h"
#include "WinWindows.h"
#include "bridge/CVJsBridge.h"
#include "bridge/CVMusicWebControl.h"
#include "modules/ConfirmDialog.h"
#include "web/tests/BridgeHarness.h"

namespace modules_test {

// The main window: toasts, navigation asked for by pages, and removal of every download on 1151 (what
// the confirm dialog posts to its owner).
class ModuleHome : public fakes::FakeToasts, public fakes::FakeMainWindow, public fakes::FakePageNavigator {
public:
    ModuleHome();
    ~ModuleHome() override;

    int removeAllMessages = 0;
};

// The user centre: a user id, and the change operations the gateway module mirrors, each recorded and
// told to the delegates with its change kind.
using ModuleUserCenter = fakes::FakeUserSession;

class PromptRecorder : public PurchasePrompts {
public:
    void showPurchaseVip(int type) override { prompts.push_back("vip:" + std::to_string(type)); }
    void showPurchaseSong(const std::string& songId) override { prompts.push_back("song:" + songId); }
    std::vector<std::string> prompts;
};

// The confirm dialog: records how it was made and confirms (posting 1151 to its owner) or cancels.
struct ConfirmLog {
    bool confirm = false;
    std::vector<std::string> events;  // "create", "type:0", "center", "modal"
    HWND parent = nullptr, owner = nullptr;
    std::wstring title;
    DWORD style = 0, exStyle = 0;
};

class ModuleConfirm : public ConfirmDialog {
public:
    explicit ModuleConfirm(ConfirmLog& log) : log_(log) {}
    bool createWindow(HWND parent, const std::wstring& title, DWORD style, DWORD exStyle) override;
    void setType(HWND owner, int type) override;
    void centerWindow() override { log_.events.push_back("center"); }
    void showModal() override;

private:
    ConfirmLog& log_;
};

class ModuleTest : public DownloadTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A page call from the service page; the dispatch runs before this returns.
    void call(const std::string& module, const std::string& method,
              const std::vector<std::pair<std::string, std::string>>& arguments = {},
              const std::string& ticket = "7");
    std::vector<std::string> scripts() const { return recorder.scripts(); }
    size_t pending() const { return control ? control->bridge()->pendingCount() : 0; }
    static std::string success(const std::string& json, const std::string& ticket = "7");
    static std::string error(const std::string& json, const std::string& ticket = "7");
    // A song imported from a copy of a fixture: a local record with a file.
    CVMusic* importLocal(const std::string& name);

    web_test::ScriptRecorder recorder;
    ModuleHome home;
    ModuleUserCenter users;
    // The login windows the test scripts.
    fakes::FakeSignInHost signIn;
    // The next login windows sign the user in as `userId`, or (empty) are cancelled.
    void loginWindowsSignIn(const std::string& userId) {
        signIn.loginWindowsSignIn(userId, [this](const std::string& id) { users.setUserId(id); });
    }
    PromptRecorder prompts;
    ConfirmLog confirms;
    CefRefPtr<web_test::PageBrowser> page;
    std::unique_ptr<CVMusicWebControl> control;
};

}  // namespace modules_test
