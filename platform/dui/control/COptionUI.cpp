// Options and check boxes.
#include "control/COptionUI.h"

#include "core/CPaintManagerUI.h"
#include "core/CRenderEngine.h"

namespace DuiLib {

COptionUI::~COptionUI() {
    // The manager's group holds a plain pointer to this option, so it has to be taken out before
    // the object goes. The manager must still be alive at this point if m_pManager is set.
    if (!m_sGroupName.IsEmpty() && m_pManager) m_pManager->RemoveOptionGroup(m_sGroupName.GetData(), this);
}

LPCTSTR COptionUI::GetClass() const { return L"Option"; }

LPVOID COptionUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"Option") == 0) return this;
    return CButtonUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    CButtonUI::SetManager(manager, parent, init);
    // Covers a group name that was set before there was a manager, when SetGroup could only store
    // it. The base call comes first so that m_pManager is already in place.
    if (init && manager && !m_sGroupName.IsEmpty()) manager->AddOptionGroup(m_sGroupName.GetData(), this);
}

LPCTSTR COptionUI::GetGroup() const { return m_sGroupName.GetData(); }

// Leaves the old group under its old name before the name is overwritten, since that name is the
// key for the removal. An empty name means no group, and without a manager the name is only kept
// for SetManager to register.
void COptionUI::SetGroup(LPCTSTR group) {
    if (m_pManager && !m_sGroupName.IsEmpty()) m_pManager->RemoveOptionGroup(m_sGroupName.GetData(), this);
    m_sGroupName = group;
    if (m_pManager && !m_sGroupName.IsEmpty()) m_pManager->AddOptionGroup(m_sGroupName.GetData(), this);
    Selected(m_bSelected, false);
}

bool COptionUI::IsSelected() const { return m_bSelected; }

// The early return for an unchanged state stops repeated notifications and ends the calls between
// group members. The flag is set before the others are touched, so this option already counts as
// selected while they are cleared.
void COptionUI::Selected(bool selected, bool notify) {
    if (m_bSelected == selected) return;
    m_bSelected = selected;
    // The state bit mirrors m_bSelected; both have to change together because the painting here
    // tests m_bSelected while the bit sits among the button states.
    if (selected)
        m_uButtonState |= UISTATE_SELECTED;
    else
        m_uButtonState &= ~UISTATE_SELECTED;
    if (m_pManager) {
        if (!m_sGroupName.IsEmpty() && selected) {
            if (auto* group = m_pManager->GetOptionGroup(m_sGroupName.GetData())) {
                // Iterates over a copy, because a handler run by a member's notification could
                // change the group and upset a loop over the original.
                auto members = *group;
                // The cast relies on groups holding only COptionUI objects, which is what SetGroup
                // and SetManager register. The call passes false, so it skips this group branch
                // and cannot recurse further. Say A is selected and B is picked: A is cleared and
                // notifies first, then B notifies.
                for (CControlUI* c : members)
                    if (c != this) static_cast<COptionUI*>(c)->Selected(false, notify);
            }
        }
        if (notify) m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
    }
    Invalidate();
}

bool COptionUI::Activate() {
    // When the base refuses the activation, neither the selection nor any notification follows.
    if (!CControlUI::Activate()) return false;
    // A selected member of a group stays selected when clicked again.
    if (!m_sGroupName.IsEmpty())
        Selected(true);
    else
        Selected(!m_bSelected);
    // Sent after the selection has changed, so a click handler reads the new state. It also goes
    // out when a selected group member is clicked again and no "selectchanged" is sent.
    if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
    return true;
}

void COptionUI::SetEnabled(bool enabled) {
    CButtonUI::SetEnabled(enabled);
    // Assigns instead of masking: hot, pushed and captured bits are dropped and only the selected
    // bit remains.
    if (!IsEnabled() && m_bSelected) m_uButtonState = UISTATE_SELECTED;
}

