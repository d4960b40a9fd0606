// On a real X display (Xvfb): the play bar's play-list button, clicked with XTest, maps the play-queue
// window at the right edge of the host window, above the play bar; a second click hides it. Each of the
// bar's pop-ups opens again after Escape closed it. A double click on a row plays its song through the
// playback commands.
#include <gtk/gtk.h>

#include "PlayEffectWindow.h"
#include "PlayListItemLCE.h"
#include "PlayListWindow.h"
#include "PlayPanelHelper.h"
#include "PlayQueueFixture.h"
#include "PlayQueueWindowOps.h"
#include "RecordingPlaybackCommands.h"
#include "gtk/GtkPresenter.h"
#include "testing/DuiTesting.h"

// X11 last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

using views_test::PlayQueueTest;
using namespace std::chrono_literals;

Display* queueXDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

void xclick(HWND window, DuiLib::CControlUI* control) {
    POINT p = dui::testing::centerOf(control);
    ::ClientToScreen(window, &p);
    XTestFakeMotionEvent(queueXDisplay(), -1, p.x, p.y, CurrentTime);
    XTestFakeButtonEvent(queueXDisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(queueXDisplay(), 1, False, CurrentTime);
    XFlush(queueXDisplay());
}

void xkey(const char* keysymName) {
    const KeyCode code = XKeysymToKeycode(queueXDisplay(), XStringToKeysym(keysymName));
    XTestFakeKeyEvent(queueXDisplay(), code, True, CurrentTime);
    XTestFakeKeyEvent(queueXDisplay(), code, False, CurrentTime);
    XFlush(queueXDisplay());
}

void xdoubleClick(HWND window, DuiLib::CControlUI* control) {
    POINT p = dui::testing::centerOf(control);
    ::ClientToScreen(window, &p);
    XTestFakeMotionEvent(queueXDisplay(), -1, p.x, p.y, CurrentTime);
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(queueXDisplay(), 1, True, CurrentTime);
        XTestFakeButtonEvent(queueXDisplay(), 1, False, CurrentTime);
    }
    XFlush(queueXDisplay());
}

bool queueMapped(HWND window) {
    GtkWidget* top = dui::gtk::toplevelOf(window);
    return top != nullptr && gtk_widget_get_mapped(top);
}

class PlayQueueOnDisplay : public PlayQueueTest {
protected:
    void SetUp() override {
        PlayQueueTest::SetUp();
        installPlayQueueWindowOps();
    }
};

TEST_F(PlayQueueOnDisplay, TheBarsButtonMapsTheWindowBesideTheHostAndHidesIt) {
    serveAndQueue(20, 0, false);
    const HWND main = host->GetHWND();
    ASSERT_TRUE(pumpUntil([&] { return queueMapped(main); }, 10s));
    dui::testing::render(main);
    DuiLib::CControlUI* button = control(L"PlayPanel_PlayList");
    ASSERT_NE(button, nullptr);

    xclick(main, button);
    ASSERT_TRUE(
        pumpUntil([&] { return heldPlayListWindow() != nullptr && queueMapped(heldPlayListWindow()); }, 10s));
    const HWND queue = heldPlayListWindow();
    RECT hostRect{}, queueRect{};
    ::GetWindowRect(main, &hostRect);
    ::GetWindowRect(queue, &queueRect);
    EXPECT_EQ(queueRect.right, hostRect.right) << "at the host's right edge";
    EXPECT_EQ(queueRect.top, hostRect.top + PlayListWindow::kTitleBarHeight) << "below the title bar";
    EXPECT_EQ(queueRect.right - queueRect.left, PlayListWindow::kWidth);
    EXPECT_EQ(queueRect.bottom, hostRect.bottom - PlayListWindow::kPlayBarHeight) << "above the play bar";
    EXPECT_TRUE(pumpUntil([&] { return playListWindowHolder()->list()->GetCount() == 20; }, 5s));

    xclick(main, button);
    EXPECT_TRUE(pumpUntil([&] { return !::IsWindowVisible(queue); }, 10s)) << "the second click hides it";
    EXPECT_EQ(heldPlayListWindow(), queue);
}

