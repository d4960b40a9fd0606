// The window model: one record per window that is not message-only, under one mutex. Messages go out
// and the presenter is told after the mutex is released; window procedures may call back in.
// Over 1,000 lines: every function here reads or changes that one model under its one lock, which stays
// private to this file so nothing else can touch a window's record unlocked.
#include "WinWindows.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "WinShellIcons.h"
#include "WinSystemInfo.h"
#include "WinWindowModel.h"

namespace {

// Keeps the state behind the Win32-style window calls: place, styles, focus, activation, capture,
// stacking and pending paint area. A changing call typically runs on the window's owner thread
// through onOwner, edits the record in a locked block, then sends messages and tells the Presenter
// what changed. A window procedure may destroy the window meanwhile, so code that needs the record
// after a message looks it up again. News from the desktop enters through configured,
// stateReported, focusArrived, focusLeft and paint, which update the same records without echoing
// the change back. A record lives from created to destroyed.
struct State {
    RECT rect;  // screen for top-levels, parent client for children
    // Where SW_RESTORE puts a maximised window back; saved at the moment the window becomes
    // zoomed, and equal to the first rectangle until then.
    RECT restore;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // WS_CHILD windows
    HWND owner = nullptr;   // other windows
    std::wstring text;
    UINT classStyle = 0;
    LONG_PTR userData = 0;
    // The window's own flag. A visible child of a hidden parent is still not on screen, which
    // isVisibleChain works out.
    bool visible = false;
    bool enabled = true;
    bool iconic = false;
    bool zoomed = false;
    RECT previous{};             // the place before the last change
    bool taskbarButton = false;  // "TaskbarButtonCreated" was sent
    // Owned by the record: SetWindowRgn replaces it, and erasing the record frees it.
    std::unique_ptr<RegionObject> region;
    // One bounding rectangle, in client coordinates, of what was invalidated and not yet painted;
    // empty when nothing waits.
    RECT invalid;
    HDC paintDc = nullptr;  // set while paint() runs
    // Has a meaning only while paintDc is set; BeginPaint hands it out as rcPaint.
    RECT paintArea;
};

// What all windows share. Handles kept here are plain values, so destroyed has to take a dead
// window out of the lists and out of focus, active and capture.
struct Model {
    // Recursive because functions that hold it call others that lock it too: WindowFromPoint calls
    // isVisibleChain and GetWindowRect, for instance.
    std::recursive_mutex mutex;
    // An unordered_map keeps its elements in place when it grows, so a State pointer lasts until
    // its own record is erased.
    std::unordered_map<HWND, State> windows;
    std::vector<HWND> order;  // creation order
    // Front to back. created enters only windows without WS_CHILD, and raiseInZOrder keeps topmost
    // windows ahead of the others.
    std::vector<HWND> zOrder;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    int cursor = 32512;
    // Empty until setMonitors is called; monitorsLocked then makes up a single monitor.
    std::vector<plat::windows::Monitor> monitors;
    int dpi = 96;
    // Not owned, and null when nobody shows the windows; tell skips its call then.
    plat::windows::Presenter* presenter = nullptr;
};

Model& model() {
    static Model* m = new Model;  // never destroyed: windows may be asked about while the process exits
    return *m;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Use the returned pointer only while holding the mutex, since destroyed may erase the record as
// soon as it is released.
State* find(HWND window) {
    auto it = model().windows.find(window);
    return it == model().windows.end() ? nullptr : &it->second;
}

plat::windows::Presenter* presenter() {
    Lock lock(model().mutex);
    return model().presenter;
}

// Runs f on the presenter, or does nothing without one. The lock covers just the reading of the
// pointer, so a caller that has released its own lock lets the presenter call back in from any
// thread.
template <class F>
void tell(F&& f) {
    if (auto* p = presenter()) f(*p);
}

int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

// Screen origin of a window's client area.
bool screenOrigin(HWND window, POINT* origin) {
    Lock lock(model().mutex);
    POINT p{};
    // Adds up the offsets along the parent chain: a child at (10, 20) in a top-level at (100, 100)
    // starts at (110, 120). The climb ends at the first window without WS_CHILD.
    for (HWND w = window; w;) {
        State* s = find(w);
        // A missing window anywhere in the chain fails the call and leaves *origin untouched.
        if (!s) return false;
        p.x += s->rect.left;
        p.y += s->rect.top;
        w = (s->style & WS_CHILD) ? s->parent : nullptr;
    }
    *origin = p;
    return true;
}

// Climbs parents but not owners, so an owned dialog is its own root. A handle without a record
// comes back as it was given.
HWND rootOf(HWND window) {
    Lock lock(model().mutex);
    HWND w = window;
    while (State* s = find(w)) {
        if (!(s->style & WS_CHILD) || !s->parent) break;
        w = s->parent;
    }
    return w;
}

// The calling thread must own the window; otherwise the call is carried to the owner and waited for.
template <class F>
auto onOwner(HWND window, F&& f) -> decltype(f()) {
    // An unknown window also runs f here: f's own lookup then fails and yields the error result.
    if (plat::messages::ownedByCallingThread(window) || !IsWindow(window)) return f();
    // Filled in by reference from the owner's thread, which works because the call waits. It
    // starts value-initialised, so it reads as 0 or null if f did not run.
    decltype(f()) result{};
    plat::messages::callOnOwner(window, [&] {
        result = f();
        return LRESULT{0};
    });
    return result;
}

// Call with the mutex held. With topmost T in front of A and B, raising B gives T, B, A; raising a
// second topmost window puts it before T.
void raiseInZOrder(HWND window) {
    Model& m = model();
    auto& z = m.zOrder;
    // Taken out first so that the window stands in the list once; this also adds one that was not
    // there yet.
    z.erase(std::remove(z.begin(), z.end(), window), z.end());
    State* s = find(window);
    const bool topmost = s && (s->exStyle & WS_EX_TOPMOST);
    // Topmost windows stay in front of every other; within a band the raised one comes first.
    auto at = topmost ? z.begin() : std::find_if(z.begin(), z.end(), [](HWND w) {
        State* o = find(w);
        return !o || !(o->exStyle & WS_EX_TOPMOST);
    });
    z.insert(at, window);
}

// Stores a new place and then reports it to the window procedure. It does not tell the presenter;
// callers that start the change themselves do that afterwards.
void applyRect(HWND window, RECT rect) {
    RECT before;
    bool maximized;
    {
        Lock lock(model().mutex);
        State* s = find(window);
        if (!s) return;
        before = s->rect;
        // stateReported needs this when a window manager sizes the window before it reports the
        // maximised state.
        s->previous = before;
        s->rect = rect;
        maximized = s->zoomed;
    }
    // Sent with the lock released, and only for what differs: a pure move brings no WM_SIZE. For a
    // child the position is in its parent's client coordinates.
    if (before.left != rect.left || before.top != rect.top)
        SendMessageW(window, WM_MOVE, 0, MAKELPARAM(rect.left, rect.top));
    if (width(before) != width(rect) || height(before) != height(rect))
        SendMessageW(window, WM_SIZE, maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                     MAKELPARAM(width(rect), height(rect)));
}

// Clamps a top-level's size by what the window answers to WM_GETMINMAXINFO.
void clampSize(HWND window, int* w, int* h) {
    bool topLevel;
    {
        Lock lock(model().mutex);
        State* s = find(window);
        topLevel = s && !(s->style & WS_CHILD);
    }
    // Children and unknown windows keep the size asked for; only top-levels are sent
    // WM_GETMINMAXINFO.
    if (!topLevel) return;
    MINMAXINFO info;
    // These limits stand when the window procedure leaves the structure alone, so sizes from 0 to
    // 32767 pass unchanged.
    info.ptMinTrackSize = {0, 0};
    info.ptMaxTrackSize = {32767, 32767};
    // The lock must be free here, as the handler may call back in. Below, a maximum under the
    // minimum is raised to it because std::clamp needs low <= high; with a minimum width of 200, a
    // width of 150 becomes 200.
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    *w = std::clamp<int>(*w, info.ptMinTrackSize.x, std::max(info.ptMinTrackSize.x, info.ptMaxTrackSize.x));
    *h = std::clamp<int>(*h, info.ptMinTrackSize.y, std::max(info.ptMinTrackSize.y, info.ptMaxTrackSize.y));
}

// Declared ahead because activate and setFocusTo call each other.
void setFocusTo(HWND next, bool fromPresenter, HWND announcedNext = nullptr);

// Makes a top-level the active window, or none for null. fromPresenter says that the desktop
// already knows, so the presenter is not told again.
void activate(HWND window, bool fromPresenter) {
    HWND previous;
    {
        Lock lock(model().mutex);
        Model& m = model();
        if (window && !find(window)) return;
        previous = m.active;
        // An already active window is only raised; it gets no second WM_ACTIVATE.
        if (previous == window) {
            if (window) raiseInZOrder(window);
        } else {
            m.active = window;
            if (window) raiseInZOrder(window);
        }
    }
    // The old window hears first, then the new one, each with the other's handle in lParam. The
    // new state is already stored, so a handler that asks GetActiveWindow sees the new window.
    if (previous != window) {
        if (previous && IsWindow(previous))
            SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
        if (window) SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    }
    if (window) {
        HWND focus = GetFocus();
        // A focus already inside the window stays on its child. Passing true keeps setFocusTo from
        // calling activate again; the next line informs the presenter.
        if (!focus || rootOf(focus) != window) setFocusTo(window, true);
        if (!fromPresenter) tell([&](auto& p) { p.activated(window); });
    }
}

void setFocusTo(HWND next, bool fromPresenter, HWND announcedNext) {
    HWND previous;
    {
        Lock lock(model().mutex);
        previous = model().focus;
        // Repeated requests end here, without messages. This also helps to stop the mutual calls
        // with activate.
        if (previous == next) return;
        // Stored before any message goes out, so GetFocus inside a WM_KILLFOCUS handler already
        // returns the new window.
        model().focus = next;
    }
    if (previous && IsWindow(previous))
        SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(next ? next : announcedNext), 0);
    // The WM_KILLFOCUS handler may have moved the focus elsewhere; then `next` must not be told
    // that it has it.
    if (next && GetFocus() == next) SendMessageW(next, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    // Focus set by the program brings its top-level forward. activate finds the focus already
    // inside that root and leaves it there, so the calls do not loop.
    if (next && !fromPresenter) {
        HWND root = rootOf(next);
        if (GetActiveWindow() != root) activate(root, false);
    }
}

// Visible means the window and each ancestor up to its top-level are shown; one hidden or missing
// link makes the answer false. Owners do not count.
bool isVisibleChain(HWND window) {
    Lock lock(model().mutex);
    for (HWND w = window; w;) {
        State* s = find(w);
        if (!s || !s->visible) return false;
        w = (s->style & WS_CHILD) ? s->parent : nullptr;
    }
    return true;
}

// Disabling a parent disables its children in effect, though their own flags stay true, so they
// work again as soon as the parent does.
bool isEnabledChain(HWND window) {
    Lock lock(model().mutex);
    for (HWND w = window; w;) {
        State* s = find(w);
        if (!s || !s->enabled) return false;
        w = (s->style & WS_CHILD) ? s->parent : nullptr;
    }
    return true;
}

// Call with the mutex held. The result is a copy with at least one entry, which callers that take
// element 0 rely on.
std::vector<plat::windows::Monitor> monitorsLocked() {
    Model& m = model();
    if (!m.monitors.empty()) return m.monitors;
    plat::windows::Monitor primary;
    primary.bounds = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    primary.work = primary.bounds;
    primary.primary = true;
    return {primary};
}

// Shifted by one so that the first monitor does not get the null handle: index 0 is handle 1.
// GetMonitorInfoW takes the one off again.
HMONITOR monitorHandle(size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

// Chooses the monitor that shares the largest area with r: a window with 30 columns on one screen
// and 70 on the next belongs to the second.
HMONITOR monitorNear(const RECT& r, DWORD flags) {
    Lock lock(model().mutex);
    auto list = monitorsLocked();
    size_t best = 0;
    long bestArea = -1;
    size_t primary = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].primary) primary = i;
        RECT overlap;
        if (IntersectRect(&overlap, &list[i].bounds, &r)) {
            const long area = static_cast<long>(width(overlap)) * height(overlap);
            // Strictly greater, so on equal areas the monitor earlier in the list wins.
            if (area > bestArea) bestArea = area, best = i;
        } else if (IsRectEmpty(&r) && PtInRect(&list[i].bounds, POINT{r.left, r.top}) && bestArea < 0) {
            // An empty rectangle overlaps nothing, so its top left corner decides. Area 0 marks
            // the monitor as found, and the test for a negative bestArea keeps the first match.
            bestArea = 0, best = i;
        }
    }
    // Still -1 when r touches no monitor; from here on the flags decide.
    if (bestArea >= 0) return monitorHandle(best);
    if (flags == MONITOR_DEFAULTTONULL) return nullptr;
    // The first monitor when none in the list is marked primary.
    return monitorHandle(primary);
}

}  // namespace

