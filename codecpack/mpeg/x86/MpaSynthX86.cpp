// The vector forms of the synthesis kernel (MpaKernels.h), AVX2 and AVX-512 side by side. Each does
// the plain form's integer operations with the values of one block spread over the lanes: the
// matrixing's two large odd parts as exact 64-bit sums of 32 x 32-bit products (its small lower
// levels run as the plain code), the history row written by permutes, the window summed by 16-bit
// multiply-adds: over the history's 16-bit values when they all fit, and otherwise over each value's
// lower and upper 16-bit parts, whose two sums put together give the exact sum. So both give the plain
// form's bits. A block's two channels leave together, interleaved.
#include "x86_kernels.h"

#if defined(CODECPACK_X86)

#include <cstdint>

#include "MpaKernels.h"
#include "MpaSynth.h"
#include "MpaTables.h"

namespace codecpack::mpeg {
namespace {

// The two odd parts' cosines as 64-bit values, a row per input, for 64-bit lanes; and the window's
// taps 2m and 2m + 1 of each output as the low and the high half of one 32-bit value, for 16-bit
// multiply-adds over the history's pairs.
struct WideCosines {
    alignas(64) int64_t odd16[16 * 16];
    alignas(64) int64_t odd8[8 * 8];
    alignas(32) int64_t odd4[4 * 4];
    alignas(64) int32_t windowPairs[8][32];
    WideCosines() {
        for (int32_t i = 0; i < 16 * 16; ++i) odd16[i] = kDctIv16[i];
        for (int32_t i = 0; i < 8 * 8; ++i) odd8[i] = kDctIv8[i];
        for (int32_t i = 0; i < 4 * 4; ++i) odd4[i] = kDctIv4[i];
        for (int32_t m = 0; m < 8; ++m)
            for (int32_t j = 0; j < 32; ++j)
                windowPairs[m][j] =
                    static_cast<int32_t>((static_cast<uint32_t>(kSynthWindow[64 * m + j]) & 0xFFFF) |
                                         static_cast<uint32_t>(kSynthWindow[64 * m + 32 + j]) << 16);
    }
};

// Every history value of the window fits in 16 bits: each 16-bit multiply-add of two taps is exact
// then (below 2^31), and so is their sum when the 32-bit path's test holds.
constexpr int32_t kSixteenBitPeak = 32767;
// Louder windows sum the lower and the upper 16-bit parts apart. The lower parts' sum stays below
// 2^15 times the largest sum of |window| over one output (kSynthWindowAbsSum, 44736), inside 32 bits
// with the rounding added; the upper parts are below 2^9, since the history holds values of at most
// 2^24 (matrixing outputs >> 7).

const WideCosines& wideCosines() {
    static const WideCosines t;
    return t;
}

// The lower levels of the matrixing (the even half of the 16-point part) as the plain code runs them.
inline void evenOf16(const int32_t* a2, int32_t* e8) { synthDct2<8>(a2, e8); }

// Eight values just written one by one, gathered into a register lane by lane: a whole-register load
// of them would wait for the separate stores to drain instead of taking their values on.
#define MPA_EIGHT_LANES(e) _mm256_setr_epi32(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7])

// ---------------------------------------------------------------------------------------------
// AVX-512: a block's 32 values in two registers of 16 lanes.

using x86::loadWide;

// The largest magnitude of the last 16 blocks of a channel.
CODECPACK_AVX512_INLINE int32_t loudestAvx512(const int32_t* peaks) {
    return _mm512_reduce_max_epi32(loadWide(peaks));
}

// The 32 distinct values of the block's V, >> 7 (c[0..15], c[16..31]).
CODECPACK_AVX512_INLINE void matrixAvx512(const int32_t* sb, __m512i& c0, __m512i& c1) {
    const WideCosines& t = wideCosines();
    const __m512i limit = _mm512_set1_epi32(kSynthInputLimit);
    const __m512i negLimit = _mm512_set1_epi32(-kSynthInputLimit);
    const __m512i x0 = _mm512_min_epi32(_mm512_max_epi32(loadWide(sb), negLimit), limit);
    const __m512i x1 = _mm512_min_epi32(_mm512_max_epi32(loadWide(sb + 16), negLimit), limit);
    const __m512i reverse = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i r1 = _mm512_permutexvar_epi32(reverse, x1);
    const __m512i a = _mm512_add_epi32(x0, r1);
    alignas(64) int32_t d[16];
    _mm512_store_si512(d, _mm512_sub_epi32(x0, r1));
    // Odd outputs of the 32-point transform.
    __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
    for (int i = 0; i < 16; ++i) {
        const __m512i di = _mm512_set1_epi64(d[i]);
        lo = _mm512_add_epi64(lo, _mm512_mul_epi32(di, _mm512_load_si512(t.odd16 + 16 * i)));
        hi = _mm512_add_epi64(hi, _mm512_mul_epi32(di, _mm512_load_si512(t.odd16 + 16 * i + 8)));
    }
    const __m512i odd32 =
        _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(_mm512_srai_epi64(lo, 31))),
                           _mm512_cvtepi64_epi32(_mm512_srai_epi64(hi, 31)), 1);
    // The 16-point transform of a: its odd outputs here, its even half as the plain code.
    const __m256i aLo = _mm512_castsi512_si256(a);
    const __m256i aHi = _mm256_permutevar8x32_epi32(_mm512_extracti64x4_epi64(a, 1),
                                                    _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    alignas(32) int32_t a2[8], d2[8], e8[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a2), _mm256_add_epi32(aLo, aHi));
    _mm256_store_si256(reinterpret_cast<__m256i*>(d2), _mm256_sub_epi32(aLo, aHi));
    __m512i acc8 = _mm512_setzero_si512();
    for (int i = 0; i < 8; ++i)
        acc8 = _mm512_add_epi64(
            acc8, _mm512_mul_epi32(_mm512_set1_epi64(d2[i]), _mm512_load_si512(t.odd8 + 8 * i)));
    const __m256i odd16 = _mm512_cvtepi64_epi32(_mm512_srai_epi64(acc8, 31));
    evenOf16(a2, e8);
    const __m512i pairs = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i e16 = _mm512_permutex2var_epi32(_mm512_castsi256_si512(MPA_EIGHT_LANES(e8)), pairs,
                                                  _mm512_castsi256_si512(odd16));
    c0 = _mm512_srai_epi32(_mm512_permutex2var_epi32(e16, pairs, odd32), 7);
    c1 = _mm512_srai_epi32(
        _mm512_permutex2var_epi32(e16, _mm512_add_epi32(pairs, _mm512_set1_epi32(8)), odd32), 7);
}

