// Lists and their rows.
#include "layout/CListUI.h"

#include "core/CPaintManagerUI.h"
#include "core/CRenderEngine.h"

namespace DuiLib {

// Keeps rows as children of a vertical layout with one selected index, and gives rows that hold
// other controls their mouse, key and background behaviour. The list hands each row its owner and
// its index as children come and go, and shifts its own selected index to match. Selection can
// start at either side: a clicked row marks itself and calls SelectItem on the list, while a key
// enters at the list, which then marks the row. Both sides record the new state before calling the
// other and return early when nothing changes, which ends the mutual calls. Colours are held once,
// in the list, and fetched when a row paints.
CListUI::CListUI() { EnableScrollBar(true, false); }

LPCTSTR CListUI::GetClass() const { return L"List"; }

// The result travels as a void pointer, so each name must be cast to exactly the type the caller
// casts back to. With two base classes the IListOwnerUI part can lie at another address than the
// CListUI object, so the casts are not interchangeable.
LPVOID CListUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"List") == 0) return static_cast<CListUI*>(this);
    if (name && std::wcscmp(name, L"IListOwner") == 0) return static_cast<IListOwnerUI*>(this);
    return CVerticalLayoutUI::GetInterface(name);
}

UINT CListUI::GetControlFlags() const { return UIFLAG_TABSTOP; }

// Indexes count every child, including those that are not list items; such children are skipped
// here but still use up a number. A negative start is treated as 0.
void CListUI::Renumber(int from) {
    for (int i = std::max(0, from); i < GetCount(); ++i)
        if (auto* item = static_cast<IListItemUI*>(GetItemAt(i)->GetInterface(L"ListItem")))
            item->SetIndex(i);
}

bool CListUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CListUI::AddAt(CControlUI* control, int index) {
    if (!CVerticalLayoutUI::AddAt(control, index)) return false;
    // The owner is set before the row is numbered, so a row that has an index in this list can
    // already reach it.
    if (auto* item = static_cast<IListItemUI*>(control->GetInterface(L"ListItem"))) item->SetOwner(this);
    Renumber(index);
    // Keeps the selection on the same row, not the same number: with row 2 selected, an insert at
    // 1 or 2 makes it 3, while an insert at 3 leaves it at 2.
    if (m_iCurSel >= index) ++m_iCurSel;
    return true;
}

bool CListUI::Remove(CControlUI* control, bool doNotDestroy) {
    // The position must be read before the base class takes the control out; afterwards it can't
    // be looked up, and the control may already be destroyed, so only the number is used from here
    // on.
    const int at = GetItemIndex(control);
    if (at < 0) return false;
    if (!CVerticalLayoutUI::Remove(control, doNotDestroy)) return false;
    Renumber(at);
    // Removing the selected row clears the selection without sending an item-select message.
    // Removing an earlier row moves the index down: with 4 selected, removing row 1 makes it 3.
    if (at == m_iCurSel)
        m_iCurSel = -1;
    else if (at < m_iCurSel)
        --m_iCurSel;
    return true;
}

// Goes through Remove so that numbering and selection are adjusted in one place.
bool CListUI::RemoveAt(int index, bool doNotDestroy) { return Remove(GetItemAt(index), doNotDestroy); }

void CListUI::RemoveAll() {
    m_iCurSel = -1;
    CVerticalLayoutUI::RemoveAll();
}

TListInfoUI* CListUI::GetListInfo() { return &m_ListInfo; }
int CListUI::GetCurSel() const { return m_iCurSel; }

bool CListUI::SelectItem(int index, bool takeFocus, bool triggerEvent) {
    // Also the end of the recursion: the row's Select below calls back into SelectItem with the
    // same index, which by then equals m_iCurSel.
    if (index == m_iCurSel) return true;
    const int old = m_iCurSel;
    if (m_iCurSel >= 0) {
        if (CControlUI* c = GetItemAt(m_iCurSel))
            if (auto* item = static_cast<IListItemUI*>(c->GetInterface(L"ListItem")))
                item->Select(false, false);
        m_iCurSel = -1;
    }
    if (index < 0) {
        if (triggerEvent && m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(-1), old);
        return true;
    }
    CControlUI* c = GetItemAt(index);
    if (!c || !c->IsVisible() || !c->IsEnabled()) return false;
    auto* item = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"));
    if (!item) return false;
    // Must be set before the row is told, or the row's call back into SelectItem would not be
    // recognised as the same selection and would run through again.
    m_iCurSel = index;
    item->Select(true, false);
    if (takeFocus) c->SetFocus();
    EnsureVisible(index);
    if (triggerEvent && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(index), old);
    return true;
}

// Scrolls by the smallest amount that brings the row in. With an inner area from 100 to 300, a row
// whose top is at 80 scrolls by -20 and one whose bottom is at 330 scrolls by 30. The top is
// tested first, so a row sticking out at both ends is aligned by its top. Without a visible
// vertical bar nothing happens.
void CListUI::EnsureVisible(int index) {
    CControlUI* c = GetItemAt(index);
    if (!c || !m_pVerticalScrollBar || !m_pVerticalScrollBar->IsVisible()) return;
    const RECT inner = InnerRect(m_rcItem);
    const RECT& r = c->GetPos();
    if (r.top < inner.top)
        Scroll(0, r.top - inner.top);
    else if (r.bottom > inner.bottom)
        Scroll(0, r.bottom - inner.bottom);
}

