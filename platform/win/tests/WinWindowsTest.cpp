// The window model and input queueing, headless: geometry and its messages, visibility and
// activation, focus, capture, z-order bands, monitors, cross-thread calls, double clicks, hover and
// leave, non-client hit tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "WinInput.h"
#include "WinShellIcons.h"
#include "WinWindows.h"

namespace {

// Drives the emulated windowing and input calls without a display and compares the messages each
// window receives with exact expectations. The fixture registers two window classes that share one
// window procedure, and that procedure writes what it receives into the fixture's log through a
// global pointer. A test typically makes windows, clears the log, performs one action and reads
// the log back per window. Input and posted messages only reach the log once the test pumps the
// queue, whereas moving, showing and creating log while the call runs. The procedure's fixed
// minimum size of 50 x 40 and its settable hit-test answer shape several expected results.
struct Log {
    std::vector<std::tuple<HWND, UINT, WPARAM, LPARAM>> entries;
    // The answer given to WM_NCHITTEST. A test changes it to make the same press land on the
    // caption instead of the client area.
    LRESULT hitTest = HTCLIENT;
    // Keeps the order of arrival and any repeats, so comparing the result with a list checks
    // sequence and count as well as presence.
    std::vector<UINT> of(HWND w) const {
        std::vector<UINT> out;
        for (auto& [h, m, wp, lp] : entries)
            if (h == w) out.push_back(m);
        return out;
    }
    // Matches window, message and wParam exactly but ignores lParam, order and count. Use of()
    // where a second copy of a message must fail the test.
    bool has(HWND w, UINT message, WPARAM wParam) const {
        for (auto& [h, m, wp, lp] : entries)
            if (h == w && m == message && wp == wParam) return true;
        return false;
    }
};
// A window procedure is a plain function with no fixture argument, so it reaches the current
// test's log through this pointer. It must be set whenever a window of these classes can receive a
// message, because logProc dereferences it unchecked.
Log* g_log = nullptr;

// Hit tests are logged and answered from the log's setting. Creation's first message, size queries
// and paints are left out of the log so that the expected lists hold only what the tests are
// about; everything but the hit test and the size query still gets default handling.
LRESULT logProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_NCHITTEST) {
        g_log->entries.emplace_back(w, m, wp, lp);
        return g_log->hitTest;
    }
    if (m != WM_NCCREATE && m != WM_GETMINMAXINFO && m != WM_PAINT) g_log->entries.emplace_back(w, m, wp, lp);
    if (m == WM_GETMINMAXINFO) {
        // The minimum that the clamping tests rely on: a request for 10 x 10 ends up as 50 x 40.
        reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = POINT{50, 40};
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

class WinWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any window exists, since creating one already calls logProc.
        g_log = &log;
        WNDCLASSEXW cls{};
        cls.lpfnWndProc = &logProc;
        cls.lpszClassName = L"WinWindowsTest";
        ASSERT_NE(RegisterClassExW(&cls), 0);
        WNDCLASSEXW dbl = cls;
        // The second class differs only in asking for double clicks, so a difference in behaviour
        // between the two comes from this style.
        dbl.style = CS_DBLCLKS;
        dbl.lpszClassName = L"WinWindowsDouble";
        ASSERT_NE(RegisterClassExW(&dbl), 0);
    }
    // Windows go first, while g_log still points at the log, because destroying them sends
    // messages to logProc. The queue is then drained before the window, input and message state is
    // reset, and the pointer is cleared last.
    void TearDown() override {
        for (HWND w : made)
            if (IsWindow(w)) DestroyWindow(w);
        plat::messages::pumpPending();
        plat::windows::resetForTests();
        plat::input::resetForTests();
        plat::messages::resetForTests();
        g_log = nullptr;
    }
    // Takes the rectangle as edges and passes width and height on: the default {10, 20, 110, 220}
    // is a 100 x 200 window at 10,20. For a child the left and top are relative to the parent.
    // Each handle is remembered for TearDown.
    HWND make(DWORD style = WS_POPUP, DWORD ex = 0, HWND parent = nullptr, RECT r = {10, 20, 110, 220},
              const wchar_t* cls = L"WinWindowsTest", const wchar_t* title = L"w") {
        HWND w = CreateWindowExW(ex, cls, title, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                 parent, nullptr, nullptr, nullptr);
        made.push_back(w);
        return w;
    }
    Log log;
    std::vector<HWND> made;
};

}  // namespace

