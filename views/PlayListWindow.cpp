// The play-queue window: its list, row playing and reordering, menus, and placement beside the main
// window.
#include "PlayListWindow.h"

#include <algorithm>
#include <cwchar>

#include "AbstractPopListWindow.h"
#include "CVConstants.h"
#include "CVMusic.h"
#include "CVMusicManager.h"
#include "IniStore.h"
#include "LoginManager.h"
#include "MoreOperateWindow.h"
#include "MusicErrorHandler.h"
#include "PageNavigator.h"
#include "PlayListItemAdapter.h"
#include "PlayListItemLCE.h"
#include "PlayListQueues.h"
#include "PlaybackCommands.h"
#include "ScaledSizes.h"
#include "TextUtils.h"
#include "UrlCodec.h"
#include "UrlManager.h"
#include "UserActionHelper.h"
#include "audio/AudioPlayer.h"
#include "download/CVMusicDownloadManager.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace DuiLib;

namespace {

// The caption the main window gets back when the queue is cleared.
const wchar_t* const kDefaultCaption = L"鸣鹊音乐";

// Null means the shared AudioPlayer instance is used.
AudioPlayer* s_player = nullptr;

// A static inside a function is built on first use, so the closer can be set before any window
// exists. All play-queue windows share it.
std::function<void()>& fullPlayCloser() {
    static std::function<void()> closer;
    return closer;
}

// Converts both corners, so the result can be compared with cursor positions and work areas, which
// are in screen coordinates.
RECT screenRectOf(HWND window, const RECT& client) {
    POINT topLeft{client.left, client.top};
    POINT bottomRight{client.right, client.bottom};
    ::ClientToScreen(window, &topLeft);
    ::ClientToScreen(window, &bottomRight);
    return RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

// The main window's caption, and the copy a second instance reads to find it.
void storeMainWindowTitle(HWND mainWindow, const std::wstring& title) {
    // Without a window there is no caption to change, but the stored copy is still written.
    if (mainWindow != nullptr) ::SetWindowTextW(mainWindow, title.c_str());
    IniStore::setInfoString(USER_WND, wstringToUtf8(title));
}

// Moves a menu opened at the anchor back inside the work area of the anchor's monitor.
void keepMenuInsideWorkArea(HWND menu, POINT anchor) {
    HMONITOR monitor = ::MonitorFromPoint(anchor, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the structure's size is filled in first; on failure the menu
    // stays where it opened.
    info.cbSize = sizeof(info);
    if (!::GetMonitorInfoW(monitor, &info)) return;
    const RECT area = info.rcWork;
    RECT r{};
    ::GetWindowRect(menu, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    int left = r.left;
    int top = r.top;
    bool moved = false;
    // A menu that overflows is flipped to the other side of the anchor: with the anchor at 1900, a
    // width of 200 and an area ending at 1920, its left edge becomes 1700. The vertical direction
    // is tested on its own below, so both can change.
    if (r.right > area.right) {
        left = anchor.x - width;
        moved = true;
    } else if (r.left < area.left) {
        left = anchor.x;
        moved = true;
    }
    if (r.bottom > area.bottom) {
        top = anchor.y - height;
        moved = true;
    } else if (r.top < area.top) {
        top = anchor.y;
        moved = true;
    }
    // The zeros for width and height are ignored because of SWP_NOSIZE, and SWP_NOACTIVATE leaves
    // the focus as it is.
    if (moved) ::SetWindowPos(menu, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

PlayListWindow::PlayListWindow() = default;

// The adapter goes first, as it was given this window and works on its list. After OnFinalMessage
// it is already gone, and the reset does nothing.
PlayListWindow::~PlayListWindow() {
    m_adapter.reset();
    m_shadow.reset();
    m_previousChunk.clear();
    m_nextChunk.clear();
}

void PlayListWindow::setFullPlayCloser(std::function<void()> closer) { fullPlayCloser() = std::move(closer); }

void PlayListWindow::setAudioPlayer(AudioPlayer* player) { s_player = player; }

// Rows ask here too, so a player set through setAudioPlayer drives their indicators as well.
AudioPlayer* PlayListWindow::audioPlayer() {
    return s_player != nullptr ? s_player : AudioPlayer::GetInstance();
}

// The queues are set up before setupList, because building the first rows already adds cover tasks
// to them.
void PlayListWindow::InitWindow() {
    configurePlayListQueues();
    m_shadow = std::make_unique<CWndShadow>();
    m_shadow->Create(m_hWnd);
    m_shadow->SetImage(L"image\\popwindow\\playlist_shadow.png");
    m_shadow->SetShadowCorner({15, 0, 0, 0});
    m_shadow->SetHoleOffset({0, 0, 0, 0});
    setupList();
}

void PlayListWindow::setupList() {
    // Read before the first rows are built, since each row asks for this flag when it gets its
    // index.
    m_debug = IniStore::getInfoString("debugLogState", "0") == "1";
    m_list = dynamic_cast<CListUI*>(m_PaintManager.FindControl(L"play_list"));
    if (m_list != nullptr) {
        // Removed rows are destroyed at once, which also cancels their cover tasks and frees those
        // places in the queue. Code must therefore not remove a row while that row is still
        // handling an event.
        m_list->SetDelayedDestroy(false);
        m_list->SetHotItemBkColor(0xFFE6E6E6);
        m_list->SetSelectedItemBkColor(0xFFE6E6E6);
    }
    m_songCount = dynamic_cast<CLabelUI*>(m_PaintManager.FindControl(L"songCount"));
    m_listPanel = m_PaintManager.FindControl(L"listpanel");
    // The adapter looks for the same list, so it is made once the list has been found and set up.
    m_adapter = std::make_unique<PlayListItemAdapter>(this);
    m_adapter->refresh();
}

void PlayListWindow::OnFinalMessage(HWND window) {
    // Its pop lists would otherwise hand a later click to an object on its way out.
    closeSubWindows();
    // Another window may have become the handler since, and its registration must stay.
    if (popListClickHandler() == this) setPopListClickHandler(nullptr);
    // Dropped while the window's controls are still there. A refresh that was posted but has not
    // run yet is then ignored.
    m_adapter.reset();
    if (m_shadow) m_PaintManager.RemoveMessageFilter(m_shadow.get());
    WindowImplBase::OnFinalMessage(window);
    // The holder owns this object: it is not deleted here.
}

// Places the window along the main window's right edge. For a main window with top 100, right 1200
// and bottom 800, a title bar of 50, a play bar of 80 and a width of 300, it lands at 900, 150
// with a height of 570.
void PlayListWindow::showBesideMainWindow() {
    HWND main = ::GetParent(m_hWnd);
    RECT r{};
    if (main == nullptr || !::GetWindowRect(main, &r)) return;
    const int width = scaledPlayListWidth();
    // Between the title bar, whose buttons stay in reach, and the play bar.
    const int top = r.top + scaledTitleBarHeight();
    const int height = r.bottom - scaledPlayPanelHeight() - top;
    ::SetForegroundWindow(m_hWnd);
    ::SetWindowPos(m_hWnd, nullptr, r.right - width, top, width, height, SWP_SHOWWINDOW | SWP_NOZORDER);
    // Scrolling loads no further rows until the kTimerShown timer has brought the list to the
    // current song.
    m_ready = false;
}

// Rebuilds only when the current song belongs to another page than the one shown. Song 120 belongs
// to page 1, whose rows run from 50 to 149.
void PlayListWindow::recentreOnCurrentPage() {
    if (m_list == nullptr || m_adapter == nullptr) return;
    CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared();
    const int page = PlayListItemAdapter::pageOf(manager != nullptr ? manager->getCurrentIndex() : -1);
    if (page == m_page) return;
    m_page = page;
    m_adapter->rebuildPage(page);
}

// Runs a change to the rows and puts the scroll position back. Paging is off meanwhile, because
// the list may pass through its top or bottom and onScroll would take that for the user's
// scrolling.
void PlayListWindow::keepPlaceWhile(const std::function<void()>& change) {
    if (m_list == nullptr) return change();
    const SIZE pos = m_list->GetScrollPos();
    const bool ready = m_ready;
    m_ready = false;
    change();
    m_list->SetScrollPos(pos);
    // Restored after the scroll position, so that this last movement does not page either. The
    // earlier value comes back, not true: the window may not have been ready before.
    m_ready = ready;
}

void PlayListWindow::closeSubWindows() {
    m_rowMenu.reset();
    m_listMenu.reset();
    m_subWindowOpen = false;
}

// The flag alone is not enough, since a menu can vanish without closeSubWindows being called; one
// of them must also be shown.
bool PlayListWindow::isSubWindowOpen() const {
    return m_subWindowOpen && (m_rowMenu.shown() || m_listMenu.shown());
}

HWND PlayListWindow::rowMenuWindow() const { return m_rowMenu.window(); }

HWND PlayListWindow::listMenuWindow() const { return m_listMenu.window(); }

// onScroll refuses a chunk equal to the last one it appended. After the rows are rebuilt, that
// memory must go, or a needed chunk could be refused.
void PlayListWindow::clearChunkCaches() {
    m_previousChunk.clear();
    m_nextChunk.clear();
}

void PlayListWindow::setSongCount(int count) {
    if (m_songCount != nullptr) m_songCount->SetText((L"共 " + std::to_wstring(count) + L" 首歌").c_str());
}

// Looks in the manager's list as it is now, which may already differ from the rows shown. A
// negative index or one past the end gives null.
CVMusic* PlayListWindow::songAt(int index) const {
    CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared();
    if (manager == nullptr || index < 0) return nullptr;
    const std::vector<CVMusic*> songs = manager->getMusicList();
    return index < static_cast<int>(songs.size()) ? songs[index] : nullptr;
}

// Finds where the menu's song stands now, as the queue may have changed while the menu was open.
// Pointers are compared without being followed, so a song that has left the queue gives -1 and is
// not touched.
int PlayListWindow::menuSongIndex() const {
    CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared();
    if (manager == nullptr || m_menuSong == nullptr) return -1;
    const std::vector<CVMusic*> songs = manager->getMusicList();
    // The menu's own row first: the same song may stand in the queue more than once.
    if (m_menuRow >= 0 && m_menuRow < static_cast<int>(songs.size()) && songs[m_menuRow] == m_menuSong)
        return m_menuRow;
    // If the queue has shifted, the first place holding the same song is taken.
    const auto it = std::find(songs.begin(), songs.end(), m_menuSong);
    return it == songs.end() ? -1 : static_cast<int>(it - songs.begin());
}

// Rows ------------------------------------------------------------------------------------------------

void PlayListWindow::onRowPressed(int index) {
    // A press may be the start of a drag. HandleMessage has already cleared m_buttonReleased, so
    // the moves that follow count as dragging.
    m_dragSource = index;
    closeSubWindows();
}

// Besides noting the hovered row, this completes a drop: a row entered with the button up while a
// drag source is still set is the target. While the button is held, entering a row moves nothing.
void PlayListWindow::onRowEntered(int index) {
    m_hoverIndex = index;
    if (m_list == nullptr || !m_buttonReleased) return;
    const int source = m_dragSource;
    // The song is put before the row it is dropped on, whichever way it was dragged, so the first place
    // is reached by a drop on the first row; the drop line is drawn along that row's top edge.
    if (source >= 0 && source != index && index >= 0)
        if (CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared())
            manager->moveItem(source, index);
    killScrollTimers();
    m_dragSource = -1;
}

// A release ends in one of three ways: on the pressed row it is a click, after the last song it
// moves the song to the end, and otherwise the drag source stays set for onRowEntered.
void PlayListWindow::onRowReleased(PlayListItemLCE* row, POINT point) {
    m_buttonReleased = true;
    killScrollTimers();
    // Released where it was pressed: a click, not a drag, so the next row entered is no drop target.
    if (row != nullptr && row->getIndex() == m_dragSource && ::PtInRect(&row->GetPos(), point)) {
        m_dragSource = -1;
        row->showDropLine(false);
        m_dropMarker = -1;
        m_dropAfterLast = false;
        return;
    }
    // The marker where the button went up (the list may have scrolled since the pointer last moved).
    markDropTarget(point);
    // After the last song lies no row to enter: that drop takes at the release. A drop on a row takes
    // when the row is entered, which follows at once when the pointer is over another row than the one
    // pressed.
    if (m_dragSource >= 0 && m_dropAfterLast) {
        // An index of -1 stands for the end of the queue.
        if (CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared())
            manager->moveItem(m_dragSource, -1);
        m_dragSource = -1;
        hideDropMarker();
    }
}

// The marker is kept as a song index, not as a row pointer, because rows are replaced while a drag
// scrolls the list. The row is therefore looked up again.
void PlayListWindow::hideDropMarker() {
    if (m_list != nullptr)
        for (int i = 0; i < m_list->GetCount(); ++i)
            if (auto* row = dynamic_cast<PlayListItemLCE*>(m_list->GetItemAt(i));
                row != nullptr && row->getIndex() == m_dropMarker)
                row->showDropLine(false);
    m_dropMarker = -1;
    m_dropAfterLast = false;
}

// One pass over the rows removes the old line, finds the row under the point and remembers the
// last row. The point must be in client coordinates, like the rows' positions.
void PlayListWindow::markDropTarget(POINT point) {
    if (m_dragSource < 0 || m_list == nullptr) return;
    PlayListItemLCE* target = nullptr;
    PlayListItemLCE* last = nullptr;
    for (int i = 0; i < m_list->GetCount(); ++i) {
        auto* row = dynamic_cast<PlayListItemLCE*>(m_list->GetItemAt(i));
        if (row == nullptr) continue;
        if (row->getIndex() == m_dropMarker) row->showDropLine(false);
        if (target == nullptr && ::PtInRect(&row->GetPos(), point)) target = row;
        last = row;
    }
    // The place after the queue's last song: the lower half of its row, or the list below it, once the
    // row's bottom edge is in view (the line shows there).
    m_dropAfterLast = false;
    const int count = m_adapter != nullptr ? static_cast<int>(m_adapter->songs().size()) : 0;
    // The last row shown is the end of the queue only if its index says so: with 300 songs and
    // rows 100 to 199, index 199 is not 299, and no drop after the last song is offered.
    if (last != nullptr && last->getIndex() == count - 1) {
        const RECT& r = last->GetPos();
        // For a last row from 500 to 560 the middle is 530: a point at 531 means after the song,
        // one at 530 before it.
        const bool lowerHalf =
            target == last && point.y > (r.top + r.bottom) / 2 && r.bottom <= m_list->GetPos().bottom;
        const bool below = target == nullptr && point.y >= r.bottom && ::PtInRect(&m_list->GetPos(), point);
        if (lowerHalf || below) {
            target = last;
            m_dropAfterLast = true;
        }
    }
    if (target != nullptr) {
        target->showDropLine(true, m_dropAfterLast);
        m_dropMarker = target->getIndex();
    } else {
        // No row is under the point, so hideDropMarker will have no line to look for.
        m_dropMarker = -1;
    }
}

// Marks the drop place and starts or stops the scrolling near the panel's edges. The zones and the
// pointer are compared in screen coordinates.
void PlayListWindow::onRowDragged(PlayListItemLCE* row, int x, int y) {
    if (m_buttonReleased || m_listPanel == nullptr || row == nullptr) return;
    markDropTarget(POINT{x, y});
    POINT pointer{x, y};
    ::ClientToScreen(m_hWnd, &pointer);
    const RECT rowRect = screenRectOf(m_hWnd, row->GetPos());
    const RECT panel = screenRectOf(m_hWnd, m_listPanel->GetPos());
    const int rowHeight = rowRect.bottom - rowRect.top;
    // Each zone is half a row high. For a panel from 100 to 700 and rows of 60, the lower zone is
    // 670 to 700 and the upper one 180 to 210.
    const RECT lower{rowRect.left, panel.bottom - rowHeight / 2, rowRect.right, panel.bottom};
    const RECT upper{rowRect.left, panel.top + 80, rowRect.right, panel.top + 80 + rowHeight / 2};
    const bool inLower = ::PtInRect(&lower, pointer) != FALSE;
    const bool inUpper = ::PtInRect(&upper, pointer) != FALSE;
    // A last position of 0 means no earlier move is known, so the first move has no direction.
    const bool movedDown = m_lastPointerY != 0 && pointer.y > m_lastPointerY;
    const bool movedUp = m_lastPointerY != 0 && pointer.y < m_lastPointerY;
    // Scrolling starts on a move towards the edge. After that the timer goes on by itself while
    // the pointer rests in the zone, and a small move back inside the zone does not stop it.
    if (movedDown && inLower) {
        killScrollTimers();
        ::SetTimer(m_hWnd, kTimerScrollDown, 150, nullptr);
    } else if (movedUp && inUpper) {
        killScrollTimers();
        ::SetTimer(m_hWnd, kTimerScrollUp, 150, nullptr);
    } else if (!inLower && !inUpper) {
        killScrollTimers();
    }
    m_lastPointerY = pointer.y;
}

// Stopping a timer that is not running does no harm, so callers need not know which one is active.
void PlayListWindow::killScrollTimers() {
    ::KillTimer(m_hWnd, kTimerScrollDown);
    ::KillTimer(m_hWnd, kTimerScrollUp);
}

// Window messages -------------------------------------------------------------------------------------

LRESULT PlayListWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
        case kMsgUpdatePlayingMark:
            // The message can arrive when the adapter has already been dropped.
            if (m_adapter) m_adapter->updatePlayingMark();
            return 0;
        case kMsgPopListFocusLost:
            // Records which menu was open and where the cursor was when it lost the focus. The
            // click that caused this arrives later as a notification, and these values tell
            // whether it hit the button that opened the menu.
            m_lossRecorded = true;
            m_lossFromList = m_listMenu.shown();
            m_lossFromRow = m_rowMenu.shown();
            ::GetCursorPos(&m_lossPoint);
            return 0;
        case WM_TIMER:
            // Other timer ids go on to the base class, as controls may have timers of their own.
            if (wParam == kTimerShown || wParam == kTimerScrollDown || wParam == kTimerScrollUp) {
                onTimer(wParam);
                return 0;
            }
            break;
        case WM_LBUTTONDOWN:
            // Set before the base class passes the message to the rows, whose handlers rely on it.
            // The same holds for the release below.
            m_buttonReleased = false;
            break;
        case WM_LBUTTONUP:
            m_buttonReleased = true;
            break;
        case WM_MOUSEMOVE:
            onMouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            break;
        default:
            break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void PlayListWindow::onTimer(UINT_PTR id) {
    // This timer runs once. The order matters: paging is allowed last, or the scroll to the
    // current song could itself load or drop rows.
    if (id == kTimerShown) {
        ::KillTimer(m_hWnd, kTimerShown);
        scrollToCurrent();
        if (m_adapter) m_adapter->updatePlayingMark();
        m_ready = true;
        return;
    }
    if (m_list == nullptr) return;
    const TFontInfo* font = m_PaintManager.GetDefaultFontInfo();
    // One step is the default font's height plus 8, or 20 when no font is known.
    const int step = (font != nullptr ? static_cast<int>(font->tm.tmHeight) : 12) + 8;
    SIZE pos = m_list->GetScrollPos();
    pos.cy += id == kTimerScrollDown ? step : -step;
    // Going up from 15 by a step of 20 would give -5, which becomes 0.
    pos.cy = std::max<LONG>(0, pos.cy);
    // The scroll notification that follows moves the drop marker and may load the next chunk, so a
    // drag can travel through the whole queue.
    m_list->SetScrollPos(pos);
}

void PlayListWindow::onMouseMove(POINT client) {
    POINT pointer = client;
    ::ClientToScreen(m_hWnd, &pointer);
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    // Moves outside the window still arrive while the mouse is captured. With the button up, hover
    // and drag are forgotten; with it held, the drag lives on and the cursor shows that nothing
    // can be dropped there.
    if (!::PtInRect(&window, pointer)) {
        killScrollTimers();
        if (m_buttonReleased) {
            m_hoverIndex = -1;
            m_dragSource = -1;
        } else {
            ::SetCursor(::LoadCursorW(nullptr, IDC_NO));
        }
    } else if (!m_buttonReleased) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    }
}

// Adds up the heights of the rows above the current song and scrolls there. If that song has no
// row, the sum covers all the rows and the limit below applies.
void PlayListWindow::scrollToCurrent() {
    if (m_list == nullptr) return;
    CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared();
    const int current = manager != nullptr ? manager->getCurrentIndex() : -1;
    int y = 0;
    int height = 0;
    for (int i = 0; i < m_list->GetCount(); ++i) {
        auto* row = dynamic_cast<PlayListItemLCE*>(m_list->GetItemAt(i));
        if (row == nullptr) continue;
        // Fixed heights are unscaled, whereas the scroll position counts scaled pixels.
        height = CControlUI::Scale(row->GetFixedHeight());
        if (row->getIndex() == current) break;
        y += height;
    }
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const int visible = (client.bottom - client.top) - 80;
    // With 100 rows of 60 and 500 visible, the furthest position is 5499. One pixel is held back
    // because onScroll treats the very end as a request for more rows.
    if (y + visible > height * 100) y = height * 100 - visible - 1;
    // An empty list has a height of 0, which makes y negative here, and it becomes 0.
    m_list->SetScrollPos(SIZE{0, std::max(0, y)});
}

LRESULT PlayListWindow::OnKillFocus(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    // Leaves the message unhandled, so the normal focus processing still follows.
    bHandled = FALSE;
    const auto next = reinterpret_cast<HWND>(wParam);
    if (next == m_hWnd) return 0;
    wchar_t text[64] = {};
    if (next != nullptr) ::GetWindowTextW(next, text, 64);
    // Focus that goes to one of the window's own menus does not count as leaving. The menu is
    // known by its caption, or by m_popupOpening, which is set before the menu is created.
    if (std::wcscmp(text, L"PopListWindow") == 0 || m_popupOpening) return 0;
    // Posted, not sent, so the main window reacts after this focus change is over. Focus passing
    // to no window at all is reported too.
    if (HWND main = ::GetParent(m_hWnd)) ::PostMessageW(main, kMsgPlayListFocusLost, 0, 0);
    return 0;
}

LRESULT PlayListWindow::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    // The focus is back, so its next loss is judged by the window that takes it.
    m_popupOpening = false;
    return 0;
}

// Notifications and pop lists ---------------------------------------------------------------------------

void PlayListWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_SCROLL) {
        if (msg.pSender != m_list) return;
        // Scrolling done by the code itself, while m_ready is false, loads nothing.
        if (m_ready) onScroll();
        // The rows moved under the pointer, which may not have moved (the drag's own scrolling, the wheel,
        // the scroll bar): a held drag's marker follows them.
        if (!m_buttonReleased) {
            POINT pointer{};
            ::GetCursorPos(&pointer);
            ::ScreenToClient(m_hWnd, &pointer);
            markDropTarget(pointer);
        }
        return;
    }
    if (msg.sType == L"rightclick") {
        POINT cursor{};
        ::GetCursorPos(&cursor);
        // The row is noted first. If the pointer was over none, the index is -1 and openRowMenu
        // does nothing.
        m_menuRow = m_hoverIndex;
        openRowMenu(m_hoverIndex, cursor, true);
        return;
    }
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
        const CDuiString name = msg.pSender->GetName();
        if (name == L"moreOpTitle") {
            openListMenu(msg.pSender);
            return;
        }
        if (name == L"item_moreOp") {
            CControlUI* parent = msg.pSender->GetParent();
            // The button must lie inside a row; if the walk reaches the top without finding one,
            // the click is ignored.
            while (parent != nullptr && parent->GetInterface(L"PlayListItemLCE") == nullptr)
                parent = parent->GetParent();
            if (parent == nullptr) return;
            const RECT button = screenRectOf(m_hWnd, msg.pSender->GetPos());
            const int row = m_hoverIndex;
            if (m_lossRecorded && m_lossFromRow && row == m_menuRow && ::PtInRect(&button, m_lossPoint)) {
                // The click that took the focus from this row's menu closed it; it does not reopen it.
                m_lossRecorded = false;
                m_rowMenu.forget();
                m_subWindowOpen = false;
                return;
            }
            // The menu opens below the middle of the button: for a button from 200 to 224 ending
            // at 324, the anchor is 212, 325. The row is noted only if a menu did open.
            if (openRowMenu(row, POINT{(button.left + button.right) / 2, button.bottom + 1}, false))
                m_menuRow = row;
            return;
        }
    }
    if (msg.sType == DUI_MSGTYPE_ITEMCLICK || msg.sType == DUI_MSGTYPE_SELECTCHANGED) return;
    WindowImplBase::Notify(msg);
}

// Returns true only when a new menu is showing. Closing an open one counts as false, so the caller
// leaves m_menuRow as it was.
bool PlayListWindow::openRowMenu(int row, POINT anchor, bool rightClick) {
    CVMusic* song = songAt(row);
    if (song == nullptr) return false;
    // A second click on the same row's button closes its menu; with a menu open, a right-click only
    // closes it.
    if (rowMenuWindow() != nullptr && (rightClick || m_openMenuRow == row)) {
        closeSubWindows();
        return false;
    }
    // Set before the menu is created: the menu takes the focus, and OnKillFocus would otherwise
    // report to the main window that the play queue had lost it.
    m_popupOpening = true;
    m_rowMenu.reset();
    m_lossRecorded = false;
    const bool local = song->isLocal();
    m_rowMenu.watch(showMoreOperateWindow(2, anchor.x, anchor.y, 3, m_hWnd, this, local,
                                          local && song->getSongId().empty()));
    m_subWindowOpen = static_cast<bool>(m_rowMenu);
    if (!m_rowMenu) return false;
    keepMenuInsideWorkArea(m_rowMenu.window(), anchor);
    // Noted once the menu exists. onItemClick later acts on this song, and m_openMenuRow lets a
    // second click on the same button close the menu.
    m_menuSong = song;
    m_openMenuRow = row;
    return true;
}

// Works as a switch. A click that already closed the menu through the focus loss is told apart
// first, then a menu that is still open, and only then is a new one made.
void PlayListWindow::openListMenu(CControlUI* button) {
    const RECT rect = screenRectOf(m_hWnd, button->GetPos());
    if (m_lossRecorded && m_lossFromList && ::PtInRect(&rect, m_lossPoint)) {
        // The click on this button closed the list menu: it only forgets it.
        m_lossRecorded = false;
        m_listMenu.forget();
        m_subWindowOpen = false;
        return;
    }
    if (m_listMenu.shown()) {
        // Still open (its focus loss has not arrived yet): the click closes it.
        m_listMenu.reset();
        // A row menu may still be open, in which case the flag has to stay set.
        m_subWindowOpen = rowMenuWindow() != nullptr;
        return;
    }
    m_popupOpening = true;
    m_listMenu.reset();
    m_lossRecorded = false;
    m_listMenu.watch(
        showMoreOperateWindow(1, (rect.left + rect.right) / 2, rect.top, 3, m_hWnd, this, false, false));
    m_subWindowOpen = m_listMenu || rowMenuWindow() != nullptr;
}

// Hides the menu without ending it, so that it is out of the way of a login prompt; onItemClick
// closes it at the end.
void PlayListWindow::hideRowMenu() {
    if (HWND menu = rowMenuWindow()) ::ShowWindow(menu, SW_HIDE);
}

// The state is asked again after the prompt, so the caller goes on only if the user has logged in
// by the time showLogin returns.
bool PlayListWindow::ensureLogin() {
    LoginManager* login = LoginManager::getInstance();
    if (login->isLogin()) return true;
    login->showLogin(nullptr, false);
    return login->isLogin();
}

// Carries out a menu entry, chosen by the name of the clicked control. An unknown name returns and
// leaves the menus open; a known one closes them at the end, even if its song has left the queue
// and nothing was done.
void PlayListWindow::onItemClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    const std::wstring name = msg.pSender->GetName().GetData();
    CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared();
    // Gives the song only while it is still in the queue, so that a pointer to a removed one is
    // not used.
    auto menuSong = [&]() -> CVMusic* {
        const int index = menuSongIndex();
        return index >= 0 ? m_menuSong : nullptr;
    };
    if (name == L"playSong") {
        const int index = menuSongIndex();
        if (manager != nullptr && index >= 0) playbackCommands().playAt(index);
    } else if (name.rfind(L"COLLECT_", 0) == 0) {
        // The part after the eight characters of the prefix is passed on: COLLECT_42 gives 42.
        if (CVMusic* song = menuSong())
            (new UserActionHelper())->collectSongs(wstringToUtf8(name.substr(8)), song->getSongId());
    } else if (name == L"donwloadSong") {
        hideRowMenu();
        CVMusic* song = menuSong();
        if (song != nullptr && ensureLogin()) {
            const std::string id = song->getSongId();
            CVMusicManager::sharedDownloadManager()->addDownloads({id}, "", false, new MusicErrorHandler(id));
        }
    } else if (name == L"deleteFromList") {
        const int index = menuSongIndex();
        // Removes by index, so when the same song stands in the queue twice, one of the two stays.
        if (manager != nullptr && index >= 0) manager->removeAtIndex(index);
    } else if (name == L"donwloadAllSong") {
        std::vector<std::string> ids;
        if (manager != nullptr)
            for (CVMusic* song : manager->getMusicList()) ids.push_back(song->getSongId());
        // The error handler gets an id only when the queue holds exactly one song; for several, or
        // none, it gets an empty text.
        const std::string text = ids.size() == 1 ? ids.front() : std::string();
        CVMusicManager::sharedDownloadManager()->addDownloads(ids, "", false, new MusicErrorHandler(text));
    } else if (name == L"roamSong") {
        // The request names no song; the test just makes sure the menu's song is still there.
        if (manager != nullptr && menuSong() != nullptr) manager->requestRoamSongs();
    } else if (name == L"commentSong") {
        hideRowMenu();
        CVMusic* song = menuSong();
        if (song != nullptr && ensureLogin())
            pageNavigator().openWebPage(
                "CommonJump",
                UrlManager::GetInstance()->getUrl("COMMENT", true) + urlEncode(song->getSongId()),
                std::string());
    } else if (name == L"clear_playlist") {
        // An empty function must not be called, hence the test. It runs before the list is
        // cleared.
        if (fullPlayCloser()) fullPlayCloser()();
        if (manager != nullptr) manager->clearList();
        storeMainWindowTitle(::GetParent(m_hWnd), kDefaultCaption);
    } else {
        return;
    }
    closeSubWindows();
}

