// Progress and slider painting and input.
#include "control/CSliderUI.h"

#include <algorithm>

#include "core/CPaintManagerUI.h"
#include "core/CRenderEngine.h"

namespace DuiLib {

// Replaces the label's style so that a caption sits in the middle of the bar; GDI centres
// vertically only together with DT_SINGLELINE.
CProgressUI::CProgressUI() { m_uTextStyle = DT_SINGLELINE | DT_CENTER | DT_VCENTER; }

LPCTSTR CProgressUI::GetClass() const { return L"Progress"; }

LPVOID CProgressUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"Progress") == 0) return this;
    return CLabelUI::GetInterface(name);
}

bool CProgressUI::IsHorizontal() const { return m_bHorizontal; }
void CProgressUI::SetHorizontal(bool horizontal) {
    m_bHorizontal = horizontal;
    Invalidate();
}
int CProgressUI::GetMinValue() const { return m_nMin; }
// Raises the value when it falls below the new minimum: value 10 with minimum 30 becomes 30. No
// notification is sent.
void CProgressUI::SetMinValue(int value) {
    m_nMin = value;
    m_nValue = std::max(m_nValue, m_nMin);
    Invalidate();
}
int CProgressUI::GetMaxValue() const { return m_nMax; }
void CProgressUI::SetMaxValue(int value) {
    m_nMax = value;
    // The inner max keeps the value from dropping below the minimum when the new maximum lies
    // under it. With minimum 50 and value 80, a maximum of 20 leaves the value at 50.
    m_nValue = std::min(m_nValue, std::max(m_nMin, m_nMax));
    Invalidate();
}
int CProgressUI::GetValue() const { return m_nValue; }
// The upper bound is never below the lower one, as std::clamp requires. Setting a value does not
// notify; the slider sends its own messages from DoEvent.
void CProgressUI::SetValue(int value) {
    value = std::clamp(value, m_nMin, std::max(m_nMin, m_nMax));
    if (value == m_nValue) return;
    m_nValue = value;
    Invalidate();
}
LPCTSTR CProgressUI::GetForeImage() { return m_diFore.sDrawString.GetData(); }
void CProgressUI::SetForeImage(LPCTSTR image) {
    m_diFore.Clear();
    m_diFore.sDrawString = image;
    Invalidate();
}

void CProgressUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name || !value) return;
    const std::wstring n = name;
    int number;
    DWORD color;
    if (n == L"foreimage")
        SetForeImage(value);
    else if (n == L"forecolor") {
        if (ParseColor(value, &color)) m_dwForeColor = color;
    } else if (n == L"hor")
        SetHorizontal(ParseBool(value));
    else if (n == L"min") {
        if (ParseInt(value, &number)) SetMinValue(number);
    } else if (n == L"max") {
        if (ParseInt(value, &number)) SetMaxValue(number);
    } else if (n == L"value") {
        // The value is clamped at once, so "min" and "max" should precede "value" in the attribute
        // list. With the maximum still at 100, a value of 150 is cut to 100 and a later "max" does
        // not bring it back.
        if (ParseInt(value, &number)) SetValue(number);
    } else
        CLabelUI::SetAttribute(name, value);
}

void CProgressUI::PaintStatusImage(HDC dc) {
    // An empty or reversed range has no share to show, and the division below would have a zero or
    // negative divisor.
    if (m_nMax <= m_nMin) return;
    // Taken as a fraction from 0 to 1: value 50 in 0 to 200 on a bar 120 wide fills 30 pixels. A
    // vertical bar fills from the bottom upwards.
    const double share = static_cast<double>(m_nValue - m_nMin) / (m_nMax - m_nMin);
    RECT fore = m_rcItem;
    if (m_bHorizontal)
        fore.right = fore.left + static_cast<LONG>((m_rcItem.right - m_rcItem.left) * share);
    else
        fore.top = fore.bottom - static_cast<LONG>((m_rcItem.bottom - m_rcItem.top) * share);
    if (m_dwForeColor) CRenderEngine::DrawColor(dc, fore, m_dwForeColor);
    if (!m_diFore.sDrawString.IsEmpty()) {
        // The picture is clipped to the filled part, so a growing value uncovers more of it. The
        // fill colour, if set, has already been painted beneath it.
        CRenderClip clip(dc, fore);
        DrawImage(dc, m_diFore);
    }
}

CSliderUI::CSliderUI() = default;

LPCTSTR CSliderUI::GetClass() const { return L"Slider"; }

LPVOID CSliderUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"Slider") == 0) return this;
    return CProgressUI::GetInterface(name);
}

