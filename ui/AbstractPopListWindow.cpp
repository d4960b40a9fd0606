// The base pop list: building rows from records, sizing and placing, clicks and closing on lost focus.
#include "AbstractPopListWindow.h"

#include <algorithm>

#include "AbsPopListItem.h"
#include "HeldWindow.h"
#include "WindowMessages.h"

using namespace DuiLib;

namespace {

// Runs a pop list from creation to deletion. createAndShowPopList creates the window, then
// showItems turns the records into rows and sizes and places the window. Notify routes clicks, and
// a row click goes to the shared handler before the list closes or hides. Lost focus leads through
// OnKillFocus to Close and OnClose, and OnFinalMessage deletes the object, so a pointer to a list
// is good only while its window lives. The static slots are shared by all lists and take no lock.
constexpr DWORD kPopListStyle =
    0x96C80000;  // WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU
constexpr DWORD kPopListExStyle = WS_EX_TOOLWINDOW;
constexpr int kMaxHeight = 300;

// The open sub-menu and the play bar's more-operations list; each slot is empty once its list's window
// has gone.
HeldWindow<AbstractPopListWindow> s_current;
ItemClickCallback* s_clickHandler = nullptr;
HWND s_lastTopLevel = nullptr;
HeldWindow<AbstractPopListWindow> s_moreWindow;

bool cursorInside(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // PtInRect counts the left and top edges as inside but not the right and bottom: a window
    // spanning x 100 to 300 holds 299, not 300.
    return ::PtInRect(&r, cursor) != FALSE;
}

}  // namespace

void setPopListClickHandler(ItemClickCallback* handler) { s_clickHandler = handler; }
ItemClickCallback* popListClickHandler() { return s_clickHandler; }
void setPlayBarMoreWindow(AbstractPopListWindow* list) { s_moreWindow.watch(list); }
AbstractPopListWindow* playBarMoreWindow() { return s_moreWindow.get(); }

AbstractPopListWindow::AbstractPopListWindow() = default;

AbstractPopListWindow::~AbstractPopListWindow() { delete m_shadow; }

void AbstractPopListWindow::closeCurrent() {
    if (AbstractPopListWindow* current = s_current.get()) current->Close(1);
    // Empties the slot at once, so current() answers null whether or not the closed window has
    // gone yet.
    s_current.forget();
}

AbstractPopListWindow* AbstractPopListWindow::current() { return s_current.get(); }
void AbstractPopListWindow::setCurrent(AbstractPopListWindow* list) { s_current.watch(list); }
HWND AbstractPopListWindow::lastTopLevelList() { return s_lastTopLevel; }

// Call this before showItems: each row copies the passive flag while it is being built, and a
// later change would not reach rows already in the list.
void AbstractPopListWindow::setOptions(HWND companionWindow, bool passive, bool closeOnClick) {
    m_companionWindow = companionWindow;
    m_passive = passive;
    m_closeOnClick = closeOnClick;
}

CControlUI* AbstractPopListWindow::RowBuilder::CreateControl(const wchar_t* className) {
    // Going through the owner lets a derived list decide which row class a skin element becomes.
    return m_owner->CreateControl(className);
}

void AbstractPopListWindow::InitWindow() {
    // Owned by this object and deleted in the destructor, after OnFinalMessage has taken it out of
    // the paint manager's message filters.
    m_shadow = new CWndShadow;
    m_shadow->Create(m_hWnd);
    m_shadow->SetImage(L"image\\player\\playpanel\\playpanel_shadow.png");
    m_shadow->SetShadowCorner({7, 8, 7, 8});
    m_shadow->SetHoleOffset({0, 0, 0, 0});
}

LRESULT AbstractPopListWindow::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // Runs during Create, so setSubMenu must have been called by then; otherwise a sub-menu would
    // be recorded as the last top-level list.
    if (!m_isSubMenu) s_lastTopLevel = m_hWnd;
    return WindowImplBase::OnCreate(uMsg, wParam, lParam, bHandled);
}

void AbstractPopListWindow::showItems(const std::vector<PopListItemInfo*>& items, int x, int y, int anchor,
                                      int kind) {
    if (m_list == nullptr) return;
    for (const PopListItemInfo* info : items) {
        if (info == nullptr) continue;
        CDialogBuilder builder;
        CControlUI* control = builder.Create(GetItemSkinFile(), nullptr, &m_rowBuilder, &m_PaintManager);
        auto* row = dynamic_cast<AbsPopListItem*>(control);
        // Covers both a failed build and a skin whose root is not an AbsPopListItem; deleting null
        // is harmless.
        if (row == nullptr) {
            delete control;
            continue;
        }
        row->SetManager(&m_PaintManager, m_list, true);
        row->setInfo(*info);
        row->passive = m_passive;
        row->inSubMenu = kind == -1;
        m_list->Add(row);
        // The index is the row's place in the list, not in the records: with a null record first
        // and a checked one second, it is 0.
        if (info->checked) OnItemMarked(m_list->GetCount() - 1);
    }
    const int count = m_list->GetCount();
    if (count == 0) return;
    const RECT padding = m_list->GetPadding();
    const int width = m_list->GetFixedWidth() + padding.left + padding.right;
    // Takes the first row's height for every row and caps the total before scaling: 8 rows of 30
    // with padding 5 and 5 give 250, while 12 rows give 370 and are cut to 300.
    const int height =
        std::min(m_list->GetItemAt(0)->GetFixedHeight() * count + padding.top + padding.bottom, kMaxHeight);
    // Only the size is scaled; x and y are used as given, so callers pass them in screen pixels.
    const int cx = CControlUI::Scale(width);
    const int cy = CControlUI::Scale(height);
    RECT now{};
    ::GetWindowRect(m_hWnd, &now);
    int left = now.left;
    int top = now.top;
    switch (anchor) {
        // With x 500, y 400 and a scaled size of 160 by 250, the window goes to left 420, top 150,
        // and its bottom edge ends at y 400.
        case 0:
            left = x - cx / 2;
            top = y - cy;
            break;
        case 1:
            left = x - cx / 2;
            top = y;
            break;
        case 3:
            left = x;
            top = y;
            break;
        case 4:
            left = x;
            top = y - cy;
            break;
        // Keeps the position read from GetWindowRect; the new size still applies.
        default:
            break;
    }
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, left, top, cx, cy, kind == 3 ? SWP_SHOWWINDOW : SWP_NOZORDER);
}

void AbstractPopListWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK)
        OnClick(msg);
    else if (msg.sType == DUI_MSGTYPE_ITEMCLICK)
        OnItemClick(msg);
}

void AbstractPopListWindow::OnClick(TNotifyUI&) {}

void AbstractPopListWindow::OnItemMarked(int) {}

void AbstractPopListWindow::OnItemClick(TNotifyUI& msg) {
    // Told before anything closes, while the clicked row is still in the list.
    if (ItemClickCallback* handler = s_clickHandler) handler->onPopItemClick(msg);
    if (m_closeOnClick) {
        Close(1);
        // This list is left out because Close already deals with it.
        if (s_moreWindow.get() != this && s_moreWindow.shown()) ::ShowWindow(s_moreWindow.window(), SW_HIDE);
        return;
    }
    // A list that stays alive must not leave its sub-menu open on the screen once it is hidden.
    closeCurrent();
    // Kept alive, hidden, for its owner to show again or close.
    ::ShowWindow(m_hWnd, SW_HIDE);
}

LRESULT AbstractPopListWindow::OnKillFocus(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    // For WM_KILLFOCUS, wParam is the window receiving the focus.
    if (reinterpret_cast<HWND>(wParam) == m_hWnd) return 0;
    // With the pointer over the list, as when a click inside moves the focus, the list stays open.
    if (cursorInside(m_hWnd)) return 0;
    // Posted rather than sent, so the owner handles it after this handler has returned.
    if (!m_closeOnClick && m_ownerWindow != nullptr) ::PostMessageW(m_ownerWindow, kMsgMoreFocusLost, 0, 0);
    Close(1);
    // Rows with a sub-menu read this flag on hover: once it is false, they may replace this list
    // with their own.
    if (!m_passive) m_active = false;
    return 0;
}

LRESULT AbstractPopListWindow::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (m_companionWindow != nullptr && ::IsWindowVisible(m_companionWindow) && !m_passive) {
        // The companion survives only if it is the foreground window, that is, if the user moved
        // to it from this list.
        if (::GetForegroundWindow() != m_companionWindow)
            ::ShowWindow(m_companionWindow, SW_HIDE);
        else
            ::ShowWindow(m_companionWindow, SW_SHOW);
    }
    // A passive top-level list takes the shared click handler with it, so whoever shows the next
    // list must set it again.
    if (s_lastTopLevel == m_hWnd && m_passive) s_clickHandler = nullptr;
    // Left to the toolkit, which destroys the window.
    bHandled = FALSE;
    return 0;
}

void AbstractPopListWindow::OnFinalMessage(HWND window) {
    // Rows go first and the pointer is cleared, so code running later in the teardown finds no
    // list instead of a stale one.
    if (m_list != nullptr) m_list->RemoveAll();
    m_list = nullptr;
    // The slots that name this list see its window gone already; the last top-level list is a handle.
    if (s_lastTopLevel == window) s_lastTopLevel = nullptr;
    if (m_shadow != nullptr) m_PaintManager.RemoveMessageFilter(m_shadow);
    WindowImplBase::OnFinalMessage(window);
    // The window is gone: the object ends with it.
    delete this;
}

AbstractPopListWindow* createAndShowPopList(AbstractPopListWindow* window,
                                            const std::vector<PopListItemInfo*>& items, int x, int y,
                                            int anchor, HWND parentWindow, bool isSubMenu, int kind) {
    if (window == nullptr) return nullptr;
    // Must come before Create, whose OnCreate reads the flag.
    window->setSubMenu(isSubMenu);
    HWND handle = window->Create(parentWindow, L"PopListWindow", kPopListStyle, kPopListExStyle,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    if (handle == nullptr) {
        // No window, no final message: the object is ours to drop.
        delete window;
        return nullptr;
    }
    window->ShowWindow(true, true);
    window->setOwnerWindow(parentWindow);
    window->showItems(items, x, y, anchor, kind);
    // Also true when every record was null or failed to build. DestroyWindow ends in
    // OnFinalMessage, which deletes the object, so there is no delete here.
    if (window->list() == nullptr || window->list()->GetCount() == 0) {
        // Nothing to choose from: nothing stays on the screen at a default place.
        ::DestroyWindow(handle);
        return nullptr;
    }
    return window;
}

// An unknown class name yields a null window, which createAndShowPopList passes on as null.
AbstractPopListWindow* showPopList(const wchar_t* className, const std::vector<PopListItemInfo*>& items,
                                   int x, int y, int anchor, HWND parentWindow, bool isSubMenu, int kind) {
    return createAndShowPopList(createPopListWindow(className), items, x, y, anchor, parentWindow, isSubMenu,
                                kind);
}
