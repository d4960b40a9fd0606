// Pop-up menus: size and place, the open-pop registry, keys, sub-menus beside their parent, the focus
// rules that close them, choices reaching the target, and a menu and its sub-menu closed in any order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeUserSession.h"
#include "PopRegistry.h"
#include "PopWindow.h"
#include "PopupListItemLCE.h"
#include "ShellScale.h"
#include "ShellUiTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace {

// Shows pop-up menus over an owner window and checks their geometry, focus, registry entries and
// the choices that reach a target. The fixture resets the shared shell state and opens the owner;
// a test then shows a menu, sends input through the dt helpers and pumps messages until the
// expected windows are gone. Window handles are read while a menu is open, because its object may
// no longer exist once it has closed. Sub-menus are shown by the same function as menus, with the
// parent menu as its last argument.
class Target : public INotifyUI {
public:
    void Notify(TNotifyUI& msg) override {
        seen.emplace_back(msg.sType.GetData(), msg.pSender->GetName().GetData());
    }
    // Message type first, then the sender's name, both copied as strings so that they can be read
    // after the menu has closed.
    std::vector<std::pair<std::wstring, std::wstring>> seen;
};

// Builds n rows of which just the first is highlighted: items(2) gives item0 "Row 0" with true and
// item1 "Row 1" with false.
std::vector<PopItem> items(int n) {
    std::vector<PopItem> out;
    for (int i = 0; i < n; ++i)
        out.push_back({L"item" + std::to_wstring(i), L"Row " + std::to_wstring(i), i == 0});
    return out;
}

// Outer window rectangle in screen coordinates; it stays all zero if the handle is no longer
// valid.
RECT popRectOf(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return r;
}

// The cast is unchecked, so the index must name an existing row of this type.
PopupListItemLCE* row(PopWindow* pop, int index) {
    return static_cast<PopupListItemLCE*>(pop->list()->GetItemAt(index));
}

class PopMenus : public ::testing::Test {
protected:
    void SetUp() override {
        shell_test::useShellResources();
        ASSERT_NE(owner.open(), nullptr);
    }
    void TearDown() override {
        // The hover test registers the address of a session local to its body, which is gone by
        // now, so the pointer is cleared before closing windows runs more code.
        setUserSession(nullptr);
        ::DestroyWindow(owner.GetHWND());
        // Handles what the destruction left in the queue while the fixture's owner and target
        // still exist.
        dt::pump();
    }
    // A top-level menu whose second row opens a sub-menu of `subCount` rows of `subText`.
    PopWindow* menuWithSubMenu(int x, int y, int subCount, const std::wstring& subText = L"Sub") {
        PopWindow* pop = showPopWindow(x, y, owner.GetHWND(), items(3), nullptr, &target, nullptr);
        std::vector<PopItem> sub;
        for (int i = 0; i < subCount; ++i) sub.push_back({L"sub" + std::to_wstring(i), subText, false});
        // Only stores the rows; no sub-menu exists until a test calls openSub.
        subRows = sub;
        return pop;
    }
    // Passes 0, 0 because the place of a sub-menu follows from its parent, and hands on the
    // parent's target so that a choice in either menu arrives at the same object.
    PopWindow* openSub(PopWindow* parent) {
        return showPopWindow(0, 0, parent->GetHWND(), subRows, nullptr, parent->notifyTarget(), parent);
    }
    shell_test::OwnerWindow owner;
    // Menus get a pointer to this, so it has to outlive them; as a fixture member it lasts until
    // after TearDown.
    Target target;
    std::vector<PopItem> subRows;
};

// Asks by handle, so it can be called after the menu object is gone.
bool popAlive(HWND window) { return ::IsWindow(window) != FALSE; }

}  // namespace

TEST_F(PopMenus, FiveRowsMake120By153CentredAboveTheAnchor) {
    PopWindow* pop = showPopWindow(500, 600, owner.GetHWND(), items(5), nullptr, nullptr, nullptr);
    ASSERT_NE(pop, nullptr);
    const RECT r = popRectOf(pop->GetHWND());
    EXPECT_EQ(r.right - r.left, 120);
    // 28 pixels plus five rows of 25 make 153.
    EXPECT_EQ(r.bottom - r.top, 153);
    // The menu is centred on the anchor: 500 less half of 120.
    EXPECT_EQ(r.left, 440);
    EXPECT_EQ(r.bottom, 600) << "the bottom edge lies on the anchor";
    EXPECT_EQ(pop->list()->GetCount(), 5);
    EXPECT_EQ(row(pop, 3)->GetName(), L"item3");
    EXPECT_EQ(row(pop, 0)->itemText()->GetTextColor(), 0xFFFF410Fu)
        << "a highlighted row is drawn in the accent";
    EXPECT_EQ(row(pop, 1)->itemText()->GetTextColor(), 0xFF4A4A4Au);
    // A new menu takes the focus, on which the rules for closing it by focus depend.
    EXPECT_EQ(::GetFocus(), pop->GetHWND());
    ::DestroyWindow(pop->GetHWND());
}

