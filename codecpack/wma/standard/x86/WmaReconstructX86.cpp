// The AVX2 forms of the reconstruction's kernels (WmaKernels.h). The noise generator eight states a
// block, two blocks a turn, each lane jumping sixteen steps at once (the step's multiplier and
// increment composed sixteen times, modulo 2^32 as the generator's own arithmetic), the samples'
// differences taken across the lanes. The scaling of words by a gain on exact 64-bit products, the arithmetic
// right shift made of a logical one on the complemented value, the saturation by 64-bit compares. The
// arithmetic is the plain forms', so both give the same words and leave the same state; the dithering takes a
// band's last words as one more step under a mask. The AVX-512 forms do the same on sixteen words a step,
// with the 64-bit arithmetic shift and minimum/maximum that level has.
#include "cpu.h"

#if defined(CODECPACK_X86)

#include <algorithm>
#include <cstdint>

#include "WmaKernels.h"
#include "WmaReconstruct.h"
#include "WmaStandardX86.h"
#include "WmaX86.h"

namespace codecpack::wma {

using namespace x86;

CODECPACK_TARGET_AVX2 void noiseBlockAvx2(uint32_t* state, int32_t* previous, int32_t* out, int32_t count) {
    constexpr uint32_t kMul = 1664525u;
    constexpr uint32_t kAdd = 1013904223u;
    if (count < 8) {
        wma_noise_block_plain(state, previous, out, count);
        return;
    }
    // The next eight states, and the step that moves each lane eight states on.
    alignas(32) uint32_t first[8];
    uint32_t lcg = *state;
    uint32_t mul8 = 1;
    uint32_t add8 = 0;
    for (int32_t j = 0; j < 8; ++j) {
        lcg = lcg * kMul + kAdd;
        first[j] = lcg;
        mul8 *= kMul;
        add8 = add8 * kMul + kAdd;
    }
    const __m256i stepMul = _mm256_set1_epi32(static_cast<int32_t>(mul8));
    const __m256i stepAdd = _mm256_set1_epi32(static_cast<int32_t>(add8));
    // The step composed twice: two blocks of eight a turn, each block's states on their own chain of
    // multiplies, so that the next turn's states need one multiply's wait, not two.
    const __m256i pairMul = _mm256_set1_epi32(static_cast<int32_t>(mul8 * mul8));
    const __m256i pairAdd = _mm256_set1_epi32(static_cast<int32_t>(add8 * mul8 + add8));
    const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    const __m256i lastLane = _mm256_set1_epi32(7);
    __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(first));
    __m256i prev = _mm256_set1_epi32(*previous);
    __m256i used = s;
    // The samples of the eight states in `states` after the block whose last value `prev` holds.
    const auto block = [&](__m256i states, int32_t * to)
        __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) {
        const __m256i v = _mm256_add_epi32(_mm256_srai_epi32(states, 2), _mm256_srai_epi32(states, 4));
        // v shifted up one lane, the previous block's last value in lane 0.
        const __m256i before = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, rotate), prev, 0x01);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_sub_epi32(v, before));
        prev = _mm256_permutevar8x32_epi32(v, lastLane);
        used = states;
    };
    int32_t k = 0;
    __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(s, stepMul), stepAdd);
    for (; k + 16 <= count; k += 16) {
        block(s, out + k);
        block(t, out + k + 8);
        s = _mm256_add_epi32(_mm256_mullo_epi32(s, pairMul), pairAdd);
        t = _mm256_add_epi32(_mm256_mullo_epi32(t, pairMul), pairAdd);
    }
    if (k + 8 <= count) {
        block(s, out + k);
        k += 8;
    }
    // The state of the last sample drawn, and its value.
    *state = static_cast<uint32_t>(_mm256_extract_epi32(used, 7));
    *previous = _mm256_extract_epi32(prev, 7);
    if (k < count) wma_noise_block_plain(state, previous, out + k, count - k);
}

