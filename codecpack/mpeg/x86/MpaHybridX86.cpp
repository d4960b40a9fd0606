// The vector forms of the long-block IMDCT kernel (MpaKernels.h), AVX2 and AVX-512 side by side. A
// lane is a subband: each lane does the plain kernel's integer operations on its own subband (exact
// 64-bit sums of 32 x 32-bit products, the same shifts and saturations), so every lane gives the
// plain form's bits. The history and the output are time slot x 32 + subband, so neighbouring
// subbands are neighbouring lanes; the inputs (18 values per subband) are gathered.
#include "x86_kernels.h"

#if defined(CODECPACK_X86)

#include <cstdint>

#include "MpaKernels.h"
#include "MpaTables.h"

namespace codecpack::mpeg {
namespace {

// The IMDCT cosines and the alias coefficients as 64-bit values, for 64-bit lanes; and the cosines
// of the paired-product form of the AVX2 level (imdctPairedAvx2): for each pair of inputs 2j, 2j + 1
// and output i, the two cosines already in every lane, and the product of the two.
struct WideTables {
    int64_t imdct[18 * 18];
    alignas(64) int64_t cs[8], ca[8];
    // [j][i][0] = c(2j + 1, i), [j][i][1] = c(2j, i), four lanes each.
    alignas(32) int64_t paired[9][18][2][4];
    alignas(32) int64_t pairedProduct[9][20];  // c(2j, i) * c(2j + 1, i), padded with zeros
    int64_t allPairsProduct[18];               // the sum of those over all nine pairs
    // Inputs whose folded magnitudes (v ^ (v >> 31)) all lie below this cannot drive a sum of an output
    // out of the range its shift by 27 saturates at: the largest sum of |c| over one output, times it,
    // stays within 2^58 - 2^27.
    uint32_t unsaturatedBelow = 0;
    WideTables() {
        int64_t largestSum = 0;
        for (int32_t i = 0; i < 18; ++i) {
            int64_t sum = 0;
            for (int32_t k = 0; k < 18; ++k)
                sum += kImdct36[k * 18 + i] < 0 ? -kImdct36[k * 18 + i] : kImdct36[k * 18 + i];
            if (sum > largestSum) largestSum = sum;
        }
        for (uint32_t bound = 1u << 30; bound != 0 && !unsaturatedBelow; bound >>= 1)
            if (static_cast<int64_t>(bound) * largestSum <= (int64_t{1} << 58) - (int64_t{1} << 27))
                unsaturatedBelow = bound;
        for (int32_t i = 0; i < 18 * 18; ++i) imdct[i] = kImdct36[i];
        for (int32_t i = 0; i < 8; ++i) {
            cs[i] = kAliasCs[i];
            ca[i] = kAliasCa[i];
        }
        for (int32_t j = 0; j < 9; ++j) {
            pairedProduct[j][18] = pairedProduct[j][19] = 0;
            for (int32_t i = 0; i < 18; ++i) {
                const int64_t even = kImdct36[2 * j * 18 + i], odd = kImdct36[(2 * j + 1) * 18 + i];
                for (int32_t lane = 0; lane < 4; ++lane) {
                    paired[j][i][0][lane] = odd;
                    paired[j][i][1][lane] = even;
                }
                pairedProduct[j][i] = even * odd;
            }
        }
        for (int32_t i = 0; i < 18; ++i) {
            allPairsProduct[i] = 0;
            for (int32_t j = 0; j < 9; ++j) allPairsProduct[i] += pairedProduct[j][i];
        }
    }
};

const WideTables& wideTables() {
    static const WideTables t;
    return t;
}

#define MPA_EIGHTEEN(M) \
    M(0) M(1) M(2) M(3) M(4) M(5) M(6) M(7) M(8) M(9) M(10) M(11) M(12) M(13) M(14) M(15) M(16) M(17)

// ---------------------------------------------------------------------------------------------
// AVX-512: eight subbands per step, 64-bit lanes, all 18 sums in registers.

// Bit k set when any of the `lanes` subbands from `in` (18 values each, back to back) holds a non-zero
// value k: the values are read as whole registers, not gathered.
CODECPACK_TARGET_AVX512 inline uint32_t nonZeroInputsAvx512(const int32_t* in, int32_t lanes) {
    // Bit j of the 144-bit word: value j is not zero.
    uint64_t bits[3] = {0, 0, 0};
    const int32_t values = 18 * lanes;
    for (int32_t q = 0; 16 * q < values; ++q) {
        const int32_t left = values - 16 * q;
        const __mmask16 take = left >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << left) - 1);
        const __m512i v = _mm512_maskz_loadu_epi32(take, in + 16 * q);
        bits[q >> 2] |= static_cast<uint64_t>(_mm512_test_epi32_mask(v, v)) << (16 * (q & 3));
    }
    uint32_t nonZero = 0;
    for (int32_t lane = 0; lane < lanes; ++lane) {
        const int32_t at = 18 * lane, word = at >> 6, offset = at & 63;
        uint64_t eighteen = bits[word] >> offset;
        if (offset > 64 - 18) eighteen |= bits[word + 1] << (64 - offset);
        nonZero |= static_cast<uint32_t>(eighteen) & 0x3FFFF;
    }
    return nonZero;
}

