// The AVX2 forms of the LPC envelope's kernels (WmaKernels.h). The envelope runs in two passes: the
// angles' products give every bin's sum of squares, then the fourth roots run over the bins in order.
// The harmonic rows hold each multiple's cosines and sines side by side over the angles. When the
// filter's coefficients bound every bin's parts within 32 bits (ordinary filters always), eight
// angles a step keep their sums in 32-bit lanes, each product's shifted value taken from the low
// words of two 32x32 -> 64-bit multiplies (even and odd angles); otherwise four angles a step keep
// 64-bit sums, each product shifted right arithmetically as a logical shift of the value offset by
// 2^63, and saturate as the plain form. The four bins an angle feeds are lane-wise sums, and the
// fourth root reads the sum of squares' top bit and the bits under it (the table's row and its
// interpolation) from the fields of that sum as an exact double, eight bins a step with those fields
// packed into 32-bit lanes. The weighted scaling takes the weight ratio in double precision exactly
// as the plain form (the same product rounded once, truncated, settled by the 64-bit remainder) and
// the 96-bit product of value, mantissa and ratio as its top 64 bits, which every shift from 32 up
// needs. The arithmetic is the plain forms', so both give the same words.
#include "cpu.h"

#if defined(CODECPACK_X86)

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "WmaKernels.h"
#include "WmaLpc.h"
#include "WmaReconstruct.h"
#include "WmaStandardX86.h"
#include "WmaX86.h"

namespace codecpack::wma {

using namespace x86;

namespace {

// The 64-bit lanes clamped to 32 bits.
WMA_AVX2_INLINE __m256i saturate32(__m256i t) {
    const __m256i high = _mm256_set1_epi64x(INT32_MAX);
    const __m256i low = _mm256_set1_epi64x(INT32_MIN);
    t = _mm256_blendv_epi8(t, high, _mm256_cmpgt_epi64(t, high));
    return _mm256_blendv_epi8(t, low, _mm256_cmpgt_epi64(low, t));
}

// The low halves of the four 64-bit lanes, in order.
WMA_AVX2_INLINE __m128i lowHalves(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// The unsigned 64-bit lanes as doubles whose exponent and first 31 fraction bits are those of the
// lanes exactly: lanes of 2^53 and up lose their low 11 bits first, which leaves at most 53 significant
// bits (so the conversion is exact) and keeps the 32 bits under the top one. The lane is its high word
// times 2^32 (exact, offset by 2^84 + 2^52) plus its low word (offset by 2^52), which AVX2 has no
// direct conversion for. 2^63 (signed negative) has one significant bit and is left as it is.
WMA_AVX2_INLINE __m256d exactDouble(__m256i s) {
    const __m256i wide = _mm256_cmpgt_epi64(s, _mm256_set1_epi64x((int64_t{1} << 53) - 1));
    const __m256i d = _mm256_andnot_si256(_mm256_and_si256(wide, _mm256_set1_epi64x(0x7FF)), s);
    const __m256i high = _mm256_or_si256(_mm256_srli_epi64(d, 32), _mm256_set1_epi64x(0x4530000000000000));
    const __m256i low = _mm256_blend_epi32(d, _mm256_set1_epi64x(0x4330000000000000), 0xAA);
    const __m256d offset = _mm256_castsi256_pd(_mm256_set1_epi64x(0x4530000000100000));
    return _mm256_add_pd(_mm256_sub_pd(_mm256_castsi256_pd(high), offset), _mm256_castsi256_pd(low));
}

// The exponent table's entries 2^31 2^(-at/4), rounded to the nearest, of `at` (0..63) in 32-bit lanes,
// without a gather: with at = 4q + r, the entry is X / 2^q rounded, X = 2^31 2^(-r/4). The lanes hold
// X1 = floor(2 X) (2^32 - 1 for r = 0, one short of it), and the entry is floor(X1 / 2^(q + 1)) plus
// bit q of X1, which rounds as the table did (and gives 2^(31 - q) for r = 0).
WMA_AVX2_INLINE __m256i exponentEntries8(__m256i at) {
    // Indexed by the low three bits of `at`, so each quarter sits twice.
    const __m256i doubled =
        _mm256_setr_epi32(-1, static_cast<int32_t>(0xD744FCCAu), static_cast<int32_t>(0xB504F333u),
                          static_cast<int32_t>(0x9837F051u), -1, static_cast<int32_t>(0xD744FCCAu),
                          static_cast<int32_t>(0xB504F333u), static_cast<int32_t>(0x9837F051u));
    const __m256i x = _mm256_permutevar8x32_epi32(doubled, at);
    const __m256i q = _mm256_srli_epi32(at, 2);
    const __m256i rounding = _mm256_and_si256(_mm256_srlv_epi32(x, q), _mm256_set1_epi32(1));
    return _mm256_add_epi32(_mm256_srlv_epi32(x, _mm256_add_epi32(q, _mm256_set1_epi32(1))), rounding);
}

// s^(-1/4) of the eight sums of squares at `sums`, in order, as the plain form's table interpolation;
// all bits set where s is 0. The doubles' fields of the two halves are packed into 32-bit lanes (the
// first half's sums in the even lanes, the second's in the odd), where the interpolation and the
// exponent run on all eight at once, and put back in order at the end.
WMA_AVX2_INLINE __m256i fourthRoots8(const uint64_t* sums, const WmaLpcTables& t) {
    const __m256i first =
        _mm256_castpd_si256(exactDouble(_mm256_load_si256(reinterpret_cast<const __m256i*>(sums))));
    const __m256i second =
        _mm256_castpd_si256(exactDouble(_mm256_load_si256(reinterpret_cast<const __m256i*>(sums + 4))));
    // The neighbouring entries j and j + 1 come in one 64-bit read (the table has 257 entries); j is the
    // eight fraction bits under the top one.
    const __m256i byte = _mm256_set1_epi64x(0xFF);
    const long long* table = reinterpret_cast<const long long*>(t.mantissa);
    const __m256i firstPair =
        _mm256_i64gather_epi64(table, _mm256_and_si256(_mm256_srli_epi64(first, 44), byte), 4);
    const __m256i secondPair =
        _mm256_i64gather_epi64(table, _mm256_and_si256(_mm256_srli_epi64(second, 44), byte), 4);
    const __m256i a = _mm256_blend_epi32(firstPair, _mm256_slli_epi64(secondPair, 32), 0xAA);
    const __m256i b = _mm256_blend_epi32(_mm256_srli_epi64(firstPair, 32), secondPair, 0xAA);
    // Shifted down by 20, each double's low word is its fraction's top 32 bits and its high word the
    // exponent field: 1023 plus the place of s's top bit (0 for s = 0).
    const __m256i firstFields = _mm256_srli_epi64(first, 20);
    const __m256i secondFields = _mm256_srli_epi64(second, 20);
    const __m256i fraction = _mm256_blend_epi32(firstFields, _mm256_slli_epi64(secondFields, 32), 0xAA);
    const __m256i exponent = _mm256_blend_epi32(_mm256_srli_epi64(firstFields, 32), secondFields, 0xAA);
    // r: the 23 fraction bits after j. (a - b) r / 2^23 is below a - b, so its low word is all of it.
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(fraction, 1), _mm256_set1_epi32(0x7FFFFF));
    const __m256i d = _mm256_sub_epi32(a, b);
    const __m256i evenStep = _mm256_srli_epi64(_mm256_mul_epu32(d, r), 23);
    const __m256i oddStep =
        _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(d, 32), _mm256_srli_epi64(r, 32)), 9);
    const __m256i root = _mm256_sub_epi32(a, _mm256_blend_epi32(evenStep, oddStep, 0xAA));
    // The top bit's place; the lanes of 0 take some entry and are replaced below.
    const __m256i at =
        _mm256_and_si256(_mm256_sub_epi32(exponent, _mm256_set1_epi32(1023)), _mm256_set1_epi32(63));
    const __m256i e = exponentEntries8(at);
    // The products' high words are the weights.
    const __m256i evenWeight = _mm256_srli_epi64(_mm256_mul_epu32(root, e), 32);
    const __m256i oddWeight = _mm256_mul_epu32(_mm256_srli_epi64(root, 32), _mm256_srli_epi64(e, 32));
    const __m256i v = _mm256_or_si256(_mm256_blend_epi32(evenWeight, oddWeight, 0xAA),
                                      _mm256_cmpeq_epi32(exponent, _mm256_setzero_si256()));
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// x^2 + y^2 of x and y in the low halves of the 64-bit lanes.
WMA_AVX2_INLINE __m256i sumOfSquares(__m256i x, __m256i y) {
    return _mm256_add_epi64(_mm256_mul_epi32(x, x), _mm256_mul_epi32(y, y));
}

// The sum of squares of (1 + re, im) in Q25, as the plain form's saturation to 32 bits; `Fits` when
// the caller knows both are within 32 bits already.
template <bool Fits>
WMA_AVX2_INLINE __m256i squares(__m256i re, __m256i im) {
    const __m256i one = _mm256_set1_epi64x(int64_t{1} << 25);
    if constexpr (Fits) return sumOfSquares(_mm256_add_epi64(one, re), im);
    return sumOfSquares(saturate32(_mm256_add_epi64(one, re)), saturate32(im));
}

// Whether every 64-bit lane of the eight is within 32 bits: each plus 2^31 below 2^32.
WMA_AVX2_INLINE bool allFit32(const __m256i* v, int count) {
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 31);
    __m256i any = _mm256_setzero_si256();
    for (int i = 0; i < count; ++i) any = _mm256_or_si256(any, _mm256_add_epi64(v[i], bias));
    return _mm256_testz_si256(any, _mm256_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000ull))) != 0;
}

