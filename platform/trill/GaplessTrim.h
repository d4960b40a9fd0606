// The samples a decoder's output loses to the container's gapless information (an encoder's delay at
// the start, its padding at the end, packets an edit list leaves out), for decoders that do not apply
// it themselves: codecpack's decoders get bare packets, libavcodec reads the same information from the
// packets itself. Positions are in samples of the stream's rate from the stream's first packet.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>

namespace trill {

class GaplessTrim {
public:
    // rate: the stream's sample rate, the unit of every position.
    explicit GaplessTrim(int rate = 0) : rate_(rate > 0 ? rate : 1) {}

    // What the container says of one packet read (start and duration in samples): `skip` samples of
    // the output from its start on are dropped, the last `padding` samples of its own output too, and
    // all of it when `discard`. The output these describe must not have been handed out yet: packets
    // are told in order, before the decoder gets them.
    void packet(int64_t start, int64_t duration, int64_t skip, int64_t padding, bool discard);

    // After a seek: what was announced belongs to the old place, and where the next output starts is
    // not known until place() says so.
    void reset();
    bool placed() const { return placed_; }
    void place(int64_t position) {
        position_ = position;
        placed_ = true;
    }

    // Passes one block of `frames` frames at `rate` (the decoder's output rate, which a stream may
    // change midway) and calls keep(first, count) for each run of its frames that stays, in order.
    // (A template: it runs for every block, where a std::function would allocate.)
    template <class Keep>
    void pass(int frames, int rate, Keep&& keep);

    // The position the next output starts at, in samples of the stream's rate.
    int64_t position() const { return position_; }

private:
    struct Span {
        int64_t from, until;  // [from, until)
    };
    void drop(int64_t from, int64_t until);

    int64_t rate_;
    std::deque<Span> dropped_;  // in order, disjoint
    int64_t position_ = 0;
    bool placed_ = true;
};

template <class Keep>
void GaplessTrim::pass(int frames, int rate, Keep&& keep) {
    if (frames <= 0) return;
    if (rate <= 0) rate = static_cast<int>(rate_);
    const int64_t end = position_ + (static_cast<int64_t>(frames) * rate_ + rate / 2) / rate;
    // The first frame at or after a position (in samples of the stream's rate) within this block.
    auto frameAt = [&](int64_t at) -> int {
        if (at <= position_) return 0;
        if (at >= end) return frames;
        return static_cast<int>(std::min<int64_t>(frames, ((at - position_) * rate + rate_ - 1) / rate_));
    };
    int first = 0;
    for (const Span& span : dropped_) {
        if (span.until <= position_) continue;
        if (span.from >= end) break;
        const int from = frameAt(span.from), until = frameAt(span.until);
        if (from > first) keep(first, from - first);
        first = std::max(first, until);
    }
    if (first < frames) keep(first, frames - first);
    position_ = end;
    while (!dropped_.empty() && dropped_.front().until <= position_) dropped_.pop_front();
}

}  // namespace trill
