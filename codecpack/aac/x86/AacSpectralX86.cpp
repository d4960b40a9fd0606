// The vector forms of the spectral tools' kernels (AacKernels.h), AVX2 and AVX-512 side by side:
// inverse quantisation of a whole channel, M/S and intensity bands, the noise generator and the
// scaling of noise bands. Each gives the plain form's exact bits; the AVX-512 twin of an AVX2 kernel
// does the same lane operations on twice the lanes, with masked loads and stores for the tails.
#include "x86_kernels.h"

#if defined(CODECPACK_X86)

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AacBands.h"
#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacSpectralTools.h"
#include "AacTables.h"
#include "fixed_point.h"

namespace codecpack::aac {
namespace {

// The AVX-512 path works on a whole window with a scale factor per coefficient instead of band by
// band. The lanes hold sf - 124, whose arithmetic shift by 2 is the shift s = (sf >> 2) - 31 and
// whose low two bits are sf & 3; kNoScale marks coefficients outside codebooks 1..11, which keep
// their values.
constexpr int32_t kScaleBias = 124;
constexpr int32_t kNoScale = INT32_MIN;

// Dequantises the lanes of `slow` one by one (large magnitudes, overflows) from the loaded values.
void dequantiseLanes(int32_t* x, const int32_t* q, const int32_t* biased, uint32_t slow, bool* overflow) {
    for (; slow != 0; slow &= slow - 1) {
        const int32_t lane = __builtin_ctz(slow);
        x[lane] = dequantise(q[lane], biased[lane] + kScaleBias, overflow);
    }
}

// The magnitudes the vector paths take from their table registers (up to 15 or 31) go through
// dequantiseBand's fast path without a check of their own up to a shift of 13: the largest of their
// table values, T[31] = 199440, stays below 0x7FFFFFFF >> 13 = 262143. Above that shift only zeros
// do; any other value goes to dequantise.
constexpr int32_t kLargestSafeShift = 13;

// The signed values of q (magnitudes m up to 15, or up to 7 with the low register alone) from a
// row of small magnitudes in two registers.
template <bool kLowOnly>
CODECPACK_AVX2_INLINE __m256i smallValues(__m256i low, __m256i high, __m256i q, __m256i m) {
    if constexpr (kLowOnly) return _mm256_sign_epi32(_mm256_permutevar8x32_epi32(low, m), q);
    const __m256i t =
        _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, m), _mm256_permutevar8x32_epi32(high, m),
                           _mm256_cmpgt_epi32(m, _mm256_set1_epi32(7)));
    return _mm256_sign_epi32(t, q);
}

// One band of the AVX2 path: the band's row of small magnitudes (smallMagnitudes) in two registers,
// and per value a lookup and its sign; kLowOnly takes magnitudes up to 7 from the low register (the
// codebooks up to 8). A step with a larger magnitude goes to dequantise value by value, as does a
// band whose scale factor has no row (never on a stream that decodes: those are negative or shift a
// magnitude of 1 past 2^31 within a few steps).
template <bool kLowOnly>
CODECPACK_AVX2_INLINE void dequantiseBandAvx2(const SmallMagnitudes& rows, int32_t* v, int32_t width,
                                              int32_t sf, bool* overflow) {
    if (static_cast<uint32_t>(sf) >= static_cast<uint32_t>(kSmallMagnitudeScales) || width % 4 != 0) {
        dequantiseBand(v, width, sf, overflow);
        return;
    }
    const int32_t* row = rows.v[sf];
    const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
    const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(row + 8));
    const __m256i large = _mm256_set1_epi32(kLowOnly ? ~7 : ~15);
    int32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        const __m256i m = _mm256_abs_epi32(q);  // INT32_MIN stays 2^31 as unsigned: large
        if (!_mm256_testz_si256(m, large)) [[unlikely]] {
            for (int32_t k = i; k < i + 8; ++k) v[k] = dequantise(v[k], sf, overflow);
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i), smallValues<kLowOnly>(low, high, q, m));
    }
    if (i < width) {
        const __m256i q = _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)));
        const __m256i m = _mm256_abs_epi32(q);
        if (!_mm256_testz_si256(m, large)) [[unlikely]] {
            for (int32_t k = i; k < i + 4; ++k) v[k] = dequantise(v[k], sf, overflow);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i),
                             _mm256_castsi256_si128(smallValues<kLowOnly>(low, high, q, m)));
        }
    }
}