CODECPACK_TARGET_AVX512 void imdctGroupAvx512(const int32_t* xr, const int32_t* window, int32_t* history,
                                              int32_t* sbOut, int32_t first, int32_t lanes) {
    const int64_t* cos = wideTables().imdct;
    const __mmask8 active = static_cast<__mmask8>((1u << lanes) - 1);
    const __m256i offsets = _mm256_setr_epi32(0, 18, 36, 54, 72, 90, 108, 126);
    // Eighteen named sums, so that they live in registers across the loop.
#define MPA_SUM_DECLARE(i) __m512i acc##i = _mm512_setzero_si512();
#define MPA_SUM_ADD(i) acc##i = _mm512_add_epi64(acc##i, _mm512_mul_epi32(x, _mm512_set1_epi64(c[i])));
    MPA_EIGHTEEN(MPA_SUM_DECLARE)
    // Zero inputs add nothing to any sum, and most of a granule's upper subbands hold few others: the
    // inputs any lane holds a non-zero value of are found first, then only those gathered, all
    // gathers before the sums so that their latencies overlap.
    const int32_t* in = xr + 18 * first;
    uint32_t nonZero = nonZeroInputsAvx512(in, lanes);
    __m256i inputs[18];
    for (uint32_t left = nonZero; left != 0; left &= left - 1) {
        const int k = __builtin_ctz(left);
        inputs[k] = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), active, offsets, in + k, 4);
    }
    for (; nonZero != 0; nonZero &= nonZero - 1) {
        const int k = __builtin_ctz(nonZero);
        const __m512i x = _mm512_cvtepi32_epi64(inputs[k]);
        const int64_t* c = cos + 18 * k;
        MPA_EIGHTEEN(MPA_SUM_ADD)
    }
    const __m512i acc[18] = {acc0, acc1,  acc2,  acc3,  acc4,  acc5,  acc6,  acc7,  acc8,
                             acc9, acc10, acc11, acc12, acc13, acc14, acc15, acc16, acc17};
