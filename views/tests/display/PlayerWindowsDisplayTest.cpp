// On a real X display (Xvfb): the desktop lyric and the mini player map as undecorated windows kept off the
// task bar and pager, at the places their settings hold; an XTest click on the desktop lyric's lock locks
// it, the pointer moved over it shows its controls and moved off hides them, and an XTest drag on its
// text moves it and writes its new place once; a chord typed into the desktop lyric or the full-screen
// player reaches the main window with its Control.
#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "DesktopLyricWindow.h"
#include "FullPlayWindow.h"
#include "IniStore.h"
#include "MiniModeWindow.h"
#include "PlayPanelHelper.h"
#include "ViewsFixture.h"
#include "gtk/GtkPresenter.h"
#include "testing/DuiTesting.h"

// X11 last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

using views_test::ViewsTest;
using namespace std::chrono_literals;
namespace dt = dui::testing;

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

void xmoveTo(POINT screen) {
    const int scale = dui::gtk::scaleFactor();
    XTestFakeMotionEvent(xdisplay(), -1, screen.x / scale, screen.y / scale, CurrentTime);
    XFlush(xdisplay());
}

void xbutton(bool down) {
    XTestFakeButtonEvent(xdisplay(), 1, down ? True : False, CurrentTime);
    XFlush(xdisplay());
}

// Ctrl+Right as a quick hand types it, Ctrl released first, with no pause between the events.
void xchord() {
    const KeyCode control = XKeysymToKeycode(xdisplay(), XK_Control_L);
    const KeyCode right = XKeysymToKeycode(xdisplay(), XK_Right);
    for (auto [code, down] : {std::pair{control, True}, {right, True}, {control, False}, {right, False}})
        XTestFakeKeyEvent(xdisplay(), code, down, CurrentTime);
    XFlush(xdisplay());
}

POINT toScreen(HWND window, POINT client) {
    ::ClientToScreen(window, &client);
    return client;
}

GtkWindow* toplevel(HWND window) {
    GtkWidget* top = dui::gtk::toplevelOf(window);
    return top != nullptr ? GTK_WINDOW(top) : nullptr;
}

bool mapped(HWND window) {
    GtkWindow* top = toplevel(window);
    return top != nullptr && gtk_widget_get_mapped(GTK_WIDGET(top));
}

// Where the X server has the window's top-left corner, in the windows' pixels.
POINT serverOrigin(HWND window) {
    GtkWindow* top = toplevel(window);
    GdkWindow* gdk = top != nullptr ? gtk_widget_get_window(GTK_WIDGET(top)) : nullptr;
    if (gdk == nullptr) return POINT{-99999, -99999};
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const int scale = dui::gtk::scaleFactor();
    return POINT{x * scale, y * scale};
}

RECT rectOf(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return r;
}

std::string placeText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

class PlayerWindowsOnDisplay : public ViewsTest {
protected:
    // Opens the host and, through the bar's lyric button, the desktop lyric; waits until it is mapped.
    DesktopLyricWindow* openDesktopLyric() {
        openHost();
        click(L"PlayPanel_Lyric");
        DesktopLyricWindow* lyric = bar()->desktopLyricWindow();
        EXPECT_NE(lyric, nullptr);
        if (lyric == nullptr) return nullptr;
        EXPECT_TRUE(pumpUntil([&] { return mapped(lyric->GetHWND()); }, 10s));
        return lyric;
    }
    // The desktop lyric opened with its saved place at 200,300; null unless the X server has it there.
    DesktopLyricWindow* openDesktopLyricAtItsPlace() {
        setInfo("USER_DESKTOP", "200,300");
        DesktopLyricWindow* lyric = openDesktopLyric();
        if (lyric == nullptr) return nullptr;
        const bool placed = pumpUntil(
            [&] {
                const POINT at = serverOrigin(lyric->GetHWND());
                return at.x == 200 && at.y == 300;
            },
            10s);
        EXPECT_TRUE(placed) << "the lyric at its saved place";
        return placed ? lyric : nullptr;
    }
};

