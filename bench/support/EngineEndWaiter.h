// What a bare client of the audio engine does to play a source to its end: it starts the source once
// the engine has prepared it, and waits for the completion (or an error) with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "IRBMediaPlayer.h"

namespace corvo_bench {

class EngineEndWaiter : public IRBMediaPlayerObserver {
public:
    explicit EngineEndWaiter(IRBMediaPlayer& engine) : engine_(engine) {}

    void OnNotify(int message, int, int, int) override {
        if (message == trill::kNotifyPrepared) engine_.start();
        if (message != trill::kNotifyCompleted && message != trill::kNotifyError) return;
        std::lock_guard lock(mutex_);
        ended_ = true;
        ok_ = message == trill::kNotifyCompleted;
        changed_.notify_all();
    }
    // Forgets the last end, before the next source is set.
    void rearm() {
        std::lock_guard lock(mutex_);
        ended_ = ok_ = false;
    }
    // True when the source played to its end; false on an error or when no end came within the limit.
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return ended_; });
        return ok_;
    }

private:
    IRBMediaPlayer& engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false, ok_ = false;
};

}  // namespace corvo_bench
