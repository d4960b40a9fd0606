// The overlap of consecutive subframes of versions 1 and 2: transition bounds, the sine recurrence,
// the cross-fade and the start delay.
#include "WmaOverlap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaFraction.h"
#include "WmaKernels.h"
#include "WmaVersion.h"

namespace codecpack::wma {
namespace {

// Q30 product, shifted arithmetically (defined for negative values since C++20).
inline int32_t overlapMul30(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 30);
}
inline int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The recurrence's state while it runs.
struct Rotation {
    int32_t s, c, sPrev, cPrev, step;
    explicit Rotation(const WmaChannelState& ch)
        : s(ch.winSin), c(ch.winCos), sPrev(ch.winSinPrev), cPrev(ch.winCosPrev), step(ch.winStep) {}
    Rotation() : Rotation(0, 0, 0, 0, 0) {}
    Rotation(int32_t s0, int32_t c0, int32_t sp, int32_t cp, int32_t st)
        : s(s0), c(c0), sPrev(sp), cPrev(cp), step(st) {}
    void advance() {
        const int32_t newS = add32(sPrev, overlapMul30(step, c));
        const int32_t newC = add32(cPrev, -overlapMul30(step, s));
        sPrev = s;
        cPrev = c;
        s = newS;
        c = newC;
    }
    bool operator==(const Rotation&) const = default;
};

// The recurrence's start for a transition between subframes whose smaller size is n.
Rotation rotationStart(int32_t n) {
    n = std::max<int32_t>(1, n);
    const double theta = 1.5707963267948966 / n;
    const int32_t sine = static_cast<int32_t>(std::sin(theta / 2) * 1073741824.0);
    const int32_t cosine = static_cast<int32_t>(std::cos(theta / 2) * 1073741824.0);
    // For n = 1 the step is sin(pi/2) = 1.0, one past the largest Q31 value: it wraps to INT32_MIN, as the
    // recurrence has always used it, through a 64-bit value instead of an out-of-range float conversion.
    const auto step = static_cast<int64_t>(std::sin(theta) * 2147483648.0);
    return Rotation(sine, cosine, -sine, cosine, static_cast<int32_t>(static_cast<uint32_t>(step)));
}

// The recurrence's values for every power-of-two size up to 2^13, run from the start above for the
// n/2 steps of that size's cross-fade, once per process: the cross-fade then reads them (after
// checking that the channel's recurrence starts there) instead of running the recurrence each time.
// The rows lie one after the other in plain arrays, so the tables hold nothing on the heap and need no
// tearing down: a player's decoding threads may still read them while the process ends.
constexpr int32_t kMaxRotationLog2 = 13;
struct RotationTables {
    // The row of 2^q is the 2^(q-1) words from rowStart(q).
    static size_t rowStart(int32_t q) { return (size_t{1} << (q - 1)) - 1; }
    int32_t cosines[size_t{1} << kMaxRotationLog2];
    int32_t sines[size_t{1} << kMaxRotationLog2];
    // rotationStart(2^q) for q = 0..kMaxRotationLog2 + 1: each subframe asks for one or two of them.
    std::array<Rotation, kMaxRotationLog2 + 2> starts;
    RotationTables() {
        for (size_t q = 0; q < starts.size(); ++q) starts[q] = rotationStart(1 << q);
        for (int32_t q = 1; q <= kMaxRotationLog2; ++q) {
            Rotation r = rotationStart(1 << q);
            const size_t steps = size_t{1} << (q - 1);
            for (size_t k = 0; k < steps; ++k) {
                cosines[rowStart(q) + k] = r.c;
                sines[rowStart(q) + k] = r.s;
                r.advance();
            }
        }
    }
};

const RotationTables& rotationTables() {
    static const RotationTables t;  // built once, thread-safe, read-only afterwards
    return t;
}

// rotationStart(n), from the table for the powers of two.
Rotation rotationStartOf(int32_t n) {
    const auto u = static_cast<uint32_t>(std::max<int32_t>(1, n));
    if (std::has_single_bit(u) && std::countr_zero(u) <= kMaxRotationLog2 + 1)
        return rotationTables().starts[static_cast<size_t>(std::countr_zero(u))];
    return rotationStart(n);
}

int32_t halfTransition(const WmaAudioObject& audio, const WmaChannelState& channel) {
    int32_t start = 0;
    int32_t end = 0;
    wma_overlap_left_bounds(audio, channel.prevSubframeSize, channel.curSubframeSize, &start, &end);
    return (end - start) / 2;
}

// The recurrence's values from the table, for a cross-fade of n samples that starts where the table
// for 2n does; null when there is none or the decoder has no kernels.
struct FadeTable {
    const int32_t* cosines = nullptr;
    const int32_t* sines = nullptr;
};
FadeTable fadeTable(const WmaAudioObject& audio, int32_t n, const Rotation& r) {
    if (n <= 0 || audio.kernels == nullptr) return {};
    const int32_t q = wma_bit_length(static_cast<uint32_t>(n)) + 1;
    if ((1 << (q - 1)) != n || q > kMaxRotationLog2 || !(r == rotationStartOf(2 * n))) return {};
    const RotationTables& t = rotationTables();
    return {t.cosines + RotationTables::rowStart(q), t.sines + RotationTables::rowStart(q)};
}

void crossFade(const WmaAudioObject& audio, int32_t* x, int32_t n, Rotation r, int32_t g) {
    if (n <= 0) return;
    if (const FadeTable t = fadeTable(audio, n, r); t.cosines != nullptr) {
        audio.kernels->crossFade(x, n, t.cosines, t.sines, g);
        return;
    }
    for (int32_t k = 0; k < n; ++k) {
        const int32_t lo = x[-n + k];
        const int32_t hi = x[n - 1 - k];
        x[-n + k] = add32(overlapMul30(r.c, lo), overlapMul30(-r.s, hi)) >> g;
        x[n - 1 - k] = add32(overlapMul30(r.s, lo), overlapMul30(r.c, hi)) >> g;
        r.advance();
    }
}

void reverseSamples(const WmaAudioObject& audio, int32_t* x, int32_t count) {
    if (audio.kernels != nullptr) {
        audio.kernels->reverse(x, count);
    } else {
        std::reverse(x, x + count);
    }
}

void shiftRange(int32_t* x, int32_t from, int32_t to, int32_t g) {
    for (int32_t j = from; j < to; ++j) x[j] >>= g;
}

}  // namespace