// The scale factor band of every bin, for long windows and for short ones, by rate: the AVX-512
// path takes each lane's scale factor from registers through these instead of filling them in.
struct BinBands {
    alignas(64) uint8_t longBand[12][1024 + 64];  // steps of 16 may read past the last band
    alignas(64) uint8_t shortBand[12][128 + 64];
    BinBands() {
        std::memset(this, 0, sizeof(*this));
        for (int32_t r = 0; r < 12; ++r) {
            for (int32_t sfb = 0; sfb < kNumSwbLong[r]; ++sfb) {
                for (int32_t k = kSwbLong[r][sfb]; k < kSwbLong[r][sfb + 1]; ++k)
                    longBand[r][k] = static_cast<uint8_t>(sfb);
            }
            for (int32_t sfb = 0; sfb < kNumSwbShort[r]; ++sfb) {
                for (int32_t k = kSwbShort[r][sfb]; k < kSwbShort[r][sfb + 1]; ++k)
                    shortBand[r][k] = static_cast<uint8_t>(sfb);
            }
        }
    }
};

const BinBands& binBands() {
    static const BinBands bands;
    return bands;
}

}  // namespace

// dequantiseBand's arithmetic sixteen values per step, each lane with its own scale factor: the biased scale
// factors of a window group's bands (at most 64, codebooks outside 1..11 as kNoScale) sit in four
// registers and each step picks its lanes' by their band index. Magnitudes up to 31 come from the
// first 32 table entries in two registers (one two-table permute), the sign by a masked negation.
CODECPACK_TARGET_AVX512 bool dequantiseChannelAvx512(AacDecoder* d, int32_t j) {
    const InverseQuantTable& iq = iqTable();
    const AacChannelInfo& ch = d->ch[j];
    const AacIcsInfo& ics = ch.ics;
    const bool shortWindows = ics.window_sequence == kEightShort;
    const uint16_t* edge = aac_band_edges(d, ics);
    const uint8_t* bandOf =
        shortWindows ? binBands().shortBand[aac_table_rate(d)] : binBands().longBand[aac_table_rate(d)];
    const int32_t bands = std::min<int32_t>(ics.max_sfb, 64);
    const int32_t length = edge[bands];
    const __m512i low16 = _mm512_loadu_si512(iq.t);
    const __m512i high16 = _mm512_loadu_si512(iq.t + 16);
    // Indexed by the biased scale factor's low four bits, which hold sf & 3 in their low two.
    const __m512i quarter =
        _mm512_setr_epi32(kPow2QuarterQ30[0], kPow2QuarterQ30[1], kPow2QuarterQ30[2], kPow2QuarterQ30[3],
                          kPow2QuarterQ30[0], kPow2QuarterQ30[1], kPow2QuarterQ30[2], kPow2QuarterQ30[3],
                          kPow2QuarterQ30[0], kPow2QuarterQ30[1], kPow2QuarterQ30[2], kPow2QuarterQ30[3],
                          kPow2QuarterQ30[0], kPow2QuarterQ30[1], kPow2QuarterQ30[2], kPow2QuarterQ30[3]);
    const __m512i half = _mm512_set1_epi64(int64_t{1} << 29);
    const __m512i none = _mm512_set1_epi32(kNoScale);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i thirtyOne = _mm512_set1_epi32(31);
    const __m512i safeShift = _mm512_set1_epi32(kLargestSafeShift);
    bool noise = false, intensity = false, overflow = false;
    int32_t window = 0;
    for (int32_t g = 0; g < ics.num_window_groups && window < 8; ++g) {
        if (ics.window_group_length[g] == 0) continue;
        // The group's bands: biased scale factors, and the noise and intensity codebooks among them.
        const uint8_t* cb = ch.sect_cb + g * ics.max_sfb;
        const int16_t* sf = ch.scalefactor + g * ics.max_sfb;
        __m512i scales[4];
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t n = std::clamp(bands - 16 * k, 0, 16);
            const __mmask16 in = static_cast<__mmask16>((1u << n) - 1);
            const __m512i book = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(in, cb + 16 * k));
            const __m512i scale = _mm512_cvtepi16_epi32(_mm256_maskz_loadu_epi16(in, sf + 16 * k));
            noise |= _mm512_mask_cmpeq_epi32_mask(in, book, _mm512_set1_epi32(13)) != 0;
            intensity |= _mm512_mask_cmple_epu32_mask(in, _mm512_sub_epi32(book, _mm512_set1_epi32(14)),
                                                      _mm512_set1_epi32(1)) != 0;
            const __mmask16 coded = _mm512_mask_cmple_epu32_mask(
                in, _mm512_sub_epi32(book, _mm512_set1_epi32(1)), _mm512_set1_epi32(10));
            scales[k] = _mm512_mask_sub_epi32(none, coded, scale, _mm512_set1_epi32(kScaleBias));
        }
        for (int32_t w = 0; w < ics.window_group_length[g] && window < 8; ++w, ++window) {
            int32_t* v = coefficients(d, j) + (shortWindows ? 128 * window : 0);
            for (int32_t i = 0; i < length; i += 16) {
                const __mmask16 lanes = static_cast<__mmask16>((1u << std::min(length - i, 16)) - 1);
                const __m512i q = _mm512_maskz_loadu_epi32(lanes, v + i);
                const __m512i band =
                    _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bandOf + i)));
                const __m512i biased =
                    _mm512_mask_blend_epi32(_mm512_test_epi32_mask(band, _mm512_set1_epi32(32)),
                                            _mm512_permutex2var_epi32(scales[0], band, scales[1]),
                                            _mm512_permutex2var_epi32(scales[2], band, scales[3]));
                const __mmask16 active = _mm512_mask_cmpneq_epi32_mask(lanes, biased, none);
                const __m512i m = _mm512_abs_epi32(q);
                const __m512i s = _mm512_srai_epi32(biased, 2);
                const __m512i up = _mm512_max_epi32(s, zero);
                const __m512i down = _mm512_max_epi32(_mm512_sub_epi32(zero, s), zero);
                const __m512i fast = _mm512_maskz_mov_epi32(_mm512_cmple_epi32_mask(s, safeShift), thirtyOne);
                const __mmask16 slow = _mm512_mask_cmpgt_epu32_mask(active, m, fast);
                const __m512i t = _mm512_permutex2var_epi32(low16, m, high16);
                const __m512i p = _mm512_srlv_epi32(_mm512_sllv_epi32(t, up), down);
                const __m512i factor = _mm512_permutexvar_epi32(biased, quarter);
                const __m512i even =
                    _mm512_srli_epi64(_mm512_add_epi64(_mm512_mul_epi32(p, factor), half), 30);
                const __m512i odd = _mm512_slli_epi64(
                    _mm512_add_epi64(
                        _mm512_mul_epi32(_mm512_srli_epi64(p, 32), _mm512_srli_epi64(factor, 32)), half),
                    2);
                const __m512i value = _mm512_mask_blend_epi32(0xAAAA, even, odd);
                _mm512_mask_storeu_epi32(v + i, active & ~slow,
                                         _mm512_mask_sub_epi32(value, _mm512_movepi32_mask(q), zero, value));
                if (slow != 0) {
                    alignas(64) int32_t loaded[16];
                    alignas(64) int32_t scale[16];
                    _mm512_store_si512(loaded, q);
                    _mm512_store_si512(scale, biased);
                    dequantiseLanes(v + i, loaded, scale, slow, &overflow);
                }
            }
        }
    }
    if (noise) d->noise_flag[j] = 1;
    if (intensity && j == 1) d->intensity_flag = 1;
    return overflow;
}

