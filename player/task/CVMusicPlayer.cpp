// Resolving a song to its play item, re-fetching and signing in, and the play reports.
#include "task/CVMusicPlayer.h"

#include <algorithm>
#include <map>
#include <memory>

#include "CVListenFile.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVMusicOperationHandler.h"
#include "CVNotificationCenter.h"
#include "CVSettingsCache.h"
#include "CVTaskQueen.h"
#include "CVThreadPool.h"
#include "FileUtils.h"
#include "GatuCalls.h"
#include "LoginManager.h"
#include "TextUtils.h"
#include "ToastPresenter.h"
#include "UserSession.h"
#include "WinInternet.h"
#include "audio/AudioPlayer.h"
#include "audio/PlayItemFiles.h"

namespace {

const char kLoginNotification[] = "login";
const char kCurrentInfoChanged[] = "cv_music_play_curInfoChange";
const char kPlayLogType[] = "21";
const wchar_t kImportedFileGone[] = L"检测到导入的音频文件已经被删除，自动为你清理";
const wchar_t kDownloadedFileGone[] = L"检测到下载的歌曲文件已经被删除，自动为你播放在线音频";
const wchar_t kOffline[] = L"网络错误，无法播放";
const wchar_t kNoCopyright[] = L"鸣小鹊正在努力争取这首歌的版权";

CVMusicPlayer::QueueRemoval& queueRemoval() {
    static CVMusicPlayer::QueueRemoval removal;
    return removal;
}

CVMusicLibrary* library() { return CVMusicManager::sharedMusicLibrary(); }

}  // namespace

void CVMusicPlayer::setQueueRemoval(QueueRemoval removal) { queueRemoval() = std::move(removal); }

CVMusicPlayer::CVMusicPlayer(CVMusic* song, AudioPlayer* player)
    : song_(song),
      player_(player),
      chosenQuality_(song->getAvailableQuality(CVSettingsCache::getVoiceQuality())) {}

CVMusicPlayer::~CVMusicPlayer() {
    if (requestId_ != 0) library()->cancelRequire(requestId_);
}

void CVMusicPlayer::run() {
    reportPlay("1");
    refetched_ = false;
    prepare("", true, true, nullptr, false);
}

void CVMusicPlayer::stop() {
    cancelPending();
    if (player_) player_->stop();
}

void CVMusicPlayer::pause() {
    if (player_) player_->pause();
}

void CVMusicPlayer::finish() {
    reportPlay("120");
    CVTask::finish();
}

void CVMusicPlayer::seek(int64_t positionMs) {
    if (player_) player_->seekTo(positionMs);
}

void CVMusicPlayer::changeQuality(const std::string& quality, CVMusicOperationHandler* handler) {
    refetched_ = false;
    prepare(quality, false, false, handler, true);
}

void CVMusicPlayer::setup() {
    refetched_ = false;
    loadIntoEngine();
}

void CVMusicPlayer::loadIntoEngine() {
    pendingPrepare_ = false;
    const std::optional<CVPlayItem> item = resolvePlayItem("", true, nullptr, false);
    if (item && player_) player_->Setup(item->source, item->key, &*item);
}

void CVMusicPlayer::prepare(const std::string& quality, bool play, bool orLower,
                            CVMusicOperationHandler* handler, bool askLogin) {
    orLower_ = orLower;
    requestedQuality_ = quality;
    handler_ = handler;
    play_ = play;
    pendingPrepare_ = true;

    if (song_->isLocal() && !fileExists(utf8ToWString(song_->localPath))) {
        library()->deleteLocalMusic({std::to_string(song_->autoId)});
        if (song_->songId.empty()) {
            // An imported file that has gone: its row and its place in the queue go too.
            removeFromQueueLater();
            toastPresenter().postToast(kImportedFileGone);
            return;
        }
        // A downloaded song whose file has gone plays from the service again.
        song_->clearLocalFile();
        toastPresenter().postToast(kDownloadedFileGone);
    }

    const std::optional<CVPlayItem> item = resolvePlayItem(quality, orLower, handler, askLogin);
    if (!item || !player_) return;
    // A cache file or a later connection may still serve it: the engine is asked all the same.
    if (!item->fromFile && !InternetGetConnectedState(nullptr, 0)) toastPresenter().postToast(kOffline);
    if (play)
        player_->play(item->source, item->key, &*item);
    else
        player_->playAt(static_cast<int>(player_->getCurrentPosition()), item->source, item->key, &*item);
}

