// Pop lists: size and place, topmost for the tray form, the focus rules, close-on-click against hide and
// keep, the companion window and the click handler, sub-menus of the user's lists and their hover rules,
// self-deleting lists and the slots that name them, and the icons that follow a row's text and hover.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CVThreadPool.h"
#include "MoreOperateWindow.h"
#include "PopListItem.h"
#include "PopListTestSupport.h"
#include "PopListWithSubMenuWindow.h"
#include "ShellUiTesting.h"
#include "TestPaths.h"
#include "WindowMessages.h"

using namespace DuiLib;
namespace dt = dui::testing;
using namespace pop_test;

namespace {

// Gives each test an owner window, a click recorder and a way to open plain lists. Lists delete
// themselves with their window, so the tests keep the HWND and ask alive() about it once a list
// may have closed. Much of the closing is posted, which is why they pump messages before they
// look.
class PopLists : public ::testing::Test {
protected:
    void SetUp() override {
        shell_test::useShellResources();
        ASSERT_NE(owner.open(), nullptr);
    }
    void TearDown() override {
        // These slots may point at members of this fixture or of one derived from it, so they are
        // emptied before the windows end and the members die.
        setPopListClickHandler(nullptr);
        setUserSession(nullptr);
        for (HWND w = dt::findWindow(L"PopListWindow"); w != nullptr; w = dt::findWindow(L"PopListWindow"))
            ::DestroyWindow(w);
        ::DestroyWindow(owner.GetHWND());
        dt::pump();
    }
    // A plain list of n rows named "row0".. with the given texts (default "Row i").
    AbstractPopListWindow* plain(int n, int x, int y, int anchor, int kind = 0,
                                 const std::vector<std::wstring>& texts = {}) {
        // This frees the rows of the list opened before, which may still be on screen, as the play
        // bar's list is in the click test. The tests thus count on a list needing its
        // PopListItemInfo objects only while showPopList runs.
        records.clear();
        std::vector<PopListItemInfo*> items;
        for (int i = 0; i < n; ++i) {
            // Texts may be shorter than n; the rows beyond them get the default. The cast keeps
            // the comparison between signed numbers.
            const std::wstring text =
                i < static_cast<int>(texts.size()) ? texts[i] : L"Row " + std::to_wstring(i);
            records.push_back(
                std::make_unique<PopListItemInfo>(L"row" + std::to_wstring(i), text, L"", "", nullptr));
            // The pointer stays good while records grows, since only the unique_ptr moves and not
            // the object it owns.
            items.push_back(records.back().get());
        }
        return showPopList(L"PopListWithSubMenuWindow", items, x, y, anchor, owner.GetHWND(), false, kind);
    }
    static CControlUI* row(AbstractPopListWindow* list, int index) { return list->list()->GetItemAt(index); }
    // Moves the pointer to a screen point outside every list.
    static void cursorAway() { ::SetCursorPos(5, 5); }

    // Also records the messages posted to it, which the focus test counts.
    shell_test::OwnerWindow owner;
    RecordingClicks clicks;
    std::vector<std::unique_ptr<PopListItemInfo>> records;
};

}  // namespace

// Height is rows x 40 + 8, cut at 300. Seven rows give 288 and still fit; eight would give 328 and
// are held to 300. The row count is checked as well, so the rows that don't fit must still be in
// the list.
TEST_F(PopLists, HeightIsTheRowsPlusPaddingUpTo300) {
    // The skin's list is 150 wide with 4 pixels of padding above and below; rows are 40 high.
    const struct {
        int rows;
        int height;
    } cases[] = {{1, 48}, {6, 248}, {7, 288}, {8, 300}, {12, 300}};
    for (const auto& c : cases) {
        AbstractPopListWindow* list = plain(c.rows, 600, 600, 3);
        ASSERT_NE(list, nullptr) << c.rows;
        const RECT r = rectOf(list->GetHWND());
        EXPECT_EQ(r.right - r.left, 150) << c.rows;
        EXPECT_EQ(r.bottom - r.top, c.height) << c.rows;
        EXPECT_EQ(list->list()->GetCount(), c.rows);
        ::DestroyWindow(list->GetHWND());
    }
}

