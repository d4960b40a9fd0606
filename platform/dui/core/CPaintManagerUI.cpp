// The paint manager: layout, painting, input routing, focus, timers and notifications of one window.
// Over 1,000 lines: these share the one window's control tree and message loop state, which a split
// would have to expose to every part.
#include "core/CPaintManagerUI.h"

#include <cairo.h>

#include <algorithm>

#include "WinDebug.h"
#include "WinModule.h"
#include "core/CRenderEngine.h"
#include "core/Startup.h"
#include "layout/CContainerUI.h"

namespace DuiLib {

namespace {

// Private messages a manager posts to its own window.
constexpr UINT kMsgAsyncNotify = WM_USER + 0x3F00;
// Posted by AttachDialog; its handler runs the first layout and sends "windowinit".
constexpr UINT kMsgFirstLayout = WM_USER + 0x3F01;
// Posted when a control is queued for deletion while no event is being dispatched, so that the
// queue still gets emptied.
constexpr UINT kMsgReap = WM_USER + 0x3F02;

// State shared by all windows of the process. The manager list doubles as a liveness check: a
// manager is in it from Init until its destructor starts.
struct Globals {
    HINSTANCE instance = nullptr;
    CDuiString resourcePath;
    double scaleX = 1.0;
    double scaleY = 1.0;
    bool compositing = false;
    std::vector<CPaintManagerUI*> managers;
    TFontInfo sharedDefault;
};

Globals& globals() {
    static auto* g = new Globals;  // never destroyed: windows may outlive static destruction
    return *g;
}

// Keeps the pointer lists free of nulls and duplicates, so one removeItem call is enough to take
// an entry out.
template <class T>
bool addUnique(std::vector<T>& list, T item) {
    if (!item || std::find(list.begin(), list.end(), item) != list.end()) return false;
    list.push_back(item);
    return true;
}

template <class T>
bool removeItem(std::vector<T>& list, T item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

template <class T>
bool contains(const std::vector<T>& list, T item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Milliseconds from a steady clock, so changes to the system time don't matter. The start point is
// arbitrary and a 32-bit value wraps after about 49.7 days, so only differences between two stamps
// mean something.
DWORD tickCount() {
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
}

// A FindControl callback: answering the control ends the search with it, answering null lets the
// search go on. The other callbacks here follow the same rule.
CControlUI* findByName(CControlUI* control, LPVOID data) {
    return control->GetName() == static_cast<const wchar_t*>(data) ? control : nullptr;
}

// PtInRect counts the left and top edges as inside and the right and bottom edges as outside, so a
// point on the border of two adjoining controls belongs to one of them.
CControlUI* findByPoint(CControlUI* control, LPVOID data) {
    return PtInRect(&control->GetPos(), *static_cast<POINT*>(data)) ? control : nullptr;
}

// Serves two searches: with `all` set every match is collected, otherwise `index` counts down to
// the wanted match.
struct ClassSearch {
    LPCTSTR className;
    int index;
    std::vector<CControlUI*>* all;
};

CControlUI* findByClass(CControlUI* control, LPVOID data) {
    auto* search = static_cast<ClassSearch*>(data);
    if (wcscasecmp(control->GetClass(), search->className) != 0) return nullptr;
    // Answering null although the control matched keeps the walk going until the whole tree is
    // seen.
    if (search->all) {
        search->all->push_back(control);
        return nullptr;
    }
    // With index 2, the first two matches lower it to 1 and 0 and answer null, and the third is
    // returned. A negative index finds nothing.
    return search->index-- == 0 ? control : nullptr;
}

// Lists the controls Tab can reach, in the order FindControl visits them. The callback answers
// null each time, so the walk covers all visible and enabled controls.
std::vector<CControlUI*> tabStops(CControlUI* root) {
    std::vector<CControlUI*> found;
    if (!root) return found;
    root->FindControl(
        [](CControlUI* c, LPVOID data) -> CControlUI* {
            if ((c->GetControlFlags() & UIFLAG_TABSTOP) && c->IsKeyboardEnabled())
                static_cast<std::vector<CControlUI*>*>(data)->push_back(c);
            return nullptr;
        },
        &found, UIFIND_VISIBLE | UIFIND_ENABLED | UIFIND_ME_FIRST);
    return found;
}

// The small no-activate pop-up that shows a control's tooltip.
constexpr const wchar_t* kToolTipClass = L"DuiToolTip";

// Paints the tooltip from its window title, which ShowToolTip sets; other messages get the default
// handling.
LRESULT toolTipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(window, &ps);
        RECT client;
        GetClientRect(window, &client);
        CRenderEngine::DrawColor(dc, client, 0xFFFFFFE1);
        CRenderEngine::DrawRect(dc, client, 1, 0xFF767676);
        // Longer text is cut to 511 characters plus the terminator.
        wchar_t text[512];
        GetWindowTextW(window, text, 512);
        RECT inner = client;
        // Takes back the margin that ShowToolTip added: 4 on the left and right, 2 above and
        // below.
        InflateRect(&inner, -4, -2);
        CRenderEngine::DrawText(dc, nullptr, inner, text, 0xFF000000, -1,
                                DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() = default;

// The manager leaves the global list first, so message routing no longer finds it. Timers go while
// the window handle is still at hand, and the tree is deleted before the fonts and the device
// context.
CPaintManagerUI::~CPaintManagerUI() {
    removeItem(globals().managers, this);
    HideToolTip();
    if (m_hwndTooltip && IsWindow(m_hwndTooltip)) DestroyWindow(m_hwndTooltip);
    RemoveAllTimers();
    m_aAsyncNotify.clear();
    CControlUI* root = m_pRoot;
    // The root and the event pointers are cleared before the delete, so a control that calls back
    // from its destructor finds an empty manager instead of a half-destroyed tree.
    m_pRoot = nullptr;
    m_pFocus = m_pEventHover = m_pEventClick = m_pEventKey = nullptr;
    delete root;
    // Moved to a local list because these destructors may touch the member while the loop runs.
    auto delayed = std::move(m_aDelayedCleanup);
    for (CControlUI* c : delayed) delete c;
    for (auto& [id, font] : m_fonts) delete font.hFont;
    delete m_defaultFont.hFont;
    if (m_hDcPaint) ReleaseDC(m_hWndPaint, m_hDcPaint);
}

// May be called again: the device context is taken once and the manager is listed once.
void CPaintManagerUI::Init(HWND window) {
    dui::detail::startUp();
    m_hWndPaint = window;
    if (!m_hDcPaint) m_hDcPaint = GetDC(window);
    addUnique(globals().managers, this);
}

HWND CPaintManagerUI::GetPaintWindow() const { return m_hWndPaint; }
HDC CPaintManagerUI::GetPaintDC() const { return m_hDcPaint; }
POINT CPaintManagerUI::GetMousePos() const { return m_ptLastMousePos; }

SIZE CPaintManagerUI::GetClientSize() const {
    RECT r{};
    GetClientRect(m_hWndPaint, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

SIZE CPaintManagerUI::GetInitSize() { return m_szInitWindowSize; }

// Stores the size unscaled and resizes the window only while no root is attached. A skin sets its
// size during Create, before its root reaches AttachDialog, so building further skins for a window
// that already has a root leaves the window's size alone.
void CPaintManagerUI::SetInitSize(int cx, int cy) {
    m_szInitWindowSize = SIZE{cx, cy};
    if (!m_pRoot && m_hWndPaint)
        SetWindowPos(m_hWndPaint, nullptr, 0, 0, CControlUI::Scale(cx), CControlUI::Scale(cy),
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

RECT& CPaintManagerUI::GetSizeBox() { return m_rcSizeBox; }
void CPaintManagerUI::SetSizeBox(RECT& box) { m_rcSizeBox = box; }
RECT& CPaintManagerUI::GetCaptionRect() { return m_rcCaption; }
void CPaintManagerUI::SetCaptionRect(RECT& caption) { m_rcCaption = caption; }
SIZE CPaintManagerUI::GetRoundCorner() const { return m_szRoundCorner; }
// The corner size is stored unscaled and scaled when the region is made. Zero or less in both
// directions passes a null region, which removes the shape. The region fits the present client
// area, so WM_SIZE has to make it anew.
void CPaintManagerUI::SetRoundCorner(int cx, int cy) {
    m_szRoundCorner = SIZE{cx, cy};
    if (m_hWndPaint && IsWindow(m_hWndPaint)) {
        RECT r;
        GetClientRect(m_hWndPaint, &r);
        SetWindowRgn(m_hWndPaint,
                     cx > 0 || cy > 0 ? CreateRoundRectRgn(0, 0, r.right + 1, r.bottom + 1,
                                                           CControlUI::Scale(cx), CControlUI::Scale(cy))
                                      : nullptr,
                     TRUE);
    }
}
SIZE CPaintManagerUI::GetMinInfo() const { return m_szMinWindow; }
void CPaintManagerUI::SetMinInfo(int cx, int cy) { m_szMinWindow = SIZE{cx, cy}; }
SIZE CPaintManagerUI::GetMaxInfo() const { return m_szMaxWindow; }
void CPaintManagerUI::SetMaxInfo(int cx, int cy) { m_szMaxWindow = SIZE{cx, cy}; }
bool CPaintManagerUI::IsBackgroundTransparent() const { return m_bAlphaBackground; }

// The flag makes PaintWindow clear the area before it draws the tree. WS_EX_LAYERED is added to
// the window's present extended styles, so the others survive.
void CPaintManagerUI::SetBackgroundTransparent(bool transparent) {
    m_bAlphaBackground = transparent;
    if (m_hWndPaint && transparent)
        SetWindowLongW(m_hWndPaint, GWL_EXSTYLE, GetWindowLongW(m_hWndPaint, GWL_EXSTYLE) | WS_EX_LAYERED);
}

void CPaintManagerUI::SetTransparent(int) {}

HINSTANCE CPaintManagerUI::GetInstance() { return globals().instance; }

// The module's folder including its last separator: "/opt/app/bin/tool" gives "/opt/app/bin/". A
// path without a separator gives an empty string.
CDuiString CPaintManagerUI::GetInstancePath() {
    std::wstring path = plat::modulePath();
    const auto slash = path.find_last_of(L"/\\");
    return CDuiString(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1));
}

CDuiString CPaintManagerUI::GetResourcePath() { return globals().resourcePath; }
void CPaintManagerUI::SetInstance(HINSTANCE instance) { globals().instance = instance; }

// Adds the trailing separator that skin loading relies on when it joins this path and a file name.
// An empty path stays empty, because a lone "/" would turn relative names into absolute ones.
void CPaintManagerUI::SetResourcePath(LPCTSTR path) {
    CDuiString p(path);
    if (!p.empty() && p.back() != L'\\' && p.back() != L'/') p += L'/';
    globals().resourcePath = p;
}

// Zero or negative factors fall back to 1.0, so a scale is greater than zero.
void CPaintManagerUI::SetScaleXY(float scaleX, float scaleY) {
    globals().scaleX = scaleX > 0 ? scaleX : 1.0;
    globals().scaleY = scaleY > 0 ? scaleY : 1.0;
}

double CPaintManagerUI::GetScale() { return globals().scaleX; }
double CPaintManagerUI::GetScaleX() { return globals().scaleX; }
double CPaintManagerUI::GetScaleY() { return globals().scaleY; }
void CPaintManagerUI::SetCompositing(bool available) { globals().compositing = available; }
bool CPaintManagerUI::IsCompositing() { return globals().compositing; }

// Keeps the requested size in the table while the font itself is created at the scaled size. The
// last parameter is ignored.
HFONT CPaintManagerUI::AddFont(int id, LPCTSTR name, int size, bool bold, bool underline, bool italic, bool) {
    TFontInfo info;
    info.sFontName = name;
    info.iSize = size;
    info.bBold = bold;
    info.bUnderline = underline;
    info.bItalic = italic;
    info.hFont = CRenderEngine::CreateFont(name, CControlUI::Scale(size), bold, underline, italic);
    CRenderEngine::UpdateFontMetrics(info);
    auto it = m_fonts.find(id);
    // Using an id again deletes its former font, so a handle obtained earlier for that id must not
    // be used after this call.
    if (it != m_fonts.end()) delete it->second.hFont;
    m_fonts[id] = info;
    return info.hFont;
}

// An unknown id gives the default font's handle, because GetFontInfo falls back to it.
HFONT CPaintManagerUI::GetFont(int id) { return GetFontInfo(id)->hFont; }

TFontInfo* CPaintManagerUI::GetFontInfo(int id) {
    auto it = m_fonts.find(id);
    return it != m_fonts.end() ? &it->second : GetDefaultFontInfo();
}

// The window's own default font wins once SetDefaultFont has been called; until then all windows
// use the shared one.
TFontInfo* CPaintManagerUI::GetDefaultFontInfo() {
    return m_hasDefaultFont ? &m_defaultFont : GetDefaultFontInfoShared();
}

// Replaces the window's default font and deletes the former one, so handles to that must not be
// kept. The stored size is unscaled, as in AddFont.
void CPaintManagerUI::SetDefaultFont(LPCTSTR name, int size, bool bold, bool underline, bool italic, bool) {
    delete m_defaultFont.hFont;
    m_defaultFont = TFontInfo{};
    m_defaultFont.sFontName = name;
    m_defaultFont.iSize = size;
    m_defaultFont.bBold = bold;
    m_defaultFont.bUnderline = underline;
    m_defaultFont.bItalic = italic;
    m_defaultFont.hFont = CRenderEngine::CreateFont(name, CControlUI::Scale(size), bold, underline, italic);
    CRenderEngine::UpdateFontMetrics(m_defaultFont);
    m_hasDefaultFont = true;
}

// One 12-unit font for every window without its own default, created on first use.
TFontInfo* CPaintManagerUI::GetDefaultFontInfoShared() {
    TFontInfo& f = globals().sharedDefault;
    const int pixels = CControlUI::Scale(12);
    // A changed scale gives another pixel size, and the font is then rebuilt in place. The
    // record's address stays the same but its handle changes, so callers should fetch the handle
    // when they need it.
    if (!f.hFont || f.hFont->pixelSize != pixels) {
        delete f.hFont;
        f.sFontName = L"sans-serif";
        f.iSize = 12;
        f.hFont = CRenderEngine::CreateFont(f.sFontName.GetData(), pixels, false, false, false);
        CRenderEngine::UpdateFontMetrics(f);
    }
    return &f;
}

DWORD CPaintManagerUI::GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
void CPaintManagerUI::SetDefaultDisabledColor(DWORD color) { m_dwDefaultDisabledColor = color; }
DWORD CPaintManagerUI::GetDefaultFontColor() const { return m_dwDefaultFontColor; }
void CPaintManagerUI::SetDefaultFontColor(DWORD color) { m_dwDefaultFontColor = color; }
DWORD CPaintManagerUI::GetDefaultSelectedBkColor() const { return m_dwDefaultSelectedBkColor; }
void CPaintManagerUI::SetDefaultSelectedBkColor(DWORD color) { m_dwDefaultSelectedBkColor = color; }

const TImageInfo* CPaintManagerUI::GetImage(LPCTSTR name) { return CRenderEngine::GetImage(name); }
const TImageInfo* CPaintManagerUI::GetImageEx(LPCTSTR name, LPCTSTR, DWORD) {
    return CRenderEngine::GetImage(name);
}

// Keys are lowered here and in the lookup, so "Button" and "button" share one entry. A second list
// for the same class replaces the first; the two are not merged.
void CPaintManagerUI::AddDefaultAttributeList(LPCTSTR controlName, LPCTSTR attributes, bool) {
    CDuiString key(controlName);
    key.MakeLower();
    m_defaultAttrs[key] = attributes;
}

// Null when the class has no defaults. The text belongs to the table, so use it before that entry
// is set again.
LPCTSTR CPaintManagerUI::GetDefaultAttributeList(LPCTSTR controlName) const {
    CDuiString key(controlName);
    key.MakeLower();
    auto it = m_defaultAttrs.find(key);
    return it == m_defaultAttrs.end() ? nullptr : it->second.GetData();
}

// Takes over a new control tree. Answers false, with nothing changed, for a null root; attaching
// the present root again keeps it and starts its layout and "windowinit" anew.
bool CPaintManagerUI::AttachDialog(CControlUI* root) {
    if (!root) return false;
    HideToolTip();
    // The old tree is queued, not deleted, because this call may come from a handler of one of its
    // own controls.
    if (m_pRoot && m_pRoot != root) AddDelayedCleanup(m_pRoot);
    m_pRoot = root;
    // These point into the old tree and must not outlive the change of root.
    m_pFocus = m_pEventHover = m_pEventClick = m_pEventKey = nullptr;
    InitControls(root);
    m_bUpdateNeeded = true;
    // The first layout and "windowinit" follow once creation has returned.
    if (m_hWndPaint) PostMessageW(m_hWndPaint, kMsgFirstLayout, 0, 0);
    Invalidate();
    return true;
}

// Without an explicit parent the control keeps the one it has.
bool CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent) {
    if (!control) return false;
    control->SetManager(this, parent ? parent : control->GetParent(), true);
    return true;
}

CControlUI* CPaintManagerUI::GetRoot() const { return m_pRoot; }

// Lays the tree out over the client area if something asked for it. The m_bLayouting guard stops a
// control that calls back in from SetPos from starting a second pass inside the first.
void CPaintManagerUI::UpdateLayout() {
    if (!m_pRoot || m_bLayouting) return;
    if (!m_bUpdateNeeded && !m_pRoot->IsUpdateNeeded()) return;
    RECT client{};
    GetClientRect(m_hWndPaint, &client);
    // Returns before the flag is cleared, so a window without an area yet keeps its layout
    // pending.
    if (IsRectEmpty(&client)) return;
    m_bLayouting = true;
    // Cleared before SetPos, so a NeedUpdate made during the pass stays set and leads to another
    // one.
    m_bUpdateNeeded = false;
    m_pRoot->SetPos(client, false);
    m_bLayouting = false;
}

// Only marks and invalidates; PaintWindow does the layout before it draws. Several calls before
// the next paint therefore cost one pass.
void CPaintManagerUI::NeedUpdate() {
    m_bUpdateNeeded = true;
    Invalidate();
}

void CPaintManagerUI::Invalidate() {
    if (m_hWndPaint) InvalidateRect(m_hWndPaint, nullptr, 0);
}

void CPaintManagerUI::Invalidate(RECT& rect) {
    if (m_hWndPaint && !IsRectEmpty(&rect)) InvalidateRect(m_hWndPaint, &rect, 0);
}

bool CPaintManagerUI::IsUpdateNeeded() const { return m_bUpdateNeeded; }

CControlUI* CPaintManagerUI::GetFocus() const { return m_pFocus; }

// Moves the keyboard focus between controls: the old one gets its event and notification first,
// then the new one. The window takes the system focus beforehand, unless it is a no-activate
// window such as a pop-up.
void CPaintManagerUI::SetFocus(CControlUI* control, bool focusWindow) {
    if (focusWindow && m_hWndPaint && ::GetFocus() != m_hWndPaint &&
        !(GetWindowLongW(m_hWndPaint, GWL_EXSTYLE) & WS_EX_NOACTIVATE))
        ::SetFocus(m_hWndPaint);
    // The window focus above is still taken, but a control that already has the focus gets no
    // second event.
    if (control == m_pFocus) return;
    if (m_pFocus) {
        CControlUI* old = m_pFocus;
        // Cleared before the event goes out, so a handler that asks for the focus sees none, and
        // one that sets it isn't overruled by stale state.
        m_pFocus = nullptr;
        TEventUI event;
        event.Type = UIEVENT_KILLFOCUS;
        event.pSender = control;
        event.dwTimestamp = tickCount();
        DispatchEvent(old, event);
        if (old == m_pFocus || contains(m_aDelayedCleanup, old)) {
        } else {
            SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
        }
    }
    // Null simply drops the focus. A control of another manager, or one that is hidden or
    // disabled, can't take it either, and then no control has it.
    if (!control || control->GetManager() != this || !control->IsVisible() || !control->IsEnabled()) return;
    m_pFocus = control;
    TEventUI event;
    event.Type = UIEVENT_SETFOCUS;
    event.pSender = control;
    event.dwTimestamp = tickCount();
    DispatchEvent(control, event);
    // The event handler may have moved the focus on or removed the control, so the notification is
    // sent only if the control still holds it.
    if (m_pFocus == control) SendNotify(control, DUI_MSGTYPE_SETFOCUS);
}

void CPaintManagerUI::SetFocusNeeded(CControlUI* control) {
    SetFocus(control);
    m_bFocusNeeded = false;
}

// Steps to the next or previous tab stop, wrapping at the ends. The list is built anew on each
// call, so controls shown, hidden or disabled since the last one are taken into account. False
// when there is no stop.
bool CPaintManagerUI::SetNextTabControl(bool forward) {
    auto stops = tabStops(m_pRoot);
    if (stops.empty()) return false;
    auto it = std::find(stops.begin(), stops.end(), m_pFocus);
    size_t next;
    // If the focused control is no tab stop, or none has the focus, forward starts at the first
    // stop and backward at the last.
    if (it == stops.end())
        next = forward ? 0 : stops.size() - 1;
    else {
        const size_t at = static_cast<size_t>(it - stops.begin());
        // With three stops, forward from index 2 gives 3 % 3 = 0, and backward from 0 gives (0 + 3
        // - 1) % 3 = 2. Adding the size first keeps the unsigned index from going below zero.
        next = forward ? (at + 1) % stops.size() : (at + stops.size() - 1) % stops.size();
    }
    SetFocus(stops[next]);
    return true;
}

void CPaintManagerUI::SetCapture() {
    ::SetCapture(m_hWndPaint);
    m_bMouseCapture = true;
}

// The system capture is given up only if this window still holds it, since another window may have
// taken it meanwhile. The flag is cleared in either case.
void CPaintManagerUI::ReleaseCapture() {
    if (m_bMouseCapture && ::GetCapture() == m_hWndPaint) ::ReleaseCapture();
    m_bMouseCapture = false;
}

bool CPaintManagerUI::IsCaptured() { return m_bMouseCapture; }

// Controls choose their own timer ids, so two of them may both use 1. Each pair of control and id
// gets a local id unique in this window, and WM_TIMER maps that back.
bool CPaintManagerUI::SetTimer(CControlUI* control, UINT timerId, UINT elapse) {
    if (!control || !m_hWndPaint) return false;
    for (TimerInfo& t : m_aTimers)
        if (t.control == control && t.id == timerId) {
            t.killed = false;
            // Setting a running timer again keeps its local id and gives it the new interval, so
            // no second entry appears.
            return ::SetTimer(m_hWndPaint, t.localId, elapse, nullptr) != 0;
        }
    const UINT_PTR local = m_nextTimerId++;
    // The entry is added only after the system timer has started, so each entry stands for one
    // that was really set.
    if (!::SetTimer(m_hWndPaint, local, elapse, nullptr)) return false;
    m_aTimers.push_back(TimerInfo{control, timerId, local, false});
    return true;
}

// Stops one timer; false when the control has none with this id.
bool CPaintManagerUI::KillTimer(CControlUI* control, UINT timerId) {
    for (auto it = m_aTimers.begin(); it != m_aTimers.end(); ++it)
        if (it->control == control && it->id == timerId) {
            ::KillTimer(m_hWndPaint, it->localId);
            m_aTimers.erase(it);
            return true;
        }
    return false;
}

// Stops all timers of the control. erase hands back the next position, so the iterator moves on
// only when nothing was removed.
void CPaintManagerUI::KillTimer(CControlUI* control) {
    for (auto it = m_aTimers.begin(); it != m_aTimers.end();) {
        if (it->control == control) {
            ::KillTimer(m_hWndPaint, it->localId);
            it = m_aTimers.erase(it);
        } else {
            ++it;
        }
    }
}

void CPaintManagerUI::RemoveAllTimers() {
    for (TimerInfo& t : m_aTimers) ::KillTimer(m_hWndPaint, t.localId);
    m_aTimers.clear();
}

// The first member creates the group. False for a null control or one that is already in it.
bool CPaintManagerUI::AddOptionGroup(LPCTSTR group, CControlUI* control) {
    return addUnique(m_optionGroups[CDuiString(group)], control);
}

// Null for an unknown group. The pointer leads into the manager's own table and is lost when
// RemoveOptionGroup erases the group with its last member.
std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(LPCTSTR group) {
    auto it = m_optionGroups.find(CDuiString(group));
    return it == m_optionGroups.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(LPCTSTR group, CControlUI* control) {
    auto it = m_optionGroups.find(CDuiString(group));
    if (it == m_optionGroups.end()) return;
    removeItem(it->second, control);
    if (it->second.empty()) m_optionGroups.erase(it);
}

void CPaintManagerUI::RemoveAllOptionGroups() { m_optionGroups.clear(); }

// Registers a control that SetHover tells when the pointer leaves its rectangle, even if the
// pointer wasn't directly on it but on something inside.
bool CPaintManagerUI::AddMouseLeaveNeeded(CControlUI* control) {
    return addUnique(m_aNeedMouseLeave, control);
}
bool CPaintManagerUI::RemoveMouseLeaveNeeded(CControlUI* control) {
    return removeItem(m_aNeedMouseLeave, control);
}
// Registered controls get DoPostPaint after the whole tree is drawn, so what they paint there lies
// on top.
bool CPaintManagerUI::AddPostPaint(CControlUI* control) { return addUnique(m_aPostPaintControls, control); }
bool CPaintManagerUI::RemovePostPaint(CControlUI* control) {
    return removeItem(m_aPostPaintControls, control);
}

// Takes ownership and deletes the control later, because it may be running one of its own handlers
// now. Queueing it twice has no effect, so it is deleted once.
void CPaintManagerUI::AddDelayedCleanup(CControlUI* control) {
    if (!control || contains(m_aDelayedCleanup, control)) return;
    ForgetControl(control);
    control->SetManager(this, nullptr, false);
    m_aDelayedCleanup.push_back(control);
    // During a dispatch the outermost EndDispatch empties the queue. Outside one nothing would, so
    // a message is posted to do it.
    if (m_dispatchDepth == 0 && m_hWndPaint) PostMessageW(m_hWndPaint, kMsgReap, 0, 0);
}

void CPaintManagerUI::ReapObjects(CControlUI* control) { ForgetControl(control); }

// Drops the manager's references to a control that is going away, so that later input, timers and
// paints can't reach it.
void CPaintManagerUI::ForgetControl(CControlUI* control) {
    if (!control) return;
    // The control and everything inside it: a removed container takes its children along.
    auto inside = [control](CControlUI* c) {
        for (; c; c = c->GetParent())
            if (c == control) return true;
        return false;
    };
    if (inside(m_pEventHover)) m_pEventHover = nullptr;
    if (inside(m_pEventClick)) m_pEventClick = nullptr;
    if (inside(m_pEventKey)) m_pEventKey = nullptr;
    if (inside(m_pFocus)) m_pFocus = nullptr;
    if (inside(m_pTooltipControl)) HideToolTip();
    if (inside(m_pTooltipPressed)) m_pTooltipPressed = nullptr;
    // From here on, entries are matched by the control itself; those of a child go when this is
    // called for that child.
    for (auto it = m_aTimers.begin(); it != m_aTimers.end();) {
        if (it->control == control) {
            ::KillTimer(m_hWndPaint, it->localId);
            it = m_aTimers.erase(it);
        } else {
            ++it;
        }
    }
    removeItem(m_aPostPaintControls, control);
    removeItem(m_aNeedMouseLeave, control);
    for (auto& [group, members] : m_optionGroups) removeItem(members, control);
    // Queued notifications stay in the queue and are still delivered, but without a sender, so
    // notifiers have to expect a null pSender.
    for (TNotifyUI& n : m_aAsyncNotify)
        if (n.pSender == control) n.pSender = nullptr;
}

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) { return addUnique(m_aNotifiers, notifier); }
bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) { return removeItem(m_aNotifiers, notifier); }

void CPaintManagerUI::SendNotify(CControlUI* control, LPCTSTR type, WPARAM wParam, LPARAM lParam,
                                 bool async) {
    TNotifyUI msg;
    msg.pSender = control;
    msg.sType = type;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, async);
}

// Stamps the pointer position and time at the moment of sending, so a queued notification reports
// when it was raised, not when it was delivered. The message passed in is changed by this.
void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
    msg.ptMouse = m_ptLastMousePos;
    msg.dwTimestamp = tickCount();
    if (async) {
        m_aAsyncNotify.push_back(msg);
        if (m_hWndPaint) PostMessageW(m_hWndPaint, kMsgAsyncNotify, 0, 0);
        return;
    }
    // Raising the depth keeps queued controls alive until every notifier has seen the message;
    // EndDispatch lowers it again.
    ++m_dispatchDepth;
    // The control's own delegates come first and never stop the window's notifiers.
    if (msg.pSender) msg.pSender->OnNotify(&msg);
    // Runs over a copy because a notifier may add or remove notifiers. One that was removed
    // meanwhile is skipped, and a new one waits for the next message.
    auto notifiers = m_aNotifiers;
    for (INotifyUI* n : notifiers)
        if (contains(m_aNotifiers, n)) n->Notify(msg);
    EndDispatch();
}

void CPaintManagerUI::FlushAsyncNotifications() {
    // Takes the whole queue at once. Notifications raised by these handlers go into the emptied
    // member and come with their own posted message; a message that finds the queue empty does
    // nothing.
    auto pending = std::move(m_aAsyncNotify);
    m_aAsyncNotify.clear();
    for (TNotifyUI& msg : pending) {
        ++m_dispatchDepth;
        if (msg.pSender) msg.pSender->OnNotify(&msg);
        auto notifiers = m_aNotifiers;
        for (INotifyUI* n : notifiers)
            if (contains(m_aNotifiers, n)) n->Notify(msg);
        EndDispatch();
    }
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) {
    return addUnique(m_aPreMessageFilters, filter);
}
bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) {
    return removeItem(m_aPreMessageFilters, filter);
}
bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
    return addUnique(m_aMessageFilters, filter);
}
bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
    return removeItem(m_aMessageFilters, filter);
}

// The topmost visible control at a client point that takes part in hit testing, or null.
CControlUI* CPaintManagerUI::FindControl(POINT point) const {
    if (!m_pRoot) return nullptr;
    return m_pRoot->FindControl(findByPoint, &point, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

// Searches the whole tree without asking for visible or enabled controls only.
CControlUI* CPaintManagerUI::FindControl(LPCTSTR name) const {
    if (!m_pRoot || !name) return nullptr;
    return m_pRoot->FindControl(findByName, const_cast<wchar_t*>(name), UIFIND_ALL);
}

// Like FindControl, but within one subtree; a null parent means the whole tree.
CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* parent, POINT point) const {
    if (!parent) parent = m_pRoot;
    if (!parent) return nullptr;
    return parent->FindControl(findByPoint, &point, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, LPCTSTR name) const {
    if (!parent) parent = m_pRoot;
    if (!parent || !name) return nullptr;
    return parent->FindControl(findByName, const_cast<wchar_t*>(name), UIFIND_ALL);
}

// The index counts from 0 over the matches in search order, so 0 gives the first. Class names are
// compared without case.
CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* parent, LPCTSTR className, int index) {
    if (!parent) parent = m_pRoot;
    if (!parent || !className) return nullptr;
    ClassSearch search{className, index, nullptr};
    return parent->FindControl(findByClass, &search, UIFIND_ALL);
}

std::vector<CControlUI*> CPaintManagerUI::FindSubControlsByClass(CControlUI* parent, LPCTSTR className) {
    std::vector<CControlUI*> all;
    if (!parent) parent = m_pRoot;
    if (!parent || !className) return all;
    ClassSearch search{className, 0, &all};
    parent->FindControl(findByClass, &search, UIFIND_ALL);
    return all;
}

// Counts the nesting around the call, so a control that removes itself or others in its handler
// isn't deleted until the outermost dispatch ends.
void CPaintManagerUI::DispatchEvent(CControlUI* control, TEventUI& event) {
    if (!control) return;
    ++m_dispatchDepth;
    control->Event(event);
    EndDispatch();
}

// Lowers the depth that DispatchEvent or SendNotify raised and, at the outermost level, deletes
// the queued controls.
void CPaintManagerUI::EndDispatch() {
    if (--m_dispatchDepth > 0 || m_aDelayedCleanup.empty()) return;
    // Raised during the deletes so that a dispatch started by a destructor doesn't come back to
    // zero and enter this loop again.
    ++m_dispatchDepth;
    // A destructor may queue further controls. They go into the emptied member and are deleted in
    // the next round.
    while (!m_aDelayedCleanup.empty()) {
        auto batch = std::move(m_aDelayedCleanup);
        m_aDelayedCleanup.clear();
        for (CControlUI* c : batch) delete c;
    }
    --m_dispatchDepth;
}

// Moves the hover state to another control or to none. Registered controls hear the pointer leave
// first, then the old hover control, and last the new one is entered.
void CPaintManagerUI::SetHover(CControlUI* hover, POINT point) {
    TEventUI event;
    event.ptMouse = point;
    event.wKeyState = static_cast<WORD>(plat::input::keyFlags());
    event.dwTimestamp = tickCount();
    // The previous position is read here and compared with the new one, so a caller that wants the
    // registered controls told has to store the new point after this call, as WM_MOUSEMOVE does.
    const POINT last = m_ptLastMousePos;
    // Controls that asked for it hear the pointer leaving them even over their own children.
    auto leaving = m_aNeedMouseLeave;
    for (CControlUI* c : leaving) {
        // Skips controls unregistered by an earlier handler, and the hovered one, which gets its
        // own leave event below.
        if (!contains(m_aNeedMouseLeave, c) || c == m_pEventHover) continue;
        if (PtInRect(&c->GetPos(), last) && !PtInRect(&c->GetPos(), point)) {
            TEventUI leave = event;
            leave.Type = UIEVENT_MOUSELEAVE;
            leave.pSender = hover;
            DispatchEvent(c, leave);
        }
    }
    // A press silences the tooltip of the pressed control until the pointer moves to a different
    // one.
    if (hover != m_pEventHover) m_pTooltipPressed = nullptr;
    if (hover != m_pEventHover && m_pEventHover) {
        CControlUI* old = m_pEventHover;
        m_pEventHover = nullptr;
        HideToolTip();
        event.Type = UIEVENT_MOUSELEAVE;
        event.pSender = hover;
        DispatchEvent(old, event);
    }
    if (hover && hover != m_pEventHover) {
        event.Type = UIEVENT_MOUSEENTER;
        event.pSender = m_pEventHover;
        // Set before the event, so handlers already see the new hover control, and ForgetControl
        // can clear it if they remove it.
        m_pEventHover = hover;
        DispatchEvent(hover, event);
    }
}

// Shows the hovered control's tooltip below the pointer. Nothing appears without text, without a
// hovered control, or while that control is still silenced by a press.
void CPaintManagerUI::ShowToolTip() {
    HideToolTip();
    CControlUI* control = m_pEventHover;
    if (!control || control == m_pTooltipPressed || control->GetToolTip().IsEmpty() || !m_hWndPaint) return;
    // The window class is registered once for the process; if that fails, tooltips stay off.
    static const bool registered = [] {
        WNDCLASSEXW cls{};
        cls.lpfnWndProc = &toolTipProc;
        cls.lpszClassName = kToolTipClass;
        return RegisterClassExW(&cls) != 0;
    }();
    if (!registered) return;
    const CDuiString text = control->GetToolTip();
    // The window is made 8 wider and 4 higher than the text, which toolTipProc takes off again:
    // text of 100 by 16 gives a window of 108 by 20.
    const SIZE size = CRenderEngine::GetTextSize(m_hDcPaint, nullptr, text.GetData(), -1, DT_SINGLELINE);
    POINT at = m_ptLastMousePos;
    ClientToScreen(m_hWndPaint, &at);
    // The tooltip window is created on first need and kept between uses, so text, place and size
    // are set again below for each showing.
    if (!m_hwndTooltip || !IsWindow(m_hwndTooltip))
        m_hwndTooltip = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kToolTipClass,
                                        text.GetData(), WS_POPUP, at.x, at.y + 20, size.cx + 8, size.cy + 4,
                                        GetAncestor(m_hWndPaint, GA_ROOT), nullptr, nullptr, nullptr);
    if (!m_hwndTooltip) return;
    SetWindowTextW(m_hwndTooltip, text.GetData());
    SetWindowPos(m_hwndTooltip, HWND_TOPMOST, at.x, at.y + 20, size.cx + 8, size.cy + 4, SWP_NOACTIVATE);
    ShowWindow(m_hwndTooltip, SW_SHOWNOACTIVATE);
    InvalidateRect(m_hwndTooltip, nullptr, 0);
    m_pTooltipControl = control;
}

// Hides the window without destroying it, so the next tooltip can use it again.
void CPaintManagerUI::HideToolTip() {
    m_pTooltipControl = nullptr;
    if (m_hwndTooltip && IsWindow(m_hwndTooltip) && IsWindowVisible(m_hwndTooltip))
        ShowWindow(m_hwndTooltip, SW_HIDE);
}

// Draws one update area, from the bottom up: background, control tree, post-paint controls, then
// the window's shape. Pending layout runs first so that controls are drawn at their new places.
void CPaintManagerUI::PaintWindow(HDC dc, const RECT& area) {
    UpdateLayout();
    // The context's `surface` field holds a cairo drawing context, not a cairo surface, hence the
    // cast.
    auto* cr = dc ? static_cast<cairo_t*>(dc->surface) : nullptr;
    if (!cr || !m_pRoot) return;
    cairo_save(cr);
    // The clip confines all drawing to the area; the save and restore around it leave the caller's
    // context as it was.
    cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
    cairo_clip(cr);
    if (m_bAlphaBackground) {
        const bool opaqueTarget = cairo_surface_get_content(cairo_get_target(cr)) == CAIRO_CONTENT_COLOR;
        if (opaqueTarget) {
            // No compositing: the window shows the skin's background colour instead of see-through.
            const DWORD bk = m_pRoot->GetBkColor();
            // Forces full opacity and keeps the colour: 0x80336699 becomes 0xFF336699.
            CRenderEngine::DrawColor(dc, area, (bk & 0x00FFFFFF) | 0xFF000000);
        } else {
            cairo_save(cr);
            // Clearing makes the clipped area fully transparent, so nothing of the previous frame
            // shows through a see-through skin. The inner save and restore put the normal operator
            // back for the controls.
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
    m_pRoot->DoPaint(dc, area);
    // Post-painting runs over a copy, because a control may unregister itself or others while it
    // draws.
    auto post = m_aPostPaintControls;
    for (CControlUI* c : post)
        if (contains(m_aPostPaintControls, c)) c->DoPostPaint(dc, area);
    // The window's shape: nothing shows outside it.
    if (const RegionObject* region = plat::windows::windowRegion(m_hWndPaint))
        CRenderEngine::ClearOutsideRoundRect(dc, area, region->box, region->ellipseWidth,
                                             region->ellipseHeight);
    cairo_restore(cr);
}

// Offers a message to the filters in the order they were added; the first one that handles it
// supplies the result and ends the round.
bool CPaintManagerUI::RunFilters(bool pre, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    auto& live = pre ? m_aPreMessageFilters : m_aMessageFilters;
    auto filters = live;
    for (IMessageFilterUI* f : filters) {
        // `live` refers to a member of this manager, so it may be read only while the manager
        // exists. The check at the end of each round returns before the next read.
        if (!contains(live, f)) continue;
        bool handled = false;
        const LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) {
            lRes = r;
            return true;
        }
        // A filter may have closed the window and deleted this manager: nothing more for it.
        if (!contains(globals().managers, this)) return true;
    }
    return false;
}

// Turns window messages into control events. True means the message is done and lRes holds the
// result; false leaves it to the window's further handling, even where events have already been
// sent. Filters see each message first, including the private ones.
bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    if (!m_hWndPaint) return false;
    if (RunFilters(false, uMsg, wParam, lParam, lRes)) return true;
    TEventUI event;
    event.dwTimestamp = tickCount();
    event.wKeyState = static_cast<WORD>(plat::input::keyFlags());
    switch (uMsg) {
        case kMsgFirstLayout: {
            // Layout comes before "windowinit", so its handlers find the controls in place.
            UpdateLayout();
            if (m_pRoot) SendNotify(m_pRoot, DUI_MSGTYPE_WINDOWINIT);
            return true;
        }
        case kMsgAsyncNotify:
            FlushAsyncNotifications();
            return true;
        case kMsgReap:
            // Raises the depth so that EndDispatch can lower it to zero and empty the queue.
            // Inside another dispatch it stays above zero and the deletes wait.
            ++m_dispatchDepth;
            EndDispatch();
            return true;
        case WM_ERASEBKGND:
            // Claims the background as erased, since WM_PAINT draws everything; a separate erase
            // would flicker.
            lRes = 1;
            return true;
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            HDC dc = BeginPaint(m_hWndPaint, &ps);
            PaintWindow(dc, ps.rcPaint);
            EndPaint(m_hWndPaint, &ps);
            lRes = 0;
            return true;
        }
        case WM_SIZE: {
            if (m_pFocus) {
                event.Type = UIEVENT_WINDOWSIZE;
                event.pSender = m_pFocus;
                DispatchEvent(m_pFocus, event);
            }
            if (m_pRoot) m_pRoot->NeedUpdate();
            m_bUpdateNeeded = true;
            // The old region was cut for the former size, so rounded windows need a new one.
            if (m_szRoundCorner.cx > 0 || m_szRoundCorner.cy > 0) {
                RECT r;
                GetClientRect(m_hWndPaint, &r);
                SetWindowRgn(
                    m_hWndPaint,
                    CreateRoundRectRgn(0, 0, r.right + 1, r.bottom + 1, CControlUI::Scale(m_szRoundCorner.cx),
                                       CControlUI::Scale(m_szRoundCorner.cy)),
                    TRUE);
            }
            Invalidate();
            return false;
        }
        // Limits of zero or less mean "not set" and leave the values the system filled in. The
        // others are scaled here because they are stored unscaled.
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            if (m_szMinWindow.cx > 0) info->ptMinTrackSize.x = CControlUI::Scale(m_szMinWindow.cx);
            if (m_szMinWindow.cy > 0) info->ptMinTrackSize.y = CControlUI::Scale(m_szMinWindow.cy);
            if (m_szMaxWindow.cx > 0) info->ptMaxTrackSize.x = CControlUI::Scale(m_szMaxWindow.cx);
            if (m_szMaxWindow.cy > 0) info->ptMaxTrackSize.y = CControlUI::Scale(m_szMaxWindow.cy);
            return false;
        }
        case WM_TIMER: {
            for (TimerInfo& t : m_aTimers)
                if (t.localId == wParam && !t.killed) {
                    event.Type = UIEVENT_TIMER;
                    event.pSender = t.control;
                    event.wParam = t.id;
                    event.lParam = lParam;
                    DispatchEvent(t.control, event);
                    // Leaves the loop at once: the handler may have set or killed timers, which
                    // makes its position in the list invalid.
                    return true;
                }
            return false;
        }
        case WM_MOUSEHOVER: {
            // Hover tracking ends once it has reported, so clearing the flag lets the next move
            // ask for it again.
            m_bMouseTracking = false;
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            CControlUI* hover = FindControl(pt);
            if (!hover) return false;
            if (m_pEventHover) {
                event.Type = UIEVENT_MOUSEHOVER;
                event.pSender = m_pEventHover;
                event.ptMouse = pt;
                event.wParam = wParam;
                event.lParam = lParam;
                DispatchEvent(m_pEventHover, event);
            }
            ShowToolTip();
            return true;
        }
        case WM_MOUSELEAVE: {
            m_bMouseTracking = false;
            HideToolTip();
            POINT outside{-1, -1};
            // While a control is pressed the hover stays with it, so a drag may leave the window.
            // The last position is updated afterwards because SetHover compares against it.
            if (!m_pEventClick) SetHover(nullptr, outside);
            m_ptLastMousePos = outside;
            return false;
        }
        case WM_MOUSEMOVE: {
            if (!m_bMouseTracking) {
                TRACKMOUSEEVENT track{};
                track.dwFlags = TME_HOVER | TME_LEAVE;
                track.hwndTrack = m_hWndPaint;
                // With a tooltip already on screen the next hover comes after 100 ms instead of
                // 400, so moving along a row of controls shows their tips quickly.
                track.dwHoverTime = m_hwndTooltip && IsWindowVisible(m_hwndTooltip) ? 100 : 400;
                TrackMouseEvent(&track);
                m_bMouseTracking = true;
            }
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            CControlUI* hover = FindControl(pt);
            if (hover && hover->GetManager() != this) hover = nullptr;
            // During a press the hover is frozen and moves go to the pressed control wherever the
            // pointer is. This is what lets a slider follow the pointer outside its own rectangle.
            if (!m_pEventClick) SetHover(hover, pt);
            m_ptLastMousePos = pt;
            event.Type = UIEVENT_MOUSEMOVE;
            event.ptMouse = pt;
            event.wParam = wParam;
            event.lParam = lParam;
            // Read after SetHover, whose handlers may have changed either pointer.
            CControlUI* target = m_pEventClick ? m_pEventClick : m_pEventHover;
            if (target) {
                event.pSender = target;
                DispatchEvent(target, event);
            }
            // Read again because the move handler may have removed the control; ForgetControl has
            // then cleared the pointer.
            CControlUI* under = m_pEventClick ? m_pEventClick : m_pEventHover;
            if (under && (under->GetControlFlags() & UIFLAG_SETCURSOR)) {
                TEventUI cursor = event;
                cursor.Type = UIEVENT_SETCURSOR;
                DispatchEvent(under, cursor);
            } else {
                ::SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            }
            return true;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN: {
            if (!(GetWindowLongW(m_hWndPaint, GWL_EXSTYLE) & WS_EX_NOACTIVATE)) ::SetFocus(m_hWndPaint);
            HideToolTip();
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            m_ptLastMousePos = pt;
            CControlUI* control = FindControl(pt);
            m_pTooltipPressed = control;
            if (!control || control->GetManager() != this) return false;
            // Set before the focus changes, so that ForgetControl can clear it if a focus handler
            // removes the control. The check below depends on this order.
            m_pEventClick = control;
            // The first press of a double-click has already moved the focus, so it isn't set
            // again.
            if (uMsg != WM_LBUTTONDBLCLK) control->SetFocus();
            SetCapture();
            if (m_pEventClick != control) return true;  // focus handling removed it
            event.Type = uMsg == WM_LBUTTONDOWN   ? UIEVENT_BUTTONDOWN
                         : uMsg == WM_RBUTTONDOWN ? UIEVENT_RBUTTONDOWN
                                                  : UIEVENT_DBLCLICK;
            event.pSender = control;
            event.ptMouse = pt;
            event.wParam = wParam;
            event.lParam = lParam;
            DispatchEvent(control, event);
            return true;
        }
        case WM_LBUTTONUP: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            m_ptLastMousePos = pt;
            // The release goes to the control that was pressed, not to the one under the pointer,
            // which has to compare the point itself if that matters.
            CControlUI* control = m_pEventClick;
            if (!control) return false;
            ReleaseCapture();
            event.Type = UIEVENT_BUTTONUP;
            event.pSender = control;
            event.ptMouse = pt;
            event.wParam = wParam;
            event.lParam = lParam;
            // Cleared before the event, so whatever the handler starts no longer sees a press in
            // progress.
            m_pEventClick = nullptr;
            DispatchEvent(control, event);
            // The pointer may now be over another control.
            if (m_hWndPaint && IsWindow(m_hWndPaint)) {
                CControlUI* hover = FindControl(pt);
                if (hover && hover->GetManager() == this) SetHover(hover, pt);
            }
            return true;
        }
        // Controls get no event for this. Answering false lets the default procedure turn the
        // release into WM_CONTEXTMENU.
        case WM_RBUTTONUP:
            ReleaseCapture();
            m_pEventClick = nullptr;
            return false;
        case WM_CONTEXTMENU: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // This message brings screen coordinates, unlike the button and move messages, so they
            // are converted before the search.
            ScreenToClient(m_hWndPaint, &pt);
            m_ptLastMousePos = pt;
            CControlUI* control = FindControl(pt);
            if (!control) return false;
            event.Type = UIEVENT_CONTEXTMENU;
            event.pSender = control;
            event.ptMouse = pt;
            event.wParam = wParam;
            // lParam carries the control under the pointer, not the original coordinates, which
            // are in ptMouse.
            event.lParam = reinterpret_cast<LPARAM>(control);
            DispatchEvent(control, event);
            return true;
        }
        case WM_MOUSEWHEEL: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ScreenToClient(m_hWndPaint, &pt);
            m_ptLastMousePos = pt;
            // The wheel goes to the control under the pointer, not to the focused one.
            CControlUI* control = FindControl(pt);
            if (!control || control->GetManager() != this) return false;
            const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
            event.Type = UIEVENT_SCROLLWHEEL;
            event.pSender = control;
            event.ptMouse = pt;
            // Only the direction is passed on, as a scroll code in the low word: a delta of -240
            // gives one SB_LINEDOWN, the same as -120.
            event.wParam = static_cast<WPARAM>(MAKELPARAM(delta < 0 ? SB_LINEDOWN : SB_LINEUP, 0));
            event.lParam = lParam;
            DispatchEvent(control, event);
            return true;
        }
        case WM_CHAR:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP: {
            CControlUI* target =
                uMsg == WM_KEYUP || uMsg == WM_SYSKEYUP ? (m_pEventKey ? m_pEventKey : m_pFocus) : m_pFocus;
            if (!target) return false;
            event.Type = uMsg == WM_CHAR                                 ? UIEVENT_CHAR
                         : (uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN) ? UIEVENT_KEYDOWN
                                                                         : UIEVENT_KEYUP;
            event.pSender = target;
            event.chKey = static_cast<TCHAR>(wParam);
            event.wParam = wParam;
            event.lParam = lParam;
            event.ptMouse = m_ptLastMousePos;
            // Set before the dispatch so that ForgetControl can clear it if the handler removes
            // the target. A character or a release clears it.
            m_pEventKey = event.Type == UIEVENT_KEYDOWN ? target : nullptr;
            DispatchEvent(target, event);
            return true;
        }
        case WM_SETFOCUS:
            // m_pFocus is kept while the window is inactive, so the same control gets its focus
            // event when the window comes back.
            if (m_pFocus) {
                event.Type = UIEVENT_SETFOCUS;
                event.pSender = m_pFocus;
                DispatchEvent(m_pFocus, event);
            }
            return false;
        case WM_KILLFOCUS:
            ReleaseCapture();
            // A press can't go on without the window's focus. The pressed control is dropped and
            // gets no button-up event for it.
            m_pEventClick = nullptr;
            HideToolTip();
            if (m_pFocus) {
                event.Type = UIEVENT_KILLFOCUS;
                event.pSender = m_pFocus;
                event.wParam = wParam;
                DispatchEvent(m_pFocus, event);
            }
            return false;
        // Another window has taken the capture, or it was released, so the flag must no longer
        // claim it.
        case WM_CAPTURECHANGED:
            if (reinterpret_cast<HWND>(lParam) != m_hWndPaint) {
                m_bMouseCapture = false;
            }
            return false;
        default:
            return false;
    }
}

