// The main window in this process on a real X display (Xvfb), used as a person would, with XTest input:
// maximise, restore and minimise (with a window manager, openbox, and without one), hidden and shown
// again in its place, the play bar's position slider and its time tip, the settings page at the default
// size and after a resize, the user area while signed out, and every way a user commands playback (the
// play bar, a hot key, a page, the mini player, the search drop-down's song row, playing the favourites)
// reaching the one set of playback commands.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AccountWindows.h"
#include "CMyPlaySliderUI.h"
#include "CVConstants.h"
#include "CVImageCacheManager.h"
#include "CVJson.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "CorvoHome.h"
#include "FakeSignInHost.h"
#include "FakeUserSession.h"
#include "IniStore.h"
#include "MiniModeWindow.h"
#include "PlayPanelHelper.h"
#include "PlaybackCommands.h"
#include "RecordingPlaybackCommands.h"
#include "SearchAccountWindows.h"
#include "SearchData.h"
#include "SearchWindow.h"
#include "SettingWindow.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "UrlManager.h"
#include "WinFolders.h"
#include "WinShellIcons.h"
#include "WinUtf.h"
#include "WindowManagerProbe.h"
#include "WindowMessages.h"
#include "audio/AudioPlayer.h"
#include "bridge/CVJsBridge.h"
#include "bridge/CVMusicJsHandler.h"
#include "gtk/GtkPresenter.h"
#include "testing/DuiTesting.h"

// X11 last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

using namespace DuiLib;
using namespace std::chrono_literals;
namespace dt = dui::testing;

namespace {

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// From one pixel away: the server reports no motion to where the pointer already is (an earlier test's
// last place).
void xmove(POINT screen) {
    XTestFakeMotionEvent(xdisplay(), -1, screen.x + 1, screen.y, CurrentTime);
    XTestFakeMotionEvent(xdisplay(), -1, screen.x, screen.y, CurrentTime);
    XFlush(xdisplay());
}

void xclickAt(POINT screen) {
    xmove(screen);
    XTestFakeButtonEvent(xdisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), 1, False, CurrentTime);
    XFlush(xdisplay());
}

void xwheel(POINT screen, bool down, int notches) {
    xmove(screen);
    for (int i = 0; i < notches; ++i) {
        XTestFakeButtonEvent(xdisplay(), down ? 5 : 4, True, CurrentTime);
        XTestFakeButtonEvent(xdisplay(), down ? 5 : 4, False, CurrentTime);
    }
    XFlush(xdisplay());
}

POINT screenPoint(HWND window, POINT client) {
    ::ClientToScreen(window, &client);
    return client;
}

Window xwindowOf(HWND window) {
    GtkWidget* top = dui::gtk::toplevelOf(window);
    return top != nullptr && gtk_widget_get_realized(top) ? GDK_WINDOW_XID(gtk_widget_get_window(top)) : 0;
}

// What the X server shows of the window: mapped or not, and where.
struct Shown {
    bool viewable = false;
    RECT rect{};
};

Shown shownOf(HWND window) {
    Shown shown;
    const Window id = xwindowOf(window);
    if (id == 0) return shown;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(xdisplay(), id, &attributes)) return shown;
    shown.viewable = attributes.map_state == IsViewable;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(xdisplay(), id, DefaultRootWindow(xdisplay()), 0, 0, &x, &y, &child);
    shown.rect = {x, y, x + attributes.width, y + attributes.height};
    return shown;
}

int width(const RECT& r) { return r.right - r.left; }

