// The toolkit on a real X display (Xvfb): the mapped gallery looks like its offscreen render, XTest
// clicks and keys arrive as the headless tests post them, focus moving between two of our windows
// carries the other's handle, a window slid in steps ends where the last step put it however late the
// window manager answers, and a GDK scale of 2 reads as 192 DPI.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <deque>
#include <memory>

#include "GalleryWindow.h"
#include "TestPaths.h"
#include "gtk/GtkPresenter.h"
#include "testing/DuiTesting.h"

// X11 last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

using namespace DuiLib;
using dui::test::GalleryWindow;
namespace t = dui::testing;

namespace {

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

class OnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("CORVO_SCALE_PROBE")) GTEST_SKIP() << "the scale probe runs alone";
        GalleryWindow::UseGalleryResources();
        t::reset();
    }
    void TearDown() override {
        for (GalleryWindow* w : windows)
            if (IsWindow(w->GetHWND())) DestroyWindow(w->GetHWND());
        t::pump();
    }
    // Opens a gallery window at a place of the screen and waits until the display has painted it.
    GalleryWindow& show(int x, int y) {
        auto& w = owned.emplace_back(std::make_unique<GalleryWindow>());
        windows.push_back(w.get());
        HWND h = w->open();
        MoveWindow(h, x, y, 800, 600, TRUE);
        SetForegroundWindow(h);
        EXPECT_TRUE(t::pumpUntil([&] {
            GtkWidget* top = dui::gtk::toplevelOf(h);
            return w->paints > 0 && top && gtk_widget_get_mapped(top);
        }));
        return *w;
    }
    // The screen's pixels of the window, through the X server.
    static t::Image grab(HWND window) {
        RECT r;
        GetWindowRect(window, &r);
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* pixbuf =
            gdk_pixbuf_get_from_window(root, r.left, r.top, r.right - r.left, r.bottom - r.top);
        t::Image image;
        if (!pixbuf) return image;
        image.width = gdk_pixbuf_get_width(pixbuf);
        image.height = gdk_pixbuf_get_height(pixbuf);
        const int n = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const guchar* q = p + y * stride + x * n;
                image.pixels.push_back(0xFF000000u | (q[0] << 16) | (q[1] << 8) | q[2]);
            }
        g_object_unref(pixbuf);
        return image;
    }
    static void xclick(POINT screen) {
        XTestFakeMotionEvent(xdisplay(), -1, screen.x, screen.y, CurrentTime);
        XTestFakeButtonEvent(xdisplay(), 1, True, CurrentTime);
        XTestFakeButtonEvent(xdisplay(), 1, False, CurrentTime);
        XFlush(xdisplay());
    }
    static void xkey(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(xdisplay(), sym);
        XTestFakeKeyEvent(xdisplay(), code, True, CurrentTime);
        XTestFakeKeyEvent(xdisplay(), code, False, CurrentTime);
        XFlush(xdisplay());
    }
    static POINT screenCenter(GalleryWindow& w, const wchar_t* name) {
        POINT p = t::centerOf(w.control(name));
        ClientToScreen(w.GetHWND(), &p);
        return p;
    }
    std::vector<std::unique_ptr<GalleryWindow>> owned;
    std::vector<GalleryWindow*> windows;
};