void wma_overlap_left_bounds(const WmaAudioObject&, int32_t a, int32_t b, int32_t* start, int32_t* end) {
    if (a < b) {
        *start = (b - a) / 2;
        *end = (a + b) / 2;
    } else {
        *start = 0;
        *end = b;
    }
}

void wma_overlap_right_bounds(const WmaAudioObject&, int32_t, int32_t b, int32_t c, int32_t d, int32_t* start,
                              int32_t* end) {
    if (c < b) {
        *start = d + (b - c) / 2;
        *end = d + (b + c) / 2;
    } else {
        *start = d;
        *end = 2 * d;
    }
}

void wma_init_window_rotation(WmaAudioObject& audio) {
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& ch = audio.channelStates[list[k]];
        const Rotation r = rotationStartOf(std::min(ch.prevSubframeSize, ch.curSubframeSize));
        ch.winSin = r.s;
        ch.winCos = r.c;
        ch.winCosPrev = r.cPrev;
        ch.winSinPrev = r.sPrev;
        ch.winStep = r.step;
    }
}

void wma_cross_fade_plain(int32_t* x, int32_t n, const int32_t* cosines, const int32_t* sines, int32_t g) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t lo = x[-n + k];
        const int32_t hi = x[n - 1 - k];
        x[-n + k] = add32(overlapMul30(cosines[k], lo), overlapMul30(-sines[k], hi)) >> g;
        x[n - 1 - k] = add32(overlapMul30(sines[k], lo), overlapMul30(cosines[k], hi)) >> g;
    }
}

void wma_reverse_plain(int32_t* x, int32_t count) { std::reverse(x, x + std::max(count, 0)); }

// The reversal swaps x[i] and x[cur-1-i]. So the cross-fade's near sample at step k, x[n-1-k] after
// the reversal, is x[cur-n+k] before it, and the word that the step overwrites, x[n-1-k], moves to
// x[cur-n+k]: each step reads and writes its own three words. The words between n and cur-n are only
// swapped, those landing below cur/2 shifted on the way. n <= cur/2 keeps the two sides apart.
void wma_reverse_fade_plain(int32_t* x, int32_t cur, int32_t n, const int32_t* cosines, const int32_t* sines,
                            int32_t g) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t lo = x[-n + k];
        const int32_t hi = x[cur - n + k];
        x[cur - n + k] = x[n - 1 - k];
        x[-n + k] = add32(overlapMul30(cosines[k], lo), overlapMul30(-sines[k], hi)) >> g;
        x[n - 1 - k] = add32(overlapMul30(sines[k], lo), overlapMul30(cosines[k], hi)) >> g;
    }
    for (int32_t i = n; i < cur / 2; ++i) {
        const int32_t a = x[i];
        x[i] = x[cur - 1 - i] >> g;
        x[cur - 1 - i] = a;
    }
}