CODECPACK_TARGET_AVX2 bool dequantiseSpanAvx2(int32_t* x, const uint16_t* edge, int32_t from, int32_t to,
                                              const int16_t* sf, int32_t cb) {
    const SmallMagnitudes& rows = smallMagnitudes();
    bool overflow = false;
    if (cb <= 8) {
        for (int32_t b = from; b < to; ++b)
            dequantiseBandAvx2<true>(rows, x + edge[b], edge[b + 1] - edge[b], sf[b], &overflow);
    } else {
        for (int32_t b = from; b < to; ++b)
            dequantiseBandAvx2<false>(rows, x + edge[b], edge[b + 1] - edge[b], sf[b], &overflow);
    }
    return overflow;
}

// The AVX2 path's dequantisation of channel j: the channel's noise and intensity flags, then band
// by band.
CODECPACK_TARGET_AVX2 bool dequantiseChannelAvx2(AacDecoder* d, int32_t j) {
    const AacChannelInfo& ch = d->ch[j];
    const AacIcsInfo& ics = ch.ics;
    const uint16_t* edge = aac_band_edges(d, ics);
    const bool shortWindows = ics.window_sequence == kEightShort;
    int32_t* x = coefficients(d, j);
    const SmallMagnitudes& rows = smallMagnitudes();
    bool noise = false, intensity = false, overflow = false;
    int32_t window = 0;
    for (int32_t g = 0; g < ics.num_window_groups; ++g) {
        const uint8_t* cb = ch.sect_cb + g * ics.max_sfb;
        const int16_t* sf = ch.scalefactor + g * ics.max_sfb;
        for (int32_t sfb = 0; sfb < ics.max_sfb; ++sfb) {
            const uint32_t book = cb[sfb];
            noise |= book == 13;
            intensity |= book - 14 <= 1;
        }
        for (int32_t w = 0; w < ics.window_group_length[g] && window < 8; ++w, ++window) {
            int32_t* v = x + (shortWindows ? 128 * window : 0);
            for (int32_t sfb = 0; sfb < ics.max_sfb; ++sfb) {
                if (static_cast<uint32_t>(cb[sfb]) - 1 > 10) continue;  // codebooks 1..11 only
                dequantiseBandAvx2<false>(rows, v + edge[sfb], edge[sfb + 1] - edge[sfb], sf[sfb], &overflow);
            }
        }
    }
    if (noise) d->noise_flag[j] = 1;
    if (intensity && j == 1) d->intensity_flag = 1;
    return overflow;
}

