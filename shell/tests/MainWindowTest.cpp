// The main window headless: the remembered size, the keys, the close rule and quitting, the custom
// messages and their payloads, the tray icon, toasts from any thread, and the play-bar targets.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CVGatuCell.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "CVToastManager.h"
#include "CefRuntimeHooks.h"
#include "CorvoHome.h"
#include "ImageBucket.h"
#include "IniStore.h"
#include "ObjectStorage.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "UserLoginGatuHandler.h"
#include "WinFolders.h"
#include "WinShellIcons.h"
#include "WinWindows.h"
#include "WindowMessages.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace {

// Writes each call with its arguments into a list owned by the test, so calls made through
// different routes can be compared as one sequence. Flags appear as 1 or 0.
class RecordingPlayBar : public PlayBar {
public:
    explicit RecordingPlayBar(std::vector<std::string>* calls) : calls_(calls) {}
    bool showDesktopLyric(bool report, bool queryOnly) override {
        calls_->push_back("showDesktopLyric(" + std::to_string(report) + "," + std::to_string(queryOnly) +
                          ")");
        // The true answer lets a test tell this play bar from the case without one, where the main
        // window answers false.
        return true;
    }
    void refreshFavoriteState() override { calls_->push_back("refreshFavoriteState"); }
    void resetFavoriteButton() override { calls_->push_back("resetFavoriteButton"); }
    void toggleFullPlayWindow(bool close) override {
        calls_->push_back("toggleFullPlayWindow(" + std::to_string(close) + ")");
    }
    void setFullPlayWindowVisible(bool v) override {
        calls_->push_back("setFullPlayWindowVisible(" + std::to_string(v) + ")");
    }
    void hideMoreWindowIfCursorOutside() override { calls_->push_back("hideMore"); }

private:
    std::vector<std::string>* calls_;
};

// Gives each test its own settings folder and a fresh main window object. No main thread is
// registered with the thread pool here; tests that rely on posted work do that themselves before
// opening the window.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
        CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dt::reset();
        plat::tray::resetForTests();
        CorvoHome::resetForTests();
        CVSettingsCache::resetForTests();
    }
    // The window goes before the factory and the folder override it was created with. The monitor
    // list is emptied too, as one test sets its own screen.
    void TearDown() override {
        CorvoHome::resetForTests();
        player_views::setPlayBarFactory(nullptr);
        dt::pump();
        plat::windows::setMonitors({});
        plat::folders::reset();
        plat::tray::resetForTests();
    }
    CorvoHome* open() {
        CorvoHome* home = CorvoHome::instance();
        home->Create(nullptr, L"鸣鹊音乐", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                     CW_USEDEFAULT);
        home->CenterWindow();
        home->ShowWindow(true, true);
        dt::pump();
        return home;
    }
    // Measures the whole window and not the client area, which is also what MoveWindow sets and
    // what the stored size is compared with.
    static SIZE sizeOf(HWND window) {
        RECT r{};
        ::GetWindowRect(window, &r);
        return {r.right - r.left, r.bottom - r.top};
    }
    // Delivers the change notice directly, as if the setting had just been altered, without
    // storing anything. In the close tests model 0 hides the window and model 1 quits.
    void setQuitModel(CorvoHome* home, int model) {
        CVSettingsRecord record;
        record.quitModel = model;
        home->onCacheChanged(CVSettingsCache::kQuitModelChanged, record);
    }
    testsupport::TempDir data;
};

}  // namespace

