// Scroll bar: thumb size proportional to the visible share, drag in pixels mapped to the range.
#include "control/CScrollBarUI.h"

#include <algorithm>

#include "core/CPaintManagerUI.h"
#include "core/CRenderEngine.h"
#include "layout/CContainerUI.h"

namespace DuiLib {

CScrollBarUI::CScrollBarUI() {
    // Both sides get the same size, so the bar has its thickness whether it stands or lies.
    m_cxyFixed = SIZE{8, 8};
    m_dwBackColor = 0x20000000;
}

LPCTSTR CScrollBarUI::GetClass() const { return L"ScrollBar"; }

LPVOID CScrollBarUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"ScrollBar") == 0) return this;
    return CControlUI::GetInterface(name);
}

CContainerUI* CScrollBarUI::GetOwner() const { return m_pOwner; }
// The pointer is borrowed and not deleted here. The owner also becomes the parent, so whatever
// climbs from the bar through m_pParent arrives at the container.
void CScrollBarUI::SetOwner(CContainerUI* owner) {
    m_pOwner = owner;
    m_pParent = owner;
}
bool CScrollBarUI::IsHorizontal() const { return m_bHorizontal; }
void CScrollBarUI::SetHorizontal(bool horizontal) { m_bHorizontal = horizontal; }
int CScrollBarUI::GetScrollRange() const { return m_nRange; }

// A negative range counts as 0. The range must be stored before the position is clamped to it:
// going from range 300 at position 250 to range 200 leaves position 200. SetPos with the current
// rectangle then recomputes the thumb. The owner is not told.
void CScrollBarUI::SetScrollRange(int range) {
    m_nRange = std::max(0, range);
    m_nScrollPos = std::clamp(m_nScrollPos, 0, m_nRange);
    SetPos(m_rcItem, false);
}

int CScrollBarUI::GetScrollPos() const { return m_nScrollPos; }

// Moves only the thumb and does not call the owner; user input takes the way through TellOwner
// instead. An unchanged position costs no layout or repaint.
void CScrollBarUI::SetScrollPos(int pos) {
    pos = std::clamp(pos, 0, m_nRange);
    if (pos == m_nScrollPos) return;
    m_nScrollPos = pos;
    SetPos(m_rcItem, false);
    Invalidate();
}

int CScrollBarUI::GetLineSize() const { return m_nLineSize; }
void CScrollBarUI::SetLineSize(int size) { m_nLineSize = std::max(1, size); }
RECT CScrollBarUI::GetThumbRect() const { return m_rcThumb; }

void CScrollBarUI::SetVisible(bool visible) {
    if (m_bVisible == visible) return;
    m_bVisible = visible;
    Invalidate();
}

// Also the one place that computes m_rcThumb, which is why the range and position setters call it
// with an unchanged rectangle.
void CScrollBarUI::SetPos(RECT rect, bool needInvalidate) {
    CControlUI::SetPos(rect, needInvalidate);
    const int length = m_bHorizontal ? rect.right - rect.left : rect.bottom - rect.top;
    const int visibleShare = length;  // the owner's visible length equals the bar's
    const int total = visibleShare + m_nRange;
    // A bar 200 long with range 300 gives 200 * 200 / 500 = 80. The thumb does not shrink below 16
    // scaled units unless the bar itself is shorter, and with range 0 it fills the bar.
    int thumb = total > 0 ? std::max(length * visibleShare / total, std::min(length, Scale(16))) : length;
    const int travel = std::max(0, length - thumb);
    // Continuing with thumb 80, travel is 120, so position 150 of 300 puts the thumb 60 from the
    // start. The product is taken in 64 bits because travel times position can exceed an int.
    const int offset =
        m_nRange > 0 ? static_cast<int>(static_cast<long long>(travel) * m_nScrollPos / m_nRange) : 0;
    if (m_bHorizontal)
        m_rcThumb = RECT{rect.left + offset, rect.top, rect.left + offset + thumb, rect.bottom};
    else
        m_rcThumb = RECT{rect.left, rect.top + offset, rect.right, rect.top + offset + thumb};
}

// With an owner, the bar leaves its own position alone and hands over the request. The owner's
// current position is read first so that the other axis keeps its value.
void CScrollBarUI::TellOwner(int pos) {
    if (!m_pOwner) {
        SetScrollPos(pos);
        return;
    }
    // The owner moves its children by the difference and sends "scroll".
    SIZE p = m_pOwner->GetScrollPos();
    if (m_bHorizontal)
        p.cx = pos;
    else
        p.cy = pos;
    m_pOwner->SetScrollPos(p);
}

