// Containers and the stacking layouts.
#include "layout/CContainerUI.h"

#include <algorithm>

#include "core/CDialogBuilder.h"
#include "core/CPaintManagerUI.h"
#include "core/CRenderEngine.h"

namespace DuiLib {

namespace {

// Keeps child controls in an ordered list and places, paints, hit-tests and scrolls them. A layout
// pass enters through SetPos, which takes the free area from InnerRect; the stacking layouts then
// divide it in stack and let ProcessScrollBar show or hide the bars, repeating once if that
// changed the area. Scrolling later moves the placed children without a new layout. The tab layout
// places its selected child and the floating ones, and the child layout fills itself from an XML
// file in Init. The clamp helper here lets the lower bound win when the two bounds cross.
int clampTo(int v, int lo, int hi) { return std::max(lo, std::min(v, std::max(lo, hi))); }

}  // namespace

CContainerUI::CContainerUI() = default;

// The list is emptied before the children are deleted, so code that reaches this container during
// a child's destruction finds no half-deleted entries. The scroll bars belong to the container
// itself and go even when the children are not its to delete.
CContainerUI::~CContainerUI() {
    m_bDelayedDestroy = false;
    auto items = std::move(m_items);
    m_items.clear();
    if (m_bAutoDestroy)
        for (CControlUI* c : items) delete c;
    delete m_pVerticalScrollBar;
    delete m_pHorizontalScrollBar;
}

LPCTSTR CContainerUI::GetClass() const { return L"Container"; }

// The result is an untyped pointer, so each cast fixes which base class it points to. A caller
// must cast it back to exactly the type it asked for by name, since the IContainerUI part may lie
// at another address than the object.
LPVOID CContainerUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"IContainer") == 0) return static_cast<IContainerUI*>(this);
    if (name && std::wcscmp(name, L"Container") == 0) return static_cast<CContainerUI*>(this);
    return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
    return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)] : nullptr;
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
    auto it = std::find(m_items.begin(), m_items.end(), control);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

// The index counts positions after the control has been taken out: moving A to 2 in A B C D gives
// B C A D. Since index is below the old count, it is at most the size of the shortened list, and
// the insert stays in range.
bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
    const int at = GetItemIndex(control);
    if (at < 0 || index < 0 || index >= GetCount()) return false;
    m_items.erase(m_items.begin() + at);
    m_items.insert(m_items.begin() + index, control);
    NeedUpdate();
    return true;
}

int CContainerUI::GetCount() const { return static_cast<int>(m_items.size()); }

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// An index equal to the count appends. On false nothing was changed, and the control still belongs
// to the caller.
bool CContainerUI::AddAt(CControlUI* control, int index) {
    if (!control || index < 0 || index > GetCount()) return false;
    if (m_pManager)
        m_pManager->InitControls(control, this);
    else
        control->SetManager(nullptr, this, false);
    // A child joining a hidden container must be hidden with it; this goes through the internal
    // flag, as in SetInternVisible, and not through the child's SetVisible.
    if (!IsVisible()) control->SetInternVisible(false);
    m_items.insert(m_items.begin() + index, control);
    NeedUpdate();
    return true;
}

// Decides how a child that has already left the list ends. With auto-destroy off it is left alive
// for whoever owns it; without a manager there is nowhere to queue it, so it is deleted at once.
void CContainerUI::DestroyControl(CControlUI* control) {
    if (!m_bAutoDestroy) return;
    // A control never goes while its own event or notification is still running.
    if (m_pManager && (m_bDelayedDestroy || m_pManager->DispatchDepth() > 0))
        m_pManager->AddDelayedCleanup(control);
    else
        delete control;
}

// A null or foreign control is not found in the list and gives false. The control leaves the list
// and the manager forgets it before it is destroyed, so neither keeps a pointer to a deleted
// object.
bool CContainerUI::Remove(CControlUI* control, bool doNotDestroy) {
    const int at = GetItemIndex(control);
    if (at < 0) return false;
    m_items.erase(m_items.begin() + at);
    if (m_pManager) m_pManager->ForgetControl(control);
    if (!doNotDestroy) DestroyControl(control);
    NeedUpdate();
    return true;
}

// GetItemAt answers null for an index out of range, which Remove then refuses.
bool CContainerUI::RemoveAt(int index, bool doNotDestroy) { return Remove(GetItemAt(index), doNotDestroy); }

// The list is moved aside first, so anything that looks at the container while the children are
// forgotten and destroyed sees it empty.
void CContainerUI::RemoveAll() {
    auto items = std::move(m_items);
    m_items.clear();
    for (CControlUI* c : items) {
        if (m_pManager) m_pManager->ForgetControl(c);
        DestroyControl(c);
    }
    if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetScrollPos(0);
    NeedUpdate();
}