#undef MPA_SUM_DECLARE
#undef MPA_SUM_ADD
    // y[i]: the sums back at 25 fraction bits, saturated symmetrically, kept sign-extended in 64 bits.
    const __m512i top = _mm512_set1_epi64(INT32_MAX);
    const __m512i bottom = _mm512_set1_epi64(-INT32_MAX);
    __m512i y[18];
    for (int i = 0; i < 18; ++i)
        y[i] = _mm512_min_epi64(_mm512_max_epi64(_mm512_srai_epi64(acc[i], 27), bottom), top);
    const __m512i zero = _mm512_setzero_si512();
    // Odd subbands of odd time slots change sign.
    const __mmask8 odd = (first & 1) ? 0x55 : 0xAA;
    int32_t* h = history + first;
    int32_t* o = sbOut + first;
    for (int i = 0; i < 18; ++i) {
        // The first half of the 36 outputs: -y[8 - i] for i < 9, then y[i - 9]; the second half
        // y[9 + i] for i < 9, then y[26 - i].
        const __m512i x = i < 9 ? _mm512_sub_epi64(zero, y[8 - i]) : y[i - 9];
        const __m512i x2 = i < 9 ? y[9 + i] : y[26 - i];
        const __m256i windowed =
            _mm512_cvtepi64_epi32(_mm512_srai_epi64(_mm512_mul_epi32(x, _mm512_set1_epi64(window[i])), 33));
        const __m256i kept = _mm512_cvtepi64_epi32(
            _mm512_srai_epi64(_mm512_mul_epi32(x2, _mm512_set1_epi64(window[18 + i])), 33));
        // Both halves stay below 2^29, so their sum never reaches the saturation.
        __m256i out = _mm256_add_epi32(windowed, _mm256_maskz_loadu_epi32(active, h + 32 * i));
        if (i & 1) out = _mm256_mask_sub_epi32(out, odd, _mm256_setzero_si256(), out);
        _mm256_mask_storeu_epi32(o + 32 * i, active, out);
        _mm256_mask_storeu_epi32(h + 32 * i, active, kept);
    }
}

// ---------------------------------------------------------------------------------------------
// AVX2: four subbands per step in 64-bit lanes, the 18 sums in two passes of nine. AVX2 has no 64-bit
// arithmetic shift or minimum, so the saturation compares the sums with the limits' images before
// the shift, and the shifted values are read from their low words, which arithmetic and logical
// shifts share.

// A value of 64-bit lanes whose low words hold (v >> 27) saturated symmetrically to 32 bits.
CODECPACK_TARGET_AVX2 inline __m256i saturateShift27(__m256i v) {
    const __m256i above = _mm256_cmpgt_epi64(v, _mm256_set1_epi64x((int64_t{1} << 58) - 1));
    const __m256i below = _mm256_cmpgt_epi64(_mm256_set1_epi64x(-(int64_t{1} << 58) + (int64_t{1} << 27)), v);
    __m256i r = _mm256_srli_epi64(v, 27);
    r = _mm256_blendv_epi8(r, _mm256_set1_epi64x(INT32_MAX), above);
    return _mm256_blendv_epi8(r, _mm256_set1_epi64x(-INT32_MAX), below);
}

// floor(x * w / 2^33) of four lanes (x in the lanes' low words, w a 32-bit value) as four 32-bit
// values: the product's high word is floor(x * w / 2^32), halved arithmetically.
CODECPACK_TARGET_AVX2 inline __m128i windowed4(__m256i x, int32_t w) {
    const __m256i p = _mm256_mul_epi32(x, _mm256_set1_epi32(w));  // the product reads the low words
    const __m256i high = _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7));
    return _mm_srai_epi32(_mm256_castsi256_si128(high), 1);
}

// Values k..k+3 of four subbands (a row each): bits k..k+3 of `nonZero` for those non-zero in any of
// them, and their signs folded away into `folded`.
CODECPACK_AVX2_INLINE void noteInputs(__m128i a, __m128i b, __m128i c, __m128i d, int k, uint32_t& nonZero,
                                      __m128i& folded) {
    const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    const uint32_t zeros =
        static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(any, _mm_setzero_si128()))));
    nonZero |= (~zeros & 15) << k;
    const __m128i fa = _mm_xor_si128(a, _mm_srai_epi32(a, 31)), fb = _mm_xor_si128(b, _mm_srai_epi32(b, 31));
    const __m128i fc = _mm_xor_si128(c, _mm_srai_epi32(c, 31)), fd = _mm_xor_si128(d, _mm_srai_epi32(d, 31));
    folded = _mm_or_si128(folded, _mm_or_si128(_mm_or_si128(fa, fb), _mm_or_si128(fc, fd)));
}