TEST_F(PlayerWindowsOnDisplay, DesktopLyricAndMiniPlayerMapUndecoratedAtTheirSavedPlaces) {
    setInfo("USER_DESKTOP", "200,300");
    setInfo("USER_MINIMODE", "150,250");
    DesktopLyricWindow* lyric = openDesktopLyric();
    ASSERT_NE(lyric, nullptr);
    MiniModeWindow* mini = MiniModeWindow::getInstance();
    ASSERT_NE(mini, nullptr);
    struct Case {
        const char* name;
        HWND window;
        POINT place;
    };
    for (const Case& c : {Case{"desktop lyric", lyric->GetHWND(), {200, 300}},
                          Case{"mini player", mini->GetHWND(), {150, 250}}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pumpUntil(
            [&] {
                const POINT at = serverOrigin(c.window);
                return mapped(c.window) && at.x == c.place.x && at.y == c.place.y;
            },
            10s))
            << "mapped at " << serverOrigin(c.window).x << "," << serverOrigin(c.window).y << ", model at "
            << placeText(rectOf(c.window));
        const RECT r = rectOf(c.window);
        EXPECT_EQ(r.left, c.place.x);
        EXPECT_EQ(r.top, c.place.y);
        GtkWindow* top = toplevel(c.window);
        EXPECT_FALSE(gtk_window_get_decorated(top)) << "no frame or title bar";
        EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(top)) << "a tool window stays off the task bar";
        EXPECT_TRUE(gtk_window_get_skip_pager_hint(top));
    }
}

TEST_F(PlayerWindowsOnDisplay, AClickOnLockLocksTheDesktopLyric) {
    DesktopLyricWindow* lyric = openDesktopLyric();
    ASSERT_NE(lyric, nullptr);
    const HWND window = lyric->GetHWND();
    ASSERT_FALSE(lyric->isLocked());
    dt::render(window);
    DuiLib::CControlUI* lock = dt::findControl(window, L"Lock");
    ASSERT_NE(lock, nullptr);
    // The pointer over the window keeps its buttons shown.
    xmoveTo(toScreen(window, dt::centerOf(lock)));
    ASSERT_TRUE(pumpUntil([&] { return lock->IsVisible(); }, 10s));
    dt::render(window);
    xmoveTo(toScreen(window, dt::centerOf(lock)));
    xbutton(true);
    xbutton(false);
    EXPECT_TRUE(pumpUntil([&] { return lyric->isLocked(); }, 10s));
    EXPECT_EQ(IniStore::getInfoInt("corvo", "USER_LYRIC_LOCK_STATUS", 0), 1);
}

// The pointer moved over the lyric's text, no button pressed, brings up its controls (the hover look),
// and moved off the window takes them away again; each time from the look that went before.
TEST_F(PlayerWindowsOnDisplay, ThePointerOverTheLyricShowsItsControlsAndLeavingHidesThem) {
    DesktopLyricWindow* lyric = openDesktopLyricAtItsPlace();
    ASSERT_NE(lyric, nullptr);
    const HWND window = lyric->GetHWND();
    dt::render(window);
    DuiLib::CControlUI* lock = dt::findControl(window, L"Lock");
    DuiLib::CControlUI* panel = dt::findControl(window, L"desktop_btn_panel");
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(panel, nullptr);
    auto hoverLook = [&] { return lock->IsVisible() && panel->IsVisible(); };
    auto plainLook = [&] { return !lock->IsVisible() && !panel->IsVisible(); };

    const RECT r = rectOf(window);
    const POINT away{r.left - 150, r.top - 150};
    const POINT text{(r.left + r.right) / 2, r.bottom - 30};
    ASSERT_EQ(::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(text.x, text.y)), HTCAPTION)
        << "the point is on the lyric, not on a button";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Away from the window, the controls shown with the window go.
        xmoveTo(away);
        ASSERT_TRUE(pumpUntil(plainLook, 10s));
        xmoveTo(text);
        ASSERT_TRUE(pumpUntil(hoverLook, 10s)) << "the pointer over the lyric shows its controls";
    }
    xmoveTo(away);
    EXPECT_TRUE(pumpUntil(plainLook, 10s)) << "the pointer off the lyric hides them";
    EXPECT_FALSE(lyric->isLocked());
}

