// Input posted headless, as the display would queue it: hover, clicks, capture, double and right
// clicks, wheel, sliders, options, typing, focus, Esc through the loop's hook, windows closed by their
// own click, and modal loops.
#include <glib.h>
#include <gtest/gtest.h>

#include "GalleryWindow.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;
using dui::test::GalleryWindow;
namespace t = dui::testing;

namespace {

// Fixture that gives each test a freshly opened gallery window. A test sends input through the t::
// helpers, calls t::pump() so that it is handled, and only then reads the controls or window.seen,
// the record of notifications that count() searches.
class DuiInput : public ::testing::Test {
protected:
    void SetUp() override {
        GalleryWindow::UseGalleryResources();
        t::reset();
        // A failed open ends SetUp here and gtest then skips the test body, so tests can use hwnd
        // unchecked. TearDown still runs, with hwnd null.
        ASSERT_NE(hwnd = window.open(), nullptr);
        t::pump();
        // Opening the window may already have sent notifications; dropping them lets a test count
        // from zero.
        window.seen.clear();
    }
    void TearDown() override {
        // Some tests close the window themselves, so it is destroyed only if it still exists. The
        // pump that follows handles what the destruction queued while the window member is still
        // alive.
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        t::pump();
        t::reset();
    }
    POINT at(const wchar_t* name, int dx = 0, int dy = 0) {
        POINT p = t::centerOf(window.control(name));
        return POINT{p.x + dx, p.y + dy};
    }
    void clickOn(const wchar_t* name) {
        t::click(hwnd, at(name));
        t::pump();
    }
    GalleryWindow window;
    HWND hwnd = nullptr;
};

}  // namespace

TEST_F(DuiInput, EnterLeaveAndHoverWithItsToolTip) {
    auto* button = static_cast<CButtonUI*>(window.control(L"closebtn"));
    t::moveTo(hwnd, at(L"closebtn"));
    t::pump();
    EXPECT_TRUE(button->GetButtonState() & UISTATE_HOT);
    EXPECT_TRUE(t::pumpUntil([] {
        HWND tip = FindWindowW(L"DuiToolTip", nullptr);
        return tip && IsWindowVisible(tip);
    })) << "the tooltip shows after the hover time";
    t::moveTo(hwnd, at(L"title"));
    t::pump();
    EXPECT_FALSE(button->GetButtonState() & UISTATE_HOT);
    // Looked up again after the move: a tooltip window that is gone and one that is merely hidden
    // both pass.
    HWND tip = FindWindowW(L"DuiToolTip", nullptr);
    EXPECT_FALSE(tip && IsWindowVisible(tip));
    t::moveTo(hwnd, at(L"minbtn"));
    t::pump();
    t::leave(hwnd);
    t::pump();
    EXPECT_FALSE(static_cast<CButtonUI*>(window.control(L"minbtn"))->GetButtonState() & UISTATE_HOT)
        << "leaving the window leaves the control";
}

// A pressed control's tooltip (on a button that opened a pop-up, say) stays away while the pointer stays
// on the control, however long it rests or jiggles there; once the pointer has left and come back, it
// shows again.
TEST_F(DuiInput, APressedControlsToolTipStaysAwayUntilThePointerLeavesIt) {
    window.control(L"button")->SetToolTip(L"More");
    auto tipShown = [] {
        HWND tip = FindWindowW(L"DuiToolTip", nullptr);
        return tip != nullptr && IsWindowVisible(tip);
    };
    t::moveTo(hwnd, at(L"button"));
    ASSERT_TRUE(t::pumpUntil(tipShown)) << "the tooltip shows after the hover time";
    t::click(hwnd, at(L"button"));
    t::pump();
    EXPECT_FALSE(tipShown()) << "the press hides it";
    // Each point differs by a pixel from the one before, starting from the click at the centre, so
    // every pass is a real move. The wait has to be longer than the hover time, or a tooltip that
    // stays away would prove nothing.
    for (const POINT jiggle : {at(L"button", 1, 0), at(L"button", 1, 1), at(L"button")}) {
        t::moveTo(hwnd, jiggle);
        EXPECT_FALSE(t::pumpUntil(tipShown, std::chrono::milliseconds(800))) << "it came back";
    }
    t::moveTo(hwnd, at(L"title"));
    t::pump();
    t::moveTo(hwnd, at(L"button"));
    EXPECT_TRUE(t::pumpUntil(tipShown)) << "back on the control, it shows again";
}