// The 18 values of four subbands (18 values each, back to back from `in`) transposed: x[k] holds each
// subband's value k in the low word of its 64-bit lane. Bit k of the result is set when any subband
// holds a non-zero value k; `magnitudes` gets every value with its sign folded away (v ^ (v >> 31),
// |v| or |v| - 1), ORed together, which bounds them all.
CODECPACK_AVX2_INLINE uint32_t transposeInputsAvx2(const int32_t* in, __m256i* x, uint32_t& magnitudes) {
    const int32_t* r0 = in;
    const int32_t* r1 = in + 18;
    const int32_t* r2 = in + 36;
    const int32_t* r3 = in + 54;
    const __m128i zero = _mm_setzero_si128();
    __m128i folded = zero;
    uint32_t nonZero = 0;
    for (int k = 0; k < 16; k += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + k));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + k));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r3 + k));
        noteInputs(a, b, c, d, k, nonZero, folded);
        const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
        const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
        x[k] = _mm256_cvtepi32_epi64(_mm_unpacklo_epi64(ab0, cd0));
        x[k + 1] = _mm256_cvtepi32_epi64(_mm_unpackhi_epi64(ab0, cd0));
        x[k + 2] = _mm256_cvtepi32_epi64(_mm_unpacklo_epi64(ab1, cd1));
        x[k + 3] = _mm256_cvtepi32_epi64(_mm_unpackhi_epi64(ab1, cd1));
    }
    {
        // Values 16 and 17, in the low halves; the high halves stay zero.
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + 16));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + 16));
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r2 + 16));
        const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r3 + 16));
        noteInputs(a, b, c, d, 16, nonZero, folded);
        const __m128i ab = _mm_unpacklo_epi32(a, b), cd = _mm_unpacklo_epi32(c, d);
        x[16] = _mm256_cvtepi32_epi64(_mm_unpacklo_epi64(ab, cd));
        x[17] = _mm256_cvtepi32_epi64(_mm_unpackhi_epi64(ab, cd));
    }
    folded = _mm_or_si128(folded, _mm_shuffle_epi32(folded, 0x4E));
    folded = _mm_or_si128(folded, _mm_shuffle_epi32(folded, 0xB1));
    magnitudes = static_cast<uint32_t>(_mm_cvtsi128_si32(folded));
    return nonZero & 0x3FFFF;
}

// The 18 sums of the plain kernel, a product per input and output, for the inputs set in `nonZero`
// (x: each subband's value k in the low word of its lane), as (sum >> 27) saturated.
CODECPACK_AVX2_INLINE void imdctDirectAvx2(const __m256i* x, uint32_t nonZero, __m256i* y) {
    const int64_t* cos = wideTables().imdct;
    for (int half = 0; half < 18; half += 9) {
        __m256i acc[9];
        for (int i = 0; i < 9; ++i) acc[i] = _mm256_setzero_si256();
        for (int k = 0; k < 18; ++k) {
            if (!(nonZero & (1u << k))) continue;
            const int64_t* c = cos + 18 * k + half;
#pragma GCC unroll 9
            for (int i = 0; i < 9; ++i)
                acc[i] = _mm256_add_epi64(acc[i], _mm256_mul_epi32(x[k], _mm256_set1_epi64x(c[i])));
        }
        for (int i = 0; i < 9; ++i) y[half + i] = saturateShift27(acc[i]);
    }
}

