// The AVX2 forms of the lossless filters' kernels (WmaKernels.h): the sign-LMS dot products (16-bit
// history through pairwise 16-bit products, 24-bit history through 32-bit products), the coefficient
// update sixteen 16-bit lanes at a time, the step scaling eight words at a time, and whole filter
// runs. Every sum and product wraps modulo 2^32 (or 2^16) exactly as the plain forms', so both give
// the same bits.
#include "cpu.h"

#if defined(CODECPACK_X86)

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "WmaChannelState.h"
#include "WmaKernels.h"
#include "WmaLossless.h"
#include "WmaLosslessX86.h"
#include "WmaX86.h"

namespace codecpack::wma {

using namespace x86;

namespace {

WMA_AVX2_INLINE uint32_t horizontalSum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

WMA_AVX2_INLINE __m256i load16(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
WMA_AVX2_INLINE __m128i load8(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The per-sample bookkeeping every run shares once the prediction sum s is known: the output, the
// history and update entries at the new position, the decay of the older update entries.
template <typename H>
struct RunState {
    H* hist;
    int16_t* upd;
    int32_t n;
    int32_t p;
    int32_t shift;
    int32_t o16;
    int32_t o8;
    int16_t speed;
    int32_t low;
    int32_t high;

    WMA_AVX2_INLINE int32_t advance(int32_t e, uint32_t s) {
        const int32_t y = static_cast<int32_t>(static_cast<uint32_t>(e) +
                                               static_cast<uint32_t>(static_cast<int32_t>(s) >> shift));
        if (p == 0) {
            std::memcpy(hist + n, hist, sizeof(H) * static_cast<size_t>(n));
            std::memcpy(upd + n, upd, sizeof(int16_t) * static_cast<size_t>(n));
            p = n - 1;
        } else {
            --p;
        }
        hist[p] = static_cast<H>(std::clamp(y, low, high));
        upd[p] = static_cast<int16_t>(y > 0 ? speed : (y < 0 ? -speed : 0));
        upd[p + o16] = static_cast<int16_t>(upd[p + o16] >> 2);
        upd[p + o8] = static_cast<int16_t>(upd[p + o8] >> 1);
        return y;
    }
};

template <typename H>
WMA_AVX2_INLINE RunState<H> runState(CdlmsFilter& f, int32_t low, int32_t high) {
    return RunState<H>{reinterpret_cast<H*>(f.history.data()),
                       f.updates.data(),
                       f.order,
                       f.position,
                       f.scaling,
                       f.order16,
                       f.order8,
                       f.speed,
                       low,
                       high};
}

// The update's direction: psign keeps, negates or zeroes the update entries by the residue's sign,
// and adding the negation wraps to the same 16 bits as subtracting.
WMA_AVX2_INLINE int16_t signOf(int32_t e) { return static_cast<int16_t>(e > 0 ? 1 : (e < 0 ? -1 : 0)); }

// One step of a 16 x V-entry window held in registers: every entry moves up by one, the last drops
// out and the top word of `first`'s high half enters at the front. alignr takes each lane's word from the
// lane below, the permute supplies that lane.
template <int V>
WMA_AVX2_INLINE void shiftIn(__m256i (&w)[V], __m256i first) {
    for (int v = V - 1; v >= 1; --v)
        w[v] = _mm256_alignr_epi8(w[v], _mm256_permute2x128_si256(w[v], w[v - 1], 0x03), 14);
    w[0] = _mm256_alignr_epi8(w[0], _mm256_permute2x128_si256(w[0], first, 0x03), 14);
}

// Orders of 16 x V taps up to 128 keep the coefficients in registers for the whole run, and the
// front of the history and update windows (where the last samples stored their entries): reading
// those back from memory would wait for the stores. The rest of the windows is read from memory,
// which gets the same stores as the plain form, so a later run, a speed change or a reset finds the
// same entries. The newest history entry is left out of the vector product (its lane is held at 0)
// and added as a scalar product: the vector sum then depends on outputs two samples old at the
// latest. The update is fused with the product: both use the entries at the same position, the
// product the coefficients before the update.
template <int V>
struct Held {
    // The lanes of the update window that decay as they pass: entry order/16 is quartered, order/8
    // halved; the update vectors up to the halved one stay in registers.
    static constexpr int kQuarter = V;
    static constexpr int kHalf = 2 * V;
    static constexpr int kHeldUpdates = kHalf / 16 + 1;

    RunState<int16_t> r;
    int16_t* coefs;
    __m256i c[V];
    __m256i z;                // the history window's first vector, its newest entry's lane 0
    __m256i u[kHeldUpdates];  // the update window's first vectors
    int32_t w0;               // newest history entry
    int16_t c0;               // lane 0 of c[0]
    int16_t u0;               // lane 0 of u[0]
    uint32_t rounding;
    __m256i quarterMask;
    __m256i halfMask;

    WMA_AVX2_INLINE explicit Held(CdlmsFilter& f)
        : r(runState<int16_t>(f, -32768, 32767)), coefs(f.coefs.data()) {
        for (int v = 0; v < V; ++v) c[v] = load16(coefs + 16 * v);
        for (int v = 0; v < kHeldUpdates; ++v) u[v] = load16(r.upd + r.p + 16 * v);
        const __m256i notFirst =
            _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        z = _mm256_and_si256(load16(r.hist + r.p), notFirst);
        w0 = r.hist[r.p];
        c0 = coefs[0];
        u0 = r.upd[r.p];
        alignas(32) int16_t lanes[2][16 * V] = {};
        lanes[0][kQuarter] = -1;
        lanes[1][kHalf] = -1;
        quarterMask = load16(lanes[0] + 16 * (kQuarter / 16));
        halfMask = load16(lanes[1] + 16 * (kHalf / 16));
        rounding = static_cast<uint32_t>(f.rounding);
    }

    WMA_AVX2_INLINE int32_t step(int32_t e) {
        const int16_t sg = signOf(e);
        const int16_t* h = r.hist + r.p;
        const int16_t* up = r.upd + r.p;
        // Two sums, so that the additions after the first product do not wait for one another.
        __m256i even = _mm256_madd_epi16(c[0], z);
        __m256i odd = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int v = 1; v < V; ++v) {
            const __m256i m = _mm256_madd_epi16(c[v], load16(h + 16 * v));
            if (v % 2 == 0) {
                even = _mm256_add_epi32(even, m);
            } else {
                odd = _mm256_add_epi32(odd, m);
            }
        }
        const __m256i sum = V > 1 ? _mm256_add_epi32(even, odd) : even;
        const uint32_t s =
            rounding + horizontalSum(sum) + static_cast<uint32_t>(c0) * static_cast<uint32_t>(w0);
        const __m256i sign = _mm256_set1_epi16(sg);
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            c[v] = _mm256_add_epi16(c[v],
                                    _mm256_sign_epi16(v < kHeldUpdates ? u[v] : load16(up + 16 * v), sign));
        c0 = static_cast<int16_t>(c0 + sg * u0);
        const int32_t y = r.advance(e, s);
        // The entry that was newest takes its lane, then the held windows move on.
        __m256i zs[1] = {_mm256_or_si256(z, _mm256_zextsi128_si256(_mm_cvtsi32_si128(w0 & 0xFFFF)))};
        shiftIn(zs, _mm256_setzero_si256());
        z = zs[0];
        w0 = std::clamp(y, -32768, 32767);
        u0 = static_cast<int16_t>(y > 0 ? r.speed : (y < 0 ? -r.speed : 0));
        shiftIn(u, _mm256_set1_epi16(u0));
        u[kQuarter / 16] =
            _mm256_blendv_epi8(u[kQuarter / 16], _mm256_srai_epi16(u[kQuarter / 16], 2), quarterMask);
        u[kHalf / 16] = _mm256_blendv_epi8(u[kHalf / 16], _mm256_srai_epi16(u[kHalf / 16], 1), halfMask);
        return y;
    }

    WMA_AVX2_INLINE void finish(CdlmsFilter& f) {
        for (int v = 0; v < V; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefs + 16 * v), c[v]);
        f.position = r.p;
    }
};

template <int V>
CODECPACK_TARGET_AVX2 void run16Held(CdlmsFilter& f, int32_t* x, int32_t count) {
    Held<V> h(f);
    for (int32_t i = 0; i < count; ++i) x[i] = h.step(x[i]);
    h.finish(f);
}

// Two filters of a cascade in one pass: the second filters each output of the first at once. Their
// chains from sample to sample are independent, so the processor runs them side by side.
template <int A, int B>
CODECPACK_TARGET_AVX2 void run16HeldPair(CdlmsFilter& first, CdlmsFilter& second, int32_t* x, int32_t count) {
    Held<A> a(first);
    Held<B> b(second);
    for (int32_t i = 0; i < count; ++i) x[i] = b.step(a.step(x[i]));
    a.finish(first);
    b.finish(second);
}

// The held width of an order: 0 when it is not held.
int heldWidth(int32_t order) { return order >= 16 && order <= 128 && order % 16 == 0 ? order / 16 : 0; }

template <int A>
CODECPACK_TARGET_AVX2 bool pairWith(CdlmsFilter& first, CdlmsFilter& second, int32_t* x, int32_t count) {
    switch (heldWidth(second.order)) {
        case 1:
            return run16HeldPair<A, 1>(first, second, x, count), true;
        case 2:
            return run16HeldPair<A, 2>(first, second, x, count), true;
        case 4:
            return run16HeldPair<A, 4>(first, second, x, count), true;
        case 8:
            return run16HeldPair<A, 8>(first, second, x, count), true;
        default:
            return false;
    }
}

// What the two history widths do differently in a run over any order: how many taps one vector
// takes, and how it forms their products and moves their coefficients.
struct Taps16 {  // 16-bit history: pairwise 16-bit products, sixteen taps a vector
    using History = int16_t;
    static constexpr int32_t kTaps = 16;
    static constexpr int32_t kLow = -32768;
    static constexpr int32_t kHigh = 32767;