// The wheel is used up here only while the vertical bar is visible and enabled; otherwise the
// event goes on to the base class. The low word of wParam carries the scroll direction.
void CContainerUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_SCROLLWHEEL && m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible() &&
        m_pVerticalScrollBar->IsEnabled()) {
        if (LOWORD(event.wParam) == SB_LINEUP)
            LineUp();
        else
            LineDown();
        return;
    }
    CControlUI::DoEvent(event);
}

void CContainerUI::SetVisible(bool visible) {
    if (m_bVisible == visible) return;
    CControlUI::SetVisible(visible);
    // The children follow the resulting IsVisible() and not the argument, as the container's state
    // need not be the argument alone.
    for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
    CControlUI::SetInternVisible(visible);
    for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetMouseEnabled(bool enabled) {
    if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetMouseEnabled(enabled);
    if (m_pHorizontalScrollBar) m_pHorizontalScrollBar->SetMouseEnabled(enabled);
    CControlUI::SetMouseEnabled(enabled);
}

RECT CContainerUI::GetInset() const { return m_rcInset; }
void CContainerUI::SetInset(RECT inset) {
    m_rcInset = inset;
    NeedUpdate();
}
int CContainerUI::GetChildPadding() const { return m_iChildPadding; }
void CContainerUI::SetChildPadding(int padding) {
    m_iChildPadding = padding;
    NeedUpdate();
}
bool CContainerUI::IsAutoDestroy() const { return m_bAutoDestroy; }
// When off, Remove, RemoveAll and the destructor leave the children alive, and their owner must
// delete them.
void CContainerUI::SetAutoDestroy(bool autoDestroy) { m_bAutoDestroy = autoDestroy; }
bool CContainerUI::IsDelayedDestroy() const { return m_bDelayedDestroy; }
// When on, and with a manager present, removed children go to its delayed cleanup even when no
// event is being dispatched.
void CContainerUI::SetDelayedDestroy(bool delayed) { m_bDelayedDestroy = delayed; }
bool CContainerUI::IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
// When off, a hit test inside the container answers one of its scroll bars or the container, never
// a child.
void CContainerUI::SetMouseChildEnabled(bool enabled) { m_bMouseChildEnabled = enabled; }

// The area left for children: the rectangle less the scaled inset and less the strip of each
// visible bar. With a width from 0 to 200, insets of 10 and a bar 12 wide, it runs from 10 to 178.
// A hidden bar takes no room, so the answer is out of date once a bar is shown or hidden. A
// rectangle smaller than its insets gives a negative extent.
RECT CContainerUI::InnerRect(const RECT& rect) const {
    const RECT inset = Scale(m_rcInset);
    RECT r{rect.left + inset.left, rect.top + inset.top, rect.right - inset.right,
           rect.bottom - inset.bottom};
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible())
        r.right -= m_pVerticalScrollBar->EstimateSize(SIZE{}).cx;
    if (m_pHorizontalScrollBar && m_pHorizontalScrollBar->IsVisible())
        r.bottom -= m_pHorizontalScrollBar->EstimateSize(SIZE{}).cy;
    return r;
}

// The plain container gives every visible child that does not float the whole inner area less the
// child's padding, so several children lie on top of each other. The stacking and tab layouts
// replace this.
void CContainerUI::SetPos(RECT rect, bool needInvalidate) {
    CControlUI::SetPos(rect, needInvalidate);
    // Works from m_rcItem, so the base class has to take the new rectangle first.
    const RECT inner = InnerRect(m_rcItem);
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* c = m_items[static_cast<size_t>(i)];
        if (!c->IsVisible()) continue;
        if (c->IsFloat()) {
            SetFloatPos(i);
            continue;
        }
        const RECT pad = Scale(c->GetPadding());
        c->SetPos(RECT{inner.left + pad.left, inner.top + pad.top, inner.right - pad.right,
                       inner.bottom - pad.bottom},
                  false);
    }
}

void CContainerUI::Move(SIZE offset, bool needInvalidate) {
    RECT r = m_rcItem;
    OffsetRect(&r, offset.cx, offset.cy);
    // Only the container's own rectangle: its children keep their places relative to it.
    CControlUI::SetPos(r, needInvalidate);
    for (CControlUI* c : m_items)
        if (c->IsVisible()) c->Move(offset, false);
    if (m_pVerticalScrollBar) m_pVerticalScrollBar->Move(offset, false);
    if (m_pHorizontalScrollBar) m_pHorizontalScrollBar->Move(offset, false);
}