TEST_F(WinWindows, MovingSendsMoveAndSizeOnlyForWhatChangedAndHonoursTheMinimumSize) {
    HWND w = make();
    log.entries.clear();
    // Same 100 x 200 size at a new place, so WM_SIZE must not appear.
    MoveWindow(w, 30, 40, 100, 200, TRUE);
    EXPECT_EQ(log.of(w), (std::vector<UINT>{WM_MOVE}));
    log.entries.clear();
    // SWP_NOMOVE makes the 0,0 position ignored; only the size changes, and the requested 10 x 10
    // is raised to the minimum.
    SetWindowPos(w, nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(log.of(w), (std::vector<UINT>{WM_SIZE}));
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, 50) << "clamped by WM_GETMINMAXINFO";
    EXPECT_EQ(r.bottom - r.top, 40);
    log.entries.clear();
    // Exactly the place and the clamped size the window already has, so nothing is sent.
    MoveWindow(w, 30, 40, 50, 40, TRUE);
    EXPECT_TRUE(log.of(w).empty());
}

// The window manager's sizes (what the presenter reports) keep within the minimum the window answers, as
// a user's sizing does: the edge that was dragged stops there and the opposite one stays.
TEST_F(WinWindows, ConfiguredSizesKeepToTheMinimumSize) {
    struct Case {
        const char* what;
        RECT reported;
        // The edge that did not move is the anchor. With the left edge dragged to 90, the width
        // would be 20; the right edge stays at 110 and the left becomes 110 - 50 = 60.
        RECT kept;
    };
    // The window lies at 10,20 - 110,220; its minimum is 50 x 40.
    const Case cases[] = {
        {"right edge in", {10, 20, 30, 220}, {10, 20, 60, 220}},
        {"left edge in", {90, 20, 110, 220}, {60, 20, 110, 220}},
        {"top edge down", {10, 200, 110, 220}, {10, 180, 110, 220}},
        {"lower-right corner up and left", {10, 20, 30, 30}, {10, 20, 60, 60}},
        {"upper-left corner down and right", {100, 210, 110, 220}, {60, 180, 110, 220}},
        {"moved and grown", {200, 300, 500, 700}, {200, 300, 500, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh window per case, so each report is compared with the same starting rectangle and
        // not with the previous case's result.
        HWND w = make();
        plat::windows::configured(w, c.reported);
        RECT r;
        GetWindowRect(w, &r);
        EXPECT_EQ(r.left, c.kept.left);
        EXPECT_EQ(r.top, c.kept.top);
        EXPECT_EQ(r.right, c.kept.right);
        EXPECT_EQ(r.bottom, c.kept.bottom);
        DestroyWindow(w);
    }
}

TEST_F(WinWindows, CreationSendsSizeThenMoveAfterCreateAndBeforeShowing) {
    struct Case {
        const char* what;
        DWORD style;
        std::vector<UINT> messages;
    };
    for (const Case& c :
         {Case{"hidden", WS_POPUP, {WM_CREATE, WM_SIZE, WM_MOVE}},
          Case{"visible", WS_POPUP | WS_VISIBLE, {WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}}}) {
        // Cleared before the window is made, because the messages sent during creation are the
        // ones under test.
        log.entries.clear();
        HWND w = make(c.style, 0, nullptr, RECT{10, 20, 110, 220});
        std::vector<UINT> first = log.of(w);
        // Only the leading messages are compared; a visible window may get more afterwards, such
        // as those of activation. Taking the smaller length keeps resize from padding a short list
        // with zeros.
        first.resize(std::min(first.size(), c.messages.size()));
        EXPECT_EQ(first, c.messages) << c.what;
        for (auto& [h, m, wp, lp] : log.entries) {
            if (h != w) continue;
            if (m == WM_SIZE) {
                EXPECT_EQ(wp, static_cast<WPARAM>(SIZE_RESTORED)) << c.what;
                // The size is that of the rectangle: 110 - 10 = 100 wide and 220 - 20 = 200 high.
                EXPECT_EQ(lp, MAKELPARAM(100, 200)) << c.what;
            }
            if (m == WM_MOVE) {
                EXPECT_EQ(lp, MAKELPARAM(10, 20)) << c.what;
            }
        }
    }
}

TEST_F(WinWindows, ChildGeometryIsRelativeToItsParent) {
    HWND parent = make();
    HWND child = make(WS_CHILD | WS_VISIBLE, 0, parent, RECT{5, 6, 25, 36});
    RECT r;
    GetWindowRect(child, &r);
    // The parent's 10,20 plus the child's 5,6.
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 26);
    // The child is not moved itself, yet its screen position follows: 100 + 5 + 1 = 106 and 100 +
    // 6 + 2 = 108 for the point below.
    MoveWindow(parent, 100, 100, 100, 200, TRUE);
    POINT p{1, 2};
    ClientToScreen(child, &p);
    EXPECT_EQ(p.x, 106);
    EXPECT_EQ(p.y, 108);
    EXPECT_TRUE(IsChild(parent, child));
    EXPECT_EQ(GetAncestor(child, GA_ROOT), parent);
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(child)) << "children go with their parent";
}