// One pair of inputs' products, (x0 + c1)(x1 + c0), into the nine sums of one half of the outputs.
// 32-bit additions: the multiplication reads only the low words.
CODECPACK_AVX2_INLINE void addPairProducts(__m256i* acc, __m256i x0, __m256i x1, const int64_t (*c)[2][4]) {
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
        const __m256i a = _mm256_add_epi32(x0, _mm256_load_si256(reinterpret_cast<const __m256i*>(c[i][0])));
        const __m256i b = _mm256_add_epi32(x1, _mm256_load_si256(reinterpret_cast<const __m256i*>(c[i][1])));
        acc[i] = _mm256_add_epi64(acc[i], _mm256_mul_epi32(a, b));
    }
}

// The same sums with half the multiplications, for inputs within +-2^30: over a pair of inputs 2j,
// 2j + 1, (x0 + c1)(x1 + c0) = x0 c0 + x1 c1 + x0 x1 + c0 c1, so each output takes one product per
// pair, less the inputs' products (shared by all outputs) and the cosines' (constants). The identity
// holds for integers, so the 64-bit sums end on the plain kernel's exact value even where a partial
// sum wraps; the operands stay within 32 bits, as the multiplications need, since the cosines lie
// below 2^27. Pairs whose inputs are all zero add nothing and are passed over.
template <bool Saturate>
CODECPACK_AVX2_INLINE void imdctPairedAvx2(const __m256i* x, uint32_t nonZero, __m256i* y) {
    const WideTables& t = wideTables();
    const uint32_t pairs = (nonZero | (nonZero >> 1)) & 0x15555;
    __m256i start[5] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                        _mm256_setzero_si256(), _mm256_setzero_si256()};  // minus the cosines' products
    __m256i inputs = _mm256_setzero_si256();                              // the inputs' products
    for (uint32_t left = pairs; left != 0; left &= left - 1) {
        const int j = __builtin_ctz(left) >> 1;
        for (int q = 0; q < 5; ++q)
            start[q] = _mm256_sub_epi64(
                start[q], _mm256_load_si256(reinterpret_cast<const __m256i*>(t.pairedProduct[j] + 4 * q)));
        inputs = _mm256_add_epi64(inputs, _mm256_mul_epi32(x[2 * j], x[2 * j + 1]));
    }
    alignas(32) int64_t first[20];
    for (int q = 0; q < 5; ++q) _mm256_store_si256(reinterpret_cast<__m256i*>(first + 4 * q), start[q]);
    for (int half = 0; half < 18; half += 9) {
        __m256i acc[9];
        for (int i = 0; i < 9; ++i) acc[i] = _mm256_sub_epi64(_mm256_set1_epi64x(first[half + i]), inputs);
        for (uint32_t left = pairs; left != 0; left &= left - 1) {
            const int j = __builtin_ctz(left) >> 1;
            addPairProducts(acc, x[2 * j], x[2 * j + 1], t.paired[j] + half);
        }
        // Without saturation (bounded inputs), (sum >> 27) is read from its low word alone.
        for (int i = 0; i < 9; ++i)
            y[half + i] = Saturate ? saturateShift27(acc[i]) : _mm256_srli_epi64(acc[i], 27);
    }
}

// imdctPairedAvx2 where every pair of inputs holds a non-zero value in some subband, as most groups
// of a dense spectrum do: the pairs counted off in order, so that the cosines of the next pair lie a
// fixed step on, and the cosines' products all taken at once. Not unrolled over the pairs: unrolled,
// the compiler sums the products as a tree and spills it.
template <bool Saturate>
CODECPACK_AVX2_INLINE void imdctAllPairsAvx2(const __m256i* x, __m256i* y) {
    const WideTables& t = wideTables();
    __m256i inputs = _mm256_mul_epi32(x[0], x[1]);  // the inputs' products
#pragma GCC unroll 8
    for (int j = 1; j < 9; ++j) inputs = _mm256_add_epi64(inputs, _mm256_mul_epi32(x[2 * j], x[2 * j + 1]));
    for (int half = 0; half < 18; half += 9) {
        __m256i acc[9];
        for (int i = 0; i < 9; ++i)
            acc[i] = _mm256_sub_epi64(_mm256_set1_epi64x(-t.allPairsProduct[half + i]), inputs);
#pragma GCC unroll 1
        for (int j = 0; j < 9; ++j) {
            addPairProducts(acc, x[2 * j], x[2 * j + 1], t.paired[j] + half);
        }
        for (int i = 0; i < 9; ++i)
            y[half + i] = Saturate ? saturateShift27(acc[i]) : _mm256_srli_epi64(acc[i], 27);
    }
}