// Places a floating child by its fixed position, counted from the container's outer corner and not
// from the inset area. A size of 0 takes the available extent: in a container at (100, 50), a
// child at (10, 20) that is 30 wide and 0 high, with 80 available, gets 110, 70, 140, 150. The
// scroll position plays no part. Other children are ignored, so a layout may call this for every
// index.
void CContainerUI::SetFloatPos(int index) {
    CControlUI* c = GetItemAt(index);
    if (!c || !c->IsVisible() || !c->IsFloat()) return;
    const SIZE xy = c->GetFixedXY();
    const RECT inner = InnerRect(m_rcItem);
    const SIZE avail{inner.right - inner.left, inner.bottom - inner.top};
    SIZE size = c->EstimateSize(avail);
    if (size.cx == 0) size.cx = avail.cx;
    if (size.cy == 0) size.cy = avail.cy;
    const int left = m_rcItem.left + Scale(xy.cx), top = m_rcItem.top + Scale(xy.cy);
    c->SetPos(RECT{left, top, left + size.cx, top + size.cy}, false);
}

void CContainerUI::DoPaint(HDC dc, const RECT& paint) {
    RECT area;
    if (!IntersectRect(&area, &paint, &m_rcItem)) return;
    // Kept as the area being painted, already cut to the container.
    m_rcPaint = area;
    {
        // The rounded clip lives only as long as this block, so the border is drawn after the
        // block and is not cut by it.
        const bool round = m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0;
        CRenderClip clip(dc, m_rcItem, round ? Scale(m_cxyBorderRound.cx) : 0,
                         round ? Scale(m_cxyBorderRound.cy) : 0);
        PaintBkColor(dc);
        PaintBkImage(dc);
        PaintStatusImage(dc);
        PaintText(dc);
        // Children in the flow are clipped to the inner area, which keeps scrolled content off the
        // inset and the scroll bars. They are also skipped when they do not touch the part being
        // painted.
        RECT inner = InnerRect(m_rcItem);
        RECT childArea;
        if (IntersectRect(&childArea, &area, &inner)) {
            CRenderClip childClip(dc, inner);
            for (CControlUI* c : m_items) {
                if (!c->IsVisible() || c->IsFloat()) continue;
                RECT overlap;
                if (IntersectRect(&overlap, &childArea, &c->GetPos())) c->DoPaint(dc, childArea);
            }
        }
        // Float children may lie anywhere inside the container.
        for (CControlUI* c : m_items) {
            if (!c->IsVisible() || !c->IsFloat()) continue;
            RECT overlap;
            if (IntersectRect(&overlap, &area, &c->GetPos())) c->DoPaint(dc, area);
        }
        // The bars come after the children, so that a floating child lying over a bar does not
        // hide it.
        if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible())
            m_pVerticalScrollBar->DoPaint(dc, area);
        if (m_pHorizontalScrollBar && m_pHorizontalScrollBar->IsVisible())
            m_pHorizontalScrollBar->DoPaint(dc, area);
    }
    PaintBorder(dc);
}

// A value that does not parse leaves the old setting in place, and names not known here go on to
// the base class.
void CContainerUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name || !value) return;
    const std::wstring n = name;
    RECT rect;
    int number;
    if (n == L"inset") {
        if (ParseRect(value, &rect)) SetInset(rect);
    } else if (n == L"childpadding") {
        if (ParseInt(value, &number)) SetChildPadding(number);
    } else if (n == L"mousechild") {
        SetMouseChildEnabled(ParseBool(value));
    } else if (n == L"vscrollbar") {
        // EnableScrollBar sets both bars at once, so the other bar's present state is passed along
        // to keep it as it is.
        EnableScrollBar(ParseBool(value), m_pHorizontalScrollBar != nullptr);
    } else if (n == L"hscrollbar") {
        EnableScrollBar(m_pVerticalScrollBar != nullptr, ParseBool(value));
    } else if (n == L"vscrollbarstyle") {
        // A style also switches its bar on; the bar therefore exists when the attributes are
        // applied on the next line.
        EnableScrollBar(true, m_pHorizontalScrollBar != nullptr);
        m_pVerticalScrollBar->ApplyAttributeList(value);
    } else if (n == L"hscrollbarstyle") {
        EnableScrollBar(m_pVerticalScrollBar != nullptr, true);
        m_pHorizontalScrollBar->ApplyAttributeList(value);
    } else if (n == L"scrollstepsize") {
        // Zero and negative steps are refused, as GetScrollStepSize takes a value not above 0 to
        // mean a step derived from the font.
        if (ParseInt(value, &number) && number > 0) m_nScrollStepSize = number;
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

// The manager is handed down the tree: children and bars receive it with this container as their
// parent before the container takes it itself.
void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    for (CControlUI* c : m_items) c->SetManager(manager, this, init);
    if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetManager(manager, this, init);
    if (m_pHorizontalScrollBar) m_pHorizontalScrollBar->SetManager(manager, this, init);
    CControlUI::SetManager(manager, parent, init);
}