TEST_F(WinWindows, ShowingActivatesAndFocusesUnlessAskedNotTo) {
    HWND a = make(), b = make(), quiet = make(WS_POPUP, WS_EX_NOACTIVATE);
    ShowWindow(a, SW_SHOW);
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(GetFocus(), a);
    log.entries.clear();
    ShowWindow(b, SW_SHOW);
    EXPECT_EQ(GetFocus(), b);
    EXPECT_TRUE(log.has(a, WM_KILLFOCUS, reinterpret_cast<WPARAM>(b)))
        << "the kill carries the window that takes it";
    EXPECT_TRUE(log.has(b, WM_SETFOCUS, reinterpret_cast<WPARAM>(a)));
    // Two separate ways to show without taking focus: the window's own WS_EX_NOACTIVATE style, and
    // the show command used on the next line. Focus has to stay on b through both.
    ShowWindow(quiet, SW_SHOW);
    ShowWindow(a, SW_SHOWNOACTIVATE);
    EXPECT_EQ(GetFocus(), b);
    EXPECT_TRUE(IsWindowVisible(quiet));
    // Hiding the focused window leaves no focus at all; it does not pass to a, although a is still
    // visible.
    ShowWindow(b, SW_HIDE);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_FALSE(IsWindowVisible(b));
}

TEST_F(WinWindows, DisablingDropsFocusAndInput) {
    HWND w = make();
    ShowWindow(w, SW_SHOW);
    // EnableWindow returns whether the window was disabled before the call, hence FALSE here and
    // TRUE when it is enabled again at the end.
    EXPECT_EQ(EnableWindow(w, FALSE), FALSE);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(SetFocus(w), nullptr) << "a disabled window takes no focus";
    plat::messages::pumpPending();  // the taskbar's announcement of the shown window
    log.entries.clear();
    plat::input::mouseButton(w, plat::input::Button::Left, true, POINT{5, 5});
    plat::messages::pumpPending();
    // Empty means that not even a hit test was sent to the disabled window.
    EXPECT_TRUE(log.of(w).empty());
    EXPECT_EQ(EnableWindow(w, TRUE), TRUE);
}

