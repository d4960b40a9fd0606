// Adaptive prediction of APE frames. All arithmetic wraps at 32 bits, as the stream's encoder did.
#include "ApePredictor.h"

namespace codecpack::ape {
namespace {

inline int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// (v * 31) >> 5, the leaky integrator's decay.
inline int32_t decay(int32_t v) { return mul32(v, 31) >> 5; }
// +1 for negative, -1 for positive values: the direction that moves a coefficient toward less error.
inline int32_t sgn(int32_t v) { return static_cast<int32_t>(v < 0) - static_cast<int32_t>(v > 0); }

}  // namespace

void ApePredictor::reset() {
    for (Channel& c : channels_) {
        c = Channel{};
        c.ma[0] = 360;
        c.ma[1] = 317;
        c.ma[2] = -109;
        c.ma[3] = 98;
    }
}

// `cross` is the other channel's newest output; one-channel frames have no cross stage.
template <bool kCross>
inline __attribute__((always_inline)) int32_t ApePredictor::predict(Channel& c, int32_t residual,
                                                                    int32_t cross) {
    const int32_t a0 = c.stageOne;
    const int32_t a1 = sub32(a0, c.previousA0);
    const int32_t a[4] = {a0, a1, c.aHistory[0], c.aHistory[1]};
    int32_t pa = 0;
    for (int i = 0; i < 4; ++i) pa = add32(pa, mul32(a[i], c.ma[i]));

    int32_t e[5] = {0, 0, 0, 0, 0};
    int32_t stageOne;
    if constexpr (kCross) {
        e[0] = sub32(cross, decay(c.crossMemory));
        c.crossMemory = cross;
        e[1] = sub32(e[0], c.previousE0);
        e[2] = c.eHistory[0];
        e[3] = c.eHistory[1];
        e[4] = c.eHistory[2];
        int32_t pb = 0;
        for (int i = 0; i < 5; ++i) pb = add32(pb, mul32(e[i], c.mb[i]));
        stageOne = add32(residual, add32(pa, pb >> 1) >> 10);
    } else {
        stageOne = add32(residual, pa >> 10);
    }
    c.output = add32(decay(c.output), stageOne);

    // A negative residual adds the signs, a positive one subtracts them, zero leaves the taps alone.
    const int32_t direction = sgn(residual);
    for (int i = 0; i < 4; ++i) c.ma[i] = add32(c.ma[i], direction * sgn(a[i]));
    if constexpr (kCross) {
        for (int i = 0; i < 5; ++i) c.mb[i] = add32(c.mb[i], direction * sgn(e[i]));
    }

    c.previousA0 = a0;
    c.aHistory[1] = c.aHistory[0];
    c.aHistory[0] = a1;
    if constexpr (kCross) {
        c.previousE0 = e[0];
        c.eHistory[2] = c.eHistory[1];
        c.eHistory[1] = c.eHistory[0];
        c.eHistory[0] = e[1];
    }
    c.stageOne = stageOne;
    return c.output;
}

// The loops keep the channel state in locals: the sample stores could otherwise alias it.
void ApePredictor::stereoFrame(int32_t* first, int32_t* second, int count) {
    Channel x = channels_[0];
    Channel y = channels_[1];
    for (int i = 0; i < count; ++i) {
        const int32_t side = predict<true>(x, first[i], y.output);
        const int32_t mid = predict<true>(y, second[i], x.output);
        const int32_t left = sub32(mid, side / 2);
        first[i] = left;
        second[i] = add32(side, left);
    }
    channels_[0] = x;
    channels_[1] = y;
}

void ApePredictor::monoFrame(int32_t* samples, int count) {
    Channel c = channels_[0];
    for (int i = 0; i < count; ++i) samples[i] = predict<false>(c, samples[i], 0);
    channels_[0] = c;
}

}  // namespace codecpack::ape