// A window manager the test steps by hand: it maps the windows that ask, and holds each move or resize
// until told to answer it. An answer reaches the window twice, as under any window manager: the server's
// own notice of the change and the manager's synthetic one (ICCCM 4.1.5).
class SteppedWindowManager {
public:
    SteppedWindowManager() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        XSelectInput(display_, DefaultRootWindow(display_),
                     SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~SteppedWindowManager() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool running() const { return display_ != nullptr; }
    // Takes in what the windows asked for since: maps at once, keeps moves and resizes.
    void collect() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapRequest)
                XMapWindow(display_, event.xmaprequest.window);
            else if (event.type == ConfigureRequest)
                held_.push_back(event.xconfigurerequest);
        }
        XFlush(display_);
    }
    // Answers the oldest request held; false when none is.
    bool answerOne() {
        collect();
        if (held_.empty()) return false;
        const XConfigureRequestEvent asked = held_.front();
        held_.pop_front();
        XWindowChanges changes{};
        changes.x = asked.x;
        changes.y = asked.y;
        changes.width = asked.width;
        changes.height = asked.height;
        XConfigureWindow(display_, asked.window, asked.value_mask & (CWX | CWY | CWWidth | CWHeight),
                         &changes);
        XWindowAttributes now{};
        XGetWindowAttributes(display_, asked.window, &now);
        XEvent notice{};
        notice.xconfigure.type = ConfigureNotify;
        notice.xconfigure.event = notice.xconfigure.window = asked.window;
        notice.xconfigure.x = now.x;
        notice.xconfigure.y = now.y;
        notice.xconfigure.width = now.width;
        notice.xconfigure.height = now.height;
        XSendEvent(display_, asked.window, False, StructureNotifyMask, &notice);
        XSync(display_, False);
        return true;
    }
    void answerAll() {
        while (answerOne()) {
        }
    }

private:
    Display* display_;
    std::deque<XConfigureRequestEvent> held_;
};

}  // namespace

// A window slid in steps (the full-screen player opening over the main window) while the window manager
// lags behind: the answers to the earlier steps, each arriving twice, never put the window back at a step
// it has left; it ends where the last step asked.
TEST_F(OnDisplay, LateAnswersToEarlierStepsLeaveTheWindowWhereTheLastStepPutIt) {
    SteppedWindowManager manager;
    ASSERT_TRUE(manager.running());
    auto& w = owned.emplace_back(std::make_unique<GalleryWindow>());
    windows.push_back(w.get());
    const HWND h = w->open();
    MoveWindow(h, 60, 100, 800, 400, TRUE);
    auto onScreen = [&] {
        XWindowAttributes a{};
        int x = 0, y = 0;
        Window child = 0;
        const Window id = gdk_x11_window_get_xid(gtk_widget_get_window(dui::gtk::toplevelOf(h)));
        XGetWindowAttributes(xdisplay(), id, &a);
        XTranslateCoordinates(xdisplay(), id, DefaultRootWindow(xdisplay()), 0, 0, &x, &y, &child);
        return RECT{x, y, x + a.width, y + a.height};
    };
    auto modelRect = [&] {
        RECT r{};
        GetWindowRect(h, &r);
        return r;
    };
    ASSERT_TRUE(t::pumpUntil([&] {
        manager.answerAll();
        GtkWidget* top = dui::gtk::toplevelOf(h);
        const RECT shown = onScreen(), model = modelRect();
        return top && gtk_widget_get_mapped(top) && EqualRect(&shown, &model);
    }));

    // Six steps up and taller, asked for before the manager answers any.
    RECT last{};
    for (int step = 1; step <= 6; ++step) {
        MoveWindow(h, 60, 100 - 12 * step, 800, 400 + 50 * step, TRUE);
        // Long enough for the toolkit to send its requests (a resize waits for a frame).
        t::pumpUntil(
            [&] {
                manager.collect();
                return false;
            },
            std::chrono::milliseconds(50));
        last = modelRect();
    }
    ASSERT_EQ(last.top, 28);
    ASSERT_EQ(last.bottom - last.top, 700);
    // The manager answers one request at a time; the window reads each answer in between.
    std::vector<RECT> left;
    int answers = 0;
    while (answers < 100 &&
           t::pumpUntil([&] { return manager.answerOne(); }, std::chrono::milliseconds(500))) {
        ++answers;
        XSync(xdisplay(), False);  // both notices are with the window before it reads them
        t::pumpUntil([] { return false; }, std::chrono::milliseconds(20));
        const RECT now = modelRect();
        if (!EqualRect(&now, &last)) left.push_back(now);
    }
    EXPECT_GT(answers, 1);
    for (const RECT& r : left)
        ADD_FAILURE() << "the window went back to " << r.left << "," << r.top << " " << r.right - r.left
                      << "x" << r.bottom - r.top;
    EXPECT_TRUE(t::pumpUntil([&] {
        manager.answerAll();
        const RECT shown = onScreen();
        return EqualRect(&shown, &last) != FALSE;
    })) << onScreen().top
        << " " << onScreen().bottom - onScreen().top;
    const RECT model = modelRect();
    EXPECT_TRUE(EqualRect(&model, &last));
}