// The desktop announces a taskbar button to each top-level window other than a tool window, once, the
// first time it is shown.
TEST_F(WinWindows, TheTaskbarButtonIsAnnouncedOnceToShownTopLevelWindows) {
    const UINT announcement = RegisterWindowMessageW(L"TaskbarButtonCreated");
    ASSERT_GE(announcement, 0xC000u);
    HWND plain = make();
    HWND tool = make(WS_POPUP, WS_EX_TOOLWINDOW);
    HWND child = make(WS_CHILD, 0, plain, RECT{0, 0, 5, 5});
    HWND hidden = make();
    HWND visibleStyle = make(WS_POPUP | WS_VISIBLE);
    // Shown, hidden and shown again, so an announcement on every showing would give a count of 2
    // for the plain window.
    for (HWND w : {plain, tool, child}) {
        ShowWindow(w, SW_SHOW);
        ShowWindow(w, SW_HIDE);
        ShowWindow(w, SW_SHOWNORMAL);
    }
    // The announcement arrives through the queue, so counting before this would find none.
    plat::messages::pumpPending();
    const auto announced = [&](HWND w) {
        const std::vector<UINT> got = log.of(w);
        return std::count(got.begin(), got.end(), announcement);
    };
    EXPECT_EQ(announced(plain), 1);
    EXPECT_EQ(announced(tool), 0);
    EXPECT_EQ(announced(child), 0);
    EXPECT_EQ(announced(hidden), 0);
    EXPECT_EQ(announced(visibleStyle), 1) << "made visible";
}

TEST_F(WinWindows, TopmostWindowsStayInFrontOfTheOthers) {
    HWND top = make(WS_POPUP, WS_EX_TOPMOST), a = make(), b = make();
    // HWND_TOP raises a only within the ordinary windows; it cannot pass the topmost one.
    SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(plat::windows::zOrder().front(), top);
    SetWindowPos(b, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(plat::windows::zOrder().front(), b);
    EXPECT_TRUE(GetWindowLongW(b, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // Losing topmost puts b at the front of the ordinary windows, directly behind top and ahead of
    // a.
    SetWindowPos(b, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const auto z = plat::windows::zOrder();
    EXPECT_EQ(z.front(), top);
    EXPECT_EQ(z[1], b);
}

TEST_F(WinWindows, FindsTopLevelWindowsByClassAndTitle) {
    HWND a = make(WS_POPUP, 0, nullptr, {0, 0, 10, 10}, L"WinWindowsTest", L"one");
    HWND b = make(WS_POPUP, 0, nullptr, {0, 0, 10, 10}, L"WinWindowsDouble", L"two");
    // A child whose class and title match the searches below, so a lookup that considered children
    // would return it.
    make(WS_CHILD, 0, a, {0, 0, 1, 1}, L"WinWindowsTest", L"two");
    EXPECT_EQ(FindWindowW(L"WinWindowsTest", L"one"), a);
    EXPECT_EQ(FindWindowW(nullptr, L"two"), b) << "children are not top-level";
    EXPECT_EQ(FindWindowW(L"WinWindowsTest", L"two"), nullptr);
}

TEST_F(WinWindows, MonitorsWorkAreaAndDpiAreSettableHeadless) {
    // Two monitors side by side. Only the primary one has a work area smaller than its bounds, 760
    // against 800, which shows which monitor an answer came from.
    plat::windows::setMonitors({{RECT{0, 0, 1000, 800}, RECT{0, 0, 1000, 760}, true},
                                {RECT{1000, 0, 2000, 800}, RECT{1000, 0, 2000, 800}, false}});
    HWND w = make(WS_POPUP, 0, nullptr, RECT{1200, 10, 1300, 60});
    MONITORINFO info{};
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info));
    EXPECT_EQ(info.rcMonitor.left, 1000);
    EXPECT_EQ(info.dwFlags, 0u);
    RECT work;
    // Reports the primary monitor's work area, even though the window lies on the second.
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.bottom, 760);
    EXPECT_EQ(MonitorFromPoint(POINT{5000, 5000}, MONITOR_DEFAULTTONULL), nullptr);
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    // The device context obtained earlier must report the new value, so the DPI is read at each
    // query.
    plat::windows::setDpi(192);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 192);
    ReleaseDC(nullptr, dc);
    ShowWindow(w, SW_MAXIMIZE);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 1000) << "maximised on its own monitor's work area";
    // Restoring brings back the rectangle from before maximising, with its left edge at 1200.
    ShowWindow(w, SW_RESTORE);
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 1200);
}

TEST_F(WinWindows, WindowFunctionsFromAnotherThreadRunOnTheOwner) {
    HWND w = make();
    std::atomic<bool> done{false};
    std::thread other([&] {
        MoveWindow(w, 1, 2, 60, 70, TRUE);
        done = true;
    });
    // The move is carried out on this thread, so it must pump before joining; joining first would
    // leave the request unserved. The flag is atomic because both threads use it.
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return done.load(); }, std::chrono::seconds(5)));
    other.join();
    // The log is touched by the window procedure only, which ran here.
    EXPECT_TRUE(log.has(w, WM_SIZE, SIZE_RESTORED));
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 1);
}