void CListUI::Scroll(int dx, int dy) {
    SIZE p = GetScrollPos();
    p.cx += dx;
    p.cy += dy;
    SetScrollPos(p);
}

// This and the setters below only store the value and request no repaint. Background colours are
// read in PaintBkColor, so a change shows when a row is next painted.
void CListUI::SetItemFont(int index) { m_ListInfo.nFont = index; }
void CListUI::SetItemTextStyle(UINT style) { m_ListInfo.uTextStyle = style; }
void CListUI::SetItemTextPadding(RECT padding) { m_ListInfo.rcTextPadding = padding; }
void CListUI::SetItemTextColor(DWORD color) { m_ListInfo.dwTextColor = color; }
void CListUI::SetItemBkColor(DWORD color) { m_ListInfo.dwBkColor = color; }
void CListUI::SetSelectedItemTextColor(DWORD color) { m_ListInfo.dwSelectedTextColor = color; }
void CListUI::SetSelectedItemBkColor(DWORD color) { m_ListInfo.dwSelectedBkColor = color; }
void CListUI::SetHotItemTextColor(DWORD color) { m_ListInfo.dwHotTextColor = color; }
void CListUI::SetHotItemBkColor(DWORD color) { m_ListInfo.dwHotBkColor = color; }
void CListUI::SetDisabledItemTextColor(DWORD color) { m_ListInfo.dwDisabledTextColor = color; }
void CListUI::SetDisabledItemBkColor(DWORD color) { m_ListInfo.dwDisabledBkColor = color; }

void CListUI::DoEvent(TEventUI& event) {
    // The four keys handled here stop at the list even when the selection can't move, for example
    // Up on the first row. With nothing selected (-1), Down selects row 0 and Up does nothing. End
    // on an empty list asks for -1, which is already current.
    if (event.Type == UIEVENT_KEYDOWN) {
        switch (event.chKey) {
            case VK_UP:
                if (m_iCurSel > 0) SelectItem(m_iCurSel - 1, true);
                return;
            case VK_DOWN:
                if (m_iCurSel + 1 < GetCount()) SelectItem(m_iCurSel + 1, true);
                return;
            case VK_HOME:
                SelectItem(0, true);
                return;
            case VK_END:
                SelectItem(GetCount() - 1, true);
                return;
            default:
                break;
        }
    }
    CVerticalLayoutUI::DoEvent(event);
}

void CListUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name || !value) return;
    const std::wstring n = name;
    // These three are left unset on purpose of the parse calls: each is read only after its parser
    // has reported success, so a malformed value leaves the earlier setting in place.
    DWORD color;
    RECT rect;
    int number;
    if (n == L"header") {
        // Headers are not drawn; "hidden" is what the skins ask for.
    } else if (n == L"itemfont") {
        if (ParseInt(value, &number)) SetItemFont(number);
    } else if (n == L"itemtextpadding") {
        if (ParseRect(value, &rect)) SetItemTextPadding(rect);
    } else if (n == L"itemtextcolor") {
        if (ParseColor(value, &color)) SetItemTextColor(color);
    } else if (n == L"itembkcolor") {
        if (ParseColor(value, &color)) SetItemBkColor(color);
    } else if (n == L"itemselectedtextcolor") {
        if (ParseColor(value, &color)) SetSelectedItemTextColor(color);
    } else if (n == L"itemselectedbkcolor") {
        if (ParseColor(value, &color)) SetSelectedItemBkColor(color);
    } else if (n == L"itemhottextcolor") {
        if (ParseColor(value, &color)) SetHotItemTextColor(color);
    } else if (n == L"itemhotbkcolor") {
        if (ParseColor(value, &color)) SetHotItemBkColor(color);
    } else if (n == L"itemdisabledtextcolor") {
        if (ParseColor(value, &color)) SetDisabledItemTextColor(color);
    } else if (n == L"itemdisabledbkcolor") {
        if (ParseColor(value, &color)) SetDisabledItemBkColor(color);
    } else if (n == L"itemshowhtml") {
        m_ListInfo.bShowHtml = ParseBool(value);
    } else {
        CVerticalLayoutUI::SetAttribute(name, value);
    }
}

LPCTSTR CListContainerElementUI::GetClass() const { return L"ListContainerElement"; }

// As in the list, the cast decides the address: CListUI turns the "ListItem" result straight back
// into an IListItemUI pointer.
LPVOID CListContainerElementUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"ListItem") == 0) return static_cast<IListItemUI*>(this);
    if (name && std::wcscmp(name, L"ListContainerElement") == 0)
        return static_cast<CListContainerElementUI*>(this);
    return CHorizontalLayoutUI::GetInterface(name);
}