TEST_F(OnDisplay, TheMappedGalleryMatchesItsOffscreenRender) {
    GalleryWindow& w = show(50, 50);
    ASSERT_TRUE(dui::gtk::presenterInstalled());
    t::Image screen = grab(w.GetHWND());
    t::Image offscreen = t::render(w.GetHWND());
    ASSERT_EQ(screen.width, offscreen.width);
    // The rounded corners show whatever lies behind them on screen; compare inside them.
    int differing = 0, compared = 0;
    for (int y = 10; y < screen.height - 10; ++y)
        for (int x = 10; x < screen.width - 10; ++x) {
            const uint32_t a = screen.at(x, y), b = offscreen.at(x, y);
            ++compared;
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
                    8) {
                    ++differing;
                    break;
                }
        }
    if (differing * 200 > compared) {
        screen.savePng(corvo::testpaths::binaryPath("display-screen.png"));
        offscreen.savePng(corvo::testpaths::binaryPath("display-offscreen.png"));
    }
    EXPECT_LE(differing * 200, compared) << differing << " of " << compared << " pixels differ";
}

TEST_F(OnDisplay, XTestClicksAndKeysArriveAsInput) {
    GalleryWindow& w = show(100, 80);
    xclick(screenCenter(w, L"button"));
    EXPECT_TRUE(t::pumpUntil([&] { return w.count(L"click", L"button") == 1; }));
    xclick(screenCenter(w, L"edit"));
    EXPECT_TRUE(t::pumpUntil([&] { return w.GetPaintManager().GetFocus() == w.control(L"edit"); }));
    xkey(XK_a);
    xkey(XK_b);
    xkey(XK_Return);
    EXPECT_TRUE(t::pumpUntil([&] { return w.count(L"return", L"edit") == 1; }));
    EXPECT_EQ(w.control(L"edit")->GetText(), CDuiString(L"ab"));
}

TEST_F(OnDisplay, FocusMovingBetweenOurWindowsCarriesTheOther) {
    GalleryWindow& a = show(0, 0);
    GalleryWindow& b = show(820, 0);
    SetForegroundWindow(a.GetHWND());
    EXPECT_TRUE(t::pumpUntil([&] { return GetFocus() == a.GetHWND(); }));
    a.killFocusTo.clear();
    // The user gives the focus to the other window.
    Window xb = gdk_x11_window_get_xid(gtk_widget_get_window(dui::gtk::toplevelOf(b.GetHWND())));
    XSetInputFocus(xdisplay(), xb, RevertToParent, CurrentTime);
    XFlush(xdisplay());
    EXPECT_TRUE(t::pumpUntil([&] { return GetFocus() == b.GetHWND(); }));
    ASSERT_FALSE(a.killFocusTo.empty());
    EXPECT_EQ(a.killFocusTo.back(), b.GetHWND());
}

namespace {
// A plain child window, as a browser view is.
class ChildView : public CWindowWnd {
protected:
    LPCTSTR GetWindowClassName() const override { return L"DisplayChildView"; }
};
}  // namespace