// Sees messages before they are dispatched to the window. Filters come first, then Tab moves the
// focus; true means the message goes no further.
bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    if (RunFilters(true, uMsg, wParam, lParam, lRes)) return true;
    if (uMsg == WM_KEYDOWN && wParam == static_cast<WPARAM>(VK_TAB)) {
        // A focused rich edit that isn't a tab stop keeps Tab for itself, so the key goes on to it
        // as a normal message.
        if (m_pFocus && m_pFocus->IsVisible() && m_pFocus->IsEnabled() &&
            m_pFocus->GetInterface(L"RichEdit") && !(m_pFocus->GetControlFlags() & UIFLAG_TABSTOP))
            return false;
        // GetKeyState is negative while the key is held, so without Shift the focus goes forward
        // and with Shift backward. Tab is consumed even if there is no stop to go to.
        SetNextTabControl(GetKeyState(VK_SHIFT) >= 0);
        return true;
    }
    return false;
}

// Finds the manager for a message taken from the queue and answers whether the message is already
// used up.
bool CPaintManagerUI::TranslateMessage(const MSG* msg) {
    if (!msg || !msg->hwnd) return false;
    // A copy, because a filter may open or close windows and so change the global list.
    auto managers = globals().managers;
    LRESULT lRes = 0;
    const bool child = GetWindowLongW(msg->hwnd, GWL_STYLE) & WS_CHILD;
    if (child) {
        // A child window's keys pass its parents' filters too, and still reach the child.
        for (HWND w = msg->hwnd; w; w = GetParent(w))
            for (CPaintManagerUI* m : managers)
                if (contains(globals().managers, m) && m->m_hWndPaint == w)
                    m->PreMessageHandler(msg->message, msg->wParam, msg->lParam, lRes);
        return false;
    }
    // A top-level window's message goes to its own manager, whose answer decides. Windows without
    // a manager give false.
    for (CPaintManagerUI* m : managers)
        if (m->m_hWndPaint == msg->hwnd)
            return m->PreMessageHandler(msg->message, msg->wParam, msg->lParam, lRes);
    return false;
}

// Null when no live manager has been initialised for this window.
CPaintManagerUI* CPaintManagerUI::FindManager(HWND window) {
    for (CPaintManagerUI* m : globals().managers)
        if (m->m_hWndPaint == window) return m;
    return nullptr;
}

void CPaintManagerUI::MessageLoop() {
    dui::detail::startUp();
    plat::messages::runMessageLoop();
}

void CPaintManagerUI::Term() { CRenderEngine::FreeImageCache(); }

}  // namespace DuiLib