WMA_AVX2_INLINE void store4(uint64_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// Stored so that the first lane lands at p[3] and the last at p[0].
WMA_AVX2_INLINE void store4Reversed(uint64_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(v, 0x1B));
}

}  // namespace

namespace {

// The sums of squares of the bins of the four angles k..k+3 (1 <= k, k + 3 < n/4) into `sums`, one
// per bin.
WMA_AVX2_INLINE void envelopeStep(uint64_t* sums, int32_t n, int32_t k, const __m256i* coefficient,
                                  const WmaLpcTables& t) {
    const int32_t half = n / 2;
    __m256i cs[4];
    __m256i sn[4];
    for (int j = 0; j < 4; ++j) cs[j] = sn[j] = _mm256_setzero_si256();
    // Each product shifted right arithmetically by 30 is its value plus 2^63 shifted logically, less
    // 2^33: the sums take the logical shifts, and the 2^33 of each of their terms comes off once at
    // the end (sums i mod 4 = 0 and 3 have two terms, 1 and 2 three). Unrolled, so that each sum's
    // slot is known and the sums stay in registers.
    const __m256i top = _mm256_set1_epi64x(static_cast<int64_t>(0x8000000000000000ull));
#pragma GCC unroll 10
    for (int i = 1; i <= 10; ++i) {
        const int32_t* row = t.harmonics + static_cast<ptrdiff_t>(2 * (i - 1)) * t.stride + k;
        const __m256i c = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
        const __m256i s =
            _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + t.stride)));
        cs[i & 3] = _mm256_add_epi64(
            cs[i & 3], _mm256_srli_epi64(_mm256_xor_si256(_mm256_mul_epi32(c, coefficient[i - 1]), top), 30));
        sn[i & 3] = _mm256_add_epi64(
            sn[i & 3], _mm256_srli_epi64(_mm256_xor_si256(_mm256_mul_epi32(s, coefficient[i - 1]), top), 30));
    }
    for (int j = 0; j < 4; ++j) {
        const __m256i bias = _mm256_set1_epi64x((j == 0 || j == 3 ? 2 : 3) * (int64_t{1} << 33));
        cs[j] = _mm256_sub_epi64(cs[j], bias);
        sn[j] = _mm256_sub_epi64(sn[j], bias);
    }
    const __m256i cEven = _mm256_add_epi64(cs[0], cs[2]);
    const __m256i cOdd = _mm256_add_epi64(cs[1], cs[3]);
    const __m256i sEven = _mm256_add_epi64(sn[0], sn[2]);
    const __m256i sOdd = _mm256_add_epi64(sn[1], sn[3]);
    // cs[0] + sn[1] - cs[2] - sn[3] and sn[0] - cs[1] - sn[2] + cs[3] for n/2 - k; the other middle
    // bin's signs of the odd terms flipped.
    const __m256i cDiff = _mm256_sub_epi64(cs[0], cs[2]);
    const __m256i sDiff = _mm256_sub_epi64(sn[0], sn[2]);
    const __m256i sOddDiff = _mm256_sub_epi64(sn[1], sn[3]);
    const __m256i cOddDiff = _mm256_sub_epi64(cs[3], cs[1]);
    // The real parts past the 1 and the imaginary parts of the four bins: first, last, below, above.
    const __m256i one = _mm256_set1_epi64x(int64_t{1} << 25);
    const __m256i parts[8] = {_mm256_add_epi64(cEven, cOdd),
                              _mm256_sub_epi64(_mm256_setzero_si256(), _mm256_add_epi64(sEven, sOdd)),
                              _mm256_sub_epi64(cEven, cOdd),
                              _mm256_sub_epi64(sEven, sOdd),
                              _mm256_add_epi64(cDiff, sOddDiff),
                              _mm256_add_epi64(sDiff, cOddDiff),
                              _mm256_sub_epi64(cDiff, sOddDiff),
                              _mm256_sub_epi64(cOddDiff, sDiff)};
    // Saturation changes nothing when every part is within 32 bits, as it nearly always is.
    const __m256i inputs[8] = {
        _mm256_add_epi64(one, parts[0]), parts[1], _mm256_add_epi64(one, parts[2]), parts[3],
        _mm256_add_epi64(one, parts[4]), parts[5], _mm256_add_epi64(one, parts[6]), parts[7]};
    __m256i first, last, below, above;
    if (allFit32(inputs, 8)) {
        first = sumOfSquares(inputs[0], inputs[1]);
        last = sumOfSquares(inputs[2], inputs[3]);
        below = sumOfSquares(inputs[4], inputs[5]);
        above = sumOfSquares(inputs[6], inputs[7]);
    } else {
        first = squares<false>(parts[0], parts[1]);
        last = squares<false>(parts[2], parts[3]);
        below = squares<false>(parts[4], parts[5]);
        above = squares<false>(parts[6], parts[7]);
    }
    store4(sums + k, first);
    store4Reversed(sums + n - k - 3, last);
    store4Reversed(sums + half - k - 3, below);
    store4(sums + half + k, above);
}