// The upper parts of history values for `pairsHigh` (MpaTypes.h): (v + 2^15) >> 16.
CODECPACK_AVX512_INLINE __m512i upper512(__m512i v) {
    return _mm512_srai_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(0x8000)), 16);
}

// One block of one channel: the history row at `phase`, the peak, and 32 samples as clamped 32-bit
// values (samples 0..15, 16..31).
CODECPACK_AVX512_INLINE void blockAvx512(const int32_t* sb, int32_t (*history)[64], int32_t (*pairs)[32],
                                         int32_t (*pairsHigh)[32], int32_t* peaks, int32_t phase,
                                         __m512i& out0, __m512i& out1) {
    __m512i c0, c1;
    matrixAvx512(sb, c0, c1);
    const __m512i zero = _mm512_setzero_si512();
    int32_t* v = history[phase];
    const __m512i v1 = _mm512_maskz_sub_epi32(
        0xFFFE, zero,
        _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1),
                                 c1));
    _mm512_storeu_si512(v, c1);
    _mm512_storeu_si512(v + 16, v1);
    _mm512_storeu_si512(
        v + 32,
        _mm512_sub_epi32(
            zero, _mm512_permutex2var_epi32(
                      c0, _mm512_setr_epi32(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1), c1)));
    _mm512_storeu_si512(v + 48, _mm512_sub_epi32(zero, c0));
    peaks[phase] = _mm512_reduce_max_epi32(_mm512_max_epi32(_mm512_abs_epi32(c0), _mm512_abs_epi32(c1)));
    // This row's first half beside the older row's second half, 16 bits each.
    const __m512i low = _mm512_set1_epi32(0xFFFF);
    const int32_t* older = history[(phase + 1) & 15];
    _mm512_storeu_si512(pairs[phase], _mm512_or_si512(_mm512_and_si512(c1, low),
                                                      _mm512_slli_epi32(loadWide(older + 32), 16)));
    _mm512_storeu_si512(pairs[phase] + 16, _mm512_or_si512(_mm512_and_si512(v1, low),
                                                           _mm512_slli_epi32(loadWide(older + 48), 16)));
    _mm512_storeu_si512(pairsHigh[phase],
                        _mm512_or_si512(_mm512_and_si512(upper512(c1), low),
                                        _mm512_slli_epi32(upper512(loadWide(older + 32)), 16)));
    _mm512_storeu_si512(pairsHigh[phase] + 16,
                        _mm512_or_si512(_mm512_and_si512(upper512(v1), low),
                                        _mm512_slli_epi32(upper512(loadWide(older + 48)), 16)));

    const __m512i round = _mm512_set1_epi32(0x4000);
    const __m512i top = _mm512_set1_epi32(32767), bottom = _mm512_set1_epi32(-32768);
    const WideCosines& t = wideCosines();
    __m512i s0 = zero, s1 = zero;
    for (int m = 0; m < 8; ++m) {
        const int32_t* p = pairs[(phase + 2 * m) & 15];
        s0 = _mm512_add_epi32(s0, _mm512_madd_epi16(_mm512_load_si512(t.windowPairs[m]), loadWide(p)));
        s1 = _mm512_add_epi32(s1,
                              _mm512_madd_epi16(_mm512_load_si512(t.windowPairs[m] + 16), loadWide(p + 16)));
    }
    s0 = _mm512_srai_epi32(_mm512_add_epi32(s0, round), 15);
    s1 = _mm512_srai_epi32(_mm512_add_epi32(s1, round), 15);
    if (loudestAvx512(peaks) > kSixteenBitPeak) {
        // (2^16 H + L + 2^14) >> 15 = 2 H + ((L + 2^14) >> 15), exactly.
        __m512i h0 = zero, h1 = zero;
        for (int m = 0; m < 8; ++m) {
            const int32_t* p = pairsHigh[(phase + 2 * m) & 15];
            h0 = _mm512_add_epi32(h0, _mm512_madd_epi16(_mm512_load_si512(t.windowPairs[m]), loadWide(p)));
            h1 = _mm512_add_epi32(
                h1, _mm512_madd_epi16(_mm512_load_si512(t.windowPairs[m] + 16), loadWide(p + 16)));
        }
        s0 = _mm512_add_epi32(s0, _mm512_slli_epi32(h0, 1));
        s1 = _mm512_add_epi32(s1, _mm512_slli_epi32(h1, 1));
    }
    out0 = _mm512_min_epi32(_mm512_max_epi32(s0, bottom), top);
    out1 = _mm512_min_epi32(_mm512_max_epi32(s1, bottom), top);
}