    WMA_AVX2_INLINE static __m256i signs(int16_t sg) { return _mm256_set1_epi16(sg); }
    WMA_AVX2_INLINE static __m256i step(int16_t* coefs, const int16_t* h, const int16_t* u, __m256i sign,
                                        __m256i acc) {
        const __m256i c = load16(coefs);
        const __m256i sum = _mm256_add_epi32(acc, _mm256_madd_epi16(c, load16(h)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefs),
                            _mm256_add_epi16(c, _mm256_sign_epi16(load16(u), sign)));
        return sum;
    }
};

struct Taps32 {  // 24-bit history: 32-bit products, the coefficients widened eight at a time
    using History = int32_t;
    static constexpr int32_t kTaps = 8;
    static constexpr int32_t kLow = -8388608;
    static constexpr int32_t kHigh = 8388607;

    WMA_AVX2_INLINE static __m128i signs(int16_t sg) { return _mm_set1_epi16(sg); }
    WMA_AVX2_INLINE static __m256i step(int16_t* coefs, const int32_t* h, const int16_t* u, __m128i sign,
                                        __m256i acc) {
        const __m128i c = load8(coefs);
        const __m256i sum = _mm256_add_epi32(acc, _mm256_mullo_epi32(_mm256_cvtepi16_epi32(c), load(h)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coefs), _mm_add_epi16(c, _mm_sign_epi16(load8(u), sign)));
        return sum;
    }
};

// Any order the held runs do not take: the coefficients stay in memory, the update still fused with
// the product.
template <typename Taps>
CODECPACK_TARGET_AVX2 void runAny(CdlmsFilter& f, int32_t* x, int32_t count) {
    using H = typename Taps::History;
    RunState<H> r = runState<H>(f, Taps::kLow, Taps::kHigh);
    int16_t* coefs = f.coefs.data();
    const int32_t n = r.n;
    const uint32_t rounding = static_cast<uint32_t>(f.rounding);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t e = x[i];
        const int16_t sg = signOf(e);
        const auto sign = Taps::signs(sg);
        const H* h = r.hist + r.p;
        const int16_t* u = r.upd + r.p;
        __m256i acc = _mm256_setzero_si256();
        int32_t k = 0;
        for (; k + Taps::kTaps <= n; k += Taps::kTaps) acc = Taps::step(coefs + k, h + k, u + k, sign, acc);
        uint32_t s = horizontalSum(acc);
        for (; k < n; ++k) {
            s += static_cast<uint32_t>(coefs[k]) * static_cast<uint32_t>(h[k]);
            coefs[k] = static_cast<int16_t>(coefs[k] + sg * u[k]);
        }
        x[i] = r.advance(e, rounding + s);
    }
    f.position = r.p;
}

}  // namespace