// (c b) >> 30 of the angles k..k+7 of a harmonic row (starting at angle k) in 32-bit lanes, b in
// every lane: the even angles' products shifted down, the odd angles' (one angle further in, so that
// they sit in the even words the multiply reads) shifted up into the odd words. Each lane keeps the
// low 32 bits of its shifted product, all of it where the value fits.
WMA_AVX2_INLINE __m256i rowProducts(const int32_t* row, __m256i coefficient) {
    const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 1));
    return _mm256_blend_epi32(_mm256_srli_epi64(_mm256_mul_epi32(even, coefficient), 30),
                              _mm256_slli_epi64(_mm256_mul_epi32(odd, coefficient), 2), 0xAA);
}

// x^2 + y^2 of eight 32-bit lanes, as the sums of lanes 0..3 and 4..7.
WMA_AVX2_INLINE void squares8(__m256i x, __m256i y, __m256i& low, __m256i& high) {
    const __m256i even = sumOfSquares(x, y);
    const __m256i odd = sumOfSquares(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(y, 32));
    const __m256i a = _mm256_unpacklo_epi64(even, odd);  // lanes 0, 1 | 4, 5
    const __m256i b = _mm256_unpackhi_epi64(even, odd);  // lanes 2, 3 | 6, 7
    low = _mm256_permute2x128_si256(a, b, 0x20);
    high = _mm256_permute2x128_si256(a, b, 0x31);
}

// envelopeStep for the eight angles k..k+7 (1 <= k, k + 7 < n/4) in 32-bit lanes, when the caller
// has bounded every bin's real and imaginary part within 32 bits: the sums then wrap to the exact
// values and nothing saturates.
WMA_AVX2_INLINE void envelopeStep8(uint64_t* sums, int32_t n, int32_t k, const __m256i* coefficient,
                                   const WmaLpcTables& t) {
    const int32_t half = n / 2;
    __m256i cs[4];
    __m256i sn[4];
    for (int j = 0; j < 4; ++j) cs[j] = sn[j] = _mm256_setzero_si256();
#pragma GCC unroll 10
    for (int i = 1; i <= 10; ++i) {
        const int32_t* row = t.harmonics + static_cast<ptrdiff_t>(2 * (i - 1)) * t.stride + k;
        cs[i & 3] = _mm256_add_epi32(cs[i & 3], rowProducts(row, coefficient[i - 1]));
        sn[i & 3] = _mm256_add_epi32(sn[i & 3], rowProducts(row + t.stride, coefficient[i - 1]));
    }
    const __m256i one = _mm256_set1_epi32(1 << 25);
    const __m256i cEven = _mm256_add_epi32(one, _mm256_add_epi32(cs[0], cs[2]));
    const __m256i cOdd = _mm256_add_epi32(cs[1], cs[3]);
    const __m256i sEven = _mm256_add_epi32(sn[0], sn[2]);
    const __m256i sOdd = _mm256_add_epi32(sn[1], sn[3]);
    const __m256i cDiff = _mm256_add_epi32(one, _mm256_sub_epi32(cs[0], cs[2]));
    const __m256i sDiff = _mm256_sub_epi32(sn[0], sn[2]);
    const __m256i sOddDiff = _mm256_sub_epi32(sn[1], sn[3]);
    const __m256i cOddDiff = _mm256_sub_epi32(cs[3], cs[1]);
    __m256i low, high;
    squares8(_mm256_add_epi32(cEven, cOdd),
             _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_add_epi32(sEven, sOdd)), low, high);
    store4(sums + k, low);
    store4(sums + k + 4, high);
    squares8(_mm256_sub_epi32(cEven, cOdd), _mm256_sub_epi32(sEven, sOdd), low, high);
    store4Reversed(sums + n - k - 3, low);
    store4Reversed(sums + n - k - 7, high);
    squares8(_mm256_add_epi32(cDiff, sOddDiff), _mm256_add_epi32(sDiff, cOddDiff), low, high);
    store4Reversed(sums + half - k - 3, low);
    store4Reversed(sums + half - k - 7, high);
    squares8(_mm256_sub_epi32(cDiff, sOddDiff), _mm256_sub_epi32(cOddDiff, sDiff), low, high);
    store4(sums + half + k, low);
    store4(sums + half + k + 4, high);
}