TEST_F(WinWindows, DoubleClicksOnlyForClassesThatAskForThem) {
    struct Case {
        const wchar_t* cls;
        UINT second;
    } cases[] = {{L"WinWindowsTest", WM_LBUTTONDOWN}, {L"WinWindowsDouble", WM_LBUTTONDBLCLK}};
    for (const Case& c : cases) {
        HWND w = make(WS_POPUP, 0, nullptr, {0, 0, 100, 100}, c.cls);
        // Each case starts from clean input state, so that its first press counts as a first
        // click.
        plat::input::resetForTests();
        log.entries.clear();
        for (int i = 0; i < 2; ++i) {
            plat::input::mouseButton(w, plat::input::Button::Left, true, POINT{10, 10});
            plat::input::mouseButton(w, plat::input::Button::Left, false, POINT{10, 10});
        }
        plat::messages::pumpPending();
        std::vector<UINT> buttons;
        for (UINT m : log.of(w))
            if (m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK) buttons.push_back(m);
        EXPECT_EQ(buttons, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, c.second, WM_LBUTTONUP}));
    }
}

TEST_F(WinWindows, CaptionPressesBecomeNonClientAndCaptureRoutesMoves) {
    HWND w = make(), other = make(WS_POPUP, 0, nullptr, {300, 300, 400, 400});
    log.hitTest = HTCAPTION;
    log.entries.clear();
    // The hit-test code comes back to the caller at once, while the button message waits in the
    // queue until the pump below.
    EXPECT_EQ(plat::input::mouseButton(w, plat::input::Button::Left, true, POINT{5, 5}), HTCAPTION);
    plat::messages::pumpPending();
    EXPECT_TRUE(log.has(w, WM_NCLBUTTONDOWN, static_cast<WPARAM>(HTCAPTION)));
    log.hitTest = HTCLIENT;
    SetCapture(w);
    log.entries.clear();
    // The point is in the other window's coordinates: 0,0 there is 300,300 on screen, which is
    // 290,280 from the capturing window's corner at 10,20. The list below also shows that no hit
    // test is asked during capture.
    plat::input::mouseMove(other, POINT{0, 0});
    plat::messages::pumpPending();
    ASSERT_EQ(log.of(w), (std::vector<UINT>{WM_MOUSEMOVE}));
    EXPECT_EQ(std::get<3>(log.entries[0]), MAKELPARAM(290, 280)) << "in the capturing window's coordinates";
    ReleaseCapture();
}

TEST_F(WinWindows, LeaveAndHoverFollowTracking) {
    HWND a = make(), b = make(WS_POPUP, 0, nullptr, {300, 300, 400, 400});
    TRACKMOUSEEVENT track{};
    track.dwFlags = TME_LEAVE | TME_HOVER;
    track.hwndTrack = a;
    track.dwHoverTime = 10;
    // The pointer has to be over the window before tracking is requested for it.
    plat::input::mouseMove(a, POINT{3, 4});
    ASSERT_TRUE(TrackMouseEvent(&track));
    EXPECT_TRUE(
        plat::messages::pumpUntil([&] { return log.has(a, WM_MOUSEHOVER, 0); }, std::chrono::seconds(5)));
    log.entries.clear();
    // Entering b is what ends a's tracking and produces the leave message.
    plat::input::mouseMove(b, POINT{1, 1});
    plat::messages::pumpPending();
    EXPECT_EQ(log.of(a), (std::vector<UINT>{WM_MOUSELEAVE}));
    // Without a capture each motion asks the window's hit test first, at the screen point.
    EXPECT_EQ(log.of(b), (std::vector<UINT>{WM_NCHITTEST, WM_MOUSEMOVE}));
    EXPECT_TRUE(log.has(b, WM_NCHITTEST, 0));
    for (auto& [h, m, wp, lp] : log.entries) {
        if (h == b && m == WM_NCHITTEST) {
            // Window b starts at 300,300 and the move was to 1,1 inside it.
            EXPECT_EQ(lp, MAKELPARAM(301, 301));
        }
    }
}