// Four subbands from `first` (all of them `Full`, else `lanes` of them) through the transform, the
// window and the overlap. The inputs are read as whole rows and transposed; a group short of four
// copies its rows out first, so that nothing beyond them is read.
template <bool Full>
CODECPACK_AVX2_INLINE void imdctGroupAvx2(const int32_t* xr, const int32_t* window, int32_t* history,
                                          int32_t* sbOut, int32_t first, int32_t lanes) {
    const int32_t* in = xr + 18 * first;
    alignas(32) int32_t rows[4 * 18];
    if (!Full) {
        for (int32_t i = 0; i < 4 * 18; ++i) rows[i] = i < 18 * lanes ? in[i] : 0;
        in = rows;
    }
    __m256i x[18];
    uint32_t magnitudes;
    const uint32_t nonZero = transposeInputsAvx2(in, x, magnitudes);
    __m256i y[18];
    const bool allPairs = ((nonZero | (nonZero >> 1)) & 0x15555) == 0x15555;
    if (magnitudes < wideTables().unsaturatedBelow && allPairs)
        imdctAllPairsAvx2<false>(x, y);
    else if (magnitudes < wideTables().unsaturatedBelow)
        imdctPairedAvx2<false>(x, nonZero, y);
    else if (magnitudes < (1u << 30))
        imdctPairedAvx2<true>(x, nonZero, y);
    else
        imdctDirectAvx2(x, nonZero, y);
    const __m256i zero = _mm256_setzero_si256();
    const __m128i active = _mm_cmpgt_epi32(_mm_set1_epi32(lanes), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i flip = (first & 1) ? _mm_setr_epi32(-1, 1, -1, 1) : _mm_setr_epi32(1, -1, 1, -1);
    int32_t* h = history + first;
    int32_t* o = sbOut + first;
    // Unrolled, so that which half each output reads and whose sign flips are settled when compiling.
#pragma GCC unroll 18
    for (int i = 0; i < 18; ++i) {
        // Negating the low words is all a negation of the 64-bit lanes needs here.
        const __m256i xi = i < 9 ? _mm256_sub_epi64(zero, y[8 - i]) : y[i - 9];
        const __m256i x2 = i < 9 ? y[9 + i] : y[26 - i];
        __m128i* hp = reinterpret_cast<__m128i*>(h + 32 * i);
        __m128i* op = reinterpret_cast<__m128i*>(o + 32 * i);
        const __m128i windowed = windowed4(xi, window[i]), kept = windowed4(x2, window[18 + i]);
        __m128i out =
            _mm_add_epi32(windowed, Full ? _mm_loadu_si128(hp) : _mm_maskload_epi32(h + 32 * i, active));
        if (i & 1) out = _mm_sign_epi32(out, flip);
        if (Full) {
            _mm_storeu_si128(op, out);
            _mm_storeu_si128(hp, kept);
        } else {
            _mm_maskstore_epi32(o + 32 * i, active, out);
            _mm_maskstore_epi32(h + 32 * i, active, kept);
        }
    }
}

// (v >> 31) saturated symmetrically, narrowed to 32 bits.
CODECPACK_TARGET_AVX512 inline __m256i saturateShift31Avx512(__m512i v) {
    const __m512i top = _mm512_set1_epi64(INT32_MAX), bottom = _mm512_set1_epi64(-INT32_MAX);
    return _mm512_cvtepi64_epi32(_mm512_min_epi64(_mm512_max_epi64(_mm512_srai_epi64(v, 31), bottom), top));
}

// The alias butterflies of one boundary at AVX-512: lane i holds butterfly i, whose lower value sits
// i + 1 places below the boundary, so those are read and written reversed.
CODECPACK_TARGET_AVX512 void aliasBoundaryAvx512(int32_t* x, __m512i cs, __m512i ca) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i a = _mm512_cvtepi32_epi64(
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x - 8)), reverse));
    const __m512i b = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)));
    const __m512i lower = _mm512_sub_epi64(_mm512_mul_epi32(a, cs), _mm512_mul_epi32(b, ca));
    const __m512i upper = _mm512_add_epi64(_mm512_mul_epi32(b, cs), _mm512_mul_epi32(a, ca));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x - 8),
                        _mm256_permutevar8x32_epi32(saturateShift31Avx512(lower), reverse));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x), saturateShift31Avx512(upper));
}