// The largest magnitude in the harmonic rows of every envelope size (the recurrence leaves a few
// units past 2^30), found once.
int64_t harmonicLimit() {
    static const int64_t limit = [] {
        int64_t largest = 0;
        for (int32_t n = 64; n <= 4096; n *= 2) {
            const WmaLpcTables t = wma_lpc_tables(n);
            for (int row = 0; row < 20; ++row)
                for (int32_t k = 0; k <= n / 4; ++k)
                    largest =
                        std::max(largest, std::abs(static_cast<int64_t>(
                                              t.harmonics[static_cast<ptrdiff_t>(row) * t.stride + k])));
        }
        return largest;
    }();
    return limit;
}

// Whether 1 + (any sum of the ten shifted products with any signs) fits 32 bits at every angle: each
// product shifted is at most floor(|b| limit / 2^30) + 1 in magnitude.
bool partsFit32(const int32_t* b) {
    const int64_t limit = harmonicLimit();
    int64_t bound = int64_t{1} << 25;
    for (int i = 0; i < 10; ++i) bound += ((std::abs(static_cast<int64_t>(b[i])) * limit) >> 30) + 1;
    return bound <= INT32_MAX;
}

WMA_AVX2_INLINE uint32_t largestLane(__m128i v) {
    v = _mm_max_epu32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_max_epu32(v, _mm_shuffle_epi32(v, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// The plain form's sum of squares of (1 + re, im) in Q25, each saturated to 32 bits.
uint64_t edgeSquares(int64_t re, int64_t im) {
    const auto clamp = [](int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
    const int64_t x = clamp((int64_t{1} << 25) + re);
    const int64_t y = clamp(im);
    return static_cast<uint64_t>(x * x) + static_cast<uint64_t>(y * y);
}

}  // namespace

CODECPACK_TARGET_AVX2 uint32_t lpcEnvelopeAvx2(uint32_t* w, int32_t n, const int32_t* b) {
    const WmaLpcTables t = wma_lpc_tables(n);
    const int32_t quarter = n / 4;
    // Two passes: every bin's sum of squares first, then the roots in bin order. The roots' table
    // reads wait long for their rows; in a short loop of their own the processor keeps several in
    // flight, where behind a step's long run of products it could keep barely one.
    alignas(32) uint64_t sums[4096];
    __m256i coefficient[10];
    for (int i = 0; i < 10; ++i) coefficient[i] = _mm256_set1_epi64x(b[i]);
    int32_t k = 1;
    if (partsFit32(b)) {
        // Eight angles a step in 32-bit lanes (n/4 is at least 16); the last step ends at n/4 and
        // writes some bins again with the same sums.
        __m256i narrow[10];
        for (int i = 0; i < 10; ++i) narrow[i] = _mm256_set1_epi32(b[i]);
        for (; k + 8 <= quarter; k += 8) envelopeStep8(sums, n, k, narrow, t);
        if (k < quarter) envelopeStep8(sums, n, quarter - 8, narrow, t);
    } else {
        for (; k + 4 <= quarter; k += 4) envelopeStep(sums, n, k, coefficient, t);
        // The last angles below n/4 in one more step ending there, which writes some bins again with
        // the same sums.
        if (k < quarter) envelopeStep(sums, n, quarter - 4, coefficient, t);
    }
    // Angles 0 and n/4 have two bins each (angle 0's middle bin is written twice with one weight). At
    // angle 0 every cosine row holds 2^30 and every sine row 0, so each product shifted back is its
    // coefficient.
    int64_t zero[4] = {};
    int64_t cs[4] = {};
    int64_t sn[4] = {};
    for (int i = 1; i <= 10; ++i) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(2 * (i - 1)) * t.stride + quarter;
        zero[i & 3] += b[i - 1];
        cs[i & 3] += (static_cast<int64_t>(b[i - 1]) * t.harmonics[row]) >> 30;
        sn[i & 3] += (static_cast<int64_t>(b[i - 1]) * t.harmonics[row + t.stride]) >> 30;
    }
    sums[0] = edgeSquares(zero[0] + zero[1] + zero[2] + zero[3], 0);
    sums[n / 2] = edgeSquares(zero[0] - zero[2], zero[3] - zero[1]);
    sums[quarter] = edgeSquares(cs[0] + cs[1] + cs[2] + cs[3], -(sn[0] + sn[1] + sn[2] + sn[3]));
    sums[n / 2 + quarter] = edgeSquares(cs[0] - sn[1] - cs[2] + sn[3], -sn[0] - cs[1] + sn[2] + cs[3]);
    __m256i largest = _mm256_setzero_si256();
    for (int32_t i = 0; i < n; i += 8) {
        const __m256i v = fourthRoots8(sums + i, t);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + i), v);
        largest = _mm256_max_epu32(largest, v);
    }
    return largestLane(_mm_max_epu32(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1)));
}

namespace {

// min(floor(w 2^31 / largest), 2^32 - 1) of four weights, in the low halves of the 64-bit lanes: the
// estimate is the plain form's double-precision product, exact to one, and the remainder settles it.
WMA_AVX2_INLINE __m256i ratios(__m128i weights, __m256d reciprocal, __m256i largest) {
    const __m256d twoTo31 = _mm256_set1_pd(2147483648.0);
    // The weights as doubles (exact): signed conversion of w - 2^31, plus 2^31.
    const __m256d wd =
        _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(weights, _mm_set1_epi32(INT32_MIN))), twoTo31);
    const __m256d estimate = _mm256_mul_pd(_mm256_mul_pd(wd, twoTo31), reciprocal);
    const __m256i capped =
        _mm256_castpd_si256(_mm256_cmp_pd(estimate, _mm256_set1_pd(4294967296.0), _CMP_GE_OQ));
    // The truncated estimate below 2^52 as an integer: its bits once 2^52 is added, less those of 2^52.
    const __m256d big = _mm256_set1_pd(4503599627370496.0);
    const __m256d whole = _mm256_round_pd(estimate, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m256i q = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(whole, big)), _mm256_castpd_si256(big));
    const __m256i dividend = _mm256_slli_epi64(_mm256_cvtepu32_epi64(weights), 31);
    const __m256i rest = _mm256_sub_epi64(dividend, _mm256_mul_epu32(q, largest));
    // rest < 0: one less; rest >= largest: one more.
    q = _mm256_add_epi64(q, _mm256_cmpgt_epi64(_mm256_setzero_si256(), rest));
    q = _mm256_sub_epi64(q, _mm256_xor_si256(_mm256_cmpgt_epi64(largest, rest), _mm256_set1_epi64x(-1)));
    const __m256i top = _mm256_set1_epi64x(0xFFFFFFFF);
    return _mm256_blendv_epi8(q, top, _mm256_or_si256(capped, _mm256_cmpgt_epi64(q, top)));
}