TEST_F(PlayerWindowsOnDisplay, DraggingTheLyricTextMovesTheWindowAndWritesItsPlaceOnce) {
    DesktopLyricWindow* lyric = openDesktopLyricAtItsPlace();
    ASSERT_NE(lyric, nullptr);
    const HWND window = lyric->GetHWND();
    settle();
    const RECT before = rectOf(window);
    setInfo("USER_DESKTOP", "marker");

    const POINT grip =
        toScreen(window, POINT{(before.right - before.left) / 2, before.bottom - before.top - 30});
    ASSERT_EQ(::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(grip.x, grip.y)), HTCAPTION)
        << "the lyric text is the drag handle";
    xmoveTo(grip);
    xbutton(true);
    // The press reaches the window, which starts the drag, before the pointer moves.
    XSync(xdisplay(), False);
    settle();
    xmoveTo(POINT{grip.x + 60, grip.y - 40});
    RECT moved = before;
    ::OffsetRect(&moved, 60, -40);
    EXPECT_TRUE(pumpUntil(
        [&] {
            const RECT r = rectOf(window);
            return ::EqualRect(&r, &moved) != FALSE;
        },
        10s))
        << "at " << placeText(rectOf(window));
    EXPECT_TRUE(pumpUntil([&] { return info("USER_DESKTOP") == placeText(moved); }, 10s))
        << info("USER_DESKTOP");

    // Letting go where it stands writes nothing more.
    setInfo("USER_DESKTOP", "marker");
    xbutton(false);
    settle();
    EXPECT_EQ(info("USER_DESKTOP"), "marker");
    const POINT at = serverOrigin(window);
    EXPECT_EQ(at.x, moved.left);
    EXPECT_EQ(at.y, moved.top);
}

// The full-screen player (a click into it gives it the keyboard) and the desktop lyric (it takes the
// keyboard when it shows) pass a chord typed there on to the main window, whose local hot keys then act
// with Control held, as on its own keys.
TEST_F(PlayerWindowsOnDisplay, AChordTypedInTheLyricOrTheFullScreenPlayerReachesTheMainWindow) {
    serveAndQueue(1);
    openHost();
    auto typedReaches = [&](HWND window) {
        ASSERT_TRUE(pumpUntil([&] { return ::GetFocus() == window; }, 10s));
        host->keys.clear();
        host->keysWithControl.clear();
        xchord();
        ASSERT_TRUE(pumpUntil([&] { return !host->keys.empty() && host->keys.back() == VK_RIGHT; }, 10s))
            << "keys that reached the main window: " << host->keys.size();
        EXPECT_TRUE(host->keysWithControl.back()) << "Right reached it without its Control";
    };
    {
        SCOPED_TRACE("the full-screen player");
        auto* full = new FullPlayWindow(host.get(), 0);
        const HWND window = full->Create(host->GetHWND(), FullPlayWindow::kTitle, WS_POPUP, WS_EX_TOOLWINDOW,
                                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return mapped(window) && full->isSettled(); }, 10s));
        // On its cover, below its title strip.
        dt::render(window);
        xmoveTo(toScreen(window, POINT{210, 230}));
        xbutton(true);
        xbutton(false);
        typedReaches(window);
        ::DestroyWindow(window);
        settle();
    }
    {
        SCOPED_TRACE("the desktop lyric");
        click(L"PlayPanel_Lyric");
        DesktopLyricWindow* lyric = bar()->desktopLyricWindow();
        ASSERT_NE(lyric, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return mapped(lyric->GetHWND()); }, 10s));
        typedReaches(lyric->GetHWND());
    }
}

}  // namespace