// The toolkit has laid the window out at the model's size: clicks land where the model's controls are.
bool laidOut(HWND window) {
    GtkWidget* top = (::GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0 ? dui::gtk::containerOf(window)
                                                                           : dui::gtk::toplevelOf(window);
    RECT client{};
    ::GetClientRect(window, &client);
    return top != nullptr && gtk_widget_get_allocated_width(top) == client.right &&
           gtk_widget_get_allocated_height(top) == client.bottom;
}
int height(const RECT& r) { return r.bottom - r.top; }

// A window manager of its own for one test: openbox, ended when the test ends.
class WindowManager {
public:
    bool start() {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) return false;
        // Running once it names itself on the root window, and taking windows in once it manages one of
        // the test's own.
        const Atom check = XInternAtom(xdisplay(), "_NET_SUPPORTING_WM_CHECK", False);
        bool ended = false;
        return dt::pumpUntil(
                   [&] {
                       Atom type = 0;
                       int format = 0;
                       unsigned long count = 0, after = 0;
                       unsigned char* data = nullptr;
                       const bool found =
                           XGetWindowProperty(xdisplay(), DefaultRootWindow(xdisplay()), check, 0, 1, False,
                                              XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                           count == 1;
                       if (data != nullptr) XFree(data);
                       int status = 0;
                       ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
                       return found || ended;
                   },
                   10s) &&
               !ended && testsupport::windowManagerTakesWindows(xdisplay(), 60s);
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
};

// The window manager has taken the window in (it sets WM_STATE on the windows it manages).
bool managedWindow(HWND window) {
    const Window id = xwindowOf(window);
    if (id == 0) return false;
    const Atom state = XInternAtom(xdisplay(), "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool set = XGetWindowProperty(xdisplay(), id, state, 0, 2, False, AnyPropertyType, &type, &format,
                                        &count, &after, &data) == Success &&
                     count > 0;
    if (data != nullptr) XFree(data);
    return set;
}

// What a task bar or pager sends: the EWMH request to change a window's state or activate it.
void sendWmRequest(HWND window, const char* message, long first, const char* atom = nullptr) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xwindowOf(window);
    event.xclient.message_type = XInternAtom(xdisplay(), message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    if (atom != nullptr) {
        event.xclient.data.l[1] = static_cast<long>(XInternAtom(xdisplay(), atom, False));
        event.xclient.data.l[2] =
            static_cast<long>(XInternAtom(xdisplay(), "_NET_WM_STATE_MAXIMIZED_VERT", False));
    }
    XSendEvent(xdisplay(), DefaultRootWindow(xdisplay()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(xdisplay());
}

class SettingsWindows : public AccountWindows {
public:
    CVViewController* newSettingViewController() override { return new SettingViewController; }
    void openUserInfoWindow(HWND, const std::wstring&, DWORD, DWORD, int, int) override { ++userWindows; }
    int userWindows = 0;
};

class MainWindowInUse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
        CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dt::reset();
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        plat::tray::resetForTests();
        CorvoHome::resetForTests();
        CVSettingsCache::resetForTests();
        UrlManager::GetInstance()->clear();
        UrlManager::GetInstance()->load(corvo::testpaths::sourcePathW("config/url.json"));
        UrlManager::GetInstance()->setCurrentHost("product");
        setAccountWindows(&windows);
        setUserSession(&account);
        setSignInHost(&signIn);
        signIn.makeWindow = [this] {
            ++loginWindows;
            return std::unique_ptr<LoginWindow>();
        };
        CMyPlaySliderUI::setPlayback({[this](int64_t ms) { seeks.push_back(ms); }, [] { return nullptr; }});
    }
    void TearDown() override {
        CorvoHome::resetForTests();
        MiniModeWindow::resetForTests();
        player_views::setPlayBarFactory(nullptr);
        CVSettingsCache::setPlaybackKeys({});
        CVImageCacheManager::resetForTests();
        dt::pump();
        CMyPlaySliderUI::resetPlayback();
        setAccountWindows(nullptr);
        setSignInHost(nullptr);
        setUserSession(nullptr);
        UrlManager::GetInstance()->clear();
        plat::folders::reset();
        plat::tray::resetForTests();
    }

    HWND open() {
        home = CorvoHome::instance();
        home->Create(nullptr, L"鸣鹊音乐", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                     CW_USEDEFAULT);
        home->CenterWindow();
        home->ShowWindow(true, true);
        const HWND window = home->GetHWND();
        EXPECT_TRUE(dt::pumpUntil([&] { return shownOf(window).viewable; }, 10s));
        dt::render(window);
        return window;
    }

    CControlUI* control(const wchar_t* name) { return home->GetPaintManager().FindControl(name); }

    // Clicked where the screen shows it, once the window shows its present layout.
    void xclick(const wchar_t* name) {
        CControlUI* c = control(name);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(dt::pumpUntil([&] { return laidOut(home->GetHWND()); }, 10s));
        dt::render(home->GetHWND());
        xclickAt(screenPoint(home->GetHWND(), dt::centerOf(c)));
    }

    // The window as the screen shows it, from the X server.
    dt::Image grab(const RECT& r) {
        dt::Image image;
        GdkPixbuf* pixbuf =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, width(r), height(r));
        if (pixbuf == nullptr) return image;
        image.width = gdk_pixbuf_get_width(pixbuf);
        image.height = gdk_pixbuf_get_height(pixbuf);
        const int n = gdk_pixbuf_get_n_channels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const guchar* q = p + y * stride + x * n;
                image.pixels.push_back(0xFF000000u | (q[0] << 16) | (q[1] << 8) | q[2]);
            }
        g_object_unref(pixbuf);
        return image;
    }

    // The maximise, restore and minimise round trip; `managed`: a window manager runs.
    void roundTrip(bool managed) {
        const HWND window = open();
        if (managed) {
            ASSERT_TRUE(dt::pumpUntil([&] { return managedWindow(window); }, 10s));
        }
        ::MoveWindow(window, 120, 90, 1000, 700, TRUE);
        ASSERT_TRUE(dt::pumpUntil([&] { return width(shownOf(window).rect) == 1000; }, 10s));
        ASSERT_EQ(IniStore::getInfoString("USER_CLIENT_POSITION", ""), "1000,700");
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info);
        const RECT work = info.rcWork;

        xclick(L"maxbtn");
        ASSERT_TRUE(dt::pumpUntil(
            [&] { return ::IsZoomed(window) && width(shownOf(window).rect) == width(work); }, 10s))
            << ::IsZoomed(window) << " " << width(shownOf(window).rect) << "x" << height(shownOf(window).rect)
            << " of " << width(work) << "x" << height(work);
        EXPECT_EQ(height(shownOf(window).rect), height(work));
        ASSERT_TRUE(dt::pumpUntil([&] { return control(L"restorebtn")->IsVisible() && laidOut(window); }));
        dt::render(window);

        xclick(L"restorebtn");
        ASSERT_TRUE(
            dt::pumpUntil([&] { return !::IsZoomed(window) && width(shownOf(window).rect) == 1000; }, 10s))
            << width(shownOf(window).rect) << "x" << height(shownOf(window).rect);
        dt::pump();
        const Shown restored = shownOf(window);
        EXPECT_EQ(height(restored.rect), 700);
        EXPECT_EQ(restored.rect.left, 120);
        EXPECT_EQ(restored.rect.top, 90);
        RECT model{};
        ::GetWindowRect(window, &model);
        EXPECT_EQ(width(model), 1000);
        EXPECT_EQ(height(model), 700);
        EXPECT_EQ(IniStore::getInfoString("USER_CLIENT_POSITION", ""), "1000,700");
        // Nothing holds the window at its maximised size: the window manager may make it smaller.
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(xdisplay(), xwindowOf(window), &hints, &supplied) && (hints.flags & PMinSize)) {
            EXPECT_LT(hints.min_width, 1000);
            EXPECT_LT(hints.min_height, 700);
        }
        // The close button is where the user sees it.
        dt::render(window);
        const RECT close = control(L"closebtn")->GetPos();
        EXPECT_LE(close.right, width(model));

        xclick(L"minbtn");
        ASSERT_TRUE(dt::pumpUntil([&] { return ::IsIconic(window) && !shownOf(window).viewable; }, 10s))
            << ::IsIconic(window) << shownOf(window).viewable;
        if (managed) {
            // Back from the task bar: the window manager's own restore reaches the model.
            sendWmRequest(window, "_NET_ACTIVE_WINDOW", 2);
            ASSERT_TRUE(dt::pumpUntil([&] { return !::IsIconic(window) && shownOf(window).viewable; }, 10s));
        } else {
            ::ShowWindow(window, SW_RESTORE);
            ASSERT_TRUE(dt::pumpUntil([&] { return shownOf(window).viewable; }, 10s));
            EXPECT_FALSE(::IsIconic(window));
        }
        EXPECT_EQ(width(shownOf(window).rect), 1000);
        EXPECT_EQ(height(shownOf(window).rect), 700);
    }

    testsupport::TempDir data;
    SettingsWindows windows;
    fakes::FakeUserSession account;
    fakes::FakeSignInHost signIn;
    CorvoHome* home = nullptr;
    int loginWindows = 0;
    std::vector<int64_t> seeks;
};

}  // namespace

