// An output without a device: either paced by the steady clock as a sound card would be, or taking
// everything at once (tests), in which case the position is simply the count of frames taken.
#pragma once

#include <chrono>

#include "AudioSink.h"

namespace trill {

class SilentSink : public AudioSink {
public:
    using Clock = std::chrono::steady_clock;

    explicit SilentSink(bool paced) : paced_(paced) {}

    std::string name() const override { return paced_ ? "silent" : "fast"; }
    long write(const int16_t* pcm, long frames) override;
    long pendingFrames() override;
    std::chrono::microseconds retryAfter() const override;
    void pause() override;
    void resume() override;
    void flush() override;

private:
    // Frames the imagined device has played by now.
    int64_t played(Clock::time_point now) const;

    const bool paced_;
    bool paused_ = false;
    int64_t written_ = 0;
    int64_t anchorPlayed_ = 0;
    Clock::time_point anchor_ = Clock::now();
};

}  // namespace trill