TEST_F(WinWindows, RoundRegionsCutTheCorners) {
    // The corner ellipses are 20 x 20, so each corner is rounded with radius 10. The point 0,0
    // falls outside the curve, while 50,0 on the straight top edge is inside.
    HRGN r = CreateRoundRectRgn(0, 0, 100, 50, 20, 20);
    EXPECT_FALSE(PtInRegion(r, 0, 0));
    EXPECT_TRUE(PtInRegion(r, 10, 10));
    EXPECT_TRUE(PtInRegion(r, 50, 0));
    // The right and bottom edges are exclusive, so 99,49 is the last point of the bounding box and
    // is lost to the rounding, not to the bounds.
    EXPECT_FALSE(PtInRegion(r, 99, 49));
    HWND w = make();
    // From here the window owns the region; the test must not delete it.
    SetWindowRgn(w, r, TRUE);
    EXPECT_EQ(plat::windows::windowRegion(w), r);
    DestroyWindow(w);  // the window frees its region (ASan)
}

// The display says which modifiers are held when the keyboard comes back: one the key state still holds
// from a press whose release went elsewhere is released (a message, so it follows the keys before it);
// one still held stays held; nothing is made up for keys never pressed here.
TEST_F(WinWindows, ModifiersLetGoElsewhereAreReleasedWhenTheDisplaySaysSo) {
    struct Case {
        const char* what;
        int pressed;  // 0: none
        bool shift, control, alt;
        bool releaseSent;
    };
    const Case cases[] = {
        {"Control let go elsewhere", VK_CONTROL, false, false, false, true},
        {"Control still held", VK_CONTROL, false, true, false, false},
        {"Shift let go elsewhere", VK_SHIFT, false, false, false, true},
        {"Alt let go elsewhere", VK_MENU, false, false, false, true},
        {"Alt still held", VK_MENU, false, false, true, false},
        {"nothing pressed", 0, false, false, false, false},
    };
    // One window and one key state serve all the cases, which is why each must end with the
    // modifiers released.
    HWND w = make();
    ShowWindow(w, SW_SHOW);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pressed) plat::input::key(w, static_cast<UINT>(c.pressed), true);
        // The press must be processed before the display's report, so that the key state already
        // holds the modifier.
        plat::messages::pumpPending();
        log.entries.clear();
        plat::input::modifiersHeld(w, c.shift, c.control, c.alt);
        plat::messages::pumpPending();
        // Alt's release can come as WM_SYSKEYUP where the others use WM_KEYUP, so either counts.
        const bool released = log.has(w, WM_KEYUP, static_cast<WPARAM>(c.pressed)) ||
                              log.has(w, WM_SYSKEYUP, static_cast<WPARAM>(c.pressed));
        EXPECT_EQ(released, c.releaseSent);
        if (c.pressed) {
            // A negative GetKeyState means the key is down, so the state must agree with whether a
            // release was sent.
            EXPECT_EQ(GetKeyState(c.pressed) < 0, !c.releaseSent);
        }
        // A letter after it is a plain key unless Alt is really held.
        log.entries.clear();
        plat::input::key(w, 'A', true);
        plat::input::key(w, 'A', false);
        plat::messages::pumpPending();
        const bool altStillHeld = c.pressed == VK_MENU && c.alt;
        // With Alt down a letter arrives as WM_SYSKEYDOWN instead of WM_KEYDOWN. A stuck Alt would
        // therefore show here, while a held Control leaves the letter a WM_KEYDOWN.
        EXPECT_EQ(log.has(w, WM_SYSKEYDOWN, 'A'), altStillHeld);
        EXPECT_EQ(log.has(w, WM_KEYDOWN, 'A'), !altStillHeld);
        // Whatever the case left held is let go before the next.
        for (int vk : {VK_SHIFT, VK_CONTROL, VK_MENU}) plat::input::key(w, static_cast<UINT>(vk), false);
        plat::messages::pumpPending();
    }
}
