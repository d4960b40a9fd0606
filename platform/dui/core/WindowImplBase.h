// The usual toolkit window: builds its skin on WM_CREATE (GetSkinFolder() + GetSkinFile() under the
// resource folder), routes messages to the On* handlers, closes on Esc (a pre-message filter), maps the
// "closebtn", "minbtn", "maxbtn" and "restorebtn" clicks, and answers hit tests from the skin's size
// box and caption (Button, Option, RichEdit and Text controls in the caption stay client area).
#pragma once

#include "core/CDialogBuilder.h"
#include "core/CNotifyPump.h"
#include "core/CPaintManagerUI.h"
#include "core/CWindowWnd.h"

namespace DuiLib {

// Joins five roles in one object: native window, notification pump, notification receiver, message
// filter and the skin builder's source of custom controls. Three functions are pure virtual (skin
// folder, skin file and window class name), so a derived class must supply them before it can be
// created. The other virtuals can be overridden one at a time, and derived code works on the
// single paint manager held here.
class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
public:
    WindowImplBase() = default;
    ~WindowImplBase() override = default;

    // Empty here, so an override has no base work to call.
    virtual void InitWindow() {}
    void OnFinalMessage(HWND window) override;
    void Notify(TNotifyUI& msg) override;
    virtual void OnClick(TNotifyUI& msg);

protected:
    // Pure virtual, so neither this class's constructor nor its destructor may call it: the
    // derived part does not exist at those times.
    virtual CDuiString GetSkinFolder() = 0;
    virtual CDuiString GetSkinFile() = 0;
    LPCTSTR GetWindowClassName() const override = 0;
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);

public:
    UINT GetClassStyle() const override;
    CControlUI* CreateControl(LPCTSTR className) override;
    // The flag is a bool here but a BOOL, an int type, in the On* handlers. A reference to one
    // does not bind to the other, so passing it on needs a local variable and a copy back.
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    // Mark overrides of the On* handlers with override: a version taking bool& would otherwise
    // compile as a new function that only hides this one.
    virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcCalcSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnMouseWheel(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnMouseHover(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnChar(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnLButtonUp(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LONG GetStyle();
    // Hands out the member itself, not a copy; the reference holds only while this window object
    // lives.
    CPaintManagerUI& GetPaintManager() { return m_PaintManager; }

protected:
    // Held by value: built after the base classes and destroyed before them.
    CPaintManagerUI m_PaintManager;
};

}  // namespace DuiLib
