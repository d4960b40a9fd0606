// The owner of the audio engine: binds the engine's library by name, drives it, keeps the player state,
// turns the engine's notifications into player events on the main thread, polls the play position for
// position listeners, hands streamed songs a cache file and keeps a complete one as the song's per-item
// cache file, and measures each play for the usage statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "IRBMediaPlayer.h"
#include "WinLibrary.h"
#include "WinMessages.h"
#include "audio/AbsAudioPlayerListener.h"
#include "audio/AudioEvent.h"
#include "audio/CVPlayItem.h"
#include "audio/PlaybackStatistics.h"
#include "audio/PlayerPositionListener.h"

class CVThread;
struct ServiceOverride;

// Control operations, both listener lists and every listener call belong to the main thread. OnNotify
// runs on the engine's notifier thread; the state, the play flag, the pending seek, the cached duration,
// the held item and the statistics are shared with it under one lock, which is never held while the
// engine or the usage tracker is called. The position poll is a timer of the main thread's message loop.
//
// Without an engine (the library or its entry point missing) every operation does nothing and answers
// its neutral value: state 0, seekTo false, durations and positions 0.
class AudioPlayer : public IRBMediaPlayerObserver {
public:
    enum class State : int { Idle = 0, Prepared = 1, Playing = 2, Paused = 3, Stopped = 4 };

    // The library the process-wide player binds: libtrill beside the program.
    static constexpr const char* kEngineLibrary = "libtrill.dll";
    // Shown once per player when the engine plays without a sound device.
    static constexpr const wchar_t* kNoAudioDeviceToast = L"无法打开音频设备，当前播放没有声音";

    // The process-wide player, made and bound on the first call (on the main thread, at start-up) and
    // never destroyed.
    static AudioPlayer* GetInstance();
    // The engine trusts what every other HTTPS client of the program trusts: the CA file the service
    // override names (null, or none named: the system's alone). The engine reads it from its environment
    // when it is first bound, so this runs before any thread starts.
    static void shareServiceTrust(const ServiceOverride* service);

    // A player over an engine the caller keeps alive longer than the player (tests).
    explicit AudioPlayer(IRBMediaPlayer* engine);
    // A player that binds the named library as the process-wide one binds libtrill; a failure is
    // logged with the loader's text and reported once as the "loadfail" event.
    explicit AudioPlayer(const std::string& libraryName);
    // Clears the engine's observer and ends the position thread; events and ticks still on their way to
    // the main thread are dropped, and cache copies already begun are finished first.
    ~AudioPlayer();

    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Opens and starts the item (never null) at the position. When that source and key are set up
    // already, a paused song resumes and a playing one goes on.
    void playAt(int startMs, const std::string& source, const std::string& key, const CVPlayItem* item);
    void play(const std::string& source, const std::string& key, const CVPlayItem* item);
    // Sets the song up without starting it (state 4). Without an item the held copy stays and no cache
    // file is set.
    void Setup(const std::string& source, const std::string& key, const CVPlayItem* item);
    // Resumes in state 3; opens the data source in states 0 and 4 (after stop: the same source from its
    // start); nothing in states 1 and 2.
    void Start();
    // Only while playing; the state follows the engine's confirmation.
    void pause();
    // Ends the current song; the state follows the engine's answer.
    void stop();
    bool seekTo(int64_t positionMs);
    // 0..65535 for both channels.
    void setVolume(int volume);
    // Cached until the next Setup or duration update; asked from the engine while it is 0.
    int getDuration();
    int64_t getCurrentPosition();
    bool isPlaying();
    State getState();
    // Null when binding failed. The effects reach the engine through it.
    IRBMediaPlayer* getEngine() const { return engine_; }

    // Appended; a listener added twice hears every event twice.
    void addListener(AbsAudioPlayerListener* listener);
    // Removes every entry of the listener.
    void removeListener(AbsAudioPlayerListener* listener);
    // The position timer runs while at least one position listener is registered.
    void addPositionListener(PlayerPositionListener* listener);
    void removePositionListener(PlayerPositionListener* listener);

    void OnNotify(int message, int first, int second, int third) override;
    // The engine's own lines (which decoder plays a song, and why) go to the program's log.
    void OnLog(const char* utf8Line) override;
    // The engine's error id (trill::Error) of the last failed song, 0 before any.
    int lastError() const { return lastError_.load(); }

private:
    void attachEngine();
    void bind(const std::string& libraryName);
    // generation: the number of stops issued when the event's notification came; an event whose
    // source a later stop let go meanwhile is not delivered.
    void postEvent(int code, uint64_t generation);
    void deliverEvent(int code, uint64_t generation);
    void deliverPosition(int64_t position, int duration);
    static void onPositionTimer(HWND, UINT, UINT_PTR id, DWORD);
    void stopPositionTimer();
    void promoteCache();
    // True when the notification belongs to a source the player has already stopped: a stop it issued
    // is not answered yet. Lock held.
    bool isStaleLocked() const { return !stopKeys_.empty(); }

    IRBMediaPlayer* engine_ = nullptr;
    HMODULE library_ = nullptr;  // kept loaded for the life of the player

    std::mutex lock_;
    State state_ = State::Idle;
    bool playFlag_ = false;
    std::string currentKey_;
    std::string currentSource_;
    std::string dataSource_;
    std::unique_ptr<CVPlayItem> item_;
    int cachedDuration_ = 0;
    uint64_t durationEpoch_ = 0;  // grows with every Setup, so a late answer is not cached for the next
    bool seekPending_ = false;
    int32_t pendingSeekMs_ = 0;
    PlaybackStatistics stats_;
    // The cache key set right after each stop the player issued (empty when none), oldest first; the
    // engine answers every stop with one notification 9, which adopts the key.
    std::deque<std::string> stopKeys_;
    uint64_t stopsIssued_ = 0;
    std::string adoptedKey_;  // the key whose temporary file notification 23 announces

    std::vector<AbsAudioPlayerListener*> listeners_;  // main thread only
    std::atomic<bool> outputLossShown_{false};
    std::atomic<int> lastError_{0};

    std::set<PlayerPositionListener*> positionListeners_;  // main thread only
    UINT_PTR positionTimer_ = 0;                           // 0: not polling

    std::unique_ptr<CVThread> cacheWorker_;
    // Work posted to the main thread holds a weak reference: it finds the player gone and does nothing.
    std::shared_ptr<int> lifeline_ = std::make_shared<int>(0);
    const std::weak_ptr<int> alive_ = lifeline_;
};
