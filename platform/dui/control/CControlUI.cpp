// The control base: attributes, state, hit testing, event defaults and the painting steps.
#include "control/CControlUI.h"

#include <cmath>

#include "core/CPaintManagerUI.h"
#include "core/CRenderEngine.h"

namespace DuiLib {

// Holds the state that controls have in common and gives each stage of their life a default that
// derived classes can replace. Setters record a value and then ask either for a repaint of this
// control or, when its size or place may change, for a new layout through the parent. SetPos ends
// a layout by storing the rectangle that hit testing and painting use. Events enter at Event, pass
// the OnEvent handlers, and reach DoEvent, which hands what it doesn't handle to the parent. Text
// attributes come in through ApplyAttributeList and SetAttribute.
CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
    // Handlers hear of the destruction while the members still exist; the manager then drops the
    // control so that it keeps no pointer to it.
    OnDestroy(this);
    if (m_pManager) m_pManager->ForgetControl(this);
}

// Converts a layout unit to pixels, cutting the fraction towards zero: 5 at a scale of 1.25 is
// 6.25 and gives 6. Stored sizes stay unscaled, so this belongs at the point of use.
int CControlUI::Scale(int value) { return static_cast<int>(value * CPaintManagerUI::GetScale()); }

RECT CControlUI::Scale(const RECT& v) {
    return RECT{Scale(v.left), Scale(v.top), Scale(v.right), Scale(v.bottom)};
}

CDuiString CControlUI::GetName() const { return m_sName; }
void CControlUI::SetName(LPCTSTR name) { m_sName = name; }
LPCTSTR CControlUI::GetClass() const { return L"Control"; }

LPVOID CControlUI::GetInterface(LPCTSTR name) {
    return name && std::wcscmp(name, L"Control") == 0 ? this : nullptr;
}

UINT CControlUI::GetControlFlags() const { return 0; }

bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

CPaintManagerUI* CControlUI::GetManager() const { return m_pManager; }

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    m_pManager = manager;
    m_pParent = parent;
    // The links are set before Init runs, so initialisation code can already reach the manager and
    // the parent. Detaching with a null manager doesn't initialise.
    if (init && manager) Init();
}

CControlUI* CControlUI::GetParent() const { return m_pParent; }
CDuiString CControlUI::GetText() const { return m_sText; }

void CControlUI::SetText(LPCTSTR text) {
    // Setting the same text again costs no repaint.
    if (m_sText == CDuiString(text)) return;
    m_sText = text;
    Invalidate();
}

DWORD CControlUI::GetBkColor() const { return m_dwBackColor; }
void CControlUI::SetBkColor(DWORD color) {
    if (m_dwBackColor == color) return;
    m_dwBackColor = color;
    Invalidate();
}
DWORD CControlUI::GetBkColor2() const { return m_dwBackColor2; }
void CControlUI::SetBkColor2(DWORD color) {
    m_dwBackColor2 = color;
    Invalidate();
}
LPCTSTR CControlUI::GetBkImage() { return m_diBk.sDrawString.GetData(); }
void CControlUI::SetBkImage(LPCTSTR image) {
    if (m_diBk.sDrawString == CDuiString(image)) return;
    // The record is cleared so that nothing from the old image is applied to the new description.
    m_diBk.Clear();
    m_diBk.sDrawString = image;
    Invalidate();
}
DWORD CControlUI::GetBorderColor() const { return m_dwBorderColor; }
void CControlUI::SetBorderColor(DWORD color) {
    m_dwBorderColor = color;
    Invalidate();
}
DWORD CControlUI::GetFocusBorderColor() const { return m_dwFocusBorderColor; }
void CControlUI::SetFocusBorderColor(DWORD color) {
    m_dwFocusBorderColor = color;
    Invalidate();
}
int CControlUI::GetBorderSize() const { return m_nBorderSize; }
void CControlUI::SetBorderSize(int size) {
    m_nBorderSize = size;
    // The last form used decides: one size for all sides turns the per-side sizes off, and the
    // overload taking a rectangle turns them on.
    m_bSideBorders = false;
    Invalidate();
}
void CControlUI::SetBorderSize(RECT sizes) {
    m_rcBorderSize = sizes;
    m_bSideBorders = true;
    Invalidate();
}
SIZE CControlUI::GetBorderRound() const { return m_cxyBorderRound; }
void CControlUI::SetBorderRound(SIZE round) {
    m_cxyBorderRound = round;
    Invalidate();
}

