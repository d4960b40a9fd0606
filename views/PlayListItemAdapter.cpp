// Filling the play-queue rows from the play list, one slice at a time, in step with the player.
#include "PlayListItemAdapter.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "CVMusic.h"
#include "CVThreadPool.h"
#include "FileLogger.h"
#include "PlayListItemLCE.h"
#include "PlayListQueues.h"
#include "PlayListWindow.h"
#include "TextUtils.h"
#include "audio/AudioEvent.h"
#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace DuiLib;

// Shows a slice of the play queue as list rows and marks the playing one. Play list changes are
// posted to the main thread, where refresh() compares the queue with m_songs and either rebuilds
// the same page, when songs were only moved or removed, or loads the slice around the current
// song. Paging adds a chunk at one end and drops as many rows at the other. A row's index is its
// place in the whole queue, not in the list control. The destructor unregisters from the manager
// and the player, and queued refreshes then find m_alive expired.
PlayListItemAdapter::PlayListItemAdapter(PlayListWindow* window)
    : m_window(window), m_alive(std::make_shared<PlayListItemAdapter*>(this)) {
    if (m_window != nullptr) {
        m_manager = &m_window->GetPaintManager();
        m_list = dynamic_cast<CListUI*>(m_manager->FindControl(L"play_list"));
    }
    // Registered last, since a callback may come at once and needs the members above.
    if (CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared()) manager->addDelegate(this);
    if (AudioPlayer* player = PlayListWindow::audioPlayer()) player->addListener(this);
}

PlayListItemAdapter::~PlayListItemAdapter() {
    logA("will will destroy PlayListItemAdapter");
    if (CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared()) manager->removeDelegate(this);
    if (AudioPlayer* player = PlayListWindow::audioPlayer()) player->removeListener(this);
    logA("destroy PlayListItemAdapter");
}

CControlUI* PlayListItemAdapter::CreateControl(LPCTSTR className) {
    if (std::wcscmp(className, L"PlayListItemLCE") == 0) return new PlayListItemLCE(m_window);
    return nullptr;
}

void PlayListItemAdapter::postRefresh(View view) {
    // The task holds only a weak pointer, so one that runs after the adapter is gone does nothing.
    // Locking keeps the small holder alive, not the adapter itself, so the adapter has to be
    // destroyed on the main thread too.
    std::weak_ptr<PlayListItemAdapter*> alive = m_alive;
    runOnThread(mainThreadId(), [alive, view] {
        if (auto adapter = alive.lock()) (*adapter)->refresh(view);
    });
}

void PlayListItemAdapter::onPlaylistChanged(std::vector<CVMusic*>, int, int flag, const std::wstring&) {
    // The songs passed in are not used: refresh() reads the list itself, so of several queued
    // refreshes the later ones find nothing new and return.
    if (flag == 0) postRefresh(View::KeepPlace);
}

void PlayListItemAdapter::onPlaylistSwitched(std::vector<CVMusic*>, int, const std::wstring&) {
    postRefresh(View::AroundCurrent);
}

void PlayListItemAdapter::onAudioEvent(int code) {
    if (code != AudioEvent::kPlaying && code != AudioEvent::kPaused && code != AudioEvent::kStopped) return;
    // Sent, not posted: the mark is up to date when this returns, and a caller on another thread
    // waits for the window's thread.
    if (m_window != nullptr && ::IsWindow(m_window->GetHWND()))
        ::SendMessageW(m_window->GetHWND(), PlayListWindow::kMsgUpdatePlayingMark, 0, 0);
}

namespace {

// Every song of `now` was in `before` (as often): songs were moved or removed, none came.
bool onlyMovedOrRemoved(std::vector<CVMusic*> now, std::vector<CVMusic*> before) {
    // std::includes needs both ranges sorted; they are copies, so the real order is untouched.
    // Before {A, B, C}, now {C, A} gives true, but {A, D} gives false, and so does {A, A}. Songs
    // are compared by pointer, so a new object for the same song counts as a new song.
    std::sort(now.begin(), now.end());
    std::sort(before.begin(), before.end());
    return std::includes(before.begin(), before.end(), now.begin(), now.end());
}

}  // namespace

