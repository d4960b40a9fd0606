// The AVX2 forms of the version-3 kernels (WmaProKernels.h): eight words a step, products on exact
// 64-bit lanes cut to their low 32 bits as the plain forms cut them, sums wrapping in 32-bit lanes as
// the plain forms' do. The down-mix gathers a channel's words of eight frames and sums its products
// in 64-bit lanes. Each leaves the words the plain form leaves; the tails take the plain forms'
// arithmetic. The AVX-512 forms of the magnitude, the shift and the fused band scaling take sixteen
// words a step and their last step under a lane mask.
#include "cpu.h"

#if defined(CODECPACK_X86)

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "WmaDecoderContext.h"
#include "WmaProKernels.h"
#include "WmaX86.h"

namespace codecpack::wma {

using namespace x86;

CODECPACK_TARGET_AVX2 uint64_t proMagnitudeAvx2(const int32_t* x, int32_t count) {
    const __m256i smallest = _mm256_set1_epi32(INT_MIN);
    __m256i bits = _mm256_setzero_si256();
    __m256i hit = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = load(x + i);
        // |-2^31| stays 0x80000000 in the lane: its low word; its high word comes from `hit`.
        bits = _mm256_or_si256(bits, _mm256_abs_epi32(v));
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi32(v, smallest));
    }
    __m128i b = _mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
    b = _mm_or_si128(b, _mm_shuffle_epi32(b, 0x4E));
    b = _mm_or_si128(b, _mm_shuffle_epi32(b, 0xB1));
    uint64_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(b));
    if (!_mm256_testz_si256(hit, hit)) v |= 0xFFFFFFFF00000000ull;
    return v | wma_pro_magnitude_plain(x + i, count - i);
}

CODECPACK_TARGET_AVX2 void proShiftWordsAvx2(int32_t* x, int32_t count, int32_t e) {
    if (e == 0 || e >= 32) {
        wma_pro_shift_words_plain(x, count, e);
        return;
    }
    const __m128i by = _mm_cvtsi32_si128(e > 0 ? e : std::min(-e, 31));
    int32_t i = 0;
    if (e > 0) {
        for (; i + 8 <= count; i += 8) store(x + i, _mm256_sll_epi32(load(x + i), by));
    } else {
        for (; i + 8 <= count; i += 8) store(x + i, _mm256_sra_epi32(load(x + i), by));
    }
    wma_pro_shift_words_plain(x + i, count - i, e);
}

// The AVX-512 forms of the two above: sixteen words a step, the last step under a lane mask (its
// masked-off lanes load as zeros, which add nothing to the magnitude, and are not stored), so no
// word takes the plain form.
CODECPACK_TARGET_AVX512 uint64_t proMagnitudeAvx512(const int32_t* x, int32_t count) {
    const __m512i smallest = _mm512_set1_epi32(INT_MIN);
    __m512i bits = _mm512_setzero_si512();
    __mmask16 hit = 0;
    for (int32_t i = 0; i < count; i += 16) {
        const auto lanes =
            count - i >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (count - i)) - 1);
        const __m512i v = _mm512_maskz_loadu_epi32(lanes, x + i);
        bits = _mm512_or_si512(bits, _mm512_abs_epi32(v));
        hit = static_cast<__mmask16>(hit | _mm512_cmpeq_epi32_mask(v, smallest));
    }
    uint64_t v = static_cast<uint32_t>(_mm512_reduce_or_epi32(bits));
    if (hit != 0) v |= 0xFFFFFFFF00000000ull;
    return v;
}

CODECPACK_TARGET_AVX512 void proShiftWordsAvx512(int32_t* x, int32_t count, int32_t e) {
    if (e == 0 || e >= 32) {
        wma_pro_shift_words_plain(x, count, e);
        return;
    }
    const __m128i by = _mm_cvtsi32_si128(e > 0 ? e : std::min(-e, 31));
    for (int32_t i = 0; i < count; i += 16) {
        const auto lanes =
            count - i >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (count - i)) - 1);
        const __m512i v = _mm512_maskz_loadu_epi32(lanes, x + i);
        _mm512_mask_storeu_epi32(x + i, lanes, e > 0 ? _mm512_sll_epi32(v, by) : _mm512_sra_epi32(v, by));
    }
}