namespace {

// Four 64-bit products shifted right arithmetically, then left (wrapping), and saturated to 32 bits
// (in the low halves).
WMA_AVX2_INLINE __m256i reconstructX86ShiftSaturate(__m256i p, __m128i shift,
                                                    __m128i left = _mm_setzero_si128()) {
    const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), p);
    __m256i t = _mm256_xor_si256(_mm256_srl_epi64(_mm256_xor_si256(p, sign), shift), sign);
    t = _mm256_sll_epi64(t, left);
    const __m256i high = _mm256_set1_epi64x(INT32_MAX);
    const __m256i low = _mm256_set1_epi64x(INT32_MIN);
    t = _mm256_blendv_epi8(t, high, _mm256_cmpgt_epi64(t, high));
    return _mm256_blendv_epi8(t, low, _mm256_cmpgt_epi64(low, t));
}

// Four 64-bit values shifted right arithmetically by `shift` (0 to 63) and saturated to 32 bits (in
// the low halves): each value offset by 2^63 and shifted logically, less 2^63 shifted the same
// (`offset`, which the caller makes once).
WMA_AVX2_INLINE __m256i shiftOffsetSaturate(__m256i p, __m128i shift, __m256i offset) {
    const __m256i top = _mm256_set1_epi64x(static_cast<int64_t>(0x8000000000000000ull));
    const __m256i t = _mm256_sub_epi64(_mm256_srl_epi64(_mm256_xor_si256(p, top), shift), offset);
    const __m256i high = _mm256_set1_epi64x(INT32_MAX);
    const __m256i low = _mm256_set1_epi64x(INT32_MIN);
    const __m256i capped = _mm256_blendv_epi8(t, high, _mm256_cmpgt_epi64(t, high));
    return _mm256_blendv_epi8(capped, low, _mm256_cmpgt_epi64(low, capped));
}

// The dithered levels of the words in the low halves of the 64-bit lanes.
WMA_AVX2_INLINE __m256i ditherHalf(__m256i level, __m256i n, __m256i factor, __m256i m, __m128i shift,
                                   __m256i offset) {
    // The dither, (n factor) >> 32, is the product's high word.
    const __m256i dither = _mm256_srli_epi64(_mm256_mul_epi32(n, factor), 32);
    const __m256i b = _mm256_mul_epi32(dither, m);
    // b >> 32 arithmetically: its high word, with the sign above it.
    const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(b, 32), _mm256_srai_epi32(b, 31), 0xAA);
    return shiftOffsetSaturate(_mm256_add_epi64(_mm256_mul_epi32(level, m), high), shift, offset);
}

}  // namespace

CODECPACK_TARGET_AVX2 void scaleWordsAvx2(int32_t* out, const int32_t* in, int32_t count, int32_t mantissa,
                                          int32_t right, int32_t left) {
    const __m256i m = _mm256_set1_epi32(mantissa);
    const __m128i r = _mm_cvtsi32_si128(right);
    const __m128i l = _mm_cvtsi32_si128(left);
    int32_t k = 0;
    // Eight words are read before they are written, so `out` may trail `in` in the same array.
    for (; k + 8 <= count; k += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
        const __m256i even = reconstructX86ShiftSaturate(_mm256_mul_epi32(v, m), r, l);
        const __m256i odd = reconstructX86ShiftSaturate(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), m), r, l);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), joinHalves(even, odd));
    }
    if (k < count) wma_scale_words_plain(out + k, in + k, count - k, mantissa, right, left);
}