TEST_F(MainWindowInUse, MaximiseRestoreAndMinimiseWithAWindowManager) {
    WindowManager manager;
    ASSERT_TRUE(manager.start()) << "openbox did not start";
    roundTrip(true);
}

TEST_F(MainWindowInUse, MaximiseRestoreAndMinimiseWithoutAWindowManager) { roundTrip(false); }

// The window manager's own maximise and restore (a pager's, a key binding's) are mirrored in the model
// and in the title bar's buttons.
TEST_F(MainWindowInUse, TheWindowManagersOwnMaximiseIsFollowed) {
    WindowManager manager;
    ASSERT_TRUE(manager.start()) << "openbox did not start";
    const HWND window = open();
    ASSERT_TRUE(dt::pumpUntil([&] { return managedWindow(window); }, 10s));
    ::MoveWindow(window, 100, 100, 1000, 700, TRUE);
    ASSERT_TRUE(dt::pumpUntil([&] { return width(shownOf(window).rect) == 1000 && laidOut(window); }, 10s));
    sendWmRequest(window, "_NET_WM_STATE", 1, "_NET_WM_STATE_MAXIMIZED_HORZ");
    ASSERT_TRUE(dt::pumpUntil([&] { return ::IsZoomed(window) != FALSE; }, 10s));
    EXPECT_TRUE(dt::pumpUntil([&] { return control(L"restorebtn")->IsVisible(); }));
    EXPECT_FALSE(control(L"maxbtn")->IsVisible());
    sendWmRequest(window, "_NET_WM_STATE", 0, "_NET_WM_STATE_MAXIMIZED_HORZ");
    ASSERT_TRUE(
        dt::pumpUntil([&] { return !::IsZoomed(window) && width(shownOf(window).rect) == 1000; }, 10s));
    EXPECT_TRUE(dt::pumpUntil([&] { return control(L"maxbtn")->IsVisible(); }));
    EXPECT_EQ(IniStore::getInfoString("USER_CLIENT_POSITION", ""), "1000,700");
}