CODECPACK_TARGET_AVX2 void proScaleWordsAvx2(int32_t* x, int32_t count, int32_t mantissa, int32_t shift) {
    const __m256i m = _mm256_set1_epi32(mantissa);
    const __m128i by = _mm_cvtsi32_si128(shift);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = load(x + i);
        // The logical shift of the 64-bit product leaves the arithmetic one's low 32 bits (shift <= 32).
        const __m256i even = _mm256_srl_epi64(_mm256_mul_epi32(v, m), by);
        const __m256i odd = _mm256_srl_epi64(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), m), by);
        store(x + i, joinHalves(even, odd));
    }
    wma_pro_scale_words_plain(x + i, count - i, mantissa, shift);
}

namespace {

// The fused band scaling walks runs of words that share a gain: each band's words below the limit,
// and the words between or past the bands, which take the gain (1, 0) whose product and shift leave
// a word as it is. So every word goes through the same steps as in the plain form.
class GainRuns {
public:
    GainRuns(int32_t count, const int32_t* edges, int32_t bands, const int32_t* mantissas,
             const int32_t* shifts, int32_t limit)
        : count_(count),
          edges_(edges),
          bands_(bands),
          mantissas_(mantissas),
          shifts_(shifts),
          limit_(limit) {}

    // The next run, in order; false once they cover 0..count.
    bool next(int32_t& from, int32_t& to, int32_t& mantissa, int32_t& shift) {
        while (b_ < bands_) {
            const int32_t f = edges_[b_];
            const int32_t t = std::min(limit_, edges_[b_ + 1]);
            if (f >= t) {
                ++b_;
                continue;
            }
            if (f > at_) {
                set(at_, f, 1, 0, from, to, mantissa, shift);
                return true;
            }
            set(f, t, mantissas_[b_], shifts_[b_], from, to, mantissa, shift);
            ++b_;
            return true;
        }
        if (at_ >= count_) return false;
        set(at_, count_, 1, 0, from, to, mantissa, shift);
        return true;
    }

private:
    void set(int32_t f, int32_t t, int32_t m, int32_t s, int32_t& from, int32_t& to, int32_t& mantissa,
             int32_t& shift) {
        from = f;
        to = t;
        mantissa = m;
        shift = s;
        at_ = t;
    }

    int32_t count_;
    const int32_t* edges_;
    int32_t bands_;
    const int32_t* mantissas_;
    const int32_t* shifts_;
    int32_t limit_;
    int32_t b_ = 0;
    int32_t at_ = 0;
};

// The edges the vector forms take: in order from 0 (the plain form takes any).
bool edgesInOrder(const int32_t* edges, int32_t bands) {
    if (bands > 0 && edges[0] < 0) return false;
    for (int32_t b = 0; b < bands; ++b) {
        if (edges[b + 1] < edges[b]) return false;
    }
    return true;
}

}  // namespace