CODECPACK_TARGET_AVX2 void ditherWordsAvx2(int32_t* out, const int32_t* levels, const int32_t* noise,
                                           int32_t count, int32_t factor, int32_t mantissa, int32_t shift) {
    const __m256i m = _mm256_set1_epi32(mantissa);
    const __m256i f = _mm256_set1_epi32(factor);
    const __m128i s = _mm_cvtsi32_si128(shift);
    const __m256i offset =
        _mm256_srl_epi64(_mm256_set1_epi64x(static_cast<int64_t>(0x8000000000000000ull)), s);
    auto step = [&](const int32_t* levelsAt, const int32_t* noiseAt, int32_t* outAt)
        __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(levelsAt));
        const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(noiseAt));
        const __m256i even = ditherHalf(v, n, f, m, s, offset);
        const __m256i odd = ditherHalf(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(n, 32), f, m, s, offset);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(outAt), joinHalves(even, odd));
    };
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) step(levels + k, noise + k, out + k);
    if (k < count) {
        // The last words (bands are seldom a multiple of eight) as one more step under a mask: the
        // lanes past the end read zeros and write nothing, and each lane's arithmetic is its own.
        const __m256i lanes =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(count - k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i v = _mm256_maskload_epi32(levels + k, lanes);
        const __m256i n = _mm256_maskload_epi32(noise + k, lanes);
        const __m256i even = ditherHalf(v, n, f, m, s, offset);
        const __m256i odd = ditherHalf(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(n, 32), f, m, s, offset);
        _mm256_maskstore_epi32(out + k, lanes, joinHalves(even, odd));
    }
}

namespace {

// The generator's values of sixteen states: (s >> 2) + (s >> 4), arithmetic shifts.
WMA_AVX512_INLINE __m512i noiseValues(__m512i s) {
    return _mm512_add_epi32(_mm512_srai_epi32(s, 2), _mm512_srai_epi32(s, 4));
}

}  // namespace

namespace {

// The generator's multiplier and increment composed j + 1 times, for j < 256: the state j + 1 steps
// on from s is mul[j] s + add[j], modulo 2^32 as the generator's own arithmetic.
struct NoiseJumps {
    alignas(64) uint32_t mul[256];
    alignas(64) uint32_t add[256];
};

constexpr NoiseJumps makeNoiseJumps() {
    NoiseJumps t{};
    uint32_t m = 1;
    uint32_t a = 0;
    for (int32_t j = 0; j < 256; ++j) {
        m *= 1664525u;
        a = a * 1664525u + 1013904223u;
        t.mul[j] = m;
        t.add[j] = a;
    }
    return t;
}

constexpr NoiseJumps kNoiseJumps = makeNoiseJumps();

WMA_AVX512_INLINE int32_t lastLane(__m512i v) {
    return _mm_extract_epi32(_mm512_extracti32x4_epi32(v, 3), 3);
}

}  // namespace

CODECPACK_TARGET_AVX512 void noiseBlockAvx512(uint32_t* state, int32_t* previous, int32_t* out,
                                              int32_t count) {
    if (count < 16) {
        noiseBlockAvx2(state, previous, out, count);
        return;
    }
    // Every state of a stretch of up to 256 jumps straight from the stretch's first one, so no
    // multiplication waits for another.
    uint32_t base = *state;
    int32_t before = *previous;
    int32_t k = 0;
    while (count - k >= 16) {
        const int32_t stretch = std::min(count - k, 256) & ~15;
        const __m512i b = _mm512_set1_epi32(static_cast<int32_t>(base));
        __m512i prev = _mm512_set1_epi32(before);  // only its last lane is read
        __m512i s = b;
        for (int32_t j = 0; j < stretch; j += 16) {
            s = _mm512_add_epi32(_mm512_mullo_epi32(b, _mm512_load_si512(kNoiseJumps.mul + j)),
                                 _mm512_load_si512(kNoiseJumps.add + j));
            const __m512i v = noiseValues(s);
            // The values shifted up one lane, the value before them in lane 0.
            _mm512_storeu_si512(out + k + j, _mm512_sub_epi32(v, _mm512_alignr_epi32(v, prev, 15)));
            prev = v;
        }
        base = static_cast<uint32_t>(lastLane(s));
        before = lastLane(prev);
        k += stretch;
    }
    *state = base;
    *previous = before;
    if (k < count) wma_noise_block_plain(state, previous, out + k, count - k);
}