TEST_F(PopMenus, DoubleScaleDoublesTheMenu) {
    // Set after SetUp has put both factors back to 1, and reset again by the next test's SetUp.
    g_scaleX = 2.0f;
    g_scaleY = 2.0f;
    PopWindow* pop = showPopWindow(500, 600, owner.GetHWND(), items(5), nullptr, nullptr, nullptr);
    const RECT r = popRectOf(pop->GetHWND());
    EXPECT_EQ(r.right - r.left, 240);
    // Only the rows grow, from 25 to 50 pixels each; the 28 around them stay as they are.
    EXPECT_EQ(r.bottom - r.top, 28 + 250);
    ::DestroyWindow(pop->GetHWND());
}

TEST_F(PopMenus, TheRegistryTracksKnownKeysWhateverTheirCase) {
    struct Case {
        const wchar_t* key;
        const wchar_t* entry;  // null: untracked
    };
    const Case cases[] = {{L"PlayPanel_More", L"PlayPanel_More"},
                          {L"playpanel_more", L"PlayPanel_More"},
                          {L"PLAYPANEL_PLAYMODE", L"PlayPanel_PlayMode"},
                          {L"PlayPanel_Unknown", nullptr},
                          {nullptr, nullptr}};
    for (const Case& c : cases) {
        PopWindow* pop = showPopWindow(300, 300, owner.GetHWND(), items(2), c.key, nullptr, nullptr);
        const HWND window = pop->GetHWND();
        // Checks the whole registry, so a key must open its own entry and leave the others closed;
        // for the unknown and the null key no entry may be open.
        for (const auto& [key, open] : popRegistry())
            EXPECT_EQ(open, c.entry != nullptr && std::wstring(key) == c.entry);
        // Each menu is closed before the next case, since an entry left open would fail that
        // case's check.
        dt::key(window, VK_ESCAPE);
        ASSERT_TRUE(dt::pumpUntil([&] { return !popAlive(window); }));
        for (const auto& entry : popRegistry()) EXPECT_FALSE(entry.second) << "closed again";
    }
    EXPECT_EQ(popRegistry().size(), 5u) << "nothing adds entries";
}

TEST_F(PopMenus, OnlyEscapeClosesOtherKeysAreSwallowed) {
    PopWindow* pop = showPopWindow(300, 300, owner.GetHWND(), items(2), L"PlayPanel_More", nullptr, nullptr);
    const HWND window = pop->GetHWND();
    for (UINT vk : {UINT('A'), UINT(VK_RETURN), UINT(VK_SPACE), UINT(VK_DOWN)}) dt::key(window, vk);
    dt::pump();
    EXPECT_TRUE(popAlive(window));
    EXPECT_TRUE(isPopOpen(L"PlayPanel_More"));
    dt::key(window, VK_ESCAPE);
    EXPECT_TRUE(dt::pumpUntil([&] { return !popAlive(window); }));
    EXPECT_FALSE(isPopOpen(L"PlayPanel_More"));
}