TEST_F(MainWindow, TheRememberedSizeIsRestoredOnlyWhenItIsTwoNumbers) {
    struct Case {
        const char* stored;
        SIZE expected;
    };
    // 944 by 672 is the size used when the stored text is refused: empty, one number, three
    // numbers, a part that is no number, or a negative one. Of these cases only "1000,700" is
    // taken.
    const Case cases[] = {{"", {944, 672}},      {"1000,700", {1000, 700}}, {"1000", {944, 672}},
                          {"1,2,3", {944, 672}}, {"1000,x", {944, 672}},    {"-5,700", {944, 672}}};
    for (const Case& c : cases) {
        // The stored size is read when the window is created, so every case needs a new window
        // object, and the text must be written before open().
        CorvoHome::resetForTests();
        IniStore::setInfoString("USER_CLIENT_POSITION", c.stored);
        CorvoHome* home = open();
        EXPECT_EQ(sizeOf(home->GetHWND()).cx, c.expected.cx) << c.stored;
        EXPECT_EQ(sizeOf(home->GetHWND()).cy, c.expected.cy) << c.stored;
        // The "?" fallback keeps a missing entry apart from the empty text stored by the first
        // case. Opening must leave even a refused text as it was.
        EXPECT_EQ(IniStore::getInfoString("USER_CLIENT_POSITION", "?"), c.stored) << "nothing written back";
    }
}

TEST_F(MainWindow, ResizingWritesTheSizeExceptWith944Or672) {
    CorvoHome* home = open();
    struct Case {
        SIZE size;
        const char* stored;
    };
    // The cases build on each other, since the stored text carries over. A size is written only if
    // the width is not 944 and the height is not 672: 944x700 and 900x672 each fail on one side,
    // 945x673 is written, and 944x800 then leaves "945,673" in place.
    const Case cases[] = {{{944, 700}, ""},        {{900, 672}, ""},          {{945, 673}, "945,673"},
                          {{944, 800}, "945,673"}, {{1000, 800}, "1000,800"}, {{1000, 800}, "1000,800"}};
    for (const Case& c : cases) {
        ::MoveWindow(home->GetHWND(), 10, 10, c.size.cx, c.size.cy, TRUE);
        EXPECT_EQ(IniStore::getInfoString("USER_CLIENT_POSITION", ""), c.stored)
            << c.size.cx << "x" << c.size.cy;
    }
    RECT client{};
    ::GetClientRect(home->GetHWND(), &client);
    // The remembered client size has to follow the last resize. It is compared with the client
    // rectangle, which can be smaller than the window.
    EXPECT_EQ(CorvoHome::clientSize().cx, client.right);
}

// Maximised, restored and minimised through the title bar's buttons: the window comes back at the
// user's size, which is all that is remembered; a size beyond the screen's work area is neither
// remembered nor opened with.
TEST_F(MainWindow, MaximiseRestoreAndMinimiseKeepTheUserSize) {
    // The work area is 100 pixels shorter than the screen, so fitting to the work area (1100 high)
    // can be told from fitting to the screen (1200 high).
    const RECT screen{0, 0, 1600, 1200}, work{0, 0, 1600, 1100};
    plat::windows::setMonitors({{screen, work, true}});
    IniStore::setInfoString("USER_CLIENT_POSITION", "3000,2000");
    CorvoHome* home = open();
    const HWND window = home->GetHWND();
    EXPECT_EQ(sizeOf(window).cx, 1600) << "a stored size is fitted to the work area";
    EXPECT_EQ(sizeOf(window).cy, 1100);
    ::MoveWindow(window, 100, 50, 1000, 700, TRUE);
    // This is the user's size that every later step must keep. It is an ASSERT because the checks
    // below mean nothing without it.
    ASSERT_EQ(IniStore::getInfoString("USER_CLIENT_POSITION", ""), "1000,700");
    // Sends the button's click notice straight to the window, without mouse input or layout. A
    // missing button ends only this lambda, but still fails the test.
    auto click = [&](const wchar_t* name) {
        TNotifyUI msg;
        msg.sType = L"click";
        msg.pSender = home->GetPaintManager().FindControl(name);
        ASSERT_NE(msg.pSender, nullptr);
        home->Notify(msg);
    };
    auto shown = [&](const wchar_t* name) { return home->GetPaintManager().FindControl(name)->IsVisible(); };

    click(L"maxbtn");
    EXPECT_TRUE(::IsZoomed(window));
    EXPECT_EQ(sizeOf(window).cx, 1600);
    EXPECT_EQ(sizeOf(window).cy, 1100);
    // The maximise and restore buttons take turns: this one is visible while the window is
    // maximised, the other one after restoring.
    EXPECT_TRUE(shown(L"restorebtn"));
    EXPECT_EQ(IniStore::getInfoString("USER_CLIENT_POSITION", ""), "1000,700") << "the maximised size is not";

    click(L"restorebtn");
    EXPECT_FALSE(::IsZoomed(window));
    RECT r{};
    ::GetWindowRect(window, &r);
    // The position has to return as well as the size: 100, 50 comes from the MoveWindow call
    // before maximising.
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(sizeOf(window).cx, 1000);
    EXPECT_EQ(sizeOf(window).cy, 700);
    EXPECT_TRUE(shown(L"maxbtn"));

    // Maximising and then minimising takes two restores to undo: the first returns to the
    // maximised window, the second to 1000 by 700.
    click(L"maxbtn");
    click(L"minbtn");
    EXPECT_TRUE(::IsIconic(window));
    ::ShowWindow(window, SW_RESTORE);
    EXPECT_FALSE(::IsIconic(window));
    EXPECT_TRUE(::IsZoomed(window)) << "a minimised maximised window comes back maximised";
    ::SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_EQ(sizeOf(window).cx, 1000);
    EXPECT_EQ(sizeOf(window).cy, 700);

    ::MoveWindow(window, 0, 0, 1700, 1000, TRUE);
    // Only the width is too large: 1700 against 1600, while 1000 fits into 1100. One side beyond
    // the work area is enough for the size not to be stored.
    EXPECT_EQ(IniStore::getInfoString("USER_CLIENT_POSITION", ""), "1000,700") << "wider than the screen";
}

