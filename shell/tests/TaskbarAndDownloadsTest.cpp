// The main window's taskbar buttons (made when the desktop announces the window's button, their faces,
// what each click drives, nothing without a taskbar list) and the removal of every download confirmed in
// the confirm dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CVMusic.h"
#include "CVMusicManager.h"
#include "CVSettingsCache.h"
#include "ConfirmFrame.h"
#include "CorvoHome.h"
#include "RecordingPlaybackCommands.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "WinFolders.h"
#include "WinShellIcons.h"
#include "WinTaskbar.h"
#include "WinUtf.h"
#include "download/CVMusicDownloadDelegate.h"
#include "download/CVMusicDownloadManager.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace {

class ShellWindow : public ::testing::Test {
protected:
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
        CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dt::reset();
        plat::tray::resetForTests();
        plat::taskbar::resetForTests();
        plat::icons::setIconFolderForTests(corvo::testpaths::binaryPathW(CORVO_RES_REL "/icon"));
        CorvoHome::resetForTests();
        CVSettingsCache::resetForTests();
        // The callbacks read the fields at the time of the call, so changing current or playing
        // takes effect without registering them again.
        CorvoHome::setThumbBarTargets({[this] { return current; }, [this] { return playing; }});
    }
    void TearDown() override {
        // The window goes first and its remaining messages are pumped while the replaced folders
        // and taskbar are still in place.
        CorvoHome::resetForTests();
        dt::pump();
        plat::taskbar::resetForTests();
        plat::icons::setIconFolderForTests(L"");
        plat::folders::reset();
        plat::tray::resetForTests();
    }
    CorvoHome* open() {
        CorvoHome* home = CorvoHome::instance();
        home->Create(nullptr, L"鸣鹊音乐", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                     CW_USEDEFAULT);
        home->ShowWindow(true, true);
        dt::pump();
        return home;
    }
    // Sends what the taskbar sends for a thumb button: the id in the low word and THBN_CLICKED in
    // the high word. SendMessage returns after the window has handled it, so the results can be
    // checked at once.
    static void click(HWND window, int id) {
        ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), THBN_CLICKED), 0);
    }
    // "id:tip:icon file name" per button.
    static std::vector<std::string> faces(const plat::taskbar::Call& call) {
        std::vector<std::string> out;
        for (const auto& b : call.buttons) {
            EXPECT_EQ(b.mask, THB_ICON | THB_TOOLTIP);
            // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
            const std::wstring file = b.iconFile.substr(b.iconFile.find_last_of(L'/') + 1);
            out.push_back(std::to_string(b.id) + ":" + plat::wideToUtf8(b.tip) + ":" +
                          plat::wideToUtf8(file));
        }
        return out;
    }

    testsupport::TempDir data;
    CVMusic song{"7"};
    // Null means that no song is loaded.
    CVMusic* current = nullptr;
    bool playing = false;
    testsupport::RecordingPlaybackCommands commands;
};

// The middle button shows what a click would do, not the present state: play while paused, pause
// while playing. The outer two stay the same.
const std::vector<std::string> kOfferPlay = {"0:上一首:132.png", "1:播放:133.png", "2:下一首:135.png"};
const std::vector<std::string> kOfferPause = {"0:上一首:132.png", "1:暂停:134.png", "2:下一首:135.png"};

}  // namespace