namespace {

// Generator lanes: lane j of a step holds the state j + 1 steps on; a step moves every lane on by
// the lane count.
struct NoiseLanes {
    uint32_t a[16], c[16];
    NoiseJump by8 = NoiseJump::of(8), by16 = NoiseJump::of(16);
    NoiseLanes() {
        for (uint32_t j = 0; j < 16; ++j) {
            const NoiseJump k = NoiseJump::of(j + 1);
            a[j] = k.a;
            c[j] = k.c;
        }
    }
};

const NoiseLanes& noiseLanes() {
    static const NoiseLanes lanes;
    return lanes;
}

// scaleNoise's constants where the vector paths apply: with |v| <= 32768 in the band (the
// generator's range) and a right shift k = 57 - (nrg >> 2) of 1..63 (the other exponents saturate
// or vanish and stay with scaleNoise). root = floor(sqrt(S) * 256) is at least 256 |v| for every
// value of the band, and below 2^32 (checked; S is at most 1024 * 2^30 here).
struct NoiseScale {
    uint64_t root;
    uint64_t g, h;  // t 2^40 = g root + h, 0 <= h < root
    int32_t shift;  // k
};

bool noiseScaleOf(int32_t nrg, uint64_t sumSquares, NoiseScale* n) {
    n->root = isqrt64(sumSquares << 16);
    n->shift = 57 - sar32(nrg, 2);
    if (n->root == 0 || n->root >> 32 != 0 || n->shift < 1 || n->shift > 63) return false;
    // Two 64-bit divisions instead of one of 128 bits: t 2^20 = g1 root + h1 and h1 2^20 = g2 root + h2
    // give t 2^40 = (g1 2^20 + g2) root + h2 (t 2^20 < 2^51 and h1 2^20 < 2^52).
    const uint64_t t20 = static_cast<uint64_t>(kPow2QuarterQ30[nrg & 3]) << 20;
    const uint64_t g1 = t20 / n->root, h1 = t20 % n->root;
    n->g = (g1 << 20) + (h1 << 20) / n->root;
    n->h = (h1 << 20) % n->root;
    return true;
}

// The vector forms of scaleNoise compute, per value of magnitude m, mag = floor(m t 2^40 / root)
// as m g + floor(m h / root), like scaleNoise, but take the last quotient from a double division
// instead of a reciprocal with a correction loop. It is exact: y = m h < 2^15 root < 2^47 and root
// are exact doubles, the quotient Q = y / root < 2^15 is rounded with a relative error of at most
// 2^-53, so by less than 2^15 2^-53 = 2^-38. When Q is an integer it is representable and comes out
// exactly; otherwise Q lies at least 1 / root > 2^-32 from the integers on both sides, so the
// rounded quotient stays strictly between them and truncates to floor(Q). m g <= mag < t 2^32 <
// 2^63 (root >= 256 m) needs no more than 64 bits. The result is then scaleNoise's: mag >> k, or
// for a negative value -((mag - 1) >> k) - 1 = ~((mag - 1) >> k), saturated to 32 bits.

}  // namespace

