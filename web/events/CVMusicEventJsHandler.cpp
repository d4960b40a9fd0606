// The bridge's event handler: subscribing to event sources and turning notifications into page events.
#include "events/CVMusicEventJsHandler.h"

#include <mutex>

#include "CVMusic.h"
#include "CVMusicCollectManager.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "UserSession.h"
#include "audio/AudioPlayer.h"
#include "download/CVMusicDownloadManager.h"
#include "download/CVMusicDownloader.h"
#include "events/CVEventTimer.h"
#include "events/EventPayloads.h"
#include "playlist/CVMusicPlaylistManager.h"

namespace {

std::mutex sourcesMutex;
// Callers hold sourcesMutex. The object is made on first use and not destroyed.
EventSources& installedSources() {
    static auto* sources = new EventSources;
    return *sources;
}

// The handler travels as the timer's user data, so it must outlive its timer; withdraw removes the
// timer before the handler goes.
void downloadProgressTimerCallback(int, void* handler) {
    static_cast<CVMusicEventJsHandler*>(handler)->onDownloadProgressTimer();
}

}  // namespace

// Replaces the whole set at once. Handlers already made keep the sources they copied at
// construction.
void setEventSources(EventSources sources) {
    std::lock_guard guard(sourcesMutex);
    installedSources() = std::move(sources);
}

CVMusicEventJsHandler::CVMusicEventJsHandler() {
    EventSources sources;
    {
        std::lock_guard guard(sourcesMutex);
        // Copied, not moved: later handlers take the same set. The lock covers only the copy, and
        // the members are filled from the local one.
        sources = installedSources();
    }
    library_ = sources.library;
    player_ = sources.player;
    account_ = sources.account;
    timer_ = sources.timer;
    downloads_ = sources.downloads;
    playlists_ = sources.playlists;
    collects_ = sources.collects;
    runningDownloads_ = std::move(sources.runningDownloads);
}

// After a detach the flags and counts are already cleared, so this second withdrawal does nothing.
CVMusicEventJsHandler::~CVMusicEventJsHandler() { withdraw(); }

void CVMusicEventJsHandler::detach() {
    withdraw();
    CVMusicJsHandler::detach();
}

// Undoes exactly what dispatch recorded. Each flag, count or id is cleared along with its removal,
// so the method can run more than once, and a source that was not joined is not even looked up.
void CVMusicEventJsHandler::withdraw() {
    if (inLibrary_) {
        (library_ ? library_ : CVMusicManager::sharedMusicLibrary())->removeDelegate(this);
        inLibrary_ = false;
    }
    if (inDownloads_) {
        (downloads_ ? downloads_ : CVMusicManager::sharedDownloadManager())->removeDelegate(this);
        inDownloads_ = false;
    }
    if (inAccount_) {
        (account_ ? *account_ : userSession()).removeDelegate(this);
        inAccount_ = false;
    }
    if (playlistEntries_ > 0) {
        CVMusicPlaylistManager* playlists = playlists_ ? playlists_ : CVMusicPlaylistManager::shared();
        // One removal for each subscription counted. The count falls to 0 even when there is no
        // manager left to ask.
        for (; playlistEntries_ > 0; --playlistEntries_)
            if (playlists) playlists->removeDelegate(this);
    }
    if (inCollects_) {
        if (CVMusicCollectManager* collects = collects_ ? collects_ : CVMusicManager::sharedCollectManager())
            collects->removeDelegate(this);
        inCollects_ = false;
    }
    if (inPlayer_) {
        (player_ ? player_ : AudioPlayer::GetInstance())->removeListener(this);
        inPlayer_ = false;
    }
    // Once the record is removed, the scheduler no longer holds the pointer to this handler that
    // was given as user data.
    if (progressTimerId_ != 0) {
        (timer_ ? timer_ : CVEventTimer::getInstance())->removeTimer(progressTimerId_);
        progressTimerId_ = 0;
    }
}

void CVMusicEventJsHandler::dispatch(const std::string& method, JsArguments arguments) {
    // A detached handler joins nothing: nobody would withdraw it again.
    if (isDetached()) return;
    const std::string name = arguments["eventName"];
    CVEventTimer* timer = timer_ ? timer_ : CVEventTimer::getInstance();
    // Any method other than "subscribe" is treated as an unsubscription, and only the progress
    // timer acts on it. The other sources stay joined until withdraw.
    if (method != "subscribe") {
        if (name == "DownloadProgressEvent") {
            // With no timer running the id is 0, which has no record in the scheduler, so the call
            // does nothing.
            timer->removeTimer(progressTimerId_);
            progressTimerId_ = 0;
        }
        return;
    }
    if (name == "DownloadProgressEvent") {
        // At most one progress timer per handler: a second subscription replaces the first.
        timer->removeTimer(progressTimerId_);
        // 0.5 seconds becomes a 500 ms timer. The id is kept both for the next replacement and for
        // withdraw.
        progressTimerId_ = timer->addTimer(0.5f, &downloadProgressTimerCallback, this);
    } else if (name == "DownloadingListChangedEvent" || name == "DownloadStatusChangedEvent") {
        (downloads_ ? downloads_ : CVMusicManager::sharedDownloadManager())->addDelegate(this);
        // Both names join the same delegate, so a subscription to either one makes this handler
        // fire both events.
        inDownloads_ = true;
    } else if (name == "importedAudioChanged") {
        (library_ ? library_ : CVMusicManager::sharedMusicLibrary())->addDelegate(this);
        inLibrary_ = true;
    } else if (name == "PlayerStatusChangedEvent") {
        // A list: every subscription adds one more entry, and the page hears each event once per entry.
        (player_ ? player_ : AudioPlayer::GetInstance())->addListener(this);
        inPlayer_ = true;
    } else if (name == "PlayItemChangedEvent") {
        // A list, like the player's; the manager answers at once with its current list, so a page with a
        // song current hears it right away.
        if (CVMusicPlaylistManager* playlists = playlists_ ? playlists_ : CVMusicPlaylistManager::shared()) {
            // Counted before joining because the manager calls back from within addDelegate: a
            // withdrawal during that call must already find the entry.
            ++playlistEntries_;
            playlists->addDelegate(this);
        }
    } else if (name == "CollectSongsChangedEvent") {
        if (CVMusicCollectManager* collects =
                collects_ ? collects_ : CVMusicManager::sharedCollectManager()) {
            collects->addDelegate(this);
            // Set only when there was a manager to join, so withdraw has a real entry to remove.
            inCollects_ = true;
        }
    } else if (name == "SongFavoriteChangedEvent" || name == "CollectFavoriteChangedEvent" ||
               name == "AlbumFavoriteChangedEvent" || name == "UserChangeEvent") {
        (account_ ? *account_ : userSession()).addDelegate(this);
        // Four event names share this one registration: after any of them, the user change and all
        // three favorite changes are fired.
        inAccount_ = true;
    }
}