// AVX2: (v >> 31) saturated symmetrically to 32 bits, in the lanes' low words.
CODECPACK_TARGET_AVX2 inline __m256i saturateShift31(__m256i v) {
    const __m256i above = _mm256_cmpgt_epi64(v, _mm256_set1_epi64x((int64_t{1} << 62) - 1));
    const __m256i below = _mm256_cmpgt_epi64(_mm256_set1_epi64x(-(int64_t{1} << 62) + (int64_t{1} << 31)), v);
    __m256i r = _mm256_srli_epi64(v, 31);
    r = _mm256_blendv_epi8(r, _mm256_set1_epi64x(INT32_MAX), above);
    return _mm256_blendv_epi8(r, _mm256_set1_epi64x(-INT32_MAX), below);
}

// The low words of two registers of four 64-bit lanes, in lane order.
CODECPACK_TARGET_AVX2 inline __m256i lowWords(__m256i a, __m256i b) {
    const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(a, pick),
                                     _mm256_permutevar8x32_epi32(b, pick), 0x20);
}

// A butterfly's sum shifted down by 31: saturated, or plainly where it cannot reach the saturation.
template <bool Small>
CODECPACK_TARGET_AVX2 inline __m256i shiftedSum(__m256i sum) {
    if constexpr (Small) return _mm256_srli_epi64(sum, 31);
    return saturateShift31(sum);
}

// The butterflies of one boundary from its two halves (the lower one reversed), written back. With
// every value within +-2^30 no result can reach the saturation (|a cs - b ca| <= sqrt(a^2 + b^2) * 2^31),
// and the shifted sums are read from their low words alone.
template <bool Small>
CODECPACK_TARGET_AVX2 inline void aliasButterfliesAvx2(int32_t* x, const WideTables& t, __m256i a32,
                                                       __m256i b32, __m256i reverse) {
    __m256i lower[2], upper[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i a =
            _mm256_cvtepi32_epi64(h ? _mm256_extracti128_si256(a32, 1) : _mm256_castsi256_si128(a32));
        const __m256i b =
            _mm256_cvtepi32_epi64(h ? _mm256_extracti128_si256(b32, 1) : _mm256_castsi256_si128(b32));
        const __m256i cs = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.cs + 4 * h));
        const __m256i ca = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.ca + 4 * h));
        lower[h] = shiftedSum<Small>(_mm256_sub_epi64(_mm256_mul_epi32(a, cs), _mm256_mul_epi32(b, ca)));
        upper[h] = shiftedSum<Small>(_mm256_add_epi64(_mm256_mul_epi32(b, cs), _mm256_mul_epi32(a, ca)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x - 8),
                        _mm256_permutevar8x32_epi32(lowWords(lower[0], lower[1]), reverse));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x), lowWords(upper[0], upper[1]));
}