// ---- cursors ----------------------------------------------------------------------------------------

HCURSOR LoadCursorW(HINSTANCE, const wchar_t* name) {
    // The pointer carries a number, not text, and is not read through. The handle returned is that
    // same number, so no cursor object has to be freed.
    const auto id = reinterpret_cast<uintptr_t>(name);
    if (id < 32512 || id > 32650) return nullptr;
    return reinterpret_cast<HCURSOR>(id);
}

HCURSOR SetCursor(HCURSOR cursor) {
    // cursorId turns null or a handle outside the known range into 0, and that 0 is what the model
    // stores.
    int previous, next = plat::windows::cursorId(cursor);
    {
        Lock lock(model().mutex);
        previous = model().cursor;
        model().cursor = next;
    }
    // Only a change reaches the presenter, so a window may set its cursor on every mouse move at
    // little cost.
    if (previous != next) tell([&](auto& p) { p.cursorChanged(next); });
    return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(previous));
}

HCURSOR GetCursor() {
    Lock lock(model().mutex);
    return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(model().cursor));
}

namespace plat::windows {
int cursorId(HCURSOR cursor) {
    const auto id = reinterpret_cast<uintptr_t>(cursor);
    return id >= 32512 && id <= 32650 ? static_cast<int>(id) : 0;
}
}  // namespace plat::windows