void PlayListItemAdapter::refresh(View view) {
    CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared();
    std::vector<CVMusic*> songs = manager != nullptr ? manager->getMusicList() : std::vector<CVMusic*>();
    // The same songs in the same order need no work. m_refreshed lets the first refresh through
    // even when the queue is empty, so that the window gets its count.
    if (m_refreshed && songs == m_songs) return;
    // A song dragged to another place or removed from its row leaves the list where the user had it.
    const bool inPlace = view == View::KeepPlace && m_refreshed && m_window != nullptr && m_list != nullptr &&
                         onlyMovedOrRemoved(songs, m_songs);
    m_refreshed = true;
    // Replaced only now, as the test above compares the new songs with the old ones.
    m_songs = std::move(songs);
    if (m_window != nullptr) m_window->setSongCount(static_cast<int>(m_songs.size()));
    if (inPlace) {
        reloadInPlace();
        return;
    }
    loadAroundCurrent();
    updatePlayingMark();
}

void PlayListItemAdapter::reloadInPlace() {
    const int count = static_cast<int>(m_songs.size());
    m_window->keepPlaceWhile([&] {
        // If removals left no more than one slice, everything fits on page 0; otherwise the user's
        // page is kept.
        rebuildPage(count > kSliceRows ? m_window->page() : 0);
        // Laid out now, so that the list can scroll as far as it did; the playing row is marked before
        // that, as its selection scrolls the list to it.
        m_list->SetPos(m_list->GetPos(), false);
        updatePlayingMark();
    });
}

void PlayListItemAdapter::rebuildPage(int page) {
    const int count = static_cast<int>(m_songs.size());
    // A page that ends before the queue does starts at its own offset. A later one is pulled back
    // to show the last kSliceRows songs: with kSliceRows + 1 songs, page 1 starts at index 1. A
    // short queue is shown whole.
    if (page * kChunk + kSliceRows < count)
        rebuildRows(slice(m_songs, page * kChunk, page * kChunk + kSliceRows), page * kChunk, page);
    else if (count > kSliceRows)
        rebuildRows(slice(m_songs, count - kSliceRows, count), count - kSliceRows, page);
    else
        rebuildRows(m_songs, 0, page);
}

std::vector<CVMusic*> PlayListItemAdapter::slice(const std::vector<CVMusic*>& songs, int from, int to) {
    // Limits both ends to the list: of five songs, -2 to 3 gives the first three, 4 to 9 gives the
    // last one, and 7 to 9 gives none.
    from = std::max(0, from);
    to = std::min(static_cast<int>(songs.size()), to);
    if (from >= to) return {};
    return std::vector<CVMusic*>(songs.begin() + from, songs.begin() + to);
}

int PlayListItemAdapter::pageOf(int currentIndex) {
    // Index kSliceRows - 1 is still on page 0, kSliceRows is on page 1 and kSliceRows + kChunk on
    // page 2, so past page 0 the song lies in the last kChunk rows of its full page. An index of
    // -1, for no current song, gives page 0.
    return currentIndex < kSliceRows ? 0 : (currentIndex - kSliceRows) / kChunk + 1;
}

void PlayListItemAdapter::loadAroundCurrent() {
    CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared();
    const int current = manager != nullptr ? manager->getCurrentIndex() : -1;
    const int count = static_cast<int>(m_songs.size());
    const int page = pageOf(current);
    // The same three cases as in rebuildPage, for the page that holds the current song.
    if (page * kChunk + kSliceRows < count)
        rebuildRows(slice(m_songs, page * kChunk, page * kChunk + kSliceRows), page * kChunk, page);
    else if (count > kSliceRows)
        rebuildRows(slice(m_songs, count - kSliceRows, count), count - kSliceRows, page);
    else
        rebuildRows(m_songs, 0, page);
}

