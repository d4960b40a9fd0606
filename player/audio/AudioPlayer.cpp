// The engine binding: binding, control, notifications, events, the position poll and the cache files.
#include "audio/AudioPlayer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "AppFolders.h"
#include "CVThread.h"
#include "CVThreadPool.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "ServiceOverride.h"
#include "TextUtils.h"
#include "ToastPresenter.h"
#include "UrlParser.h"
#include "WinError.h"
#include "WinTick.h"
#include "audio/PlayItemFiles.h"

namespace {

constexpr auto kPositionPeriod = std::chrono::milliseconds(80);

int32_t tickNow() { return static_cast<int32_t>(GetTickCount()); }

// Wide on the way to the log, so that paths with any characters arrive whole.
void logLine(const std::string& utf8) { logWString(utf8ToWString(utf8)); }

// A listen-file URL carries its access token in the query: the log gets scheme, host and path only.
std::string loggableSource(const std::string& source) {
    UrlParser url(source);
    url.parse();
    if (url.scheme != "http" && url.scheme != "https") return source;
    return source.substr(0, source.find_first_of("?#"));
}

// The players polling their position, by timer id. A timer fires on the thread that set it, the main
// thread; a player gone meanwhile is simply not found.
std::mutex g_pollersLock;
std::map<UINT_PTR, AudioPlayer*>& pollers() {
    static std::map<UINT_PTR, AudioPlayer*> all;
    return all;
}

}  // namespace

AudioPlayer* AudioPlayer::GetInstance() {
    static AudioPlayer* player = new AudioPlayer(std::string(kEngineLibrary));
    return player;
}

void AudioPlayer::shareServiceTrust(const ServiceOverride* service) {
    // The engine's option for the CA file; a value inherited from elsewhere never widens its trust.
    if (service != nullptr && !service->caFile.empty())
        ::setenv("TRILL_CA_FILE", service->caFile.c_str(), 1);
    else
        ::unsetenv("TRILL_CA_FILE");
}

AudioPlayer::AudioPlayer(IRBMediaPlayer* engine)
    : engine_(engine), cacheWorker_(std::make_unique<CVThread>(false, nullptr)) {
    attachEngine();
}

AudioPlayer::AudioPlayer(const std::string& libraryName)
    : cacheWorker_(std::make_unique<CVThread>(false, nullptr)) {
    bind(libraryName);
    attachEngine();
}

AudioPlayer::~AudioPlayer() {
    // Once this returns the engine calls OnNotify no more.
    if (engine_) engine_->setObserver(nullptr);
    positionListeners_.clear();
    stopPositionTimer();
    cacheWorker_.reset();  // finishes the copies already handed over
    lifeline_.reset();
}

void AudioPlayer::bind(const std::string& libraryName) {
    library_ = LoadLibraryA(libraryName.c_str());
    using Entry = IRBMediaPlayer* (*)();
    auto entry = library_ ? reinterpret_cast<Entry>(GetProcAddress(library_, "GetPlayerDLL")) : nullptr;
    if (!entry) {
        const DWORD code = GetLastError();
        logLine("AudioPlayer: cannot bind " + libraryName + " (error " + std::to_string(code) +
                "): " + plat::library::lastLoaderError());
        if (library_) FreeLibrary(library_);
        library_ = nullptr;
        sendPlaybackReports(PlaybackStatistics::loadFailed(code));
        return;
    }
    // The library stays loaded and the engine is never released: its threads live as long as the process.
    engine_ = entry();
    if (!engine_) logLine("AudioPlayer: " + libraryName + " gave no engine");
}

void AudioPlayer::attachEngine() {
    if (engine_) {
        engine_->init(".");
        engine_->setObserver(this);
    }
    ensureDirectory(getAudioFolder());
}

void AudioPlayer::playAt(int startMs, const std::string& source, const std::string& key,
                         const CVPlayItem* item) {
    if (!engine_) return;
    {
        std::lock_guard guard(lock_);
        playFlag_ = true;
        stats_.beginPlay();
    }
    Setup(source, key, item);
    {
        // Armed after Setup, which discards a position left for another source.
        std::lock_guard guard(lock_);
        seekPending_ = true;
        pendingSeekMs_ = startMs;
    }
    Start();
    const int64_t position = engine_->getCurrentPosition();
    const int duration = engine_->getDuration();
    PlaybackReports reports;
    {
        std::lock_guard guard(lock_);
        stats_.markStart(tickNow(), position, duration);
        if (item_) reports = stats_.playBegun(*item_, source);
    }
    sendPlaybackReports(reports);
}