namespace {

// Eight 64-bit products shifted right arithmetically, then left (wrapping), and saturated to 32 bits.
WMA_AVX512_INLINE __m512i reconstructX86ShiftSaturateWide(__m512i p, __m128i shift, __m128i left) {
    const __m512i t = _mm512_sll_epi64(_mm512_sra_epi64(p, shift), left);
    return _mm512_max_epi64(_mm512_min_epi64(t, _mm512_set1_epi64(INT32_MAX)), _mm512_set1_epi64(INT32_MIN));
}

WMA_AVX512_INLINE __m512i ditherHalfWide(__m512i level, __m512i n, __m512i factor, __m512i m, __m128i shift) {
    // The dither, (n factor) >> 32, is the product's high word, moved to the low one.
    const __m512i dither = _mm512_shuffle_epi32(_mm512_mul_epi32(n, factor), _MM_PERM_CDAB);
    const __m512i high = _mm512_srai_epi64(_mm512_mul_epi32(dither, m), 32);
    const __m512i t = _mm512_sra_epi64(_mm512_add_epi64(_mm512_mul_epi32(level, m), high), shift);
    return _mm512_max_epi64(_mm512_min_epi64(t, _mm512_set1_epi64(INT32_MAX)), _mm512_set1_epi64(INT32_MIN));
}

WMA_AVX512_INLINE __m512i joinHalvesWide(__m512i even, __m512i odd) {
    return _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
}

// The lanes of the words from k on, up to `count`.
WMA_AVX512_INLINE __mmask16 wordsLeft(int32_t k, int32_t count) {
    const int32_t n = count - k;
    return n >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << n) - 1);
}

}  // namespace

CODECPACK_TARGET_AVX512 void scaleWordsAvx512(int32_t* out, const int32_t* in, int32_t count,
                                              int32_t mantissa, int32_t right, int32_t left) {
    const __m512i m = _mm512_set1_epi32(mantissa);
    const __m128i r = _mm_cvtsi32_si128(right);
    const __m128i l = _mm_cvtsi32_si128(left);
    // Sixteen words are read before they are written, so `out` may trail `in` in the same array.
    for (int32_t k = 0; k < count; k += 16) {
        const __mmask16 lanes = wordsLeft(k, count);
        const __m512i v = _mm512_maskz_loadu_epi32(lanes, in + k);
        const __m512i even = reconstructX86ShiftSaturateWide(_mm512_mul_epi32(v, m), r, l);
        const __m512i odd =
            reconstructX86ShiftSaturateWide(_mm512_mul_epi32(_mm512_srli_epi64(v, 32), m), r, l);
        _mm512_mask_storeu_epi32(out + k, lanes, joinHalvesWide(even, odd));
    }
}

CODECPACK_TARGET_AVX512 void ditherWordsAvx512(int32_t* out, const int32_t* levels, const int32_t* noise,
                                               int32_t count, int32_t factor, int32_t mantissa,
                                               int32_t shift) {
    const __m512i m = _mm512_set1_epi32(mantissa);
    const __m512i f = _mm512_set1_epi32(factor);
    const __m128i s = _mm_cvtsi32_si128(shift);
    for (int32_t k = 0; k < count; k += 16) {
        const __mmask16 lanes = wordsLeft(k, count);
        const __m512i v = _mm512_maskz_loadu_epi32(lanes, levels + k);
        const __m512i n = _mm512_maskz_loadu_epi32(lanes, noise + k);
        // The odd words reach the low halves of the lanes by a shuffle (the products read only those).
        const __m512i even = ditherHalfWide(v, n, f, m, s);
        const __m512i odd = ditherHalfWide(_mm512_shuffle_epi32(v, _MM_PERM_DDBB),
                                           _mm512_shuffle_epi32(n, _MM_PERM_DDBB), f, m, s);
        _mm512_mask_storeu_epi32(out + k, lanes, joinHalvesWide(even, odd));
    }
}

}  // namespace codecpack::wma

#endif  // CODECPACK_X86