// ---------------------------------------------------------------------------------------------
// AVX2: a block's 32 values in four registers of eight lanes. AVX2 has no 64-bit arithmetic shift
// or minimum: shifted sums are read from their low words (which the arithmetic and the logical shift
// share), and the saturation compares before the shift.

using x86::load;
using x86::store;

// The low words of two registers of four 64-bit lanes, in lane order.
CODECPACK_AVX2_INLINE __m256i synthLowWords(__m256i a, __m256i b) {
    const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(a, pick),
                                     _mm256_permutevar8x32_epi32(b, pick), 0x20);
}

// [e0, o0, e1, o1, ...]: eight values of each interleaved into two registers.
CODECPACK_AVX2_INLINE void interleave(__m256i e, __m256i o, __m256i& first, __m256i& second) {
    const __m256i lo = _mm256_unpacklo_epi32(e, o), hi = _mm256_unpackhi_epi32(e, o);
    first = _mm256_permute2x128_si256(lo, hi, 0x20);
    second = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// evenOf16 at the AVX2 level, from and to registers: the plain code's operations, its 4-point odd part
// in 64-bit lanes and its 4-point even part in scalars written out, so that the compiler neither spills
// nor reorders them.
CODECPACK_AVX2_INLINE __m256i evenOf16Avx2(__m256i a2, const WideCosines& t) {
    const __m128i lo = _mm256_castsi256_si128(a2);
    const __m128i hi = _mm_shuffle_epi32(_mm256_extracti128_si256(a2, 1), 0x1B);  // x[7 - k]
    const __m128i a3 = _mm_add_epi32(lo, hi);
    const __m256i d3 = _mm256_cvtepi32_epi64(_mm_sub_epi32(lo, hi));
    __m256i acc = _mm256_mul_epi32(_mm256_permute4x64_epi64(d3, 0x00),
                                   _mm256_load_si256(reinterpret_cast<const __m256i*>(t.odd4)));
    acc = _mm256_add_epi64(acc,
                           _mm256_mul_epi32(_mm256_permute4x64_epi64(d3, 0x55),
                                            _mm256_load_si256(reinterpret_cast<const __m256i*>(t.odd4 + 4))));
    acc = _mm256_add_epi64(acc,
                           _mm256_mul_epi32(_mm256_permute4x64_epi64(d3, 0xAA),
                                            _mm256_load_si256(reinterpret_cast<const __m256i*>(t.odd4 + 8))));
    acc = _mm256_add_epi64(
        acc, _mm256_mul_epi32(_mm256_permute4x64_epi64(d3, 0xFF),
                              _mm256_load_si256(reinterpret_cast<const __m256i*>(t.odd4 + 12))));
    const __m128i odd8 = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_srli_epi64(acc, 31), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    const int32_t a30 = _mm_cvtsi128_si32(a3), a31 = _mm_extract_epi32(a3, 1), a32 = _mm_extract_epi32(a3, 2),
                  a33 = _mm_extract_epi32(a3, 3);
    const int32_t a40 = a30 + a33, a41 = a31 + a32, d40 = a30 - a33, d41 = a31 - a32;
    const int32_t e0 = a40 + a41;
    const int32_t e1 = static_cast<int32_t>(
        (static_cast<int64_t>(d40) * kDctIv2[0] + static_cast<int64_t>(d41) * kDctIv2[2]) >> 31);
    const int32_t e2 = static_cast<int32_t>((static_cast<int64_t>(a40 - a41) * kSynthCosQuarterPi) >> 31);
    const int32_t e3 = static_cast<int32_t>(
        (static_cast<int64_t>(d40) * kDctIv2[1] + static_cast<int64_t>(d41) * kDctIv2[3]) >> 31);
    const __m128i even = _mm_setr_epi32(e0, e1, e2, e3);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi32(even, odd8)),
                                   _mm_unpackhi_epi32(even, odd8), 1);
}