TEST_F(MainWindow, EveryKeyIsSwallowedAndEscapeNeverCloses) {
    CorvoHome* home = open();
    const HWND window = home->GetHWND();
    // A result of 0 means the window has handled the key. The mix covers letters, digits, a
    // function key and the keys that dialogs usually act on.
    for (WPARAM key : {WPARAM(VK_ESCAPE), WPARAM(VK_RETURN), WPARAM(' '), WPARAM('A'), WPARAM('7'),
                       WPARAM(VK_F5), WPARAM(VK_TAB), WPARAM(VK_LEFT)})
        EXPECT_EQ(::SendMessageW(window, WM_KEYDOWN, key, 666666), 0) << key;
    dt::key(window, VK_ESCAPE);
    dt::key(window, VK_RETURN);
    // A close could also be posted and not run at once, so the queue is emptied before the window
    // is checked.
    dt::pump();
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_TRUE(::IsWindowVisible(window));
}

TEST_F(MainWindow, TheCloseRuleHidesToTheTrayOrQuitsByTheQuitModel) {
    // All four ways of closing must follow the same rule, so each is tried with both quit models,
    // eight rounds in all.
    enum class Way { CloseButton, SysClose, FullPlayClose, WindowManager };
    for (int model : {0, 1}) {
        for (Way way : {Way::CloseButton, Way::SysClose, Way::FullPlayClose, Way::WindowManager}) {
            // Quitting destroys the window, so each round starts with a new one. The quit steps
            // are set again as well, because they write to this round's own list.
            CorvoHome::resetForTests();
            std::vector<std::string> steps;
            CorvoHome::setQuitSteps(
                {[&] { steps.push_back("tracker"); }, [&] { steps.push_back("updater"); }});
            CorvoHome* home = open();
            // The model is set after opening because the notice goes to the live window object; it
            // must arrive before the close request.
            setQuitModel(home, model);
            const HWND window = home->GetHWND();
            switch (way) {
                case Way::CloseButton:
                    // The button has no position to click until the window has been laid out, so
                    // rendering comes first.
                    dt::render(window);
                    dt::click(window, dt::centerOf(dt::findControl(window, L"closebtn")));
                    break;
                case Way::SysClose:
                    ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
                    break;
                case Way::FullPlayClose:
                    ::PostMessageW(window, kMsgCloseFromFullPlay, 0, 0);
                    break;
                case Way::WindowManager:
                    ::PostMessageW(window, WM_CLOSE, 0, 0);
                    break;
            }
            const std::string label = "model " + std::to_string(model) + " way " + std::to_string(int(way));
            if (model == 0) {
                // Hiding is all that may happen: the window stays alive, no quit step runs and the
                // tray icon remains as the way back.
                ASSERT_TRUE(dt::pumpUntil([&] { return !::IsWindowVisible(window); })) << label;
                EXPECT_TRUE(::IsWindow(window)) << label;
                EXPECT_TRUE(steps.empty()) << label;
                EXPECT_EQ(plat::tray::icons().size(), 1u) << "the tray icon stays: " << label;
            } else {
                // The close request is only queued at this point, so the loop is pumped until the
                // window is gone and the steps are compared after that.
                ASSERT_TRUE(dt::pumpUntil([&] { return !::IsWindow(window); })) << label;
                EXPECT_EQ(steps, (std::vector<std::string>{"tracker", "updater"})) << label;
                EXPECT_TRUE(plat::tray::icons().empty()) << label;
            }
        }
    }
}

