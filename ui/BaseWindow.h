// The program's own base for borderless pop-ups built from a skin: it owns a paint manager, builds
// the skin when the window is created, lets the subclass fill and place it, closes on Esc or when the
// focus leaves for a window that is not its own, and deletes itself when the window is gone.
//
// A subclass sets its skin file before the window is created, fills the window in InitContent and
// places it in AdjustPosition (both run once inside creation, content first), overrides OnKillFocus
// to stay open while the focus moves to a window that belongs to it, and calls the base
// OnFinalMessage last, because that deletes the object.
#pragma once

#include <string>

#include "DuiLib.h"

class BaseWindow : public DuiLib::CWindowWnd, public DuiLib::INotifyUI {
public:
    BaseWindow() = default;
    ~BaseWindow() override = default;

    // Stores the anchor point and creates the window owned by `owner`, then shows it. Style 0 means a
    // visible pop-up (0x96000000), extended style 0 a tool window (WS_EX_TOOLWINDOW).
    HWND create(HWND owner, int x, int y, DWORD style = 0, DWORD exStyle = 0);

    void setSkinFile(const wchar_t* skinFile) { m_skinFile = skinFile; }
    void setShadowMargins(int left, int top, int right, int bottom) { m_shadow = {left, top, right, bottom}; }
    RECT getShadowMargins() const { return m_shadow; }
    // Tracks the window under the registry's own text for `key`; a key outside the registry is ignored.
    void setPopKey(const wchar_t* key);
    const wchar_t* getPopKey() const { return m_popKey; }
    DuiLib::CPaintManagerUI& paintManager() { return m_pm; }
    DuiLib::CControlUI* root() const { return m_root; }

    void Notify(DuiLib::TNotifyUI& msg) override;

protected:
    const wchar_t* GetWindowClassName() const override;
    UINT GetClassStyle() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND window) override;

    virtual LRESULT OnCreate();
    virtual LRESULT InitSkin();
    virtual void AdjustPosition() {}
    virtual void InitContent() {}
    // wParam: the window that takes the focus (null when it is none of ours).
    virtual LRESULT OnKillFocus(WPARAM wParam, bool& handled);
    virtual LRESULT OnSetFocus(WPARAM wParam, bool& handled);

    DuiLib::CPaintManagerUI m_pm;
    POINT m_anchor{};
    RECT m_shadow{};
    const wchar_t* m_skinFile = L"";
    DuiLib::CControlUI* m_root = nullptr;
    RECT m_windowRect{};
    const wchar_t* m_popKey = L"";
};