void AudioPlayer::play(const std::string& source, const std::string& key, const CVPlayItem* item) {
    playAt(0, source, key, item);
}

void AudioPlayer::Setup(const std::string& source, const std::string& key, const CVPlayItem* item) {
    if (!engine_) return;
    const std::string itemCachePath = item ? playitem::cacheFilePath(item->key) : std::string();
    const std::string cacheKey = item && playitem::getsCacheFile(*item, key) ? key : std::string();
    {
        std::unique_lock guard(lock_);
        const bool sameSource =
            source == currentSource_ || (!itemCachePath.empty() && source == itemCachePath);
        if (sameSource && key == currentKey_) {
            guard.unlock();
            logLine("AudioPlayer: Setup -> Pause");
            return;
        }
        if (item) item_ = std::make_unique<CVPlayItem>(*item);
        // Paired with the stop below: its answer adopts the key.
        stopKeys_.push_back(cacheKey);
        ++stopsIssued_;
        state_ = State::Stopped;
        currentSource_ = source;
        dataSource_ = source;
        currentKey_ = key;
        cachedDuration_ = 0;
        ++durationEpoch_;
        seekPending_ = false;
    }
    engine_->stop(0);
    logLine("AudioPlayer: Setup -> Stop");
    // After the stop, which makes the engine forget an earlier cache file.
    if (!cacheKey.empty()) engine_->setCacheFile(playitem::tempCacheFilePath(cacheKey).c_str());
}

void AudioPlayer::Start() {
    if (!engine_) return;
    enum class Action { Resume, Open, Nothing } action;
    std::string source;
    {
        std::lock_guard guard(lock_);
        switch (state_) {
            case State::Paused:
                action = Action::Resume;
                break;
            case State::Idle:
            case State::Stopped:
                action = Action::Open;
                source = dataSource_;
                break;
            default:
                action = Action::Nothing;
                break;
        }
        // A start position goes only with a source this Start opens.
        if (action != Action::Open) seekPending_ = false;
    }
    if (action == Action::Resume) {
        logLine("AudioPlayer: Start -> Resume");
        engine_->resume(1);
    } else if (action == Action::Open) {
        logLine("AudioPlayer: Start -> SetDataSourceAsync: " + loggableSource(source));
        engine_->setDataSourceAsync(source.c_str(), 0);
    }
}

void AudioPlayer::pause() {
    if (!engine_) return;
    {
        std::lock_guard guard(lock_);
        if (state_ != State::Playing) return;
    }
    engine_->pause(1);
    PlaybackReports reports;
    {
        std::lock_guard guard(lock_);
        if (item_) reports = PlaybackStatistics::paused(*item_);
    }
    sendPlaybackReports(reports);
}

void AudioPlayer::stop() {
    if (!engine_) return;
    const int64_t position = engine_->getCurrentPosition();
    const int duration = engine_->getDuration();
    PlaybackReports reports;
    {
        std::lock_guard guard(lock_);
        playFlag_ = false;
        stats_.markEnd(position, duration);
        if (item_) reports = stats_.playEnded(*item_, currentSource_);
        item_.reset();
        // The data source stays: a later Start opens it again from its start.
        currentSource_.clear();
        currentKey_.clear();
        stopKeys_.push_back(std::string());
        ++stopsIssued_;
    }
    sendPlaybackReports(reports);
    engine_->stop(0);
}

bool AudioPlayer::seekTo(int64_t positionMs) { return engine_ && engine_->seekTo(positionMs, 0) >= 0; }

void AudioPlayer::setVolume(int volume) {
    if (!engine_) return;
    logWString(L"声音" + std::to_wstring(volume));
    engine_->setVolume(volume, volume);
}

int AudioPlayer::getDuration() {
    uint64_t epoch;
    {
        std::lock_guard guard(lock_);
        if (cachedDuration_ != 0 || !engine_) return cachedDuration_;
        epoch = durationEpoch_;
    }
    const int duration = engine_->getDuration();
    std::lock_guard guard(lock_);
    if (epoch == durationEpoch_ && cachedDuration_ == 0) cachedDuration_ = duration;
    return duration;
}