// Hidden and shown again (the mini player in its place, the tray), the window comes back where it was:
// the window manager does not place it anew.
TEST_F(MainWindowInUse, AWindowShownAgainComesBackWhereItWas) {
    WindowManager manager;
    ASSERT_TRUE(manager.start()) << "openbox did not start";
    const HWND window = open();
    ASSERT_TRUE(dt::pumpUntil([&] { return managedWindow(window); }, 10s));
    ::MoveWindow(window, 130, 110, 1000, 700, TRUE);
    ASSERT_TRUE(dt::pumpUntil(
        [&] { return shownOf(window).rect.left == 130 && shownOf(window).rect.top == 110; }, 10s));
    for (int round = 0; round < 2; ++round) {
        ::ShowWindow(window, SW_HIDE);
        ASSERT_TRUE(dt::pumpUntil([&] { return !shownOf(window).viewable; }, 10s));
        ::ShowWindow(window, SW_SHOW);
        ASSERT_TRUE(dt::pumpUntil([&] { return shownOf(window).viewable; }, 10s));
        dt::pumpUntil([&] { return shownOf(window).rect.left != 130; }, 1s);  // a placement, if any
        const RECT shown = shownOf(window).rect;
        EXPECT_EQ(shown.left, 130) << "round " << round;
        EXPECT_EQ(shown.top, 110) << "round " << round;
        RECT model{};
        ::GetWindowRect(window, &model);
        EXPECT_EQ(model.left, 130) << "round " << round;
    }
}

// At 3 s of a 10 s song the fill covers 30 % of the slider as the screen shows it; a click in its middle
// seeks to the middle of the song. The time tip is off the screen at rest and shows over the thumb while
// the pointer is on the slider.
TEST_F(MainWindowInUse, TheProgressFillAClickAndTheTimeTipFollowTheSong) {
    const HWND window = open();
    auto* slider = static_cast<CMyPlaySliderUI*>(control(L"myslider11")->GetInterface(L"MyPlaySlider"));
    ASSERT_NE(slider, nullptr);
    const HWND tip = slider->tipWindowHandle();
    ASSERT_NE(tip, nullptr);
    slider->onPositionChanged(3000, 10000);
    dt::render(window);
    const RECT bar = slider->GetPos();
    const RECT column = slider->GetParent()->GetPos();
    EXPECT_LE(bar.right, column.right) << "the slider fits its column";
    ASSERT_GT(width(bar), 100);

    EXPECT_FALSE(shownOf(tip).viewable) << "no time bubble at rest";

    // The fill on screen: the accent colour along the slider's middle row.
    const POINT origin = screenPoint(window, {bar.left, (bar.top + bar.bottom) / 2});
    ASSERT_TRUE(dt::pumpUntil([&] {
        const dt::Image row = grab({origin.x, origin.y, origin.x + width(bar), origin.y + 1});
        return row.width == width(bar) && row.rgb(2, 0) == 0xFF410Fu;
    }));
    const dt::Image row = grab({origin.x, origin.y, origin.x + width(bar), origin.y + 1});
    int filled = 0;
    for (int x = 0; x < row.width; ++x)
        if (row.rgb(x, 0) == 0xFF410Fu) ++filled;
    EXPECT_NEAR(static_cast<double>(filled) / width(bar), 0.3, 0.05) << filled << " of " << width(bar);

    // Over the slider the tip shows the time, above the slider and inside the window.
    xmove(screenPoint(window, {bar.left + width(bar) / 4, (bar.top + bar.bottom) / 2}));
    ASSERT_TRUE(dt::pumpUntil([&] { return shownOf(tip).viewable; }, 10s));
    const RECT tipRect = shownOf(tip).rect;
    const POINT barTop = screenPoint(window, {bar.left, bar.top});
    EXPECT_LE(tipRect.bottom, barTop.y);
    RECT windowRect{};
    ::GetWindowRect(window, &windowRect);
    EXPECT_GE(tipRect.left, windowRect.left);
    EXPECT_LE(tipRect.right, windowRect.right);
    xclickAt(screenPoint(window, {(bar.left + bar.right) / 2, (bar.top + bar.bottom) / 2}));
    ASSERT_TRUE(dt::pumpUntil([&] { return !seeks.empty(); }, 10s));
    EXPECT_NEAR(static_cast<double>(seeks.back()), 5000.0, 300.0);

    xmove(screenPoint(window, {20, 20}));
    EXPECT_TRUE(dt::pumpUntil([&] { return !shownOf(tip).viewable; }, 10s)) << "gone when the pointer leaves";
}