CODECPACK_AVX2_INLINE void matrixAvx2(const int32_t* sb, const WideCosines& t, __m256i* c) {
    const __m256i limit = _mm256_set1_epi32(kSynthInputLimit);
    const __m256i negLimit = _mm256_set1_epi32(-kSynthInputLimit);
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    __m256i x[4];
    for (int q = 0; q < 4; ++q) x[q] = _mm256_min_epi32(_mm256_max_epi32(load(sb + 8 * q), negLimit), limit);
    const __m256i r0 = _mm256_permutevar8x32_epi32(x[3], reverse);  // x[31 - k], k = 0..7
    const __m256i r1 = _mm256_permutevar8x32_epi32(x[2], reverse);  // k = 8..15
    const __m256i a0 = _mm256_add_epi32(x[0], r0), a1 = _mm256_add_epi32(x[1], r1);
    alignas(32) int32_t d[16];
    store(d, _mm256_sub_epi32(x[0], r0));
    store(d + 8, _mm256_sub_epi32(x[1], r1));
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    // Not unrolled further: fully unrolled, the compiler sums the products as a tree and spills it.
#pragma GCC unroll 2
    for (int i = 0; i < 16; ++i) {
        const __m256i di = _mm256_set1_epi32(d[i]);  // the products read the low words alone
        for (int q = 0; q < 4; ++q)
            acc[q] = _mm256_add_epi64(
                acc[q],
                _mm256_mul_epi32(
                    di, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.odd16 + 16 * i + 4 * q))));
    }
    // (acc >> 31) kept as its low word: bits 31..62, the same for both shifts.
    const __m256i odd32a = synthLowWords(_mm256_srli_epi64(acc[0], 31), _mm256_srli_epi64(acc[1], 31));
    const __m256i odd32b = synthLowWords(_mm256_srli_epi64(acc[2], 31), _mm256_srli_epi64(acc[3], 31));
    const __m256i a1r = _mm256_permutevar8x32_epi32(a1, reverse);
    alignas(32) int32_t d2[8];
    const __m256i a2 = _mm256_add_epi32(a0, a1r);
    store(d2, _mm256_sub_epi32(a0, a1r));
    __m256i acc8[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
#pragma GCC unroll 2
    for (int i = 0; i < 8; ++i) {
        const __m256i di = _mm256_set1_epi32(d2[i]);
        for (int q = 0; q < 2; ++q)
            acc8[q] = _mm256_add_epi64(
                acc8[q], _mm256_mul_epi32(di, _mm256_load_si256(
                                                  reinterpret_cast<const __m256i*>(t.odd8 + 8 * i + 4 * q))));
    }
    const __m256i odd16 = synthLowWords(_mm256_srli_epi64(acc8[0], 31), _mm256_srli_epi64(acc8[1], 31));
    __m256i e16a, e16b;
    interleave(evenOf16Avx2(a2, t), odd16, e16a, e16b);
    interleave(e16a, odd32a, c[0], c[1]);
    interleave(e16b, odd32b, c[2], c[3]);
    for (int q = 0; q < 4; ++q) c[q] = _mm256_srai_epi32(c[q], 7);
}

