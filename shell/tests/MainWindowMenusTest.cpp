// The main window's pop-up menus: the tray's right-click menu (opened at the pointer inside the work area,
// its two choices: quit as the quit order says, show the main window or the mini player), and the side
// menu's collect menus (open, hide, show again, and what each entry sent back does).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AbstractPopListWindow.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "CommonPopItem.h"
#include "CommonPopWindow.h"
#include "CorvoHome.h"
#include "SideMenuContextMenus.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "WinFolders.h"
#include "WinShellIcons.h"
#include "WindowMessages.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace {

// Writes into a list it does not own. The fixture passes its own steps, so play-bar calls and quit
// steps end up in one list and their order can be compared.
class RecordingBar : public PlayBar {
public:
    explicit RecordingBar(std::vector<std::string>* calls) : calls_(calls) {}
    void setFullPlayWindowVisible(bool v) override {
        calls_->push_back("setFullPlayWindowVisible(" + std::to_string(v) + ")");
    }

private:
    std::vector<std::string>* calls_;
};

// Keeps its own list, apart from the fixture's steps, so a test can tell that the mini player was
// called and the play bar was not.
class RecordingMini : public MiniPlayer {
public:
    void show() override { calls.push_back("show"); }
    void refreshDesktopLyricButton() override { calls.push_back("refresh"); }
    std::vector<std::string> calls;
};

RECT rectOf(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return r;
}

class MainWindowMenus : public ::testing::Test {
protected:
    // Everything the window reads while it is being created is put in place here, because tests
    // call open() as their first step.
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
        CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dt::reset();
        // The work area equals the whole 1600 by 1200 screen, so the expected menu positions
        // follow from the pointer alone.
        plat::windows::setMonitors({{{0, 0, 1600, 1200}, {0, 0, 1600, 1200}, true}});
        plat::tray::resetForTests();
        CorvoHome::resetForTests();
        CVSettingsCache::resetForTests();
        // Menu choices reach their owner as work posted to the main thread.
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        // The two quit steps only leave a mark, so a test can see both whether quitting ran and in
        // which order.
        CorvoHome::setQuitSteps(
            {[this] { steps.push_back("tracker"); }, [this] { steps.push_back("updater"); }});
        player_views::setPlayBarFactory(
            [this](HWND, CControlUI*) { return std::make_unique<RecordingBar>(&steps); });
    }
    // The mini player goes first: it may be a local of the test body that has already ended. The
    // window is dropped before the play-bar factory, and the pump then runs whatever is still
    // queued before the folders are put back.
    void TearDown() override {
        player_views::setMiniPlayer(nullptr);
        CorvoHome::resetForTests();
        player_views::setPlayBarFactory(nullptr);
        setPopListClickHandler(nullptr);
        dt::pump();
        plat::folders::reset();
        plat::tray::resetForTests();
    }
    // The pump after showing lets messages posted during creation finish, so tests start from a
    // settled window.
    CorvoHome* open() {
        CorvoHome* home = CorvoHome::instance();
        home->Create(nullptr, L"鸣鹊音乐", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                     CW_USEDEFAULT);
        home->CenterWindow();
        home->ShowWindow(true, true);
        dt::pump();
        return home;
    }
    // A right click on the tray icon with the pointer at the point; the menu it opened.
    HWND rightClickTray(CorvoHome* home, POINT point) {
        ::SetCursorPos(point.x, point.y);
        // The menu is opened by the button's release, not its press; the click must also be
        // accepted by an icon that belongs to this window.
        EXPECT_TRUE(plat::tray::click(home->GetHWND(), 0, WM_RBUTTONUP));
        dt::pump();
        return home->trayMenuWindow();
    }
    // Rendering comes first because the row needs a laid-out position before its centre can be
    // clicked. A failed ASSERT leaves only this helper, not the calling test.
    void choose(HWND menu, int row) {
        auto* list = static_cast<CListUI*>(dt::findControl(menu, L"list"));
        ASSERT_NE(list, nullptr);
        dt::render(menu);
        dt::click(menu, dt::centerOf(list->GetItemAt(row)));
        dt::pump();
    }

    testsupport::TempDir data;
    std::vector<std::string> steps;
};

}  // namespace