// Searches the container, its bars and its children for the first control that the callback
// accepts. For a hit test, data must point to a POINT; otherwise it is only passed through. A
// container that fails the visible, enabled or hit condition ends the search for its whole
// subtree.
CControlUI* CContainerUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
    if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
    if ((flags & UIFIND_HITTEST) && !PtInRect(&m_rcItem, *static_cast<POINT*>(data))) return nullptr;
    // With the children closed to the mouse, only the bars are asked before the container itself.
    if ((flags & UIFIND_HITTEST) && !m_bMouseChildEnabled) {
        CControlUI* result = nullptr;
        if (m_pVerticalScrollBar) result = m_pVerticalScrollBar->FindControl(proc, data, flags);
        if (!result && m_pHorizontalScrollBar)
            result = m_pHorizontalScrollBar->FindControl(proc, data, flags);
        return result ? result : CControlUI::FindControl(proc, data, flags);
    }
    if (flags & UIFIND_ME_FIRST) {
        if (CControlUI* me = CControlUI::FindControl(proc, data, flags)) return me;
    }
    // The bars come before the children, so a bar wins where a floating child lies beneath it.
    if (m_pVerticalScrollBar)
        if (CControlUI* c = m_pVerticalScrollBar->FindControl(proc, data, flags)) return c;
    if (m_pHorizontalScrollBar)
        if (CControlUI* c = m_pHorizontalScrollBar->FindControl(proc, data, flags)) return c;
    if (flags & UIFIND_HITTEST) {
        // Children clipped away by the inset or the scroll bar are not under the point.
        const RECT inner = InnerRect(m_rcItem);
        const POINT pt = *static_cast<POINT*>(data);
        const bool inInner = PtInRect(&inner, pt);
        // Goes from the last child to the first, because a later child is painted over an earlier
        // one of its kind.
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
            if (!(*it)->IsFloat() && !inInner) continue;
            if (CControlUI* c = (*it)->FindControl(proc, data, flags)) return c;
        }
    } else {
        for (CControlUI* item : m_items)
            if (CControlUI* c = item->FindControl(proc, data, flags)) return c;
    }
    // The container was already asked above, so it is not asked a second time.
    if (flags & UIFIND_ME_FIRST) return nullptr;
    return CControlUI::FindControl(proc, data, flags);
}

// A missing or hidden bar counts as position 0, so layouts can subtract the result without
// checking for bars.
SIZE CContainerUI::GetScrollPos() const {
    SIZE s{};
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible())
        s.cy = m_pVerticalScrollBar->GetScrollPos();
    if (m_pHorizontalScrollBar && m_pHorizontalScrollBar->IsVisible())
        s.cx = m_pHorizontalScrollBar->GetScrollPos();
    return s;
}

SIZE CContainerUI::GetScrollRange() const {
    SIZE s{};
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible())
        s.cy = m_pVerticalScrollBar->GetScrollRange();
    if (m_pHorizontalScrollBar && m_pHorizontalScrollBar->IsVisible())
        s.cx = m_pHorizontalScrollBar->GetScrollRange();
    return s;
}

// Sets the bars, then reads them back, since a bar may settle on another value than the one asked
// for. When nothing moved, there is no repaint and no notification.
void CContainerUI::SetScrollPos(SIZE pos) {
    const SIZE before = GetScrollPos();
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible()) m_pVerticalScrollBar->SetScrollPos(pos.cy);
    if (m_pHorizontalScrollBar && m_pHorizontalScrollBar->IsVisible())
        m_pHorizontalScrollBar->SetScrollPos(pos.cx);
    const SIZE after = GetScrollPos();
    if (after.cx == before.cx && after.cy == before.cy) return;
    // The children move by the difference.
    const int dx = before.cx - after.cx, dy = before.cy - after.cy;
    for (CControlUI* c : m_items)
        if (c->IsVisible() && !c->IsFloat()) c->Move(SIZE{dx, dy}, false);
    Invalidate();
    // The notification carries the vertical position in wParam and the horizontal one in lParam.
    if (m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_SCROLL, static_cast<WPARAM>(after.cy),
                               static_cast<LPARAM>(after.cx));
}

// A configured step is scaled; without one, the step is a line of the default font plus 8, so a
// height of 16 gives 24. A container without a manager uses the shared default font.
int CContainerUI::GetScrollStepSize() const {
    if (m_nScrollStepSize > 0) return Scale(m_nScrollStepSize);
    const TFontInfo* font =
        m_pManager ? m_pManager->GetDefaultFontInfo() : CPaintManagerUI::GetDefaultFontInfoShared();
    return font->tm.tmHeight + 8;
}

// Stops at the top: from position 10, a step of 24 leads to 0 and not to -14.
void CContainerUI::LineUp() {
    SIZE p = GetScrollPos();
    p.cy = std::max(0, p.cy - GetScrollStepSize());
    SetScrollPos(p);
}

