// The common drop-down list: its height from the rows, marking by index, by text and by a map's value,
// UTF-8 names and codes, one choice per click handed to the owner's handler on the main thread (and none
// once the window is gone), hiding on focus loss and the check mark's hover cell.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CVThreadPool.h"
#include "CommonPopItem.h"
#include "CommonPopWindow.h"
#include "PopListTestSupport.h"
#include "ShellUiTesting.h"
#include "WindowMessages.h"

using namespace DuiLib;
namespace dt = dui::testing;
using namespace pop_test;

namespace {

// Drives a real drop-down window over an owner window and compares what it shows and reports with
// what was put in. SetUp opens the owner, registers the test thread as the main thread and creates
// the list with a handler that appends to `chosen`. A test then fills the rows, pops the list up
// and sends it mouse or focus events. A choice reaches `chosen` only when the queue is pumped, so
// the tests pump before they read it. The list is released before its owner in TearDown, and the
// last pump runs after both.
class CommonPop : public ::testing::Test {
protected:
    void SetUp() override {
        shell_test::useShellResources();
        ASSERT_NE(owner.open(), nullptr);
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        pop = CommonPopWindow::create(owner.GetHWND(),
                                      [this](const std::wstring& text) { chosen.push_back(text); });
        ASSERT_NE(pop, nullptr);
    }
    void TearDown() override {
        pop.reset();
        ::DestroyWindow(owner.GetHWND());
        dt::pump();
    }
    CommonPopItem* row(int index) { return static_cast<CommonPopItem*>(pop->list()->GetItemAt(index)); }
    std::vector<bool> marks() {
        std::vector<bool> out;
        // A row counts as marked when its tail logo is visible, so the result has one entry per
        // row in list order.
        for (int i = 0; i < pop->list()->GetCount(); ++i) out.push_back(row(i)->tailLogo()->IsVisible());
        return out;
    }
    static std::vector<std::wstring> texts(int n) {
        std::vector<std::wstring> out;
        for (int i = 0; i < n; ++i) out.push_back(L"Entry " + std::to_wstring(i));
        return out;
    }
    shell_test::OwnerWindow owner;
    std::vector<std::wstring> chosen;
    std::shared_ptr<CommonPopWindow> pop;
};

}  // namespace

TEST_F(CommonPop, HeightIsTheRowsUpTo200AndWidthTheAskedOne) {
    const struct {
        int rows;
        // A row is 30 high, so 1 row gives 30 and 6 give 180. Ten rows would need 300 and are cut
        // to 200, as are 14.
        int height;
    } cases[] = {{1, 30}, {6, 180}, {10, 200}, {14, 200}};
    for (const auto& c : cases) {
        pop->setItems(texts(c.rows), -1, L"", 120);
        pop->popupAt({300, 200}, owner.GetHWND(), 120);
        const RECT r = rectOf(pop->GetHWND());
        EXPECT_EQ(r.bottom - r.top, c.height) << c.rows;
        EXPECT_EQ(r.right - r.left, 120);
        EXPECT_EQ(r.left, 300);
        EXPECT_EQ(r.top, 200);
        EXPECT_TRUE(::IsWindowVisible(pop->GetHWND()));
        EXPECT_EQ(::GetFocus(), pop->GetHWND());
        // Popping up preselects nothing, even though the same window is filled and shown again for
        // each case.
        EXPECT_EQ(pop->list()->GetCurSel(), -1);
    }
}

TEST_F(CommonPop, MarksTheRowByIndexOrByText) {
    const struct {
        const char* label;
        int index;
        const wchar_t* text;
        // Index and text mark independently: in "both", index 0 marks the first row and the text
        // marks the last. An index of -1 or a text that no row has marks nothing.
        std::vector<bool> marked;
    } cases[] = {
        {"text only", -1, L"Entry 2", {false, false, true, false}},
        {"index only", 1, L"", {false, true, false, false}},
        {"both", 0, L"Entry 3", {true, false, false, true}},
        {"neither", -1, L"Other", {false, false, false, false}},
    };
    for (const auto& c : cases) {
        pop->setItems(texts(4), c.index, c.text, 100);
        EXPECT_EQ(marks(), c.marked) << c.label;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(row(i)->GetFixedWidth(), 100);
            // A marked row gives 30 of its width to the check mark, so 100 leaves 70 for the text.
            // An unmarked row has no fixed text width, which reads as 0.
            EXPECT_EQ(row(i)->itemText()->GetFixedWidth(), c.marked[i] ? 70 : 0) << c.label;
        }
    }
}

TEST_F(CommonPop, MapEntriesShowKeyThenValueInUtf8) {
    pop->popupAt({0, 0}, owner.GetHWND(), 160);  // the width marked rows use
    // std::map orders its keys by unsigned byte, so "A" comes before "B", and the key that starts
    // with 0xE4 comes last whatever the order written here. The value "B" of key "A" shows that
    // rows follow the keys.
    const std::map<std::string, std::string> items = {
        {"B", "2"}, {"A", "B"}, {"\xE4\xB8\xAD\xE5\x9B\xBD", "+86"}};  // 中国
    pop->setItemsFromMap(items, L"+86");
    ASSERT_EQ(pop->list()->GetCount(), 3);
    EXPECT_EQ(row(0)->itemText()->GetText(), L"AB") << "keys in byte order";
    EXPECT_EQ(row(1)->itemText()->GetText(), L"B2");
    EXPECT_EQ(row(2)->itemText()->GetText(), L"中国+86");
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true}));
    // The width of 160 given to popupAt above, less 30 for the check mark. setItemsFromMap takes
    // no width itself, so the popup has to come first.
    EXPECT_EQ(row(2)->itemText()->GetFixedWidth(), 130);
    EXPECT_EQ(pop->items(), items);
}