TEST_F(MainWindowMenus, TheTrayMenuOpensAtThePointerInsideTheWorkAreaAndQuits) {
    CorvoHome* home = open();
    const HWND window = home->GetHWND();
    // The pointer is 10 pixels from the right and bottom edges, too close for the menu to open to
    // the right or downwards, so its bottom right corner has to land on the pointer.
    const HWND menu = rightClickTray(home, {1590, 1190});
    ASSERT_NE(menu, nullptr);
    const RECT r = rectOf(menu);
    EXPECT_EQ(r.right, 1590) << "left of the pointer";
    EXPECT_EQ(r.bottom, 1190) << "above the pointer";
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    auto* list = static_cast<CListUI*>(dt::findControl(menu, L"list"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItemAt(0)->GetName(), L"showMainWindow");
    EXPECT_EQ(list->GetItemAt(1)->GetName(), L"exitCrvoClient");
    EXPECT_EQ(::GetForegroundWindow(), menu);

    // Row 1 is the exit entry checked above. The window goes in a later turn of the message loop,
    // hence the wait.
    choose(menu, 1);
    ASSERT_TRUE(dt::pumpUntil([&] { return !::IsWindow(window); }));
    EXPECT_EQ(steps, (std::vector<std::string>{"tracker", "updater"})) << "the quit order";
    EXPECT_TRUE(plat::tray::icons().empty());
    EXPECT_FALSE(::IsWindow(menu)) << "the tray menu goes with the main window";
}

TEST_F(MainWindowMenus, ShowMainWindowBringsBackTheMainWindowOrTheMiniPlayer) {
    CorvoHome* home = open();
    const HWND window = home->GetHWND();
    ::ShowWindow(window, SW_HIDE);
    choose(rightClickTray(home, {800, 600}), 0);
    EXPECT_TRUE(::IsWindowVisible(window));
    // The exact list also shows that no quit step ran: the only entry is the play bar's call, with
    // true written as 1.
    EXPECT_EQ(steps, std::vector<std::string>{"setFullPlayWindowVisible(1)"});

    RecordingMini mini;
    player_views::setMiniPlayer(&mini);
    // The window is visible again after the first choice. With the hidden mark set and a mini
    // player present, the same menu entry has to show the mini player and leave the window out of
    // sight.
    home->setMainWindowHidden(true);
    // Drops the play-bar call of the first half, so that the empty check below speaks for the
    // second choice alone.
    steps.clear();
    choose(rightClickTray(home, {800, 600}), 0);
    EXPECT_FALSE(::IsWindowVisible(window)) << "the mini player replaces it";
    EXPECT_EQ(mini.calls, (std::vector<std::string>{"show", "refresh"}));
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(::IsWindow(window));
}

TEST_F(MainWindowMenus, OneTrayMenuAtATime) {
    CorvoHome* home = open();
    const HWND first = rightClickTray(home, {800, 600});
    ASSERT_NE(first, nullptr);
    const HWND second = rightClickTray(home, {700, 500});
    ASSERT_NE(second, nullptr);
    dt::pump();
    // Windows may give a destroyed window's handle to a new one. If both handles are equal,
    // IsWindow(first) is true for the second menu, so only a live first menu with a different
    // handle counts as a failure.
    EXPECT_FALSE(::IsWindow(first) && first != second);
    EXPECT_EQ(home->trayMenuWindow(), second);
}

// Adds an open main window and recording actions to the base fixture. Each action writes its verb
// and the collect's id to done, so one comparison checks both which action ran and on what.
class SideMenuMenus : public MainWindowMenus {
protected:
    // The base set-up has to run before open(), since it provides the skin path and the play-bar
    // factory that creating the window uses.
    void SetUp() override {
        MainWindowMenus::SetUp();
        home = open();
        SideMenuContextMenus::Actions actions;
        actions.play = [this](const std::string& id) { done.push_back("play " + id); };
        actions.edit = [this](const std::string& id) { done.push_back("edit " + id); };
        actions.remove = [this](const std::string& id) { done.push_back("delete " + id); };
        actions.unFavorite = [this](const std::string& id) { done.push_back("unfavorite " + id); };
        home->sideMenuMenus()->setActions(actions);
    }
    // Reads the entries from top to bottom, so comparing the result checks their order as well as
    // their texts.
    static std::vector<std::wstring> entries(CommonPopWindow* menu) {
        std::vector<std::wstring> out;
        for (int i = 0; i < menu->list()->GetCount(); ++i)
            out.push_back(
                static_cast<CommonPopItem*>(menu->list()->GetItemAt(i))->itemText()->GetText().GetData());
        return out;
    }
    // Hands the entry's text straight to the owner, without a click on the menu; the pump then
    // runs any work the choice has posted.
    void choice(const std::wstring& text) {
        home->sideMenuMenus()->onChoice(text);
        dt::pump();
    }
    CorvoHome* home = nullptr;
    std::vector<std::string> done;
};

TEST_F(SideMenuMenus, ACreatedCollectsMenuOpensAtThePointerThenHidesAndShows) {
    ::SetCursorPos(300, 400);
    home->onSideMenuRightClick("77", SideMenuContextMenus::kCreatedCollect);
    CommonPopWindow* menu = home->sideMenuMenus()->createdCollectMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (std::vector<std::wstring>{L"播放", L"编辑歌单", L"删除"}));
    const RECT r = rectOf(menu->GetHWND());
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 400);
    EXPECT_EQ(r.right - r.left, 65);
    EXPECT_EQ(r.bottom - r.top, 90);
    EXPECT_TRUE(::IsWindowVisible(menu->GetHWND()));
    EXPECT_EQ(home->sideMenuMenus()->rightClickId(), "77");

    // The menu toggles: shown by the first click, hidden by this one, shown again by the next.
    // That last click has another id and pointer position, so the left edge must move from 300 to
    // 320 while the menu object stays the same.
    home->onSideMenuRightClick("77", SideMenuContextMenus::kCreatedCollect);
    EXPECT_FALSE(::IsWindowVisible(menu->GetHWND())) << "a second right click hides it";
    ::SetCursorPos(320, 420);
    home->onSideMenuRightClick("78", SideMenuContextMenus::kCreatedCollect);
    EXPECT_EQ(home->sideMenuMenus()->createdCollectMenu(), menu) << "made once";
    EXPECT_TRUE(::IsWindowVisible(menu->GetHWND()));
    EXPECT_EQ(rectOf(menu->GetHWND()).left, 320);
    // Only created collects were clicked, so the other menu must not have been made: each is built
    // on first need.
    EXPECT_EQ(home->sideMenuMenus()->favoriteCollectMenu(), nullptr);
}