std::optional<CVPlayItem> CVMusicPlayer::resolvePlayItem(const std::string& quality, bool orLower,
                                                         CVMusicOperationHandler* handler, bool askLogin) {
    std::optional<CVPlayItem> item;
    if (song_->isLocal()) {
        item.emplace();
        item->quality = CVSettingsCache::getVoiceQuality();
        item->source = song_->localPath;
        item->key = "audio-" + std::to_string(song_->autoId);
        item->fromFile = true;
    } else {
        const std::string asked = quality.empty() ? CVSettingsCache::getVoiceQuality() : quality;
        CVListenFile* file = nullptr;
        if (song_->checkPurview(CVMusic::kListen, asked, orLower, &file) && file) {
            item.emplace();
            item->quality = asked;
            item->source = file->listenFile;
            // The key names the content: the quality of the listen file chosen, which may be lower than
            // the one asked for, so that a cached lower quality is never served as a higher one.
            item->key = "song-" + song_->songId + "-" + file->quality;
            chosenQuality_ = file->quality;
            if (!song_->songId.empty()) {
                const std::string cached = playitem::cacheFilePath(item->key);
                if (!cached.empty() && fileExists(utf8ToWString(cached))) {
                    item->source = cached;
                    item->fromFile = true;
                }
            }
            CVNotificationCenter::GetInstance()->postNotification(kCurrentInfoChanged, 0);
        } else if (askLogin) {
            if (LoginManager::getInstance()->isLogin()) {
                if (!refetchMusic()) answerError(handler, CVMusicOperationHandler::kNotFetched);
            } else {
                const int id = subscriptions_.subscribe(kLoginNotification, this);
                LoginManager::getInstance()->postShowLogin(id);
            }
        } else if (song_->expired) {
            if (!refetchMusic()) answerError(handler, CVMusicOperationHandler::kNotFetched);
        } else if (file) {
            const int32_t role = file->getUpgradeRole(CVMusic::kListen);
            if (role >= 1 && role <= 4) answerError(handler, role - 1);
        } else {
            toastPresenter().postToast(kNoCopyright);
            answerError(handler, CVMusicOperationHandler::kNoRightRole1);
        }
    }
    if (!item) return item;
    item->length = song_->length;
    item->songId = song_->songId;
    item->songName = song_->songName;
    answerResult(handler);
    return item;
}

bool CVMusicPlayer::refetchMusic() {
    // One re-fetch per call from outside: a record whose listen file is again judged expired (no expiry
    // given, or a clock ahead of the service's) would otherwise be fetched for ever.
    if (refetched_) return false;
    refetched_ = true;
    if (requestId_ != 0) library()->cancelRequire(requestId_);
    requestId_ = 0;
    const CVMusicLibrary::Options options = {{L"requireRemote", L"1"}};
    // The library may answer at once, inside the call, with the tag -1.
    const int requestId = library()->requireSongs({song_->songId}, this, -1, &options);
    requestId_ = requestId;
    return true;
}

void CVMusicPlayer::onMusicsFetched(int requestId, std::vector<CVMusic*> musics, bool ok) {
    if (requestId != -1 && (requestId == 0 || requestId != requestId_)) return;
    if (requestId == requestId_) requestId_ = 0;
    if (!isCurrentTask()) return;
    // A reply without the song (ok false) is the empty reply: the record was not fetched.
    if (!ok || musics.empty()) {
        answerError(handler_, CVMusicOperationHandler::kNotFetched);
        return;
    }
    if (pendingPrepare_)
        prepare(requestedQuality_, play_, orLower_, handler_, false);
    else
        loadIntoEngine();
}

void CVMusicPlayer::onFetchFailed() {
    if (requestId_ == 0) return;
    requestId_ = 0;
    if (isCurrentTask()) answerError(handler_, CVMusicOperationHandler::kNotFetched);
}

void CVMusicPlayer::onSubscribedNotification(const std::string& name, intptr_t argument) {
    if (name != kLoginNotification || !argument || !isCurrentTask()) return;
    // The sign-in flow's answer, valid for this call only.
    const auto* result = reinterpret_cast<const std::map<std::string, bool>*>(argument);
    const auto success = result->find("success");
    if (success == result->end() || !success->second) return;
    refetched_ = false;
    prepare(requestedQuality_, play_, orLower_, handler_, true);
}

void CVMusicPlayer::cancelPending() {
    if (requestId_ != 0) library()->cancelRequire(requestId_);
    requestId_ = 0;
    subscriptions_.removeAll();
}

void CVMusicPlayer::reportPlay(const std::string& startPoint) {
    const std::string userId = userSession().getUserIdOrEmpty();
    if (userId.empty() || song_->isLocal()) return;
    gatuAddPlayLog(song_->songId, "", userId, kPlayLogType, startPoint, nullptr);
}

bool CVMusicPlayer::isCurrentTask() {
    CVTaskQueen* queue = getQueue();
    return !queue || queue->getCurrentTask().get() == this;
}

void CVMusicPlayer::removeFromQueueLater() {
    // Later, on the main thread, and holding the task: a removal may stop or start tasks, which must not
    // happen inside this task's own prepare.
    std::shared_ptr<CVTask> self = weak_from_this().lock();
    if (!self) return;
    runOnThread(mainThreadId(), [self] {
        CVTaskQueen* queue = self->getQueue();
        if (!queue) return;
        const CVTaskQueen::TaskList tasks = queue->getTasks();
        const auto it = std::find(tasks.begin(), tasks.end(), self);
        if (it == tasks.end()) return;  // it has left its queue meanwhile
        const QueueRemoval& removal = queueRemoval();
        if (removal && removal(queue, static_cast<int>(it - tasks.begin()))) return;
        queue->removeTask(self);
    });
}

void CVMusicPlayer::answerResult(CVMusicOperationHandler* handler) {
    if (!handler) return;
    if (handler == handler_) handler_ = nullptr;
    handler->onResult(0, 0, nullptr);
}

void CVMusicPlayer::answerError(CVMusicOperationHandler* handler, int type) {
    if (!handler) return;
    if (handler == handler_) handler_ = nullptr;
    handler->onError(0, 0, type);
}