// Lane j of s holds the state i + j + 1 steps on, so the last step's lanes give the last values and
// the generator's state after the band without working out a jump of the band's width.
CODECPACK_TARGET_AVX2 void generateNoiseAvx2(uint32_t* state, int32_t* x, int32_t width) {
    if (width <= 0) return;
    const NoiseLanes& l = noiseLanes();
    const __m256i s0 = _mm256_set1_epi32(static_cast<int32_t>(*state));
    __m256i s =
        _mm256_add_epi32(_mm256_mullo_epi32(s0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.a))),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.c)));
    const __m256i stepA = _mm256_set1_epi32(static_cast<int32_t>(l.by8.a));
    const __m256i stepC = _mm256_set1_epi32(static_cast<int32_t>(l.by8.c));
    int32_t i = 0;
    for (; width - i > 8; i += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + i), _mm256_srai_epi32(s, 16));
        s = _mm256_add_epi32(_mm256_mullo_epi32(s, stepA), stepC);
    }
    // 1 to 8 values left.
    const int32_t left = width - i;
    const __m256i v = _mm256_srai_epi32(s, 16);
    if (left == 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + i), v);
    } else {
        alignas(32) int32_t values[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(values), v);
        for (int32_t j = 0; j < left; ++j) x[i + j] = values[j];
    }
    alignas(32) uint32_t states[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(states), s);
    *state = states[left - 1];
}

// noiseEnergy and scaleNoise with AVX2 (eight values per energy step, four per scaling step); a
// band with a magnitude above 32768 or an exponent outside the shifts goes through the plain code.
CODECPACK_TARGET_AVX2 uint32_t substituteNoiseAvx2(int32_t* x, int32_t width, int32_t nrg) {
    if (width % 4 != 0) return substituteNoisePlain(x, width, nrg);
    const __m256i limit = _mm256_set1_epi32(32768);
    __m256i high = _mm256_setzero_si256(), low = _mm256_setzero_si256(), small = _mm256_set1_epi32(-1);
    // A band of four values more than whole steps ends on a half step whose upper lanes load as zeros,
    // which add nothing and pass the magnitude check.
    for (int32_t i = 0; i < width; i += 8) {
        const __m256i v =
            width - i >= 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i))
                           : _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)));
        const __m256i m = _mm256_abs_epi32(v);
        small = _mm256_and_si256(small, _mm256_cmpeq_epi32(_mm256_min_epu32(m, limit), m));
        const __m256i sq = _mm256_mullo_epi32(m, m);
        high = _mm256_add_epi32(high, _mm256_srli_epi32(sq, 8));
        low = _mm256_add_epi32(low, _mm256_and_si256(sq, _mm256_set1_epi32(255)));
    }
    if (!_mm256_testc_si256(small, _mm256_set1_epi32(-1))) return substituteNoisePlain(x, width, nrg);
    // Lane sums stay below 2^29 (at most 2^22 per value, 128 steps in a band of 1024); their total may not.
    alignas(32) uint32_t highLanes[8], lowLanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(highLanes), high);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lowLanes), low);
    uint64_t e = 0, rest = 0;
    for (int32_t k = 0; k < 8; ++k) {
        e += highLanes[k];
        rest += lowLanes[k];
    }
    const uint32_t energy = static_cast<uint32_t>(e);
    if (energy == 0) return 0;
    const uint64_t sumSquares = e * 256 + rest;
    NoiseScale n;
    if (!noiseScaleOf(nrg, sumSquares, &n)) {
        scaleNoise(x, width, nrg, sumSquares);
        return energy;
    }
    const __m256d h = _mm256_set1_pd(static_cast<double>(n.h));
    const __m256d root = _mm256_set1_pd(static_cast<double>(n.root));
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    const __m256i gLow = _mm256_set1_epi64x(static_cast<int64_t>(n.g & 0xFFFFFFFFu));
    const __m256i gHigh = _mm256_set1_epi64x(static_cast<int64_t>(n.g >> 32));
    const __m128i shift = _mm_cvtsi32_si128(n.shift);
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i ones = _mm256_set1_epi32(-1);
    const __m256i top = _mm256_set1_epi64x(INT32_MAX);
    const __m256i bottom = _mm256_set1_epi64x(INT32_MIN);
    const __m256i evenWords = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    for (int32_t i = 0; i < width; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i m = _mm_abs_epi32(v);
        // m h is below 2^47, so the double product is exact and equals the integer one.
        const __m256d q = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(m), h), root);
        const __m256d whole = _mm256_round_pd(q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        // An integer below 2^52 added to 2^52 sits in the low mantissa bits.
        const __m256i f =
            _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(whole, two52)), _mm256_castpd_si256(two52));
        const __m256i m64 = _mm256_cvtepu32_epi64(m);
        const __m256i mg = _mm256_add_epi64(_mm256_mul_epu32(m64, gLow),
                                            _mm256_slli_epi64(_mm256_mul_epu32(m64, gHigh), 32));
        const __m256i mag = _mm256_add_epi64(mg, f);
        const __m256i positive = _mm256_srl_epi64(mag, shift);
        const __m256i negative = _mm256_xor_si256(_mm256_srl_epi64(_mm256_sub_epi64(mag, one), shift), ones);
        __m256i r = _mm256_blendv_epi8(positive, negative, _mm256_cvtepi32_epi64(_mm_srai_epi32(v, 31)));
        r = _mm256_blendv_epi8(r, top, _mm256_cmpgt_epi64(r, top));
        r = _mm256_blendv_epi8(r, bottom, _mm256_cmpgt_epi64(bottom, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(r, evenWords)));
    }
    return energy;
}