// floor(x mantissa ratio / 2^32) of 32-bit x in the low halves, the exact 96-bit product's top bits.
WMA_AVX2_INLINE __m256i productHigh(__m256i x, __m256i mantissa, __m256i ratio) {
    const __m256i p = _mm256_mul_epi32(x, mantissa);
    // p's signed high word times the ratio: the unsigned product less ratio 2^32 where p < 0.
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), p);
    const __m256i a = _mm256_sub_epi64(_mm256_mul_epu32(_mm256_srli_epi64(p, 32), ratio),
                                       _mm256_and_si256(negative, _mm256_slli_epi64(ratio, 32)));
    return _mm256_add_epi64(a, _mm256_srli_epi64(_mm256_mul_epu32(p, ratio), 32));
}

// t >> shift arithmetically, saturated to 32 bits.
WMA_AVX2_INLINE __m256i lpcX86ShiftSaturate(__m256i t, __m128i shift) {
    const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), t);
    return saturate32(_mm256_xor_si256(_mm256_srl_epi64(_mm256_xor_si256(t, sign), shift), sign));
}

}  // namespace

CODECPACK_TARGET_AVX2 void lpcWeightedAvx2(int32_t* out, const int32_t* values, const uint32_t* weights,
                                           int32_t count, uint32_t largest, int32_t mantissa, int32_t shift) {
    // Shifts below 32 (gains of few fraction bits) keep the plain form's wider arithmetic.
    if (shift < 32) {
        wma_lpc_weighted_plain(out, values, weights, count, largest, mantissa, shift);
        return;
    }
    const __m256d reciprocal = _mm256_set1_pd(1.0 / static_cast<double>(largest));
    const __m256i big = _mm256_set1_epi64x(largest);
    const __m256i m = _mm256_set1_epi64x(mantissa);
    const __m128i s = _mm_cvtsi32_si128(shift - 32 > 63 ? 63 : shift - 32);
    const auto step = [&](int32_t * to, const int32_t* from, const uint32_t* weightsAt)
        __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) {
        const __m128i* v = reinterpret_cast<const __m128i*>(from);
        const __m128i* w = reinterpret_cast<const __m128i*>(weightsAt);
        const __m256i low = _mm256_cvtepi32_epi64(_mm_loadu_si128(v));
        const __m256i high = _mm256_cvtepi32_epi64(_mm_loadu_si128(v + 1));
        const __m256i lowRatio = ratios(_mm_loadu_si128(w), reciprocal, big);
        const __m256i highRatio = ratios(_mm_loadu_si128(w + 1), reciprocal, big);
        const __m128i first = lowHalves(lpcX86ShiftSaturate(productHigh(low, m, lowRatio), s));
        const __m128i second = lowHalves(lpcX86ShiftSaturate(productHigh(high, m, highRatio), s));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1));
    };
    int32_t k = 0;
    // Eight words are read before they are written, so `out` may trail `values` in the same array.
    for (; k + 8 <= count; k += 8) step(out + k, values + k, weights + k);
    // The last words through a step of their own, copied out and back (the rest of it zeros).
    if (k < count) {
        const int32_t rest = count - k;
        int32_t v[8] = {};
        uint32_t w[8] = {};
        int32_t o[8];
        std::memcpy(v, values + k, sizeof(int32_t) * static_cast<size_t>(rest));
        std::memcpy(w, weights + k, sizeof(uint32_t) * static_cast<size_t>(rest));
        step(o, v, w);
        std::memcpy(out + k, o, sizeof(int32_t) * static_cast<size_t>(rest));
    }
}

namespace {

// p's signed high word times the unsigned ratio: their unsigned product less ratio 2^32 where p < 0.
WMA_AVX2_INLINE __m256i highTimes(__m256i p, __m256i ratio) {
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), p);
    return _mm256_sub_epi64(_mm256_mul_epu32(_mm256_srli_epi64(p, 32), ratio),
                            _mm256_and_si256(negative, _mm256_slli_epi64(ratio, 32)));
}

// t >> 32 arithmetically: its high word, with the sign above it.
WMA_AVX2_INLINE __m256i highWord(__m256i t) {
    return _mm256_blend_epi32(_mm256_srli_epi64(t, 32), _mm256_srai_epi32(t, 31), 0xAA);
}

// floor(((level 2^32 + d) mantissa ratio) / 2^64) of the words in the low halves, d = (n factor) >> 32:
// with A = level mantissa and B = d mantissa (both within 2^62), the product over 2^32 is
// A ratio + floor(B ratio / 2^32), and A ratio = A_high ratio 2^32 + A_low ratio.
WMA_AVX2_INLINE __m256i ditheredHigh(__m256i level, __m256i n, __m256i factor, __m256i mantissa,
                                     __m256i ratio) {
    const __m256i d = _mm256_srli_epi64(_mm256_mul_epi32(n, factor), 32);  // its low word, signed
    const __m256i a = _mm256_mul_epi32(level, mantissa);
    const __m256i b = _mm256_mul_epi32(d, mantissa);
    const __m256i bHigh =
        _mm256_add_epi64(highTimes(b, ratio), _mm256_srli_epi64(_mm256_mul_epu32(b, ratio), 32));
    const __m256i u = _mm256_mul_epu32(a, ratio);
    const __m256i t = _mm256_add_epi64(_mm256_and_si256(u, _mm256_set1_epi64x(0xFFFFFFFF)), bHigh);
    return _mm256_add_epi64(_mm256_add_epi64(highTimes(a, ratio), _mm256_srli_epi64(u, 32)), highWord(t));
}

// ditheredHigh of levels of 0, where A and so A ratio are 0: the dither's part alone.
WMA_AVX2_INLINE __m256i ditherOnlyHigh(__m256i n, __m256i factor, __m256i mantissa, __m256i ratio) {
    const __m256i d = _mm256_srli_epi64(_mm256_mul_epi32(n, factor), 32);
    const __m256i b = _mm256_mul_epi32(d, mantissa);
    return highWord(_mm256_add_epi64(highTimes(b, ratio), _mm256_srli_epi64(_mm256_mul_epu32(b, ratio), 32)));
}

}  // namespace

