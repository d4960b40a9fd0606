// Lists: a vertical layout of rows (list elements) with one selected row, hot and selected colours,
// an item font, and scrolling. Rows are the list's own children.
#pragma once

#include "layout/CContainerUI.h"

namespace DuiLib {

// Declares the shared row settings and the two interfaces through which a list and its rows work
// together. The list finds a child's IListItemUI side by name and gives it an index and an owner;
// the row keeps the IListOwnerUI side and uses it to report selection, pass on events and read the
// settings. The selected state is held twice, as an index in the list and a flag in the row, and
// SelectItem and Select keep the two in step.
struct TListInfoUI {
    int nFont = -1;
    UINT uTextStyle = DT_VCENTER | DT_SINGLELINE;
    RECT rcTextPadding{};
    DWORD dwTextColor = 0xFF000000;
    // Used for a row that is enabled, unselected and not hot, and that has no back colour of its
    // own.
    DWORD dwBkColor = 0;
    DWORD dwSelectedTextColor = 0xFF000000;
    DWORD dwSelectedBkColor = 0xFFC1E3FF;
    DWORD dwHotTextColor = 0xFF000000;
    DWORD dwHotBkColor = 0xFFE9F5FF;
    DWORD dwDisabledTextColor = 0xFFCCCCCC;
    DWORD dwDisabledBkColor = 0xFFFFFFFF;
    bool bShowHtml = false;
};

// DoEvent is declared here as well so that a row can pass events on; in CListUI one override
// serves both this interface and the control base class.
class IListOwnerUI {
public:
    virtual ~IListOwnerUI() = default;
    // Points at the list's own settings, not a copy, so changes are seen by rows at their next
    // read.
    virtual TListInfoUI* GetListInfo() = 0;
    virtual int GetCurSel() const = 0;
    virtual bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) = 0;
    virtual void DoEvent(TEventUI& event) = 0;
};

class IListItemUI {
public:
    virtual ~IListItemUI() = default;
    virtual int GetIndex() const = 0;
    // For the list to call after an insert or removal; it records the position and does not move
    // the row.
    virtual void SetIndex(int index) = 0;
    virtual IListOwnerUI* GetOwner() = 0;
    virtual void SetOwner(CControlUI* owner) = 0;
    virtual bool IsSelected() const = 0;
    virtual bool Select(bool select = true, bool triggerEvent = true) = 0;
};

class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
public:
    CListUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;

    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool RemoveAt(int index, bool doNotDestroy = false) override;
    void RemoveAll() override;

    TListInfoUI* GetListInfo() override;
    int GetCurSel() const override;
    // -1 clears the selection; "itemselect" (wParam new, lParam old) when triggerEvent.
    bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) override;
    void EnsureVisible(int index);
    void Scroll(int dx, int dy);
    bool IsHeaderVisible() const { return false; }

    void SetItemFont(int index);
    void SetItemTextStyle(UINT style);
    void SetItemTextPadding(RECT padding);
    void SetItemTextColor(DWORD color);
    void SetItemBkColor(DWORD color);
    void SetSelectedItemTextColor(DWORD color);
    void SetSelectedItemBkColor(DWORD color);
    void SetHotItemTextColor(DWORD color);
    void SetHotItemBkColor(DWORD color);
    void SetDisabledItemTextColor(DWORD color);
    void SetDisabledItemBkColor(DWORD color);

    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;

private:
    void Renumber(int from);
    TListInfoUI m_ListInfo;
    // Position among all children, or -1 for none. Adding and removing children must adjust it.
    int m_iCurSel = -1;
};

// A row that holds other controls.
class CListContainerElementUI : public CHorizontalLayoutUI, public IListItemUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;

    int GetIndex() const override;
    void SetIndex(int index) override;
    IListOwnerUI* GetOwner() override;
    void SetOwner(CControlUI* owner) override;
    bool IsSelected() const override;
    bool Select(bool select = true, bool triggerEvent = true) override;
    void SetVisible(bool visible = true) override;
    void SetEnabled(bool enabled = true) override;
    void Invalidate();
    bool Activate() override;

    void DoEvent(TEventUI& event) override;
    void DoPaint(HDC dc, const RECT& paint) override;
    void PaintBkColor(HDC dc) override;
    UINT GetButtonState() const { return m_uButtonState; }

protected:
    int m_iIndex = -1;
    bool m_bSelected = false;
    // Bit flags; the row's own code sets and clears only UISTATE_HOT.
    UINT m_uButtonState = 0;
    // Borrowed, not owned: the row never deletes it.
    IListOwnerUI* m_pOwner = nullptr;
};

}  // namespace DuiLib
