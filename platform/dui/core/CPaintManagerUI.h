// One per toolkit window: owns the control tree, lays it out and paints it on WM_PAINT, turns window
// messages into control events (hover, capture, focus, keys, wheel, timers), and delivers
// notifications to the window's notifiers. Process-wide: the resource folder, the interface scale, the
// pre-dispatch translator and the message loop.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "control/CControlUI.h"
#include "core/UIDefine.h"

namespace DuiLib {

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    // bHandled set: the message goes no further and the result is the answer.
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

class COptionUI;
class CToolTipWnd;

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Binds to the window whose messages MessageHandler gets (starts the toolkit on first use).
    void Init(HWND window);
    HWND GetPaintWindow() const;
    // A measuring context (no drawing surface outside WM_PAINT).
    HDC GetPaintDC() const;
    POINT GetMousePos() const;
    SIZE GetClientSize() const;
    SIZE GetInitSize();
    // Resizes the window (scaled) before the first layout, as <Window size> asks.
    void SetInitSize(int cx, int cy);
    RECT& GetSizeBox();
    void SetSizeBox(RECT& box);
    RECT& GetCaptionRect();
    void SetCaptionRect(RECT& caption);
    SIZE GetRoundCorner() const;
    void SetRoundCorner(int cx, int cy);
    SIZE GetMinInfo() const;
    void SetMinInfo(int cx, int cy);
    SIZE GetMaxInfo() const;
    void SetMaxInfo(int cx, int cy);
    bool IsBackgroundTransparent() const;
    void SetBackgroundTransparent(bool transparent);
    void SetTransparent(int alpha);
    bool IsShowUpdateRect() const { return false; }

    static HINSTANCE GetInstance();
    static CDuiString GetInstancePath();
    static CDuiString GetResourcePath();
    static void SetInstance(HINSTANCE instance);
    static void SetResourcePath(LPCTSTR path);
    // The interface scale: every size from a skin or a setter is multiplied by it at layout.
    static void SetScaleXY(float scaleX, float scaleY);
    static void SetScaleXY(float scale) { SetScaleXY(scale, scale); }
    static double GetScale();
    static double GetScaleX();
    static double GetScaleY();
    // Set by the display layer: true when see-through windows and shadows can be shown.
    static void SetCompositing(bool available);
    static bool IsCompositing();

    // Fonts: ids the skins and code give; the default font answers -1 and any unknown id.
    HFONT AddFont(int id, LPCTSTR name, int size, bool bold, bool underline, bool italic,
                  bool shared = false);
    HFONT GetFont(int id);
    TFontInfo* GetFontInfo(int id);
    TFontInfo* GetDefaultFontInfo();
    void SetDefaultFont(LPCTSTR name, int size, bool bold, bool underline, bool italic, bool shared = false);
    static TFontInfo* GetDefaultFontInfoShared();
    DWORD GetDefaultDisabledColor() const;
    void SetDefaultDisabledColor(DWORD color);
    DWORD GetDefaultFontColor() const;
    void SetDefaultFontColor(DWORD color);
    DWORD GetDefaultSelectedBkColor() const;
    void SetDefaultSelectedBkColor(DWORD color);

    const TImageInfo* GetImage(LPCTSTR name);
    const TImageInfo* GetImageEx(LPCTSTR name, LPCTSTR type = nullptr, DWORD mask = 0);

    // <Default name="Button" value="..."/>: attributes every control of the class starts with.
    void AddDefaultAttributeList(LPCTSTR controlName, LPCTSTR attributes, bool shared = false);
    LPCTSTR GetDefaultAttributeList(LPCTSTR controlName) const;

    bool AttachDialog(CControlUI* root);
    bool InitControls(CControlUI* control, CControlUI* parent = nullptr);
    CControlUI* GetRoot() const;
    // Lays the tree out now when it needs it (a paint does it too).
    void UpdateLayout();
    void NeedUpdate();
    void Invalidate();
    void Invalidate(RECT& rect);
    bool IsUpdateNeeded() const;

    CControlUI* GetFocus() const;
    void SetFocus(CControlUI* control, bool focusWindow = true);
    void SetFocusNeeded(CControlUI* control);
    bool SetNextTabControl(bool forward = true);
    void SetCapture();
    void ReleaseCapture();
    bool IsCaptured();

    // Control timers: platform timers of the paint window, delivered as UIEVENT_TIMER (wParam = id)
    // and gone with the control.
    bool SetTimer(CControlUI* control, UINT timerId, UINT elapse);
    bool KillTimer(CControlUI* control, UINT timerId);
    void KillTimer(CControlUI* control);
    void RemoveAllTimers();

    bool AddOptionGroup(LPCTSTR group, CControlUI* control);
    std::vector<CControlUI*>* GetOptionGroup(LPCTSTR group);
    void RemoveOptionGroup(LPCTSTR group, CControlUI* control);
    void RemoveAllOptionGroups();