CODECPACK_AVX2_INLINE __m256i upper256(__m256i v) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(0x8000)), 16);
}

// The upper parts' pairs of history row `row` (MpaTypes.h), from the row's first half and the older
// row's second half as `pairs` takes their lower parts, into both copies of the row. Worked out only
// for the rows a loud window reads: both history rows stay as they are for as long as any window reads
// the pairs of `row`.
CODECPACK_AVX2_INLINE void highPairsAvx2(const int32_t (*history)[64], int32_t (*pairsHigh)[32],
                                         int32_t row) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const int32_t* v = history[row];
    const int32_t* older = history[(row + 1) & 15];
    for (int q = 0; q < 4; ++q) {
        const __m256i high = _mm256_or_si256(_mm256_and_si256(upper256(load(v + 8 * q)), low),
                                             _mm256_slli_epi32(upper256(load(older + 32 + 8 * q)), 16));
        store(pairsHigh[row] + 8 * q, high);
        store(pairsHigh[row + 16] + 8 * q, high);
    }
}

CODECPACK_AVX2_INLINE void blockAvx2(const int32_t* sb, const WideCosines& t, MpaSynthState* synth,
                                     int32_t ch, __m256i* out) {
    const int32_t phase = synth->phase;
    int32_t(*history)[64] = synth->history[ch];
    int32_t(*pairs)[32] = synth->pairs[ch];
    int32_t* peaks = synth->peak[ch];
    __m256i c[4];
    matrixAvx2(sb, t, c);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i reverse1 = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);
    int32_t* v = history[phase];
    const __m256i v2 =
        _mm256_blend_epi32(_mm256_sub_epi32(zero, _mm256_permutevar8x32_epi32(c[3], reverse1)), zero, 1);
    const __m256i v3 =
        _mm256_sub_epi32(zero, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c[2], reverse1), c[3], 1));
    store(v, c[2]);
    store(v + 8, c[3]);
    store(v + 16, v2);
    store(v + 24, v3);
    store(v + 32,
          _mm256_sub_epi32(zero, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c[1], reverse1), c[2], 1)));
    store(v + 40,
          _mm256_sub_epi32(zero, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c[0], reverse1), c[1], 1)));
    store(v + 48, _mm256_sub_epi32(zero, c[0]));
    store(v + 56, _mm256_sub_epi32(zero, c[1]));
    __m256i m = _mm256_max_epi32(_mm256_max_epi32(_mm256_abs_epi32(c[0]), _mm256_abs_epi32(c[1])),
                                 _mm256_max_epi32(_mm256_abs_epi32(c[2]), _mm256_abs_epi32(c[3])));
    m = _mm256_max_epi32(m, _mm256_permute2x128_si256(m, m, 1));
    m = _mm256_max_epi32(m, _mm256_shuffle_epi32(m, 0x4E));
    m = _mm256_max_epi32(m, _mm256_shuffle_epi32(m, 0xB1));
    peaks[phase] = _mm256_cvtsi256_si32(m);
    // This row's first half beside the older row's second half, 16 bits each; the row's upper parts'
    // pairs are out of date until a loud window works them out.
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const int32_t* older = history[(phase + 1) & 15];
    const __m256i firstHalf[4] = {c[2], c[3], v2, v3};
    for (int q = 0; q < 4; ++q) {
        const __m256i lowPairs = _mm256_or_si256(_mm256_and_si256(firstHalf[q], low),
                                                 _mm256_slli_epi32(load(older + 32 + 8 * q), 16));
        store(pairs[phase] + 8 * q, lowPairs);
        store(pairs[phase + 16] + 8 * q, lowPairs);
    }
    __m256i l = _mm256_max_epi32(load(peaks), load(peaks + 8));
    l = _mm256_max_epi32(l, _mm256_permute2x128_si256(l, l, 1));
    l = _mm256_max_epi32(l, _mm256_shuffle_epi32(l, 0x4E));
    l = _mm256_max_epi32(l, _mm256_shuffle_epi32(l, 0xB1));
    const int32_t loudest = _mm256_cvtsi256_si32(l);

    const __m256i round = _mm256_set1_epi32(0x4000);
    const __m256i top = _mm256_set1_epi32(32767), bottom = _mm256_set1_epi32(-32768);
    // The rows the window reads, every other one from the newest: rows phase, phase + 2, ..., phase + 14
    // of the doubled rows, without wrapping.
    const int32_t* rows = pairs[phase];
    if (loudest > kSixteenBitPeak) {
        int32_t(*pairsHigh)[32] = synth->pairsHigh[ch];
        const uint32_t read = ((0x5555u << phase) | (0x5555u >> (16 - phase))) & 0xFFFF;
        uint32_t highReady = synth->highPairsReady[ch] & ~(1u << phase);
        for (uint32_t missing = read & ~highReady; missing != 0; missing &= missing - 1)
            highPairsAvx2(history, pairsHigh, __builtin_ctz(missing));
        synth->highPairsReady[ch] = highReady | read;
        const int32_t* highRows = pairsHigh[phase];
        // A register of outputs at a time, its taps loaded once for both parts' sums: summed over all
        // outputs at once, the compiler keeps every tap and partial sum of the block live and spills them.
#pragma GCC unroll 1
        for (int q = 0; q < 4; ++q) {
            __m256i s = zero, h = zero;
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                const __m256i w =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(t.windowPairs[k] + 8 * q));
                s = _mm256_add_epi32(s, _mm256_madd_epi16(w, load(rows + 64 * k + 8 * q)));
                h = _mm256_add_epi32(h, _mm256_madd_epi16(w, load(highRows + 64 * k + 8 * q)));
            }
            // (2^16 H + L + 2^14) >> 15 = 2 H + ((L + 2^14) >> 15), exactly.
            s = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(s, round), 15), _mm256_slli_epi32(h, 1));
            out[q] = _mm256_min_epi32(_mm256_max_epi32(s, bottom), top);
        }
    } else {
        synth->highPairsReady[ch] &= ~(1u << phase);
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            __m256i s = zero;
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                const __m256i w =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(t.windowPairs[k] + 8 * q));
                s = _mm256_add_epi32(s, _mm256_madd_epi16(w, load(rows + 64 * k + 8 * q)));
            }
            s = _mm256_srai_epi32(_mm256_add_epi32(s, round), 15);
            out[q] = _mm256_min_epi32(_mm256_max_epi32(s, bottom), top);
        }
    }
}

}  // namespace