void wma_overlap_channel(const WmaAudioObject& audio, WmaChannelState& channel) {
    int32_t* x = channel.samples;
    if (x == nullptr || channel.curSubframeSize <= 0) return;
    reverseSamples(audio, x, channel.curSubframeSize);
    crossFade(audio, x, halfTransition(audio, channel), Rotation(channel), audio.coefficientGuardBits);
}

void wma_overlap_channel_pair(const WmaAudioObject& audio, WmaChannelState& first, WmaChannelState& second) {
    const Rotation r(first);
    for (WmaChannelState* ch : {&first, &second}) {
        int32_t* x = ch->samples;
        if (x == nullptr || ch->curSubframeSize <= 0) continue;
        reverseSamples(audio, x, ch->curSubframeSize);
        crossFade(audio, x, halfTransition(audio, *ch), r, audio.coefficientGuardBits);
    }
}

void wma_overlap_channel_to_middle(const WmaAudioObject& audio, WmaChannelState& channel,
                                   const WmaChannelState& rotation) {
    int32_t* x = channel.samples;
    const int32_t cur = channel.curSubframeSize;
    if (x == nullptr || cur <= 0) return;
    const int32_t n = halfTransition(audio, channel);
    const int32_t g = audio.coefficientGuardBits;
    const Rotation r(rotation);
    if (const FadeTable t = fadeTable(audio, n, r);
        t.cosines != nullptr && n <= cur / 2 && g >= 0 && g < 32) {
        audio.kernels->reverseFade(x, cur, n, t.cosines, t.sines, g);
        return;
    }
    reverseSamples(audio, x, cur);
    crossFade(audio, x, n, r, g);
    if (g > 0) shiftRange(x, std::max(n, 0), cur / 2, std::min(g, 31));
}

int32_t wma_overlap_subframe_std(WmaAudioObject& audio, int32_t) {
    const int16_t* list = audio.subframeChannels.data();
    const int32_t count = audio.subframeChannelCount;
    if (count == 2) {
        wma_overlap_channel_pair(audio, audio.channelStates[list[0]], audio.channelStates[list[1]]);
    } else {
        for (int32_t k = 0; k < count; ++k) wma_overlap_channel(audio, audio.channelStates[list[k]]);
    }
    for (int32_t k = 0; k < count; ++k) {
        WmaChannelState& ch = audio.channelStates[list[k]];
        if (ch.samples == nullptr) continue;
        int32_t start = 0;
        int32_t end = 0;
        wma_overlap_right_bounds(audio, 1, ch.curSubframeSize, ch.nextSubframeSize, ch.curSubframeSize,
                                 &start, &end);
        shiftRange(ch.samples, halfTransition(audio, ch), ch.curSubframeSize - (end - start) / 2,
                   audio.coefficientGuardBits);
    }
    return 0;
}

void wma_compute_start_delay(WmaAudioObject& audio, int32_t flag) {
    if (audio.lossless != 0 || audio.channelStates == nullptr || audio.startDelay.empty()) return;
    if (audio.version <= 2) {
        bool silentStart = audio.channelStates[0].tile != nullptr &&
                           audio.channelStates[0].tile->scaleFactorSent != nullptr &&
                           *audio.channelStates[0].tile->scaleFactorSent != 0;
        for (int32_t c = 0; c < audio.channels && silentStart; ++c) {
            const WmaChannelState& ch = audio.channelStates[c];
            silentStart = ch.coded != 0 && ch.hasNonZero == 0;
        }
        int32_t delay;
        if (silentStart) {
            delay = audio.outputWindowLength;
        } else {
            const WmaChannelState& first = audio.channelStates[0];
            const int32_t a = first.tile != nullptr ? wma_to_output_rate(audio, first.tile->sizes[-1]) : 0;
            const int32_t b = first.tile != nullptr ? wma_to_output_rate(audio, first.tile->sizes[0]) : 0;
            int32_t start = 0;
            int32_t end = 0;
            wma_overlap_left_bounds(audio, a, b, &start, &end);
            delay = audio.outputFrameSize / 2 + end - b / 2;
            audio.startDelayComputed = 1;
        }
        for (int32_t c = 0; c < audio.channels; ++c) audio.startDelay.data()[c] = delay;
    } else {
        audio.stages->startDelay(audio, flag);
    }
    if (audio.startupState == 3) audio.startupState = 1;
}

}  // namespace codecpack::wma