// Moves the slice of rows by a chunk when the list reaches an end. Page p stands for songs p x 50
// up to p x 50 + 100, so page 0 of 300 songs gets 100 to 149 at the bottom and becomes page 1.
void PlayListWindow::onScroll() {
    if (m_list == nullptr || m_adapter == nullptr) return;
    const SIZE pos = m_list->GetScrollPos();
    const SIZE range = m_list->GetScrollRange();
    const std::vector<CVMusic*>& songs = m_adapter->songs();
    const int count = static_cast<int>(songs.size());
    // A list too short to scroll has position and range both 0, which must not count as having
    // reached the bottom.
    if (pos.cy == range.cy && range.cy != 0 && m_page * 50 + 100 < count) {
        m_previousChunk.clear();
        const int from = m_page * 50 + 100;
        // The last chunk may be short: with 120 songs, page 0 gets the 20 songs from 100 to 119.
        const int to = m_page * 50 + 150 < count ? m_page * 50 + 150 : count;
        std::vector<CVMusic*> chunk = PlayListItemAdapter::slice(songs, from, to);
        if (chunk == m_nextChunk) return;
        // Stored before the rows are added. If adding them causes another scroll notification
        // while m_page is still the old one, the same chunk comes out and is refused.
        m_nextChunk = chunk;
        m_adapter->appendRows(chunk, from);
        m_page += 1;
    } else if (pos.cy == 0 && m_page >= 1) {
        m_nextChunk.clear();
        std::vector<CVMusic*> chunk;
        int start = 0;
        // A full page gets the 50 songs before it. The last page may begin off the grid, as it
        // holds the last 100 songs: with 120 songs it starts at 20, so the chunk is 0 to 19 and
        // not 0 to 49.
        if (m_page * 50 + 100 < count) {
            chunk = PlayListItemAdapter::slice(songs, (m_page - 1) * 50, m_page * 50);
            // For prepending, start is the index just after the chunk, whereas for appending it is
            // the chunk's first index.
            start = m_page * 50;
        } else {
            chunk = PlayListItemAdapter::slice(songs, (m_page - 1) * 50, count - 100);
            start = count - 100;
        }
        m_previousChunk = chunk;
        m_adapter->prependRows(chunk, start);
        m_page -= 1;
    }
}