TEST_F(OnDisplay, AChildWindowIsAPlacedContainerAndAForeignWidgetKeepsItsKeys) {
    GalleryWindow& w = show(60, 60);
    ChildView child;
    HWND c = child.Create(w.GetHWND(), L"child", WS_CHILD | WS_VISIBLE, 0, 300, 200, 200, 100);
    ASSERT_NE(c, nullptr);
    GtkWidget* container = dui::gtk::containerOf(c);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(gtk_widget_get_parent(container), dui::gtk::containerOf(w.GetHWND()));
    EXPECT_EQ(dui::gtk::windowOf(container), c);
    // A foreign widget in the child's container, as a web view would be.
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_size_request(entry, 200, 30);
    gtk_fixed_put(GTK_FIXED(container), entry, 0, 0);
    gtk_widget_show(entry);
    MoveWindow(c, 320, 220, 200, 100, TRUE);
    EXPECT_TRUE(t::pumpUntil([&] {
        GtkAllocation a;
        gtk_widget_get_allocation(container, &a);
        return a.x == 320 && a.y == 220;
    })) << "moving the child window moves its container";
    xclick(screenCenter(w, L"edit"));
    EXPECT_TRUE(t::pumpUntil([&] { return w.GetPaintManager().GetFocus() == w.control(L"edit"); }));
    gtk_widget_grab_focus(entry);
    xkey(XK_x);
    EXPECT_TRUE(t::pumpUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "x"; }));
    EXPECT_TRUE(w.control(L"edit")->GetText().empty()) << "the toolkit did not take the foreign widget's key";
    DestroyWindow(c);
    EXPECT_EQ(dui::gtk::containerOf(c), nullptr);
}

// Another client destroys a window's X window under it (as a window manager's frame destroyed with the
// window still inside does): the window ends, with its child, as if destroyed here, and the life its keeper
// follows expires; nothing is left to draw to.
TEST_F(OnDisplay, AWindowWhoseXWindowAnotherClientDestroyedEnds) {
    GalleryWindow& w = show(60, 60);
    const HWND h = w.GetHWND();
    ChildView child;
    const HWND c = child.Create(h, L"child", WS_CHILD | WS_VISIBLE, 0, 300, 200, 200, 100);
    ASSERT_NE(c, nullptr);
    const std::weak_ptr<const void> life = w.WindowLife();
    ASSERT_FALSE(life.expired());
    const Window id = gdk_x11_window_get_xid(gtk_widget_get_window(dui::gtk::toplevelOf(h)));
    // What this process asked of its windows has reached the server before the other client acts.
    EXPECT_TRUE(t::pumpUntil([&] { return gtk_widget_get_mapped(dui::gtk::containerOf(c)); }));
    XSync(xdisplay(), False);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, id);
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_TRUE(t::pumpUntil([&] { return !IsWindow(h); })) << "the window lives on without its X window";
    EXPECT_TRUE(life.expired());
    EXPECT_FALSE(IsWindow(c));
    EXPECT_EQ(dui::gtk::toplevelOf(h), nullptr);
}

// Showing a window again (after it was hidden, or shown once more while on screen) shows the child
// windows it holds as each was left: one the program hid stays hidden, one it showed shows.
TEST_F(OnDisplay, ShowingAWindowAgainLeavesTheChildrenItHidHidden) {
    GalleryWindow& w = show(60, 60);
    ChildView shownChild, hiddenChild;
    HWND shownOne = shownChild.Create(w.GetHWND(), L"shown", WS_CHILD | WS_VISIBLE, 0, 300, 200, 200, 100);
    HWND hiddenOne = hiddenChild.Create(w.GetHWND(), L"hidden", WS_CHILD | WS_VISIBLE, 0, 300, 200, 200, 100);
    ASSERT_NE(shownOne, nullptr);
    ASSERT_NE(hiddenOne, nullptr);
    ShowWindow(hiddenOne, SW_HIDE);
    auto visible = [](HWND child) { return gtk_widget_get_visible(dui::gtk::containerOf(child)) != FALSE; };
    const struct {
        const char* how;
        bool hideFirst;
    } ways[] = {{"shown once more while on screen", false}, {"hidden, then shown", true}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        if (way.hideFirst) ShowWindow(w.GetHWND(), SW_HIDE);
        ShowWindow(w.GetHWND(), SW_SHOW);
        t::pump();
        EXPECT_TRUE(visible(shownOne));
        EXPECT_FALSE(visible(hiddenOne));
    }
    ShowWindow(hiddenOne, SW_SHOW);
    EXPECT_TRUE(visible(hiddenOne));
    DestroyWindow(shownOne);
    DestroyWindow(hiddenOne);
}