CODECPACK_TARGET_AVX512 void generateNoiseAvx512(uint32_t* state, int32_t* x, int32_t width) {
    const NoiseLanes& l = noiseLanes();
    const __m512i s0 = _mm512_set1_epi32(static_cast<int32_t>(*state));
    __m512i s = _mm512_add_epi32(_mm512_mullo_epi32(s0, _mm512_loadu_si512(l.a)), _mm512_loadu_si512(l.c));
    const __m512i stepA = _mm512_set1_epi32(static_cast<int32_t>(l.by16.a));
    const __m512i stepC = _mm512_set1_epi32(static_cast<int32_t>(l.by16.c));
    for (int32_t i = 0; i < width; i += 16) {
        const __mmask16 lanes = static_cast<__mmask16>((1u << std::min(width - i, 16)) - 1);
        _mm512_mask_storeu_epi32(x + i, lanes, _mm512_srai_epi32(s, 16));
        s = _mm512_add_epi32(_mm512_mullo_epi32(s, stepA), stepC);
    }
    *state = NoiseJump::of(static_cast<uint32_t>(width)).apply(*state);
}

// substituteNoiseAvx2 with sixteen values per energy step and eight per scaling step: the 64-bit
// product m g, the conversions between 64-bit integers and doubles and the saturating narrowing
// are single instructions here.
CODECPACK_TARGET_AVX512 uint32_t substituteNoiseAvx512(int32_t* x, int32_t width, int32_t nrg) {
    const __m512i limit = _mm512_set1_epi32(32768);
    __m512i high = _mm512_setzero_si512(), low = _mm512_setzero_si512();
    __mmask16 large = 0;
    for (int32_t i = 0; i < width; i += 16) {
        const __mmask16 lanes = static_cast<__mmask16>((1u << std::min(width - i, 16)) - 1);
        const __m512i m = _mm512_abs_epi32(_mm512_maskz_loadu_epi32(lanes, x + i));
        large |= _mm512_cmpgt_epu32_mask(m, limit);
        const __m512i sq = _mm512_mullo_epi32(m, m);
        high = _mm512_add_epi32(high, _mm512_srli_epi32(sq, 8));
        low = _mm512_add_epi32(low, _mm512_and_si512(sq, _mm512_set1_epi32(255)));
    }
    if (large != 0) return substituteNoisePlain(x, width, nrg);
    // Lane sums stay below 2^28 (at most 2^22 per value, 64 steps); their total may not.
    const uint64_t e = static_cast<uint64_t>(
        _mm512_reduce_add_epi64(_mm512_add_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(high)),
                                                 _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(high, 1)))));
    const uint32_t energy = static_cast<uint32_t>(e);
    if (energy == 0) return 0;
    const uint64_t sumSquares = e * 256 + static_cast<uint32_t>(_mm512_reduce_add_epi32(low));
    NoiseScale n;
    if (!noiseScaleOf(nrg, sumSquares, &n)) {
        scaleNoise(x, width, nrg, sumSquares);
        return energy;
    }
    const __m512i h = _mm512_set1_epi64(static_cast<int64_t>(n.h));
    const __m512i g = _mm512_set1_epi64(static_cast<int64_t>(n.g));
    const __m512d root = _mm512_set1_pd(static_cast<double>(n.root));
    const __m128i shift = _mm_cvtsi32_si128(n.shift);
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i ones = _mm512_set1_epi32(-1);
    for (int32_t i = 0; i < width; i += 8) {
        const __mmask8 lanes = static_cast<__mmask8>((1u << std::min(width - i, 8)) - 1);
        const __m256i v = _mm256_maskz_loadu_epi32(lanes, x + i);
        const __m512i m = _mm512_cvtepu32_epi64(_mm256_abs_epi32(v));
        const __m512i y = _mm512_mul_epu32(m, h);
        const __m512i f = _mm512_cvttpd_epu64(_mm512_div_pd(_mm512_cvtepu64_pd(y), root));
        const __m512i mag = _mm512_add_epi64(_mm512_mullo_epi64(m, g), f);
        const __m512i positive = _mm512_srl_epi64(mag, shift);
        const __m512i negative = _mm512_xor_si512(_mm512_srl_epi64(_mm512_sub_epi64(mag, one), shift), ones);
        const __m512i r = _mm512_mask_mov_epi64(positive, _mm256_movepi32_mask(v), negative);
        _mm256_mask_storeu_epi32(x + i, lanes, _mm512_cvtsepi64_epi32(r));
    }
    return energy;
}

