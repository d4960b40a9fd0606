// Builds the play-queue window's rows from the current play list and keeps them in step with the
// playlist manager and the player: a sliding slice of at most 100 rows, moved 50 songs at a time, and
// the playing row's mark.
#pragma once

#include <memory>
#include <vector>

#include "DuiLib.h"
#include "audio/AbsAudioPlayerListener.h"
#include "playlist/CVMusicPlaylistManagerDelegate.h"

class CVMusic;
class PlayListItemLCE;
class PlayListWindow;

class PlayListItemAdapter : public DuiLib::IDialogBuilderCallback,
                            public CVMusicPlaylistManagerDelegate,
                            public AbsAudioPlayerListener {
public:
    static constexpr int kSliceRows = 100;
    static constexpr int kChunk = 50;

    // Takes the window's list "play_list" and registers with the playlist manager and the player.
    explicit PlayListItemAdapter(PlayListWindow* window);
    ~PlayListItemAdapter() override;
    PlayListItemAdapter(const PlayListItemAdapter&) = delete;
    PlayListItemAdapter& operator=(const PlayListItemAdapter&) = delete;

    DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR className) override;
    // Both post a refresh to the main thread; a change of the current song alone (flag 1) is ignored.
    void onPlaylistChanged(std::vector<CVMusic*> musics, int currentIndex, int flag,
                           const std::wstring& listName) override;
    void onPlaylistSwitched(std::vector<CVMusic*> musics, int currentIndex,
                            const std::wstring& listName) override;
    // Playing, paused and stopped re-mark the playing row through the window.
    void onAudioEvent(int code) override;

    // What a refresh shows: the slice around the current song, or the slice and the scroll position the
    // list had, kept when the list only lost songs or changed their order (a drop, a removal).
    enum class View { AroundCurrent, KeepPlace };
    // Main thread. Rebuilds the rows unless the list holds the same songs in the same order.
    void refresh(View view = View::AroundCurrent);
    void loadAroundCurrent();
    // The slice of a page: songs [page x 50, page x 50 + 100), the last 100 when fewer follow, all of
    // them when there are no more than 100.
    void rebuildPage(int page);
    void rebuildRows(const std::vector<CVMusic*>& slice, int start, int page);
    // Appends a chunk at the bottom, dropping as many rows from the top; prependRows the reverse.
    void appendRows(const std::vector<CVMusic*>& chunk, int start);
    void prependRows(const std::vector<CVMusic*>& chunk, int start);
    void updatePlayingMark();

    const std::vector<CVMusic*>& songs() const { return m_songs; }
    DuiLib::CListUI* list() const { return m_list; }
    // Rows built since construction (a refresh of an unchanged list builds none).
    int rowsBuilt() const { return m_rowsBuilt; }
    // The page of a current index: 0 below 100, then one more every 50 songs.
    static int pageOf(int currentIndex);
    // songs[from, to), cut to the list.
    static std::vector<CVMusic*> slice(const std::vector<CVMusic*>& songs, int from, int to);

private:
    PlayListItemLCE* buildRow(CVMusic* song, int index);
    void postRefresh(View view);
    // The same page's slice again, the list scrolled back where it was.
    void reloadInPlace();

    PlayListWindow* m_window;
    DuiLib::CPaintManagerUI* m_manager = nullptr;
    DuiLib::CListUI* m_list = nullptr;
    std::vector<CVMusic*> m_songs;
    int m_previousPlaying = -1;
    int m_rowsBuilt = 0;
    bool m_refreshed = false;
    // Posted refreshes hold it weakly: one that arrives after the adapter is dropped.
    std::shared_ptr<PlayListItemAdapter*> m_alive;
};
