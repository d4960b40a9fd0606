// The play-queue window's pop lists: a row's more button opens and closes its menu, rows keep still under
// the pointer while it is open, a right-click opens one at the pointer; the commands act on the song the menu
// was opened for, wherever it stands by then; the list menu's "clear_playlist"; and which focus losses tell
// the main window to hide the window.
#include <memory>
#include <string>
#include <vector>

#include "AbstractPopListWindow.h"
#include "CVConstants.h"
#include "FullPlayWindow.h"
#include "IniStore.h"
#include "PlayListItemAdapter.h"
#include "PlayListItemLCE.h"
#include "PlayListWindow.h"
#include "PlayQueueFixture.h"
#include "PlayerViewsInstall.h"
#include "RecordingPlaybackCommands.h"

using namespace DuiLib;
namespace dt = dui::testing;
using namespace std::chrono_literals;
using views_test::PlayQueueTest;

namespace {

// Each test starts signed in, with songs S0 to S11 queued, S0 current and the window open at the
// top of its list. The helpers find a row by its queue index and aim the pointer at its place on
// screen, so after a change of the queue the list is rendered before the next click.
class PlayListMenus : public PlayQueueTest {
protected:
    void SetUp() override {
        PlayQueueTest::SetUp();
        user.signIn("u-7");
        fillQueue(12, 0);
        openWindow();
        window->list()->SetScrollPos(SIZE{0, 0});
        dt::render(hwnd());
    }

    PlayListItemLCE* row(int index) {
        // Goes by the row's own index, not its place in the list, as the list holds only a slice
        // of a long queue: with songs 50 to 149 shown, index 52 is item 2. Null means no row shows
        // that index. The cast needs each item to be a PlayListItemLCE.
        for (int i = 0; i < window->list()->GetCount(); ++i) {
            auto* r = static_cast<PlayListItemLCE*>(window->list()->GetItemAt(i));
            if (r->getIndex() == index) return r;
        }
        return nullptr;
    }
    // Points at the row (entering it from the header unless the pointer is already on it), then clicks
    // its more button (shown while the pointer is inside).
    void clickMore(int index, bool enter = true) {
        PlayListItemLCE* r = row(index);
        // A fatal assertion in a helper leaves only the helper and the test runs on, so tests that
        // need the menu check it again afterwards.
        ASSERT_NE(r, nullptr);
        // The detour through the header makes the next move a fresh entry into the row. With enter
        // false the pointer stays on the button it clicked last, for a second click in place.
        if (enter) {
            dt::moveTo(hwnd(), POINT{5, 5});
            dt::moveTo(hwnd(), dt::centerOf(r));
        }
        dt::pump();
        dt::render(hwnd());
        // The rows share this control name, so the search starts at r instead of the whole window.
        CControlUI* button = window->GetPaintManager().FindSubControlByName(r, L"item_moreOp");
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->IsVisible());
        dt::moveTo(hwnd(), dt::centerOf(button));
        dt::click(hwnd(), dt::centerOf(button));
        dt::pump();
    }
    // Clicks the open pop list's entry.
    void choose(HWND menu, const wchar_t* entry) {
        ASSERT_NE(menu, nullptr);
        dt::render(menu);
        CControlUI* item = dt::findControl(menu, entry);
        ASSERT_NE(item, nullptr) << "no entry";
        dt::moveTo(menu, dt::centerOf(item));
        dt::click(menu, dt::centerOf(item));
        dt::pump();
        settle();
    }
    std::vector<std::string> queueIds() const {
        std::vector<std::string> ids;
        for (CVMusic* music : manager->getMusicList()) ids.push_back(music->getSongId());
        return ids;
    }
    bool holds(const std::string& id) const {
        // One named copy supplies both iterators; calling queueIds() twice would compare iterators
        // of two different vectors.
        const std::vector<std::string> ids = queueIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
};

}  // namespace

TEST_F(PlayListMenus, TheMoreButtonOpensClosesAndMovesTheRowMenu) {
    clickMore(4);
    const HWND first = window->rowMenuWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(window->menuRow(), 4);
    EXPECT_TRUE(window->isSubWindowOpen());
    EXPECT_NE(dt::findControl(first, L"deleteFromList"), nullptr) << "the row form of the list";

    clickMore(4, false);
    EXPECT_EQ(window->rowMenuWindow(), nullptr) << "a second click on the same button closes it";
    EXPECT_FALSE(window->isSubWindowOpen());
    EXPECT_FALSE(::IsWindow(first) && ::IsWindowVisible(first));

    clickMore(4);
    ASSERT_NE(window->rowMenuWindow(), nullptr);
    // While it is open the other rows stay as they are under the pointer.
    dt::moveTo(hwnd(), dt::centerOf(row(6)));
    dt::pump();
    CControlUI* enter = window->GetPaintManager().FindSubControlByName(row(6), L"mouseEnterLayout");
    EXPECT_FALSE(enter->IsVisible());
    EXPECT_EQ(window->hoverIndex(), 4);
    // A press on a row closes it; that row's button then opens its own.
    dt::click(hwnd(), dt::centerOf(row(6)));
    dt::pump();
    EXPECT_EQ(window->rowMenuWindow(), nullptr);
    // Row 6 took no notice of the pointer while the menu was open, so it is entered anew from the
    // header; without that its more button could still be hidden.
    clickMore(6);
    EXPECT_NE(window->rowMenuWindow(), nullptr);
    EXPECT_EQ(window->menuRow(), 6);
}