UINT CSliderUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_SETCURSOR : 0; }

void CSliderUI::SetEnabled(bool enabled) {
    CControlUI::SetEnabled(enabled);
    // Clears the captured and pushed bits too, so disabling the slider in the middle of a drag
    // ends it: later moves and the release find no capture and do nothing.
    if (!IsEnabled()) m_uButtonState = 0;
}

int CSliderUI::GetChangeStep() const { return m_nStep; }
void CSliderUI::SetChangeStep(int step) { m_nStep = step; }
void CSliderUI::SetThumbSize(SIZE size) { m_szThumb = size; }

// The thumb travels over the control's length less its own, so it stays inside at both ends. On a
// bar 210 wide from x 0, with a thumb of 10 and values 0 to 100, value 25 puts its left edge at
// 200 * 25 / 100 = 50. Vertically the minimum is at the bottom. ValueFromPoint has to mirror this
// arithmetic.
RECT CSliderUI::GetThumbRect() const {
    const SIZE thumb{Scale(m_szThumb.cx), Scale(m_szThumb.cy)};
    // At least 1, so that equal minimum and maximum do not divide by zero.
    const int range = std::max(1, m_nMax - m_nMin);
    if (m_bHorizontal) {
        const int left =
            m_rcItem.left + (m_rcItem.right - m_rcItem.left - thumb.cx) * (m_nValue - m_nMin) / range;
        const int top = (m_rcItem.bottom + m_rcItem.top - thumb.cy) / 2;
        return RECT{left, top, left + thumb.cx, top + thumb.cy};
    }
    const int left = (m_rcItem.right + m_rcItem.left - thumb.cx) / 2;
    const int top = m_rcItem.bottom - thumb.cy -
                    (m_rcItem.bottom - m_rcItem.top - thumb.cy) * (m_nValue - m_nMin) / range;
    return RECT{left, top, left + thumb.cx, top + thumb.cy};
}

LPCTSTR CSliderUI::GetThumbImage() { return m_diThumb.sDrawString.GetData(); }
void CSliderUI::SetThumbImage(LPCTSTR image) {
    m_diThumb.Clear();
    m_diThumb.sDrawString = image;
    Invalidate();
}
// No repaint is requested here; entering, leaving, pressing and releasing each invalidate when
// DoEvent changes the state.
void CSliderUI::SetThumbHotImage(LPCTSTR image) {
    m_diThumbHot.Clear();
    m_diThumbHot.sDrawString = image;
}
void CSliderUI::SetThumbPushedImage(LPCTSTR image) {
    m_diThumbPushed.Clear();
    m_diThumbPushed.sDrawString = image;
}
bool CSliderUI::IsSendMove() const { return m_bSendMove; }
void CSliderUI::SetCanSendMove(bool send) { m_bSendMove = send; }

// Reverses GetThumbRect by treating the point as the middle of the thumb. On the same bar 210 wide
// with a thumb of 10, x 55 gives 100 * (55 - 5) / 200 = 25. Vertically the distance is counted
// from the bottom, so moving up raises the value.
int CSliderUI::ValueFromPoint(POINT pt) const {
    const SIZE thumb{Scale(m_szThumb.cx), Scale(m_szThumb.cy)};
    if (m_bHorizontal) {
        // Points within half a thumb of an end, or beyond it, give the end value exactly. A
        // captured drag may leave the control, and this keeps its result inside the range.
        if (pt.x >= m_rcItem.right - thumb.cx / 2) return m_nMax;
        if (pt.x <= m_rcItem.left + thumb.cx / 2) return m_nMin;
        const int span = std::max(1, static_cast<int>(m_rcItem.right - m_rcItem.left - thumb.cx));
        return m_nMin + static_cast<int>(static_cast<long long>(m_nMax - m_nMin) *
                                         (pt.x - m_rcItem.left - thumb.cx / 2) / span);
    }
    if (pt.y >= m_rcItem.bottom - thumb.cy / 2) return m_nMin;
    if (pt.y <= m_rcItem.top + thumb.cy / 2) return m_nMax;
    const int span = std::max(1, static_cast<int>(m_rcItem.bottom - m_rcItem.top - thumb.cy));
    return m_nMin + static_cast<int>(static_cast<long long>(m_nMax - m_nMin) *
                                     (m_rcItem.bottom - pt.y - thumb.cy / 2) / span);
}

