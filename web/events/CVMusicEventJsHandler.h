// The bridge's lasting event handler: a page's "subscribe" registers it with the source of the event,
// and from then on every notification of that source becomes an event script in the page.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CVMusicCollectManagerDelegate.h"
#include "CVMusicLocalDelegate.h"
#include "UserCenterDelegate.h"
#include "audio/AbsAudioPlayerListener.h"
#include "bridge/CVMusicJsHandler.h"
#include "download/CVMusicDownloadDelegate.h"
#include "playlist/CVMusicPlaylistManagerDelegate.h"

class UserSession;
class AudioPlayer;
class CVEventTimer;
class CVMusicCollectManager;
class CVMusicDownloadManager;
class CVMusicLibrary;
class CVMusicPlaylistManager;

// The sources the event handlers join. Tests put private ones in place; a null member stands for the
// process-wide source.
struct EventSources {
    CVMusicLibrary* library = nullptr;
    AudioPlayer* player = nullptr;
    UserSession* account = nullptr;
    CVEventTimer* timer = nullptr;
    CVMusicDownloadManager* downloads = nullptr;
    CVMusicPlaylistManager* playlists = nullptr;
    CVMusicCollectManager* collects = nullptr;
    // The running downloads as (song id text, progress); empty: the download manager's running tasks.
    std::function<std::vector<std::pair<std::string, float>>()> runningDownloads;
};
// Handlers made afterwards use these; an empty struct restores the process-wide sources. Main thread.
void setEventSources(EventSources sources);

// Notifications arrive on the thread where each source notifies; the browser they go to is read under
// the handler's lock. Subscriptions, the progress timer and the withdrawal run on the main thread.
class CVMusicEventJsHandler : public CVMusicJsHandler,
                              public CVMusicLocalDelegate,
                              public CVMusicDownloadDelegate,
                              public UserCenterDelegate,
                              public CVMusicPlaylistManagerDelegate,
                              public AbsAudioPlayerListener,
                              public CVMusicCollectManagerDelegate {
public:
    CVMusicEventJsHandler();
    // Withdraws from every source still joined (main thread).
    ~CVMusicEventJsHandler() override;

    void dispatch(const std::string& method, JsArguments arguments) override;
    // Withdraws from every source, then cuts the handler off its bridge.
    void detach() override;

    // Local library
    void onLocalListChanged() override;
    void onLocalMusicsChanged(int operation, std::vector<CVMusic*> musics) override;
    // User centre
    void onUserChanged(int change, std::string userId) override;
    void onSongFavoriteChanged(int change, std::string songId) override;
    void onCollectFavoriteChanged(int change, std::string collectId) override;
    void onAlbumFavoriteChanged(int change, std::string albumId) override;
    // Audio player
    void onAudioEvent(int code) override;
    // Downloads
    void onDownloadingListChanged() override;
    void onDownloadStatusChanged(CVMusicDownloader* task) override;
    // Play list: every change of the current list's songs or index (the list it names does not matter:
    // the songs and index are always the current list's).
    void onPlaylistChanged(std::vector<CVMusic*> musics, int currentIndex, int flag,
                           const std::wstring& listName) override;
    // Collects
    void onCollectChanged(std::string collectId) override;
    // The progress timer's tick.
    void onDownloadProgressTimer();

    int progressTimerId() const { return progressTimerId_; }

private:
    void withdraw();

    // Fixed at construction, so the withdrawal reaches the sources that were joined.
    CVMusicLibrary* library_;
    AudioPlayer* player_;
    UserSession* account_;
    CVEventTimer* timer_;
    CVMusicDownloadManager* downloads_;
    CVMusicPlaylistManager* playlists_;
    CVMusicCollectManager* collects_;
    std::function<std::vector<std::pair<std::string, float>>()> runningDownloads_;

    // Main thread only.
    bool inLibrary_ = false;
    bool inDownloads_ = false;
    bool inAccount_ = false;
    bool inPlayer_ = false;
    bool inCollects_ = false;
    // The play-list manager keeps a list: one entry per subscription, each withdrawn.
    int playlistEntries_ = 0;
    int progressTimerId_ = 0;
};