bool CControlUI::DrawImage(HDC dc, TDrawInfo& info) {
    return CRenderEngine::DrawImage(dc, m_pManager, m_rcItem, m_rcPaint, info);
}

bool CControlUI::DrawImage(HDC dc, LPCTSTR image, LPCTSTR modify) {
    TDrawInfo info;
    info.sDrawString = image;
    // Modifiers are appended to the description after a space, in a temporary record, so the
    // stored images of the control are untouched.
    if (modify && *modify) {
        info.sDrawString += L" ";
        info.sDrawString += modify;
    }
    return DrawImage(dc, info);
}

const RECT& CControlUI::GetPos() const { return m_rcItem; }

void CControlUI::SetPos(RECT rect, bool needInvalidate) {
    // An inverted rectangle collapses to zero width or height at its left or top edge, so GetWidth
    // and GetHeight don't go negative.
    if (rect.right < rect.left) rect.right = rect.left;
    if (rect.bottom < rect.top) rect.bottom = rect.top;
    const RECT old = m_rcItem;
    // Invalidate works on m_rcItem, so the old area has to be marked before the new rectangle is
    // stored and the new area after it. Without the first call a moved control would leave its old
    // picture behind.
    if (needInvalidate && !EqualRect(&old, &rect)) Invalidate();
    m_rcItem = rect;
    m_bUpdateNeeded = false;
    if (needInvalidate) Invalidate();
    // Handlers run last and only on a real change, so they see the new rectangle. A pure move
    // counts as a change too, since the whole rectangle is compared.
    if (!EqualRect(&old, &rect)) OnSize(this);
}

void CControlUI::Move(SIZE offset, bool needInvalidate) {
    RECT r = m_rcItem;
    OffsetRect(&r, offset.cx, offset.cy);
    SetPos(r, needInvalidate);
}

int CControlUI::GetWidth() const { return m_rcItem.right - m_rcItem.left; }
int CControlUI::GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
int CControlUI::GetX() const { return m_rcItem.left; }
int CControlUI::GetY() const { return m_rcItem.top; }
RECT CControlUI::GetPadding() const { return m_rcPadding; }
void CControlUI::SetPadding(RECT padding) {
    m_rcPadding = padding;
    NeedParentUpdate();
}
SIZE CControlUI::GetFixedXY() const { return m_cXY; }
void CControlUI::SetFixedXY(SIZE xy) {
    m_cXY = xy;
    // The fixed position counts only for a floating control, so others skip the layout request.
    if (m_bFloat) NeedParentUpdate();
}
int CControlUI::GetFixedWidth() const { return m_cxyFixed.cx; }
void CControlUI::SetFixedWidth(int width) {
    // Negative widths are ignored and leave the old setting in place.
    if (width < 0) return;
    m_cxyFixed.cx = width;
    // A fixed width and a percentage exclude each other; a percentage left here would override the
    // new width in EstimateSize.
    m_widthPercent = 0;
    NeedParentUpdate();
}
int CControlUI::GetFixedHeight() const { return m_cxyFixed.cy; }
void CControlUI::SetFixedHeight(int height) {
    if (height < 0) return;
    m_cxyFixed.cy = height;
    m_heightPercent = 0;
    NeedParentUpdate();
}
int CControlUI::GetMinWidth() const { return m_cxyMin.cx; }
void CControlUI::SetMinWidth(int width) {
    if (width < 0) return;
    m_cxyMin.cx = width;
    NeedParentUpdate();
}
int CControlUI::GetMaxWidth() const { return m_cxyMax.cx; }
void CControlUI::SetMaxWidth(int width) {
    if (width < 0) return;
    m_cxyMax.cx = width;
    NeedParentUpdate();
}
int CControlUI::GetMinHeight() const { return m_cxyMin.cy; }
void CControlUI::SetMinHeight(int height) {
    if (height < 0) return;
    m_cxyMin.cy = height;
    NeedParentUpdate();
}
int CControlUI::GetMaxHeight() const { return m_cxyMax.cy; }
void CControlUI::SetMaxHeight(int height) {
    if (height < 0) return;
    m_cxyMax.cy = height;
    NeedParentUpdate();
}
bool CControlUI::IsFloat() const { return m_bFloat; }
void CControlUI::SetFloat(bool floating) {
    if (m_bFloat == floating) return;
    m_bFloat = floating;
    NeedParentUpdate();
}