// The fused band scaling takes the words in steps of a whole register from the first word, with a
// mantissa and a shift count per lane: each run's gain goes into that run's lanes under a mask. So no
// step overlaps another: a step never loads words a masked store of the step before has just written
// (which would stall the load), and only the last step, past the count, is masked. (An AVX2 form that
// blended the gains into their lanes took more time than the separate passes; the AVX2 form above
// walks the runs with one gain in every lane instead.)
CODECPACK_TARGET_AVX512 uint64_t proShiftScaleMagnitudeAvx512(int32_t* x, int32_t count, int32_t e,
                                                              const int32_t* edges, int32_t bands,
                                                              const int32_t* mantissas, const int32_t* shifts,
                                                              int32_t limit) {
    if (limit > count || !edgesInOrder(edges, bands))
        return wma_pro_shift_scale_magnitude_plain(x, count, e, edges, bands, mantissas, shifts, limit);
    const __m128i left = _mm_cvtsi32_si128(e > 0 ? e : 0);
    const __m128i right = _mm_cvtsi32_si128(e < 0 ? std::min(-e, 31) : 0);
    const __m512i smallest = _mm512_set1_epi32(INT_MIN);
    const __m512i lowWord = _mm512_set1_epi64(0xFFFFFFFF);
    __m512i bits = _mm512_setzero_si512();
    __mmask16 hit = 0;
    __m512i m = _mm512_setzero_si512();
    __m512i s = _mm512_setzero_si512();
    auto step = [&](int32_t at, __mmask16 lanes)
        __attribute__((always_inline, target(CODECPACK_AVX512_FEATURES))) {
        const __m512i w = _mm512_maskz_loadu_epi32(lanes, x + at);
        const __m512i v = _mm512_sra_epi32(_mm512_sll_epi32(w, left), right);
        const __m512i even = _mm512_srlv_epi64(_mm512_mul_epi32(v, m), _mm512_and_si512(s, lowWord));
        const __m512i odd = _mm512_srlv_epi64(
            _mm512_mul_epi32(_mm512_srli_epi64(v, 32), _mm512_srli_epi64(m, 32)), _mm512_srli_epi64(s, 32));
        const __m512i y = _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
        bits = _mm512_or_si512(bits, _mm512_abs_epi32(y));
        hit = static_cast<__mmask16>(hit | _mm512_mask_cmpeq_epi32_mask(lanes, y, smallest));
        _mm512_mask_storeu_epi32(x + at, lanes, y);
    };
    GainRuns runs(count, edges, bands, mantissas, shifts, limit);
    int32_t from = 0;
    int32_t to = 0;
    int32_t mantissa = 0;
    int32_t shift = 0;
    int32_t at = 0;
    while (runs.next(from, to, mantissa, shift)) {
        const __m512i runM = _mm512_set1_epi32(mantissa);
        const __m512i runS = _mm512_set1_epi32(shift);
        while (from < to) {
            const int32_t end = std::min(to, at + 16);
            const auto lanes = static_cast<__mmask16>(((1u << (end - at)) - 1) & ~((1u << (from - at)) - 1));
            m = _mm512_mask_mov_epi32(m, lanes, runM);
            s = _mm512_mask_mov_epi32(s, lanes, runS);
            from = end;
            if (end == at + 16) {
                step(at, 0xFFFF);
                at += 16;
            }
        }
    }
    if (at < count) step(at, static_cast<__mmask16>((1u << (count - at)) - 1));
    uint64_t v = static_cast<uint32_t>(_mm512_reduce_or_epi32(bits));
    if (hit != 0) v |= 0xFFFFFFFF00000000ull;
    return v;
}

namespace {

// The plain arithmetic of the fused band scaling on one run of words sharing a gain: the AVX2 form's
// last words of a run.
[[gnu::noinline, gnu::cold]] uint64_t shiftScaleMagnitudePlainRun(int32_t* x, int32_t count, int32_t e,
                                                                  int32_t mantissa, int32_t shift) {
    wma_pro_shift_words_plain(x, count, e);
    wma_pro_scale_words_plain(x, count, mantissa, shift);
    return wma_pro_magnitude_plain(x, count);
}

}  // namespace

