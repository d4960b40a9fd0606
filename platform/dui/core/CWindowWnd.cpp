// Window objects: the procedure finds the object by handle; final messages wait for the outermost
// handler to return, so a window closed by its own click is not deleted under that click's handler.
#include "core/CWindowWnd.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/CPaintManagerUI.h"
#include "core/Startup.h"

namespace DuiLib {

namespace {

// Binds window handles to objects and carries each message to the object's HandleMessage. Create
// passes the object as the creation parameter; WM_NCCREATE stores the handle and enters the object
// in this map, and later messages are looked up here until WM_NCDESTROY removes the entry. A depth
// count holds OnFinalMessage back until the outermost handler has returned. ShowModal lends the
// window procedure a pointer to its local result, which WM_CLOSE fills in.
std::unordered_map<HWND, CWindowWnd*>& objects() {
    static auto* map = new std::unordered_map<HWND, CWindowWnd*>;
    return *map;
}

// Fallback target for WM_NCCREATE, which arrives while CreateWindowExW is still running, for when
// the creation parameter is null.
CWindowWnd* g_creating = nullptr;

}  // namespace

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
    // The handle is already null after a final message, so this matters when the object goes
    // before its window: later messages then find no object and get default handling.
    if (m_hWnd) objects().erase(m_hWnd);
}

HWND CWindowWnd::GetHWND() const { return m_hWnd; }
CWindowWnd::operator HWND() const { return m_hWnd; }
LPCTSTR CWindowWnd::GetSuperClassName() const { return nullptr; }
UINT CWindowWnd::GetClassStyle() const { return 0; }

bool CWindowWnd::RegisterWindowClass() {
    WNDCLASSEXW cls{};
    cls.style = GetClassStyle();
    cls.lpfnWndProc = &CWindowWnd::__WndProc;
    cls.lpszClassName = GetWindowClassName();
    return RegisterClassExW(&cls) != 0;
}

HWND CWindowWnd::Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, const RECT rect, HMENU menu) {
    return Create(parent, name, style, exStyle, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, menu);
}

HWND CWindowWnd::Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, int x, int y, int cx, int cy,
                        HMENU menu) {
    dui::detail::startUp();
    if (!RegisterWindowClass()) return nullptr;
    // A window may create another while handling its own creation messages, so the previous value
    // is put back afterwards: with B made inside A it runs A, B, A, null.
    CWindowWnd* outer = g_creating;
    g_creating = this;
    HWND window = CreateWindowExW(exStyle, GetWindowClassName(), name, style, x, y, cx, cy, parent, menu,
                                  nullptr, this);
    g_creating = outer;
    return window;
}

HWND CWindowWnd::CreateDuiWindow(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle) {
    return Create(parent, name, style, exStyle, 0, 0, 0, 0);
}

HWND CWindowWnd::Subclass(HWND) { return nullptr; }
void CWindowWnd::Unsubclass() {}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
    if (!IsWindow(m_hWnd)) return;
    ::ShowWindow(m_hWnd, show ? (takeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
    if (!IsWindow(m_hWnd)) return static_cast<UINT>(-1);
    HWND self = m_hWnd;
    HWND owner = GetWindow(self, GW_OWNER);
    UINT result = IDOK;
    m_modalResult = &result;
    ::ShowWindow(self, SW_SHOWNORMAL);
    if (owner) EnableWindow(owner, FALSE);
    // The same loop one level deeper; the object may be gone when it ends, so only locals are used.
    MSG msg{};
    bool quit = false;
    // Tests the local handle, since OnFinalMessage may have deleted the object during a dispatch.
    while (IsWindow(self)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            quit = true;
            break;
        }
        if (CPaintManagerUI::TranslateMessage(&msg)) continue;
        ::TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // This loop consumed WM_QUIT, so it is posted again with its exit code for the enclosing loop
    // to end too.
    if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
    if (owner && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
        SetFocus(owner);
    }
    // The window outlives the loop only after a quit; its object must then drop the pointer to
    // this call's local result.
    if (IsWindow(self)) m_modalResult = nullptr;
    return result;
}

void CWindowWnd::Close(UINT ret) {
    if (IsWindow(m_hWnd)) ::PostMessageW(m_hWnd, WM_CLOSE, static_cast<WPARAM>(ret), 0);
}

void CWindowWnd::CenterWindow() {
    if (!IsWindow(m_hWnd)) return;
    RECT r;
    GetWindowRect(m_hWnd, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    RECT area;
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    MONITORINFO info{};
    GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &info);
    if (owner && IsWindowVisible(owner) && !IsIconic(owner))
        GetWindowRect(owner, &area);
    else
        area = info.rcWork;
    int x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
    // The outer max wins when the window is larger than the work area: 1200 wide in 0..1000 gives
    // min -200, then max 0, so the left edge stays visible.
    x = std::max<int>(info.rcWork.left, std::min<int>(x, info.rcWork.right - w));
    y = std::max<int>(info.rcWork.top, std::min<int>(y, info.rcWork.bottom - h));
    SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::SetIcon(UINT) {}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, uMsg, wParam, lParam);
}
LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    RECT r;
    if (!GetClientRect(m_hWnd, &r)) return;
    // The client rectangle starts at 0,0, so right and bottom are its width and height; -1 keeps
    // the current one.
    if (cx != -1) r.right = cx;
    if (cy != -1) r.bottom = cy;
    SetWindowPos(m_hWnd, nullptr, 0, 0, r.right, r.bottom, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CWindowWnd::__WndProc(HWND window, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* self = nullptr;
    if (uMsg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        self = static_cast<CWindowWnd*>(create->lpCreateParams);
        if (!self) self = g_creating;
        if (self) {
            self->m_hWnd = window;
            self->m_life = std::make_shared<const int>(0);
            objects()[window] = self;
        }
    } else {
        auto it = objects().find(window);
        if (it != objects().end()) self = it->second;
    }
    if (!self) return DefWindowProcW(window, uMsg, wParam, lParam);
    // Stored before the handler runs, because the handler may destroy the window. Close(7) arrives
    // here with wParam 7, and ShowModal returns 7.
    if (uMsg == WM_CLOSE && self->m_modalResult) *self->m_modalResult = static_cast<UINT>(wParam);
    ++self->m_depth;
    const LRESULT result = self->HandleMessage(uMsg, wParam, lParam);
    if (uMsg == WM_NCDESTROY) {
        objects().erase(window);
        self->m_life.reset();
        self->m_finalPending = true;
    }
    // A click handler at depth 1 that destroys its window brings WM_NCDESTROY in at depth 2; the
    // count falls to 1 there, so the final message waits until the click handler returns and it
    // reaches 0.
    if (--self->m_depth == 0 && self->m_finalPending) {
        self->m_finalPending = false;
        // Cleared first because OnFinalMessage may delete the object, whose destructor then skips
        // the map. Nothing may touch self after that call.
        self->m_hWnd = nullptr;
        self->OnFinalMessage(window);
    }
    return result;
}

}  // namespace DuiLib