void CContainerUI::LineDown() {
    SIZE p = GetScrollPos();
    // From 90 with a range of 100, a step of 24 stops at 100. Without a visible bar the range is
    // 0, so the position stays 0.
    p.cy = std::min(GetScrollRange().cy, p.cy + GetScrollStepSize());
    SetScrollPos(p);
}

void CContainerUI::PageUp() {
    SIZE p = GetScrollPos();
    const RECT inner = InnerRect(m_rcItem);
    // A page is the height of the inner area.
    p.cy = std::max(0, p.cy - (inner.bottom - inner.top));
    SetScrollPos(p);
}

void CContainerUI::PageDown() {
    SIZE p = GetScrollPos();
    const RECT inner = InnerRect(m_rcItem);
    p.cy = std::min(GetScrollRange().cy, p.cy + (inner.bottom - inner.top));
    SetScrollPos(p);
}

void CContainerUI::HomeUp() {
    SIZE p = GetScrollPos();
    p.cy = 0;
    SetScrollPos(p);
}

void CContainerUI::EndDown() {
    SIZE p = GetScrollPos();
    // The range is the content's height less the visible height, so this position brings the end
    // of the content into view.
    p.cy = GetScrollRange().cy;
    SetScrollPos(p);
}

void CContainerUI::LineLeft() {
    SIZE p = GetScrollPos();
    p.cx = std::max(0, p.cx - GetScrollStepSize());
    SetScrollPos(p);
}

void CContainerUI::LineRight() {
    SIZE p = GetScrollPos();
    p.cx = std::min(GetScrollRange().cx, p.cx + GetScrollStepSize());
    SetScrollPos(p);
}

// Brings both bars to the requested state, creating or deleting only where the state differs. A
// new bar starts hidden and is shown by ProcessScrollBar once the content proves too large, so
// before that it takes no room from InnerRect.
void CContainerUI::EnableScrollBar(bool vertical, bool horizontal) {
    if (vertical && !m_pVerticalScrollBar) {
        m_pVerticalScrollBar = new CScrollBarUI;
        m_pVerticalScrollBar->SetOwner(this);
        m_pVerticalScrollBar->SetManager(m_pManager, nullptr, false);
        m_pVerticalScrollBar->SetVisible(false);
    } else if (!vertical && m_pVerticalScrollBar) {
        // The manager has to drop its references before the bar is deleted.
        if (m_pManager) m_pManager->ForgetControl(m_pVerticalScrollBar);
        delete m_pVerticalScrollBar;
        m_pVerticalScrollBar = nullptr;
    }
    if (horizontal && !m_pHorizontalScrollBar) {
        m_pHorizontalScrollBar = new CScrollBarUI;
        m_pHorizontalScrollBar->SetHorizontal(true);
        m_pHorizontalScrollBar->SetOwner(this);
        m_pHorizontalScrollBar->SetManager(m_pManager, nullptr, false);
        m_pHorizontalScrollBar->SetVisible(false);
    } else if (!horizontal && m_pHorizontalScrollBar) {
        if (m_pManager) m_pManager->ForgetControl(m_pHorizontalScrollBar);
        delete m_pHorizontalScrollBar;
        m_pHorizontalScrollBar = nullptr;
    }
    NeedUpdate();
}

CScrollBarUI* CContainerUI::GetVerticalScrollBar() const { return m_pVerticalScrollBar; }
CScrollBarUI* CContainerUI::GetHorizontalScrollBar() const { return m_pHorizontalScrollBar; }

// Compares the content's size with the inner area given in rect and updates the bars. True means
// that a bar appeared or vanished, so InnerRect has changed and the children must be placed again.
bool CContainerUI::ProcessScrollBar(RECT rect, int cxRequired, int cyRequired) {
    bool changed = false;
    if (m_pVerticalScrollBar) {
        const int available = rect.bottom - rect.top;
        const bool need = cyRequired > available;
        if (need != m_pVerticalScrollBar->IsVisible()) {
            m_pVerticalScrollBar->SetVisible(need);
            changed = true;
        }
        // Content of 500 in an area of 300 gives a range of 200; content that just fits needs no
        // bar and gets a range of 0.
        m_pVerticalScrollBar->SetScrollRange(need ? cyRequired - available : 0);
        // Content that fits must not stay shifted by an old scroll position.
        if (!need) m_pVerticalScrollBar->SetScrollPos(0);
        const int width = m_pVerticalScrollBar->EstimateSize(SIZE{}).cx;
        const RECT inset = Scale(m_rcInset);
        // Placed from m_rcItem and the inset, because rect already leaves out the strip of a
        // visible bar.
        m_pVerticalScrollBar->SetPos(RECT{m_rcItem.right - inset.right - width, m_rcItem.top + inset.top,
                                          m_rcItem.right - inset.right, m_rcItem.bottom - inset.bottom},
                                     false);
    }
    if (m_pHorizontalScrollBar) {
        const int available = rect.right - rect.left;
        const bool need = cxRequired > available;
        if (need != m_pHorizontalScrollBar->IsVisible()) {
            m_pHorizontalScrollBar->SetVisible(need);
            changed = true;
        }
        m_pHorizontalScrollBar->SetScrollRange(need ? cxRequired - available : 0);
        if (!need) m_pHorizontalScrollBar->SetScrollPos(0);
        const int height = m_pHorizontalScrollBar->EstimateSize(SIZE{}).cy;
        const RECT inset = Scale(m_rcInset);
        m_pHorizontalScrollBar->SetPos(
            RECT{m_rcItem.left + inset.left, m_rcItem.bottom - inset.bottom - height,
                 m_rcItem.right - inset.right, m_rcItem.bottom - inset.bottom},
            false);
    }
    return changed;
}