namespace {

// The run walk of the AVX2 fused band scaling, for layouts whose edges are in order: the runs of words
// that share a gain (each band's words below the limit, and the words before, between or past them,
// which only take the shift) with the run's gain in every lane: eight words a step, four words a half
// step at a run's end, and the plain arithmetic for the rest. Each word is loaded and stored once.
CODECPACK_TARGET_AVX2 uint64_t shiftScaleMagnitudeRunsAvx2(int32_t* x, int32_t count, int32_t e,
                                                           const int32_t* edges, int32_t bands,
                                                           const int32_t* mantissas, const int32_t* shifts,
                                                           int32_t limit) {
    // A shift of 32 or more leaves zeros, as the left shift's lanes give for such a count.
    const __m128i left = _mm_cvtsi32_si128(e > 0 ? e : 0);
    const __m128i right = _mm_cvtsi32_si128(e < 0 ? std::min(-e, 31) : 0);
    const __m256i smallest = _mm256_set1_epi32(INT_MIN);
    __m256i bits = _mm256_setzero_si256();
    __m256i hit = _mm256_setzero_si256();
    uint64_t rest = 0;
    int32_t at = 0;
    const auto shifted = [&](__m256i w) __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) {
        return _mm256_sra_epi32(_mm256_sll_epi32(w, left), right);
    };
    const auto keep = [&](__m256i y) __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) {
        // |-2^31| stays 0x80000000 in the lane: its low word; its high word comes from `hit`.
        bits = _mm256_or_si256(bits, _mm256_abs_epi32(y));
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi32(y, smallest));
    };
    // The words short of a step (none where the run is a whole multiple of four wide), out of line.
    const auto plainRest = [&](int32_t to, int32_t mantissa, int32_t shift)
        __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) {
        if (at < to) [[unlikely]] {
            rest |= shiftScaleMagnitudePlainRun(x + at, to - at, e, mantissa, shift);
            at = to;
        }
    };
    // Words at..to only shifted (their gain leaves them as they are).
    const auto shiftRun = [&](int32_t to) __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) {
        for (; at + 8 <= to; at += 8) {
            const __m256i y = shifted(load(x + at));
            store(x + at, y);
            keep(y);
        }
        plainRest(to, 1, 0);
    };
    // Words at..to shifted and scaled by the run's gain (shift 0..32: the logical shift of the 64-bit
    // product leaves the arithmetic one's low 32 bits).
    const auto scaleRun = [&](int32_t to, int32_t mantissa, int32_t shift)
        __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) {
        const __m256i m = _mm256_set1_epi32(mantissa);
        const __m128i by = _mm_cvtsi32_si128(shift);
        for (; at + 8 <= to; at += 8) {
            const __m256i v = shifted(load(x + at));
            const __m256i even = _mm256_srl_epi64(_mm256_mul_epi32(v, m), by);
            const __m256i odd = _mm256_srl_epi64(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), m), by);
            const __m256i y = joinHalves(even, odd);
            store(x + at, y);
            keep(y);
        }
        if (at + 4 <= to) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + at));
            const __m128i v = _mm_sra_epi32(_mm_sll_epi32(w, left), right);
            const __m128i m4 = _mm256_castsi256_si128(m);
            const __m128i even = _mm_srl_epi64(_mm_mul_epi32(v, m4), by);
            const __m128i odd = _mm_srl_epi64(_mm_mul_epi32(_mm_srli_epi64(v, 32), m4), by);
            const __m128i y = _mm_blend_epi32(even, _mm_slli_epi64(odd, 32), 0xA);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(x + at), y);
            keep(_mm256_zextsi128_si256(y));
            at += 4;
        }
        plainRest(to, mantissa, shift);
    };
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t from = edges[b];
        const int32_t to = std::min(limit, edges[b + 1]);
        if (from >= to) continue;
        shiftRun(from);
        scaleRun(to, mantissas[b], shifts[b]);
    }
    shiftRun(count);
    __m128i folded = _mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
    folded = _mm_or_si128(folded, _mm_shuffle_epi32(folded, 0x4E));
    folded = _mm_or_si128(folded, _mm_shuffle_epi32(folded, 0xB1));
    uint64_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(folded));
    if (!_mm256_testz_si256(hit, hit)) v |= 0xFFFFFFFF00000000ull;
    return v | rest;
}

// The words the per-word gains take at most: a whole frame of the usual sizes. Longer ones walk the runs.
constexpr int32_t kGainWords = 2048;

}  // namespace

