// Button states and painting.
#include "control/CButtonUI.h"

#include "core/CPaintManagerUI.h"
#include "core/CRenderEngine.h"

namespace DuiLib {

namespace {
// Turns input events into state bits and a click notification, and picks colours and images from
// those bits when painting. DoEvent sets and clears the pushed, captured and hot bits in
// m_uButtonState and invalidates; the paint overrides later read the same bits along with
// m_bFocused and the enabled flag. Mouse release and the keyboard both end in Activate, which is
// where the click is sent. Whatever a state doesn't define falls back to a more general look, down
// to the label's own painting.
void setImage(TDrawInfo& info, LPCTSTR image) {
    // Clearing first drops what the previous image left in the record, so the new description
    // starts from a blank one.
    info.Clear();
    info.sDrawString = image;
}
}  // namespace

CButtonUI::CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }

LPCTSTR CButtonUI::GetClass() const { return L"Button"; }

LPVOID CButtonUI::GetInterface(LPCTSTR name) {
    // Answers to its own name first, then lets the label try, so a button can also be asked for by
    // the names its bases know.
    if (name && std::wcscmp(name, L"Button") == 0) return this;
    return CLabelUI::GetInterface(name);
}

UINT CButtonUI::GetControlFlags() const {
    // Computed on each call from the current flags, so a button that is disabled or loses its
    // keyboard setting changes its answer without further bookkeeping.
    return (IsKeyboardEnabled() ? UIFLAG_TABSTOP : 0) | (IsEnabled() ? UIFLAG_SETCURSOR : 0);
}

bool CButtonUI::Activate() {
    // The base check refuses a hidden or disabled button, so neither a key nor a mouse release can
    // send a click from one.
    if (!CControlUI::Activate()) return false;
    if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
    return true;
}

void CButtonUI::SetEnabled(bool enabled) {
    CControlUI::SetEnabled(enabled);
    // Dropping all bits also ends a press in progress: with the captured bit gone, the later
    // button-up sends no click, and re-enabling doesn't bring back an old hot or pushed look.
    if (!IsEnabled()) m_uButtonState = 0;
}