void CSliderUI::DoEvent(TEventUI& event) {
    // A true result means the event has been dealt with, and the slider's own handling is skipped.
    if (ForwardMouseToParent(event)) return;
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK:
            if (IsEnabled()) {
                // The captured bit marks the drag: moves and the release act only while it is set.
                // A press anywhere on the bar makes the value jump to that point at once, but the
                // message waits for the release.
                m_uButtonState |= UISTATE_CAPTURED | UISTATE_PUSHED;
                SetValue(ValueFromPoint(event.ptMouse));
                Invalidate();
            }
            return;
        case UIEVENT_BUTTONUP:
            if (m_uButtonState & UISTATE_CAPTURED) {
                m_uButtonState &= ~(UISTATE_CAPTURED | UISTATE_PUSHED);
                SetValue(ValueFromPoint(event.ptMouse));
                // The release reports the final value whether or not moves were reported, so a
                // listener without "sendmove" gets one message for each drag.
                if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
                Invalidate();
            }
            return;
        case UIEVENT_MOUSEMOVE:
            if (m_uButtonState & UISTATE_CAPTURED) {
                // Kept for comparison because SetValue drops equal values silently; moves that
                // stay on the same value then send nothing.
                const int before = m_nValue;
                SetValue(ValueFromPoint(event.ptMouse));
                if (m_bSendMove && m_nValue != before && m_pManager)
                    m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
                Invalidate();
            }
            return;
        case UIEVENT_SCROLLWHEEL:
            if (IsEnabled()) {
                // A wheel step up adds m_nStep and any other direction subtracts it. SetValue
                // clamps the result, so stepping past an end stops there.
                SetValue(m_nValue + (LOWORD(event.wParam) == SB_LINEUP ? m_nStep : -m_nStep));
                if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
            }
            return;
        case UIEVENT_SETCURSOR:
            if (PtInRect(&m_rcItem, event.ptMouse)) ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return;
        case UIEVENT_MOUSEENTER:
            // A disabled slider does not turn hot, which keeps the state at the 0 that SetEnabled
            // left.
            if (IsEnabled()) {
                m_uButtonState |= UISTATE_HOT;
                Invalidate();
            }
            return;
        case UIEVENT_MOUSELEAVE:
            if (IsEnabled()) {
                m_uButtonState &= ~UISTATE_HOT;
                Invalidate();
            }
            return;
        default:
            CControlUI::DoEvent(event);
    }
}

void CSliderUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name || !value) return;
    const std::wstring n = name;
    // Filled by ParseSize and used only when it succeeds, so a malformed size keeps the old one.
    SIZE size;
    int number;
    if (n == L"thumbimage")
        SetThumbImage(value);
    else if (n == L"thumbhotimage")
        SetThumbHotImage(value);
    else if (n == L"thumbpushedimage")
        SetThumbPushedImage(value);
    else if (n == L"thumbsize") {
        if (ParseSize(value, &size)) SetThumbSize(size);
    } else if (n == L"step") {
        if (ParseInt(value, &number)) SetChangeStep(number);
    } else if (n == L"sendmove")
        SetCanSendMove(ParseBool(value));
    else
        CProgressUI::SetAttribute(name, value);
}

void CSliderUI::PaintStatusImage(HDC dc) {
    // The filled part goes first so that the thumb lies on top of it.
    CProgressUI::PaintStatusImage(dc);
    const RECT thumb = GetThumbRect();
    const RECT relative{thumb.left - m_rcItem.left, thumb.top - m_rcItem.top, thumb.right - m_rcItem.left,
                        thumb.bottom - m_rcItem.top};
    // Pushed goes before hot, and hot before normal. A state without its own picture falls through
    // to the next, so a slider with only a normal thumb picture shows it in all states.
    TDrawInfo* info = &m_diThumb;
    if ((m_uButtonState & UISTATE_PUSHED) && !m_diThumbPushed.sDrawString.IsEmpty())
        info = &m_diThumbPushed;
    else if ((m_uButtonState & UISTATE_HOT) && !m_diThumbHot.sDrawString.IsEmpty())
        info = &m_diThumbHot;
    // Without a descriptor no thumb is drawn, though the bar can still be dragged.
    if (info->sDrawString.IsEmpty()) return;
    // Has to run before the image name, source, corners and fade are read from the descriptor.
    info->Parse();
    // The thumb is drawn at its rectangle, whatever dest the descriptor gives.
    TImageInfo* image = CRenderEngine::GetImage(info->sImageName.GetData());
    if (!image) return;
    // Without a source rectangle in the descriptor, the whole image is used.
    RECT source = info->hasSource ? info->rcSource : RECT{0, 0, image->nX, image->nY};
    (void)relative;
    CRenderEngine::DrawImage(dc, image, thumb, m_rcPaint, source, info->rcCorner, info->uFade, false, false,
                             false);
}

}  // namespace DuiLib