void CScrollBarUI::DoEvent(TEventUI& event) {
    const int length = m_bHorizontal ? m_rcItem.right - m_rcItem.left : m_rcItem.bottom - m_rcItem.top;
    const int thumb = m_bHorizontal ? m_rcThumb.right - m_rcThumb.left : m_rcThumb.bottom - m_rcThumb.top;
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK:
            if (!IsEnabled()) return;
            // A press on the thumb starts a drag and records both the mouse point and the scroll
            // position. A press elsewhere on the track asks the owner to move, and does nothing
            // when there is no owner.
            if (PtInRect(&m_rcThumb, event.ptMouse)) {
                m_bDragging = true;
                m_ptLast = event.ptMouse;
                m_nDragStartPos = m_nScrollPos;
            } else if (m_pOwner) {
                const bool before =
                    m_bHorizontal ? event.ptMouse.x < m_rcThumb.left : event.ptMouse.y < m_rcThumb.top;
                if (m_bHorizontal) {
                    before ? m_pOwner->LineLeft() : m_pOwner->LineRight();
                } else {
                    before ? m_pOwner->PageUp() : m_pOwner->PageDown();
                }
            }
            return;
        case UIEVENT_BUTTONUP:
            m_bDragging = false;
            Invalidate();
            return;
        case UIEVENT_MOUSEMOVE:
            // Without free travel there is nothing to drag, and the test also keeps the division
            // below from having a zero divisor.
            if (m_bDragging && length > thumb) {
                // Measured from the press point, which stays fixed during the drag, so rounding
                // does not add up from one move to the next. With travel 120 and range 300, 24
                // pixels are 60 units: a drag begun at 150 asks for 210.
                const int moved = m_bHorizontal ? event.ptMouse.x - m_ptLast.x : event.ptMouse.y - m_ptLast.y;
                const int travel = length - thumb;
                TellOwner(std::clamp(
                    m_nDragStartPos + static_cast<int>(static_cast<long long>(moved) * m_nRange / travel), 0,
                    m_nRange));
            }
            return;
        case UIEVENT_MOUSEENTER:
            // Set for the whole bar, not just the thumb, so the thumb lights up as soon as the
            // mouse enters the track.
            m_bThumbHot = true;
            Invalidate();
            return;
        case UIEVENT_MOUSELEAVE:
            m_bThumbHot = false;
            Invalidate();
            return;
        case UIEVENT_SCROLLWHEEL:
            // The wheel is left to the container, so it scrolls the same way over the bar as over
            // the content.
            if (m_pOwner) m_pOwner->DoEvent(event);
            return;
        default:
            CControlUI::DoEvent(event);
    }
}

void CScrollBarUI::DoPaint(HDC dc, const RECT& paint) {
    // Stores the overlap in m_rcPaint for the painting calls that follow and stops when the bar
    // lies outside the area to repaint.
    if (!IntersectRect(&m_rcPaint, &paint, &m_rcItem)) return;
    PaintBkColor(dc);
    PaintBkImage(dc);
    // A drag keeps the hot colour even after the mouse has left the bar.
    CRenderEngine::FillRoundRect(dc, m_rcThumb, Scale(6), Scale(6),
                                 (m_bThumbHot || m_bDragging) ? m_dwThumbHotColor : m_dwThumbColor);
}

void CScrollBarUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name || !value) return;
    DWORD color;
    int number;
    const std::wstring n = name;
    if (n == L"thumbcolor") {
        if (ParseColor(value, &color)) m_dwThumbColor = color;
    } else if (n == L"thumbhotcolor") {
        if (ParseColor(value, &color)) m_dwThumbHotColor = color;
    } else if (n == L"linesize") {
        if (ParseInt(value, &number)) SetLineSize(number);
    } else if (n == L"range") {
        if (ParseInt(value, &number)) SetScrollRange(number);
    } else if (n == L"value") {
        // Clamped to the range in force at that moment, so "range" has to come before "value": at
        // range 100, value 150 followed by range 200 stays at 100.
        if (ParseInt(value, &number)) SetScrollPos(number);
    } else if (n == L"hor") {
        SetHorizontal(ParseBool(value));
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

}  // namespace DuiLib