// ---- stacking layouts --------------------------------------------------------------------------------

LPCTSTR CVerticalLayoutUI::GetClass() const { return L"VerticalLayout"; }

LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"VerticalLayout") == 0) return this;
    return CContainerUI::GetInterface(name);
}

namespace {

// Places the children of a stacking layout along one axis. `vertical` picks the axis; everything
// else is the same code for both.
template <bool vertical>
void stack(CContainerUI& box, std::vector<CControlUI*>& items, RECT inner, int scroll, int childPadding,
           int* required, int* crossRequired) {
    // These helpers turn widths and heights into sizes along and across the stacking axis; the
    // limits are scaled, as the sizes they are compared with are in scaled pixels.
    auto along = [](SIZE s) { return vertical ? s.cy : s.cx; };
    auto across = [](SIZE s) { return vertical ? s.cx : s.cy; };
    auto minAlong = [](CControlUI* c) {
        return CControlUI::Scale(vertical ? c->GetMinHeight() : c->GetMinWidth());
    };
    auto maxAlong = [](CControlUI* c) {
        return CControlUI::Scale(vertical ? c->GetMaxHeight() : c->GetMaxWidth());
    };
    auto minAcross = [](CControlUI* c) {
        return CControlUI::Scale(vertical ? c->GetMinWidth() : c->GetMinHeight());
    };
    auto maxAcross = [](CControlUI* c) {
        return CControlUI::Scale(vertical ? c->GetMaxWidth() : c->GetMaxHeight());
    };
    const SIZE avail{inner.right - inner.left, inner.bottom - inner.top};
    const int availAlong = along(avail), availAcross = across(avail);
    // Fixed and "%" children first; the rest is shared among the stretching ones. A stretching child
    // that its min or max binds takes that size, and the others share again what is left.
    std::vector<CControlUI*> shown;
    // Both lists run parallel to the shown children; a settled size is final and already counted
    // in the used length.
    std::vector<int> sizes;
    std::vector<bool> settled;
    int used = 0;
    for (CControlUI* c : items) {
        if (!c->IsVisible() || c->IsFloat()) continue;
        const SIZE sz = c->EstimateSize(avail);
        const RECT pad = CControlUI::Scale(c->GetPadding());
        // Padding counts for every shown child, the stretching ones too, so that only the real
        // remainder is shared.
        used += vertical ? pad.top + pad.bottom : pad.left + pad.right;
        shown.push_back(c);
        // An estimate of 0 along the axis marks a stretching child.
        if (along(sz) != 0) {
            sizes.push_back(clampTo(along(sz), minAlong(c), maxAlong(c)));
            settled.push_back(true);
            used += sizes.back();
        } else {
            sizes.push_back(0);
            settled.push_back(false);
        }
    }
    // There is one gap fewer than there are children.
    if (shown.size() > 1) used += static_cast<int>(shown.size() - 1) * childPadding;
    // Repeats until no limit binds. With 300 free and three stretching children, the first with a
    // minimum of 150, the share is 100; the first is settled at 150, and the next round gives the
    // others 75 each. Every repeat settles one more child, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        int open = 0;
        for (size_t i = 0; i < shown.size(); ++i) open += !settled[i];
        if (open == 0) break;
        // When the fixed children already overflow, the share is 0, and stretching children get
        // only their minimum.
        const int room = std::max(0, availAlong - used);
        const int share = room / open;
        int remainder = room - share * open;
        for (size_t i = 0; i < shown.size(); ++i) {
            if (settled[i]) continue;
            // The last open child takes the rounding rest: 100 among three gives 33, 33 and 34.
            // The countdown runs only when there is a rest to give.
            int want = share + (remainder > 0 && --open == 0 ? remainder : 0);
            const int bound = clampTo(want, minAlong(shown[i]), maxAlong(shown[i]));
            sizes[i] = bound;
            if (bound != want) {
                settled[i] = true;
                used += bound;
                changed = true;
                // The shares still to be handed out no longer hold, and those already given to
                // unsettled children are overwritten in the next round.
                break;
            }
        }
    }
    // Scrolling shifts the starting point: an inner top of 10 scrolled by 40 starts at -30. The
    // needed length is summed apart from it and so does not depend on the scroll position.
    int pos = (vertical ? inner.top : inner.left) - scroll;
    int needed = 0, crossNeeded = 0;
    const int counted = static_cast<int>(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        CControlUI* c = shown[i];
        const SIZE sz = c->EstimateSize(avail);
        const RECT pad = CControlUI::Scale(c->GetPadding());
        const int a = sizes[i];
        const int padAcross = vertical ? pad.left + pad.right : pad.top + pad.bottom;
        int x = across(sz);
        // No size across the axis means filling the area less the padding; a given size starts at
        // the near edge.
        if (x == 0) x = availAcross - padAcross;
        x = clampTo(x, minAcross(c), maxAcross(c));
        RECT r;
        if (vertical)
            r = RECT{inner.left + pad.left, pos + pad.top, inner.left + pad.left + x, pos + pad.top + a};
        else
            r = RECT{pos + pad.left, inner.top + pad.top, pos + pad.left + a, inner.top + pad.top + x};
        c->SetPos(r, false);
        const int step = a + (vertical ? pad.top + pad.bottom : pad.left + pad.right) + childPadding;
        pos += step;
        needed += step;
        crossNeeded = std::max(crossNeeded, x + padAcross);
    }
    // Each step included a gap after its child, so the last one is taken off: 20 and 30 with a gap
    // of 5 sum to 60, and 55 is needed. With nothing shown the length must stay 0 and not turn
    // negative.
    if (counted > 0) needed -= childPadding;
    *required = needed;
    *crossRequired = crossNeeded;
    (void)box;
}

}  // namespace

