// The base of borderless skin pop-ups: creation, skin building, closing on Esc or lost focus.
#include "BaseWindow.h"

#include "PopRegistry.h"

using namespace DuiLib;

namespace {
// Runs a skinned pop-up from creation to deletion. create stores the anchor before it calls
// Create, because WM_CREATE arrives inside that call and leads through HandleMessage to OnCreate,
// where the skin is built, the subclass fills and places the window, and its key is marked open in
// the registry. OnFinalMessage clears the same registry entry before it deletes the object, so
// nothing may use the pointer after that.
constexpr DWORD kDefaultStyle = 0x96000000;  // WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
constexpr DWORD kDefaultExStyle = WS_EX_TOOLWINDOW;
}  // namespace

HWND BaseWindow::create(HWND owner, int x, int y, DWORD style, DWORD exStyle) {
    m_anchor = {x, y};
    HWND window = Create(owner, L"", style ? style : kDefaultStyle, exStyle ? exStyle : kDefaultExStyle,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    if (window != nullptr) ::ShowWindow(window, SW_SHOW);
    return window;
}

void BaseWindow::setPopKey(const wchar_t* key) {
    if (const wchar_t* own = registryKey(key)) m_popKey = own;
}

void BaseWindow::Notify(TNotifyUI&) {}

LPCTSTR BaseWindow::GetWindowClassName() const { return L"BaseWindow"; }

UINT BaseWindow::GetClassStyle() const { return CS_SAVEBITS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW; }

LRESULT BaseWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    bool handled = true;
    LRESULT result = 0;
    switch (uMsg) {
        case WM_CREATE:
            result = OnCreate();
            break;
        case WM_SETFOCUS:
            result = OnSetFocus(wParam, handled);
            break;
        case WM_KILLFOCUS:
            result = OnKillFocus(wParam, handled);
            break;
        case WM_KEYDOWN:
            // A menu swallows every key; Esc closes it.
            if (wParam == VK_ESCAPE) Close(1);
            break;
        default:
            handled = false;
            break;
    }
    if (handled) return result;
    LRESULT managerResult = 0;
    // The paint manager sees a message before the window class does. Both focus handlers reach
    // this point by setting handled to false, so the skin still learns of focus changes.
    if (m_pm.MessageHandler(uMsg, wParam, lParam, managerResult)) return managerResult;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT BaseWindow::OnCreate() {
    InitSkin();
    InitContent();
    // Placed last, so that the position can depend on the size of the content.
    AdjustPosition();
    ::SetFocus(m_hWnd);
    if (const wchar_t* key = registryKey(m_popKey)) popRegistry()[key] = true;
    return 0;
}

LRESULT BaseWindow::InitSkin() {
    m_pm.Init(m_hWnd);
    CDialogBuilder builder;
    m_root = builder.Create(m_skinFile, nullptr, nullptr, &m_pm);
    if (m_root != nullptr) m_pm.AttachDialog(m_root);
    m_pm.AddNotifier(this);
    ::GetWindowRect(m_hWnd, &m_windowRect);
    return 0;
}

LRESULT BaseWindow::OnKillFocus(WPARAM wParam, bool& handled) {
    if (reinterpret_cast<HWND>(wParam) == m_hWnd) {
        handled = true;
        return 0;
    }
    // Close only posts WM_CLOSE, so the object is still whole while this message finishes.
    Close(1);
    handled = false;
    return 0;
}

LRESULT BaseWindow::OnSetFocus(WPARAM, bool& handled) {
    handled = false;
    return 0;
}

void BaseWindow::OnFinalMessage(HWND) {
    if (const wchar_t* key = registryKey(m_popKey)) popRegistry()[key] = false;
    // The window is gone: the object ends with it.
    delete this;
}