TEST_F(MainWindow, QuitRemovesTheTrayIconBeforeTheUpdaterAndClosesOnce) {
    std::vector<std::string> steps;
    // Each step notes how many tray icons exist when it runs. One at the tracker and none at the
    // updater places the icon's removal between the two.
    CorvoHome::setQuitSteps(
        {[&] { steps.push_back("tracker icons=" + std::to_string(plat::tray::icons().size())); },
         [&] { steps.push_back("updater icons=" + std::to_string(plat::tray::icons().size())); }});
    CorvoHome* home = open();
    const HWND window = home->GetHWND();
    // This button belongs to no window; only its name matters to the menu handler. The test
    // therefore owns it and deletes it itself.
    CControlUI* exit = new CButtonUI;
    exit->SetName(L"tray_exit");
    TNotifyUI msg;
    msg.sType = L"click";
    msg.pSender = exit;
    home->onMenuItemClick(msg);
    // A second quit while the first is under way must add nothing: the list below holds each step
    // once.
    home->quit();
    delete exit;
    ASSERT_TRUE(dt::pumpUntil([&] { return !::IsWindow(window); }));
    EXPECT_EQ(steps, (std::vector<std::string>{"tracker icons=1", "updater icons=0"}));
}

// The daily sign-in's replies come to the main window as toasts through the account handler made for it:
// a shown reply's text, and the failure line for a failed call; a hidden reply shows nothing.
TEST_F(MainWindow, SignInRepliesReachTheMainWindowAsToasts) {
    // Handler replies become toasts through work posted to the main thread, so the pool has to
    // know that thread before the first reply.
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    CorvoHome* home = open();
    const HWND window = home->GetHWND();
    // Gives an empty text when there is no toast window or no text control, so a missing toast
    // shows up as a failed comparison and not as a crash.
    const auto shownToast = [&] {
        HWND toast = home->toastManager()->toastWindow();
        CControlUI* text = toast != nullptr ? dt::findControl(toast, L"tip_text") : nullptr;
        return text != nullptr ? std::wstring(text->GetText().GetData()) : std::wstring();
    };
    // Calls the handler directly with a parsed reply, so no network is involved. The API name in
    // the cell is what marks the reply as a sign-in.
    const auto signInReply = [&](const char* json) {
        CVGatuCell cell;
        cell.apiName = "gatu.corvo.user.misc.taskservice.corvosignin";
        rapidjson::Document data;
        data.Parse(json);
        UserLoginGatuHandler::forMainWindow(window, L"")->onGatuSuccess(1, &cell, &data);
        dt::pump();
        return shownToast();
    };
    EXPECT_EQ(signInReply(R"({"isShow":true,"content":"签到成功"})"), L"签到成功");
    // The earlier toast's text is still there, which shows that the hidden reply did not replace
    // it.
    EXPECT_EQ(signInReply(R"({"isShow":false,"content":"hidden"})"), L"签到成功") << "nothing new shown";
    CVGatuCell cell;
    cell.apiName = "gatu.corvo.user.misc.taskservice.corvosignin";
    // The shown line is fixed: neither "FAIL" nor "down" from the failed call reaches the user.
    UserLoginGatuHandler::forMainWindow(window, L"")->onGatuFailure(1, &cell, "FAIL", "down");
    dt::pump();
    EXPECT_EQ(shownToast(), L"签到失败,请重试");
    // Work queued for the main thread still runs when the window goes.
    bool otherRan = false;
    // Queued but not pumped, so this work is still waiting when the window is destroyed. Clearing
    // out the window's own work must not take it along.
    CVThreadPool::GetInstance()->postFunction(mainThreadId(), [&] { otherRan = true; });
    ::DestroyWindow(window);
    dt::pump();
    EXPECT_TRUE(otherRan);
}