TEST_F(DuiInput, AClickIsAPressAndAReleaseInside) {
    const POINT inside = at(L"button"), outside = at(L"title");
    struct Case {
        POINT releaseAt;
        size_t clicks;
    } cases[] = {{inside, 1}, {outside, 0}};
    for (const Case& c : cases) {
        window.seen.clear();
        t::moveTo(hwnd, inside);
        t::press(hwnd, inside);
        // The move between press and release carries the pointer to where the button comes up.
        // With the release on the title, the press on the button must not count as a click.
        t::moveTo(hwnd, c.releaseAt);
        t::release(hwnd, c.releaseAt);
        t::pump();
        EXPECT_EQ(window.count(L"click", L"button"), c.clicks);
    }
}

TEST_F(DuiInput, APressCapturesMovesUntilRelease) {
    auto* slider = static_cast<CSliderUI*>(window.control(L"moveslider"));
    const RECT r = slider->GetPos();
    t::press(hwnd, POINT{r.left + 5, (r.top + r.bottom) / 2});
    t::pump();
    EXPECT_EQ(GetCapture(), hwnd);
    // Both coordinates lie outside the slider, so only capture can bring this move to it. The
    // position is beyond the right end, and the value stops at 100.
    t::moveTo(hwnd, POINT{r.right + 300, r.bottom + 200});  // far outside the slider
    t::pump();
    EXPECT_EQ(slider->GetValue(), 100) << "moves still reach the pressed control";
    t::release(hwnd, POINT{r.right + 300, r.bottom + 200});
    t::pump();
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(DuiInput, ListRowsClickSelectActivateAndScroll) {
    auto* list = static_cast<CListUI*>(window.control(L"list"));
    clickOn(L"row2");
    EXPECT_EQ(window.count(L"itemclick", L"row2"), 1u);
    EXPECT_EQ(window.count(L"itemselect", L"list"), 1u);
    EXPECT_EQ(list->GetCurSel(), 2);
    t::rightClick(hwnd, at(L"row3"));
    t::pump();
    EXPECT_EQ(list->GetCurSel(), 3) << "a right click selects too";
    // The double click also leaves row1 selected, which the check after the click on row7 relies
    // on: the selection must still be 1 there.
    t::doubleClick(hwnd, at(L"row1"));
    t::pump();
    EXPECT_EQ(window.count(L"itemactivate", L"row1"), 1u);
    window.seen.clear();
    clickOn(L"row7");
    EXPECT_EQ(window.count(L"itemclick"), 0u) << "a row without mouse input passes it to the list";
    EXPECT_EQ(list->GetCurSel(), 1);

    // Without a positive range the wheel checks below could not tell scrolling from standing
    // still.
    ASSERT_GT(list->GetScrollRange().cy, 0);
    t::wheel(hwnd, at(L"row4"), -1);
    t::pump();
    EXPECT_GT(list->GetScrollPos().cy, 0);
    EXPECT_EQ(window.count(L"scroll", L"list"), 1u);
    // Negative notches scroll down and positive ones up. Five notches back after one forward
    // overshoot the top, so this also shows that the position stops at 0. The point is asked for
    // again because the first notch moved row4.
    t::wheel(hwnd, at(L"row4"), +5);
    t::pump();
    EXPECT_EQ(list->GetScrollPos().cy, 0);
}

TEST_F(DuiInput, SlidersReportMovesOnlyWhenAskedTo) {
    struct Case {
        const wchar_t* name;
        size_t duringDrag;
    } cases[] = {{L"slider", 0}, {L"moveslider", 1}};
    // Each slider is pressed near its left end, dragged to the middle and released near its right
    // end. The plain one reports 0 changes during the drag and 1 in total, the other 1 and then 2,
    // so the release adds exactly one in both cases.
    for (const Case& c : cases) {
        auto* slider = static_cast<CSliderUI*>(window.control(c.name));
        const RECT r = slider->GetPos();
        const int y = (r.top + r.bottom) / 2;
        window.seen.clear();
        t::press(hwnd, POINT{r.left + 5, y});
        t::moveTo(hwnd, POINT{(r.left + r.right) / 2, y});
        t::pump();
        EXPECT_EQ(window.count(L"valuechanged", c.name), c.duringDrag)
            << (c.duringDrag ? "sendmove" : "plain");
        EXPECT_NEAR(slider->GetValue(), 50, 2);
        t::release(hwnd, POINT{r.right - 5, y});
        t::pump();
        EXPECT_EQ(window.count(L"valuechanged", c.name), c.duringDrag + 1);
        EXPECT_EQ(slider->GetValue(), 100);
    }
    auto* slider = static_cast<CSliderUI*>(window.control(L"slider"));
    // The loop left this slider at 100, so one notch down to 95 shows a step of 5.
    t::wheel(hwnd, at(L"slider"), -1);
    t::pump();
    EXPECT_EQ(slider->GetValue(), 95) << "the wheel steps it";
}

TEST_F(DuiInput, OptionGroupsAndCheckBoxes) {
    auto* one = static_cast<COptionUI*>(window.control(L"opt1"));
    auto* two = static_cast<COptionUI*>(window.control(L"opt2"));
    auto* check = static_cast<CCheckBoxUI*>(window.control(L"check"));
    clickOn(L"opt2");
    EXPECT_TRUE(two->IsSelected());
    EXPECT_FALSE(one->IsSelected());
    // Counted without a sender, so the notifications of all controls are included: a single click
    // that moves the selection within the group yields two.
    EXPECT_EQ(window.count(L"selectchanged"), 2u);
    clickOn(L"opt2");
    EXPECT_TRUE(two->IsSelected()) << "clicking the selected member keeps it";
    clickOn(L"check");
    EXPECT_TRUE(check->GetCheck());
    clickOn(L"check");
    EXPECT_FALSE(check->GetCheck());
}

TEST_F(DuiInput, TypingEditingAndTheReturnNotification) {
    auto* edit = static_cast<CEditUI*>(window.control(L"edit"));
    clickOn(L"edit");
    EXPECT_EQ(window.count(L"setfocus", L"edit"), 1u);
    t::type(hwnd, L"hello");
    t::pump();
    EXPECT_EQ(edit->GetText(), CDuiString(L"hello"));
    EXPECT_EQ(window.count(L"textchanged", L"edit"), 5u);
    // Backspace turns "hello" into "hell" and Home puts the caret in front, so the X lands first
    // and gives "Xhell".
    t::key(hwnd, VK_BACK);
    t::key(hwnd, VK_HOME);
    t::type(hwnd, L"X");
    t::pump();
    EXPECT_EQ(edit->GetText(), CDuiString(L"Xhell"));
    // Five characters are already there, so only five of these ten fit before the limit of 10.
    t::type(hwnd, L"0123456789");
    t::pump();
    EXPECT_EQ(edit->GetText().size(), 10u) << "maxchar";
    // Ctrl is held down across both keys, so A selects everything and X cuts it. The ten
    // characters wait on the clipboard for the paste below, which must bring back all of them.
    t::keyDown(hwnd, VK_CONTROL);
    t::key(hwnd, 'A');
    t::key(hwnd, 'X');
    t::keyUp(hwnd, VK_CONTROL);
    t::pump();
    EXPECT_TRUE(edit->GetText().empty());
    t::keyDown(hwnd, VK_CONTROL);
    t::key(hwnd, 'V');
    t::keyUp(hwnd, VK_CONTROL);
    t::pump();
    EXPECT_EQ(edit->GetText().size(), 10u) << "pasted back";
    // Cleared so that the return notification is the last one recorded when its wParam is read; 13
    // is VK_RETURN.
    window.seen.clear();
    t::key(hwnd, VK_RETURN);
    t::pump();
    ASSERT_EQ(window.count(L"return", L"edit"), 1u);
    EXPECT_EQ(window.seen.back().wParam, 13u);

    clickOn(L"password");
    t::type(hwnd, L"pw1");
    t::pump();
    EXPECT_EQ(window.control(L"password")->GetText(), CDuiString(L"pw1"));
    EXPECT_EQ(window.count(L"killfocus", L"edit"), 1u);

    clickOn(L"hotkey");
    // Cleared after the click, so the focus notifications it caused do not mix with those of the
    // key.
    window.seen.clear();
    t::key(hwnd, VK_F5);
    t::pump();
    ASSERT_EQ(window.count(L"return", L"hotkey"), 1u) << "a hot-key field reports every key";
    EXPECT_EQ(window.seen.back().wParam, static_cast<WPARAM>(VK_F5));
    EXPECT_TRUE(window.control(L"hotkey")->GetText().empty());
}

TEST_F(DuiInput, TabMovesTheFocus) {
    clickOn(L"edit");
    t::key(hwnd, VK_TAB);
    t::pump();
    EXPECT_EQ(window.GetPaintManager().GetFocus(), window.control(L"password"));
    t::keyDown(hwnd, VK_SHIFT);
    t::key(hwnd, VK_TAB);
    t::keyUp(hwnd, VK_SHIFT);
    t::pump();
    EXPECT_EQ(window.GetPaintManager().GetFocus(), window.control(L"edit"));
}

TEST_F(DuiInput, EscapeThroughTheLoopHookClosesTheWindow) {
    t::key(hwnd, VK_ESCAPE);
    // The fixture owns the window object, which outlives its HWND, so finalMessage can still be
    // read once the window is destroyed.
    EXPECT_TRUE(t::pumpUntil([&] { return window.finalMessage; }));
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(DuiInput, AWindowClosedByItsOwnClickGoesAfterTheClick) {
    bool deleted = false;
    // Allocated with new because deleteOnFinal makes the object delete itself. After the click,
    // self must not be used any more; the test learns of the deletion through its own local flag,
    // and takes the button's position beforehand.
    auto* self = new GalleryWindow;
    self->deleteOnFinal = true;
    self->deletedFlag = &deleted;
    HWND w = self->open();
    ASSERT_NE(w, nullptr);
    t::pump();
    const POINT close = t::centerOf(self->control(L"closebtn"));
    t::click(w, close);
    EXPECT_TRUE(t::pumpUntil([&] { return deleted; }))
        << "the window deleted itself (ASan watches the click's stack)";
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(DuiInput, ADialogDestroyedInsideItsOwnNotificationIsSafe) {
    class Destroyer : public GalleryWindow {
    public:
        void Notify(TNotifyUI& msg) override {
            // The base class records the notification first. DestroyWindow comes last, so this
            // method touches nothing of the object after its window has gone.
            GalleryWindow::Notify(msg);
            if (msg.sType == L"click" && msg.pSender && msg.pSender->GetName() == L"button")
                DestroyWindow(GetHWND());
        }
    };
    auto* self = new Destroyer;
    bool deleted = false;
    self->deleteOnFinal = true;
    self->deletedFlag = &deleted;
    HWND w = self->open();
    t::pump();
    t::click(w, t::centerOf(self->control(L"button")));
    EXPECT_TRUE(t::pumpUntil([&] { return deleted; }));
}

namespace {

class ModalProbe : public GalleryWindow {
public:
    std::function<void()> onInit;
    void InitWindow() override {
        // Calling an empty std::function throws, so a dialog without a hook must skip the call.
        if (onInit) onInit();
    }
};

}  // namespace

TEST_F(DuiInput, ShowModalDisablesTheOwnerAndAnswersTheCloseValue) {
    ModalProbe dialog;
    ASSERT_NE(dialog.Create(hwnd, L"Modal", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
    HWND d = dialog.GetHWND();
    bool ownerDisabled = false, nestedValue = false;
    PostMessageW(d, WM_USER + 77, 0, 0);  // work posted before the loop runs inside it
    // GLib takes a plain function pointer, so the lambda below cannot capture anything. Its one
    // data pointer carries the result flag, and the dialog's handle has to reach it through a
    // static.
    static HWND s_dialog;
    s_dialog = d;
    // Idle callbacks run only when the main loop turns, which here happens inside ShowModal. This
    // one therefore sees the owner as it is during the modal loop, and removes itself after one
    // run.
    g_idle_add(
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = !IsWindowEnabled(GetWindow(s_dialog, GW_OWNER));
            return G_SOURCE_REMOVE;
        },
        &ownerDisabled);
    // A second modal level inside the first, closed with its own value.
    ModalProbe inner;
    std::function<void()> nested = [&] {
        ASSERT_NE(inner.Create(d, L"Inner", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
        // Close comes before ShowModal on purpose: the value 42 must be kept until the inner loop
        // is entered and then be its answer.
        inner.Close(42);
        nestedValue = inner.ShowModal() == 42;
        EXPECT_TRUE(IsWindowEnabled(d)) << "the inner level gave its owner back";
        // This ends the outer loop, so ShowModal below returns 7.
        dialog.Close(7);
    };
    // Only the address of nested is passed. It stays valid because ShowModal blocks this function,
    // and so keeps its locals alive, until the callback has closed the dialog.
    g_idle_add(
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        &nested);
    EXPECT_EQ(dialog.ShowModal(), 7u);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(nestedValue);
    EXPECT_EQ(dialog.customMessages, (std::vector<UINT>{WM_USER + 77}))
        << "posted work ran inside the modal loop";
    EXPECT_TRUE(IsWindowEnabled(hwnd)) << "the owner is enabled again";
    EXPECT_EQ(GetActiveWindow(), hwnd);
}

TEST_F(DuiInput, DraggingTheThumbScrollsTheList) {
    auto* list = static_cast<CListUI*>(window.control(L"list"));
    CScrollBarUI* bar = list->GetVerticalScrollBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->IsVisible());
    const RECT thumb = bar->GetThumbRect();
    const POINT grab{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
    t::moveTo(hwnd, grab);
    t::press(hwnd, grab);
    // The drag goes 400 pixels down to run past the end of the track, so the position must stop
    // exactly at the scroll range.
    t::moveTo(hwnd, POINT{grab.x, grab.y + 400});
    t::release(hwnd, POINT{grab.x, grab.y + 400});
    t::pump();
    EXPECT_EQ(list->GetScrollPos().cy, list->GetScrollRange().cy) << "dragged to the end";
    EXPECT_GE(window.count(L"scroll", L"list"), 1u);
    list->SetScrollPos(SIZE{0, 0});
    EXPECT_EQ(list->GetItemAt(0)->GetPos().top, list->GetPos().top) << "the rows moved back with it";
}