CODECPACK_TARGET_AVX2 void lpcDitheredAvx2(int32_t* out, const int32_t* levels, const int32_t* noise,
                                           const uint32_t* weights, int32_t count, uint32_t largest,
                                           int32_t factor, int32_t mantissa, int32_t shift) {
    // Shifts below 64 (steps of few fraction bits) keep the plain form's wider arithmetic; past 120
    // only the sign is left, as there.
    if (shift < 64) {
        wma_lpc_dithered_plain(out, levels, noise, weights, count, largest, factor, mantissa, shift);
        return;
    }
    const __m256d reciprocal = _mm256_set1_pd(1.0 / static_cast<double>(largest));
    const __m256i big = _mm256_set1_epi64x(largest);
    const __m256i m = _mm256_set1_epi64x(mantissa);
    const __m256i f = _mm256_set1_epi64x(factor);
    const __m128i s = _mm_cvtsi32_si128(shift > 120 ? 63 : shift - 64);
    const auto step = [&](int32_t * to, const int32_t* levelsAt, const int32_t* noiseAt,
                          const uint32_t* weightsAt)
        __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) {
        const __m128i* v = reinterpret_cast<const __m128i*>(levelsAt);
        const __m128i* n = reinterpret_cast<const __m128i*>(noiseAt);
        const __m128i* w = reinterpret_cast<const __m128i*>(weightsAt);
        const __m256i lowNoise = _mm256_cvtepi32_epi64(_mm_loadu_si128(n));
        const __m256i highNoise = _mm256_cvtepi32_epi64(_mm_loadu_si128(n + 1));
        const __m256i lowRatio = ratios(_mm_loadu_si128(w), reciprocal, big);
        const __m256i highRatio = ratios(_mm_loadu_si128(w + 1), reciprocal, big);
        // Most coded bins of a quiet band have level 0: eight of them take the dither's part alone.
        const __m256i levels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(levelsAt));
        __m256i low;
        __m256i high;
        if (_mm256_testz_si256(levels, levels) != 0) {
            low = ditherOnlyHigh(lowNoise, f, m, lowRatio);
            high = ditherOnlyHigh(highNoise, f, m, highRatio);
        } else {
            low = ditheredHigh(_mm256_cvtepi32_epi64(_mm_loadu_si128(v)), lowNoise, f, m, lowRatio);
            high = ditheredHigh(_mm256_cvtepi32_epi64(_mm_loadu_si128(v + 1)), highNoise, f, m, highRatio);
        }
        const __m128i first = lowHalves(lpcX86ShiftSaturate(low, s));
        const __m128i second = lowHalves(lpcX86ShiftSaturate(high, s));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1));
    };
    int32_t k = 0;
    // Eight words are read before they are written, so `out` may trail `levels` in the same array.
    for (; k + 8 <= count; k += 8) step(out + k, levels + k, noise + k, weights + k);
    // The last words through a step of their own, copied out and back (the rest of it zeros).
    if (k < count) {
        const int32_t rest = count - k;
        int32_t v[8] = {};
        int32_t n[8] = {};
        uint32_t w[8] = {};
        int32_t o[8];
        std::memcpy(v, levels + k, sizeof(int32_t) * static_cast<size_t>(rest));
        std::memcpy(n, noise + k, sizeof(int32_t) * static_cast<size_t>(rest));
        std::memcpy(w, weights + k, sizeof(uint32_t) * static_cast<size_t>(rest));
        step(o, v, n, w);
        std::memcpy(out + k, o, sizeof(int32_t) * static_cast<size_t>(rest));
    }
}

// The AVX-512 forms: eight angles or words a step, with the 64-bit arithmetic shifts, minima and
// maxima, leading-zero counts and unsigned conversions that level has; the last words of a run under
// a mask.
namespace {

WMA_AVX512_INLINE __m512i saturate32Wide(__m512i t) {
    return _mm512_max_epi64(_mm512_min_epi64(t, _mm512_set1_epi64(INT32_MAX)), _mm512_set1_epi64(INT32_MIN));
}

// The plain form's fourth roots of eight (x, y) in the low halves of the 64-bit lanes; the mantissa
// table's neighbouring entries come in one 64-bit read.
WMA_AVX512_INLINE __m256i fourthRootsWide(__m512i x, __m512i y, const WmaLpcTables& t) {
    const __m512i s = _mm512_add_epi64(_mm512_mul_epi32(x, x), _mm512_mul_epi32(y, y));
    const __m512i zeros = _mm512_lzcnt_epi64(s);
    const __m512i m = _mm512_srli_epi64(_mm512_sllv_epi64(s, zeros), 32);
    const __m512i j = _mm512_and_si512(_mm512_srli_epi64(m, 23), _mm512_set1_epi64(0xFF));
    const __m512i r = _mm512_and_si512(m, _mm512_set1_epi64(0x7FFFFF));
    const __m512i pair = _mm512_i64gather_epi64(j, t.mantissa, 4);
    const __m512i a = _mm512_and_si512(pair, _mm512_set1_epi64(0xFFFFFFFF));
    const __m512i b = _mm512_srli_epi64(pair, 32);
    const __m512i root =
        _mm512_sub_epi64(a, _mm512_srli_epi64(_mm512_mul_epu32(_mm512_sub_epi64(a, b), r), 23));
    const __m512i at =
        _mm512_and_si512(_mm512_sub_epi64(_mm512_set1_epi64(63), zeros), _mm512_set1_epi64(63));
    const __m512i e = _mm512_cvtepu32_epi64(_mm512_i64gather_epi32(at, t.exponent, 4));
    __m512i v = _mm512_srli_epi64(_mm512_mul_epu32(root, e), 32);
    v = _mm512_mask_mov_epi64(v, _mm512_cmpeq_epi64_mask(s, _mm512_setzero_si512()),
                              _mm512_set1_epi64(0xFFFFFFFF));
    return _mm512_cvtepi64_epi32(v);
}

WMA_AVX512_INLINE __m256i weightWide(__m512i re, __m512i im, const WmaLpcTables& t) {
    const __m512i one = _mm512_set1_epi64(int64_t{1} << 25);
    return fourthRootsWide(saturate32Wide(_mm512_add_epi64(one, re)), saturate32Wide(im), t);
}

WMA_AVX512_INLINE void store8(uint32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
WMA_AVX512_INLINE void store8Reversed(uint32_t* p, __m256i v) {
    store8(p, _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)));
}

}  // namespace

