// The base of every control: name, position and size rules, colours, images, border, text, state,
// events (DoEvent) and painting (DoPaint and its Paint* steps). Sizes set here are design sizes; the
// layout multiplies them by the paint manager's scale (SetScaleXY), the getters answer them as set.
#pragma once

#include "core/CEventSource.h"
#include "core/UIDefine.h"

namespace DuiLib {

class CControlUI;
using FINDCONTROLPROC = CControlUI* (*)(CControlUI*, LPVOID);

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual CDuiString GetName() const;
    virtual void SetName(LPCTSTR name);
    // The skin element name without "UI" ("Control", "Button", ...); custom controls answer their own.
    virtual LPCTSTR GetClass() const;
    // This object when it is (or derives from) the named class or interface ("Control", "Button",
    // "Container", "ListItem", ...), compared exactly; else null.
    virtual LPVOID GetInterface(LPCTSTR name);
    virtual UINT GetControlFlags() const;
    // A click by mouse or key: false when the control is hidden or disabled.
    virtual bool Activate();

    virtual CPaintManagerUI* GetManager() const;
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
    virtual CControlUI* GetParent() const;

    virtual CDuiString GetText() const;
    virtual void SetText(LPCTSTR text);

    DWORD GetBkColor() const;
    void SetBkColor(DWORD color);
    DWORD GetBkColor2() const;
    void SetBkColor2(DWORD color);
    LPCTSTR GetBkImage();
    void SetBkImage(LPCTSTR image);
    DWORD GetBorderColor() const;
    void SetBorderColor(DWORD color);
    DWORD GetFocusBorderColor() const;
    void SetFocusBorderColor(DWORD color);
    int GetBorderSize() const;
    void SetBorderSize(int size);
    void SetBorderSize(RECT sizes);  // per side
    SIZE GetBorderRound() const;
    void SetBorderRound(SIZE round);
    // Draws an image descriptor within the control's rectangle (clipped to the paint area).
    bool DrawImage(HDC dc, TDrawInfo& info);
    bool DrawImage(HDC dc, LPCTSTR image, LPCTSTR modify = nullptr);

    virtual const RECT& GetPos() const;
    // Lays the control out at rect (window client pixels); containers place their children.
    virtual void SetPos(RECT rect, bool needInvalidate = true);
    // Shifts the control, and everything inside it, by the offset without laying anything out again:
    // a scroll moves what is already placed.
    virtual void Move(SIZE offset, bool needInvalidate = true);
    virtual int GetWidth() const;
    virtual int GetHeight() const;
    virtual int GetX() const;
    virtual int GetY() const;
    virtual RECT GetPadding() const;
    virtual void SetPadding(RECT padding);  // negative values allowed
    virtual SIZE GetFixedXY() const;        // a float control's offset in its parent
    virtual void SetFixedXY(SIZE xy);
    virtual int GetFixedWidth() const;  // 0: stretch
    virtual void SetFixedWidth(int width);
    virtual int GetFixedHeight() const;
    virtual void SetFixedHeight(int height);
    virtual int GetMinWidth() const;
    virtual void SetMinWidth(int width);
    virtual int GetMaxWidth() const;
    virtual void SetMaxWidth(int width);
    virtual int GetMinHeight() const;
    virtual void SetMinHeight(int height);
    virtual int GetMaxHeight() const;
    virtual void SetMaxHeight(int height);
    // "N%" sizes: a share of the parent's inner size (0: none).
    int GetWidthPercent() const { return m_widthPercent; }
    int GetHeightPercent() const { return m_heightPercent; }
    virtual bool IsFloat() const;
    virtual void SetFloat(bool floating = true);

    virtual CDuiString GetToolTip() const;
    virtual void SetToolTip(LPCTSTR text);
    virtual TCHAR GetShortcut() const;
    virtual void SetShortcut(TCHAR ch);
    virtual const CDuiString& GetUserData();
    virtual void SetUserData(LPCTSTR text);
    virtual UINT_PTR GetTag() const;
    virtual void SetTag(UINT_PTR tag);

    virtual bool IsVisible() const;  // visible itself and inside a visible parent
    virtual void SetVisible(bool visible = true);
    virtual void SetInternVisible(bool visible = true);  // a parent's visibility changed
    virtual bool IsEnabled() const;
    virtual void SetEnabled(bool enabled = true);
    virtual bool IsMouseEnabled() const;
    virtual void SetMouseEnabled(bool enabled = true);
    virtual bool IsKeyboardEnabled() const;
    virtual void SetKeyboardEnabled(bool enabled = true);
    virtual bool IsFocused() const;
    virtual void SetFocus();

    virtual CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags);

    void Invalidate();
    bool IsUpdateNeeded() const;
    void NeedUpdate();
    void NeedParentUpdate();

    virtual void Init();
    virtual void DoInit();
    // Runs OnEvent's delegates, then DoEvent unless one of them answered false.
    virtual void Event(TEventUI& event);
    virtual void DoEvent(TEventUI& event);

    virtual void SetAttribute(LPCTSTR name, LPCTSTR value);
    // "name=\"value\" name2=\"value2\"" lists, as <Default> gives them.
    CControlUI* ApplyAttributeList(LPCTSTR list);

    // The size the control asks for in the available space: 0 in a dimension stretches.
    virtual SIZE EstimateSize(SIZE available);

    virtual void DoPaint(HDC dc, const RECT& paint);
    virtual void PaintBkColor(HDC dc);
    virtual void PaintBkImage(HDC dc);
    virtual void PaintStatusImage(HDC dc);
    virtual void PaintText(HDC dc);
    virtual void PaintBorder(HDC dc);
    virtual void DoPostPaint(HDC dc, const RECT& paint);

    CEventSource OnInit;
    CEventSource OnDestroy;
    CEventSource OnSize;
    CEventSource OnEvent;
    CEventSource OnNotify;

    // A design size at the paint manager's scale.
    static int Scale(int value);
    static RECT Scale(const RECT& value);

protected:
    // A control that takes no mouse input hands mouse events to its parent: true when it did (or
    // there was none to take them), and the caller handles nothing.
    bool ForwardMouseToParent(TEventUI& event);

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    CDuiString m_sName;
    bool m_bUpdateNeeded = true;
    bool m_bMenuUsed = false;
    RECT m_rcItem{};
    RECT m_rcPadding{};
    SIZE m_cXY{};
    SIZE m_cxyFixed{};
    SIZE m_cxyMin{};
    SIZE m_cxyMax{9999, 9999};
    int m_widthPercent = 0;
    int m_heightPercent = 0;
    bool m_bVisible = true;
    bool m_bInternVisible = true;
    bool m_bEnabled = true;
    bool m_bMouseEnabled = true;
    bool m_bKeyboardEnabled = true;
    bool m_bFocused = false;
    bool m_bFloat = false;
    bool m_bSetPos = false;  // inside SetPos
    CDuiString m_sText;
    CDuiString m_sToolTip;
    TCHAR m_chShortcut = 0;
    CDuiString m_sUserData;
    UINT_PTR m_pTag = 0;
    DWORD m_dwBackColor = 0;
    DWORD m_dwBackColor2 = 0;
    TDrawInfo m_diBk;
    DWORD m_dwBorderColor = 0;
    DWORD m_dwFocusBorderColor = 0;
    int m_nBorderSize = 0;
    RECT m_rcBorderSize{};
    bool m_bSideBorders = false;
    SIZE m_cxyBorderRound{};
    RECT m_rcPaint{};
};

}  // namespace DuiLib