// The title bar drags the window, except where a press belongs to a control: its buttons and the search
// box, which a click must focus.
TEST_F(MainWindow, TheTitleBarDragsTheWindowExceptOverItsButtonsAndTheSearchBox) {
    CorvoHome* home = open();
    const HWND window = home->GetHWND();
    dt::render(window);
    // Control positions are relative to the client area, while WM_NCHITTEST expects screen
    // coordinates, so the point is converted before it is packed into the message.
    auto hit = [&](POINT at) {
        ::ClientToScreen(window, &at);
        return ::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
    };
    auto hitAt = [&](const wchar_t* name) {
        return hit(dt::centerOf(home->GetPaintManager().FindControl(name)));
    };
    EXPECT_EQ(hitAt(L"logo"), HTCAPTION);
    // The free bar right of the search box.
    const RECT room = home->GetPaintManager().FindControl(L"search_area")->GetPos();
    // Makes sure that the point tested next, 4 pixels inside the right edge, really lies in free
    // space and not on the search box.
    ASSERT_GT(room.right - home->GetPaintManager().FindControl(L"search_horizon")->GetPos().right, 8);
    EXPECT_EQ(hit(POINT{room.right - 4, (room.top + room.bottom) / 2}), HTCAPTION);
    EXPECT_EQ(hitAt(L"goBack"), HTCLIENT);
    EXPECT_EQ(hitAt(L"search"), HTCLIENT);
}

// The credentials of an upload-credentials reply send the picture at the handler's path to the image
// store, from the main thread; a reply without "authInfo" or a handler without a path sends nothing.
TEST_F(MainWindow, UploadCredentialsSendThePictureToTheImageStore) {
    // A local store takes the place of the real one: the upload address and the extra CA file both
    // point to it, so the upload runs in full over a connection the client accepts.
    testsupport::ObjectStorage bucket(testsupport::ObjectStorage::fixtureCredentials());
    plat::cef::resetForTests();
    deployment::setImageBucketUrlForTests(bucket.uploadUrl());
    plat::cef::setExtraCaFile(bucket.caFile());
    const std::filesystem::path picture = data.path() / "avatar.png";
    // Binary mode keeps the bytes unchanged, so the received file can be compared byte for byte.
    std::ofstream(picture, std::ios::binary) << "\x89PNG picture bytes";
    const testsupport::ObjectStorage::Credentials& c = bucket.credentials();
    // The reply without credentials still has a "fileDir", but at the top level, so the handler
    // must look for "authInfo" itself. The caller owns the returned document.
    auto reply = [&](bool withAuth) {
        auto* doc = new rapidjson::Document;
        doc->Parse(withAuth
                       ? (R"({"authInfo":{"fileDir":")" + c.fileDir + R"(","policy":")" + c.policy +
                          R"(","accessId":")" + c.accessId + R"(","signature":")" + c.signature + R"("}})")
                             .c_str()
                       : R"({"fileDir":"d"})");
        return doc;
    };
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    CorvoHome* home = open();
    const HWND window = home->GetHWND();
    auto answer = [&](rapidjson::Document* data, const std::wstring& path) {
        // The reply is freed when this call returns, before the pump below runs any posted work.
        // The handler must therefore have copied the credentials it needs by then.
        std::unique_ptr<rapidjson::Document> owned(data);
        CVGatuCell cell;
        cell.apiName = "gatu.ruvarira.recommend.uploadservice.jsuploadauthInfo";
        UserLoginGatuHandler::forMainWindow(window, path)->onGatuSuccess(1, &cell, owned.get());
    };
    // The two replies that must send nothing come first, so an upload they caused by mistake would
    // be counted along with the one expected from the third.
    answer(reply(false), picture.wstring());
    answer(reply(true), L"");
    answer(reply(true), picture.wstring());
    dt::pump();
    ASSERT_TRUE(bucket.waitForUploads(1));
    // Waiting for the first upload is not enough to rule out a second one, so the count is taken
    // only after the network side has gone idle.
    plat::cef::waitUntilIdle(std::chrono::seconds(5));
    const std::vector<testsupport::ObjectStorage::Upload> uploads = bucket.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The streamed front() is evaluated only when the expectation fails, and then the list has at
    // least one entry.
    EXPECT_TRUE(uploads[0].problems.empty()) << uploads[0].problems.front();
    EXPECT_EQ(uploads[0].file, "\x89PNG picture bytes");
    EXPECT_EQ(uploads[0].fields.at("policy"), c.policy);
    bucket.server().stop();
    plat::cef::resetForTests();
    deployment::resetImageBucketUrlForTests();
}

