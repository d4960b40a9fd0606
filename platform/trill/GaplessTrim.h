// The samples a decoder's output loses to the container's gapless information (an encoder's delay at
// the start, its padding at the end, packets an edit list leaves out), for decoders that do not apply
// it themselves: codecpack's decoders get bare packets, libavcodec reads the same information from the
// packets itself. Positions are in samples of the stream's rate from the stream's first packet.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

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
    void pass(int frames, int rate, const std::function<void(int first, int count)>& keep);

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

}  // namespace trill