CDuiString CControlUI::GetToolTip() const { return m_sToolTip; }
void CControlUI::SetToolTip(LPCTSTR text) { m_sToolTip = text; }
TCHAR CControlUI::GetShortcut() const { return m_chShortcut; }
void CControlUI::SetShortcut(TCHAR ch) { m_chShortcut = ch; }
const CDuiString& CControlUI::GetUserData() { return m_sUserData; }
void CControlUI::SetUserData(LPCTSTR text) { m_sUserData = text; }
UINT_PTR CControlUI::GetTag() const { return m_pTag; }
void CControlUI::SetTag(UINT_PTR tag) { m_pTag = tag; }

// Two independent flags must both allow it: m_bVisible is the control's own setting, and
// m_bInternVisible is set separately through SetInternVisible.
bool CControlUI::IsVisible() const { return m_bVisible && m_bInternVisible; }

void CControlUI::SetVisible(bool visible) {
    if (m_bVisible == visible) return;
    const bool was = IsVisible();
    m_bVisible = visible;
    // The flag is cleared here directly as well, so the control stops looking focused even if the
    // manager's focus is elsewhere.
    if (m_bFocused && !visible) m_bFocused = false;
    if (!visible && m_pManager && m_pManager->GetFocus() == this) m_pManager->SetFocus(nullptr, false);
    // Compares the combined visibility, so changing the control's own flag while the internal one
    // hides it starts no layout. The request goes to the parent because a hidden control's own
    // Invalidate and NeedUpdate return at once.
    if (IsVisible() != was) NeedParentUpdate();
}

void CControlUI::SetInternVisible(bool visible) {
    // Changes only the internal flag and gives up the focus when hiding; it requests no layout or
    // repaint itself.
    m_bInternVisible = visible;
    if (!visible && m_pManager && m_pManager->GetFocus() == this) m_pManager->SetFocus(nullptr, false);
}

bool CControlUI::IsEnabled() const { return m_bEnabled; }

void CControlUI::SetEnabled(bool enabled) {
    if (m_bEnabled == enabled) return;
    m_bEnabled = enabled;
    Invalidate();
}

bool CControlUI::IsMouseEnabled() const { return m_bMouseEnabled; }
void CControlUI::SetMouseEnabled(bool enabled) { m_bMouseEnabled = enabled; }
bool CControlUI::IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
void CControlUI::SetKeyboardEnabled(bool enabled) { m_bKeyboardEnabled = enabled; }
bool CControlUI::IsFocused() const { return m_bFocused; }

void CControlUI::SetFocus() {
    if (m_pManager) m_pManager->SetFocus(this);
}

CControlUI* CControlUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
    if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
    // With the hit-test flag, data must point to a POINT, in the same coordinates as m_rcItem. The
    // same pointer is then passed on to proc.
    if ((flags & UIFIND_HITTEST) && (!m_bMouseEnabled || !PtInRect(&m_rcItem, *static_cast<POINT*>(data))))
        return nullptr;
    if ((flags & UIFIND_UPDATETEST) && !m_bUpdateNeeded) return nullptr;
    // The flags only filter; proc makes the final choice and may still return null.
    return proc(this, data);
}

void CControlUI::Invalidate() {
    if (!IsVisible() || !m_pManager) return;
    RECT r = m_rcItem;
    m_pManager->Invalidate(r);
}

bool CControlUI::IsUpdateNeeded() const { return m_bUpdateNeeded; }

void CControlUI::NeedUpdate() {
    // A hidden control isn't marked, so a change made while it is hidden relies on the parent's
    // layout when it is shown again.
    if (!IsVisible()) return;
    m_bUpdateNeeded = true;
    Invalidate();
    if (m_pManager) m_pManager->NeedUpdate();
}