// A changed local list is announced to the page as a change of the downloading list. It arrives
// through the library's delegate, so it needs the importedAudioChanged subscription.
void CVMusicEventJsHandler::onLocalListChanged() { onDownloadingListChanged(); }

void CVMusicEventJsHandler::onLocalMusicsChanged(int operation, std::vector<CVMusic*> musics) {
    fireEvent("importedAudioChanged", importedAudioPayload(operation, musics));
}

void CVMusicEventJsHandler::onUserChanged(int, std::string userId) {
    // An empty user id means there is no record to fetch: the session is not asked, and the
    // payload then holds only the event's name.
    const std::string record =
        userId.empty() ? std::string() : (account_ ? *account_ : userSession()).getUserInfoJson();
    fireEvent("UserChangedEvent", userChangedPayload(userId, record));
}

void CVMusicEventJsHandler::onSongFavoriteChanged(int change, std::string songId) {
    const std::string payload = songFavoritePayload(change, songId);
    // The payload is empty when the change is neither 1 nor 2; the page then hears nothing. The
    // two methods below follow the same rule.
    if (!payload.empty()) fireEvent("SongFavoriteChangedEvent", payload);
}

void CVMusicEventJsHandler::onCollectFavoriteChanged(int change, std::string collectId) {
    const std::string payload = collectFavoritePayload(change, collectId);
    if (!payload.empty()) fireEvent("CollectFavoriteChangedEvent", payload);
}

void CVMusicEventJsHandler::onAlbumFavoriteChanged(int change, std::string albumId) {
    const std::string payload = albumFavoritePayload(change, albumId);
    if (!payload.empty()) fireEvent("AlbumFavoriteChangedEvent", payload);
}

void CVMusicEventJsHandler::onAudioEvent(int code) {
    // Fired for every code; playerStatusPayload reduces it to "play" for 1 and "pause" for the
    // rest.
    fireEvent("PlayerStatusChangedEvent", playerStatusPayload(code));
}

void CVMusicEventJsHandler::onPlaylistChanged(std::vector<CVMusic*> musics, int currentIndex, int,
                                              const std::wstring&) {
    const std::string payload = playItemChangedPayload(musics, currentIndex);
    // Empty when the index points at no song, for example -1 or any index into an empty list; no
    // event is fired then.
    if (!payload.empty()) fireEvent("PlayItemChangedEvent", payload);
}

void CVMusicEventJsHandler::onDownloadingListChanged() {
    // Carries no data: it only tells the page that the list changed.
    fireEvent("DownloadingListChangedEvent", std::string());
}

void CVMusicEventJsHandler::onDownloadStatusChanged(CVMusicDownloader* task) {
    if (!task) return;
    const CVMusic* song = task->getMusic();
    // A task without a song is still reported, with an empty id text handed to the payload.
    fireEvent("DownloadStatusChangedEvent",
              downloadStatusPayload(task->getDownloadStatus(), song ? song->songId : ""));
}

void CVMusicEventJsHandler::onCollectChanged(std::string collectId) {
    fireEvent("CollectSongsChangedEvent", collectSongsPayload(collectId));
}

// Runs on every tick of the timer made in dispatch. An installed runningDownloads_ replaces the
// manager altogether, even when it answers an empty list.
void CVMusicEventJsHandler::onDownloadProgressTimer() {
    std::vector<std::pair<std::string, float>> downloads;
    if (runningDownloads_) {
        downloads = runningDownloads_();
    } else if (CVMusicDownloadManager* manager =
                   downloads_ ? downloads_ : CVMusicManager::sharedDownloadManager()) {
        for (const auto& task : manager->getRunningDownloadTasks()) {
            const CVMusic* song = task->getMusic();
            // One pair is added for each task; a task without a song keeps its place with an empty
            // id.
            downloads.emplace_back(song ? song->songId : std::string(), task->getProgress());
        }
    }
    // Silent while nothing is running, but the timer goes on, so a download started later is
    // reported without a new subscription.
    if (downloads.empty()) return;
    fireEvent("DownloadProgressEvent", downloadProgressPayload(downloads));
}