namespace {

// The vector forms work in 32-bit lanes and saturate as sat32 does on the 64-bit results: a sum or
// difference overflows exactly when its sign differs from that of both operands (sum) or of the
// first with the operands' signs differing (difference), and then the true result has the sign of
// the first operand, so it saturates to 0x7FFFFFFF ^ (a >> 31). The intensity product v t 2^-28 is
// at most |v| (t <= 2^28), so its low 32 bits are the whole rounded result.

CODECPACK_AVX2_INLINE void midSideStepAvx2(__m256i a, __m256i b, __m256i* sum, __m256i* difference) {
    const __m256i saturated = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(INT32_MAX));
    const __m256i s = _mm256_add_epi32(a, b);
    const __m256i d = _mm256_sub_epi32(a, b);
    const __m256i sumOverflow = _mm256_and_si256(_mm256_xor_si256(s, a), _mm256_xor_si256(s, b));
    const __m256i differenceOverflow = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, d));
    *sum = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(s), _mm256_castsi256_ps(saturated),
                                                _mm256_castsi256_ps(sumOverflow)));
    *difference = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(d), _mm256_castsi256_ps(saturated),
                                                       _mm256_castsi256_ps(differenceOverflow)));
}

}  // namespace

CODECPACK_TARGET_AVX2 void midSideBandAvx2(int32_t* l, int32_t* r, int32_t width) {
    int32_t i = 0;
    __m256i sum, difference;
    for (; i + 8 <= width; i += 8) {
        midSideStepAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + i)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i)), &sum, &difference);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(l + i), sum);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + i), difference);
    }
    if (i + 4 <= width) {
        midSideStepAvx2(_mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + i))),
                        _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i))),
                        &sum, &difference);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(l + i), _mm256_castsi256_si128(sum));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), _mm256_castsi256_si128(difference));
        i += 4;
    }
    midSideBandPlain(l + i, r + i, width - i);
}

namespace {

// The intensity band's constants: the right shift (sar of the 32-bit value by any count saturates
// at the sign), or the left shift with its overflow, and the Q28 factor.
struct IntensityScale {
    __m128i right, left;
    int32_t factor;
    bool negate;
    IntensityScale(int32_t is, bool negateResult) {
        const int32_t shift = sar32(is, 2);
        right = _mm_cvtsi32_si128(std::max(shift, 0));
        left = _mm_cvtsi32_si128(std::min(std::max(-shift, 0), 31));
        factor = kPow2MinusQuarterQ28[is & 3];
        negate = negateResult;
    }
};

CODECPACK_AVX2_INLINE __m256i intensityStepAvx2(__m256i a, const IntensityScale& c) {
    const __m256i saturated = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(INT32_MAX));
    // One of the two shifts is zero; a left shift that loses bits saturates.
    const __m256i down = _mm256_sra_epi32(a, c.right);
    const __m256i up = _mm256_sll_epi32(down, c.left);
    const __m256i kept = _mm256_cmpeq_epi32(_mm256_sra_epi32(up, c.left), down);
    const __m256i v = _mm256_blendv_epi8(saturated, up, kept);
    const __m256i factor = _mm256_set1_epi32(c.factor);
    const __m256i half = _mm256_set1_epi64x(int64_t{1} << 27);
    const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(v, factor), half), 28);
    const __m256i odd =
        _mm256_slli_epi64(_mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), factor), half), 4);
    const __m256i product = _mm256_blend_epi32(even, odd, 0xAA);
    if (!c.negate) return product;
    // -INT32_MIN saturates.
    const __m256i top = _mm256_set1_epi32(INT32_MAX);
    return _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_setzero_si256(), product), top,
                              _mm256_cmpeq_epi32(product, _mm256_set1_epi32(INT32_MIN)));
}

}  // namespace