// The settings page at the default size: the wheel reaches its last row, which is then on screen above
// the play bar; after the window is maximised and restored its controls still take clicks.
TEST_F(MainWindowInUse, TheSettingsPageScrollsToItsLastRowAndTakesClicksAfterAResize) {
    const HWND window = open();
    xclick(L"settings");
    HWND page = nullptr;
    ASSERT_TRUE(dt::pumpUntil(
        [&] {
            CVViewController* settings = home->getSettingViewController();
            page = settings != nullptr && settings->getView() != nullptr ? settings->getView()->GetHWND()
                                                                         : nullptr;
            return page != nullptr;
        },
        10s));
    ASSERT_TRUE(dt::pumpUntil([&] { return ::IsWindowVisible(page) && laidOut(page); }, 10s));
    dt::render(page);
    RECT area{};
    ::GetClientRect(page, &area);
    CControlUI* version = dt::findControl(page, L"current_version");
    ASSERT_NE(version, nullptr);
    EXPECT_GT(version->GetPos().bottom, area.bottom) << "below the page area before scrolling";

    xwheel(screenPoint(page, {area.right / 2, area.bottom / 2}), true, 20);
    ASSERT_TRUE(dt::pumpUntil([&] { return version->GetPos().bottom <= area.bottom; }, 10s))
        << version->GetPos().bottom << " > " << area.bottom;
    RECT playBar = control(L"playpanel")->GetPos();
    POINT versionBottom = screenPoint(page, {version->GetPos().left, version->GetPos().bottom});
    EXPECT_LE(versionBottom.y, screenPoint(window, {0, playBar.top}).y);

    xclick(L"maxbtn");
    ASSERT_TRUE(dt::pumpUntil([&] { return ::IsZoomed(window) != FALSE; }, 10s));
    xclick(L"restorebtn");
    ASSERT_TRUE(dt::pumpUntil([&] { return !::IsZoomed(window); }, 10s));
    xclick(L"maxbtn");
    ASSERT_TRUE(dt::pumpUntil([&] { return ::IsZoomed(window) != FALSE; }, 10s));
    dt::render(page);
    // The closing choice not yet taken, clicked where the screen shows it.
    auto* minimise = static_cast<COptionUI*>(dt::findControl(page, L"min_client"));
    auto* quit = static_cast<COptionUI*>(dt::findControl(page, L"close_client"));
    ASSERT_TRUE(minimise != nullptr && quit != nullptr);
    COptionUI* target = minimise->IsSelected() ? quit : minimise;
    xwheel(screenPoint(page, {40, 40}), false, 20);
    ASSERT_TRUE(dt::pumpUntil([&] { return target->GetPos().top >= 0; }, 10s));
    dt::render(page);
    xclickAt(screenPoint(page, dt::centerOf(target)));
    EXPECT_TRUE(dt::pumpUntil([&] { return target->IsSelected(); }, 10s))
        << "the click reached the page after the resize";
}

