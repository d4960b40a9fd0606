// Adaptive prediction of APE frames. All arithmetic wraps at 32 bits, as the stream's encoder did.
#include "ApePredictor.h"

namespace codecpack::ape {
namespace {

inline int32_t add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// (v * 31) >> 5, the leaky integrator's decay.
inline int32_t decay(int32_t v) { return mul32(v, 31) >> 5; }
// +1 for negative, -1 for positive values: the direction that moves a coefficient toward less error.
inline int32_t sgn(int32_t v) { return v < 0 ? 1 : (v > 0 ? -1 : 0); }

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
inline __attribute__((always_inline)) int32_t ApePredictor::predict(Channel& c, int32_t residual, int32_t cross) {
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

    if (residual != 0) {
        const int32_t direction = residual < 0 ? 1 : -1;
        for (int i = 0; i < 4; ++i) c.ma[i] = add32(c.ma[i], direction * sgn(a[i]));
        if constexpr (kCross) {
            for (int i = 0; i < 5; ++i) c.mb[i] = add32(c.mb[i], direction * sgn(e[i]));
        }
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

void ApePredictor::stereo(int32_t& first, int32_t& second) {
    Channel& x = channels_[0];
    Channel& y = channels_[1];
    first = predict<true>(x, first, y.output);
    second = predict<true>(y, second, x.output);
}

int32_t ApePredictor::mono(int32_t residual) { return predict<false>(channels_[0], residual, 0); }

}  // namespace codecpack::ape