UINT CListContainerElementUI::GetControlFlags() const { return 0; }
int CListContainerElementUI::GetIndex() const { return m_iIndex; }
void CListContainerElementUI::SetIndex(int index) { m_iIndex = index; }
IListOwnerUI* CListContainerElementUI::GetOwner() { return m_pOwner; }

// Asks the control for its "IListOwner" interface instead of casting it, so the row depends on no
// concrete list class. Passing null detaches the row.
void CListContainerElementUI::SetOwner(CControlUI* owner) {
    m_pOwner = owner ? static_cast<IListOwnerUI*>(owner->GetInterface(L"IListOwner")) : nullptr;
}

bool CListContainerElementUI::IsSelected() const { return m_bSelected; }

// A disabled row can't be selected but can be deselected. Asking for the state it already has
// succeeds without a message or repaint.
bool CListContainerElementUI::Select(bool select, bool triggerEvent) {
    if (!IsEnabled() && select) return false;
    if (select == m_bSelected) return true;
    // Set before the owner is called: the list calls Select on this row again, and that inner call
    // must find the state already changed and return.
    m_bSelected = select;
    if (select && m_pOwner) m_pOwner->SelectItem(m_iIndex, false, triggerEvent);
    Invalidate();
    return true;
}

void CListContainerElementUI::SetVisible(bool visible) {
    CHorizontalLayoutUI::SetVisible(visible);
    if (!IsVisible() && m_bSelected) {
        // Cleared first, so the list's own attempt to deselect this row returns at once. The list
        // then drops its index and sends the item-select message with -1.
        m_bSelected = false;
        if (m_pOwner) m_pOwner->SelectItem(-1);
    }
}

void CListContainerElementUI::SetEnabled(bool enabled) {
    CHorizontalLayoutUI::SetEnabled(enabled);
    // Drops the hot state, so the row doesn't come back highlighted when it is enabled again.
    if (!IsEnabled()) m_uButtonState = 0;
}

void CListContainerElementUI::Invalidate() { CControlUI::Invalidate(); }

// The activation message goes out only if the base class accepts the activation.
bool CListContainerElementUI::Activate() {
    if (!CControlUI::Activate()) return false;
    if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMACTIVATE);
    return true;
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
    if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
        // A row that takes no mouse input passes it to its list.
        if (m_pOwner)
            m_pOwner->DoEvent(event);
        else
            CHorizontalLayoutUI::DoEvent(event);
        return;
    }
    switch (event.Type) {
        case UIEVENT_DBLCLICK:
            if (IsEnabled()) Activate();
            return;
        case UIEVENT_KEYDOWN:
            if (IsEnabled() && event.chKey == VK_RETURN) {
                Activate();
                return;
            }
            break;
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_RBUTTONDOWN:
            if (IsEnabled()) {
                // The click message is sent before the selection changes, so its handler still
                // sees the previously selected row.
                if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
                Select();
                Invalidate();
            }
            return;
        case UIEVENT_BUTTONUP:
            return;
        case UIEVENT_MOUSEMOVE:
            return;
        case UIEVENT_MOUSEENTER:
            if (IsEnabled()) {
                m_uButtonState |= UISTATE_HOT;
                Invalidate();
            }
            return;
        case UIEVENT_MOUSELEAVE:
            // Unlike entering, leaving doesn't ask whether the row is enabled, so a hot mark can
            // always be taken off; testing the bit avoids a needless repaint.
            if (m_uButtonState & UISTATE_HOT) {
                m_uButtonState &= ~UISTATE_HOT;
                Invalidate();
            }
            return;
        default:
            break;
    }
    // The wheel goes to the list, which holds the scroll position for all rows; a row without an
    // owner falls back to its base class.
    if (m_pOwner && event.Type == UIEVENT_SCROLLWHEEL)
        m_pOwner->DoEvent(event);
    else
        CHorizontalLayoutUI::DoEvent(event);
}

void CListContainerElementUI::DoPaint(HDC dc, const RECT& paint) { CHorizontalLayoutUI::DoPaint(dc, paint); }

// Disabled wins over selected, selected over hot, and hot over plain.
void CListContainerElementUI::PaintBkColor(HDC dc) {
    TListInfoUI* info = m_pOwner ? m_pOwner->GetListInfo() : nullptr;
    DWORD color = 0;
    if (info) {
        if (!IsEnabled())
            color = info->dwDisabledBkColor;
        else if (m_bSelected)
            color = info->dwSelectedBkColor;
        else if (m_uButtonState & UISTATE_HOT)
            color = info->dwHotBkColor;
        else
            color = info->dwBkColor;
    }
    // A row's own back colour, when not 0, replaces the list's colour unless the row is selected
    // or hot. With the default settings a row with its own grey still turns 0xFFE9F5FF under the
    // mouse.
    if (m_dwBackColor && !(m_bSelected || (m_uButtonState & UISTATE_HOT))) color = m_dwBackColor;
    CRenderEngine::DrawColor(dc, m_rcItem, color);
}

}  // namespace DuiLib