LPCTSTR COptionUI::GetSelectedImage() { return m_diSelected.sDrawString.GetData(); }
void COptionUI::SetSelectedImage(LPCTSTR image) {
    m_diSelected.Clear();
    m_diSelected.sDrawString = image;
    Invalidate();
}
LPCTSTR COptionUI::GetSelectedHotImage() { return m_diSelectedHot.sDrawString.GetData(); }
void COptionUI::SetSelectedHotImage(LPCTSTR image) {
    m_diSelectedHot.Clear();
    m_diSelectedHot.sDrawString = image;
    Invalidate();
}
void COptionUI::SetSelectedTextColor(DWORD color) { m_dwSelectedTextColor = color; }
DWORD COptionUI::GetSelectedTextColor() const { return m_dwSelectedTextColor; }
void COptionUI::SetSelectedBkColor(DWORD color) { m_dwSelectedBkColor = color; }
DWORD COptionUI::GetSelectedBkColor() const { return m_dwSelectedBkColor; }

SIZE COptionUI::EstimateSize(SIZE available) { return CButtonUI::EstimateSize(available); }

void COptionUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name || !value) return;
    const std::wstring n = name;
    DWORD color;
    // The "selected" branch passes false for notify, so setting up a control from attributes
    // raises no "selectchanged".
    if (n == L"group")
        SetGroup(value);
    else if (n == L"selected")
        Selected(ParseBool(value), false);
    else if (n == L"selectedimage")
        SetSelectedImage(value);
    else if (n == L"selectedhotimage")
        SetSelectedHotImage(value);
    else if (n == L"selectedtextcolor") {
        if (ParseColor(value, &color)) SetSelectedTextColor(color);
    } else if (n == L"selectedbkcolor") {
        if (ParseColor(value, &color)) SetSelectedBkColor(color);
    } else
        CButtonUI::SetAttribute(name, value);
}

void COptionUI::PaintBkColor(HDC dc) {
    // A selected background of 0 means none is set, and the button's own background is painted
    // instead.
    if (m_bSelected && m_dwSelectedBkColor) {
        CRenderEngine::DrawColor(dc, m_rcItem, m_dwSelectedBkColor);
        return;
    }
    CButtonUI::PaintBkColor(dc);
}

void COptionUI::PaintStatusImage(HDC dc) {
    if (m_bSelected) {
        // Falls back step by step: the hot picture needs the hot state, a descriptor and a
        // successful draw, then comes the plain selected picture, then the button's own status
        // image. A picture that fails to draw therefore still leaves something visible.
        if ((m_uButtonState & UISTATE_HOT) && !m_diSelectedHot.sDrawString.IsEmpty() &&
            DrawImage(dc, m_diSelectedHot))
            return;
        if (!m_diSelected.sDrawString.IsEmpty() && DrawImage(dc, m_diSelected)) return;
    }
    CButtonUI::PaintStatusImage(dc);
}

void COptionUI::PaintText(HDC dc) {
    if (m_bSelected && m_dwSelectedTextColor) {
        // The base painting is reused by lending it the selected colour in all three text colours
        // and putting the old ones back afterwards. The fields are written directly because
        // SetTextColor would request another repaint from inside painting.
        const DWORD saved = m_dwTextColor, hot = m_dwHotTextColor, pushed = m_dwPushedTextColor;
        m_dwTextColor = m_dwHotTextColor = m_dwPushedTextColor = m_dwSelectedTextColor;
        CButtonUI::PaintText(dc);
        m_dwTextColor = saved, m_dwHotTextColor = hot, m_dwPushedTextColor = pushed;
        return;
    }
    CButtonUI::PaintText(dc);
}

LPCTSTR CCheckBoxUI::GetClass() const { return L"CheckBox"; }

LPVOID CCheckBoxUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"CheckBox") == 0) return this;
    return COptionUI::GetInterface(name);
}

// Goes through the virtual Selected, so a check box that is given a group follows the group rules
// too.
void CCheckBoxUI::SetCheck(bool check, bool notify) { Selected(check, notify); }
bool CCheckBoxUI::GetCheck() const { return IsSelected(); }

}  // namespace DuiLib