namespace {

// The bins of the eight angles k..k+7 (1 <= k, k + 7 < n/4), their largest weight kept in `largest`.
WMA_AVX512_INLINE void envelopeStepWide(uint32_t* w, int32_t n, int32_t k, const __m512i* coefficient,
                                        const WmaLpcTables& t, __m256i& largest) {
    const int32_t half = n / 2;
    __m512i cs[4];
    __m512i sn[4];
    for (int j = 0; j < 4; ++j) cs[j] = sn[j] = _mm512_setzero_si512();
    for (int i = 1; i <= 10; ++i) {
        const int32_t* row = t.harmonics + static_cast<ptrdiff_t>(2 * (i - 1)) * t.stride + k;
        const __m512i c = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)));
        const __m512i s =
            _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + t.stride)));
        cs[i & 3] =
            _mm512_add_epi64(cs[i & 3], _mm512_srai_epi64(_mm512_mul_epi32(c, coefficient[i - 1]), 30));
        sn[i & 3] =
            _mm512_add_epi64(sn[i & 3], _mm512_srai_epi64(_mm512_mul_epi32(s, coefficient[i - 1]), 30));
    }
    const __m512i cEven = _mm512_add_epi64(cs[0], cs[2]);
    const __m512i cOdd = _mm512_add_epi64(cs[1], cs[3]);
    const __m512i sEven = _mm512_add_epi64(sn[0], sn[2]);
    const __m512i sOdd = _mm512_add_epi64(sn[1], sn[3]);
    const __m512i cDiff = _mm512_sub_epi64(cs[0], cs[2]);
    const __m512i sDiff = _mm512_sub_epi64(sn[0], sn[2]);
    const __m512i sOddDiff = _mm512_sub_epi64(sn[1], sn[3]);
    const __m512i cOddDiff = _mm512_sub_epi64(cs[3], cs[1]);
    const __m256i first =
        weightWide(_mm512_add_epi64(cEven, cOdd),
                   _mm512_sub_epi64(_mm512_setzero_si512(), _mm512_add_epi64(sEven, sOdd)), t);
    const __m256i last = weightWide(_mm512_sub_epi64(cEven, cOdd), _mm512_sub_epi64(sEven, sOdd), t);
    const __m256i below = weightWide(_mm512_add_epi64(cDiff, sOddDiff), _mm512_add_epi64(sDiff, cOddDiff), t);
    const __m256i above = weightWide(_mm512_sub_epi64(cDiff, sOddDiff), _mm512_sub_epi64(cOddDiff, sDiff), t);
    store8(w + k, first);
    store8Reversed(w + n - k - 7, last);
    store8Reversed(w + half - k - 7, below);
    store8(w + half + k, above);
    largest = _mm256_max_epu32(
        largest, _mm256_max_epu32(_mm256_max_epu32(first, last), _mm256_max_epu32(below, above)));
}

}  // namespace

CODECPACK_TARGET_AVX512 uint32_t lpcEnvelopeAvx512(uint32_t* w, int32_t n, const int32_t* b) {
    const WmaLpcTables t = wma_lpc_tables(n);
    const int32_t quarter = n / 4;
    __m512i coefficient[10];
    for (int i = 0; i < 10; ++i) coefficient[i] = _mm512_set1_epi64(b[i]);
    __m256i largest = _mm256_setzero_si256();
    int32_t k = 1;
    for (; k + 8 <= quarter; k += 8) envelopeStepWide(w, n, k, coefficient, t, largest);
    // As the AVX2 form: one more step ending below n/4 (n/4 is at least 16), the edges plain.
    if (k < quarter) envelopeStepWide(w, n, quarter - 8, coefficient, t, largest);
    const uint32_t edges = std::max(wma_lpc_envelope_range(w, n, b, 0, 1),
                                    wma_lpc_envelope_range(w, n, b, quarter, quarter + 1));
    const __m128i lanes =
        _mm_max_epu32(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1));
    return std::max(edges, largestLane(lanes));
}

namespace {

// The AVX2 ratios on eight weights: the unsigned conversions both ways, the adjustments under masks.
WMA_AVX512_INLINE __m512i ratiosWide(__m256i weights, __m512d reciprocal, __m512i largest) {
    const __m512d estimate =
        _mm512_mul_pd(_mm512_mul_pd(_mm512_cvtepu32_pd(weights), _mm512_set1_pd(2147483648.0)), reciprocal);
    const __mmask8 capped = _mm512_cmp_pd_mask(estimate, _mm512_set1_pd(4294967296.0), _CMP_GE_OQ);
    // Below the cap the estimate is below 2^32, so the truncating conversion is exact.
    __m512i q = _mm512_maskz_cvttpd_epu64(static_cast<__mmask8>(~capped), estimate);
    const __m512i dividend = _mm512_slli_epi64(_mm512_cvtepu32_epi64(weights), 31);
    const __m512i rest = _mm512_sub_epi64(dividend, _mm512_mul_epu32(q, largest));
    const __m512i one = _mm512_set1_epi64(1);
    q = _mm512_mask_sub_epi64(q, _mm512_cmplt_epi64_mask(rest, _mm512_setzero_si512()), q, one);
    q = _mm512_mask_add_epi64(q, _mm512_cmpge_epi64_mask(rest, largest), q, one);
    const __m512i top = _mm512_set1_epi64(0xFFFFFFFF);
    return _mm512_mask_mov_epi64(_mm512_min_epu64(q, top), capped, top);
}

WMA_AVX512_INLINE __m512i highTimesWide(__m512i p, __m512i ratio) {
    const __mmask8 negative = _mm512_cmplt_epi64_mask(p, _mm512_setzero_si512());
    const __m512i u = _mm512_mul_epu32(_mm512_srli_epi64(p, 32), ratio);
    return _mm512_mask_sub_epi64(u, negative, u, _mm512_slli_epi64(ratio, 32));
}

WMA_AVX512_INLINE __m512i productHighWide(__m512i x, __m512i mantissa, __m512i ratio) {
    const __m512i p = _mm512_mul_epi32(x, mantissa);
    return _mm512_add_epi64(highTimesWide(p, ratio), _mm512_srli_epi64(_mm512_mul_epu32(p, ratio), 32));
}

WMA_AVX512_INLINE __m512i ditheredHighWide(__m512i level, __m512i n, __m512i factor, __m512i mantissa,
                                           __m512i ratio) {
    const __m512i d = _mm512_srli_epi64(_mm512_mul_epi32(n, factor), 32);
    const __m512i a = _mm512_mul_epi32(level, mantissa);
    const __m512i b = _mm512_mul_epi32(d, mantissa);
    const __m512i bHigh =
        _mm512_add_epi64(highTimesWide(b, ratio), _mm512_srli_epi64(_mm512_mul_epu32(b, ratio), 32));
    const __m512i u = _mm512_mul_epu32(a, ratio);
    const __m512i t = _mm512_add_epi64(_mm512_and_si512(u, _mm512_set1_epi64(0xFFFFFFFF)), bHigh);
    return _mm512_add_epi64(_mm512_add_epi64(highTimesWide(a, ratio), _mm512_srli_epi64(u, 32)),
                            _mm512_srai_epi64(t, 32));
}

WMA_AVX512_INLINE __m256i lpcX86ShiftSaturateWide(__m512i t, __m128i shift) {
    return _mm512_cvtepi64_epi32(saturate32Wide(_mm512_sra_epi64(t, shift)));
}

}  // namespace