// Calls the base control's SetPos and not the container's, which would first spread each child
// over the whole area.
void CVerticalLayoutUI::SetPos(RECT rect, bool needInvalidate) {
    CControlUI::SetPos(rect, needInvalidate);
    // A bar that appears or vanishes changes the inner area, so the children are placed a second
    // time. The limit of two passes keeps a bar whose need depends on its own width from looping
    // forever.
    for (int pass = 0; pass < 2; ++pass) {
        const RECT inner = InnerRect(m_rcItem);
        int required = 0, cross = 0;
        // The scroll position is read in each pass, since ProcessScrollBar may have set it back to
        // 0.
        stack<true>(*this, m_items, inner, GetScrollPos().cy, Scale(m_iChildPadding), &required, &cross);
        if (!ProcessScrollBar(inner, 0, required)) break;
    }
    // Floating children come last, so that a size taken from the available area reflects the final
    // state of the bars.
    for (int i = 0; i < GetCount(); ++i) SetFloatPos(i);
}

LPCTSTR CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayout"; }

LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"HorizontalLayout") == 0) return this;
    return CContainerUI::GetInterface(name);
}

// The same two passes as in the vertical layout, with the horizontal scroll position and the
// needed width going to the bars.
void CHorizontalLayoutUI::SetPos(RECT rect, bool needInvalidate) {
    CControlUI::SetPos(rect, needInvalidate);
    for (int pass = 0; pass < 2; ++pass) {
        const RECT inner = InnerRect(m_rcItem);
        int required = 0, cross = 0;
        stack<false>(*this, m_items, inner, GetScrollPos().cx, Scale(m_iChildPadding), &required, &cross);
        if (!ProcessScrollBar(inner, required, 0)) break;
    }
    for (int i = 0; i < GetCount(); ++i) SetFloatPos(i);
}

// ---- tab layout ----------------------------------------------------------------------------------

LPCTSTR CTabLayoutUI::GetClass() const { return L"TabLayout"; }

LPVOID CTabLayoutUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"TabLayout") == 0) return this;
    return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// Keeps the selection on the same child: with 1 selected, an insert at 0 makes it 2. The first
// child of a tab with no selection becomes the selected one. With 3 asked for in advance, every
// child stays hidden until the fourth arrives.
bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
    // Has to be read before the insert, because the larger count could make a waiting selection
    // look like an existing one.
    const bool selectionExists = m_iCurSel >= 0 && m_iCurSel < GetCount();
    if (!CContainerUI::AddAt(control, index)) return false;
    if (selectionExists && index <= m_iCurSel)
        ++m_iCurSel;  // the selected child moved down
    else if (m_iCurSel < 0)
        m_iCurSel = 0;
    // A selection asked for before its child existed waits for it.
    for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == m_iCurSel);
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* control, bool doNotDestroy) {
    // The index must be looked up while the control is still in the list.
    const int at = GetItemIndex(control);
    if (!CContainerUI::Remove(control, doNotDestroy)) return false;
    if (at == m_iCurSel) {
        // Without this reset, removing the selected child 0 would make SelectItem(0) return early,
        // and its successor would stay hidden.
        m_iCurSel = -1;
        if (GetCount() > 0) SelectItem(0);
    } else if (at < m_iCurSel) {
        // The selected child moved up by one place; the selection stays on it without a
        // notification.
        --m_iCurSel;
    }
    return true;
}

