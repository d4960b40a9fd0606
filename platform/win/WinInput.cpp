// Input queueing: the pointer's position, held buttons, leave and hover tracking, and the memory of the
// last press for double clicks. Main-thread state, guarded anyway since any thread may ask for it.
#include "WinInput.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr UINT_PTR kHoverTimer = 0x7FFF0A11;
constexpr int kDoubleClickSlop = 4;

struct InputState {
    std::mutex mutex;
    POINT cursor{};
    HWND leaveTracked = nullptr;
    HWND hoverTracked = nullptr;
    UINT hoverMs = 400;
    WPARAM buttons = 0;
    HWND lastWindow = nullptr;
    plat::input::Button lastButton = plat::input::Button::Left;
    POINT lastPoint{};
    SteadyClock::time_point lastTime{};
    bool lastWasDouble = false;
};

InputState& state() {
    static InputState* s = new InputState;  // never destroyed
    return *s;
}

WPARAM buttonFlag(plat::input::Button b) {
    switch (b) {
        case plat::input::Button::Left:
            return MK_LBUTTON;
        case plat::input::Button::Right:
            return MK_RBUTTON;
        case plat::input::Button::Middle:
            return MK_MBUTTON;
    }
    return 0;
}

UINT buttonMessage(plat::input::Button b, int kind) {  // kind 0 down, 1 up, 2 double
    const UINT base = b == plat::input::Button::Left    ? WM_LBUTTONDOWN
                      : b == plat::input::Button::Right ? WM_RBUTTONDOWN
                                                        : WM_MBUTTONDOWN;
    return base + static_cast<UINT>(kind);
}

// Where pointer input for `window` goes, and the point in the target's client pixels.
HWND route(HWND window, POINT client, POINT* targetPoint, POINT* screen) {
    POINT s = client;
    ClientToScreen(window, &s);
    *screen = s;
    HWND target = GetCapture();
    if (!target) target = window;
    POINT p = s;
    ScreenToClient(target, &p);
    *targetPoint = p;
    return target;
}

void hoverFired(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    POINT p;
    {
        auto& st = state();
        std::lock_guard guard(st.mutex);
        if (st.hoverTracked != window) return;
        st.hoverTracked = nullptr;
        p = st.cursor;
    }
    ScreenToClient(window, &p);
    PostMessageW(window, WM_MOUSEHOVER, plat::input::keyFlags(), MAKELPARAM(p.x, p.y));
}

void restartHover(HWND window) {
    UINT ms;
    {
        auto& st = state();
        std::lock_guard guard(st.mutex);
        if (st.hoverTracked != window) return;
        ms = st.hoverMs;
    }
    SetTimer(window, kHoverTimer, ms, &hoverFired);
}

void leaveIfTracked(HWND stillIn) {
    HWND leaving = nullptr;
    {
        auto& st = state();
        std::lock_guard guard(st.mutex);
        if (!st.leaveTracked || st.leaveTracked == stillIn) return;
        leaving = st.leaveTracked;
        st.leaveTracked = nullptr;
        if (st.hoverTracked == leaving) st.hoverTracked = nullptr;
    }
    KillTimer(leaving, kHoverTimer);
    PostMessageW(leaving, WM_MOUSELEAVE, 0, 0);
}

}  // namespace

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
    if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) return 0;
    auto& st = state();
    HWND window = track->hwndTrack;
    if (!IsWindow(window)) return 0;
    if (track->dwFlags & TME_CANCEL) {
        std::lock_guard guard(st.mutex);
        if ((track->dwFlags & TME_LEAVE) && st.leaveTracked == window) st.leaveTracked = nullptr;
        if ((track->dwFlags & TME_HOVER) && st.hoverTracked == window) st.hoverTracked = nullptr;
        return 1;
    }
    bool hover = false;
    {
        std::lock_guard guard(st.mutex);
        if (track->dwFlags & TME_LEAVE) st.leaveTracked = window;
        if (track->dwFlags & TME_HOVER) {
            st.hoverTracked = window;
            st.hoverMs = track->dwHoverTime == HOVER_DEFAULT ? 400 : std::max<DWORD>(1, track->dwHoverTime);
            hover = true;
        }
    }
    if (hover) restartHover(window);
    return 1;
}

BOOL GetCursorPos(POINT* point) {
    if (!point) return 0;
    if (auto* p = plat::windows::presenter(); p && p->pointerPosition(point)) return 1;
    auto& st = state();
    std::lock_guard guard(st.mutex);
    *point = st.cursor;
    return 1;
}

BOOL SetCursorPos(int x, int y) {
    auto& st = state();
    std::lock_guard guard(st.mutex);
    st.cursor = POINT{x, y};
    return 1;
}

namespace plat::input {

WPARAM keyFlags() {
    WPARAM flags = 0;
    if (GetKeyState(VK_SHIFT) < 0) flags |= MK_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0) flags |= MK_CONTROL;
    auto& st = state();
    std::lock_guard guard(st.mutex);
    return flags | st.buttons;
}

void mouseMove(HWND window, POINT client) {
    POINT p, screen;
    HWND target = route(window, client, &p, &screen);
    if (!IsWindow(target) || (!GetCapture() && !IsWindowEnabled(target))) return;
    {
        auto& st = state();
        std::lock_guard guard(st.mutex);
        st.cursor = screen;
    }
    leaveIfTracked(target);
    restartHover(target);
    // Each motion asks the window where the pointer is, as a press does: windows that draw their own
    // frame learn of the pointer over them from the hit test (the desktop lyric's hover look). Under a
    // capture the window has asked for every motion and no hit test is made. The motion itself stays
    // WM_MOUSEMOVE whatever the answer: the toolkit's hover and leave handling reads only that.
    if (!GetCapture()) SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    if (!IsWindow(target)) return;
    PostMessageW(target, WM_MOUSEMOVE, keyFlags(), MAKELPARAM(p.x, p.y));
}