CODECPACK_TARGET_AVX512 void lpcWeightedAvx512(int32_t* out, const int32_t* values, const uint32_t* weights,
                                               int32_t count, uint32_t largest, int32_t mantissa,
                                               int32_t shift) {
    if (shift < 32) {
        wma_lpc_weighted_plain(out, values, weights, count, largest, mantissa, shift);
        return;
    }
    const __m512d reciprocal = _mm512_set1_pd(1.0 / static_cast<double>(largest));
    const __m512i big = _mm512_set1_epi64(largest);
    const __m512i m = _mm512_set1_epi64(mantissa);
    const __m128i s = _mm_cvtsi32_si128(shift - 32 > 63 ? 63 : shift - 32);
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m256i* v = reinterpret_cast<const __m256i*>(values + k);
        const __m256i* w = reinterpret_cast<const __m256i*>(weights + k);
        const __m256i first =
            lpcX86ShiftSaturateWide(productHighWide(_mm512_cvtepi32_epi64(_mm256_loadu_si256(v)), m,
                                                    ratiosWide(_mm256_loadu_si256(w), reciprocal, big)),
                                    s);
        const __m256i second =
            lpcX86ShiftSaturateWide(productHighWide(_mm512_cvtepi32_epi64(_mm256_loadu_si256(v + 1)), m,
                                                    ratiosWide(_mm256_loadu_si256(w + 1), reciprocal, big)),
                                    s);
        _mm512_storeu_si512(out + k, _mm512_inserti64x4(_mm512_castsi256_si512(first), second, 1));
    }
    // The last words eight at a time, under a mask (the lanes past the end read and write nothing).
    for (; k < count; k += 8) {
        const __mmask8 lanes = static_cast<__mmask8>(count - k >= 8 ? 0xFF : (1u << (count - k)) - 1);
        const __m512i v = _mm512_cvtepi32_epi64(_mm256_maskz_loadu_epi32(lanes, values + k));
        const __m256i w = _mm256_maskz_loadu_epi32(lanes, weights + k);
        _mm256_mask_storeu_epi32(
            out + k, lanes,
            lpcX86ShiftSaturateWide(productHighWide(v, m, ratiosWide(w, reciprocal, big)), s));
    }
}

CODECPACK_TARGET_AVX512 void lpcDitheredAvx512(int32_t* out, const int32_t* levels, const int32_t* noise,
                                               const uint32_t* weights, int32_t count, uint32_t largest,
                                               int32_t factor, int32_t mantissa, int32_t shift) {
    if (shift < 64) {
        wma_lpc_dithered_plain(out, levels, noise, weights, count, largest, factor, mantissa, shift);
        return;
    }
    const __m512d reciprocal = _mm512_set1_pd(1.0 / static_cast<double>(largest));
    const __m512i big = _mm512_set1_epi64(largest);
    const __m512i m = _mm512_set1_epi64(mantissa);
    const __m512i f = _mm512_set1_epi64(factor);
    const __m128i s = _mm_cvtsi32_si128(shift > 120 ? 63 : shift - 64);
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m256i* v = reinterpret_cast<const __m256i*>(levels + k);
        const __m256i* n = reinterpret_cast<const __m256i*>(noise + k);
        const __m256i* w = reinterpret_cast<const __m256i*>(weights + k);
        const __m256i first =
            lpcX86ShiftSaturateWide(ditheredHighWide(_mm512_cvtepi32_epi64(_mm256_loadu_si256(v)),
                                                     _mm512_cvtepi32_epi64(_mm256_loadu_si256(n)), f, m,
                                                     ratiosWide(_mm256_loadu_si256(w), reciprocal, big)),
                                    s);
        const __m256i second =
            lpcX86ShiftSaturateWide(ditheredHighWide(_mm512_cvtepi32_epi64(_mm256_loadu_si256(v + 1)),
                                                     _mm512_cvtepi32_epi64(_mm256_loadu_si256(n + 1)), f, m,
                                                     ratiosWide(_mm256_loadu_si256(w + 1), reciprocal, big)),
                                    s);
        _mm512_storeu_si512(out + k, _mm512_inserti64x4(_mm512_castsi256_si512(first), second, 1));
    }
    for (; k < count; k += 8) {
        const __mmask8 lanes = static_cast<__mmask8>(count - k >= 8 ? 0xFF : (1u << (count - k)) - 1);
        const __m512i v = _mm512_cvtepi32_epi64(_mm256_maskz_loadu_epi32(lanes, levels + k));
        const __m512i n = _mm512_cvtepi32_epi64(_mm256_maskz_loadu_epi32(lanes, noise + k));
        const __m256i w = _mm256_maskz_loadu_epi32(lanes, weights + k);
        _mm256_mask_storeu_epi32(
            out + k, lanes,
            lpcX86ShiftSaturateWide(ditheredHighWide(v, n, f, m, ratiosWide(w, reciprocal, big)), s));
    }
}

}  // namespace codecpack::wma

#endif  // CODECPACK_X86
