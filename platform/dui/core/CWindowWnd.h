// A window object: registers its class, creates the window with itself as the procedure's target and
// dispatches the window's messages to HandleMessage. OnFinalMessage comes after WM_NCDESTROY, once no
// message of the window is being handled any more (many windows delete themselves there).
#pragma once

#include <memory>

#include "WinMessageBox.h"
#include "core/UIDefine.h"

namespace DuiLib {

constexpr DWORD UI_WNDSTYLE_CONTAINER = 0;
constexpr DWORD UI_WNDSTYLE_FRAME = WS_VISIBLE | WS_OVERLAPPEDWINDOW;
constexpr DWORD UI_WNDSTYLE_CHILD = WS_VISIBLE | WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr DWORD UI_WNDSTYLE_DIALOG =
    WS_VISIBLE | WS_POPUP | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION;
constexpr DWORD UI_WNDSTYLE_EX_FRAME = WS_EX_WINDOWEDGE;
constexpr DWORD UI_WNDSTYLE_EX_DIALOG = WS_EX_TOOLWINDOW;
constexpr UINT UI_CLASSSTYLE_CONTAINER = 0;
constexpr UINT UI_CLASSSTYLE_FRAME = CS_VREDRAW | CS_HREDRAW;
constexpr UINT UI_CLASSSTYLE_CHILD = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_SAVEBITS;
constexpr UINT UI_CLASSSTYLE_DIALOG = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_SAVEBITS;
// The dialog answers are the Windows layer's.
using ::IDCANCEL;
using ::IDOK;

class CWindowWnd {
public:
    CWindowWnd();
    virtual ~CWindowWnd();

    HWND GetHWND() const;
    operator HWND() const;

    bool RegisterWindowClass();
    // Visible windows are created on the main thread only.
    HWND Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, const RECT rect, HMENU menu = nullptr);
    HWND Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, int x = CW_USEDEFAULT,
                int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, HMENU menu = nullptr);
    HWND CreateDuiWindow(HWND parent, LPCTSTR name, DWORD style = 0, DWORD exStyle = 0);
    HWND Subclass(HWND window);
    void Unsubclass();
    void ShowWindow(bool show = true, bool takeFocus = true);
    // Disables the owner, shows the window and runs a nested loop until the window is destroyed; then
    // re-enables and activates the owner. Answers the value given to Close (IDOK for other closings).
    UINT ShowModal();
    // Posts WM_CLOSE with the value.
    void Close(UINT ret = IDOK);
    void CenterWindow();
    void SetIcon(UINT res);
    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    void ResizeClient(int cx = -1, int cy = -1);
    // Lives as long as the window does: made when the window is created, expired at WM_NCDESTROY (before
    // OnFinalMessage) or when the object goes, however the window ended (closed by a key, by the window
    // manager, destroyed with its owner). Whoever keeps the object, or only a pointer to it, between
    // shows keeps this to learn of the window's end; expired before any window was made.
    std::weak_ptr<const void> WindowLife() const { return m_life; }

protected:
    virtual LPCTSTR GetWindowClassName() const = 0;
    virtual LPCTSTR GetSuperClassName() const;
    virtual UINT GetClassStyle() const;
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    virtual void OnFinalMessage(HWND window);

    static LRESULT __WndProc(HWND window, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;

private:
    int m_depth = 0;
    bool m_finalPending = false;
    std::shared_ptr<const void> m_life;
    UINT* m_modalResult = nullptr;
};

}  // namespace DuiLib