TEST_F(SideMenuMenus, AFavouritedCollectHasTwoEntriesOtherRowsNone) {
    home->onSideMenuRightClick("5", SideMenuContextMenus::kFavoriteCollect);
    ASSERT_NE(home->sideMenuMenus()->favoriteCollectMenu(), nullptr);
    EXPECT_EQ(entries(home->sideMenuMenus()->favoriteCollectMenu()),
              (std::vector<std::wstring>{L"播放", L"取消收藏"}));
    // These types open no menu, yet the clicked type is still remembered. Types 4 and 6, which the
    // table in the next test uses for created and favourited collects, are left out.
    for (int type : {0, 1, 3, 5, 7}) {
        home->onSideMenuRightClick("9", type);
        EXPECT_EQ(home->sideMenuMenus()->rightClickType(), type);
    }
    EXPECT_EQ(home->sideMenuMenus()->createdCollectMenu(), nullptr) << "no menu for other rows";
}

TEST_F(SideMenuMenus, EachEntryDoesItsActionOnTheRightClickedCollect) {
    // An empty done list means the choice must be ignored: playing a row of type 2, editing
    // without an id, and a text that is no entry. All other cases expect exactly one action, with
    // the id of the row clicked last.
    const struct {
        const char* label;
        const char* id;
        int type;
        const wchar_t* entry;
        std::vector<std::string> done;
    } cases[] = {
        {"play created", "77", 4, L"播放", {"play 77"}},
        {"play favourited", "5", 6, L"播放", {"play 5"}},
        {"play another row", "3", 2, L"播放", {}},
        {"edit", "77", 4, L"编辑歌单", {"edit 77"}},
        {"edit without id", "", 4, L"编辑歌单", {}},
        {"delete", "77", 4, L"删除", {"delete 77"}},
        {"unfavourite", "5", 6, L"取消收藏", {"unfavorite 5"}},
        {"unknown entry", "5", 6, L"其他", {}},
    };
    for (const auto& c : cases) {
        done.clear();
        // Several cases share a type, so this click may open the menu or hide it. That does not
        // matter here, because choice() does not go through the menu window.
        home->onSideMenuRightClick(c.id, c.type);
        choice(c.entry);
        EXPECT_EQ(done, c.done) << c.label;
    }
}

TEST_F(SideMenuMenus, AClickOnAnEntryComesBackAsItsAction) {
    ::SetCursorPos(300, 400);
    home->onSideMenuRightClick("77", SideMenuContextMenus::kCreatedCollect);
    CommonPopWindow* menu = home->sideMenuMenus()->createdCollectMenu();
    dt::render(menu->GetHWND());
    // Row 2 is the third entry, the delete one, so the click must come back as "delete 77". This
    // covers the path from the menu window to its owner, which choice() skips.
    dt::click(menu->GetHWND(), dt::centerOf(menu->list()->GetItemAt(2)));
    ASSERT_TRUE(dt::pumpUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done, std::vector<std::string>{"delete 77"});
    EXPECT_FALSE(::IsWindowVisible(menu->GetHWND()));
}