// Under the pointer the title bar's and the play button's glyphs stay on screen (lighter, not the colour
// behind them), the shuffle mode shows a full-size glyph, and the settings page's options show a check
// mark when chosen.
TEST_F(MainWindowInUse, EveryControlShowsItsGlyphAndStateInEveryLook) {
    const HWND window = open();
    // Light glyph pixels (a white or tinted glyph on the accent colour) in the middle of a control, as the
    // window paints it now.
    auto lightInk = [&](const wchar_t* name) {
        const RECT r = control(name)->GetPos();
        const dt::Image shot = dt::render(window);
        int count = 0;
        for (int y = r.top + height(r) / 4; y < r.bottom - height(r) / 4; ++y)
            for (int x = r.left + width(r) / 4; x < r.right - width(r) / 4; ++x)
                if (((shot.rgb(x, y) >> 8) & 0xFF) > 0x60) ++count;  // the accent's green is 0x41
        return count;
    };
    // The box around a control's dark glyph pixels (a grey glyph on the play bar).
    auto darkInk = [&](const wchar_t* name) {
        const RECT r = control(name)->GetPos();
        const POINT at = screenPoint(window, {r.left, r.top});
        const dt::Image shot = grab({at.x, at.y, at.x + width(r), at.y + height(r)});
        RECT bounds{shot.width, shot.height, 0, 0};
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (((shot.rgb(x, y) >> 8) & 0xFF) < 0xA0)
                    bounds = {std::min<LONG>(bounds.left, x), std::min<LONG>(bounds.top, y),
                              std::max<LONG>(bounds.right, x + 1), std::max<LONG>(bounds.bottom, y + 1)};
        return bounds;
    };
    for (const wchar_t* name : {L"settings", L"minbtn", L"maxbtn", L"closebtn", L"PlayPanel_PlaySong"}) {
        SCOPED_TRACE(plat::wideToUtf8(name));
        ASSERT_TRUE(dt::pumpUntil([&] { return lightInk(name) > 3; }, 10s)) << "the glyph at rest";
        const RECT r = control(name)->GetPos();
        xmove(screenPoint(window, {r.left + 3, r.top + 3}));
        auto* button = static_cast<CButtonUI*>(control(name)->GetInterface(L"Button"));
        ASSERT_TRUE(dt::pumpUntil([&] { return (button->GetButtonState() & UISTATE_HOT) != 0; }, 10s));
        EXPECT_GT(lightInk(name), 3) << "the glyph under the pointer";
    }
    xmove(screenPoint(window, {300, 300}));

    // The shuffle mode's glyph is about as large as the repeat mode's it replaces, not a stand-in mark.
    RECT cycle{}, shuffle{};
    ASSERT_TRUE(dt::pumpUntil([&] { return width(cycle = darkInk(L"PlayPanel_PlayMode_Cycle")) > 0; }, 10s));
    control(L"PlayPanel_PlayMode_Cycle")->SetVisible(false);
    control(L"PlayPanel_PlayMode_Random")->SetVisible(true);
    dt::render(window);
    ASSERT_TRUE(
        dt::pumpUntil([&] { return width(shuffle = darkInk(L"PlayPanel_PlayMode_Random")) > 0; }, 10s));
    EXPECT_GE(width(shuffle) * 10, width(cycle) * 7) << width(shuffle) << " against " << width(cycle);
    EXPECT_GE(height(shuffle) * 10, height(cycle) * 5) << height(shuffle) << " against " << height(cycle);

    xclick(L"settings");
    HWND page = nullptr;
    ASSERT_TRUE(dt::pumpUntil(
        [&] {
            CVViewController* settings = home->getSettingViewController();
            page = settings != nullptr && settings->getView() != nullptr ? settings->getView()->GetHWND()
                                                                         : nullptr;
            return page != nullptr && ::IsWindowVisible(page) && laidOut(page);
        },
        10s));
    auto* chosen = static_cast<COptionUI*>(dt::findControl(page, L"normal_quality"));
    auto* other = static_cast<COptionUI*>(dt::findControl(page, L"high_quality"));
    ASSERT_TRUE(chosen != nullptr && other != nullptr);
    chosen->Selected(true, false);
    dt::render(page);
    // The accent box of the check mark at the chosen option's left, an empty box at the other's.
    auto accentAtLeft = [&](COptionUI* option) {
        const RECT r = option->GetPos();
        const POINT at = screenPoint(page, {r.left, r.top});
        const dt::Image shot = grab({at.x, at.y, at.x + 16, at.y + height(r)});
        int accent = 0;
        for (uint32_t pixel : shot.pixels)
            if ((pixel & 0xFFFFFFu) == 0xFF410Fu) ++accent;
        return accent;
    };
    EXPECT_TRUE(dt::pumpUntil([&] { return accentAtLeft(chosen) > 40; }, 10s));
    EXPECT_LT(accentAtLeft(other), 5);
}