void CControlUI::NeedParentUpdate() {
    if (m_pParent) {
        m_pParent->NeedUpdate();
        m_pParent->Invalidate();
    } else {
        // A control without a parent is the top of its tree and marks itself. The manager is told
        // in either case, which also covers a hidden root, where NeedUpdate does nothing.
        NeedUpdate();
    }
    if (m_pManager) m_pManager->NeedUpdate();
}

bool CControlUI::ForwardMouseToParent(TEventUI& event) {
    // Both bounds are exclusive, being markers around the mouse events. Returning true means the
    // event is finished for this control, even when there was no parent to take it.
    if (m_bMouseEnabled || event.Type <= UIEVENT__MOUSEBEGIN || event.Type >= UIEVENT__MOUSEEND) return false;
    if (m_pParent) m_pParent->DoEvent(event);
    return true;
}

void CControlUI::Init() {
    // The class's own set-up comes before the OnInit handlers, so they find the control ready.
    DoInit();
    OnInit(this);
}

void CControlUI::DoInit() {}

void CControlUI::Event(TEventUI& event) {
    // A handler that returns false stops the event before the control's own handling.
    if (OnEvent(&event)) DoEvent(event);
}

void CControlUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_SETCURSOR:
            ::SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            return;
        case UIEVENT_SETFOCUS:
            m_bFocused = true;
            Invalidate();
            return;
        case UIEVENT_KILLFOCUS:
            m_bFocused = false;
            Invalidate();
            return;
        case UIEVENT_TIMER:
            if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
            return;
        case UIEVENT_CONTEXTMENU:
            // The event ends here even when no menu is in use; it isn't passed up to the parent.
            if (m_bMenuUsed && m_pManager)
                m_pManager->SendNotify(this, DUI_MSGTYPE_MENU, event.wParam, event.lParam);
            return;
        default:
            break;
    }
    // Scroll wheel and the rest go up to the parent, which may scroll.
    if (m_pParent) m_pParent->DoEvent(event);
}