void CTabLayoutUI::RemoveAll() {
    // With no selection, the next child added becomes the selected one.
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

int CTabLayoutUI::GetCurSel() const { return m_iCurSel; }

// Selecting the current item again succeeds without a notification. Otherwise the new index is
// stored before any child is shown or hidden and before the notification, which carries the new
// index in wParam and the old one, possibly -1, in lParam.
bool CTabLayoutUI::SelectItem(int index) {
    if (index < 0 || index >= GetCount()) return false;
    if (index == m_iCurSel) return true;
    const int old = m_iCurSel;
    m_iCurSel = index;
    for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == index);
    NeedParentUpdate();
    if (m_pManager) {
        m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, static_cast<WPARAM>(m_iCurSel),
                               static_cast<LPARAM>(old));
    }
    return true;
}

// A control that is not a child has the index -1 and is refused.
bool CTabLayoutUI::SelectItem(CControlUI* control) { return SelectItem(GetItemIndex(control)); }

void CTabLayoutUI::SetPos(RECT rect, bool needInvalidate) {
    CControlUI::SetPos(rect, needInvalidate);
    const RECT inner = InnerRect(m_rcItem);
    const SIZE avail{inner.right - inner.left, inner.bottom - inner.top};
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* c = GetItemAt(i);
        if (c->IsFloat()) {
            SetFloatPos(i);
            continue;
        }
        // Unselected pages are not placed and keep their old rectangle, which is why SelectItem
        // asks for a new layout.
        if (i != m_iCurSel) continue;
        const RECT pad = Scale(c->GetPadding());
        SIZE sz = c->EstimateSize(avail);
        // With 400 available and a padding of 10 on both sides, a page without a width gets 380,
        // and a maximum of 300 then cuts it to 300.
        if (sz.cx == 0) sz.cx = avail.cx - pad.left - pad.right;
        if (sz.cy == 0) sz.cy = avail.cy - pad.top - pad.bottom;
        sz.cx = clampTo(sz.cx, Scale(c->GetMinWidth()), Scale(c->GetMaxWidth()));
        sz.cy = clampTo(sz.cy, Scale(c->GetMinHeight()), Scale(c->GetMaxHeight()));
        c->SetPos(RECT{inner.left + pad.left, inner.top + pad.top, inner.left + pad.left + sz.cx,
                       inner.top + pad.top + sz.cy},
                  false);
    }
}

void CTabLayoutUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    int number;
    if (name && std::wcscmp(name, L"selectedid") == 0) {
        if (ParseInt(value, &number)) {
            // A negative number also goes to SelectItem, which refuses it, so it cannot be stored
            // as a waiting selection.
            if (number < GetCount())
                SelectItem(number);
            else
                m_iCurSel = number;  // children come later while the skin is read
        }
        return;
    }
    CContainerUI::SetAttribute(name, value);
}

// ---- child layout --------------------------------------------------------------------------------

LPCTSTR CChildLayoutUI::GetClass() const { return L"ChildLayout"; }

LPVOID CChildLayoutUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"ChildLayout") == 0) return this;
    return CContainerUI::GetInterface(name);
}

// Builds the content from the XML file the first time that both a file name and a manager are
// present. A file that yields no control leaves the layout empty.
void CChildLayoutUI::Init() {
    if (!m_built && !m_strXMLFile.IsEmpty() && m_pManager) {
        // Set before building, so the file is not read again if Init is called once more, even
        // when building gave nothing.
        m_built = true;
        CDialogBuilder builder;
        if (CControlUI* child = builder.Create(m_strXMLFile.GetData(), nullptr, nullptr, m_pManager, nullptr))
            Add(child);
    }
    // Comes after the content has been added, so the base class finds the child in place.
    CContainerUI::Init();
}

void CChildLayoutUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (name && std::wcscmp(name, L"xmlfile") == 0) {
        SetChildLayoutXML(value);
        return;
    }
    CContainerUI::SetAttribute(name, value);
}

// Only stores the name; the file is read in Init.
void CChildLayoutUI::SetChildLayoutXML(CDuiString xml) { m_strXMLFile = std::move(xml); }
CDuiString CChildLayoutUI::GetChildLayoutXML() const { return m_strXMLFile; }

}  // namespace DuiLib