TEST_F(PopMenus, ASubMenuOpensBesideItsParentWithinTheWorkArea) {
    // Rows of five 10-pixel characters: 54 wide; three rows: 79 high.
    dt::FixedAdvanceText text(10);
    struct Case {
        const char* label;
        POINT anchor;  // the parent is 120 wide, 28 + 3 x 25 = 103 high, above the anchor
        POINT expected;
    };
    // Worked for the first two: anchor 300, 400 puts the parent at 240 to 360 across and 297 to
    // 400 down, so the sub-menu starts at 360, 297. With the anchor at 1075 the parent's top is
    // 972, and 972 + 79 = 1051 passes the work area's end at 1040, so the sub-menu ends at 972
    // instead.
    const Case cases[] = {
        {"room right and below", {300, 400}, {360, 297}},              // (P.right, P.top)
        {"past the bottom", {300, 1075}, {360, 972 - 79}},             // above the parent's top
        {"past the right", {1890, 400}, {1830 - 54, 297}},             // left of the parent
        {"past the bottom and the right", {1890, 1075}, {1776, 893}},  // both
    };
    for (const Case& c : cases) {
        PopWindow* parent = menuWithSubMenu(c.anchor.x, c.anchor.y, 3, L"Sub12");
        const RECT p = popRectOf(parent->GetHWND());
        // The parent itself is not moved inward: for anchor 1890 its right edge is at 1950, beyond
        // the 1920 wide screen.
        ASSERT_EQ(p.right, c.anchor.x + 60) << c.label;
        PopWindow* sub = openSub(parent);
        ASSERT_NE(sub, nullptr);
        const RECT r = popRectOf(sub->GetHWND());
        EXPECT_EQ(r.right - r.left, 54) << c.label;
        EXPECT_EQ(r.bottom - r.top, 79) << c.label;
        EXPECT_EQ(r.left, c.expected.x) << c.label;
        EXPECT_EQ(r.top, c.expected.y) << c.label;
        ::DestroyWindow(parent->GetHWND());
        dt::pump();
    }
}

TEST_F(PopMenus, FocusBackOnTheParentClosesOnlyTheSubMenuElsewhereBoth) {
    PopWindow* parent = menuWithSubMenu(400, 400, 2);
    const HWND parentWindow = parent->GetHWND();
    PopWindow* sub = openSub(parent);
    const HWND subWindow = sub->GetHWND();
    // Lets pending focus messages take effect first, so a parent that closed on losing the focus
    // to its sub-menu would be noticed.
    dt::pump();
    EXPECT_TRUE(popAlive(parentWindow)) << "the menu stays open while its sub-menu has the focus";
    EXPECT_EQ(parent->childPop(), sub);

    ::SetFocus(parentWindow);
    ASSERT_TRUE(dt::pumpUntil([&] { return !popAlive(subWindow); }));
    // Gives the parent a chance to close as well before it is checked.
    dt::pump();
    EXPECT_TRUE(popAlive(parentWindow));
    EXPECT_EQ(parent->childPop(), nullptr);

    // Also shows that the parent can open another sub-menu after the first one has closed.
    PopWindow* again = openSub(parent);
    const HWND againWindow = again->GetHWND();
    ::SetFocus(owner.GetHWND());
    EXPECT_TRUE(dt::pumpUntil([&] { return !popAlive(againWindow) && !popAlive(parentWindow); }));
}

TEST_F(PopMenus, HoveringARowWithSubItemsOpensThemAndASiblingClosesThem) {
    fakes::FakeUserSession account;  // a user who created song lists
    account.setUserId("1");
    // Names are UTF-8 here and wide in the rows, so the second one also checks the conversion.
    account.createdCollects = {{"7", "Road trip"}, {"9", "\xE5\xA4\x9C"}};
    setUserSession(&account);
    PopWindow* pop = showPopWindow(400, 400, owner.GetHWND(),
                                   {{L"play", L"Play", false}, {L"ADD_TO_SONGLIST", L"Add to", false}},
                                   nullptr, &target, nullptr);
    // DuiLib lays controls out when it paints, so the menu is rendered before a row's centre is
    // asked for.
    dt::render(pop->GetHWND());
    PopupListItemLCE* adder = row(pop, 1);
    ASSERT_EQ(adder->subItems().size(), 2u);
    EXPECT_EQ(adder->subItems()[0].id, L"COLLECT_7");
    EXPECT_EQ(adder->subItems()[1].text, L"夜");

    dt::moveTo(pop->GetHWND(), dt::centerOf(adder));
    ASSERT_TRUE(dt::pumpUntil([&] { return adder->openSubMenuWindow() != nullptr; }));
    PopWindow* sub = adder->openSubMenuWindow();
    const HWND subWindow = sub->GetHWND();
    EXPECT_EQ(sub->ownerRow(), adder);
    EXPECT_TRUE(adder->IsSelected());

    dt::moveTo(pop->GetHWND(), dt::centerOf(row(pop, 0)));
    ASSERT_TRUE(dt::pumpUntil([&] { return !popAlive(subWindow); }));
    EXPECT_EQ(adder->openSubMenuWindow(), nullptr) << "the owner row forgets its sub-menu";
    EXPECT_FALSE(adder->IsSelected());
    EXPECT_TRUE(popAlive(pop->GetHWND()));
    ::DestroyWindow(pop->GetHWND());
}