// The butterflies of one boundary, without the saturation where no value can reach it.
CODECPACK_TARGET_AVX2 void aliasBoundaryAvx2(int32_t* x, const WideTables& t) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i a32 =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x - 8)), reverse);
    const __m256i b32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
    const __m256i folded = _mm256_or_si256(_mm256_xor_si256(a32, _mm256_srai_epi32(a32, 31)),
                                           _mm256_xor_si256(b32, _mm256_srai_epi32(b32, 31)));
    if (_mm256_testz_si256(folded, _mm256_set1_epi32(~((1 << 30) - 1))))
        aliasButterfliesAvx2<true>(x, t, a32, b32, reverse);
    else
        aliasButterfliesAvx2<false>(x, t, a32, b32, reverse);
}

}  // namespace

CODECPACK_TARGET_AVX2 bool midSideSmallAvx2(int32_t* l, int32_t* r, int32_t count) {
    // A value v lies within -2^29 .. 2^29 - 1 when v + 2^29, unsigned, lies below 2^30: ORed together,
    // such values leave the top two bits clear, and any other sets one of them.
    const __m256i offset = _mm256_set1_epi32(1 << 29);
    __m256i any = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        any = _mm256_or_si256(any, _mm256_or_si256(_mm256_add_epi32(x86::load(l + i), offset),
                                                   _mm256_add_epi32(x86::load(r + i), offset)));
    uint32_t rest = 0;
    for (int32_t k = i; k < count; ++k)
        rest |= (static_cast<uint32_t>(l[k]) + (1u << 29)) | (static_cast<uint32_t>(r[k]) + (1u << 29));
    if (!_mm256_testz_si256(any, _mm256_set1_epi32(static_cast<int32_t>(0xC0000000u))) || rest >= (1u << 30))
        return false;
    for (int32_t k = 0; k < i; k += 8) {
        const __m256i m = x86::load(l + k), s = x86::load(r + k);
        x86::store(l + k, _mm256_add_epi32(m, s));
        x86::store(r + k, _mm256_sub_epi32(m, s));
    }
    for (int32_t k = i; k < count; ++k) {
        const int32_t m = l[k], s = r[k];
        l[k] = m + s;
        r[k] = m - s;
    }
    return true;
}

CODECPACK_TARGET_AVX512 void aliasReduceAvx512(int32_t* xr, int32_t boundaries) {
    const WideTables& t = wideTables();
    const __m512i cs = _mm512_load_si512(t.cs), ca = _mm512_load_si512(t.ca);
    for (int32_t k = 1; k <= boundaries; ++k) aliasBoundaryAvx512(xr + 18 * k, cs, ca);
}

CODECPACK_TARGET_AVX2 void aliasReduceAvx2(int32_t* xr, int32_t boundaries) {
    const WideTables& t = wideTables();
    for (int32_t k = 1; k <= boundaries; ++k) aliasBoundaryAvx2(xr + 18 * k, t);
}

CODECPACK_TARGET_AVX512 void imdctLongAvx512(const int32_t* xr, const int32_t* window, int32_t* history,
                                             int32_t* sbOut, int32_t first, int32_t count) {
    for (int32_t sb = first; sb < first + count; sb += 8)
        imdctGroupAvx512(xr, window, history, sbOut, sb, first + count - sb < 8 ? first + count - sb : 8);
}

CODECPACK_TARGET_AVX2 void imdctLongAvx2(const int32_t* xr, const int32_t* window, int32_t* history,
                                         int32_t* sbOut, int32_t first, int32_t count) {
    int32_t sb = first;
    for (; sb + 4 <= first + count; sb += 4) imdctGroupAvx2<true>(xr, window, history, sbOut, sb, 4);
    if (sb < first + count) imdctGroupAvx2<false>(xr, window, history, sbOut, sb, first + count - sb);
}

}  // namespace codecpack::mpeg

#endif