CODECPACK_TARGET_AVX512 void synthesiseAvx512(MpaSynthState* synth, const MpaDecoderState* state,
                                              int32_t channels, int32_t blocks, uint8_t* pcm) {
    const __m512i low = _mm512_set1_epi32(0xFFFF);
    if (channels == 1) synth->secondChannelLeft = 1;
    if (channels == 2 && synth->secondChannelLeft) {
        synthRebuildPairs(synth, 1);
        synth->secondChannelLeft = 0;
    }
    for (int32_t b = 0; b < blocks; ++b) {
        synth->phase = (synth->phase + 15) & 15;
        __m512i l0, l1;
        blockAvx512(state->subband[0] + b * 32, synth->history[0], synth->pairs[0], synth->pairsHigh[0],
                    synth->peak[0], synth->phase, l0, l1);
        if (channels == 1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + b * 64), _mm512_cvtepi32_epi16(l0));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + b * 64 + 32), _mm512_cvtepi32_epi16(l1));
            continue;
        }
        __m512i r0, r1;
        blockAvx512(state->subband[1] + b * 32, synth->history[1], synth->pairs[1], synth->pairsHigh[1],
                    synth->peak[1], synth->phase, r0, r1);
        _mm512_storeu_si512(pcm + b * 128,
                            _mm512_or_si512(_mm512_and_si512(l0, low), _mm512_slli_epi32(r0, 16)));
        _mm512_storeu_si512(pcm + b * 128 + 64,
                            _mm512_or_si512(_mm512_and_si512(l1, low), _mm512_slli_epi32(r1, 16)));
    }
}