void CButtonUI::DoEvent(TEventUI& event) {
    // With the mouse switched off for this control, mouse events go to the parent and must not
    // touch the button's state.
    if (ForwardMouseToParent(event)) return;
    switch (event.Type) {
        case UIEVENT_SETFOCUS:
        case UIEVENT_KILLFOCUS:
            m_bFocused = event.Type == UIEVENT_SETFOCUS;
            Invalidate();
            return;
        case UIEVENT_KEYDOWN:
            // The key counts as handled even if Activate refuses; other keys leave the switch and
            // go on to the label.
            if (IsKeyboardEnabled() && (event.chKey == VK_SPACE || event.chKey == VK_RETURN)) {
                Activate();
                return;
            }
            break;
        case UIEVENT_BUTTONDOWN:
        // A double-click message stands in for the second press, so handling it as a press makes
        // two quick clicks send two notifications, one per release.
        case UIEVENT_DBLCLICK:
            if (PtInRect(&m_rcItem, event.ptMouse) && IsEnabled()) {
                // Captured remembers that the press began here and lasts until release; pushed is
                // only the look and follows the pointer in and out.
                m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
                Invalidate();
            }
            return;
        case UIEVENT_MOUSEMOVE:
            // Moves matter only during a press that began on this button. Dragging out lifts the
            // button and dragging back in pushes it down again, while captured stays set.
            if (m_uButtonState & UISTATE_CAPTURED) {
                if (PtInRect(&m_rcItem, event.ptMouse))
                    m_uButtonState |= UISTATE_PUSHED;
                else
                    m_uButtonState &= ~UISTATE_PUSHED;
                Invalidate();
            }
            return;
        case UIEVENT_BUTTONUP:
            if (m_uButtonState & UISTATE_CAPTURED) {
                const bool inside = PtInRect(&m_rcItem, event.ptMouse);
                // Both bits are cleared before Activate, so a click handler that reads the state
                // or repaints finds the button released. The test for inside is taken from this
                // event's point, not from the pushed bit.
                m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
                Invalidate();
                // Released outside: no click.
                if (inside) Activate();
            }
            return;
        case UIEVENT_MOUSEENTER:
            if (IsEnabled()) {
                m_uButtonState |= UISTATE_HOT;
                Invalidate();
            }
            return;
        case UIEVENT_MOUSELEAVE:
            // A disabled button needs nothing here, since SetEnabled has already cleared the hot
            // bit.
            if (IsEnabled()) {
                m_uButtonState &= ~UISTATE_HOT;
                Invalidate();
            }
            return;
        case UIEVENT_SETCURSOR:
            ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return;
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

LPCTSTR CButtonUI::GetNormalImage() { return m_diNormal.sDrawString.GetData(); }
void CButtonUI::SetNormalImage(LPCTSTR image) {
    setImage(m_diNormal, image);
    Invalidate();
}
LPCTSTR CButtonUI::GetHotImage() { return m_diHot.sDrawString.GetData(); }
void CButtonUI::SetHotImage(LPCTSTR image) {
    setImage(m_diHot, image);
    Invalidate();
}
LPCTSTR CButtonUI::GetPushedImage() { return m_diPushed.sDrawString.GetData(); }
void CButtonUI::SetPushedImage(LPCTSTR image) {
    setImage(m_diPushed, image);
    Invalidate();
}
LPCTSTR CButtonUI::GetFocusedImage() { return m_diFocused.sDrawString.GetData(); }
void CButtonUI::SetFocusedImage(LPCTSTR image) {
    setImage(m_diFocused, image);
    Invalidate();
}
LPCTSTR CButtonUI::GetDisabledImage() { return m_diDisabled.sDrawString.GetData(); }
void CButtonUI::SetDisabledImage(LPCTSTR image) {
    setImage(m_diDisabled, image);
    Invalidate();
}
LPCTSTR CButtonUI::GetForeImage() { return m_diFore.sDrawString.GetData(); }
void CButtonUI::SetForeImage(LPCTSTR image) {
    setImage(m_diFore, image);
    Invalidate();
}
LPCTSTR CButtonUI::GetHotForeImage() { return m_diHotFore.sDrawString.GetData(); }
void CButtonUI::SetHotForeImage(LPCTSTR image) {
    setImage(m_diHotFore, image);
    Invalidate();
}
// The colour setters only store the value, unlike the image setters, which also invalidate; a new
// colour shows at the next paint.
void CButtonUI::SetHotBkColor(DWORD color) { m_dwHotBkColor = color; }
DWORD CButtonUI::GetHotBkColor() const { return m_dwHotBkColor; }
void CButtonUI::SetPushedBkColor(DWORD color) { m_dwPushedBkColor = color; }
DWORD CButtonUI::GetPushedBkColor() const { return m_dwPushedBkColor; }
void CButtonUI::SetHotTextColor(DWORD color) { m_dwHotTextColor = color; }
DWORD CButtonUI::GetHotTextColor() const { return m_dwHotTextColor; }
void CButtonUI::SetPushedTextColor(DWORD color) { m_dwPushedTextColor = color; }
DWORD CButtonUI::GetPushedTextColor() const { return m_dwPushedTextColor; }
void CButtonUI::SetFocusedTextColor(DWORD color) { m_dwFocusedTextColor = color; }
DWORD CButtonUI::GetFocusedTextColor() const { return m_dwFocusedTextColor; }

void CButtonUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name || !value) return;
    const std::wstring n = name;
    // Filled in by ParseColor and used only when it succeeds, so a malformed colour leaves the
    // present one in place.
    DWORD color;
    if (n == L"normalimage")
        SetNormalImage(value);
    else if (n == L"hotimage")
        SetHotImage(value);
    else if (n == L"pushedimage")
        SetPushedImage(value);
    else if (n == L"focusedimage")
        SetFocusedImage(value);
    else if (n == L"disabledimage")
        SetDisabledImage(value);
    else if (n == L"foreimage")
        SetForeImage(value);
    else if (n == L"hotforeimage")
        SetHotForeImage(value);
    else if (n == L"hotbkcolor") {
        if (ParseColor(value, &color)) SetHotBkColor(color);
    } else if (n == L"pushedbkcolor") {
        if (ParseColor(value, &color)) SetPushedBkColor(color);
    } else if (n == L"hottextcolor") {
        if (ParseColor(value, &color)) SetHotTextColor(color);
    } else if (n == L"pushedtextcolor") {
        if (ParseColor(value, &color)) SetPushedTextColor(color);
    } else if (n == L"focusedtextcolor") {
        if (ParseColor(value, &color)) SetFocusedTextColor(color);
    } else
        CLabelUI::SetAttribute(name, value);
}