TEST_F(PopMenus, AnAddRowWithoutCollectsOpensNothing) {
    PopWindow* pop = showPopWindow(400, 400, owner.GetHWND(), {{L"ADD_TO_SONGLIST", L"Add to", false}},
                                   nullptr, &target, nullptr);
    dt::render(pop->GetHWND());
    PopupListItemLCE* adder = row(pop, 0);
    EXPECT_TRUE(adder->subItems().empty());
    dt::moveTo(pop->GetHWND(), dt::centerOf(adder));
    // Nothing is expected to happen, so there is no condition to wait for and the queue is simply
    // emptied once.
    dt::pump();
    EXPECT_EQ(adder->openSubMenuWindow(), nullptr);
    ::DestroyWindow(pop->GetHWND());
}

TEST_F(PopMenus, AChoiceInASubMenuReachesTheTargetAndClosesBoth) {
    PopWindow* parent = menuWithSubMenu(400, 400, 2);
    const HWND parentWindow = parent->GetHWND();
    PopWindow* sub = openSub(parent);
    const HWND subWindow = sub->GetHWND();
    dt::render(subWindow);
    dt::click(subWindow, dt::centerOf(row(sub, 1)));
    ASSERT_TRUE(dt::pumpUntil([&] { return !popAlive(subWindow) && !popAlive(parentWindow); }));
    ASSERT_FALSE(target.seen.empty());
    // Only the first notification is compared; others may follow it.
    EXPECT_EQ(target.seen.front().first, L"itemclick");
    EXPECT_EQ(target.seen.front().second, L"sub1");
}

TEST_F(PopMenus, AMenuWithoutTargetIgnoresClicks) {
    PopWindow* pop = showPopWindow(400, 400, owner.GetHWND(), items(2), nullptr, nullptr, nullptr);
    const HWND window = pop->GetHWND();
    dt::render(window);
    dt::click(window, dt::centerOf(row(pop, 1)));
    dt::pump();
    EXPECT_TRUE(popAlive(window));
    ::DestroyWindow(window);
}

TEST_F(PopMenus, AMenuAndItsSubMenuCloseInAnyOrder) {
    enum class Order { ParentFirst, ChildFirst, BothPosted, ParentDestroyed, OwnerDestroyed };
    for (Order order : {Order::ParentFirst, Order::ChildFirst, Order::BothPosted, Order::ParentDestroyed,
                        Order::OwnerDestroyed}) {
        // Each pass needs its own owner, because one of the orders destroys it.
        shell_test::OwnerWindow localOwner;
        ASSERT_NE(localOwner.open(), nullptr);
        PopWindow* parent =
            showPopWindow(400, 400, localOwner.GetHWND(), items(3), nullptr, &target, nullptr);
        subRows = items(2);
        PopWindow* sub = openSub(parent);
        const HWND parentWindow = parent->GetHWND();
        const HWND subWindow = sub->GetHWND();
        switch (order) {
            // Posted by handle: either object may be gone by the second close.
            case Order::ParentFirst:
                ::PostMessageW(parentWindow, WM_CLOSE, 1, 0);
                // The first close is carried out before the second is posted, which then goes to a
                // handle that may already be dead.
                dt::pump();
                ::PostMessageW(subWindow, WM_CLOSE, 1, 0);
                break;
            case Order::ChildFirst:
                ::PostMessageW(subWindow, WM_CLOSE, 1, 0);
                dt::pump();
                ::PostMessageW(parentWindow, WM_CLOSE, 1, 0);
                break;
            case Order::BothPosted:
                ::PostMessageW(subWindow, WM_CLOSE, 1, 0);
                ::PostMessageW(parentWindow, WM_CLOSE, 1, 0);
                break;
            // Only the parent is destroyed here; the sub-menu has to go with it.
            case Order::ParentDestroyed:
                ::DestroyWindow(parentWindow);
                break;
            // Neither menu is closed directly; both must follow their owner.
            case Order::OwnerDestroyed:
                ::DestroyWindow(localOwner.GetHWND());
                break;
        }
        // A failure prints the position in the enum, so 2 stands for BothPosted.
        EXPECT_TRUE(dt::pumpUntil([&] { return !popAlive(parentWindow) && !popAlive(subWindow); }))
            << static_cast<int>(order);
        if (popAlive(localOwner.GetHWND())) ::DestroyWindow(localOwner.GetHWND());
        // Empties the queue before localOwner goes out of scope.
        dt::pump();
    }
}
