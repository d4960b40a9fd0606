// The clock-paced silent output keeps about a tenth of a second queued, like a small device buffer.
#include "SilentSink.h"

#include <algorithm>

namespace trill {

namespace {
constexpr int64_t kQueuedFrames = kOutputRate / 10;
}

int64_t SilentSink::played(Clock::time_point now) const {
    if (!paced_) return written_;
    if (paused_) return anchorPlayed_;
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - anchor_).count();
    int64_t played = anchorPlayed_ + elapsed * kOutputRate / 1000000;
    return std::min(played, written_);
}

long SilentSink::write(const int16_t*, long frames) {
    if (frames <= 0) return 0;
    if (!paced_) {
        written_ += frames;
        return frames;
    }
    Clock::time_point now = Clock::now();
    int64_t heard = played(now);
    // An empty queue means the imagined device ran dry: its clock starts again from here, with no credit.
    if (heard >= written_) {
        anchor_ = now;
        anchorPlayed_ = written_;
        heard = written_;
    }
    int64_t room = kQueuedFrames - (written_ - heard);
    if (room <= 0) return 0;
    long taken = static_cast<long>(std::min<int64_t>(frames, room));
    written_ += taken;
    return taken;
}

long SilentSink::pendingFrames() { return static_cast<long>(written_ - played(Clock::now())); }

std::chrono::microseconds SilentSink::retryAfter() const {
    return paced_ ? std::chrono::microseconds(20000) : std::chrono::microseconds(0);
}

void SilentSink::pause() {
    if (paused_) return;
    anchorPlayed_ = played(Clock::now());
    paused_ = true;
}

void SilentSink::resume() {
    if (!paused_) return;
    anchor_ = Clock::now();
    paused_ = false;
}

void SilentSink::flush() {
    Clock::time_point now = Clock::now();
    written_ = played(now);
    anchorPlayed_ = written_;
    anchor_ = now;
}

}  // namespace trill