TEST_F(MainWindow, TheTrayIconCarriesTheTipAndALeftClickBringsTheWindowBack) {
    CorvoHome* home = open();
    const HWND window = home->GetHWND();
    auto icons = plat::tray::icons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, L"鸣鹊音乐");
    EXPECT_EQ(icons[0].callbackMessage, 1124u);
    EXPECT_NE(icons[0].iconFile.find(L"CorvoPC.ico"), std::wstring::npos);
    // Thirty characters is the longest tip shown whole. With one more, the text is cut back to the
    // first thirty and "..." is added, making 33.
    const std::wstring thirty(30, L'歌');
    home->updateTrayTip(thirty);
    EXPECT_EQ(plat::tray::icons()[0].tip, thirty);
    home->updateTrayTip(thirty + L"X");
    EXPECT_EQ(plat::tray::icons()[0].tip, thirty + L"...");

    struct Case {
        const char* label;
        int showBefore;
        bool zoomedAfter;
    };
    // The two starting states end differently: a hidden window returns at its normal size, a
    // minimised one comes back maximised. The SW_RESTORE at the end of each round undoes that for
    // the next one.
    for (const Case& c : {Case{"hidden normal", SW_HIDE, false}, Case{"minimised", SW_MINIMIZE, true}}) {
        ::ShowWindow(window, c.showBefore);
        dt::pump();
        ASSERT_TRUE(plat::tray::click(window, 0, WM_LBUTTONDOWN));
        dt::pump();
        EXPECT_TRUE(::IsWindowVisible(window)) << c.label;
        EXPECT_FALSE(::IsIconic(window)) << c.label;
        EXPECT_EQ(::IsZoomed(window) != FALSE, c.zoomedAfter) << c.label;
        ::ShowWindow(window, SW_RESTORE);
    }
    // The right button's release must be accepted as well; the pump then runs whatever it has set
    // off.
    ASSERT_TRUE(plat::tray::click(window, 0, WM_RBUTTONUP));
    dt::pump();
}

TEST_F(MainWindow, ToastsComeFromAnyThreadOnlyWhileTheWindowLives) {
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    CorvoHome* home = CorvoHome::instance();
    // The main window object exists before its window does, so a toast can arrive this early and
    // has to be dropped quietly.
    home->postToast(L"too early");
    dt::pump();  // no window, no toast manager: dropped
    open();
    // The worker is joined before any message is pumped, so the toast can only appear through work
    // it left for the main thread.
    std::thread worker([] { toastPresenter().postToast(L"from a worker"); });
    worker.join();
    ASSERT_TRUE(dt::pumpUntil([&] {
        HWND toast = home->toastManager()->toastWindow();
        return toast != nullptr && ::IsWindowVisible(toast);
    }));
    EXPECT_EQ(dt::findControl(home->toastManager()->toastWindow(), L"tip_text")->GetText(), L"from a worker");
    // With the object gone, the presenter must still accept a call. Nothing is compared
    // afterwards: the check is that the call and the pump get through.
    CorvoHome::destroyInstance();
    toastPresenter().postToast(L"after the end");
    dt::pump();
}