// Signed out, a click on the avatar (shown by a user report that names nobody, as an information
// reply without a user does) signs in; no user pop-up with a member card or a log-out opens.
TEST_F(MainWindowInUse, ASignedOutAvatarClickOffersSigningIn) {
    const HWND window = open();
    ::SendMessageW(window, kMsgUserSet, 0, 0);
    dt::render(window);
    EXPECT_TRUE(control(L"loginBtn")->IsVisible());
    EXPECT_FALSE(control(L"avatar")->IsVisible());
    control(L"avatar")->SetVisible(true);  // as a stale page of the title bar might still show it
    dt::render(window);
    xclick(L"avatar");
    ASSERT_TRUE(dt::pumpUntil([&] { return loginWindows > 0; }, 10s));
    EXPECT_EQ(windows.userWindows, 0);
    xclick(L"loginBtn");
    EXPECT_TRUE(dt::pumpUntil([&] { return loginWindows > 1; }, 10s));
}

namespace {

// A page's call through its music control's bridge, as the control hands it over.
void pageCall(const std::string& module, const std::string& method, JsArguments arguments = {}) {
    auto bridge = std::make_shared<CVJsBridge>();
    std::shared_ptr<CVMusicJsHandler> handler =
        bridge->createHandler(nullptr, CVJsBridge::kNamespace, module, method);
    ASSERT_NE(handler, nullptr) << module;
    handler->setTicket(nullptr, "1");
    handler->dispatch(method, std::move(arguments));
    handler->afterDispatch();
    bridge->teardown();
}

class PlaybackRoutes : public MainWindowInUse {
protected:
    void SetUp() override {
        MainWindowInUse::SetUp();
        // The real play bar, on a player without an engine: what it commands is recorded, not played.
        player_views::setPlayBarFactory([this](HWND main, CControlUI* container) -> std::unique_ptr<PlayBar> {
            return std::make_unique<PlayPanelHelper>(main, container, &silent);
        });
        routeHotKeysToPlayback();
    }