    // Controls that want UIEVENT_MOUSELEAVE even when the pointer leaves over one of their children.
    bool AddMouseLeaveNeeded(CControlUI* control);
    bool RemoveMouseLeaveNeeded(CControlUI* control);
    bool AddPostPaint(CControlUI* control);
    bool RemovePostPaint(CControlUI* control);
    // Deleted once the current dispatch has returned.
    void AddDelayedCleanup(CControlUI* control);
    void ReapObjects(CControlUI* control);

    bool AddNotifier(INotifyUI* notifier);
    bool RemoveNotifier(INotifyUI* notifier);
    void SendNotify(TNotifyUI& msg, bool async = false);
    void SendNotify(CControlUI* control, LPCTSTR type, WPARAM wParam = 0, LPARAM lParam = 0,
                    bool async = false);

    bool AddPreMessageFilter(IMessageFilterUI* filter);
    bool RemovePreMessageFilter(IMessageFilterUI* filter);
    bool AddMessageFilter(IMessageFilterUI* filter);
    bool RemoveMessageFilter(IMessageFilterUI* filter);

    CControlUI* FindControl(POINT point) const;
    CControlUI* FindControl(LPCTSTR name) const;
    CControlUI* FindSubControlByPoint(CControlUI* parent, POINT point) const;
    CControlUI* FindSubControlByName(CControlUI* parent, LPCTSTR name) const;
    CControlUI* FindSubControlByClass(CControlUI* parent, LPCTSTR className, int index = 0);
    std::vector<CControlUI*> FindSubControlsByClass(CControlUI* parent, LPCTSTR className);

    // The window's messages: true when the toolkit answered (result in lRes).
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    // Runs the pre-message filters for a message about to be dispatched; true: consumed.
    bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

    // The loops' pre-dispatch hook: finds the paint manager of the message's window (or, for keys,
    // of an ancestor) and runs its pre-message filters and Tab navigation.
    static bool TranslateMessage(const MSG* msg);
    // The program's main loop: runs until WM_QUIT.
    static void MessageLoop();
    // The paint manager bound to the window, if any.
    static CPaintManagerUI* FindManager(HWND window);
    static void Term();

    // Called by a control being destroyed: drops every reference the manager keeps to it.
    void ForgetControl(CControlUI* control);
    // How deep event and notification dispatch is nested now.
    int DispatchDepth() const { return m_dispatchDepth; }

private:
    struct TimerInfo {
        CControlUI* control;
        UINT id;
        UINT_PTR localId;
        bool killed;
    };
    bool RunFilters(bool pre, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    void DispatchEvent(CControlUI* control, TEventUI& event);
    void EndDispatch();
    void SetHover(CControlUI* control, POINT point);
    void ShowToolTip();
    void HideToolTip();
    void PaintWindow(HDC dc, const RECT& area);
    void FlushAsyncNotifications();

    HWND m_hWndPaint = nullptr;
    HDC m_hDcPaint = nullptr;
    CControlUI* m_pRoot = nullptr;
    CControlUI* m_pFocus = nullptr;
    CControlUI* m_pEventHover = nullptr;
    CControlUI* m_pEventClick = nullptr;
    CControlUI* m_pEventKey = nullptr;
    POINT m_ptLastMousePos{-1, -1};
    SIZE m_szMinWindow{};
    SIZE m_szMaxWindow{};
    SIZE m_szInitWindowSize{};
    RECT m_rcSizeBox{};
    SIZE m_szRoundCorner{};
    RECT m_rcCaption{};
    bool m_bUpdateNeeded = true;
    bool m_bFocusNeeded = false;
    bool m_bMouseTracking = false;
    bool m_bMouseCapture = false;
    bool m_bAlphaBackground = false;
    bool m_bLayouting = false;
    int m_dispatchDepth = 0;
    std::vector<INotifyUI*> m_aNotifiers;
    std::vector<IMessageFilterUI*> m_aPreMessageFilters;
    std::vector<IMessageFilterUI*> m_aMessageFilters;
    std::vector<CControlUI*> m_aPostPaintControls;
    std::vector<CControlUI*> m_aDelayedCleanup;
    std::vector<CControlUI*> m_aNeedMouseLeave;
    std::vector<TNotifyUI> m_aAsyncNotify;
    std::vector<TimerInfo> m_aTimers;
    UINT_PTR m_nextTimerId = 0x1000;
    std::map<CDuiString, std::vector<CControlUI*>> m_optionGroups;
    std::map<int, TFontInfo> m_fonts;
    TFontInfo m_defaultFont;
    bool m_hasDefaultFont = false;
    std::map<CDuiString, CDuiString> m_defaultAttrs;
    DWORD m_dwDefaultDisabledColor = 0xFFA7A6AA;
    DWORD m_dwDefaultFontColor = 0xFF000000;
    DWORD m_dwDefaultSelectedBkColor = 0xFFBAE4FF;
    HWND m_hwndTooltip = nullptr;
    CControlUI* m_pTooltipControl = nullptr;
    // The control last pressed: its tooltip stays away until the pointer has left it, so that a button
    // that opened a pop-up does not draw its tooltip over that pop-up. Compared only, never used.
    CControlUI* m_pTooltipPressed = nullptr;
};

}  // namespace DuiLib