TEST_F(CommonPop, EachClickPostsItsOwnTextAndHides) {
    pop->setItems({L"播放", L"编辑歌单", L"删除"}, -1, L"", 65);
    pop->popupAt({300, 200}, owner.GetHWND(), 65);
    dt::render(pop->GetHWND());
    dt::click(pop->GetHWND(), dt::centerOf(row(2)));
    dt::pump();
    EXPECT_FALSE(::IsWindowVisible(pop->GetHWND()));
    // Shown again without setItems, so the second click lands on a row left from the first use.
    pop->popupAt({300, 200}, owner.GetHWND(), 65);
    dt::click(pop->GetHWND(), dt::centerOf(row(0)));
    dt::pump();
    EXPECT_EQ(chosen, (std::vector<std::wstring>{L"删除", L"播放"}));
    // Both parameters have to be zero, because a pointer to the text in either of them would leave
    // its ownership to the receiver.
    for (const shell_test::Posted& p : owner.posted)
        EXPECT_TRUE(p.wParam == 0 && p.lParam == 0)
            << p.message << ": the owner gets no message carrying the text";
    EXPECT_EQ(pop->list()->GetCount(), 3) << "the rows stay for the next use";
}

TEST_F(CommonPop, ARowWithoutTextPostsNothing) {
    pop->setItems({L"", L"x"}, -1, L"", 65);
    pop->popupAt({300, 200}, owner.GetHWND(), 65);
    dt::render(pop->GetHWND());
    dt::click(pop->GetHWND(), dt::centerOf(row(0)));
    dt::pump();
    // The empty text ends as no call at all, not as a call with an empty string, while the list
    // still hides as after any other click.
    EXPECT_TRUE(chosen.empty());
    EXPECT_FALSE(::IsWindowVisible(pop->GetHWND()));
}

// A choice still on its way when the window goes is dropped, not run on a freed window (AddressSanitizer).
TEST_F(CommonPop, AChoiceStillQueuedWhenTheWindowGoesIsDropped) {
    pop->setItems({L"播放"}, -1, L"", 65);
    pop->popupAt({300, 200}, owner.GetHWND(), 65);
    dt::render(pop->GetHWND());
    dt::click(pop->GetHWND(), dt::centerOf(row(0)));
    EXPECT_TRUE(chosen.empty()) << "the choice runs later, from the main thread's queue";
    // The click has queued the choice but nothing has pumped yet, so the window goes first and the
    // pump below meets a choice without its window.
    pop.reset();
    dt::pump();
    EXPECT_EQ(pop, nullptr);
    EXPECT_TRUE(chosen.empty());
}

TEST_F(CommonPop, LosingTheFocusHides) {
    pop->setItems(texts(3), -1, L"", 100);
    pop->popupAt({300, 200}, owner.GetHWND(), 100);
    ASSERT_TRUE(::IsWindowVisible(pop->GetHWND()));
    ::SetFocus(owner.GetHWND());
    dt::pump();
    EXPECT_FALSE(::IsWindowVisible(pop->GetHWND()));
    EXPECT_TRUE(alive(pop->GetHWND())) << "hidden, not closed";
}

TEST_F(CommonPop, TheCheckMarkTurnsWhiteOnTheHoveredRow) {
    pop->setItems(texts(3), 1, L"", 120);
    pop->popupAt({300, 200}, owner.GetHWND(), 120);
    const HWND window = pop->GetHWND();
    dt::render(window);
    CControlUI* check = row(1)->tailLogo();
    // Taken once and used for both pictures: the hover changes the check mark's image, not its
    // place.
    const RECT c = check->GetPos();
    auto count = [&](const dt::Image& image, uint32_t colour) {
        int n = 0;
        // Counts exact matches only. Blended edge pixels differ from the pure colour, which is why
        // the checks ask for more than 5 and not for a fixed number.
        for (int y = c.top; y < c.bottom; ++y)
            for (int x = c.left; x < c.right; ++x) n += image.rgb(x, y) == colour;
        return n;
    };
    const dt::Image normal = dt::render(window);
    EXPECT_GT(count(normal, 0xFF410F), 5) << "an accent check mark on white";
    dt::moveTo(window, dt::centerOf(row(1)));
    dt::pump();
    // The two marks lie side by side in one picture: x from 0 to 14 for the normal row and from 14
    // to 28 for the hovered one.
    EXPECT_EQ(std::wstring(check->GetBkImage()), L"file='image\\chosen.png' source = '14,0,28,14'");
    EXPECT_EQ(row(1)->itemText()->GetTextColor(), 0xFFFFFFFFu);
    const dt::Image hovered = dt::render(window);
    EXPECT_GT(count(hovered, 0xFFFFFF), 5) << "a white check mark on the accent row";
    EXPECT_GT(count(hovered, 0xFF410F), 5);
    dt::leave(window);
    dt::pump();
    EXPECT_EQ(std::wstring(check->GetBkImage()), L"file='image\\chosen.png' source = '0,0,14,14'");
}