// A see-through window on a screen without compositing (the suite's bare X server) takes the shape of
// what its skin paints: around its rounded panel the window below shows, and the panel has the skin's
// colour.
TEST_F(OnDisplay, ASeeThroughWindowWithoutCompositingIsCutToItsSkin) {
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
    auto& backdrop = owned.emplace_back(std::make_unique<GalleryWindow>());
    windows.push_back(backdrop.get());
    backdrop->skinFile = L"xml\\backdrop.xml";
    HWND below = backdrop->open();
    ASSERT_NE(below, nullptr);
    MoveWindow(below, 100, 100, 300, 200, TRUE);
    ASSERT_TRUE(t::pumpUntil([&] { return backdrop->paints > 0; }));
    auto& panel = owned.emplace_back(std::make_unique<GalleryWindow>());
    windows.push_back(panel.get());
    panel->skinFile = L"xml\\seethrough.xml";
    HWND above = panel->open(nullptr, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST);
    ASSERT_NE(above, nullptr);
    MoveWindow(above, 150, 150, 200, 100, TRUE);
    EXPECT_NE(GetWindowLongW(above, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
    // The skin (seethrough.xml): the panel #CC3060C0 inset by 20, corners rounded by 16, nothing around.
    constexpr uint32_t kBelow = 0xFFFFFFFFu, kPanel = 0xFF3060C0u;
    const struct {
        int x, y;
        uint32_t colour;
    } points[] = {{2, 2, kBelow},    {100, 10, kBelow}, {190, 50, kBelow}, {20, 20, kBelow},
                  {179, 79, kBelow}, {100, 50, kPanel}, {24, 50, kPanel},  {100, 22, kPanel}};
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 8)
                return false;
        return true;
    };
    t::Image screen;
    auto matches = [&] {
        screen = grab(above);
        if (screen.width != 200 || screen.height != 100) return false;
        for (const auto& p : points)
            if (!near(screen.at(p.x, p.y), p.colour)) return false;
        return true;
    };
    EXPECT_TRUE(t::pumpUntil(matches));
    ASSERT_EQ(screen.width, 200);
    for (const auto& p : points)
        EXPECT_TRUE(near(screen.at(p.x, p.y), p.colour))
            << p.x << "," << p.y << ": " << std::hex << screen.at(p.x, p.y) << ", not " << p.colour;
}

TEST(DisplayScale, GdkScaleTwoReadsAs192Dpi) {
    if (std::getenv("CORVO_SCALE_PROBE")) {
        // The probe: a fresh process started with GDK_SCALE=2.
        GalleryWindow::UseGalleryResources();
        GalleryWindow w;
        ASSERT_NE(w.open(), nullptr);
        HDC dc = GetDC(nullptr);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 192);
        ReleaseDC(nullptr, dc);
        EXPECT_EQ(dui::gtk::scaleFactor(), 2);
        DestroyWindow(w.GetHWND());
        return;
    }
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    ASSERT_NE(self, nullptr);
    gchar* argv[] = {self, const_cast<gchar*>("--gtest_filter=DisplayScale.*"), nullptr};
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "GDK_SCALE", "2", TRUE);
    env = g_environ_setenv(env, "CORVO_SCALE_PROBE", "1", TRUE);
    gint status = -1;
    gchar* out = nullptr;
    const gboolean ran =
        g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, nullptr);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << (out ? out : "");
    g_free(out);
    g_strfreev(env);
    g_free(self);
}
