// On a real X display (Xvfb): the play bar's play-list button, clicked with XTest, maps the play-queue
// window at the right edge of the host window, above the play bar; a second click hides it. A double
// click on a row plays its song through the playback commands.
#include <gtk/gtk.h>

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

// XTest moves the real pointer, so the control's centre goes from client to screen coordinates
// first. The flush only sends the events: the window reacts once the test pumps its messages.
void xclick(HWND window, DuiLib::CControlUI* control) {
    POINT p = dui::testing::centerOf(control);
    ::ClientToScreen(window, &p);
    XTestFakeMotionEvent(queueXDisplay(), -1, p.x, p.y, CurrentTime);
    XTestFakeButtonEvent(queueXDisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(queueXDisplay(), 1, False, CurrentTime);
    XFlush(queueXDisplay());
}

// Both clicks go out in one flush, with no pumping or delay between them, so that they arrive
// close enough together to count as a double click.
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

// False also while the window has no GTK toplevel yet, so a wait can start before the window is
// realised.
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
    // An unmapped window gets no pointer events, so the click has to wait for this.
    ASSERT_TRUE(pumpUntil([&] { return queueMapped(main); }, 10s));
    // Rendering lays the window out; without it the button's centre could be taken from an old or
    // empty position.
    dui::testing::render(main);
    DuiLib::CControlUI* button = control(L"PlayPanel_PlayList");
    ASSERT_NE(button, nullptr);

    xclick(main, button);
    // The window is made by the click, so the handle is tested for null before its mapping.
    ASSERT_TRUE(
        pumpUntil([&] { return heldPlayListWindow() != nullptr && queueMapped(heldPlayListWindow()); }, 10s));
    // Kept so that the end of the test can tell hiding from destroying: the same handle must still
    // be held.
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

TEST_F(PlayQueueOnDisplay, ADoubleClickOnARowPlaysItsSongThroughThePlaybackCommands) {
    fillQueue(12, 0);
    // Wraps the commands in place and records them; the song must still start, as the wait for
    // index 5 below shows.
    testsupport::RecordingPlaybackCommands recorded(commands.get());
    openWindow();
    ASSERT_TRUE(pumpUntil([&] { return queueMapped(hwnd()) && window->list()->GetCount() == 12; }, 10s));
    dui::testing::render(hwnd());
    // Places count from 0, so this is the sixth of the twelve rows.
    auto* row = static_cast<PlayListItemLCE*>(window->list()->GetItemAt(5));
    ASSERT_EQ(row->getIndex(), 5);

    xdoubleClick(hwnd(), row);
    ASSERT_TRUE(pumpUntil([&] { return manager->getCurrentIndex() == 5; }, 10s));
    // Exactly one entry: the first click of the pair must not play by itself.
    EXPECT_EQ(recorded.take(), std::vector<std::string>{"play at 5"});
}

}  // namespace