// The AVX2 form lays out each word's gain first (each band's gain stored eight words at a time from its
// first word, the stores of the next band over the words past its end; the words before, between and
// past the bands take the gain (1, 0), which leaves them as they are), then takes the words in steps of
// eight with a gain per lane: no branch on a band's width, which varies from band to band and had the
// run walk mispredict about one branch a band. Counts past a frame of the usual sizes walk the runs.
CODECPACK_TARGET_AVX2 uint64_t proShiftScaleMagnitudeAvx2(int32_t* x, int32_t count, int32_t e,
                                                          const int32_t* edges, int32_t bands,
                                                          const int32_t* mantissas, const int32_t* shifts,
                                                          int32_t limit) {
    if (limit > count || !edgesInOrder(edges, bands))
        return wma_pro_shift_scale_magnitude_plain(x, count, e, edges, bands, mantissas, shifts, limit);
    if (count > kGainWords)
        return shiftScaleMagnitudeRunsAvx2(x, count, e, edges, bands, mantissas, shifts, limit);
    alignas(32) int32_t wordMantissas[kGainWords + 16];
    alignas(32) int32_t wordShifts[kGainWords + 16];
    // Stores gain (m, s) over words from..to and up to seven past it (always at least one step: the
    // narrow bands, most of a small subframe's, take one).
    const auto lay = [&](int32_t from, int32_t to, __m256i m, __m256i s)
        __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) {
        int32_t i = from;
        do {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(wordMantissas + i), m);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(wordShifts + i), s);
            i += 8;
        } while (i < to);
    };
    const __m256i unitM = _mm256_set1_epi32(1);
    const __m256i unitS = _mm256_setzero_si256();
    int32_t laid = 0;
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t from = edges[b];
        const int32_t to = std::min(limit, edges[b + 1]);
        if (from >= to) continue;
        if (from > laid) lay(laid, from, unitM, unitS);
        lay(from, to, _mm256_set1_epi32(mantissas[b]), _mm256_set1_epi32(shifts[b]));
        laid = to;
    }
    // Past the count too, so that the last step's lanes past it have gains (their words are not loaded).
    lay(laid, count + 8, unitM, unitS);
    // A shift of 32 or more leaves zeros, as the left shift's lanes give for such a count.
    const __m128i left = _mm_cvtsi32_si128(e > 0 ? e : 0);
    const __m128i right = _mm_cvtsi32_si128(e < 0 ? std::min(-e, 31) : 0);
    const __m256i smallest = _mm256_set1_epi32(INT_MIN);
    const __m256i lowWord = _mm256_set1_epi64x(0xFFFFFFFF);
    __m256i bits = _mm256_setzero_si256();
    __m256i hit = _mm256_setzero_si256();
    const auto step = [&](int32_t at, __m256i v)
        __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) {
        const __m256i m = load(wordMantissas + at);
        const __m256i by = load(wordShifts + at);
        v = _mm256_sra_epi32(_mm256_sll_epi32(v, left), right);
        // The logical shift of the 64-bit product leaves the arithmetic one's low 32 bits (shift <= 32).
        const __m256i even = _mm256_srlv_epi64(_mm256_mul_epi32(v, m), _mm256_and_si256(by, lowWord));
        const __m256i odd = _mm256_srlv_epi64(
            _mm256_mul_epi32(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(m, 32)), _mm256_srli_epi64(by, 32));
        const __m256i y = joinHalves(even, odd);
        // |-2^31| stays 0x80000000 in the lane: its low word; its high word comes from `hit`.
        bits = _mm256_or_si256(bits, _mm256_abs_epi32(y));
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi32(y, smallest));
        return y;
    };
    int32_t at = 0;
    for (; at + 8 <= count; at += 8) store(x + at, step(at, load(x + at)));
    if (at < count) {
        // The last step, short of eight words, under a lane mask: its other lanes load as zeros, which
        // add nothing to the magnitude, and are not stored.
        const __m256i in =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(count - at), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_epi32(x + at, in, step(at, _mm256_maskload_epi32(x + at, in)));
    }
    __m128i folded = _mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
    folded = _mm_or_si128(folded, _mm_shuffle_epi32(folded, 0x4E));
    folded = _mm_or_si128(folded, _mm_shuffle_epi32(folded, 0xB1));
    uint64_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(folded));
    if (!_mm256_testz_si256(hit, hit)) v |= 0xFFFFFFFF00000000ull;
    return v;
}