CODECPACK_TARGET_AVX2 void cdlmsRun16Avx2(CdlmsFilter& f, int32_t* x, int32_t count) {
    switch (f.order) {
        case 16:
            return run16Held<1>(f, x, count);
        case 32:
            return run16Held<2>(f, x, count);
        case 48:
            return run16Held<3>(f, x, count);
        case 64:
            return run16Held<4>(f, x, count);
        case 80:
            return run16Held<5>(f, x, count);
        case 96:
            return run16Held<6>(f, x, count);
        case 112:
            return run16Held<7>(f, x, count);
        case 128:
            return run16Held<8>(f, x, count);
        default:
            return runAny<Taps16>(f, x, count);
    }
}

CODECPACK_TARGET_AVX2 void cdlmsCascade16Avx2(CdlmsFilter* const* filters, int32_t count, int32_t* x,
                                              int32_t n) {
    int32_t k = count - 1;
    // Pairs of the widths real streams use run fused; anything else one filter at a time.
    for (; k >= 1; k -= 2) {
        CdlmsFilter& first = *filters[k];
        CdlmsFilter& second = *filters[k - 1];
        bool done = false;
        switch (heldWidth(first.order)) {
            case 1:
                done = pairWith<1>(first, second, x, n);
                break;
            case 2:
                done = pairWith<2>(first, second, x, n);
                break;
            case 4:
                done = pairWith<4>(first, second, x, n);
                break;
            case 8:
                done = pairWith<8>(first, second, x, n);
                break;
            default:
                break;
        }
        if (!done) {
            cdlmsRun16Avx2(first, x, n);
            cdlmsRun16Avx2(second, x, n);
        }
    }
    if (k == 0) cdlmsRun16Avx2(*filters[0], x, n);
}