CODECPACK_TARGET_AVX2 void synthesiseAvx2(MpaSynthState* synth, const MpaDecoderState* state,
                                          int32_t channels, int32_t blocks, uint8_t* pcm) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const WideCosines& t = wideCosines();
    if (channels == 1) synth->secondChannelLeft = 1;
    if (channels == 2 && synth->secondChannelLeft) {
        synthRebuildPairs(synth, 1);
        synth->secondChannelLeft = 0;
    }
    for (int32_t b = 0; b < blocks; ++b) {
        synth->phase = (synth->phase + 15) & 15;
        __m256i l[4];
        blockAvx2(state->subband[0] + b * 32, t, synth, 0, l);
        if (channels == 1) {
            for (int q = 0; q < 4; q += 2)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + b * 64 + 16 * q),
                                    _mm256_permute4x64_epi64(_mm256_packs_epi32(l[q], l[q + 1]), 0xD8));
            continue;
        }
        __m256i r[4];
        blockAvx2(state->subband[1] + b * 32, t, synth, 1, r);
        for (int q = 0; q < 4; ++q)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + b * 128 + 32 * q),
                                _mm256_or_si256(_mm256_and_si256(l[q], low), _mm256_slli_epi32(r[q], 16)));
    }
}

}  // namespace codecpack::mpeg

#endif