CODECPACK_TARGET_AVX2 void proGroupTransformAvx2(int32_t* const* x, int32_t n, const int32_t* matrix,
                                                 int32_t from, int32_t to) {
    __m256i in[kWmaMaxCodedChannels];
    __m256i out[kWmaMaxCodedChannels];
    int32_t i = from;
    for (; i + 8 <= to; i += 8) {
        for (int32_t j = 0; j < n; ++j) in[j] = load(x[j] + i);
        for (int32_t r = 0; r < n; ++r) {
            const int32_t* row = matrix + r * n;
            __m256i sum = _mm256_setzero_si256();
            for (int32_t j = 0; j < n; ++j)
                sum = _mm256_add_epi32(sum, mul30(_mm256_set1_epi32(row[j]), in[j]));
            out[r] = sum;
        }
        for (int32_t r = 0; r < n; ++r) store(x[r] + i, out[r]);
    }
    wma_pro_group_transform_plain(x, n, matrix, i, to);
}

// Sixteen bins a step, the last step under a lane mask. A product's bits 30..61 are the low word of
// the 64-bit product shifted right by 30, and the low words of a sum are the sum of the low words,
// so each row sums its shifted products in 64-bit lanes (even bins, and odd bins moved down once per
// channel) and keeps the low words at the end: the plain form's wrapping 32-bit sums.
CODECPACK_TARGET_AVX512 void proGroupTransformAvx512(int32_t* const* x, int32_t n, const int32_t* matrix,
                                                     int32_t from, int32_t to) {
    __m512i even[kWmaMaxCodedChannels];
    __m512i odd[kWmaMaxCodedChannels];
    __m512i out[kWmaMaxCodedChannels];
    for (int32_t i = from; i < to; i += 16) {
        const auto lanes = to - i >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (to - i)) - 1);
        for (int32_t j = 0; j < n; ++j) {
            even[j] = _mm512_maskz_loadu_epi32(lanes, x[j] + i);
            odd[j] = _mm512_srli_epi64(even[j], 32);
        }
        for (int32_t r = 0; r < n; ++r) {
            const int32_t* row = matrix + r * n;
            __m512i e = _mm512_setzero_si512();
            __m512i o = _mm512_setzero_si512();
            for (int32_t j = 0; j < n; ++j) {
                const __m512i w = _mm512_set1_epi32(row[j]);
                e = _mm512_add_epi64(e, _mm512_srli_epi64(_mm512_mul_epi32(even[j], w), 30));
                o = _mm512_add_epi64(o, _mm512_srli_epi64(_mm512_mul_epi32(odd[j], w), 30));
            }
            out[r] = _mm512_mask_blend_epi32(0xAAAA, e, _mm512_slli_epi64(o, 32));
        }
        for (int32_t r = 0; r < n; ++r) _mm512_mask_storeu_epi32(x[r] + i, lanes, out[r]);
    }
}