TEST_F(MainWindow, PlayBarTargetsAndMessagesReachThePlayBarWhenThereIsOne) {
    std::vector<std::string> calls;
    // Opened before a factory is set, so this window has no play bar. It has to be dropped before
    // the second half, because the play bar is made along with the window.
    CorvoHome* bare = open();
    EXPECT_FALSE(bare->showDesktopLyric(true)) << "no play bar: nothing shown";
    CorvoHome::resetForTests();
    player_views::setPlayBarFactory([&](HWND, CControlUI* container) -> std::unique_ptr<PlayBar> {
        EXPECT_NE(container, nullptr) << "the playpanel container";
        return std::make_unique<RecordingPlayBar>(&calls);
    });
    CorvoHome* home = open();
    ASSERT_NE(home->getPlayPanel(), nullptr);
    // Recorded as (1,0): the play bar gets report as true and queryOnly as false.
    EXPECT_TRUE(home->showDesktopLyric(false));
    const HWND window = home->GetHWND();
    // These three are posted and wait in the queue, while the SendMessageW below runs at once.
    // That is why toggleFullPlayWindow is recorded ahead of them although it is sent last.
    for (UINT m : {kMsgFavoriteSongsChanged, kMsgUserCleared, kMsgMoreFocusLost})
        ::PostMessageW(window, m, 0, 0);
    ::SendMessageW(window, kMsgCloseFullPlay, 0, 0);
    dt::pump();
    EXPECT_EQ(calls, (std::vector<std::string>{"showDesktopLyric(1,0)", "toggleFullPlayWindow(1)",
                                               "refreshFavoriteState", "resetFavoriteButton", "hideMore"}));
}

TEST_F(MainWindow, TheSkinDrawsTitleBarSideMenuPageAreaAndPlayBar) {
    // The icon folder is replaced only while the window is created, which is when its icon is
    // chosen; the check at the end still finds the file from that folder.
    plat::icons::setIconFolderForTests(corvo::testpaths::binaryPathW(CORVO_RES_REL "/icon"));
    CorvoHome* home = open();
    plat::icons::setIconFolderForTests(L"");
    const dt::Image image = dt::render(home->GetHWND());
    // The probe points are fixed pixels for the default 944 by 672 window, so another size would
    // make them hit the wrong parts.
    ASSERT_EQ(image.width, 944);
    ASSERT_EQ(image.height, 672);
    struct Probe {
        const char* part;
        POINT at;
        uint32_t rgb;
    };
    // One pixel in a plain area stands for each part. The play bar's point is 4 pixels above the
    // bottom edge, at 668. The colours are compared without alpha.
    const Probe probes[] = {{"title bar", {600, 10}, 0xFF410F},
                            {"side menu", {88, 300}, 0xF7F7F7},
                            {"page area", {500, 300}, 0xFFFFFF},
                            {"play bar", {500, 672 - 4}, 0xF2F2F2}};
    for (const Probe& p : probes) EXPECT_EQ(image.rgb(p.at.x, p.at.y), p.rgb) << p.part;
    // The title bar's colour, here with an opaque alpha byte in front, serves as the background,
    // so anything found in this corner was drawn on top of it.
    EXPECT_GT(image.inkBox({0, 0, 200, 80}, 0xFFFF410F).right, 0) << "the name in the title bar";
    const std::wstring icon = plat::icons::windowIcon(home->GetHWND());
    EXPECT_NE(icon.find(L"res/icon/108.png"), std::wstring::npos) << "the window icon, resource 108";
}
