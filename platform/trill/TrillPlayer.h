// The engine behind IRBMediaPlayer: one notifier thread, at most one open source (a PlaybackSession), and
// the settings that outlive sources (volume, effects, the cache file for the next source).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "EffectRack.h"
#include "EngineOptions.h"
#include "IRBMediaPlayer.h"
#include "Notifier.h"

namespace trill {

class PlaybackSession;

class TrillPlayer : public IRBMediaPlayer {
public:
    explicit TrillPlayer(EngineOptions options = {});
    ~TrillPlayer() override;
    TrillPlayer(const TrillPlayer&) = delete;
    TrillPlayer& operator=(const TrillPlayer&) = delete;

    int init(const char* workDir) override;
    void setObserver(IRBMediaPlayerObserver* observer) override;
    int setCacheFile(const char* utf8Path) override;
    int setDataSourceAsync(const char* utf8Source, int flags) override;
    int start() override;
    int pause(int flag) override;
    int resume(int flag) override;
    int stop(int flag) override;
    int64_t seekTo(int64_t ms, int mode) override;
    int64_t getCurrentPosition() override;
    int getDuration() override;
    int setVolume(int left, int right) override;
    int createEffect(const RBEffectUuid& id) override;
    int setEffectParameter(const RBEffectUuid& id, const void* param, int paramSize, const void* value,
                           int valueSize) override;
    int enableEffect(const RBEffectUuid& id) override;
    int resetEffect(const RBEffectUuid& id) override;

    // The output the last source opened ("alsa:NAME", "silent", "fast"); empty before any.
    std::string outputName() const;

private:
    // Ends the open source, if any, without a notification; its pending notifications are dropped.
    void closeSession(uint64_t nextGeneration);

    const EngineOptions options_;
    Notifier notifier_;
    // FFmpeg's log lines come to this engine's log while it is the newest engine.
    const uint64_t ffmpegLog_;
    EffectRack effects_;
    std::atomic<int64_t> position_{0};
    std::atomic<int> duration_{0};
    std::atomic<int> volumeLeft_{65535};
    std::atomic<int> volumeRight_{65535};

    std::mutex control_;  // serialises the control operations; never held while the observer runs
    std::unique_ptr<PlaybackSession> session_;
    std::string cachePath_;
    uint64_t generation_ = 0;

    mutable std::mutex outputMutex_;
    std::string outputName_;
};

}  // namespace trill