int64_t AudioPlayer::getCurrentPosition() { return engine_ ? engine_->getCurrentPosition() : 0; }

bool AudioPlayer::isPlaying() { return getState() == State::Playing; }

AudioPlayer::State AudioPlayer::getState() {
    std::lock_guard guard(lock_);
    return state_;
}

void AudioPlayer::addListener(AbsAudioPlayerListener* listener) { listeners_.push_back(listener); }

void AudioPlayer::removeListener(AbsAudioPlayerListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void AudioPlayer::addPositionListener(PlayerPositionListener* listener) {
    positionListeners_.insert(listener);
    if (positionTimer_ != 0) return;
    logLine("Start Listen position changing");
    positionTimer_ =
        ::SetTimer(nullptr, 0, static_cast<UINT>(kPositionPeriod.count()), &AudioPlayer::onPositionTimer);
    std::lock_guard guard(g_pollersLock);
    pollers()[positionTimer_] = this;
}

void AudioPlayer::removePositionListener(PlayerPositionListener* listener) {
    positionListeners_.erase(listener);
    if (positionListeners_.empty()) stopPositionTimer();
}

void AudioPlayer::stopPositionTimer() {
    if (positionTimer_ == 0) return;
    {
        std::lock_guard guard(g_pollersLock);
        pollers().erase(positionTimer_);
    }
    ::KillTimer(nullptr, positionTimer_);
    positionTimer_ = 0;
    logLine("Stop Listen position changing");
}

void AudioPlayer::onPositionTimer(HWND, UINT, UINT_PTR id, DWORD) {
    AudioPlayer* player = nullptr;
    {
        std::lock_guard guard(g_pollersLock);
        const auto found = pollers().find(id);
        if (found != pollers().end()) player = found->second;
    }
    if (player == nullptr) {
        ::KillTimer(nullptr, id);  // its player ended on another thread
        return;
    }
    player->deliverPosition(player->getCurrentPosition(), player->getDuration());
}

void AudioPlayer::deliverPosition(int64_t position, int duration) {
    const std::vector<PlayerPositionListener*> snapshot(positionListeners_.begin(), positionListeners_.end());
    for (PlayerPositionListener* listener : snapshot) {
        // One listener may remove another while it is told.
        if (positionListeners_.count(listener)) listener->onPositionChanged(position, duration);
    }
}

void AudioPlayer::postEvent(int code, uint64_t generation) {
    runOnThread(mainThreadId(), [alive = alive_, event = AudioEvent{this, code}, generation] {
        if (!alive.expired()) event.player->deliverEvent(event.code, generation);
    });
}

void AudioPlayer::deliverEvent(int code, uint64_t generation) {
    {
        // A completion posted just before the user moved on must not finish the next song.
        std::unique_lock guard(lock_);
        if (generation != stopsIssued_) {
            guard.unlock();
            logLine("AudioPlayer: event " + std::to_string(code) + " of a stopped source dropped");
            return;
        }
    }
    const std::vector<AbsAudioPlayerListener*> snapshot = listeners_;
    for (AbsAudioPlayerListener* listener : snapshot) {
        // A listener removed by an earlier one in this round hears nothing more.
        if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
        logLine("Send AudioEvent: " + std::to_string(code));
        if (listener) listener->onAudioEvent(code);
    }
}

void AudioPlayer::promoteCache() {
    std::string key;
    {
        std::lock_guard guard(lock_);
        key = adoptedKey_;
    }
    if (key.empty()) return;
    // Only the stamp is taken here; the copy runs on the worker, never on the engine's thread.
    std::optional<playitem::FileStamp> stamp = playitem::stampOf(playitem::tempCacheFilePath(key));
    cacheWorker_->postFunction([key, stamp] { playitem::promoteTempCacheFile(key, stamp); });
}

void AudioPlayer::OnLog(const char* utf8Line) {
    if (utf8Line != nullptr) logLine(utf8Line);
}

void AudioPlayer::OnNotify(int message, int first, int second, int) {
    using namespace trill;
    if (message == kNotifyStopped || message == kNotifyClosed) {
        uint64_t generation;
        {
            std::lock_guard guard(lock_);
            state_ = State::Stopped;
            if (!stopKeys_.empty()) {
                adoptedKey_ = stopKeys_.front();
                stopKeys_.pop_front();
            }
            // The stop this answers; later stops are still pending.
            generation = stopsIssued_ - stopKeys_.size();
        }
        logLine(message == kNotifyStopped ? "AudioPlayer ENotifyStop" : "AudioPlayer ENotifyClose");
        postEvent(AudioEvent::kStopped, generation);
        return;
    }
    if (message == kNotifyOutputLost) {
        // Whichever source it came with, the user has to hear about it (once a run: no device stays no
        // device); the song itself plays on, unheard.
        logLine("AudioPlayer: no audio device could be opened; playing without sound");
        if (!outputLossShown_.exchange(true)) toastPresenter().postToast(kNoAudioDeviceToast);
        return;
    }
    if (message == kNotifyCacheCompleted) {
        // Belongs to the source whose stop answer adopted its key, also when a later stop is pending.
        logLine("AudioPlayer ENotifyCacheCompleted");
        promoteCache();
        return;
    }

    bool seek = false;
    int32_t seekMs = 0;
    uint64_t epoch = 0;
    uint64_t generation = 0;
    PlaybackReports reports;
    {
        std::unique_lock guard(lock_);
        // Everything of a source that a pending stop has let go is over: it must not change the state,
        // take the next source's start position or finish the next song.
        if (isStaleLocked()) {
            guard.unlock();
            logLine("AudioPlayer: notification " + std::to_string(message) + " of a stopped source dropped");
            return;
        }
        generation = stopsIssued_;
        switch (message) {
            case kNotifyPrepared:
                state_ = State::Prepared;
                stats_.markPrepared(tickNow());
                seek = seekPending_;
                seekMs = pendingSeekMs_;
                seekPending_ = false;
                break;
            case kNotifyPlaying:
                stats_.markPlaying(tickNow());
                if (!playFlag_ && item_) reports = stats_.playStarted(*item_, currentSource_);
                playFlag_ = true;
                state_ = State::Playing;
                break;
            case kNotifyCompleted:
                playFlag_ = false;
                break;
            case kNotifyPaused:
                state_ = State::Paused;
                break;
            case kNotifyError:
                playFlag_ = false;
                lastError_ = first;
                if (item_) reports = stats_.playFailed(*item_, currentSource_, first);
                break;
            case kNotifyDurationUpdated:
                epoch = durationEpoch_;
                break;
            case kNotifyBufferingStart:
                stats_.countBuffering(tickNow());
                break;
            case kNotifyFirstResponse:
                stats_.markFirstResponse(tickNow());
                break;
            default:
                break;
        }
    }

    switch (message) {
        case kNotifyPrepared:
            logLine("AudioPlayer Prepare");
            postEvent(AudioEvent::kPrepared, generation);
            if (seek) engine_->seekTo(seekMs, 0);
            engine_->start();
            break;
        case kNotifyPlaying:
            logLine("AudioPlayer ENotifyPlay");
            postEvent(AudioEvent::kPlaying, generation);
            break;
        case kNotifyCompleted:
            logLine("AudioPlayer ENotifyComplete");
            postEvent(AudioEvent::kCompleted, generation);
            break;
        case kNotifyPaused:
            logLine("AudioPlayer ENotifyPause");
            postEvent(AudioEvent::kPaused, generation);
            break;
        case kNotifyError:
            logLine("PlayerException. ErrorId: " + std::to_string(first) +
                    "; network statusCode: " + std::to_string(second));
            // The list decides what follows a song that cannot play, and tells the user.
            postEvent(AudioEvent::kFailed, generation);
            break;
        case kNotifyDurationUpdated: {
            logLine("AudioPlayer ENotifyUpdateDuration");
            const int duration = engine_->getDuration();
            std::lock_guard guard(lock_);
            if (epoch == durationEpoch_) cachedDuration_ = duration;
            break;
        }
        case kNotifyBufferingStart:
            logLine("AudioPlayer ENotifyBufferingStart");
            break;
        case kNotifyBufferingDone:
            logLine("AudioPlayer ENotifyBufferingDone");
            break;
        default:
            break;
    }
    sendPlaybackReports(reports);
}