// Each pop-up of the bar, opened by its button and closed with Escape (which destroys the window while
// its holder keeps the object), opens again at the next click, every time.
TEST_F(PlayQueueOnDisplay, EveryBarPopUpOpensAgainAfterEscapeClosedIt) {
    serveAndQueue(3, 0, false);
    const HWND main = host->GetHWND();
    ASSERT_TRUE(pumpUntil([&] { return queueMapped(main); }, 10s));
    dui::testing::render(main);
    struct PopUp {
        const wchar_t* button;
        HWND (*held)();
    };
    for (const PopUp& popUp : {PopUp{L"PlayPanel_PlayEffects", heldEffectWindow},
                               PopUp{L"PlayPanel_PlayList", heldPlayListWindow}}) {
        SCOPED_TRACE(testing::Message() << popUp.button);
        DuiLib::CControlUI* button = control(popUp.button);
        ASSERT_NE(button, nullptr);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << "opening " << round + 1);
            xclick(main, button);
            ASSERT_TRUE(pumpUntil([&] { return popUp.held() != nullptr && queueMapped(popUp.held()); }, 10s));
            const HWND window = popUp.held();
            ASSERT_TRUE(pumpUntil([&] { return ::GetFocus() == window; }, 10s));
            xkey("Escape");
            ASSERT_TRUE(pumpUntil([&] { return !::IsWindow(window); }, 10s)) << "Escape closes it";
        }
    }
}

// The row clicked in the effect list keeps the hover look while the pointer stays on it: white text on
// the highlight, never white on the list's white selected colour.
TEST_F(PlayQueueOnDisplay, TheClickedEffectRowKeepsItsHoverLookUnderThePointer) {
    serveAndQueue(3, 0, false);
    const HWND main = host->GetHWND();
    ASSERT_TRUE(pumpUntil([&] { return queueMapped(main); }, 10s));
    dui::testing::render(main);
    xclick(main, control(L"PlayPanel_PlayEffects"));
    ASSERT_TRUE(
        pumpUntil([&] { return heldEffectWindow() != nullptr && queueMapped(heldEffectWindow()); }, 10s));
    const HWND effects = heldEffectWindow();
    dui::testing::render(effects);
    DuiLib::CControlUI* row = dui::testing::findControl(effects, L"Reverb_4");
    ASSERT_NE(row, nullptr);
    const RECT r = row->GetPos();
    xclick(effects, row);
    ASSERT_TRUE(pumpUntil([&] { return playEffectWindowHolder()->list()->GetCurSel() == 4; }, 10s));
    const dui::testing::Image shown = dui::testing::render(effects);
    // Just inside the row's right edge, clear of its icon, text and check mark.
    EXPECT_EQ(shown.rgb(r.right - 3, (r.top + r.bottom) / 2), 0xFF410Fu);
}

TEST_F(PlayQueueOnDisplay, ADoubleClickOnARowPlaysItsSongThroughThePlaybackCommands) {
    fillQueue(12, 0);
    testsupport::RecordingPlaybackCommands recorded(commands.get());
    openWindow();
    ASSERT_TRUE(pumpUntil([&] { return queueMapped(hwnd()) && window->list()->GetCount() == 12; }, 10s));
    dui::testing::render(hwnd());
    auto* row = static_cast<PlayListItemLCE*>(window->list()->GetItemAt(5));
    ASSERT_EQ(row->getIndex(), 5);

    xdoubleClick(hwnd(), row);
    ASSERT_TRUE(pumpUntil([&] { return manager->getCurrentIndex() == 5; }, 10s));
    EXPECT_EQ(recorded.take(), std::vector<std::string>{"play at 5"});
}

}  // namespace