LRESULT mouseButton(HWND window, Button button, bool down, POINT client) {
    POINT p, screen;
    HWND target = route(window, client, &p, &screen);
    if (!IsWindow(target) || (!GetCapture() && !IsWindowEnabled(target))) return HTNOWHERE;
    auto& st = state();
    {
        std::lock_guard guard(st.mutex);
        st.cursor = screen;
        if (down)
            st.buttons |= buttonFlag(button);
        else
            st.buttons &= ~buttonFlag(button);
    }
    if (!down) {
        PostMessageW(target, buttonMessage(button, 1), keyFlags(), MAKELPARAM(p.x, p.y));
        return HTCLIENT;
    }
    const LRESULT hit =
        GetCapture() ? HTCLIENT : SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    bool isDouble;
    {
        std::lock_guard guard(st.mutex);
        const auto now = SteadyClock::now();
        isDouble = (plat::messages::classStyle(target) & CS_DBLCLKS) && !st.lastWasDouble &&
                   st.lastWindow == target && st.lastButton == button &&
                   now - st.lastTime <= std::chrono::milliseconds(GetDoubleClickTime()) &&
                   std::abs(st.lastPoint.x - screen.x) <= kDoubleClickSlop &&
                   std::abs(st.lastPoint.y - screen.y) <= kDoubleClickSlop;
        st.lastWasDouble = isDouble;
        st.lastWindow = target;
        st.lastButton = button;
        st.lastPoint = screen;
        st.lastTime = now;
    }
    auto* presenter = plat::windows::presenter();
    if (!presenter) {
        // Headless, a press activates its top-level as the window manager would.
        HWND root = GetAncestor(target, GA_ROOT);
        if (root && GetActiveWindow() != root && !(GetWindowLongW(root, GWL_EXSTYLE) & WS_EX_NOACTIVATE))
            SetActiveWindow(root);
    }
    if (hit != HTCLIENT && button == Button::Left) {
        PostMessageW(target, isDouble ? WM_NCLBUTTONDBLCLK : WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit),
                     MAKELPARAM(screen.x, screen.y));
        if (!isDouble && presenter && (hit == HTCAPTION || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT)))
            presenter->beginDrag(target, hit, screen);
        return hit;
    }
    PostMessageW(target, buttonMessage(button, isDouble ? 2 : 0), keyFlags(), MAKELPARAM(p.x, p.y));
    return HTCLIENT;
}

void mouseWheel(HWND window, POINT client, int delta) {
    POINT p, screen;
    HWND target = route(window, client, &p, &screen);
    if (!IsWindow(target) || !IsWindowEnabled(target)) return;
    const WPARAM wParam =
        keyFlags() | (static_cast<WPARAM>(static_cast<WORD>(static_cast<short>(delta))) << 16);
    PostMessageW(target, WM_MOUSEWHEEL, wParam, MAKELPARAM(screen.x, screen.y));
}

void mouseLeft(HWND window) {
    HWND leaving = nullptr;
    {
        auto& st = state();
        std::lock_guard guard(st.mutex);
        if (st.leaveTracked != window || GetCapture() == window) return;
        leaving = st.leaveTracked;
        st.leaveTracked = nullptr;
        if (st.hoverTracked == leaving) st.hoverTracked = nullptr;
    }
    KillTimer(leaving, kHoverTimer);
    PostMessageW(leaving, WM_MOUSELEAVE, 0, 0);
}

// Alt as the keys queued so far have it (the key state follows only as messages are taken).
static thread_local bool altQueued = false;

void key(HWND window, UINT virtualKey, bool down) {
    if (!IsWindow(window) || !IsWindowEnabled(window)) return;
    // The key state changes when the message is taken from the queue, so a handler sees the state
    // of its own moment; Alt is judged from the keys queued so far.
    if (virtualKey == static_cast<UINT>(VK_MENU)) altQueued = down;
    const bool alt = altQueued && virtualKey != static_cast<UINT>(VK_MENU);
    const UINT message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    const LPARAM lParam = down ? 1 : static_cast<LPARAM>(0xC0000001u);
    PostMessageW(window, message, virtualKey, lParam);
}

void modifiersHeld(HWND window, bool shift, bool control, bool alt) {
    const struct {
        int virtualKey;
        bool held;
    } modifiers[] = {{VK_SHIFT, shift}, {VK_CONTROL, control}, {VK_MENU, alt}};
    for (const auto& m : modifiers) {
        // A release already queued and not yet taken makes this one a second release, which is harmless.
        const bool stateHolds = GetKeyState(m.virtualKey) < 0 || (m.virtualKey == VK_MENU && altQueued);
        if (!m.held && stateHolds) key(window, static_cast<UINT>(m.virtualKey), false);
    }
}

void character(HWND window, wchar_t ch) {
    if (!IsWindow(window) || !IsWindowEnabled(window)) return;
    PostMessageW(window, WM_CHAR, static_cast<WPARAM>(ch), 1);
}

void resetForTests() {
    {
        auto& st = state();
        std::lock_guard guard(st.mutex);
        st.leaveTracked = st.hoverTracked = nullptr;
        st.buttons = 0;
        st.lastWindow = nullptr;
        st.lastWasDouble = false;
        st.cursor = POINT{};
    }
    altQueued = false;
    plat::keyboard::reset();
}

}  // namespace plat::input