TEST_F(PlayListMenus, ARightClickOpensAMenuAtThePointerAndASecondOneCloses) {
    const POINT at = dt::centerOf(row(3));
    dt::moveTo(hwnd(), at);
    dt::rightClick(hwnd(), at);
    dt::pump();
    const HWND menu = window->rowMenuWindow();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(window->menuRow(), 3);
    // GetWindowRect answers in screen coordinates, while the click point is relative to the
    // play-queue window's client area, so that point is converted before the two are compared.
    RECT r{};
    ::GetWindowRect(menu, &r);
    POINT screen = at;
    ::ClientToScreen(hwnd(), &screen);
    EXPECT_EQ(r.left, screen.x);
    EXPECT_EQ(r.top, screen.y);

    const POINT other = dt::centerOf(row(5));
    dt::moveTo(hwnd(), other);
    dt::rightClick(hwnd(), other);
    dt::pump();
    EXPECT_EQ(window->rowMenuWindow(), nullptr) << "with a menu open a right-click only closes it";
}

TEST_F(PlayListMenus, PlayingFromTheRowMenuGoesThroughThePlaybackCommands) {
    // The recorder is handed the fixture's commands, and the test asks for both the recorded call
    // and its effect: the command has to pass through the recorder exactly once and still reach
    // the playlist manager.
    testsupport::RecordingPlaybackCommands recorded(commands.get());
    clickMore(2);
    choose(window->rowMenuWindow(), L"playSong");
    EXPECT_EQ(recorded.take(), std::vector<std::string>{"play at 2"});
    EXPECT_EQ(manager->getCurrentIndex(), 2);
}

TEST_F(PlayListMenus, CommandsActOnTheSongTheMenuWasOpenedFor) {
    clickMore(4);
    manager->removeAtIndex(0);  // the queue moves under the open menu: S4 now stands at 3
    settle();
    // Index 4 now belongs to S5. A command that kept the row number would delete that song, which
    // is why both neighbours are checked along with S4.
    choose(window->rowMenuWindow(), L"deleteFromList");
    EXPECT_FALSE(holds("S4"));
    EXPECT_TRUE(holds("S3"));
    EXPECT_TRUE(holds("S5"));
    EXPECT_EQ(window->rowMenuWindow(), nullptr) << "a command closes the pop lists";

    dt::render(hwnd());
    clickMore(5);  // S7 after the two removals
    ASSERT_NE(window->rowMenuWindow(), nullptr);
    const int current = manager->getCurrentIndex();
    // The queue is S1, S2, S3, S5, S6, S7, S8 and on here. Once S7 goes, S8 moves up to index 5,
    // so playing by the remembered index would start S8 and change the current index.
    manager->removeAtIndex(5);  // the menu's song leaves the queue
    settle();
    choose(window->rowMenuWindow(), L"playSong");
    EXPECT_EQ(manager->getCurrentIndex(), current) << "a song no longer queued is not played, nor another";

    dt::render(hwnd());
    clickMore(2);
    choose(window->rowMenuWindow(), L"playSong");
    EXPECT_EQ(manager->getCurrentIndex(), 2);
}

TEST_F(PlayListMenus, ClearingTheListEmptiesItAndResetsTheCaption) {
    int closed = 0;
    PlayListWindow::setFullPlayCloser([&] { ++closed; });
    ::SetWindowTextW(owner(), L"Song S0");
    // The owner's caption was just set to a song title, since a caption that already had its
    // default text would pass the check below without being reset.
    CControlUI* more = dt::findControl(hwnd(), L"moreOpTitle");
    ASSERT_NE(more, nullptr);
    dt::click(hwnd(), dt::centerOf(more));
    dt::pump();
    ASSERT_NE(window->listMenuWindow(), nullptr);
    choose(window->listMenuWindow(), L"clear_playlist");
    EXPECT_TRUE(manager->getMusicList().empty());
    EXPECT_EQ(closed, 1) << "the full-screen player is closed first";
    EXPECT_EQ(window->list()->GetCount(), 0);
    EXPECT_EQ(std::wstring(dt::findControl(hwnd(), L"songCount")->GetText().GetData()), L"共 0 首歌");
    wchar_t caption[64] = {};
    ::GetWindowTextW(owner(), caption, 64);
    EXPECT_EQ(std::wstring(caption), L"鸣鹊音乐");
    EXPECT_EQ(IniStore::getInfoString(USER_WND, ""), "鸣鹊音乐");
}