    // Clicked on the mini player where the screen shows it, its controls shown as under the pointer.
    void xclickMini(const wchar_t* name) {
        MiniModeWindow* mini = MiniModeWindow::getInstance();
        ASSERT_NE(mini, nullptr);
        const HWND window = mini->GetHWND();
        mini->ShowWindow(true, false);
        ASSERT_TRUE(dt::pumpUntil([&] { return shownOf(window).viewable && laidOut(window); }, 10s));
        mini->showPlayControls();
        CControlUI* button = dt::findControl(window, name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(dt::pumpUntil([&] { return button->IsVisible(); }, 10s));
        dt::render(window);
        xclickAt(screenPoint(window, dt::centerOf(button)));
    }

    AudioPlayer silent{static_cast<IRBMediaPlayer*>(nullptr)};
};

}  // namespace

// Each way a user moves to the next song gives the same command, "next", and only that.
TEST_F(PlaybackRoutes, EveryWayToTheNextSongReachesThePlaybackCommands) {
    testsupport::RecordingPlaybackCommands commands;  // a list with songs
    const HWND window = open();
    struct Route {
        const char* name;
        std::function<void()> act;
    };
    const Route routes[] = {
        {"the play bar's button", [&] { xclick(L"PlayPanel_NextSong"); }},
        // The media key's id as the main window's hot-key message carries it.
        {"the next-song hot key", [&] { ::PostMessageW(window, WM_HOTKEY, 10, 0); }},
        {"a page's bridge call", [&] { pageCall("player", "next"); }},
        {"the mini player's button", [&] { xclickMini(L"minimode_nextBtn"); }},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        commands.take();
        route.act();
        ASSERT_TRUE(dt::pumpUntil([&] { return !commands.calls().empty(); }, 10s));
        dt::pump();
        EXPECT_EQ(commands.take(), std::vector<std::string>{"next"});
    }
}

// A mode a page sets shows on the play bar and is stored at once, without waiting for the play list to
// change, so the next start shows it too.
TEST_F(PlaybackRoutes, AModeAPageSetsReachesThePlayBarAndTheSettingAtOnce) {
    ListPlayback real;  // over the process's play lists (none here) and player
    testsupport::RecordingPlaybackCommands commands(&real);
    open();
    auto shownModes = [&] {
        std::vector<std::string> shown;
        for (const wchar_t* button :
             {L"PlayPanel_PlayMode_Cycle", L"PlayPanel_PlayMode_Single", L"PlayPanel_PlayMode_Random"})
            if (control(button)->IsVisible()) shown.push_back(plat::wideToUtf8(button));
        return shown;
    };
    ASSERT_EQ(shownModes(), std::vector<std::string>{"PlayPanel_PlayMode_Single"}) << "a first start";
    struct Step {
        const char* mode;
        const char* call;
        const char* stored;
        const char* shown;
    };
    const Step steps[] = {
        {"Random", "mode Random", "3", "PlayPanel_PlayMode_Random"},
        {"RepeatAll", "mode Cycle", "2", "PlayPanel_PlayMode_Cycle"},
        {"Random", "mode Random", "3", "PlayPanel_PlayMode_Random"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mode);
        pageCall("player", "setMode", {{"mode", step.mode}});
        EXPECT_EQ(commands.take(), std::vector<std::string>{step.call});
        EXPECT_EQ(IniStore::getInfoString(PLAY_MODE, "<unset>"), step.stored);
        EXPECT_EQ(shownModes(), std::vector<std::string>{step.shown});
    }

    // The next start shows what the page set last.
    CorvoHome::resetForTests();
    open();
    EXPECT_EQ(shownModes(), std::vector<std::string>{"PlayPanel_PlayMode_Random"});
}

// Playing the favourites plays the user's favourite songs through the playback commands, from the first;
// without favourites it commands nothing.
TEST_F(PlaybackRoutes, PlayingTheFavouritesReachesThePlaybackCommands) {
    testsupport::RecordingPlaybackCommands commands;
    const HWND window = open();
    ::SendMessageW(window, kMsgPlayFavorites, 0, 0);
    EXPECT_TRUE(commands.take().empty()) << "no favourites yet";
    account.setFavoriteSongs(
        std::make_shared<std::vector<std::string>>(std::vector<std::string>{"7001", "7002"}));
    ::PostMessageW(window, kMsgPlayFavorites, 0, 0);
    ASSERT_TRUE(dt::pumpUntil([&] { return !commands.calls().empty(); }, 10s));
    dt::pump();
    EXPECT_EQ(commands.take(), std::vector<std::string>{"songs 7001,7002 from 0"});
}

namespace {

// The search drop-down as the program has it; what the user types is suggested back as one song, "1001".
class SongSuggestions : public SearchAccountWindows {
public:
    SongSuggestions() : SearchAccountWindows(nullptr) {}
    void requestHotWords() override {}
    void requestSuggestions(const std::string& text) override {
        SearchData& model = SearchData::sharedInstance();
        const std::string json =
            R"({"objectList":[{"musicType":"song","tip":")" + text + R"( song","id":"1001"}]})";
        if (model.parseSuggestions(parseJson(json)))
            ::PostMessageW(model.window(), SearchData::kMsgSuggestions, 0, 0);
    }
};

}  // namespace

// The user types into the search box and clicks the suggested song: its one song plays from the first,
// through the playback commands.
TEST_F(PlaybackRoutes, TheSearchDropDownsSongRowReachesThePlaybackCommands) {
    testsupport::RecordingPlaybackCommands commands;
    SearchData::sharedInstance().resetForTests();
    SongSuggestions search;
    setAccountWindows(&search);
    // The drop-down goes, and the fixture's windows come back, however the test ends.
    struct Restore {
        SongSuggestions& search;
        AccountWindows* previous;
        ~Restore() {
            search.closeSearchWindow();
            dt::pump();
            setAccountWindows(previous);
            SearchData::sharedInstance().resetForTests();
        }
    } restore{search, &windows};
    const HWND window = open();
    ASSERT_TRUE(dt::pumpUntil([&] { return ::GetForegroundWindow() == window; }, 10s));
    auto* box = static_cast<CEditUI*>(control(L"search"));
    ASSERT_NE(box, nullptr);
    xclick(L"search");
    ASSERT_TRUE(dt::pumpUntil([&] { return box->IsFocused(); }, 10s));
    for (const char* key : {"r", "a", "i", "n"}) {
        const KeyCode code = XKeysymToKeycode(xdisplay(), XStringToKeysym(key));
        XTestFakeKeyEvent(xdisplay(), code, True, CurrentTime);
        XTestFakeKeyEvent(xdisplay(), code, False, CurrentTime);
    }
    XFlush(xdisplay());
    SearchWindow* dropDown = nullptr;
    SearchRow* song = nullptr;
    ASSERT_TRUE(dt::pumpUntil(
        [&] {
            dropDown = search.searchWindow();
            if (dropDown == nullptr || !search.isSearchWindowVisible() || !laidOut(dropDown->GetHWND()))
                return false;
            for (int i = 0; i < dropDown->rowCount(); ++i)
                if (dropDown->rowAt(i)->songId == "1001") song = dropDown->rowAt(i);
            return song != nullptr;
        },
        10s));
    commands.take();
    dt::render(dropDown->GetHWND());
    xclickAt(screenPoint(dropDown->GetHWND(), dt::centerOf(song)));
    ASSERT_TRUE(dt::pumpUntil([&] { return !commands.calls().empty(); }, 10s));
    dt::pump();
    EXPECT_EQ(commands.take(), std::vector<std::string>{"songs 1001 from 0"});
}