PlayListItemLCE* PlayListItemAdapter::buildRow(CVMusic* song, int index) {
    if (m_manager == nullptr || m_list == nullptr || song == nullptr) return nullptr;
    CDialogBuilder builder;
    CControlUI* control = builder.Create(L"xml\\play_list_item.xml", nullptr, this, m_manager);
    auto* row = dynamic_cast<PlayListItemLCE*>(control);
    // A control of another class is deleted here, as no list owns it yet; the callers stop at a
    // null row.
    if (row == nullptr) {
        delete control;
        return nullptr;
    }
    row->bindSong(song->getAlbumLogoS(), utf8ToWString(song->getSongName()),
                  utf8ToWString(song->getSingers()), formatSongLength(song->getLength()), song->getSongId());
    row->SetName(utf8ToWString(song->getSongId()).c_str());
    row->setIndex(index);
    ++m_rowsBuilt;
    return row;
}

void PlayListItemAdapter::rebuildRows(const std::vector<CVMusic*>& slice, int start, int page) {
    if (m_window != nullptr) {
        m_window->setPage(page);
        m_window->clearChunkCaches();
    }
    if (m_list == nullptr) return;
    m_list->RemoveAll();
    // None of the new rows has been marked, so updatePlayingMark has no old mark to clear.
    m_previousPlaying = -1;
    int index = start;
    for (CVMusic* song : slice) {
        PlayListItemLCE* row = buildRow(song, index++);
        // Stops rather than skips, so the rows in the list keep consecutive indices.
        if (row == nullptr) break;
        m_list->Add(row);
    }
}

void PlayListItemAdapter::appendRows(const std::vector<CVMusic*>& chunk, int start) {
    if (m_list == nullptr) return;
    // Drops as many rows from the top as the chunk brings, so the list keeps its length; it ends
    // early if the list runs empty.
    for (size_t i = 0; i < chunk.size() && m_list->GetCount() > 0; ++i) m_list->RemoveAt(0);
    int index = start;
    for (CVMusic* song : chunk) {
        PlayListItemLCE* row = buildRow(song, index++);
        if (row == nullptr) break;
        m_list->Add(row);
    }
}

void PlayListItemAdapter::prependRows(const std::vector<CVMusic*>& chunk, int start) {
    if (m_list == nullptr) return;
    for (size_t i = 0; i < chunk.size() && m_list->GetCount() > 0; ++i)
        m_list->RemoveAt(m_list->GetCount() - 1);
    // start is the index just after the chunk. With {A, B, C} and start 50, C gets 49, B 48 and A
    // 47; each goes in at the top, so they end up in queue order.
    int index = start - 1;
    for (auto it = chunk.rbegin(); it != chunk.rend(); ++it) {
        PlayListItemLCE* row = buildRow(*it, index--);
        if (row == nullptr) break;
        m_list->AddAt(row, 0);
    }
}

void PlayListItemAdapter::updatePlayingMark() {
    if (m_list == nullptr || m_list->GetCount() == 0) return;
    // Searches by queue index, because on later pages the first row's index is not 0.
    auto rowWithIndex = [this](int index) -> PlayListItemLCE* {
        for (int i = 0; i < m_list->GetCount(); ++i) {
            auto* row = dynamic_cast<PlayListItemLCE*>(m_list->GetItemAt(i));
            if (row != nullptr && row->getIndex() == index) return row;
        }
        return nullptr;
    };
    // The row marked before may have been paged out; then there is nothing to unmark.
    if (m_previousPlaying >= 0)
        if (PlayListItemLCE* row = rowWithIndex(m_previousPlaying)) row->setPlaying(false);
    CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared();
    m_previousPlaying = manager != nullptr ? manager->getCurrentIndex() : -1;
    // A current song outside the loaded slice has no row, so the selection and scroll position
    // stay, but its index is still remembered.
    if (PlayListItemLCE* row = rowWithIndex(m_previousPlaying)) {
        row->setPlaying(true);
        m_list->SelectItem(m_list->GetItemIndex(row), false, true);
    }
}