void CButtonUI::PaintBkColor(HDC dc) {
    // Zero means no colour set, so the test falls through: a button both pushed and hot with only
    // a hot colour is filled with that one, and with neither set the label paints its usual
    // background.
    if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedBkColor) {
        CRenderEngine::DrawColor(dc, m_rcItem, m_dwPushedBkColor);
        return;
    }
    if ((m_uButtonState & UISTATE_HOT) && m_dwHotBkColor) {
        CRenderEngine::DrawColor(dc, m_rcItem, m_dwHotBkColor);
        return;
    }
    CLabelUI::PaintBkColor(dc);
}

void CButtonUI::PaintText(HDC dc) {
    // The label's painting reads m_dwTextColor, so the state's colour is put there for the length
    // of the call and the configured one is restored afterwards. Pushed wins over hot, and hot
    // over focused, with unset colours passed over.
    const DWORD saved = m_dwTextColor;
    if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedTextColor)
        m_dwTextColor = m_dwPushedTextColor;
    else if ((m_uButtonState & UISTATE_HOT) && m_dwHotTextColor)
        m_dwTextColor = m_dwHotTextColor;
    else if (m_bFocused && m_dwFocusedTextColor)
        m_dwTextColor = m_dwFocusedTextColor;
    CLabelUI::PaintText(dc);
    m_dwTextColor = saved;
}

void CButtonUI::PaintStatusImage(HDC dc) {
    // The state's own image, else the normal one.
    bool drawn = false;
    // Only the first matching state is tried. Unlike the colours, a pushed button without a pushed
    // image doesn't try the hot one but goes straight to the normal image, as it does when drawing
    // fails.
    if (!IsEnabled())
        drawn = !m_diDisabled.sDrawString.IsEmpty() && DrawImage(dc, m_diDisabled);
    else if (m_uButtonState & UISTATE_PUSHED)
        drawn = !m_diPushed.sDrawString.IsEmpty() && DrawImage(dc, m_diPushed);
    else if (m_uButtonState & UISTATE_HOT)
        drawn = !m_diHot.sDrawString.IsEmpty() && DrawImage(dc, m_diHot);
    else if (m_bFocused)
        drawn = !m_diFocused.sDrawString.IsEmpty() && DrawImage(dc, m_diFocused);
    if (!drawn && !m_diNormal.sDrawString.IsEmpty()) DrawImage(dc, m_diNormal);
    // The foreground goes on last, over the state image. A hot button uses its hot foreground if
    // it has one, otherwise the common one.
    if ((m_uButtonState & UISTATE_HOT) && !m_diHotFore.sDrawString.IsEmpty())
        DrawImage(dc, m_diHotFore);
    else if (!m_diFore.sDrawString.IsEmpty())
        DrawImage(dc, m_diFore);
}

}  // namespace DuiLib