namespace {

constexpr int32_t kMixMost = 8;

// clamp(s >> 23, lo, hi) is the shift of s clamped to [lo 2^23, hi 2^23 + 2^23 - 1]; after the clamp
// the logical shift leaves the arithmetic one's low 32 bits.
struct MixBounds {
    __m256i low;
    __m256i high;
};

WMA_AVX2_INLINE MixBounds mixBounds(int32_t lo, int32_t hi) {
    return {_mm256_set1_epi64x(static_cast<int64_t>(lo) * (int64_t{1} << 23)),
            _mm256_set1_epi64x(static_cast<int64_t>(hi) * (int64_t{1} << 23) + ((1 << 23) - 1))};
}

// Eight frames whose channel words (sign-extended, frame l in lane l) are in `words`, mixed and
// written at dst (in place: their input is read already).
WMA_AVX2_INLINE void mixEightFrames(const __m256i* words, int32_t in, int32_t out, const int32_t* const* rows,
                                    const MixBounds& b, uint8_t* dst) {
    __m256i odd[kMixMost];
    for (int32_t k = 0; k < in; ++k) odd[k] = _mm256_srli_epi64(words[k], 32);
    alignas(32) int32_t result[kMixMost][8];
    for (int32_t j = 0; j < out; ++j) {
        __m256i e = _mm256_setzero_si256();
        __m256i o = _mm256_setzero_si256();
        for (int32_t k = 0; k < in; ++k) {
            const __m256i g = _mm256_set1_epi32(rows[j][k]);
            e = _mm256_add_epi64(e, _mm256_mul_epi32(words[k], g));
            o = _mm256_add_epi64(o, _mm256_mul_epi32(odd[k], g));
        }
        e = _mm256_blendv_epi8(e, b.high, _mm256_cmpgt_epi64(e, b.high));
        e = _mm256_blendv_epi8(e, b.low, _mm256_cmpgt_epi64(b.low, e));
        o = _mm256_blendv_epi8(o, b.high, _mm256_cmpgt_epi64(o, b.high));
        o = _mm256_blendv_epi8(o, b.low, _mm256_cmpgt_epi64(b.low, o));
        _mm256_store_si256(reinterpret_cast<__m256i*>(result[j]),
                           joinHalves(_mm256_srli_epi64(e, 23), _mm256_srli_epi64(o, 23)));
    }
    if (out == 2) {
        // Two clamped words a frame, eight frames in one store.
        const __m256i left = _mm256_load_si256(reinterpret_cast<const __m256i*>(result[0]));
        const __m256i right = _mm256_load_si256(reinterpret_cast<const __m256i*>(result[1]));
        const __m256i pairs =
            _mm256_or_si256(_mm256_and_si256(left, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(right, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), pairs);
        return;
    }
    for (int32_t l = 0; l < 8; ++l) {
        for (int32_t j = 0; j < out; ++j) {
            const auto w = static_cast<int16_t>(result[j][l]);
            std::memcpy(dst + 2 * (l * out + j), &w, sizeof w);
        }
    }
}

// Frames from..frames one by one, as the plain form takes them.
void mixTail(uint8_t* pcm, int32_t from, int32_t frames, int32_t in, int32_t out, const int32_t* const* rows,
             int32_t lo, int32_t hi) {
    for (int32_t f = from; f < frames; ++f) {
        int64_t values[kMixMost];
        for (int32_t k = 0; k < in; ++k) {
            int16_t w;
            std::memcpy(&w,
                        pcm + 2 * (static_cast<size_t>(f) * static_cast<size_t>(in) + static_cast<size_t>(k)),
                        sizeof w);
            values[k] = w;
        }
        for (int32_t j = 0; j < out; ++j) {
            int64_t sum = 0;
            for (int32_t k = 0; k < in; ++k) sum += values[k] * rows[j][k];
            const auto w = static_cast<int16_t>(std::clamp<int64_t>(sum >> 23, lo, hi));
            std::memcpy(
                pcm + 2 * (static_cast<size_t>(f) * static_cast<size_t>(out) + static_cast<size_t>(j)), &w,
                sizeof w);
        }
    }
}

}  // namespace

CODECPACK_TARGET_AVX2 void proMix16Avx2(uint8_t* pcm, int32_t frames, int32_t in, int32_t out,
                                        const int32_t* const* rows, int32_t lo, int32_t hi) {
    // Eight frames a step, forwards in place: only when the output is no wider than the input, so that
    // a step's words land on input already read. The gathers read two bytes past a step's last word,
    // so a step needs a frame after it.
    if (in < out || in > kMixMost || out > kMixMost || out <= 0) {
        wma_pro_mix16_plain(pcm, frames, in, out, rows, lo, hi);
        return;
    }
    const MixBounds bounds = mixBounds(lo, hi);
    const __m256i lanes =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(2 * in));
    __m256i words[kMixMost];
    int32_t f = 0;
    for (; f + 8 < frames; f += 8) {
        const uint8_t* src = pcm + 2 * static_cast<size_t>(f) * static_cast<size_t>(in);
        for (int32_t k = 0; k < in; ++k) {
            const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(src + 2 * k), lanes, 1);
            words[k] = _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16);
        }
        mixEightFrames(words, in, out, rows, bounds,
                       pcm + 2 * static_cast<size_t>(f) * static_cast<size_t>(out));
    }
    mixTail(pcm, f, frames, in, out, rows, lo, hi);
}

}  // namespace codecpack::wma

#endif