TEST_F(PlayListMenus, ClearingTheListClosesAnOpenFullPlayWindow) {
    installFullPlayCloser();
    click(L"PlayPanel_SongPicture");
    ASSERT_NE(bar()->fullPlayWindow(), nullptr);
    // Taken now because the bar drops its window pointer when the player has gone, and the handle
    // is what tells when that happens.
    const HWND full = bar()->fullPlayWindow()->GetHWND();
    ASSERT_TRUE(pumpUntil([&] { return !bar()->isFullPlayBusy(); }));
    ASSERT_TRUE(bar()->isFullPlayOpen());

    dt::render(hwnd());
    CControlUI* more = dt::findControl(hwnd(), L"moreOpTitle");
    ASSERT_NE(more, nullptr);
    dt::click(hwnd(), dt::centerOf(more));
    dt::pump();
    choose(window->listMenuWindow(), L"clear_playlist");
    EXPECT_TRUE(manager->getMusicList().empty());
    // Closing has two stages: the open flag falls as soon as it starts, while the window lives on
    // until its slide ends, so the handle is polled rather than checked once.
    EXPECT_FALSE(bar()->isFullPlayOpen()) << "closing starts at once";
    EXPECT_TRUE(pumpUntil([&] { return !::IsWindow(full); })) << "the player slides out and goes";
    EXPECT_EQ(bar()->fullPlayWindow(), nullptr);

    // With no full-screen player open, clearing again opens none.
    fillQueue(3, 0);
    dt::render(hwnd());
    dt::click(hwnd(), dt::centerOf(dt::findControl(hwnd(), L"moreOpTitle")));
    dt::pump();
    choose(window->listMenuWindow(), L"clear_playlist");
    EXPECT_TRUE(manager->getMusicList().empty());
    EXPECT_EQ(bar()->fullPlayWindow(), nullptr);
    EXPECT_FALSE(bar()->isFullPlayOpen());
}

TEST_F(PlayListMenus, TheListMenuButtonTogglesItsMenu) {
    CControlUI* more = dt::findControl(hwnd(), L"moreOpTitle");
    dt::click(hwnd(), dt::centerOf(more));
    dt::pump();
    ASSERT_NE(window->listMenuWindow(), nullptr);
    dt::click(hwnd(), dt::centerOf(more));
    dt::pump();
    // settle() follows the pump so that a reopening that comes late is still caught.
    settle();
    EXPECT_EQ(window->listMenuWindow(), nullptr) << "the click that closed it does not reopen it";
    dt::click(hwnd(), dt::centerOf(more));
    dt::pump();
    EXPECT_NE(window->listMenuWindow(), nullptr);
}

TEST_F(PlayListMenus, OnlyAFocusLossToAnotherWindowTellsTheMainWindow) {
    clickMore(4);
    const HWND menu = window->rowMenuWindow();
    ASSERT_NE(menu, nullptr);
    host->customMessages.clear();
    ::SendMessageW(hwnd(), WM_SETFOCUS, 0, 0);  // the focus came back: no pop list is being opened
    ::SendMessageW(hwnd(), WM_KILLFOCUS, reinterpret_cast<WPARAM>(menu), 0);
    dt::pump();
    // WM_KILLFOCUS carries in wParam the window that gains the focus, here the row menu and next
    // the main window. The count is not reset between the two, so 0 and then 1 means the second
    // loss alone posted.
    EXPECT_EQ(postedToHost(1133), 0u) << "to one of its pop lists";
    ::SendMessageW(hwnd(), WM_KILLFOCUS, reinterpret_cast<WPARAM>(owner()), 0);
    dt::pump();
    EXPECT_EQ(postedToHost(1133), 1u) << "to the main window";
}

TEST_F(PlayListMenus, ClosingTheWindowTakesItsPopListsWithIt) {
    clickMore(4);
    const HWND menu = window->rowMenuWindow();
    ASSERT_NE(menu, nullptr);
    // Checked before closing so that the null found afterwards is a change, not a handler that was
    // never set.
    ASSERT_EQ(popListClickHandler(), window.get());
    closeWindow();
    EXPECT_FALSE(::IsWindow(menu));
    EXPECT_EQ(popListClickHandler(), nullptr) << "no later click reaches the gone window";
}

TEST_F(PlayListMenus, RowsAnswerThePointerAgainOnceAMenuClosedItself) {
    clickMore(4);
    const HWND menu = window->rowMenuWindow();
    ASSERT_NE(menu, nullptr);
    // The list closes itself, as on a focus loss, and tells its owner.
    ::PostMessageW(hwnd(), PlayListWindow::kMsgPopListFocusLost, 0, 0);
    ::DestroyWindow(menu);
    // The posted message waits in the queue while DestroyWindow acts at once, so the owner handles
    // the news when the menu's window is already gone.
    dt::pump();
    EXPECT_FALSE(window->isSubWindowOpen());
    dt::moveTo(hwnd(), POINT{5, 5});
    dt::moveTo(hwnd(), dt::centerOf(row(6)));
    dt::pump();
    EXPECT_EQ(window->hoverIndex(), 6);
    EXPECT_TRUE(window->GetPaintManager().FindSubControlByName(row(6), L"mouseEnterLayout")->IsVisible());
}