// ---- windows ---------------------------------------------------------------------------------------

namespace plat::windows::detail {

void created(HWND window, CREATESTRUCTW& create, UINT classStyle) {
    State s;
    s.style = create.style;
    s.exStyle = create.dwExStyle;
    s.classStyle = classStyle;
    s.text = create.lpszName ? create.lpszName : L"";
    // hwndParent means the parent for a child and the owner for other windows. An owner is lifted
    // to its top-level: a dialog created with a button as its parent is owned by the window around
    // that button.
    if (create.style & WS_CHILD)
        s.parent = create.hwndParent;
    else
        s.owner = create.hwndParent ? rootOf(create.hwndParent) : nullptr;
    int x = create.x, y = create.y, w = create.cx, h = create.cy;
    // CW_USEDEFAULT in x replaces y as well, and in cx replaces cy as well, whatever the second
    // value was.
    if (x == CW_USEDEFAULT) x = 100, y = 100;
    if (w == CW_USEDEFAULT) w = 640, h = 480;
    // right and bottom are exclusive: x 100 and width 640 give right 740. A negative size becomes
    // 0, so the rectangle is not inverted.
    s.rect = RECT{x, y, x + std::max(0, w), y + std::max(0, h)};
    s.restore = s.rect;
    // visible stays false even with WS_VISIBLE in the style; showIfVisibleStyle does the showing
    // after WM_CREATE.
    s.enabled = !(create.style & WS_DISABLED);
    {
        Lock lock(model().mutex);
        model().windows.emplace(window, std::move(s));
        model().order.push_back(window);
        if (!(create.style & WS_CHILD)) model().zOrder.push_back(window);
    }
    // The record is already in the map, so the presenter can ask for its place and styles from
    // inside this call.
    tell([&](auto& p) { p.created(window); });
}

void sendSizeMessages(HWND window) {
    RECT rect;
    bool maximized;
    {
        Lock lock(model().mutex);
        State* s = find(window);
        if (!s) return;
        rect = s->rect;
        maximized = s->zoomed;
    }
    RECT client{};
    GetClientRect(window, &client);
    SendMessageW(window, WM_SIZE, maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                 MAKELPARAM(client.right - client.left, client.bottom - client.top));
    // The WM_SIZE handler may have destroyed the window. The position sent is the one read before
    // that handler ran.
    if (IsWindow(window)) SendMessageW(window, WM_MOVE, 0, MAKELPARAM(rect.left, rect.top));
}

void showIfVisibleStyle(HWND window) {
    bool show;
    {
        Lock lock(model().mutex);
        State* s = find(window);
        // A WM_CREATE handler that already showed the window leaves nothing to do here.
        show = s && (s->style & WS_VISIBLE) && !s->visible;
        if (show) s->style &= ~WS_VISIBLE;  // ShowWindow sets it again
    }
    if (show) ShowWindow(window, SW_SHOW);
}

void destroyOwned(HWND window) {
    // Handles are collected under the lock and destroyed after it, because DestroyWindow sends
    // messages and changes the list being walked.
    std::vector<HWND> owned;
    {
        Lock lock(model().mutex);
        for (HWND w : model().order)
            if (State* s = find(w); s && s->owner == window && !(s->style & WS_CHILD)) owned.push_back(w);
    }
    for (HWND w : owned) DestroyWindow(w);
    // Handlers of the owned windows may have destroyed this window too.
    if (!find(window)) return;
    // Hidden while its record still exists, so that ShowWindow can pass the focus on to the owner.
    ShowWindow(window, SW_HIDE);
}

void destroyChildren(HWND window) {
    std::vector<HWND> children;
    {
        Lock lock(model().mutex);
        // Finds direct children, in creation order; owned windows carry no WS_CHILD and belong to
        // destroyOwned.
        for (HWND w : model().order)
            if (State* s = find(w); s && s->parent == window && (s->style & WS_CHILD)) children.push_back(w);
    }
    for (HWND w : children) DestroyWindow(w);
}

void destroyed(HWND window) {
    bool lostFocus = false, lostCapture = false;
    {
        Lock lock(model().mutex);
        Model& m = model();
        // Erasing the record also frees its region. A second call for the same window ends here,
        // so the presenter hears of the end once.
        if (!m.windows.erase(window)) return;
        m.order.erase(std::remove(m.order.begin(), m.order.end(), window), m.order.end());
        m.zOrder.erase(std::remove(m.zOrder.begin(), m.zOrder.end(), window), m.zOrder.end());
        // A dead handle must not stay behind, or later calls would send messages to it. No
        // WM_KILLFOCUS goes out, as the window is past WM_NCDESTROY.
        if (m.focus == window) m.focus = nullptr, lostFocus = true;
        if (m.active == window) m.active = nullptr;
        if (m.capture == window) m.capture = nullptr, lostCapture = true;
    }
    (void)lostFocus;
    if (lostCapture) tell([&](auto& p) { p.captureChanged(nullptr); });
    // The record is gone by now: the presenter can use the handle as a key, but queries about the
    // window fail.
    tell([&](auto& p) { p.destroyed(window); });
}

LRESULT defaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_NCHITTEST:
            return HTCLIENT;
        case WM_SETICON: {
            // Big and small icons are one picture here: the window's icon on the desktop.
            const std::wstring previous = plat::icons::windowIcon(window);
            plat::icons::setWindowIcon(window, iconFile(reinterpret_cast<HICON>(lParam)));
            if (Presenter* p = presenter()) p->iconChanged(window);
            // Tells only whether there was an icon before; the value is not a usable handle.
            return previous.empty() ? 0 : 1;
        }
        case WM_MOUSEACTIVATE:
            return 1;
        case WM_SYSCOMMAND:
            // The low four bits are not part of the command. The caption press below sends SC_MOVE
            // | HTCAPTION, which is why they are masked off before comparing.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    // Posted rather than sent, so the window closes after the current handler has
                    // returned.
                    PostMessageW(window, WM_CLOSE, 0, 0);
                    return 0;
                case SC_MINIMIZE:
                    ShowWindow(window, SW_MINIMIZE);
                    return 0;
                case SC_MAXIMIZE:
                    ShowWindow(window, SW_MAXIMIZE);
                    return 0;
                case SC_RESTORE:
                    ShowWindow(window, SW_RESTORE);
                    return 0;
            }
            return 0;
        case WM_NCLBUTTONDOWN:
            // A press on the caption is the start of a move, as the system tells the window; the
            // presenter already handed the drag to the window manager.
            if (static_cast<LRESULT>(wParam) == HTCAPTION)
                SendMessageW(window, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
            return 0;
        case WM_NCLBUTTONDBLCLK:
            if (static_cast<LRESULT>(wParam) == HTCAPTION &&
                (GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZEBOX))
                ShowWindow(window, IsZoomed(window) ? SW_RESTORE : SW_MAXIMIZE);
            return 0;
        // A window that does not handle WM_PAINT must still be validated, or its invalid area
        // would stay pending; BeginPaint clears it.
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(window, &ps);
            EndPaint(window, &ps);
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace plat::windows::detail

// Changes flags and style bits under the lock, notes in locals what has to follow, and then sends
// messages, hands on focus, tells the presenter and activates. The result is whether the window
// was visible before, not whether the call worked.
BOOL ShowWindow(HWND window, int command) {
    return onOwner(window, [&]() -> BOOL {
        bool wasVisible, child, noActivate;
        bool announce = false;
        bool stateChange = false;
        RECT target{};
        bool moveTo = false;
        {
            Lock lock(model().mutex);
            State* s = find(window);
            if (!s) return 0;
            wasVisible = s->visible;
            const bool wasIconic = s->iconic, wasZoomed = s->zoomed;
            child = s->style & WS_CHILD;
            noActivate = s->exStyle & WS_EX_NOACTIVATE;
            switch (command) {
                case SW_HIDE:
                    s->visible = false;
                    break;
                // zoomed is left alone, so a maximised window that is minimised remembers to come
                // back maximised.
                case SW_MINIMIZE:
                case SW_SHOWMINIMIZED:
                case SW_SHOWMINNOACTIVE:
                    s->visible = true;
                    s->iconic = true;
                    break;
                case SW_MAXIMIZE:
                    s->visible = true;
                    s->iconic = false;
                    // A child is shown but not zoomed. For a window that is already maximised the
                    // block is skipped, as it would overwrite restore with the maximised size.
                    if (!s->zoomed && !child) {
                        s->restore = s->rect;
                        s->zoomed = true;
                        // Used if the lookup of the window's own monitor fails.
                        target = monitorsLocked()[0].work;
                        HMONITOR mon = monitorNear(s->rect, MONITOR_DEFAULTTOPRIMARY);
                        MONITORINFO info;
                        if (GetMonitorInfoW(mon, &info)) target = info.rcWork;
                        moveTo = true;
                    }
                    break;
                case SW_RESTORE:
                case SW_SHOWNORMAL:
                    s->visible = true;
                    // A minimised window comes back as it was, maximised or not; only a shown one that
                    // is maximised returns to its size before.
                    if (s->iconic) {
                        s->iconic = false;
                    } else if (s->zoomed && command == SW_RESTORE) {
                        // Only SW_RESTORE gets here; SW_SHOWNORMAL leaves a shown maximised window
                        // at its size.
                        s->zoomed = false;
                        target = s->restore;
                        moveTo = true;
                    }
                    break;
                // The plain show commands, such as SW_SHOW, SW_SHOWNA and SW_SHOWNOACTIVATE,
                // change visibility alone; whether they activate is decided further down.
                default:
                    s->visible = true;
                    break;
            }
            // The style bits follow the flags, so that GetWindowLongPtrW with GWL_STYLE agrees
            // with IsIconic and IsZoomed.
            if (s->visible)
                s->style |= WS_VISIBLE;
            else
                s->style &= ~WS_VISIBLE;
            if (s->zoomed)
                s->style |= WS_MAXIMIZE;
            else
                s->style &= ~WS_MAXIMIZE;
            if (s->iconic)
                s->style |= WS_MINIMIZE;
            else
                s->style &= ~WS_MINIMIZE;
            stateChange = !child && (s->iconic != wasIconic || s->zoomed != wasZoomed);
            // A top-level window other than a tool window gets a taskbar button the first time it shows.
            if (s->visible && !child && !(s->exStyle & WS_EX_TOOLWINDOW) && !s->taskbarButton) {
                // Stays set for the life of the record, so hiding and showing the window again
                // does not repeat the message.
                s->taskbarButton = true;
                announce = true;
            }
        }
        const bool visible = command != SW_HIDE;
        // Sent only when the visibility really changes: SW_SHOW on a shown window brings no
        // WM_SHOWWINDOW.
        if (visible != wasVisible) SendMessageW(window, WM_SHOWWINDOW, visible ? 1 : 0, 0);
        if (moveTo) applyRect(window, target);
        if (!visible) {
            // The keyboard goes to the owner before the window leaves the screen, as the system hands it
            // on: the window manager then never sees the focused window go, and gives the focus to no
            // window of its own choice (the main window, say, which would take it for a click on it).
            HWND focus = GetFocus();
            // IsChild does not count a window as its own child, hence the separate comparison.
            if (focus && (focus == window || IsChild(window, focus))) {
                HWND owner = GetWindow(rootOf(window), GW_OWNER);
                // The owner takes over only if it is visible and enabled. A modal dialog's owner
                // therefore has to be enabled again before the dialog is hidden, or the focus goes
                // to no window.
                if (!child && owner && IsWindowVisible(owner) && IsWindowEnabled(owner))
                    activate(owner, false);
                else
                    setFocusTo(nullptr, false);
            }
        }
        tell([&](auto& p) {
            p.visibilityChanged(window);
            // The state before the place: a window manager keeps a maximised window's size.
            if (stateChange) p.stateChanged(window);
            if (moveTo) p.geometryChanged(window);
        });
        // Children, WS_EX_NOACTIVATE windows and the commands listed here leave the active window
        // alone; SW_SHOWMINIMIZED is not among them and does activate.
        const bool activates = visible && !child && !noActivate && command != SW_SHOWNOACTIVATE &&
                               command != SW_SHOWNA && command != SW_SHOWMINNOACTIVE &&
                               command != SW_MINIMIZE;
        if (activates) activate(window, false);
        // As the desktop would, later: the window has finished showing when it hears of its button.
        if (announce) PostMessageW(window, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
        if (!visible) {
            // Clears the activation if no owner took it over above. The comparison is needed
            // because by now another window may be active.
            Lock lock(model().mutex);
            if (model().active == window) model().active = nullptr;
        }
        return wasVisible ? 1 : 0;
    });
}

BOOL MoveWindow(HWND window, int x, int y, int w, int h, BOOL repaint) {
    // SWP_NOZORDER makes the null insertAfter meaningless, so a move does not raise the window.
    return SetWindowPos(window, nullptr, x, y, w, h,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Works in steps: topmost bit, size limits, place, stacking, presenter, visibility. The record is
// looked up again for the stacking, as the messages in between may have ended the window.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int w, int h, UINT flags) {
    return onOwner(window, [&]() -> BOOL {
        RECT rect;
        bool styleChange = false;
        {
            Lock lock(model().mutex);
            State* s = find(window);
            if (!s) return 0;
            // Copied because clampSize and applyRect send messages, for which the lock has to be
            // released.
            rect = s->rect;
            if (!(flags & SWP_NOZORDER)) {
                if (insertAfter == HWND_TOPMOST && !(s->exStyle & WS_EX_TOPMOST)) {
                    s->exStyle |= WS_EX_TOPMOST;
                    styleChange = true;
                } else if (insertAfter == HWND_NOTOPMOST && (s->exStyle & WS_EX_TOPMOST)) {
                    s->exStyle &= ~WS_EX_TOPMOST;
                    styleChange = true;
                }
            }
        }
        if (!(flags & SWP_NOSIZE)) clampSize(window, &w, &h);
        // The size is measured from the moved corner: (10, 10, 110, 60) moved to (50, 50) with
        // size 200 x 80 becomes (50, 50, 250, 130).
        RECT next = rect;
        if (!(flags & SWP_NOMOVE)) OffsetRect(&next, x - rect.left, y - rect.top);
        if (!(flags & SWP_NOSIZE)) {
            next.right = next.left + std::max(0, w);
            next.bottom = next.top + std::max(0, h);
        }
        const bool geometry = !EqualRect(&next, &rect);
        if (geometry) applyRect(window, next);
        // Runs after the topmost bit was changed, so the window lands in its new band. Children
        // have no place in zOrder and are left out.
        if (!(flags & SWP_NOZORDER) && insertAfter != HWND_BOTTOM) {
            Lock lock(model().mutex);
            if (!(find(window) && (find(window)->style & WS_CHILD))) raiseInZOrder(window);
        }
        tell([&](auto& p) {
            if (styleChange) p.styleChanged(window);
            if (geometry) p.geometryChanged(window);
            if (!(flags & SWP_NOZORDER)) p.raised(window);
        });
        // Comes last so that the window appears at its new place rather than jumping there.
        if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
        if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
        return 1;
    });
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    if (!rect) return 0;
    Lock lock(model().mutex);
    State* s = find(window);
    POINT origin;
    // On failure *rect is left as it was. The stored rectangle of a child is relative to its
    // parent, so the corner comes from screenOrigin and only the size from the record.
    if (!s || !screenOrigin(window, &origin)) return 0;
    *rect = RECT{origin.x, origin.y, origin.x + width(s->rect), origin.y + height(s->rect)};
    return 1;
}

// No frame is modelled, so the client area is the whole window: a 640 x 480 window gives (0, 0,
// 640, 480).
BOOL GetClientRect(HWND window, RECT* rect) {
    if (!rect) return 0;
    Lock lock(model().mutex);
    State* s = find(window);
    if (!s) return 0;
    *rect = RECT{0, 0, width(s->rect), height(s->rect)};
    return 1;
}

BOOL ClientToScreen(HWND window, POINT* point) {
    POINT origin;
    if (!point || !screenOrigin(window, &origin)) return 0;
    point->x += origin.x;
    point->y += origin.y;
    return 1;
}

BOOL ScreenToClient(HWND window, POINT* point) {
    POINT origin;
    if (!point || !screenOrigin(window, &origin)) return 0;
    point->x -= origin.x;
    point->y -= origin.y;
    return 1;
}

HWND SetParent(HWND child, HWND parent) {
    return onOwner(child, [&]() -> HWND {
        HWND previous;
        {
            Lock lock(model().mutex);
            State* s = find(child);
            if (!s) return nullptr;
            // Replaces the parent of a child or the owner of any other window, without changing
            // WS_CHILD. A child keeps its offset and so moves on screen with the new parent.
            if (s->style & WS_CHILD) {
                previous = s->parent;
                s->parent = parent;
            } else {
                previous = s->owner;
                s->owner = parent;
            }
        }
        tell([&](auto& p) { p.styleChanged(child); });
        return previous;
    });
}

HWND GetParent(HWND window) {
    Lock lock(model().mutex);
    State* s = find(window);
    if (!s) return nullptr;
    // For a window without WS_CHILD this is the owner. Code that wants a true parent only uses
    // GetAncestor with GA_PARENT.
    return (s->style & WS_CHILD) ? s->parent : s->owner;
}

HWND GetWindow(HWND window, UINT relation) {
    Lock lock(model().mutex);
    State* s = find(window);
    if (!s || relation != GW_OWNER || (s->style & WS_CHILD)) return nullptr;
    return s->owner;
}

HWND GetAncestor(HWND window, UINT flags) {
    Lock lock(model().mutex);
    State* s = find(window);
    if (!s) return nullptr;
    if (flags == GA_PARENT) return (s->style & WS_CHILD) ? s->parent : nullptr;
    // Other flags give the top-level; owners are not followed.
    return rootOf(window);
}

BOOL IsChild(HWND parent, HWND window) {
    Lock lock(model().mutex);
    // Climbs the parents, so grandchildren count as well. The walk ends at the top-level, and an
    // owned window is not a child of its owner.
    for (State* s = find(window); s && (s->style & WS_CHILD) && s->parent; s = find(s->parent))
        if (s->parent == parent) return 1;
    return 0;
}

BOOL SetWindowTextW(HWND window, const wchar_t* text) {
    return onOwner(window, [&]() -> BOOL {
        {
            Lock lock(model().mutex);
            State* s = find(window);
            if (!s) return 0;
            s->text = text ? text : L"";
        }
        // The window procedure gets no message about the new text; only the presenter hears of it.
        tell([&](auto& p) { p.textChanged(window); });
        return 1;
    });
}

int GetWindowTextW(HWND window, wchar_t* text, int capacity) {
    if (!text || capacity <= 0) return 0;
    Lock lock(model().mutex);
    State* s = find(window);
    const std::wstring value = s ? s->text : L"";
    // One place is kept for the terminator: "Window" with capacity 5 is cut to "Wind" and the
    // result is 4. An unknown window gives an empty string and 0.
    const int n = std::min<int>(static_cast<int>(value.size()), capacity - 1);
    std::wmemcpy(text, value.data(), static_cast<size_t>(n));
    text[n] = L'\0';
    return n;
}

int GetWindowTextLengthW(HWND window) {
    Lock lock(model().mutex);
    State* s = find(window);
    return s ? static_cast<int>(s->text.size()) : 0;
}

int GetClassNameW(HWND window, wchar_t* name, int capacity) {
    if (!name || capacity <= 0 || !IsWindow(window)) return 0;
    // Class names live in the message layer, not in the window's record; the cut to capacity works
    // as in GetWindowTextW.
    const std::wstring value = plat::messages::className(window);
    const int n = std::min<int>(static_cast<int>(value.size()), capacity - 1);
    std::wmemcpy(name, value.data(), static_cast<size_t>(n));
    name[n] = L'\0';
    return n;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    Lock lock(model().mutex);
    State* s = find(window);
    if (!s) return 0;
    switch (index) {
        case GWL_STYLE:
            return static_cast<LONG>(s->style);
        case GWL_EXSTYLE:
            return static_cast<LONG>(s->exStyle);
        case GWLP_USERDATA:
            return s->userData;
        default:
            return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    return onOwner(window, [&]() -> LONG_PTR {
        LONG_PTR previous;
        bool styles;
        {
            Lock lock(model().mutex);
            State* s = find(window);
            if (!s) return 0;
            styles = index == GWL_STYLE || index == GWL_EXSTYLE;
            switch (index) {
                case GWL_STYLE:
                    previous = static_cast<LONG>(s->style);
                    // Only the bits change; visible, enabled, iconic and zoomed keep their values.
                    // Use ShowWindow and EnableWindow to change the state itself.
                    s->style = static_cast<DWORD>(value);
                    break;
                case GWL_EXSTYLE:
                    previous = static_cast<LONG>(s->exStyle);
                    s->exStyle = static_cast<DWORD>(value);
                    break;
                case GWLP_USERDATA:
                    previous = s->userData;
                    s->userData = value;
                    break;
                default:
                    // An index not handled here changes nothing and tells nobody.
                    return 0;
            }
        }
        // User data is the program's own business, so the presenter hears of style changes only.
        if (styles) tell([&](auto& p) { p.styleChanged(window); });
        return previous;
    });
}

LONG GetWindowLongW(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }
LONG SetWindowLongW(HWND window, int index, LONG value) {
    // Styles are bit sets and are widened without a sign, so a set top bit does not spread; user
    // data keeps its sign.
    const LONG_PTR v = (index == GWL_STYLE || index == GWL_EXSTYLE)
                           ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                           : value;
    return static_cast<LONG>(SetWindowLongPtrW(window, index, v));
}

BOOL EnableWindow(HWND window, BOOL enable) {
    return onOwner(window, [&]() -> BOOL {
        bool wasDisabled;
        {
            Lock lock(model().mutex);
            State* s = find(window);
            if (!s) return 0;
            wasDisabled = !s->enabled;
            s->enabled = enable != 0;
            if (enable)
                s->style &= ~WS_DISABLED;
            else
                s->style |= WS_DISABLED;
        }
        // True only for a real change: disabled and being enabled, or enabled and being disabled.
        // Repeating the present state sends nothing.
        if (wasDisabled == (enable != 0)) {
            if (!enable) {
                HWND focus = GetFocus();
                // A disabled window must not keep the keyboard or the mouse, so both are taken
                // away before WM_ENABLE arrives.
                if (focus && (focus == window || IsChild(window, focus))) setFocusTo(nullptr, false);
                if (GetCapture() == window) ReleaseCapture();
            }
            SendMessageW(window, WM_ENABLE, enable ? 1 : 0, 0);
            tell([&](auto& p) { p.styleChanged(window); });
        }
        return wasDisabled ? 1 : 0;
    });
}

BOOL IsWindowEnabled(HWND window) { return isEnabledChain(window) ? 1 : 0; }
BOOL IsWindowVisible(HWND window) { return isVisibleChain(window) ? 1 : 0; }
BOOL IsIconic(HWND window) {
    Lock lock(model().mutex);
    State* s = find(window);
    return s && s->iconic;
}
BOOL IsZoomed(HWND window) {
    Lock lock(model().mutex);
    State* s = find(window);
    return s && s->zoomed;
}

HWND SetFocus(HWND window) {
    // Read before the change and on the calling thread, so the result names the window that had
    // the focus until now.
    HWND previous = GetFocus();
    if (!window) {
        setFocusTo(nullptr, false);
        return previous;
    }
    return onOwner(window, [&]() -> HWND {
        // A window under a disabled ancestor is refused too; null is returned and the focus stays
        // where it is.
        if (!find(window) || !IsWindowEnabled(window)) return nullptr;
        setFocusTo(window, false);
        return previous;
    });
}

HWND GetFocus() {
    Lock lock(model().mutex);
    return model().focus;
}

HWND SetActiveWindow(HWND window) {
    HWND previous = GetActiveWindow();
    // Null only asks for the active window and does not deactivate it.
    if (!window) return previous;
    return onOwner(window, [&]() -> HWND {
        // A child cannot be active, so its top-level is activated in its place.
        activate(rootOf(window), false);
        return previous;
    });
}

HWND GetActiveWindow() {
    Lock lock(model().mutex);
    return model().active;
}

BOOL SetForegroundWindow(HWND window) {
    if (!IsWindow(window)) return 0;
    SetActiveWindow(window);
    return 1;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

BOOL BringWindowToTop(HWND window) {
    // Raises without moving, sizing or activating.
    return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

HWND SetCapture(HWND window) {
    HWND previous;
    {
        Lock lock(model().mutex);
        if (window && !find(window)) return nullptr;
        previous = model().capture;
        model().capture = window;
    }
    // The loser learns in lParam who took the capture. Taking it again for the same window sends
    // nothing.
    if (previous && previous != window)
        SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    if (previous != window) tell([&](auto& p) { p.captureChanged(window); });
    return previous;
}

BOOL ReleaseCapture() {
    HWND previous;
    {
        Lock lock(model().mutex);
        previous = model().capture;
        // Cleared before the message, so a handler of WM_CAPTURECHANGED that calls ReleaseCapture
        // again finds nothing and the calls do not nest further.
        model().capture = nullptr;
    }
    if (previous) {
        SendMessageW(previous, WM_CAPTURECHANGED, 0, 0);
        tell([&](auto& p) { p.captureChanged(nullptr); });
    }
    return 1;
}

HWND GetCapture() {
    Lock lock(model().mutex);
    return model().capture;
}

int SetWindowRgn(HWND window, HRGN region, BOOL redraw) {
    return onOwner(window, [&]() -> int {
        {
            Lock lock(model().mutex);
            State* s = find(window);
            if (!s) {
                // Ownership of the region passes in with the call, even when it fails, so the
                // caller must not free it in either case.
                delete region;
                return 0;
            }
            // Frees the former region, so a pointer got earlier from windowRegion is dead after
            // this.
            s->region.reset(region);
        }
        tell([&](auto& p) { p.regionChanged(window); });
        if (redraw) InvalidateRect(window, nullptr, 1);
        return 1;
    });
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
    RECT area;
    {
        Lock lock(model().mutex);
        State* s = find(window);
        if (!s) return 0;
        RECT client{0, 0, width(s->rect), height(s->rect)};
        if (rect)
            IntersectRect(&area, rect, &client);
        else
            area = client;
        // An area wholly outside the client is a success with nothing to paint, and the presenter
        // is not woken.
        if (IsRectEmpty(&area)) return 1;
        // The pending area is one bounding rectangle: (0, 0, 10, 10) and (90, 90, 100, 100) merge
        // into (0, 0, 100, 100). The presenter is given just the new part.
        UnionRect(&s->invalid, &s->invalid, &area);
    }
    tell([&](auto& p) { p.invalidated(window, area); });
    return 1;
}

BOOL ValidateRect(HWND window, const RECT*) {
    Lock lock(model().mutex);
    State* s = find(window);
    if (!s) return 0;
    s->invalid = RECT{};
    return 1;
}

BOOL UpdateWindow(HWND window) {
    if (!IsWindow(window)) return 0;
    // The presenter does the painting and comes back through paint; no WM_PAINT is sent from here.
    tell([&](auto& p) { p.updateNow(window); });
    return 1;
}

BOOL RedrawWindow(HWND window, const RECT* rect, HRGN, UINT) { return InvalidateRect(window, rect, 1); }

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    if (!paint) return nullptr;
    Lock lock(model().mutex);
    State* s = find(window);
    if (!s) return nullptr;
    RECT client{0, 0, width(s->rect), height(s->rect)};
    // Set while paint() is sending WM_PAINT: the window then draws into the presenter's context
    // and sees the presenter's area.
    if (s->paintDc) {
        paint->hdc = s->paintDc;
        paint->rcPaint = s->paintArea;
    } else {
        // Nothing to paint into: the paint validates the window and draws nowhere.
        paint->hdc = GetDC(window);
        paint->rcPaint = IsRectEmpty(&s->invalid) ? client : s->invalid;
    }
    paint->fErase = 0;
    // Cleared at the start of painting, so what a handler invalidates after this call stays
    // pending for the next paint.
    s->invalid = RECT{};
    return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    if (!paint) return 0;
    Lock lock(model().mutex);
    State* s = find(window);
    // Returns only a context that BeginPaint took from GetDC; the one handed to paint() belongs to
    // the presenter.
    if (paint->hdc && (!s || paint->hdc != s->paintDc)) ReleaseDC(window, paint->hdc);
    return 1;
}

HWND FindWindowW(const wchar_t* className, const wchar_t* title) {
    // Titles are compared under the lock, while class names are asked from the message layer after
    // it is released.
    std::vector<HWND> candidates;
    {
        Lock lock(model().mutex);
        for (HWND w : model().order) {
            State* s = find(w);
            if (!s || (s->style & WS_CHILD)) continue;
            if (title && s->text != title) continue;
            candidates.push_back(w);
        }
    }
    // Creation order, so the oldest match is returned. A null class name or title matches
    // everything.
    for (HWND w : candidates)
        if (!className || plat::messages::className(w) == className) return w;
    return nullptr;
}

HWND WindowFromPoint(POINT point) {
    Lock lock(model().mutex);
    for (HWND w : model().zOrder) {
        RECT r;
        // zOrder runs front to back, so the first visible top-level that contains the point is the
        // one on top there.
        if (!isVisibleChain(w) || !GetWindowRect(w, &r) || !PtInRect(&r, point)) continue;
        // The deepest visible child under the point.
        HWND hit = w;
        // Goes down until a pass over the windows finds no further child. Once hit changes, the
        // siblings of that child no longer match, so of overlapping siblings the one created first
        // is chosen.
        for (bool deeper = true; deeper;) {
            deeper = false;
            for (HWND c : model().order) {
                State* s = find(c);
                if (!s || !(s->style & WS_CHILD) || s->parent != hit || !s->visible) continue;
                RECT cr;
                if (GetWindowRect(c, &cr) && PtInRect(&cr, point)) hit = c, deeper = true;
            }
        }
        return hit;
    }
    return nullptr;
}

UINT GetDoubleClickTime() { return 500; }

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
    RECT r;
    if (!GetWindowRect(window, &r))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : monitorNear(RECT{}, flags);
    return monitorNear(r, flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
    // One pixel wide and high, so the point has an area that can overlap a monitor.
    return monitorNear(RECT{point.x, point.y, point.x + 1, point.y + 1}, flags);
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) { return rect ? monitorNear(*rect, flags) : nullptr; }

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    if (!monitor || !info) return 0;
    Lock lock(model().mutex);
    auto list = monitorsLocked();
    // Handle 1 is index 0. A handle kept from a longer monitor list fails the range test below.
    const auto index = reinterpret_cast<uintptr_t>(monitor) - 1;
    if (index >= list.size()) return 0;
    info->rcMonitor = list[index].bounds;
    info->rcWork = list[index].work;
    info->dwFlags = list[index].primary ? MONITORINFOF_PRIMARY : 0;
    return 1;
}

BOOL SystemParametersInfoW(UINT action, UINT, void* data, UINT) {
    if (action != SPI_GETWORKAREA || !data) return 0;
    MONITORINFO info;
    if (!GetMonitorInfoW(monitorNear(RECT{}, MONITOR_DEFAULTTOPRIMARY), &info)) return 0;
    *static_cast<RECT*>(data) = info.rcWork;
    return 1;
}

namespace plat::windows {

void setPresenter(Presenter* p) {
    Lock lock(model().mutex);
    // The pointer is only borrowed: set null before the presenter goes away.
    model().presenter = p;
}

Presenter* presenter() { return ::presenter(); }

void setMonitors(const std::vector<Monitor>& list) {
    Lock lock(model().mutex);
    // Monitor handles are positions in this list, so handles kept from before now mean whatever
    // stands at that position.
    model().monitors = list;
}

std::vector<Monitor> monitors() {
    Lock lock(model().mutex);
    return monitorsLocked();
}

void setDpi(int value) {
    Lock lock(model().mutex);
    model().dpi = value > 0 ? value : 96;
}

int dpi() {
    Lock lock(model().mutex);
    return model().dpi;
}

// The desktop has already placed the window, so the new rectangle is stored and sent to the window
// procedure, but the presenter is not told.
void configured(HWND window, const RECT& rect) {
    RECT before{};
    bool normal = false;
    {
        Lock lock(model().mutex);
        if (State* s = find(window)) {
            before = s->rect;
            // Children and maximised or minimised windows take the reported rectangle as it is;
            // size limits apply to the normal state.
            normal = !(s->style & WS_CHILD) && !s->zoomed && !s->iconic;
        }
    }
    RECT next = rect;
    if (normal) {
        // A user's sizing keeps within what the window answers to WM_GETMINMAXINFO, also where a window
        // manager did not keep to the size hints: the edge that moved stops, the opposite one stays.
        int w = rect.right - rect.left, h = rect.bottom - rect.top;
        clampSize(window, &w, &h);
        // A moved left edge with a resting right one means the left is being dragged. From (100,
        // 100, 500, 400) to left 450 with a minimum width of 200, left becomes 300 and right stays
        // 500.
        if (rect.left != before.left && rect.right == before.right)
            next.left = rect.right - w;
        else
            next.right = rect.left + w;
        if (rect.top != before.top && rect.bottom == before.bottom)
            next.top = rect.bottom - h;
        else
            next.bottom = rect.top + h;
    }
    applyRect(window, next);
}

void stateReported(HWND window, bool iconic, bool zoomed) {
    {
        Lock lock(model().mutex);
        State* s = find(window);
        if (!s || (s->style & WS_CHILD)) return;
        // The desktop's answer to a change made by ShowWindow ends here, because the flags were
        // already set.
        if (s->iconic == iconic && s->zoomed == zoomed) return;
        // A window manager may size the window before it reports the state: then the size before that
        // is the one to restore.
        if (zoomed && !s->zoomed) {
            const RECT work = monitorsLocked()[0].work;
            HMONITOR mon = monitorNear(s->rect, MONITOR_DEFAULTTOPRIMARY);
            MONITORINFO info;
            const bool filled = GetMonitorInfoW(mon, &info) ? EqualRect(&s->rect, &info.rcWork) != FALSE
                                                            : EqualRect(&s->rect, &work) != FALSE;
            // If the window already fills the work area, it was sized before this report, and the
            // place to return to is the previous one: (100, 100, 740, 580), say, rather than the
            // full screen. Otherwise the present place is saved.
            s->restore = filled && !IsRectEmpty(&s->previous) ? s->previous : s->rect;
        }
        s->iconic = iconic;
        s->zoomed = zoomed;
        if (zoomed)
            s->style |= WS_MAXIMIZE;
        else
            s->style &= ~WS_MAXIMIZE;
        if (iconic)
            s->style |= WS_MINIMIZE;
        else
            s->style &= ~WS_MINIMIZE;
    }
    RECT client{};
    GetClientRect(window, &client);
    // Sent even when the size is unchanged, since the state in wParam is new. The rectangle itself
    // arrives through configured.
    SendMessageW(window, WM_SIZE,
                 iconic   ? SIZE_MINIMIZED
                 : zoomed ? SIZE_MAXIMIZED
                          : SIZE_RESTORED,
                 MAKELPARAM(client.right - client.left, client.bottom - client.top));
}

void focusArrived(HWND window) {
    if (!IsWindow(window)) return;
    HWND root = rootOf(window);
    // true, because the desktop gave the focus itself. activate may already put the focus on the
    // root; the last line then moves it on to a child, if a child was named.
    if (GetActiveWindow() != root) activate(root, true);
    HWND focus = GetFocus();
    // The top-level's own focus-in keeps a child's focus that is already inside it.
    if (window == root && focus && rootOf(focus) == root) return;
    setFocusTo(window, true);
}

void focusLeft(HWND window, HWND next) {
    HWND focus = GetFocus();
    // A late focus-out from a window tree that no longer holds the focus must not take it from the
    // present holder.
    if (!focus || rootOf(focus) != rootOf(window)) return;
    if (next) return;  // the focus-in of `next` carries the change
    {
        // Cleared before the messages, so a handler of WM_ACTIVATE no longer finds the window
        // active.
        Lock lock(model().mutex);
        if (model().active == rootOf(window)) model().active = nullptr;
    }
    SendMessageW(rootOf(window), WM_ACTIVATE, WA_INACTIVE, 0);
    setFocusTo(nullptr, true);
}

void paint(HWND window, HDC dc, const RECT& area) {
    {
        Lock lock(model().mutex);
        State* s = find(window);
        if (!s) return;
        // Must be set before WM_PAINT goes out, because this is where BeginPaint looks for the
        // context to draw into.
        s->paintDc = dc;
        s->paintArea = area;
    }
    SendMessageW(window, WM_PAINT, 0, 0);
    Lock lock(model().mutex);
    // The context is lent for this one call. The window may have been destroyed while painting, so
    // its record is looked up again.
    if (State* s = find(window)) s->paintDc = nullptr;
}

const RegionObject* windowRegion(HWND window) {
    Lock lock(model().mutex);
    State* s = find(window);
    // The record keeps ownership; the pointer lasts until the region is replaced or the window is
    // destroyed.
    return s ? s->region.get() : nullptr;
}

RECT invalidRect(HWND window) {
    Lock lock(model().mutex);
    State* s = find(window);
    return s ? s->invalid : RECT{};
}

std::vector<HWND> zOrder() {
    Lock lock(model().mutex);
    // A copy, so the caller may send messages and change the stacking while walking it.
    return model().zOrder;
}

std::vector<HWND> allWindows() {
    Lock lock(model().mutex);
    return model().order;
}

void resetForTests() {
    Lock lock(model().mutex);
    Model& m = model();
    // Window records and both order lists stay; windows have to be destroyed separately. No
    // messages are sent for the lost focus or capture.
    m.focus = m.active = m.capture = nullptr;
    m.cursor = 32512;
    m.monitors.clear();
    m.dpi = 96;
    m.presenter = nullptr;
}

}  // namespace plat::windows
