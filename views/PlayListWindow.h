// The play-queue window: the pop-up panel at the right edge of the main window, between its title bar and
// the play bar, that lists the current play queue in a sliding slice of at most 100 rows. Rows play on a
// double click, reorder by dragging, and open a more-operations list; the header's more button opens the
// list's own.
//
// The play bar creates it (Create with the main window as parent), shows it with showBesideMainWindow
// and hides it; whoever holds it destroys its window (DestroyWindow) before releasing the object, which
// OnFinalMessage never deletes. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "AbstractPopListWindow.h"
#include "ClickHandler.h"
#include "DuiLib.h"
#include "HeldWindow.h"
#include "WindowMessages.h"

class AudioPlayer;
class CVMusic;
class PlayListItemAdapter;
class PlayListItemLCE;

class PlayListWindow : public DuiLib::WindowImplBase, public ItemClickCallback {
public:
    static constexpr UINT kMsgUpdatePlayingMark = ::kMsgUpdatePlayingMark;
    static constexpr UINT kMsgPopListFocusLost = ::kMsgPopListFocusLost;
    static constexpr UINT_PTR kTimerShown = 1148;
    static constexpr UINT_PTR kTimerScrollDown = 2027;
    static constexpr UINT_PTR kTimerScrollUp = 2028;
    static constexpr int kWidth = 305;
    static constexpr int kPlayBarHeight = 72;
    static constexpr int kTitleBarHeight = 80;
    static constexpr DWORD kStyle = 0x96000000;  // popup, visible, clip siblings and children
    static constexpr DWORD kExStyle = 0x80;      // tool window

    PlayListWindow();
    ~PlayListWindow() override;

    // Beside the main window: its right edge, 305 px wide, the main window's height less the play bar.
    virtual void showBesideMainWindow();
    virtual void setupList();
    // On a re-show: the slice moves to the current song's page when that changed.
    void recentreOnCurrentPage();
    // Closes the row's and the list's pop lists, if open, and forgets them.
    void closeSubWindows();

    // What the rows tell the window.
    void onRowPressed(int index);
    void onRowEntered(int index);
    void onRowDragged(PlayListItemLCE* row, int x, int y);
    void onRowReleased(PlayListItemLCE* row, POINT point);
    // A pop list of this window is open and still on the screen (one that closed itself on a focus
    // loss no longer counts).
    bool isSubWindowOpen() const;
    bool debugFlag() const { return m_debug; }
    void resetDropMarker() {
        m_dropMarker = -1;
        m_dropAfterLast = false;
    }

    // The pop lists' choices.
    void onPopItemClick(DuiLib::TNotifyUI& msg) override { onItemClick(msg); }
    void onItemClick(DuiLib::TNotifyUI& msg);

    // For the adapter.
    void setPage(int page) { m_page = page; }
    // Runs a change of the rows and puts the list back at the scroll position it had. The list's scrolling
    // meanwhile is none of the user's: it moves no page.
    void keepPlaceWhile(const std::function<void()>& change);
    int page() const { return m_page; }
    void clearChunkCaches();
    void setSongCount(int count);

    // What tests and the play bar read.
    PlayListItemAdapter* adapter() const { return m_adapter.get(); }
    DuiLib::CListUI* list() const { return m_list; }
    int dragSource() const { return m_dragSource; }
    int hoverIndex() const { return m_hoverIndex; }
    int dropMarker() const { return m_dropMarker; }
    // The drop marker stands after the queue's last song (a drop there moves the song to the end).
    bool dropsAfterLast() const { return m_dropAfterLast; }
    bool isReady() const { return m_ready; }
    HWND rowMenuWindow() const;
    HWND listMenuWindow() const;
    int menuRow() const { return m_menuRow; }

    // What "clear_playlist" does to the full-screen player (close it when open); the play bar sets it.
    static void setFullPlayCloser(std::function<void()> closer);
    // The player whose events move the playing mark: the process-wide one unless one is set (null
    // restores it). Read by the window's adapter and rows.
    static void setAudioPlayer(AudioPlayer* player);
    static AudioPlayer* audioPlayer();

    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnFinalMessage(HWND window) override;
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

protected:
    DuiLib::LPCTSTR GetWindowClassName() const override { return L"PlayPanel_PlayList"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\play_list.xml"; }

private:
    void onScroll();
    void scrollToCurrent();
    // The drop marker at a point of the window: the row there, or after the queue's last song.
    void markDropTarget(POINT point);
    void hideDropMarker();
    void killScrollTimers();
    void onTimer(UINT_PTR id);
    void onMouseMove(POINT client);
    // False when no menu opened (no song at the row, or the open one was closed instead).
    bool openRowMenu(int row, POINT anchor, bool rightClick);
    void openListMenu(DuiLib::CControlUI* button);
    bool recordedLossInside(DuiLib::CControlUI* button);
    // The index of the menu's song in the current list now; -1 when it has left the list.
    int menuSongIndex() const;
    CVMusic* songAt(int index) const;
    bool ensureLogin();
    void hideRowMenu();

    bool m_subWindowOpen = false;
    int m_hoverIndex = -1;
    int m_dragSource = -1;
    bool m_buttonReleased = true;
    int m_page = 0;
    std::vector<CVMusic*> m_previousChunk;
    std::vector<CVMusic*> m_nextChunk;
    bool m_debug = false;
    int m_dropMarker = -1;
    bool m_dropAfterLast = false;
    bool m_ready = false;
    std::unique_ptr<DuiLib::CWndShadow> m_shadow;
    int m_lastPointerY = 0;
    DuiLib::CControlUI* m_listPanel = nullptr;
    DuiLib::CListUI* m_list = nullptr;
    DuiLib::CLabelUI* m_songCount = nullptr;
    std::unique_ptr<PlayListItemAdapter> m_adapter;
    int m_menuRow = -1;
    int m_openMenuRow = -1;         // the row the open row menu was opened for
    CVMusic* m_menuSong = nullptr;  // the song the row menu was opened for; compared, never read
    bool m_popupOpening = false;
    // The pop lists close and delete themselves; the holders follow their windows.
    HeldWindow<AbstractPopListWindow> m_rowMenu;
    HeldWindow<AbstractPopListWindow> m_listMenu;
    // Where the pointer was when one of this window's pop lists last lost the focus.
    bool m_lossRecorded = false;
    bool m_lossFromList = false;
    bool m_lossFromRow = false;
    POINT m_lossPoint{};
};