CODECPACK_TARGET_AVX2 void intensityBandAvx2(const int32_t* l, int32_t* r, int32_t width, int32_t is,
                                             bool negate) {
    const IntensityScale c(is, negate);
    int32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(r + i),
            intensityStepAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + i)), c));
    }
    if (i + 4 <= width) {
        const __m256i a = _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), _mm256_castsi256_si128(intensityStepAvx2(a, c)));
        i += 4;
    }
    intensityBandPlain(l + i, r + i, width - i, is, negate);
}

CODECPACK_TARGET_AVX512 void midSideBandAvx512(int32_t* l, int32_t* r, int32_t width) {
    const __m512i top = _mm512_set1_epi32(INT32_MAX);
    for (int32_t i = 0; i < width; i += 16) {
        const __mmask16 lanes = static_cast<__mmask16>((1u << std::min(width - i, 16)) - 1);
        const __m512i a = _mm512_maskz_loadu_epi32(lanes, l + i);
        const __m512i b = _mm512_maskz_loadu_epi32(lanes, r + i);
        const __m512i saturated = _mm512_xor_si512(_mm512_srai_epi32(a, 31), top);
        const __m512i s = _mm512_add_epi32(a, b);
        const __m512i d = _mm512_sub_epi32(a, b);
        const __mmask16 sumOverflow =
            _mm512_movepi32_mask(_mm512_and_si512(_mm512_xor_si512(s, a), _mm512_xor_si512(s, b)));
        const __mmask16 differenceOverflow =
            _mm512_movepi32_mask(_mm512_and_si512(_mm512_xor_si512(a, b), _mm512_xor_si512(a, d)));
        _mm512_mask_storeu_epi32(l + i, lanes, _mm512_mask_mov_epi32(s, sumOverflow, saturated));
        _mm512_mask_storeu_epi32(r + i, lanes, _mm512_mask_mov_epi32(d, differenceOverflow, saturated));
    }
}

CODECPACK_TARGET_AVX512 void intensityBandAvx512(const int32_t* l, int32_t* r, int32_t width, int32_t is,
                                                 bool negate) {
    const IntensityScale c(is, negate);
    const __m512i top = _mm512_set1_epi32(INT32_MAX);
    const __m512i factor = _mm512_set1_epi32(c.factor);
    const __m512i half = _mm512_set1_epi64(int64_t{1} << 27);
    for (int32_t i = 0; i < width; i += 16) {
        const __mmask16 lanes = static_cast<__mmask16>((1u << std::min(width - i, 16)) - 1);
        const __m512i a = _mm512_maskz_loadu_epi32(lanes, l + i);
        const __m512i saturated = _mm512_xor_si512(_mm512_srai_epi32(a, 31), top);
        const __m512i down = _mm512_sra_epi32(a, c.right);
        const __m512i up = _mm512_sll_epi32(down, c.left);
        const __m512i v = _mm512_mask_mov_epi32(
            up, _mm512_cmpneq_epi32_mask(_mm512_sra_epi32(up, c.left), down), saturated);
        const __m512i even = _mm512_srli_epi64(_mm512_add_epi64(_mm512_mul_epi32(v, factor), half), 28);
        const __m512i odd =
            _mm512_slli_epi64(_mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(v, 32), factor), half), 4);
        __m512i product = _mm512_mask_blend_epi32(0xAAAA, even, odd);
        if (c.negate) {
            product =
                _mm512_mask_mov_epi32(_mm512_sub_epi32(_mm512_setzero_si512(), product),
                                      _mm512_cmpeq_epi32_mask(product, _mm512_set1_epi32(INT32_MIN)), top);
        }
        _mm512_mask_storeu_epi32(r + i, lanes, product);
    }
}

namespace {}  // namespace
}  // namespace codecpack::aac

#endif  // CODECPACK_X86