namespace {

// Splits "name=\"value\" ..." into pairs; values may be quoted with " or '.
template <class F>
void forEachAttribute(const wchar_t* list, F&& f) {
    // Parsing stops at the first malformed pair, and pairs already handed over stay applied. In
    // width="80" height=20 the width is applied, then the unquoted 20 ends the loop.
    if (!list) return;
    const wchar_t* p = list;
    while (*p) {
        while (*p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n') ++p;
        if (!*p) break;
        std::wstring name;
        while (*p && *p != L'=' && *p != L' ') name.push_back(*p++);
        while (*p == L' ') ++p;
        if (*p != L'=') break;
        ++p;
        while (*p == L' ') ++p;
        if (*p != L'"' && *p != L'\'') break;
        // The value runs to the same kind of quote that opened it, so the other kind may appear
        // inside. There is no escape for the opening kind.
        const wchar_t quote = *p++;
        std::wstring value;
        while (*p && *p != quote) value.push_back(*p++);
        // A value whose closing quote is missing is dropped rather than applied in part.
        if (!*p) break;
        ++p;
        f(name.c_str(), value.c_str());
    }
}

// "N", "N%" or nothing.
bool sizeValue(const wchar_t* value, int* fixed, int* percent) {
    // Exactly one of the two results carries the size: "120" gives fixed 120 and percent 0, "50%"
    // gives fixed 0 and percent 50. On failure neither is written, so callers must test the return
    // value.
    if (!value) return false;
    std::wstring v = value;
    while (!v.empty() && v.back() == L' ') v.pop_back();
    if (!v.empty() && v.back() == L'%') {
        v.pop_back();
        int p;
        if (!ParseInt(v.c_str(), &p) || p < 0) return false;
        *percent = p;
        *fixed = 0;
        return true;
    }
    int n;
    if (!ParseInt(v.c_str(), &n) || n < 0) return false;
    *fixed = n;
    *percent = 0;
    return true;
}

}  // namespace

CControlUI* CControlUI::ApplyAttributeList(LPCTSTR list) {
    forEachAttribute(list, [this](const wchar_t* name, const wchar_t* value) { SetAttribute(name, value); });
    return this;
}

void CControlUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name || !value) return;
    const std::wstring n = name;
    // These locals are read only after the matching parse function has succeeded.
    DWORD color;
    RECT rect;
    SIZE size;
    int number;
    if (n == L"pos") {
        if (ParseRect(value, &rect)) {
            // The rectangle is split into position and size: 10,20,110,50 gives position 10,20,
            // width 100 and height 30. An inverted side gives a negative size, which the setter
            // ignores.
            SetFixedXY(SIZE{rect.left, rect.top});
            SetFixedWidth(rect.right - rect.left);
            SetFixedHeight(rect.bottom - rect.top);
        }
    } else if (n == L"padding") {
        if (ParseRect(value, &rect)) SetPadding(rect);
    } else if (n == L"bkcolor" || n == L"bkcolor1") {
        if (ParseColor(value, &color)) SetBkColor(color);
    } else if (n == L"bkcolor2") {
        if (ParseColor(value, &color)) SetBkColor2(color);
    } else if (n == L"bordercolor") {
        if (ParseColor(value, &color)) SetBorderColor(color);
    } else if (n == L"focusbordercolor") {
        if (ParseColor(value, &color)) SetFocusBorderColor(color);
    } else if (n == L"bordersize") {
        // Four values are tried first and a single number second, which selects per-side or
        // uniform borders through the two overloads.
        if (ParseRect(value, &rect))
            SetBorderSize(rect);
        else if (ParseInt(value, &number) && number >= 0)
            SetBorderSize(number);
    } else if (n == L"leftbordersize" || n == L"topbordersize" || n == L"rightbordersize" ||
               n == L"bottombordersize") {
        if (ParseInt(value, &number) && number >= 0) {
            // Starts from the borders now in force so that the other sides keep theirs: with a
            // uniform size of 1, a left size of 3 gives 3,1,1,1. The first letter of the name
            // picks the side.
            RECT r = m_bSideBorders ? m_rcBorderSize
                                    : RECT{m_nBorderSize, m_nBorderSize, m_nBorderSize, m_nBorderSize};
            (n[0] == L'l' ? r.left : n[0] == L't' ? r.top : n[0] == L'r' ? r.right : r.bottom) = number;
            SetBorderSize(r);
        }
    } else if (n == L"borderround") {
        if (ParseSize(value, &size)) SetBorderRound(size);
    } else if (n == L"bkimage") {
        SetBkImage(value);
    } else if (n == L"width") {
        int fixed, percent;
        if (sizeValue(value, &fixed, &percent)) {
            // Written directly because both fields must be set together; SetFixedWidth would clear
            // the percentage.
            m_cxyFixed.cx = fixed;
            m_widthPercent = percent;
            NeedParentUpdate();
        }
    } else if (n == L"height") {
        int fixed, percent;
        if (sizeValue(value, &fixed, &percent)) {
            m_cxyFixed.cy = fixed;
            m_heightPercent = percent;
            NeedParentUpdate();
        }
    } else if (n == L"minwidth") {
        if (ParseInt(value, &number)) SetMinWidth(number);
    } else if (n == L"minheight") {
        if (ParseInt(value, &number)) SetMinHeight(number);
    } else if (n == L"maxwidth") {
        if (ParseInt(value, &number)) SetMaxWidth(number);
    } else if (n == L"maxheight") {
        if (ParseInt(value, &number)) SetMaxHeight(number);
    } else if (n == L"name") {
        SetName(value);
    } else if (n == L"text") {
        SetText(value);
    } else if (n == L"tooltip") {
        SetToolTip(value);
    } else if (n == L"userdata") {
        SetUserData(value);
    } else if (n == L"tag") {
        if (ParseInt(value, &number)) SetTag(static_cast<UINT_PTR>(number));
    } else if (n == L"enabled") {
        SetEnabled(ParseBool(value));
    } else if (n == L"mouse") {
        SetMouseEnabled(ParseBool(value));
    } else if (n == L"keyboard") {
        SetKeyboardEnabled(ParseBool(value));
    } else if (n == L"visible") {
        SetVisible(ParseBool(value));
    } else if (n == L"float") {
        SetFloat(ParseBool(value));
    } else if (n == L"shortcut") {
        SetShortcut(value[0]);
    } else if (n == L"menu") {
        m_bMenuUsed = ParseBool(value);
    }
    // Unknown names and bad values change nothing.
}