TEST_F(ShellWindow, TheAnnouncedTaskbarButtonGetsThreeThumbButtons) {
    const HWND window = open()->GetHWND();
    std::vector<plat::taskbar::Call> calls = plat::taskbar::calls();
    // The list must be initialised before buttons are added to it.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "HrInit");
    EXPECT_EQ(calls[1].method, "ThumbBarAddButtons");
    EXPECT_EQ(calls[1].window, window);
    EXPECT_EQ(faces(calls[1]), kOfferPlay);

    // Shown again: the button exists already, nothing is announced.
    ::ShowWindow(window, SW_HIDE);
    ::ShowWindow(window, SW_SHOW);
    dt::pump();
    EXPECT_EQ(plat::taskbar::created(), 1);

    // The desktop restarted: a new list, the buttons again.
    ::SendMessageW(window, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
    calls = plat::taskbar::calls();
    // The first two calls are still recorded; the new list adds its own HrInit and its own
    // buttons.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].list, 2);
    EXPECT_EQ(calls[3].method, "ThumbBarAddButtons");
    EXPECT_EQ(plat::taskbar::alive(), 1) << "the replaced list is let go";
}

TEST_F(ShellWindow, ThumbButtonClicksDriveThePlayQueue) {
    const HWND window = open()->GetHWND();
    struct Case {
        const char* label;
        int id;
        bool hasSong;
        // The state before the click. The test does not change it afterwards, so the new face has
        // to follow from the click itself: paused, "play" is sent and the pause face appears
        // although this still reads false.
        bool playing;
        std::vector<std::string> actions;
        std::vector<std::string> update;  // the faces sent after the click; empty: none
    };
    // Previous and next need no change of face, and next works even without a song. Play or pause
    // without a song does nothing, whatever the playing state says.
    const Case cases[] = {
        {"previous", 0, true, true, {"previous"}, {}},
        {"next", 2, false, false, {"next"}, {}},
        {"play or pause without a song", 1, false, true, {}, {}},
        {"play while paused", 1, true, false, {"play"}, kOfferPause},
        {"pause while playing", 1, true, true, {"pause"}, kOfferPlay},
        {"an unknown button", 3, true, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Drops commands left over from before this case, so the comparison below sees only this
        // click.
        commands.take();
        current = c.hasSong ? &song : nullptr;
        playing = c.playing;
        // The record keeps growing over the cases, so each one is measured from its own starting
        // count.
        const size_t before = plat::taskbar::calls().size();
        click(window, c.id);
        EXPECT_EQ(commands.take(), c.actions);
        const std::vector<plat::taskbar::Call> calls = plat::taskbar::calls();
        if (c.update.empty()) {
            EXPECT_EQ(calls.size(), before);
        } else {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back().method, "ThumbBarUpdateButtons");
            EXPECT_EQ(calls.back().window, window);
            EXPECT_EQ(faces(calls.back()), c.update);
        }
    }
}

TEST_F(ShellWindow, WithoutATaskbarListTheButtonsStillDriveThePlayQueue) {
    // Has to come before open(), because opening the window is what makes the list.
    plat::taskbar::setCreationFails(true);
    CorvoHome* home = open();
    EXPECT_TRUE(plat::taskbar::calls().empty());
    current = &song;
    playing = true;
    click(home->GetHWND(), 1);
    // A direct update without a list must neither record a taskbar call nor add a command to the
    // one "pause".
    home->updateThumbBarButtons(true);
    EXPECT_EQ(commands.take(), std::vector<std::string>{"pause"});
    EXPECT_TRUE(plat::taskbar::calls().empty());
}

// Confirming the removal in the dialog over the main window empties the download list once.
TEST_F(ShellWindow, ConfirmingTheRemovalEmptiesTheDownloadList) {
    struct Listener : CVMusicDownloadDelegate {
        int changes = 0;
        void onDownloadingListChanged() override { ++changes; }
    } listener;
    CVMusicDownloadManager* downloads = CVMusicManager::sharedDownloadManager();
    // The listener is local while the manager is shared, so it is removed again before the test
    // ends.
    downloads->addDelegate(&listener);
    CorvoHome* home = open();
    ConfirmFrame dialog;
    ASSERT_NE(dialog.Create(home->GetHWND(), L"ConfirmFrame", 0x10CF0000, 0x100), nullptr);
    dialog.setType(home->GetHWND(), 0);
    dialog.ShowWindow(true, true);
    dt::key(dialog.GetHWND(), VK_RETURN);
    // A second Return on the same dialog must not empty the list, or announce it, a second time.
    dt::key(dialog.GetHWND(), VK_RETURN);
    EXPECT_TRUE(dt::pumpUntil([&] { return !::IsWindow(dialog.GetHWND()) && listener.changes > 0; }));
    // Lets a late second announcement arrive before the count is checked for exactly one.
    dt::pump();
    EXPECT_EQ(listener.changes, 1);
    downloads->removeDelegate(&listener);
}