// Anchor 0 puts the middle of the bottom edge on the point: 500 - 150 / 2 = 425 and 500 - 88 =
// 412. Anchor 1 does so with the middle of the top edge, 3 with the top-left corner and 4 with the
// bottom-left one. For 2 and 7 the point is not used and the list stands at 100, 100.
TEST_F(PopLists, TheAnchorSaysWhichPointOfTheListLiesOnThePoint) {
    // Two rows: 150 x 88.
    const struct {
        int anchor;
        POINT topLeft;
    } cases[] = {{0, {425, 412}}, {1, {425, 500}}, {3, {500, 500}},
                 {4, {500, 412}}, {2, {100, 100}}, {7, {100, 100}}};
    for (const auto& c : cases) {
        AbstractPopListWindow* list = plain(2, 500, 500, c.anchor);
        ASSERT_NE(list, nullptr);
        const RECT r = rectOf(list->GetHWND());
        EXPECT_EQ(r.left, c.topLeft.x) << "anchor " << c.anchor;
        EXPECT_EQ(r.top, c.topLeft.y) << "anchor " << c.anchor;
        EXPECT_EQ(r.right - r.left, 150);
        ::DestroyWindow(list->GetHWND());
    }
}

// The value -1 is no known form and must be treated like the ordinary ones.
TEST_F(PopLists, OnlyTheTrayFormIsShownTopmost) {
    for (int kind : {0, 1, 2, 3, -1}) {
        AbstractPopListWindow* list = plain(2, 500, 500, 3, kind);
        const bool topmost = (::GetWindowLongW(list->GetHWND(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
        EXPECT_EQ(topmost, kind == 3) << "kind " << kind;
        ::DestroyWindow(list->GetHWND());
    }
}

// Failure is a null result, which callers have to check. The first name differs from the real one
// only in the case of its first letter.
TEST_F(PopLists, UnknownClassesAndEmptyListsGiveNoWindow) {
    std::vector<PopListItemInfo*> none;
    PopListItemInfo one(L"a", L"A", L"", "", nullptr);
    EXPECT_EQ(createPopListWindow(L"popListWithSubMenuWindow"), nullptr) << "compared exactly";
    EXPECT_EQ(showPopList(L"NoSuchWindow", {&one}, 10, 10, 3, owner.GetHWND(), false, 0), nullptr);
    EXPECT_EQ(showPopList(L"PopListWithSubMenuWindow", none, 10, 10, 3, owner.GetHWND(), false, 0), nullptr);
    // Lets any posted closing finish, so that the search finds only a window that would really
    // stay.
    dt::pump();
    EXPECT_EQ(dt::findWindow(L"PopListWindow"), nullptr) << "nothing stays at a default place";
}

// The pointer decides whether the list closes, and the options decide what else happens. A list
// that closes on click sends its owner no focus-lost message, and a passive one sends it but still
// counts as active.
TEST_F(PopLists, FocusLossClosesOnlyWithThePointerOutside) {
    const struct {
        const char* label;
        bool cursorInside;
        bool closeOnClick;
        bool passive;
        bool closes;
        size_t focusLostMessages;
        bool activeAfter;
    } cases[] = {
        {"pointer inside", true, false, false, false, 0, true},
        {"pointer outside", false, false, false, true, 1, false},
        {"outside, close on click", false, true, false, true, 0, false},
        {"outside, passive", false, false, true, true, 1, true},
    };
    for (const auto& c : cases) {
        // The owner is shared by the cases, so messages from the one before must not be counted.
        owner.posted.clear();
        AbstractPopListWindow* list = plain(3, 500, 500, 3);
        list->setOptions(nullptr, c.passive, c.closeOnClick);
        const HWND window = list->GetHWND();
        // Without the focus there would be nothing to lose, and the case would prove nothing.
        ASSERT_EQ(::GetFocus(), window) << c.label;
        // Three rows make a list of 150 x 128 at 500, 500, so 520, 520 lies inside it. The pointer
        // has to be in place before the focus moves.
        if (c.cursorInside)
            ::SetCursorPos(520, 520);
        else
            cursorAway();
        ::SetFocus(owner.GetHWND());
        // Read before pumping: the close is still pending here, and after the pump the list object
        // may be gone.
        EXPECT_EQ(list->isActive(), c.activeAfter) << c.label;
        dt::pump();
        EXPECT_EQ(!alive(window), c.closes) << c.label;
        EXPECT_EQ(owner.count(kMsgMoreFocusLost), c.focusLostMessages) << c.label;
        if (alive(window)) ::DestroyWindow(window);
    }
}

// Both kinds report the clicked row to the handler. They differ in what is left: a closing list
// loses its window, any other is only hidden and can be shown again.
TEST_F(PopLists, AClickClosesACloseOnClickListAndHidesAnyOther) {
    setPopListClickHandler(&clicks);
    // The play bar's more-operations list, open while another list is clicked.
    AbstractPopListWindow* more = plain(2, 100, 800, 3);
    // Puts the list in the slot that a click in another list looks at. The slot is checked again
    // at the end, once this window is gone.
    setPlayBarMoreWindow(more);
    const HWND moreWindow = more->GetHWND();
    ::SetCursorPos(110, 810);  // over it while the next list takes the focus

    AbstractPopListWindow* closing = plain(3, 500, 300, 3);
    closing->setOptions(nullptr, false, true);
    const HWND closingWindow = closing->GetHWND();
    dt::render(closingWindow);
    dt::click(closingWindow, dt::centerOf(row(closing, 1)));
    // The window does not have to be gone when the click returns, so the test pumps until it is.
    ASSERT_TRUE(dt::pumpUntil([&] { return !alive(closingWindow); }));
    EXPECT_EQ(clicks.names, std::vector<std::wstring>{L"row1"});
    EXPECT_TRUE(alive(moreWindow));
    EXPECT_FALSE(::IsWindowVisible(moreWindow)) << "the play bar's list is hidden with it";

    AbstractPopListWindow* keeping = plain(3, 500, 300, 3);
    const HWND keepingWindow = keeping->GetHWND();
    dt::render(keepingWindow);
    dt::click(keepingWindow, dt::centerOf(row(keeping, 2)));
    dt::pump();
    // The recorder still holds row1 from the first list, so only the last name is compared.
    EXPECT_EQ(clicks.names.back(), L"row2");
    EXPECT_TRUE(alive(keepingWindow)) << "kept for re-use";
    EXPECT_FALSE(::IsWindowVisible(keepingWindow));
    ::DestroyWindow(keepingWindow);
    ::DestroyWindow(moreWindow);
    // The slot is read only after the messages of the destroyed windows have run.
    dt::pump();
    EXPECT_EQ(playBarMoreWindow(), nullptr) << "the slot forgets a list whose window went";
}

// On closing, an active list hides its companion unless that window is in front. A passive list
// leaves the companion alone but clears the click handler, which an active one leaves set.
TEST_F(PopLists, TheCompanionFollowsAnActiveListAndAPassiveTopLevelListTakesTheHandlerAlong) {
    shell_test::OwnerWindow companion;
    ASSERT_NE(companion.open(900, 100, 200, 200), nullptr);
    const struct {
        const char* label;
        bool passive;
        bool companionForeground;
        bool companionVisibleAfter;
        bool handlerAfter;
    } cases[] = {
        {"active, another window in front", false, false, false, true},
        {"active, the companion in front", false, true, true, true},
        {"passive", true, false, true, false},
    };
    for (const auto& c : cases) {
        ::ShowWindow(companion.GetHWND(), SW_SHOW);
        // Set anew for each case, as is the companion's visibility above, because a case may end
        // with the handler cleared or the companion hidden.
        setPopListClickHandler(&clicks);
        AbstractPopListWindow* list = plain(2, 500, 500, 3);
        list->setOptions(companion.GetHWND(), c.passive, false);
        const HWND window = list->GetHWND();
        // The slot names the newest list that is not a sub-menu, and must be empty again once that
        // list has closed.
        EXPECT_EQ(AbstractPopListWindow::lastTopLevelList(), window);
        if (c.companionForeground) ::SetForegroundWindow(companion.GetHWND());
        list->Close(1);
        // From here on only the handle and the static slots are used, since the list has deleted
        // itself.
        ASSERT_TRUE(dt::pumpUntil([&] { return !alive(window); })) << c.label;
        EXPECT_EQ(::IsWindowVisible(companion.GetHWND()) != FALSE, c.companionVisibleAfter) << c.label;
        EXPECT_EQ(popListClickHandler() != nullptr, c.handlerAfter) << c.label;
        EXPECT_EQ(AbstractPopListWindow::lastTopLevelList(), nullptr);
    }
    ::DestroyWindow(companion.GetHWND());
}

// Adds a signed-in user with two created lists, so that the row menu has its add row and that row
// has something to open. The inherited TearDown takes the session back before the account dies.
class ListSubMenus : public PopLists {
protected:
    void SetUp() override {
        // The base must run first, since it opens the owner window that rowMenu needs.
        PopLists::SetUp();
        account.setUserId("1");
        // The second name goes in as narrow bytes and must come out as the wide text of its row.
        account.createdCollects = {{"7", "Road trip"}, {"9", "\xE5\xA4\x9C"}};
        setUserSession(&account);
    }
    // The play-list row form (kind 2) for a signed-in user with lists: its fifth row opens them.
    AbstractPopListWindow* rowMenu() {
        AbstractPopListWindow* list =
            showMoreOperateWindow(2, 400, 300, 3, owner.GetHWND(), &clicks, false, false);
        dt::render(list->GetHWND());
        return list;
    }
    // Moves the pointer onto the row's centre and then pumps, so that what the hover posts, such
    // as opening or closing a sub-menu, is done when this returns.
    void hover(AbstractPopListWindow* list, int index) {
        dt::moveTo(list->GetHWND(), dt::centerOf(row(list, index)));
        dt::pump();
    }
    fakes::FakeUserSession account;
};

TEST_F(ListSubMenus, HoveringTheAddRowOpensTheUsersListsBesideIt) {
    AbstractPopListWindow* list = rowMenu();
    // Guards the fixed index used below: should the order of the rows change, the test stops here
    // instead of hovering the wrong one.
    ASSERT_EQ(row(list, 4)->GetName(), L"AddSongToUserCollect");
    hover(list, 4);
    // The slot holds the sub-menu now open, or null.
    AbstractPopListWindow* sub = AbstractPopListWindow::current();
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->isSubMenu());
    // A row's name is COLLECT_ and the list's id, which is how the handler can tell which list was
    // chosen.
    EXPECT_EQ(rowNames(sub->list()), (std::vector<std::wstring>{L"COLLECT_7", L"COLLECT_9"}));
    EXPECT_EQ(static_cast<PopListItem*>(row(sub, 1))->itemText()->GetText(), L"夜");
    // The sub-menu opens 3 pixels right of the row and level with its top. Row positions are
    // relative to the window, so the point is turned into screen coordinates before it is
    // compared.
    POINT expected{row(list, 4)->GetPos().right + 3, row(list, 4)->GetPos().top};
    ::ClientToScreen(list->GetHWND(), &expected);
    const RECT r = rectOf(sub->GetHWND());
    EXPECT_EQ(r.left, expected.x) << "top-left corner on the point (anchor 3)";
    EXPECT_EQ(r.top, expected.y);
    EXPECT_TRUE(alive(list->GetHWND())) << "the pointer is still over the parent";
    EXPECT_EQ(AbstractPopListWindow::lastTopLevelList(), list->GetHWND()) << "a sub-menu is not top level";

    // A choice in the sub-menu reaches the same handler and closes the sub-menu.
    dt::render(sub->GetHWND());
    // Taken before the click, because the sub-menu and its object end with it.
    const HWND subWindow = sub->GetHWND();
    dt::click(subWindow, dt::centerOf(row(sub, 0)));
    ASSERT_TRUE(dt::pumpUntil([&] { return !alive(subWindow); }));
    EXPECT_EQ(clicks.names, std::vector<std::wstring>{L"COLLECT_7"});
    EXPECT_EQ(AbstractPopListWindow::current(), nullptr);
}

// Moving over plain rows inside the sub-menu must not count as leaving it; only a plain row of the
// parent does.
TEST_F(ListSubMenus, APlainRowOfTheSubMenuKeepsItAPlainRowOfTheParentClosesIt) {
    AbstractPopListWindow* list = rowMenu();
    hover(list, 4);
    AbstractPopListWindow* sub = AbstractPopListWindow::current();
    ASSERT_NE(sub, nullptr);
    const HWND subWindow = sub->GetHWND();
    dt::render(subWindow);
    dt::moveTo(subWindow, dt::centerOf(row(sub, 1)));
    dt::pump();
    EXPECT_TRUE(alive(subWindow));
    EXPECT_EQ(AbstractPopListWindow::current(), sub);

    // Row 1 of the parent opens nothing itself, so hovering it closes the sub-menu and leaves the
    // slot empty while the parent stays open.
    hover(list, 1);
    EXPECT_TRUE(dt::pumpUntil([&] { return !alive(subWindow); }));
    EXPECT_EQ(AbstractPopListWindow::current(), nullptr);
    EXPECT_TRUE(alive(list->GetHWND()));
}

// The sub-menu ends on its own here, without the parent asking for it. The slot must be emptied
// then, or the next close or hover would go through a pointer to a deleted list.
TEST_F(ListSubMenus, ASubMenuGoneByItsOwnFocusLossIsNeverReachedAgain) {
    AbstractPopListWindow* list = rowMenu();
    hover(list, 4);
    AbstractPopListWindow* sub = AbstractPopListWindow::current();
    ASSERT_NE(sub, nullptr);
    const HWND subWindow = sub->GetHWND();
    // With the pointer still over a list, the loss of focus would not close it.
    cursorAway();
    ::SetFocus(owner.GetHWND());
    ASSERT_TRUE(dt::pumpUntil([&] { return !alive(subWindow); }));
    EXPECT_EQ(AbstractPopListWindow::current(), nullptr) << "the slot was cleared with the window";
    // With the slot empty this must do nothing.
    AbstractPopListWindow::closeCurrent();
    // Going to another row first makes the return to row 4 a new hover.
    hover(list, 1);
    hover(list, 4);
    EXPECT_NE(AbstractPopListWindow::current(), nullptr) << "a new sub-menu opens";
    dt::pump();
}

// The menu is built while the user still has lists, so the add row is there. The lists go before
// the hover, which shows that they are read when the sub-menu opens and not when the menu was
// made.
TEST_F(ListSubMenus, AUserWithoutListsGetsNoSubMenu) {
    AbstractPopListWindow* list = rowMenu();
    account.createdCollects.clear();
    hover(list, 4);
    EXPECT_EQ(AbstractPopListWindow::current(), nullptr);
    dt::pump();
    int lists = 0;
    // An empty slot alone does not prove that no window was made, so every window of the list's
    // class is counted; the one expected is the parent.
    for (HWND w : plat::windows::allWindows()) {
        wchar_t name[64] = {};
        ::GetClassNameW(w, name, 64);
        lists += std::wstring(name) == L"PopListWindow";
    }
    EXPECT_EQ(lists, 1) << "no empty list is left behind";
}

// A known text chooses the row's picture whatever was given, while an unknown one keeps its own in
// both states. The download text keeps the given picture, as that tells a downloaded song from one
// that is not. Hovering moves the source from 0..24 to 24..48 within the same file, and the
// spacing of the string is kept.
TEST_F(PopLists, RowIconsFollowTheTextAndTheHover) {
    const struct {
        const wchar_t* text;
        const wchar_t* image;  // as the row was given
        const wchar_t* normal;
        const wchar_t* hovered;
    } cases[] = {
        {L"播放", L"x.png", L"file='image\\popwindow\\popwindow_play_normal.png' source='0,0,24,24'",
         L"file='image\\popwindow\\popwindow_play_normal.png' source='24,0,48,24'"},
        {L"下载", L"file='image\\popwindow\\popwindow_download_normal.png' source='0,0,24,24'",
         L"file='image\\popwindow\\popwindow_download_normal.png' source='0,0,24,24'",
         L"file='image\\popwindow\\popwindow_download_normal.png' source='24,0,48,24'"},
        {L"下载", L"file='image\\popwindow\\popwindow_download_ok_normal.png' source = '0,0,24,24'",
         L"file='image\\popwindow\\popwindow_download_ok_normal.png' source = '0,0,24,24'",
         L"file='image\\popwindow\\popwindow_download_ok_normal.png' source = '24,0,48,24'"},
        {L"清空列表", L"x.png", L"file='image\\popwindow\\popwindow_clear_all.png' source='0,0,24,24'",
         L"file='image\\popwindow\\popwindow_clear_all.png' source='24,0,48,24'"},
        {L"退出鸣鹊", L"x.png", L"file='image\\desktoplyric\\showExit.png' source='0,0,24,24'",
         L"file='image\\desktoplyric\\showExit.png' source='24,0,48,24'"},
        {L"其他", L"x.png", L"x.png", L"x.png"},
    };
    for (const auto& c : cases) {
        PopListItemInfo info(L"r", c.text, c.image, "", nullptr);
        AbstractPopListWindow* list =
            showPopList(L"PopListWithSubMenuWindow", {&info}, 500, 500, 3, owner.GetHWND(), false, 0);
        dt::render(list->GetHWND());
        auto* item = static_cast<PopListItem*>(row(list, 0));
        dt::moveTo(list->GetHWND(), dt::centerOf(item));
        dt::pump();
        // The hovered state comes first, so the check after the pointer leaves also proves that
        // the picture and colour are put back.
        EXPECT_EQ(std::wstring(item->logo()->GetBkImage()), c.hovered) << c.text;
        EXPECT_EQ(item->itemText()->GetTextColor(), 0xFFFFFFFFu);
        dt::leave(list->GetHWND());
        dt::pump();
        EXPECT_EQ(std::wstring(item->logo()->GetBkImage()), c.normal) << c.text;
        EXPECT_EQ(item->itemText()->GetTextColor(), 0xFF4A4A4Au);
        ::DestroyWindow(list->GetHWND());
    }
}

// The arrow comes from the row's name and the check mark from the checked flag; a row with neither
// shows no tail picture.
TEST_F(PopLists, TheAddRowShowsItsArrowAndAMarkedRowItsCheckMark) {
    PopListItemInfo add(L"AddSongToUserCollect", L"添加到歌单", L"x.png", "", nullptr);
    PopListItemInfo marked(L"m", L"Marked", L"", "", nullptr);
    marked.checked = true;
    PopListItemInfo plainRow(L"p", L"Plain", L"", "", nullptr);
    AbstractPopListWindow* list = showPopList(L"PopListWithSubMenuWindow", {&add, &marked, &plainRow}, 500,
                                              500, 3, owner.GetHWND(), false, 0);
    auto* addRow = static_cast<PopListItem*>(row(list, 0));
    EXPECT_TRUE(addRow->tailLogo()->IsVisible());
    EXPECT_EQ(std::wstring(addRow->tailLogo()->GetBkImage()),
              L"file='image\\popwindow\\popwindow_more.png' source='0,0,16,16'");
    EXPECT_EQ(addRow->tailLogo()->GetFixedWidth(), 16);
    // The arrow is only a picture: it shows even when the row has nothing to open.
    EXPECT_FALSE(addRow->hasSubMenu) << "no sub-menu class given";
    EXPECT_TRUE(static_cast<PopListItem*>(row(list, 1))->tailLogo()->IsVisible());
    EXPECT_FALSE(static_cast<PopListItem*>(row(list, 2))->tailLogo()->IsVisible());
    dt::render(list->GetHWND());
    dt::moveTo(list->GetHWND(), dt::centerOf(addRow));
    dt::pump();
    // The arrow follows the hover like the icon does, but in steps of 16 pixels.
    EXPECT_EQ(std::wstring(addRow->tailLogo()->GetBkImage()),
              L"file='image\\popwindow\\popwindow_more.png' source='16,0,32,16'");
}

// Checks the pixels really drawn, not just the colours set on the controls.
TEST_F(PopLists, AHoveredRowIsAccentWithWhiteText) {
    // Gives every character the same advance of 10, so the width of the text does not depend on
    // the fonts installed.
    dt::FixedAdvanceText text(10);
    AbstractPopListWindow* list = plain(3, 500, 500, 3, 0, {L"WWWWWW", L"WWWWWW", L"WWWWWW"});
    const HWND window = list->GetHWND();
    dt::render(window);
    auto* hovered = static_cast<PopListItem*>(row(list, 1));
    dt::moveTo(window, dt::centerOf(hovered));
    dt::pump();
    const dt::Image image = dt::render(window);
    const RECT r = hovered->GetPos();
    // Sampled 3 pixels in from the right end and the top, where the row's background shows and no
    // text runs.
    EXPECT_EQ(image.rgb(r.right - 3, r.top + 3), 0xFF410Fu);
    EXPECT_EQ(image.rgb(r.right - 3, row(list, 0)->GetPos().top + 3), 0xFFFFFFu) << "other rows stay white";
    const RECT t = hovered->itemText()->GetPos();
    // The box around all pixels in the text's area that differ from the accent. It is empty if
    // nothing was drawn, and the loops below would then count nothing.
    const RECT ink = image.inkBox(t, 0xFF410F);
    ASSERT_LT(ink.left, ink.right) << "the text is drawn";
    int white = 0;
    int dark = 0;
    for (int y = ink.top; y < ink.bottom; ++y)
        for (int x = ink.left; x < ink.right; ++x) {
            const uint32_t p = image.rgb(x, y);
            // Counts near-white pixels. The accent has green 0x41 and blue 0x0F, so a blended edge
            // counts only when it is mostly white.
            white += (p & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0;
            // Accent and white both have red 0xFF, and so has any blend of them. The normal text
            // colour has red 0x4A, so a pixel below 0x80 could only come from grey text.
            dark += (p >> 16) < 0x80;
        }
    EXPECT_GT(white, 10);
    EXPECT_EQ(dark, 0) << "no grey text on the accent row";
}

// A loaded picture is not set at once but in a step posted to the main thread. The row may end
// before that step runs, so both orders are tried.
TEST_F(PopLists, ADownloadedIconShowsLaterAndNeverReachesARowThatWent) {
    // Makes this the main thread, so that the posted step runs in the pump below.
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    for (bool rowGoesFirst : {false, true}) {
        PopListItemInfo info(L"r", L"Row", L"", "", nullptr);
        AbstractPopListWindow* list =
            showPopList(L"PopListWithSubMenuWindow", {&info}, 500, 500, 3, owner.GetHWND(), false, 0);
        // The only thing used after the destroy, as the list and its row are gone by then.
        const HWND window = list->GetHWND();
        auto* item = static_cast<PopListItem*>(row(list, 0));
        const std::wstring picture =
            std::wstring(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str()) + L"/image/chosen.png";
        item->onImageLoaded(picture, -1);
        EXPECT_NE(std::wstring(item->logo()->GetBkImage()), picture) << "shown only by the posted step";
        // The step is already waiting when the window is destroyed, so the pump runs it with its
        // row gone.
        if (rowGoesFirst) {
            ::DestroyWindow(window);
            dt::pump();  // AddressSanitizer: the step finds no row
            EXPECT_FALSE(alive(window));
            continue;
        }
        dt::pump();
        EXPECT_EQ(std::wstring(item->logo()->GetBkImage()), picture);
        // The row also remembers the path of the picture it now shows.
        EXPECT_EQ(item->iconPath(), picture);
        ::DestroyWindow(window);
    }
}