SIZE CControlUI::EstimateSize(SIZE available) {
    SIZE s{Scale(m_cxyFixed.cx), Scale(m_cxyFixed.cy)};
    // A percentage replaces the fixed size and isn't scaled, as the available space is already in
    // pixels: 30 percent of 250 gives 75. The minimum and maximum sizes aren't applied here.
    if (m_widthPercent > 0) s.cx = available.cx * m_widthPercent / 100;
    if (m_heightPercent > 0) s.cy = available.cy * m_heightPercent / 100;
    return s;
}

void CControlUI::DoPaint(HDC dc, const RECT& paint) {
    // Nothing is painted when the dirty area misses the control. Otherwise m_rcPaint keeps the
    // overlap, which DrawImage passes to the renderer, so it must be set before the steps below.
    if (!IntersectRect(&m_rcPaint, &paint, &m_rcItem)) return;
    if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
        // The clip object lives to the end of this block, so the background, images and text stay
        // within the rounded shape, while the border is drawn after it. The order of the steps
        // decides what covers what and should match in both branches.
        CRenderClip clip(dc, m_rcItem, Scale(m_cxyBorderRound.cx), Scale(m_cxyBorderRound.cy));
        PaintBkColor(dc);
        PaintBkImage(dc);
        PaintStatusImage(dc);
        PaintText(dc);
    } else {
        PaintBkColor(dc);
        PaintBkImage(dc);
        PaintStatusImage(dc);
        PaintText(dc);
    }
    PaintBorder(dc);
}

void CControlUI::PaintBkColor(HDC dc) {
    // Zero means no background, and then the second colour is ignored too; it matters only as the
    // other end of a gradient.
    if (m_dwBackColor == 0) return;
    if (m_dwBackColor2 != 0)
        CRenderEngine::DrawGradient(dc, m_rcItem, m_dwBackColor, m_dwBackColor2, true, 16);
    else
        CRenderEngine::DrawColor(dc, m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(HDC dc) {
    if (m_diBk.sDrawString.IsEmpty()) return;
    DrawImage(dc, m_diBk);
}

// Empty steps for derived classes to fill; DoPaint calls them in turn after the background image.
void CControlUI::PaintStatusImage(HDC) {}
void CControlUI::PaintText(HDC) {}

void CControlUI::PaintBorder(HDC dc) {
    // The focus colour applies only if one is set, so a focused control without it keeps its
    // normal border.
    const DWORD color = (m_bFocused && m_dwFocusBorderColor) ? m_dwFocusBorderColor : m_dwBorderColor;
    if (!color) return;
    if (m_bSideBorders) {
        const RECT b = Scale(m_rcBorderSize);
        const RECT& r = m_rcItem;
        // Each side is a filled strip inside the control's rectangle: a left size of 2 on a
        // control starting at 10 covers 10 up to 12. This path draws straight strips and doesn't
        // use the corner rounding.
        if (b.left > 0) CRenderEngine::DrawColor(dc, RECT{r.left, r.top, r.left + b.left, r.bottom}, color);
        if (b.top > 0) CRenderEngine::DrawColor(dc, RECT{r.left, r.top, r.right, r.top + b.top}, color);
        if (b.right > 0)
            CRenderEngine::DrawColor(dc, RECT{r.right - b.right, r.top, r.right, r.bottom}, color);
        if (b.bottom > 0)
            CRenderEngine::DrawColor(dc, RECT{r.left, r.bottom - b.bottom, r.right, r.bottom}, color);
        return;
    }
    const int size = Scale(m_nBorderSize);
    // Tested after scaling, since a small size can be cut to zero pixels at a scale below 1.
    if (size <= 0) return;
    if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0)
        CRenderEngine::DrawRoundRect(dc, m_rcItem, Scale(m_cxyBorderRound.cx), Scale(m_cxyBorderRound.cy),
                                     size, color);
    else
        CRenderEngine::DrawRect(dc, m_rcItem, size, color);
}

void CControlUI::DoPostPaint(HDC, const RECT&) {}

}  // namespace DuiLib