CODECPACK_TARGET_AVX2 void cdlmsRun32Avx2(CdlmsFilter& f, int32_t* x, int32_t count) {
    runAny<Taps32>(f, x, count);
}

CODECPACK_TARGET_AVX2 uint32_t cdlmsDot16Avx2(const int16_t* coefs, const int16_t* history, int32_t n) {
    __m256i sum = _mm256_setzero_si256();
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefs + k));
        const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(history + k));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(c, h));
    }
    uint32_t s = horizontalSum(sum);
    for (; k < n; ++k) s += static_cast<uint32_t>(coefs[k]) * static_cast<uint32_t>(history[k]);
    return s;
}

CODECPACK_TARGET_AVX2 uint32_t cdlmsDot32Avx2(const int16_t* coefs, const int32_t* history, int32_t n) {
    __m256i sum = _mm256_setzero_si256();
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + k)));
        sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(c, load(history + k)));
    }
    uint32_t s = horizontalSum(sum);
    for (; k < n; ++k) s += static_cast<uint32_t>(coefs[k]) * static_cast<uint32_t>(history[k]);
    return s;
}

CODECPACK_TARGET_AVX2 void cdlmsUpdateAvx2(int16_t* coefs, const int16_t* updates, int32_t n, int32_t sign) {
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        __m256i* c = reinterpret_cast<__m256i*>(coefs + k);
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(updates + k));
        const __m256i v = _mm256_loadu_si256(c);
        _mm256_storeu_si256(c, sign > 0 ? _mm256_add_epi16(v, u) : _mm256_sub_epi16(v, u));
    }
    for (; k < n; ++k)
        coefs[k] = static_cast<int16_t>(sign > 0 ? coefs[k] + updates[k] : coefs[k] - updates[k]);
}

CODECPACK_TARGET_AVX2 void scaleByStepAvx2(int32_t* values, int32_t count, int32_t step) {
    const __m256i s = _mm256_set1_epi32(step);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) store(values + i, _mm256_mullo_epi32(load(values + i), s));
    wma_scale_by_step_plain(values + i, count - i, step);
}

}  // namespace codecpack::wma

#endif
