// The AVX2 forms of the SBR patch, covariances, band energies, adjuster slot and limiter, and the AVX-512
// forms of the SBR HF kernels (AacKernels.h: sbrAdjustSlot(s), sbrBandEnergies, ...). A lane is a QMF band:
// each does the plain form's integer operations on its own band (exact 64-bit products, the same rounding
// shifts, saturations and magnitudes), so both give the same bits. A gain's mantissa and exponent sit in the
// low and the high half of a 64-bit lane, as SbrFx lays them out. Over 1,000 lines: the AVX2 limiter's
// arithmetic is the AVX-512 one with what the level lacks made up, and is read and checked beside it.
#include "x86_kernels.h"

#if defined(CODECPACK_X86)

#include <algorithm>
#include <bit>

#include "AacKernels.h"
#include "AacSbrHf.h"
#include "AacSbrTables.h"

namespace codecpack::aac {
namespace {

// Whether a patch run's prediction coefficients all fit in 32 bits, as the vector products take them.
bool patchCoefficientsFit32(const SbrPatchCoefficients& c, int32_t count) {
    for (int32_t b = 0; b < count; ++b)
        for (const int64_t v : {c.a0r[b], c.a0i[b], c.a1r[b], c.a1i[b]})
            if (v != static_cast<int32_t>(v)) return false;
    return true;
}

// The limiter's vector forms take mantissas that are 0 or normalised, as every stage makes them. The
// bands' values go into the forms' arrays, and their sine flags into bit masks; the answer is 0 then, -1
// where a negative mantissa refuses the band group (as the plain form does), and 1 where any other value
// sends the group the plain way whole.
int gatherLimiterBands(const SbrGainBand* b, int32_t n, SbrFx* eOrig, SbrFx* eCurr, SbrFx* q, uint64_t& sines,
                       uint64_t& sineInBand) {
    sines = sineInBand = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (b[i].e_orig.m < 0 || b[i].e_curr.m < 0 || b[i].q.m < 0) return -1;
        for (const SbrFx* v : {&b[i].e_orig, &b[i].e_curr, &b[i].q})
            if (v->m != 0 && v->m < (1 << 30)) return 1;
        eOrig[i] = b[i].e_orig;
        eCurr[i] = b[i].e_curr;
        q[i] = b[i].q;
        sines |= static_cast<uint64_t>(b[i].sine != 0) << i;
        sineInBand |= static_cast<uint64_t>(b[i].sine_in_band != 0) << i;
    }
    return 0;
}

// A limiter group's cap from its bands first..last - 1, and the sum of their original energies; the
// sums in the plain form's order, each addition rounding.
SbrFx limiterCap(const SbrFx* eOrig, const SbrFx* eCurr, int32_t first, int32_t last, int32_t limiter_gains,
                 SbrFx& sumOrig) {
    SbrFx sumCurr = kSbrLimiterFloor;
    sumOrig = kSbrLimiterFloor;
    for (int32_t i = first; i < last; ++i) {
        sumOrig = fxAdd(sumOrig, eOrig[i]);
        sumCurr = fxAdd(sumCurr, eCurr[i]);
    }
    return sbr_limiter_cap(sumOrig, sumCurr, limiter_gains);
}

// A limiter group's boost from its bands' energies after the cap, in the plain form's order.
SbrFx limiterBoost(const SbrFx* after, const SbrFx* s2, const SbrFx* q2, bool noise, int32_t first,
                   int32_t last, SbrFx sumOrig) {
    SbrFx sumAfter = kSbrLimiterFloor;
    for (int32_t i = first; i < last; ++i) {
        sumAfter = fxAdd(sumAfter, after[i]);
        sumAfter = fxAdd(sumAfter, s2[i]);
        if (noise && s2[i].m == 0) sumAfter = fxAdd(sumAfter, q2[i]);
    }
    return sbr_limiter_boost(sumOrig, sumAfter);
}

// The same for every limiter group of an envelope at once: false where the groups overlap, leave the
// bands or hold a value the vector arithmetic does not take (the groups then go one by one). `inGroup`
// marks the bands that lie in a group.
bool gatherLimiterGroups(const SbrGainBand* b, int32_t n, const int32_t* lo, const int32_t* hi,
                         int32_t groups, SbrFx* eOrig, SbrFx* eCurr, SbrFx* q, uint64_t& inGroup,
                         uint64_t& sines, uint64_t& sineInBand) {
    inGroup = sines = sineInBand = 0;
    for (int32_t k = 0, end = 0; k < groups; end = hi[k], ++k) {
        if (lo[k] < end || hi[k] > n || lo[k] >= hi[k]) return false;
        for (int32_t i = lo[k]; i < hi[k]; ++i) {
            for (const SbrFx* v : {&b[i].e_orig, &b[i].e_curr, &b[i].q})
                if (v->m < 0 || (v->m != 0 && v->m < (1 << 30))) return false;
            inGroup |= uint64_t{1} << i;
            sines |= static_cast<uint64_t>(b[i].sine != 0) << i;
            sineInBand |= static_cast<uint64_t>(b[i].sine_in_band != 0) << i;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        eOrig[i] = b[i].e_orig;
        eCurr[i] = b[i].e_curr;
        q[i] = b[i].q;
    }
    return true;
}

constexpr int32_t kSinRe[4] = {1, 0, -1, 0};
constexpr int32_t kSinIm[4] = {0, 1, 0, -1};
constexpr int64_t kYLimit = (1 << 29) - 1;

// applyFx of the plain code on eight lanes: a holds SbrFx values, x 32-bit values (low words). Lanes
// whose exponent would shift left (a gain of 2^30 or more, which no stream reaches) take the plain
// code's route one by one.
CODECPACK_AVX512_INLINE __m512i applyFx8(__m512i a, __m512i x) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i p = _mm512_mul_epi32(x, a);
    const __m512i n = _mm512_sub_epi64(zero, _mm512_srai_epi64(a, 32));
    const __mmask8 used = _mm512_test_epi64_mask(a, _mm512_set1_epi64(0xFFFFFFFF)) &
                          _mm512_test_epi64_mask(x, _mm512_set1_epi64(0xFFFFFFFF));
    const __mmask8 right =
        _mm512_cmpgt_epi64_mask(n, zero) & _mm512_cmple_epi64_mask(n, _mm512_set1_epi64(62));
    const __m512i bias = _mm512_sllv_epi64(_mm512_set1_epi64(1), _mm512_sub_epi64(n, _mm512_set1_epi64(1)));
    __m512i r = _mm512_maskz_srav_epi64(used & right, _mm512_add_epi64(p, bias), n);
    const __mmask8 left = used & _mm512_cmple_epi64_mask(n, zero);
    if (left != 0) {
        alignas(64) int64_t lanes[8], as[8], xs[8];
        _mm512_store_si512(lanes, r);
        _mm512_store_si512(as, a);
        _mm512_store_si512(xs, x);
        for (int l = 0; l < 8; ++l)
            if (left & (1u << l)) {
                const SbrFx fx{static_cast<int32_t>(as[l]), static_cast<int32_t>(as[l] >> 32)};
                lanes[l] = fxApply(fx, static_cast<int32_t>(xs[l]));
            }
        r = _mm512_load_si512(lanes);
    }
    return r;
}

// applyFx8 of one gain on two sets of values (a band's real and imaginary parts): the shift, its
// rounding bias and the lanes it applies to are worked out once. Gains that would shift left take
// applyFx8's route.
CODECPACK_AVX512_INLINE void applyFx8Pair(__m512i a, __m512i& x, __m512i& y) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i low = _mm512_set1_epi64(0xFFFFFFFF);
    const __m512i n = _mm512_sub_epi64(zero, _mm512_srai_epi64(a, 32));
    const __mmask8 used = _mm512_test_epi64_mask(a, low);
    if ((used & _mm512_cmple_epi64_mask(n, zero)) != 0) {
        x = applyFx8(a, x);
        y = applyFx8(a, y);
        return;
    }
    const __mmask8 right = used & _mm512_cmple_epi64_mask(n, _mm512_set1_epi64(62));
    const __m512i bias = _mm512_sllv_epi64(_mm512_set1_epi64(1), _mm512_sub_epi64(n, _mm512_set1_epi64(1)));
    x = _mm512_maskz_srav_epi64(right & _mm512_test_epi64_mask(x, low),
                                _mm512_add_epi64(_mm512_mul_epi32(x, a), bias), n);
    y = _mm512_maskz_srav_epi64(right & _mm512_test_epi64_mask(y, low),
                                _mm512_add_epi64(_mm512_mul_epi32(y, a), bias), n);
}

// The active lanes' 32-bit values, widened; and shifted right by each lane's shift first.
CODECPACK_AVX512_INLINE __m512i wide(__mmask8 active, const int32_t* p) {
    return _mm512_cvtepi32_epi64(_mm256_maskz_loadu_epi32(active, p));
}
CODECPACK_AVX512_INLINE __m512i row(__mmask8 active, __m256i shift, const int32_t* p) {
    return _mm512_cvtepi32_epi64(_mm256_srav_epi32(_mm256_maskz_loadu_epi32(active, p), shift));
}

// ---------------------------------------------------------------------------------------------
// SbrFx arithmetic on eight lanes: the mantissa (0 or from 2^30 to 2^31 - 1) and the exponent of a
// lane, each in a 64-bit register, with the plain functions' results (AacSbrHf.h).

struct Fx8 {
    __m512i m;  // 64-bit lanes, as unsigned values
    __m512i e;  // 64-bit lanes, signed
};

CODECPACK_AVX512_INLINE __m512i lanes64(int64_t v) { return _mm512_set1_epi64(v); }

// Eight SbrFx values of an array (the active lanes; others zero).
CODECPACK_AVX512_INLINE Fx8 loadFx(const SbrFx* p, __mmask8 active) {
    const __m512i v = _mm512_maskz_loadu_epi64(active, p);
    return {_mm512_and_si512(v, lanes64(0xFFFFFFFF)), _mm512_srai_epi64(v, 32)};
}
CODECPACK_AVX512_INLINE void storeFx(SbrFx* p, __mmask8 active, Fx8 a) {
    _mm512_mask_storeu_epi64(p, active, _mm512_or_si512(_mm512_slli_epi64(a.e, 32), a.m));
}
CODECPACK_AVX512_INLINE Fx8 blendFx(__mmask8 k, Fx8 a, Fx8 b) {
    return {_mm512_mask_blend_epi64(k, a.m, b.m), _mm512_mask_blend_epi64(k, a.e, b.e)};
}
CODECPACK_AVX512_INLINE Fx8 broadcastFx(SbrFx a) {
    return {lanes64(static_cast<uint32_t>(a.m)), lanes64(a.e)};
}

// fxFrom64: v (unsigned) times 2^e with the top bit brought to bit 30.
CODECPACK_AVX512_INLINE Fx8 from64(__m512i v, __m512i e) {
    const __m512i shift = _mm512_sub_epi64(lanes64(33), _mm512_lzcnt_epi64(v));
    const __mmask8 right = _mm512_cmpgt_epi64_mask(shift, _mm512_setzero_si512());
    const __m512i m =
        _mm512_mask_blend_epi64(right, _mm512_sllv_epi64(v, _mm512_sub_epi64(_mm512_setzero_si512(), shift)),
                                _mm512_srlv_epi64(v, shift));
    const __mmask8 nonZero = _mm512_test_epi64_mask(v, v);
    return {_mm512_maskz_mov_epi64(nonZero, m), _mm512_maskz_add_epi64(nonZero, e, shift)};
}

CODECPACK_AVX512_INLINE Fx8 mulFx(Fx8 a, Fx8 b) {
    return from64(_mm512_mul_epu32(a.m, b.m), _mm512_add_epi64(a.e, b.e));
}

// fxDiv for b of a normalised mantissa: (a.m << 31) / b.m through double precision, which holds
// both exactly and rounds the quotient (below 2^32) at most onto the next integer above, which the
// product check takes back.
CODECPACK_AVX512_INLINE Fx8 divFx(Fx8 a, Fx8 b) {
    const __m512i n = _mm512_slli_epi64(a.m, 31);
    __m512i q = _mm512_cvttpd_epu64(_mm512_div_pd(_mm512_cvtepu64_pd(n), _mm512_cvtepu64_pd(b.m)));
    q = _mm512_mask_sub_epi64(q, _mm512_cmpgt_epu64_mask(_mm512_mullo_epi64(q, b.m), n), q, lanes64(1));
    return from64(q, _mm512_sub_epi64(_mm512_sub_epi64(a.e, b.e), lanes64(31)));
}

CODECPACK_AVX512_INLINE Fx8 addFx(Fx8 a, Fx8 b) {
    const __mmask8 aZero = _mm512_testn_epi64_mask(a.m, a.m), bZero = _mm512_testn_epi64_mask(b.m, b.m);
    const __mmask8 swap = _mm512_cmplt_epi64_mask(a.e, b.e);
    const Fx8 hi = blendFx(swap, a, b), lo = blendFx(swap, b, a);
    const __m512i d = _mm512_sub_epi64(hi.e, lo.e);
    const __m512i low =
        _mm512_maskz_srlv_epi64(_mm512_cmplt_epi64_mask(d, lanes64(61)), _mm512_slli_epi64(lo.m, 30), d);
    Fx8 r = from64(_mm512_add_epi64(_mm512_slli_epi64(hi.m, 30), low), _mm512_sub_epi64(hi.e, lanes64(30)));
    r = blendFx(bZero, r, a);
    return blendFx(aZero, r, b);
}

// fxLess(a, b) per lane.
CODECPACK_AVX512_INLINE __mmask8 lessFx(Fx8 a, Fx8 b) {
    const __mmask8 aZero = _mm512_testn_epi64_mask(a.m, a.m), bZero = _mm512_testn_epi64_mask(b.m, b.m);
    const __mmask8 sameE = _mm512_cmpeq_epi64_mask(a.e, b.e);
    const __mmask8 less = static_cast<__mmask8>((sameE & _mm512_cmplt_epu64_mask(a.m, b.m)) |
                                                (~sameE & _mm512_cmplt_epi64_mask(a.e, b.e)));
    return static_cast<__mmask8>((aZero & ~bZero) | (~aZero & ~bZero & less));
}

// fxSqrt: the root of the mantissa brought to 61..63 bits, through double precision (within one
// of the integer root, which the two checks settle).
CODECPACK_AVX512_INLINE Fx8 sqrtFx(Fx8 a) {
    const __m512i s = _mm512_sub_epi64(lanes64(32), _mm512_and_si512(a.e, lanes64(1)));
    const __m512i r2 = _mm512_sllv_epi64(a.m, s);
    __m512i root = _mm512_cvttpd_epu64(_mm512_sqrt_pd(_mm512_cvtepu64_pd(r2)));
    root = _mm512_mask_sub_epi64(root, _mm512_cmpgt_epu64_mask(_mm512_mullo_epi64(root, root), r2), root,
                                 lanes64(1));
    const __m512i up = _mm512_add_epi64(root, lanes64(1));
    root = _mm512_mask_mov_epi64(root, _mm512_cmple_epu64_mask(_mm512_mullo_epi64(up, up), r2), up);
    const Fx8 r = from64(root, _mm512_srai_epi64(_mm512_sub_epi64(a.e, s), 1));
    const __mmask8 used = _mm512_test_epi64_mask(a.m, a.m);
    return {_mm512_maskz_mov_epi64(used, r.m), _mm512_maskz_mov_epi64(used, r.e)};
}

}  // namespace

CODECPACK_TARGET_AVX512 int32_t sbrLimiterGainsAvx512(const SbrGainBand* b, int32_t n, int32_t limiter_gains,
                                                      bool noise, SbrFx* g, SbrFx* qm, SbrFx* sm) {
    n = std::clamp(n, 0, 64);
    alignas(64) SbrFx eOrig[64], eCurr[64], q[64];
    uint64_t sines = 0, sineInBand = 0;
    if (const int gathered = gatherLimiterBands(b, n, eOrig, eCurr, q, sines, sineInBand); gathered != 0)
        return gathered < 0 ? -1 : sbr_limiter_gains(b, n, limiter_gains, noise, g, qm, sm);
    alignas(64) SbrFx g2[64], q2[64], s2[64];
    const Fx8 one = broadcastFx(kSbrFxOne), offset = broadcastFx(kSbrEnergyOffset);
    for (int32_t i = 0; i < n; i += 8) {
        const __mmask8 active = static_cast<__mmask8>(n - i >= 8 ? 0xFF : (1u << (n - i)) - 1);
        const auto inBand = static_cast<__mmask8>(sineInBand >> i), sine = static_cast<__mmask8>(sines >> i);
        const Fx8 eo = loadFx(eOrig + i, active), ec = loadFx(eCurr + i, active), qq = loadFx(q + i, active);
        const Fx8 onePlusQ = addFx(one, qq);
        const Fx8 den = mulFx(addFx(offset, ec), noise ? onePlusQ : blendFx(inBand, one, onePlusQ));
        storeFx(g2 + i, active, blendFx(inBand, divFx(eo, den), divFx(mulFx(eo, qq), den)));
        const Fx8 level = divFx(eo, onePlusQ);
        storeFx(q2 + i, active, mulFx(level, qq));
        const Fx8 zero{_mm512_setzero_si512(), _mm512_setzero_si512()};
        storeFx(s2 + i, active, blendFx(sine, zero, level));
    }
    SbrFx sumOrig;
    const Fx8 cap = broadcastFx(limiterCap(eOrig, eCurr, 0, n, limiter_gains, sumOrig));
    alignas(64) SbrFx after[64];
    for (int32_t i = 0; i < n; i += 8) {
        const __mmask8 active = static_cast<__mmask8>(n - i >= 8 ? 0xFF : (1u << (n - i)) - 1);
        Fx8 gg = loadFx(g2 + i, active);
        const __mmask8 over = lessFx(cap, gg) & active;
        if (over != 0) {
            const Fx8 qq = loadFx(q2 + i, active);
            storeFx(q2 + i, over, divFx(mulFx(qq, cap), gg));
            gg = blendFx(over, gg, cap);
            storeFx(g2 + i, over, gg);
        }
        storeFx(after + i, active, mulFx(loadFx(eCurr + i, active), gg));
    }
    const Fx8 boost = broadcastFx(limiterBoost(after, s2, q2, noise, 0, n, sumOrig));
    for (int32_t i = 0; i < n; i += 8) {
        const __mmask8 active = static_cast<__mmask8>(n - i >= 8 ? 0xFF : (1u << (n - i)) - 1);
        storeFx(g + i, active, sqrtFx(mulFx(loadFx(g2 + i, active), boost)));
        storeFx(qm + i, active, sqrtFx(mulFx(loadFx(q2 + i, active), boost)));
        storeFx(sm + i, active, sqrtFx(mulFx(loadFx(s2 + i, active), boost)));
    }
    return 0;
}

// Every limiter group of an envelope at once: the per-band stages over all the groups' bands eight at
// a time, each band with its own group's cap and boost; the sums stay per group, in the plain order.
// Where any band would leave the vector arithmetic, the groups go one by one as above.
CODECPACK_TARGET_AVX512 int32_t sbrLimiterGroupsAvx512(const SbrGainBand* b, int32_t n, const int32_t* lo,
                                                       const int32_t* hi, int32_t groups,
                                                       int32_t limiter_gains, bool noise, SbrFx* g, SbrFx* qm,
                                                       SbrFx* sm) {
    n = std::clamp(n, 0, 64);
    auto oneByOne = [&] {
        return sbrLimiterGroupsWith(sbrLimiterGainsAvx512, b, n, lo, hi, groups, limiter_gains, noise, g, qm,
                                    sm);
    };
    alignas(64) SbrFx eOrig[64], eCurr[64], q[64];
    uint64_t inGroup = 0, sines = 0, sineInBand = 0;
    if (!gatherLimiterGroups(b, n, lo, hi, groups, eOrig, eCurr, q, inGroup, sines, sineInBand))
        return oneByOne();
    if (inGroup == 0) return 0;
    auto lanes = [&](int32_t i) { return static_cast<__mmask8>(inGroup >> i); };
    alignas(64) SbrFx g2[64], q2[64], s2[64];
    const Fx8 one = broadcastFx(kSbrFxOne), offset = broadcastFx(kSbrEnergyOffset);
    for (int32_t i = 0; i < n; i += 8) {
        const __mmask8 active = lanes(i);
        if (active == 0) continue;
        const auto inBand = static_cast<__mmask8>(sineInBand >> i), sine = static_cast<__mmask8>(sines >> i);
        const Fx8 eo = loadFx(eOrig + i, active), ec = loadFx(eCurr + i, active), qq = loadFx(q + i, active);
        const Fx8 onePlusQ = addFx(one, qq);
        const Fx8 den = mulFx(addFx(offset, ec), noise ? onePlusQ : blendFx(inBand, one, onePlusQ));
        storeFx(g2 + i, active, blendFx(inBand, divFx(eo, den), divFx(mulFx(eo, qq), den)));
        const Fx8 level = divFx(eo, onePlusQ);
        storeFx(q2 + i, active, mulFx(level, qq));
        const Fx8 zero{_mm512_setzero_si512(), _mm512_setzero_si512()};
        storeFx(s2 + i, active, blendFx(sine, zero, level));
    }
    // Each group's cap, then the gains it limits.
    alignas(64) SbrFx cap[64], sumOrig[64];
    for (int32_t k = 0; k < groups; ++k) {
        SbrFx sumO;
        const SbrFx gMax2 = limiterCap(eOrig, eCurr, lo[k], hi[k], limiter_gains, sumO);
        for (int32_t i = lo[k]; i < hi[k]; ++i) {
            cap[i] = gMax2;
            sumOrig[i] = sumO;
        }
    }
    alignas(64) SbrFx after[64];
    for (int32_t i = 0; i < n; i += 8) {
        const __mmask8 active = lanes(i);
        if (active == 0) continue;
        const Fx8 c = loadFx(cap + i, active);
        Fx8 gg = loadFx(g2 + i, active);
        const __mmask8 over = lessFx(c, gg) & active;
        if (over != 0) {
            const Fx8 qq = loadFx(q2 + i, active);
            storeFx(q2 + i, over, divFx(mulFx(qq, c), gg));
            gg = blendFx(over, gg, c);
            storeFx(g2 + i, over, gg);
        }
        storeFx(after + i, active, mulFx(loadFx(eCurr + i, active), gg));
    }
    alignas(64) SbrFx boost[64];
    for (int32_t k = 0; k < groups; ++k) {
        const SbrFx groupBoost = limiterBoost(after, s2, q2, noise, lo[k], hi[k], sumOrig[lo[k]]);
        for (int32_t i = lo[k]; i < hi[k]; ++i) boost[i] = groupBoost;
    }
    for (int32_t i = 0; i < n; i += 8) {
        const __mmask8 active = lanes(i);
        if (active == 0) continue;
        const Fx8 bb = loadFx(boost + i, active);
        storeFx(g + i, active, sqrtFx(mulFx(loadFx(g2 + i, active), bb)));
        storeFx(qm + i, active, sqrtFx(mulFx(loadFx(q2 + i, active), bb)));
        storeFx(sm + i, active, sqrtFx(mulFx(loadFx(s2 + i, active), bb)));
    }
    return 0;
}

CODECPACK_TARGET_AVX512 uint32_t sbrAdjustSlotAvx512(int32_t* re, int32_t* im, int32_t count, int32_t kx,
                                                     const SbrFx* gain, const SbrFx* noise, const SbrFx* sine,
                                                     int32_t phase, int32_t noiseIndex, bool withNoise) {
    const __m512i lane = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512i sinRe = _mm512_set1_epi64(kSinRe[phase & 3]), sinIm = _mm512_set1_epi64(kSinIm[phase & 3]);
    const __m512i top = _mm512_set1_epi64(kYLimit), bottom = _mm512_set1_epi64(-kYLimit);
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i tableExponent = _mm512_set1_epi64(int64_t{31} << 32);
    __m512i mags = _mm512_setzero_si512();
    for (int32_t m = 0; m < count; m += 8) {
        const __mmask8 active = static_cast<__mmask8>(count - m >= 8 ? 0xFF : (1u << (count - m)) - 1);
        const __m512i x = _mm512_cvtepi32_epi64(_mm256_maskz_loadu_epi32(active, re + m));
        const __m512i y = _mm512_cvtepi32_epi64(_mm256_maskz_loadu_epi32(active, im + m));
        const __m512i g = _mm512_maskz_loadu_epi64(active, gain + m);
        const __m512i s = _mm512_maskz_loadu_epi64(active, sine + m);
        __m512i r = x, i = y;
        applyFx8Pair(g, r, i);
        const __mmask8 sines = _mm512_test_epi64_mask(s, _mm512_set1_epi64(0xFFFFFFFF));
        if (sines != 0) {
            const __m512i level = applyFx8(s, one);
            // The band's sign: -level in odd QMF bands.
            const __mmask8 odd =
                _mm512_test_epi64_mask(_mm512_add_epi64(lane, _mm512_set1_epi64(kx + m)), one);
            const __m512i signedLevel = _mm512_mask_sub_epi64(level, odd, _mm512_setzero_si512(), level);
            r = _mm512_mask_add_epi64(r, sines, r, _mm512_mullo_epi64(level, sinRe));
            i = _mm512_mask_add_epi64(i, sines, i, _mm512_mullo_epi64(signedLevel, sinIm));
        }
        const __mmask8 noisy = withNoise ? static_cast<__mmask8>(active & ~sines) : 0;
        if (noisy != 0) {
            // The noise pair of band m sits at (noiseIndex + 2 (m + 1)) & 1023, both values in one 64-bit
            // load.
            const __m512i index = _mm512_and_si512(
                _mm512_add_epi64(_mm512_set1_epi64(noiseIndex + 2 * (m + 1)), _mm512_slli_epi64(lane, 1)),
                _mm512_set1_epi64(1023));
            // Eight neighbouring pairs in one load unless the index wraps around the table inside them.
            const int32_t first = (noiseIndex + 2 * (m + 1)) & 1023;
            const __m512i pair =
                first + 16 <= 1024
                    ? _mm512_maskz_loadu_epi64(noisy, kSbrNoiseQ31 + first)
                    : _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), noisy, index, kSbrNoiseQ31, 4);
            const __m512i q = _mm512_sub_epi64(_mm512_maskz_loadu_epi64(active, noise + m), tableExponent);
            __m512i nr = pair, ni = _mm512_srai_epi64(pair, 32);
            applyFx8Pair(q, nr, ni);
            r = _mm512_mask_add_epi64(r, noisy, r, nr);
            i = _mm512_mask_add_epi64(i, noisy, i, ni);
        }
        r = _mm512_min_epi64(_mm512_max_epi64(r, bottom), top);
        i = _mm512_min_epi64(_mm512_max_epi64(i, bottom), top);
        _mm256_mask_storeu_epi32(re + m, active, _mm512_cvtepi64_epi32(r));
        _mm256_mask_storeu_epi32(im + m, active, _mm512_cvtepi64_epi32(i));
        mags = _mm512_or_si512(mags, _mm512_or_si512(_mm512_abs_epi64(r), _mm512_abs_epi64(i)));
    }
    return static_cast<uint32_t>(_mm512_reduce_or_epi64(mags));
}

CODECPACK_TARGET_AVX512 void sbrAdjustSlotsAvx512(int32_t (*re)[64], int32_t (*im)[64], int32_t j0,
                                                  int32_t j1, int32_t count, int32_t kx, const SbrFx* gain,
                                                  const SbrFx* noise, const SbrFx* sine, int32_t phase,
                                                  int32_t noiseIndex, bool withNoise, uint32_t* orMag) {
    sbrAdjustSlotsWith(sbrAdjustSlotAvx512, re, im, j0, j1, count, kx, gain, noise, sine, phase, noiseIndex,
                       withNoise, orMag);
}

CODECPACK_TARGET_AVX512 void sbrCovariancesAvx512(const int32_t (*re)[64], const int32_t (*im)[64], int32_t p,
                                                  int32_t count, uint32_t bound, SbrCovariance* out) {
    for (int32_t b = 0; b < count; b += 8) {
        const int32_t lanes = std::min(8, count - b);
        const __mmask8 active = static_cast<__mmask8>((1u << lanes) - 1);
        // Samples below 2^28 keep each sum of 38 complex products inside 63 bits: the bound's shift, or
        // each band's own when the bound is larger.
        alignas(32) int32_t shifts[8];
        if (32 - std::countl_zero(bound) > 28) {
            __m256i mags = _mm256_setzero_si256();
            for (int32_t n = 0; n < kSbrXSlots; ++n)
                mags = _mm256_or_si256(
                    mags, _mm256_or_si256(_mm256_abs_epi32(_mm256_maskz_loadu_epi32(active, re[n] + p + b)),
                                          _mm256_abs_epi32(_mm256_maskz_loadu_epi32(active, im[n] + p + b))));
            alignas(32) uint32_t orMag[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(orMag), mags);
            for (int l = 0; l < 8; ++l) shifts[l] = std::max(0, 32 - std::countl_zero(orMag[l]) - 28);
        } else {
            for (int l = 0; l < 8; ++l) shifts[l] = 0;
        }
        const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts));
        __m512i r2 = row(active, shift, re[0] + p + b), i2 = row(active, shift, im[0] + p + b),
                r1 = row(active, shift, re[1] + p + b), i1 = row(active, shift, im[1] + p + b);
        __m512i r01 = _mm512_setzero_si512(), i01 = r01, r02 = r01, i02 = r01, r11 = r01, r12 = r01,
                i12 = r01, r22 = r01;
        for (int32_t n = 0; n < kSbrXSlots - 2; ++n) {
            const __m512i r0 = row(active, shift, re[n + 2] + p + b),
                          i0 = row(active, shift, im[n + 2] + p + b);
            r01 = _mm512_add_epi64(r01, _mm512_add_epi64(_mm512_mul_epi32(r0, r1), _mm512_mul_epi32(i0, i1)));
            i01 = _mm512_add_epi64(i01, _mm512_sub_epi64(_mm512_mul_epi32(i0, r1), _mm512_mul_epi32(r0, i1)));
            r02 = _mm512_add_epi64(r02, _mm512_add_epi64(_mm512_mul_epi32(r0, r2), _mm512_mul_epi32(i0, i2)));
            i02 = _mm512_add_epi64(i02, _mm512_sub_epi64(_mm512_mul_epi32(i0, r2), _mm512_mul_epi32(r0, i2)));
            r11 = _mm512_add_epi64(r11, _mm512_add_epi64(_mm512_mul_epi32(r1, r1), _mm512_mul_epi32(i1, i1)));
            r12 = _mm512_add_epi64(r12, _mm512_add_epi64(_mm512_mul_epi32(r1, r2), _mm512_mul_epi32(i1, i2)));
            i12 = _mm512_add_epi64(i12, _mm512_sub_epi64(_mm512_mul_epi32(i1, r2), _mm512_mul_epi32(r1, i2)));
            r22 = _mm512_add_epi64(r22, _mm512_add_epi64(_mm512_mul_epi32(r2, r2), _mm512_mul_epi32(i2, i2)));
            r2 = r1;
            i2 = i1;
            r1 = r0;
            i1 = i0;
        }
        alignas(64) int64_t v[8][8];
        _mm512_store_si512(v[0], r01);
        _mm512_store_si512(v[1], i01);
        _mm512_store_si512(v[2], r02);
        _mm512_store_si512(v[3], i02);
        _mm512_store_si512(v[4], r11);
        _mm512_store_si512(v[5], r12);
        _mm512_store_si512(v[6], i12);
        _mm512_store_si512(v[7], r22);
        for (int l = 0; l < lanes; ++l)
            out[b + l] =
                SbrCovariance{v[0][l], v[1][l], v[2][l], v[3][l], v[4][l], v[5][l], v[6][l], v[7][l]};
    }
}

CODECPACK_TARGET_AVX512 uint32_t sbrPatchAvx512(int32_t (*re)[64], int32_t (*im)[64], int32_t k, int32_t p,
                                                int32_t count, int32_t first, int32_t last,
                                                const SbrPatchCoefficients& c, uint32_t bound) {
    // The products take the coefficients as 32-bit values, as every stage makes them (a prediction
    // below 4 in Q29 times a chirp below 1); other ones go the plain way.
    if (!patchCoefficientsFit32(c, count)) return sbrPatchPlain(re, im, k, p, count, first, last, c, bound);
    const __m512i top = _mm512_set1_epi64((1 << 30) - 1), bottom = _mm512_set1_epi64(-((1 << 30) - 1));
    const __m512i half = _mm512_set1_epi64(int64_t{1} << 28);
    __m512i mags = _mm512_setzero_si512();
    for (int32_t b = 0; b < count; b += 8) {
        const __mmask8 active = static_cast<__mmask8>(count - b >= 8 ? 0xFF : (1u << (count - b)) - 1);
        const __m512i a0r = _mm512_maskz_loadu_epi64(active, c.a0r + b),
                      a0i = _mm512_maskz_loadu_epi64(active, c.a0i + b);
        const __m512i a1r = _mm512_maskz_loadu_epi64(active, c.a1r + b),
                      a1i = _mm512_maskz_loadu_epi64(active, c.a1i + b);
        __m512i r2 = wide(active, re[first - 2] + p + b), i2 = wide(active, im[first - 2] + p + b);
        __m512i r1 = wide(active, re[first - 1] + p + b), i1 = wide(active, im[first - 1] + p + b);
        for (int32_t l = first; l < last; ++l) {
            const __m512i r0 = wide(active, re[l] + p + b), i0 = wide(active, im[l] + p + b);
            const __m512i x = _mm512_add_epi64(
                r0, _mm512_add_epi64(
                        _mm512_srai_epi64(
                            _mm512_add_epi64(
                                _mm512_sub_epi64(_mm512_mul_epi32(a0r, r1), _mm512_mul_epi32(a0i, i1)), half),
                            29),
                        _mm512_srai_epi64(
                            _mm512_add_epi64(
                                _mm512_sub_epi64(_mm512_mul_epi32(a1r, r2), _mm512_mul_epi32(a1i, i2)), half),
                            29)));
            const __m512i y = _mm512_add_epi64(
                i0, _mm512_add_epi64(
                        _mm512_srai_epi64(
                            _mm512_add_epi64(
                                _mm512_add_epi64(_mm512_mul_epi32(a0r, i1), _mm512_mul_epi32(a0i, r1)), half),
                            29),
                        _mm512_srai_epi64(
                            _mm512_add_epi64(
                                _mm512_add_epi64(_mm512_mul_epi32(a1r, i2), _mm512_mul_epi32(a1i, r2)), half),
                            29)));
            const __m512i cx = _mm512_min_epi64(_mm512_max_epi64(x, bottom), top);
            const __m512i cy = _mm512_min_epi64(_mm512_max_epi64(y, bottom), top);
            _mm256_mask_storeu_epi32(re[l] + k + b, active, _mm512_cvtepi64_epi32(cx));
            _mm256_mask_storeu_epi32(im[l] + k + b, active, _mm512_cvtepi64_epi32(cy));
            mags = _mm512_or_si512(mags, _mm512_or_si512(_mm512_abs_epi64(cx), _mm512_abs_epi64(cy)));
            r2 = r1;
            i2 = i1;
            r1 = r0;
            i1 = i0;
        }
    }
    return static_cast<uint32_t>(_mm512_reduce_or_epi64(mags));
}

CODECPACK_TARGET_AVX512 void sbrBandEnergiesAvx512(const int32_t (*re)[64], const int32_t (*im)[64],
                                                   int32_t k, int32_t count, int32_t j0, int32_t j1,
                                                   uint32_t bound, SbrFx* energy) {
    // Under 2^26 no band needs a shift, and no pass to find one.
    const bool small = std::bit_width(bound) <= 26;
    for (int32_t b = 0; b < count; b += 8) {
        const int32_t lanes = std::min(8, count - b);
        const __mmask8 active = static_cast<__mmask8>((1u << lanes) - 1);
        __m256i mags = _mm256_setzero_si256();
        for (int32_t j = small ? j1 : j0; j < j1; ++j)
            mags = _mm256_or_si256(
                mags, _mm256_or_si256(_mm256_abs_epi32(_mm256_maskz_loadu_epi32(active, re[j] + k + b)),
                                      _mm256_abs_epi32(_mm256_maskz_loadu_epi32(active, im[j] + k + b))));
        // Samples below 2^26 keep 38 squared magnitudes inside 63 bits: each band's own shift.
        alignas(32) uint32_t orMag[8];
        alignas(32) int32_t shifts[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(orMag), mags);
        for (int l = 0; l < 8; ++l) shifts[l] = std::max(0, 32 - std::countl_zero(orMag[l]) - 26);
        const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts));
        __m512i sum = _mm512_setzero_si512();
        for (int32_t j = j0; j < j1; ++j) {
            const __m512i r = _mm512_cvtepi32_epi64(
                _mm256_srav_epi32(_mm256_maskz_loadu_epi32(active, re[j] + k + b), shift));
            const __m512i i = _mm512_cvtepi32_epi64(
                _mm256_srav_epi32(_mm256_maskz_loadu_epi32(active, im[j] + k + b), shift));
            sum = _mm512_add_epi64(sum, _mm512_add_epi64(_mm512_mul_epi32(r, r), _mm512_mul_epi32(i, i)));
        }
        alignas(64) uint64_t sums[8];
        _mm512_store_si512(sums, sum);
        for (int l = 0; l < lanes; ++l) energy[b + l] = fxFrom64(sums[l], 2 * shifts[l]);
    }
}

// ---------------------------------------------------------------------------------------------
// AVX2: four bands to a register of 64-bit lanes, each the plain form's integer operations.

namespace {

// The lanes of a band run's tail: count (1..4) of them.
CODECPACK_AVX2_INLINE __m128i tailMask(int32_t count) {
    return _mm_cmpgt_epi32(_mm_set1_epi32(count), _mm_setr_epi32(0, 1, 2, 3));
}

// The lanes of m of four 64-bit values, or of four 32-bit values widened: whole loads where all four
// lanes are in use (`full`), which cost less than masked ones.
CODECPACK_AVX2_INLINE __m256i load64Lanes(const int64_t* a, __m256i m64, bool full) {
    return full ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a))
                : _mm256_maskload_epi64(reinterpret_cast<const long long*>(a), m64);
}
CODECPACK_AVX2_INLINE __m256i widenLanes(const int32_t* a, __m128i m, bool full) {
    return _mm256_cvtepi32_epi64(full ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a))
                                      : _mm_maskload_epi32(a, m));
}

// Four 32-bit values to the lanes of m: a whole store where all four are (a masked store costs far more).
CODECPACK_AVX2_INLINE void storeLanes(int32_t* p, __m128i m, bool full, __m128i v) {
    if (full) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
        _mm_maskstore_epi32(p, m, v);
    }
}

// rshr64(v, 29), the sum wrapping as the plain form's does: the arithmetic shift AVX2 lacks, as a logical
// one of the sum offset by 2^63 (never negative then), whose offset, shifted, comes off after.
CODECPACK_AVX2_INLINE __m256i roundShift29(__m256i v) {
    v = _mm256_add_epi64(v,
                         _mm256_set1_epi64x(static_cast<int64_t>((uint64_t{1} << 63) + (uint64_t{1} << 28))));
    return _mm256_sub_epi64(_mm256_srli_epi64(v, 29), _mm256_set1_epi64x(int64_t{1} << 34));
}

// The low words of four 64-bit lanes.
CODECPACK_AVX2_INLINE __m128i lowWords(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// The shift of a gain lane (an SbrFx: mantissa in the low word, exponent in the high one): -e as a
// 64-bit value.
CODECPACK_AVX2_INLINE __m256i gainShift(__m256i a) {
    const __m256i e = _mm256_blend_epi32(_mm256_shuffle_epi32(a, 0xF5), _mm256_srai_epi32(a, 31), 0xAA);
    return _mm256_sub_epi64(_mm256_setzero_si256(), e);
}

// Lanes whose gain would shift left (a gain of 2^30 or more, which no stream reaches): those take the
// plain route.
CODECPACK_AVX2_INLINE bool shiftsLeft(__m256i a, __m256i active) {
    const __m256i used = _mm256_andnot_si256(
        _mm256_cmpeq_epi64(_mm256_and_si256(a, _mm256_set1_epi64x(0xFFFFFFFF)), _mm256_setzero_si256()),
        active);
    const __m256i left = _mm256_cmpgt_epi64(_mm256_set1_epi64x(1), gainShift(a));
    return !_mm256_testz_si256(used, left);
}

// applyFx of the plain code on four lanes of 32-bit values (low words) by gains that shift right or
// not at all: round(x m / 2^n) for 1 <= n <= 62, 0 beyond.
// What applyRight takes from the gains alone, made once for gains that stay over many slots.
struct RightGain {
    __m256i a;       // the gains (their mantissas in the low words)
    __m256i n;       // their shifts
    __m256i bias;    // the rounding bias, offset by 2^63
    __m256i offset;  // 2^63 shifted as the product is
    __m256i keep;    // lanes whose shift leaves anything (62 or less)
};
CODECPACK_AVX2_INLINE RightGain rightGain(__m256i a) {
    const __m256i n = gainShift(a);
    // The arithmetic shift AVX2 lacks: the product (within 2^62) and its rounding bias offset by 2^63
    // are never negative, so the logical shift floors them, and the offset, shifted, comes off after.
    const __m256i offset = _mm256_set1_epi64x(INT64_MIN);
    const __m256i bias = _mm256_or_si256(
        _mm256_sllv_epi64(_mm256_set1_epi64x(1), _mm256_sub_epi64(n, _mm256_set1_epi64x(1))), offset);
    return {a, n, bias, _mm256_srlv_epi64(offset, n),
            _mm256_xor_si256(_mm256_cmpgt_epi64(n, _mm256_set1_epi64x(62)), _mm256_set1_epi64x(-1))};
}
CODECPACK_AVX2_INLINE __m256i applyRight(const RightGain& g, __m256i x) {
    const __m256i r = _mm256_sub_epi64(
        _mm256_srlv_epi64(_mm256_add_epi64(_mm256_mul_epi32(x, g.a), g.bias), g.n), g.offset);
    return _mm256_and_si256(g.keep, r);
}
CODECPACK_AVX2_INLINE __m256i applyRight(__m256i a, __m256i x) { return applyRight(rightGain(a), x); }
// applyRight without its last mask, for products within 2^62 (values of 32 bits): a shift of 63 leaves
// the offset product and bias at 1 beside the offset's 1, and larger shifts leave 0 of both, so the
// lanes the mask would clear come out 0 already.
CODECPACK_AVX2_INLINE __m256i applyRightUnmasked(const RightGain& g, __m256i x) {
    return _mm256_sub_epi64(_mm256_srlv_epi64(_mm256_add_epi64(_mm256_mul_epi32(x, g.a), g.bias), g.n),
                            g.offset);
}

// v limited to +-limit.
CODECPACK_AVX2_INLINE __m256i clamp64(__m256i v, __m256i bottom, __m256i top) {
    v = _mm256_blendv_epi8(v, top, _mm256_cmpgt_epi64(v, top));
    return _mm256_blendv_epi8(v, bottom, _mm256_cmpgt_epi64(bottom, v));
}

// The noise pairs of four neighbouring bands, the first at table index `first`, both values of a pair
// in one 64-bit lane: one load unless the index wraps around the table inside them (then a gather of
// the lanes with noise).
CODECPACK_AVX2_INLINE __m256i noisePairs(int32_t first, __m256i noisy) {
    if (first + 8 <= 1024) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kSbrNoiseQ31 + first));
    const __m256i index =
        _mm256_and_si256(_mm256_add_epi64(_mm256_set1_epi64x(first), _mm256_setr_epi64x(0, 2, 4, 6)),
                         _mm256_set1_epi64x(1023));
    return _mm256_mask_i64gather_epi64(_mm256_setzero_si256(),
                                       reinterpret_cast<const long long*>(kSbrNoiseQ31), index, noisy, 4);
}

// All ones in the lanes of odd QMF bands, for four bands from `band` on.
CODECPACK_AVX2_INLINE __m256i oddBands(int32_t band) {
    const __m256i one = _mm256_set1_epi64x(1);
    return _mm256_cmpeq_epi64(
        _mm256_and_si256(_mm256_add_epi64(_mm256_setr_epi64x(0, 1, 2, 3), _mm256_set1_epi64x(band)), one),
        one);
}

// The OR of the four 32-bit lanes.
CODECPACK_AVX2_INLINE uint32_t orLanes(__m128i v) {
    v = _mm_or_si128(v, _mm_unpackhi_epi64(v, v));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(v, _mm_srli_epi64(v, 32))));
}

}  // namespace

namespace {

// Four bands of a patch run over the slots first..last - 1: targets from column k, sources from column p,
// coefficients from index b of the run. Lanes outside m are neither read nor written unless Full (all
// four in use), whose loads and stores are whole. The OR of the written magnitudes.
template <bool Full, bool Limit>
CODECPACK_AVX2_INLINE __m128i patchFour(int32_t (*re)[64], int32_t (*im)[64], int32_t k, int32_t p, int32_t b,
                                        int32_t first, int32_t last, const SbrPatchCoefficients& c,
                                        __m128i m) {
    const __m256i top = _mm256_set1_epi64x((1 << 30) - 1), bottom = _mm256_set1_epi64x(-((1 << 30) - 1));
    const __m256i m64 = _mm256_cvtepi32_epi64(m);
    const __m256i a0r = load64Lanes(c.a0r + b, m64, Full), a0i = load64Lanes(c.a0i + b, m64, Full);
    const __m256i a1r = load64Lanes(c.a1r + b, m64, Full), a1i = load64Lanes(c.a1i + b, m64, Full);
    __m256i r2 = widenLanes(re[first - 2] + p, m, Full), i2 = widenLanes(im[first - 2] + p, m, Full);
    __m256i r1 = widenLanes(re[first - 1] + p, m, Full), i1 = widenLanes(im[first - 1] + p, m, Full);
    __m128i mags = _mm_setzero_si128();
    for (int32_t l = first; l < last; ++l) {
        const __m256i r0 = widenLanes(re[l] + p, m, Full), i0 = widenLanes(im[l] + p, m, Full);
        __m256i x = _mm256_add_epi64(
            r0, _mm256_add_epi64(
                    roundShift29(_mm256_sub_epi64(_mm256_mul_epi32(a0r, r1), _mm256_mul_epi32(a0i, i1))),
                    roundShift29(_mm256_sub_epi64(_mm256_mul_epi32(a1r, r2), _mm256_mul_epi32(a1i, i2)))));
        __m256i y = _mm256_add_epi64(
            i0, _mm256_add_epi64(
                    roundShift29(_mm256_add_epi64(_mm256_mul_epi32(a0r, i1), _mm256_mul_epi32(a0i, r1))),
                    roundShift29(_mm256_add_epi64(_mm256_mul_epi32(a1r, i2), _mm256_mul_epi32(a1i, r2)))));
        if constexpr (Limit) {
            x = clamp64(x, bottom, top);
            y = clamp64(y, bottom, top);
        }
        const __m128i cx = lowWords(x), cy = lowWords(y);
        storeLanes(re[l] + k, m, Full, cx);
        storeLanes(im[l] + k, m, Full, cy);
        const __m128i both = _mm_or_si128(_mm_abs_epi32(cx), _mm_abs_epi32(cy));
        mags = _mm_or_si128(mags, Full ? both : _mm_and_si128(m, both));
        r2 = r1;
        i2 = i1;
        r1 = r0;
        i1 = i0;
    }
    return mags;
}

// Whether four bands of a run, from index b, may reach the limits of a patched value: |x| is at most the
// bound plus each prediction term, which is at most (|a.re| + |a.im|) times the bound shifted by 29 and
// rounded (at most one more than the shifted product).
bool patchMayLimit(const SbrPatchCoefficients& c, int32_t b, uint32_t bound) {
    auto mag64 = [](int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); };
    uint64_t most = 0;
    for (int32_t l = 0; l < 4; ++l) {
        // 32-bit coefficients here: each sum of two below 2^32, its product with the bound below 2^64.
        const uint64_t a0 = mag64(c.a0r[b + l]) + mag64(c.a0i[b + l]);
        const uint64_t a1 = mag64(c.a1r[b + l]) + mag64(c.a1i[b + l]);
        most = std::max(most, ((a0 * bound) >> 29) + ((a1 * bound) >> 29) + 2);
    }
    return bound + most > (1u << 30) - 1;
}

}  // namespace

CODECPACK_TARGET_AVX2 uint32_t sbrPatchAvx2(int32_t (*re)[64], int32_t (*im)[64], int32_t k, int32_t p,
                                            int32_t count, int32_t first, int32_t last,
                                            const SbrPatchCoefficients& c, uint32_t bound) {
    // The products take the coefficients as 32-bit values, as every stage makes them (a prediction
    // below 4 in Q29 times a chirp below 1); other ones go the plain way.
    if (!patchCoefficientsFit32(c, count)) return sbrPatchPlain(re, im, k, p, count, first, last, c, bound);
    const __m128i all = _mm_set1_epi32(-1);
    __m128i mags = _mm_setzero_si128();
    if (count >= 4 && (p + count <= k || k + count <= p)) {
        // Where the run's sources and targets lie apart (as every patch reads below the bands it makes), a
        // tail of fewer than four bands goes with the three before it: those come out again as they
        // were, from sources no store touches, and no lane is masked. Four bands whose values cannot
        // reach the limits leave them out.
        for (int32_t b = 0; b < count; b += 4) {
            const int32_t at = std::min(b, count - 4);
            mags = _mm_or_si128(
                mags, patchMayLimit(c, at, bound)
                          ? patchFour<true, true>(re, im, k + at, p + at, at, first, last, c, all)
                          : patchFour<true, false>(re, im, k + at, p + at, at, first, last, c, all));
        }
        return orLanes(mags);
    }
    for (int32_t b = 0; b < count; b += 4) {
        const __m128i m = tailMask(count - b);
        mags = _mm_or_si128(mags, count - b >= 4
                                      ? patchFour<true, true>(re, im, k + b, p + b, b, first, last, c, m)
                                      : patchFour<false, true>(re, im, k + b, p + b, b, first, last, c, m));
    }
    return orLanes(mags);
}

namespace {

// A run of four bands' gains, noise levels and sinusoid levels as both adjuster forms take them: the
// active lanes, which take a sinusoid and which take noise, and whether any value would shift left
// (those runs go through the plain form).
struct RunGains {
    int32_t lanes;
    bool full;
    __m128i active32;
    __m256i active, g, sn, qq, sines, noisy;
    bool plain;
};

CODECPACK_AVX2_INLINE RunGains loadRunGains(const SbrFx* gain, const SbrFx* noise, const SbrFx* sine,
                                            int32_t m, int32_t count, bool withNoise) {
    RunGains r;
    r.lanes = std::min(4, count - m);
    r.full = r.lanes == 4;
    r.active32 = tailMask(r.lanes);
    r.active = _mm256_cvtepi32_epi64(r.active32);
    r.g = load64Lanes(reinterpret_cast<const int64_t*>(gain + m), r.active, r.full);
    r.sn = load64Lanes(reinterpret_cast<const int64_t*>(sine + m), r.active, r.full);
    const __m256i q = load64Lanes(reinterpret_cast<const int64_t*>(noise + m), r.active, r.full);
    r.qq = _mm256_sub_epi64(q, _mm256_set1_epi64x(int64_t{31} << 32));  // the noise table's exponent
    r.sines = _mm256_andnot_si256(
        _mm256_cmpeq_epi64(_mm256_and_si256(r.sn, _mm256_set1_epi64x(0xFFFFFFFF)), _mm256_setzero_si256()),
        r.active);
    r.noisy = withNoise ? _mm256_andnot_si256(r.sines, r.active) : _mm256_setzero_si256();
    r.plain = shiftsLeft(r.g, r.active) || shiftsLeft(r.sn, r.sines) || shiftsLeft(r.qq, r.noisy);
    return r;
}

}  // namespace

CODECPACK_TARGET_AVX2 uint32_t sbrAdjustSlotAvx2(int32_t* re, int32_t* im, int32_t count, int32_t kx,
                                                 const SbrFx* gain, const SbrFx* noise, const SbrFx* sine,
                                                 int32_t phase, int32_t noiseIndex, bool withNoise) {
    // The sinusoid's parts are the level times 1, 0 or -1: added, left out or subtracted.
    const int32_t sinRe = kSinRe[phase & 3], sinIm = kSinIm[phase & 3];
    const __m256i top = _mm256_set1_epi64x(kYLimit), bottom = _mm256_set1_epi64x(-kYLimit);
    __m128i mags = _mm_setzero_si128();
    for (int32_t m = 0; m < count; m += 4) {
        const RunGains run = loadRunGains(gain, noise, sine, m, count, withNoise);
        const int32_t lanes = run.lanes;
        const bool full = run.full;
        const __m128i active32 = run.active32;
        const __m256i g = run.g, sn = run.sn, sines = run.sines, noisy = run.noisy;
        if (run.plain) {
            mags = _mm_or_si128(mags, _mm_cvtsi32_si128(static_cast<int32_t>(sbrAdjustSlotPlain(
                                          re + m, im + m, lanes, kx + m, gain + m, noise + m, sine + m, phase,
                                          noiseIndex + 2 * m, withNoise))));
            continue;
        }
        __m256i r = applyRight(g, widenLanes(re + m, active32, full));
        __m256i i = applyRight(g, widenLanes(im + m, active32, full));
        if (!_mm256_testz_si256(sines, sines)) {
            const __m256i level = _mm256_and_si256(applyRight(sn, _mm256_set1_epi64x(1)), sines);
            // The band's sign: -level in odd QMF bands.
            const __m256i odd = oddBands(kx + m);
            const __m256i negated = _mm256_sub_epi64(_mm256_setzero_si256(), level);
            if (sinRe != 0) r = sinRe > 0 ? _mm256_add_epi64(r, level) : _mm256_sub_epi64(r, level);
            if (sinIm != 0) {
                const __m256i signedLevel = _mm256_blendv_epi8(level, negated, odd);
                i = sinIm > 0 ? _mm256_add_epi64(i, signedLevel) : _mm256_sub_epi64(i, signedLevel);
            }
        }
        if (!_mm256_testz_si256(noisy, noisy)) {
            // The noise pair of band m sits at (noiseIndex + 2 (m + 1)) & 1023, both values in one 64-bit
            // lane; four neighbouring pairs in one load unless the index wraps around the table inside
            // them.
            // The lanes without noise are masked off below.
            const __m256i pair = noisePairs((noiseIndex + 2 * (m + 1)) & 1023, noisy);
            r = _mm256_add_epi64(r, _mm256_and_si256(noisy, applyRight(run.qq, pair)));
            i = _mm256_add_epi64(i, _mm256_and_si256(noisy, applyRight(run.qq, _mm256_srli_epi64(pair, 32))));
        }
        const __m128i cr = lowWords(clamp64(r, bottom, top)), ci = lowWords(clamp64(i, bottom, top));
        storeLanes(re + m, active32, full, cr);
        storeLanes(im + m, active32, full, ci);
        mags =
            _mm_or_si128(mags, _mm_and_si128(active32, _mm_or_si128(_mm_abs_epi32(cr), _mm_abs_epi32(ci))));
    }
    return orLanes(mags);
}

namespace {

// What the gains of a run of four bands give, made once for the slots that share them.
struct AdjustRun {
    RightGain gr, qr;
    __m256i level, signedLevel;  // the sinusoid's level, and with the band's sign for the imaginary part
    __m256i noisy;               // lanes that take noise
    __m128i active32;
};
constexpr int kNoNoise = 0, kNoiseInSome = 1, kNoiseEverywhere = 2;

// The slots of one band run, from the rows at re and im (64 values apart) on: the slot kernel's
// operations, with the run's form (all four lanes, sinusoids, which lanes take noise) fixed.
template <bool Full, bool Sine, int Noise>
CODECPACK_TARGET_AVX2 void adjustRunSlots(const AdjustRun& run, int32_t* re, int32_t* im, int32_t slots,
                                          int32_t phase, int32_t index, int32_t indexStep,
                                          __m128i* slotMags) {
    const __m256i top = _mm256_set1_epi64x(kYLimit), bottom = _mm256_set1_epi64x(-kYLimit);
    for (int32_t step = 0; step < slots; ++step, re += 64, im += 64, index += indexStep) {
        __m256i r = applyRightUnmasked(run.gr, widenLanes(re, run.active32, Full));
        __m256i i = applyRightUnmasked(run.gr, widenLanes(im, run.active32, Full));
        if constexpr (Sine) {
            // The sinusoid's parts are the level times 1, 0 or -1: added, left out or subtracted.
            switch ((phase + step) & 3) {
                case 0:
                    r = _mm256_add_epi64(r, run.level);
                    break;
                case 1:
                    i = _mm256_add_epi64(i, run.signedLevel);
                    break;
                case 2:
                    r = _mm256_sub_epi64(r, run.level);
                    break;
                default:
                    i = _mm256_sub_epi64(i, run.signedLevel);
                    break;
            }
        }
        if constexpr (Noise != kNoNoise) {
            const __m256i pair = noisePairs(index & 1023, run.noisy);
            __m256i nr = applyRightUnmasked(run.qr, pair);
            __m256i ni = applyRightUnmasked(run.qr, _mm256_srli_epi64(pair, 32));
            if constexpr (Noise == kNoiseInSome) {
                nr = _mm256_and_si256(run.noisy, nr);
                ni = _mm256_and_si256(run.noisy, ni);
            }
            r = _mm256_add_epi64(r, nr);
            i = _mm256_add_epi64(i, ni);
        }
        const __m128i cr = lowWords(clamp64(r, bottom, top)), ci = lowWords(clamp64(i, bottom, top));
        storeLanes(re, run.active32, Full, cr);
        storeLanes(im, run.active32, Full, ci);
        const __m128i both = _mm_or_si128(_mm_abs_epi32(cr), _mm_abs_epi32(ci));
        slotMags[step] = _mm_or_si128(slotMags[step], Full ? both : _mm_and_si128(run.active32, both));
    }
}

using AdjustForm = void (*)(const AdjustRun&, int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t,
                            __m128i*);
// By (all four lanes) * 6 + (sinusoids) * 3 + the noise's lanes.
constexpr AdjustForm kAdjustForms[12] = {
    adjustRunSlots<false, false, kNoNoise>,         adjustRunSlots<false, false, kNoiseInSome>,
    adjustRunSlots<false, false, kNoiseEverywhere>, adjustRunSlots<false, true, kNoNoise>,
    adjustRunSlots<false, true, kNoiseInSome>,      adjustRunSlots<false, true, kNoiseEverywhere>,
    adjustRunSlots<true, false, kNoNoise>,          adjustRunSlots<true, false, kNoiseInSome>,
    adjustRunSlots<true, false, kNoiseEverywhere>,  adjustRunSlots<true, true, kNoNoise>,
    adjustRunSlots<true, true, kNoiseInSome>,       adjustRunSlots<true, true, kNoiseEverywhere>};

}  // namespace

// The slots of an envelope past its smoothing share its gains: what the slot kernel makes of the gains
// of a run of four bands (shifts, biases, sinusoid levels, the route) is made once for all of them, the
// per-slot work the same operations as there.
CODECPACK_TARGET_AVX2 void sbrAdjustSlotsAvx2(int32_t (*re)[64], int32_t (*im)[64], int32_t j0, int32_t j1,
                                              int32_t count, int32_t kx, const SbrFx* gain,
                                              const SbrFx* noise, const SbrFx* sine, int32_t phase,
                                              int32_t noiseIndex, bool withNoise, uint32_t* orMag) {
    // Each slot's magnitudes gather lane by lane over the band runs; the lanes are joined once a slot.
    __m128i slotMags[kSbrXSlots + 2];
    const int32_t slots = std::clamp(j1 - j0, 0, static_cast<int32_t>(std::size(slotMags)));
    j1 = j0 + slots;
    for (int32_t step = 0; step < slots; ++step) {
        orMag[step] = 0;
        slotMags[step] = _mm_setzero_si128();
    }
    for (int32_t m = 0; m < count; m += 4) {
        const RunGains gains = loadRunGains(gain, noise, sine, m, count, withNoise);
        const int32_t lanes = gains.lanes;
        const __m256i sines = gains.sines, noisy = gains.noisy;
        if (gains.plain) {
            for (int32_t j = j0; j < j1; ++j) {
                const int32_t step = j - j0;
                orMag[step] |= sbrAdjustSlotPlain(re[j] + kx + m, im[j] + kx + m, lanes, kx + m, gain + m,
                                                  noise + m, sine + m, (phase + step) & 3,
                                                  (noiseIndex + 2 * count * step + 2 * m) & 1023, withNoise);
            }
            continue;
        }
        AdjustRun run;
        run.gr = rightGain(gains.g);
        run.qr = rightGain(gains.qq);
        run.noisy = noisy;
        run.active32 = gains.active32;
        run.level = _mm256_and_si256(applyRight(gains.sn, _mm256_set1_epi64x(1)), sines);
        // The band's sign in the imaginary part: -level in odd QMF bands.
        run.signedLevel = _mm256_blendv_epi8(run.level, _mm256_sub_epi64(_mm256_setzero_si256(), run.level),
                                             oddBands(kx + m));
        const bool anySine = !_mm256_testz_si256(sines, sines);
        const int noiseMode = _mm256_testz_si256(noisy, noisy)                    ? kNoNoise
                              : _mm256_testc_si256(noisy, _mm256_set1_epi64x(-1)) ? kNoiseEverywhere
                                                                                  : kNoiseInSome;
        const int32_t index = noiseIndex + 2 * (m + 1);
        int32_t* const rowRe = re[j0] + kx + m;
        int32_t* const rowIm = im[j0] + kx + m;
        // One loop for each combination, so that none tests them slot by slot.
        kAdjustForms[(gains.full ? 6 : 0) + (anySine ? 3 : 0) + noiseMode](run, rowRe, rowIm, slots, phase,
                                                                           index, 2 * count, slotMags);
    }
    for (int32_t step = 0; step < slots; ++step) orMag[step] |= orLanes(slotMags[step]);
}

namespace {

// Four 32-bit values of the active lanes (all four where Full, in a whole load), each shifted right by its
// own count where Shift, widened.
template <bool Full, bool Shift>
CODECPACK_AVX2_INLINE __m256i covarianceRow(const int32_t* a, __m128i active, __m128i shift) {
    __m128i v = Full ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)) : _mm_maskload_epi32(a, active);
    if constexpr (Shift) v = _mm_srav_epi32(v, shift);
    return _mm256_cvtepi32_epi64(v);
}

// The covariances of four bands from column at. Of the eight sums, three are the others over the window
// one slot earlier: phi(1, 2) is phi(0, 1) and phi(2, 2) is phi(1, 1) with the first slot pair's term in
// and the last one's out, exactly so in integers; only five run over the slots.
template <bool Full, bool Shift>
CODECPACK_AVX2_INLINE void covarianceFour(const int32_t (*re)[64], const int32_t (*im)[64], int32_t at,
                                          __m128i active, __m128i shift, __m256i* sums) {
    const __m256i x0r = covarianceRow<Full, Shift>(re[0] + at, active, shift),
                  x0i = covarianceRow<Full, Shift>(im[0] + at, active, shift);
    const __m256i x1r = covarianceRow<Full, Shift>(re[1] + at, active, shift),
                  x1i = covarianceRow<Full, Shift>(im[1] + at, active, shift);
    __m256i r2 = x0r, i2 = x0i, r1 = x1r, i1 = x1i;
    __m256i r01 = _mm256_setzero_si256(), i01 = r01, r02 = r01, i02 = r01, r11 = r01;
    for (int32_t n = 0; n < kSbrXSlots - 2; ++n) {
        const __m256i r0 = covarianceRow<Full, Shift>(re[n + 2] + at, active, shift),
                      i0 = covarianceRow<Full, Shift>(im[n + 2] + at, active, shift);
        r01 = _mm256_add_epi64(r01, _mm256_add_epi64(_mm256_mul_epi32(r0, r1), _mm256_mul_epi32(i0, i1)));
        i01 = _mm256_add_epi64(i01, _mm256_sub_epi64(_mm256_mul_epi32(i0, r1), _mm256_mul_epi32(r0, i1)));
        r02 = _mm256_add_epi64(r02, _mm256_add_epi64(_mm256_mul_epi32(r0, r2), _mm256_mul_epi32(i0, i2)));
        i02 = _mm256_add_epi64(i02, _mm256_sub_epi64(_mm256_mul_epi32(i0, r2), _mm256_mul_epi32(r0, i2)));
        r11 = _mm256_add_epi64(r11, _mm256_add_epi64(_mm256_mul_epi32(r1, r1), _mm256_mul_epi32(i1, i1)));
        r2 = r1;
        i2 = i1;
        r1 = r0;
        i1 = i0;
    }
    // Now r1, i1 hold the last slot and r2, i2 the one before.
    const __m256i firstRe = _mm256_add_epi64(_mm256_mul_epi32(x1r, x0r), _mm256_mul_epi32(x1i, x0i));
    const __m256i firstIm = _mm256_sub_epi64(_mm256_mul_epi32(x1i, x0r), _mm256_mul_epi32(x1r, x0i));
    const __m256i lastRe = _mm256_add_epi64(_mm256_mul_epi32(r1, r2), _mm256_mul_epi32(i1, i2));
    const __m256i lastIm = _mm256_sub_epi64(_mm256_mul_epi32(i1, r2), _mm256_mul_epi32(r1, i2));
    const __m256i firstEnergy = _mm256_add_epi64(_mm256_mul_epi32(x0r, x0r), _mm256_mul_epi32(x0i, x0i));
    const __m256i lastEnergy = _mm256_add_epi64(_mm256_mul_epi32(r2, r2), _mm256_mul_epi32(i2, i2));
    sums[0] = r01;
    sums[1] = i01;
    sums[2] = r02;
    sums[3] = i02;
    sums[4] = r11;
    sums[5] = _mm256_sub_epi64(_mm256_add_epi64(r01, firstRe), lastRe);
    sums[6] = _mm256_sub_epi64(_mm256_add_epi64(i01, firstIm), lastIm);
    sums[7] = _mm256_sub_epi64(_mm256_add_epi64(r11, firstEnergy), lastEnergy);
}

}  // namespace

CODECPACK_TARGET_AVX2 void sbrCovariancesAvx2(const int32_t (*re)[64], const int32_t (*im)[64], int32_t p,
                                              int32_t count, uint32_t bound, SbrCovariance* out) {
    for (int32_t b = 0; b < count; b += 4) {
        const int32_t lanes = std::min(4, count - b);
        const __m128i active = tailMask(lanes);
        // Samples below 2^28 keep each sum of 38 complex products inside 63 bits: the bound's shift, or
        // each band's own when the bound is larger.
        alignas(16) int32_t shifts[4] = {0, 0, 0, 0};
        const bool shifted = 32 - std::countl_zero(bound) > 28;
        if (shifted) {
            __m128i mags = _mm_setzero_si128();
            for (int32_t n = 0; n < kSbrXSlots; ++n)
                mags = _mm_or_si128(mags,
                                    _mm_or_si128(_mm_abs_epi32(_mm_maskload_epi32(re[n] + p + b, active)),
                                                 _mm_abs_epi32(_mm_maskload_epi32(im[n] + p + b, active))));
            alignas(16) uint32_t orMag[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(orMag), mags);
            for (int l = 0; l < 4; ++l) shifts[l] = std::max(0, 32 - std::countl_zero(orMag[l]) - 28);
        }
        const __m128i shift = _mm_load_si128(reinterpret_cast<const __m128i*>(shifts));
        __m256i sums[8];
        if (lanes < 4) {
            covarianceFour<false, true>(re, im, p + b, active, shift, sums);
        } else if (shifted) {
            covarianceFour<true, true>(re, im, p + b, active, shift, sums);
        } else {
            covarianceFour<true, false>(re, im, p + b, active, shift, sums);
        }
        alignas(32) int64_t v[8][4];
        for (int t = 0; t < 8; ++t) _mm256_store_si256(reinterpret_cast<__m256i*>(v[t]), sums[t]);
        for (int l = 0; l < lanes; ++l)
            out[b + l] =
                SbrCovariance{v[0][l], v[1][l], v[2][l], v[3][l], v[4][l], v[5][l], v[6][l], v[7][l]};
    }
}

namespace {

// The even bands' sums of eight in the low words' products, the odd bands' in the high words'; each
// band's samples shifted right by its shift first where `Shifted`.
template <bool Shifted>
CODECPACK_AVX2_INLINE void energySums(const int32_t (*re)[64], const int32_t (*im)[64], int32_t k, int32_t j0,
                                      int32_t j1, __m256i active, __m256i shift, uint64_t (*sums)[4]) {
    __m256i even = _mm256_setzero_si256(), odd = even;
    for (int32_t j = j0; j < j1; ++j) {
        __m256i r = _mm256_maskload_epi32(re[j] + k, active), i = _mm256_maskload_epi32(im[j] + k, active);
        if constexpr (Shifted) {
            r = _mm256_srav_epi32(r, shift);
            i = _mm256_srav_epi32(i, shift);
        }
        even = _mm256_add_epi64(even, _mm256_add_epi64(_mm256_mul_epi32(r, r), _mm256_mul_epi32(i, i)));
        const __m256i rh = _mm256_srli_epi64(r, 32), ih = _mm256_srli_epi64(i, 32);
        odd = _mm256_add_epi64(odd, _mm256_add_epi64(_mm256_mul_epi32(rh, rh), _mm256_mul_epi32(ih, ih)));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums[0]), even);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums[1]), odd);
}

}  // namespace

CODECPACK_TARGET_AVX2 void sbrBandEnergiesAvx2(const int32_t (*re)[64], const int32_t (*im)[64], int32_t k,
                                               int32_t count, int32_t j0, int32_t j1, uint32_t bound,
                                               SbrFx* energy) {
    // Under 2^26 no band needs a shift, and neither a pass to find one nor the shifts themselves.
    const bool small = std::bit_width(bound) <= 26;
    for (int32_t b = 0; b < count; b += 8) {
        const int32_t lanes = std::min(8, count - b);
        const __m256i active =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        alignas(32) uint64_t sums[2][4];
        if (small) {
            energySums<false>(re, im, k + b, j0, j1, active, _mm256_setzero_si256(), sums);
            for (int l = 0; l < lanes; ++l) energy[b + l] = fxFrom64(sums[l & 1][l >> 1], 0);
            continue;
        }
        __m256i mags = _mm256_setzero_si256();
        for (int32_t j = j0; j < j1; ++j)
            mags = _mm256_or_si256(
                mags, _mm256_or_si256(_mm256_abs_epi32(_mm256_maskload_epi32(re[j] + k + b, active)),
                                      _mm256_abs_epi32(_mm256_maskload_epi32(im[j] + k + b, active))));
        // Samples below 2^26 keep 38 squared magnitudes inside 63 bits: each band's own shift.
        alignas(32) uint32_t orMag[8];
        alignas(32) int32_t shifts[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(orMag), mags);
        for (int l = 0; l < 8; ++l) shifts[l] = std::max(0, 32 - std::countl_zero(orMag[l]) - 26);
        const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts));
        energySums<true>(re, im, k + b, j0, j1, active, shift, sums);
        for (int l = 0; l < lanes; ++l) energy[b + l] = fxFrom64(sums[l & 1][l >> 1], 2 * shifts[l]);
    }
}

// ---------------------------------------------------------------------------------------------
// SbrFx arithmetic on four lanes for the limiter at the AVX2 level: the AVX-512 forms' operations
// with what this level lacks made up. Mantissas (0 or from 2^30 to 2^31 - 1) and exponents sit in
// 64-bit lanes apart, the exponents sign-extended; masks are lanes of all ones.

namespace {

struct Fx4 {
    __m256i m;  // 64-bit lanes, as unsigned values
    __m256i e;  // 64-bit lanes, signed
};

CODECPACK_AVX2_INLINE __m256i lanes4(int64_t v) { return _mm256_set1_epi64x(v); }
CODECPACK_AVX2_INLINE __m256i isZero4(__m256i v) { return _mm256_cmpeq_epi64(v, _mm256_setzero_si256()); }
CODECPACK_AVX2_INLINE __m256i select4(__m256i mask, __m256i a, __m256i b) {  // b where mask is set
    return _mm256_blendv_epi8(a, b, mask);
}

// The first `count` lanes (up to 4), and the lanes whose bit is set in bits.
CODECPACK_AVX2_INLINE __m256i firstLanes4(int32_t count) {
    return _mm256_cmpgt_epi64(lanes4(count), _mm256_setr_epi64x(0, 1, 2, 3));
}
CODECPACK_AVX2_INLINE __m256i bitLanes4(uint64_t bits) {
    const __m256i bit = _mm256_setr_epi64x(1, 2, 4, 8);
    return _mm256_cmpeq_epi64(_mm256_and_si256(lanes4(static_cast<int64_t>(bits & 15)), bit), bit);
}

// Four SbrFx values of an array (the active lanes; others zero).
CODECPACK_AVX2_INLINE Fx4 loadFx4(const SbrFx* p, __m256i active) {
    const __m256i v = _mm256_maskload_epi64(reinterpret_cast<const long long*>(p), active);
    return {_mm256_and_si256(v, lanes4(0xFFFFFFFF)),
            _mm256_blend_epi32(_mm256_shuffle_epi32(v, 0xF5), _mm256_srai_epi32(v, 31), 0xAA)};
}
CODECPACK_AVX2_INLINE void storeFx4(SbrFx* p, __m256i active, Fx4 a) {
    _mm256_maskstore_epi64(reinterpret_cast<long long*>(p), active,
                           _mm256_or_si256(_mm256_slli_epi64(a.e, 32), a.m));
}
// A whole store (a masked one costs far more): where all four lanes are in use, or into a kernel's own
// array, whose lanes outside the bands in use no one reads.
CODECPACK_AVX2_INLINE void keepFx4(SbrFx* p, Fx4 a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_or_si256(_mm256_slli_epi64(a.e, 32), a.m));
}
CODECPACK_AVX2_INLINE Fx4 blendFx4(__m256i mask, Fx4 a, Fx4 b) {
    return {select4(mask, a.m, b.m), select4(mask, a.e, b.e)};
}
CODECPACK_AVX2_INLINE Fx4 broadcastFx4(SbrFx a) { return {lanes4(static_cast<uint32_t>(a.m)), lanes4(a.e)}; }

// Values below 2^52 as doubles, exactly: the value under the exponent of 2^52, less 2^52.
CODECPACK_AVX2_INLINE __m256d toDouble4(__m256i v) {
    const __m256d magic = _mm256_set1_pd(4503599627370496.0);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, _mm256_castpd_si256(magic))), magic);
}
// ... and back, for whole doubles from 0 to below 2^52.
CODECPACK_AVX2_INLINE __m256i fromDouble4(__m256d d) {
    const __m256d magic = _mm256_set1_pd(4503599627370496.0);
    return _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(d, magic)), _mm256_castpd_si256(magic));
}

// fxFrom64 for v of 0 or from 2^(S + 30) to below 2^(S + 32), where the top bit comes to bit 30 by a shift
// of S or S + 1: each operation below makes its value there from mantissas that are 0 or normalised (the
// kernel takes no others), so no general bit length is needed.
template <int S>
CODECPACK_AVX2_INLINE Fx4 from64Near(__m256i v, __m256i e) {
    const __m256i shift = _mm256_add_epi64(_mm256_srli_epi64(v, S + 31), lanes4(S));
    const __m256i zero = isZero4(v);
    return {_mm256_andnot_si256(zero, _mm256_srlv_epi64(v, shift)),
            _mm256_andnot_si256(zero, _mm256_add_epi64(e, shift))};
}

// Products of mantissas from 2^30 to below 2^31 lie from 2^60 to below 2^62.
CODECPACK_AVX2_INLINE Fx4 mulFx4(Fx4 a, Fx4 b) {
    return from64Near<30>(_mm256_mul_epu32(a.m, b.m), _mm256_add_epi64(a.e, b.e));
}

// fxDiv for b of a normalised mantissa: (a.m << 31) / b.m through double precision, which holds both
// exactly (31 significant bits each) and rounds the quotient (below 2^32) at most onto the next
// integer above, which the product check takes back.
CODECPACK_AVX2_INLINE Fx4 divFx4(Fx4 a, Fx4 b) {
    const __m256i n = _mm256_slli_epi64(a.m, 31);
    const __m256d quotient =
        _mm256_div_pd(_mm256_mul_pd(toDouble4(a.m), _mm256_set1_pd(2147483648.0)), toDouble4(b.m));
    __m256i q = fromDouble4(_mm256_round_pd(quotient, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    q = _mm256_add_epi64(q, _mm256_cmpgt_epi64(_mm256_mul_epu32(q, b.m), n));
    // The quotient of normalised mantissas lies from 2^30 to below 2^32.
    return from64Near<0>(q, _mm256_sub_epi64(_mm256_sub_epi64(a.e, b.e), lanes4(31)));
}

CODECPACK_AVX2_INLINE Fx4 addFx4(Fx4 a, Fx4 b) {
    const __m256i aZero = isZero4(a.m), bZero = isZero4(b.m);
    const __m256i swap = _mm256_cmpgt_epi64(b.e, a.e);
    const Fx4 hi = blendFx4(swap, a, b), lo = blendFx4(swap, b, a);
    // A shift of 61 or more leaves nothing of lo's mantissa times 2^30 (below 2^61), as the plain
    // form's test does, and the variable shift gives 0 for counts past 63.
    const __m256i low = _mm256_srlv_epi64(_mm256_slli_epi64(lo.m, 30), _mm256_sub_epi64(hi.e, lo.e));
    // Both normalised, the sum lies from 2^60 to below 2^62; where either is 0 it is not taken.
    Fx4 r = from64Near<30>(_mm256_add_epi64(_mm256_slli_epi64(hi.m, 30), low),
                           _mm256_sub_epi64(hi.e, lanes4(30)));
    r = blendFx4(bZero, r, a);
    return blendFx4(aZero, r, b);
}

// fxLess(a, b) per lane.
CODECPACK_AVX2_INLINE __m256i lessFx4(Fx4 a, Fx4 b) {
    const __m256i aZero = isZero4(a.m), bZero = isZero4(b.m);
    const __m256i sameE = _mm256_cmpeq_epi64(a.e, b.e);
    const __m256i less = select4(sameE, _mm256_cmpgt_epi64(b.e, a.e), _mm256_cmpgt_epi64(b.m, a.m));
    return _mm256_andnot_si256(bZero, select4(aZero, less, lanes4(-1)));
}

// Unsigned a > b on 64-bit lanes.
CODECPACK_AVX2_INLINE __m256i aboveU4(__m256i a, __m256i b) {
    const __m256i flip = lanes4(INT64_MIN);
    return _mm256_cmpgt_epi64(_mm256_xor_si256(a, flip), _mm256_xor_si256(b, flip));
}

// fxSqrt: the root of the mantissa brought to 61..63 bits (exact as a double: 31 significant bits),
// through double precision (within one of the integer root, which the two checks settle; the squares,
// of roots below 2^32, are compared unsigned).
CODECPACK_AVX2_INLINE Fx4 sqrtFx4(Fx4 a) {
    const __m256i odd = _mm256_cmpeq_epi64(_mm256_and_si256(a.e, lanes4(1)), lanes4(1));
    const __m256i s = _mm256_add_epi64(lanes4(32), odd);  // 31 for an odd exponent
    const __m256i r2 = _mm256_sllv_epi64(a.m, s);
    const __m256d scale = _mm256_blendv_pd(_mm256_set1_pd(4294967296.0), _mm256_set1_pd(2147483648.0),
                                           _mm256_castsi256_pd(odd));
    __m256i root = fromDouble4(_mm256_round_pd(_mm256_sqrt_pd(_mm256_mul_pd(toDouble4(a.m), scale)),
                                               _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    root = _mm256_add_epi64(root, aboveU4(_mm256_mul_epu32(root, root), r2));
    const __m256i up = _mm256_add_epi64(root, lanes4(1));
    root = select4(aboveU4(_mm256_mul_epu32(up, up), r2), up, root);
    // (e - s) is even: halved through an offset that keeps it positive for the logical shift.
    const __m256i half = _mm256_sub_epi64(
        _mm256_srli_epi64(_mm256_add_epi64(_mm256_sub_epi64(a.e, s), lanes4(int64_t{1} << 40)), 1),
        lanes4(int64_t{1} << 39));
    // The root of 2^61 to below 2^63 lies from 2^30.5 to below 2^31.5.
    const Fx4 r = from64Near<0>(root, half);
    const __m256i zero = isZero4(a.m);
    return {_mm256_andnot_si256(zero, r.m), _mm256_andnot_si256(zero, r.e)};
}

// Up to four limiter groups side by side, a lane each: lane l walks group k0 + l's bands in order, its
// band t at the group's first band + t while t is inside the group (lanes past the groups or their ends
// take nothing).
struct GroupLanes {
    __m256i first;  // 64-bit lanes
    __m256i size;
    int32_t longest;
};
CODECPACK_AVX2_INLINE GroupLanes groupLanes(const int32_t* lo, const int32_t* hi, int32_t k0, int32_t count) {
    alignas(32) int64_t first[4] = {0, 0, 0, 0}, size[4] = {0, 0, 0, 0};
    int32_t longest = 0;
    for (int32_t l = 0; l < std::min(4, count); ++l) {
        first[l] = lo[k0 + l];
        size[l] = hi[k0 + l] - lo[k0 + l];
        longest = std::max(longest, hi[k0 + l] - lo[k0 + l]);
    }
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(first)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(size)), longest};
}
// The band of step t in each lane, and -1 in lanes past their group's end.
CODECPACK_AVX2_INLINE __m256i groupStep(const GroupLanes& g, int32_t t) {
    const __m256i inside = _mm256_cmpgt_epi64(g.size, lanes4(t));
    return _mm256_or_si256(_mm256_add_epi64(g.first, lanes4(t)), _mm256_xor_si256(inside, lanes4(-1)));
}
// The SbrFx values at the bands of `at` (zero where it is -1).
CODECPACK_AVX2_INLINE Fx4 gatherFx4(const SbrFx* p, __m256i at) {
    const __m256i inside = _mm256_cmpgt_epi64(at, lanes4(-1));
    const __m256i v =
        _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), reinterpret_cast<const long long*>(p),
                                    _mm256_and_si256(at, inside), inside, 8);
    return {_mm256_and_si256(v, lanes4(0xFFFFFFFF)),
            _mm256_blend_epi32(_mm256_shuffle_epi32(v, 0xF5), _mm256_srai_epi32(v, 31), 0xAA)};
}

}  // namespace

CODECPACK_TARGET_AVX2 int32_t sbrLimiterGainsAvx2(const SbrGainBand* b, int32_t n, int32_t limiter_gains,
                                                  bool noise, SbrFx* g, SbrFx* qm, SbrFx* sm) {
    n = std::clamp(n, 0, 64);
    alignas(32) SbrFx eOrig[64], eCurr[64], q[64];
    uint64_t sines = 0, sineInBand = 0;
    if (const int gathered = gatherLimiterBands(b, n, eOrig, eCurr, q, sines, sineInBand); gathered != 0)
        return gathered < 0 ? -1 : sbr_limiter_gains(b, n, limiter_gains, noise, g, qm, sm);
    alignas(32) SbrFx g2[64], q2[64], s2[64];
    const Fx4 one = broadcastFx4(kSbrFxOne), offset = broadcastFx4(kSbrEnergyOffset);
    const Fx4 zero{_mm256_setzero_si256(), _mm256_setzero_si256()};
    for (int32_t i = 0; i < n; i += 4) {
        const __m256i active = firstLanes4(n - i);
        const __m256i inBand = bitLanes4(sineInBand >> i), sine = bitLanes4(sines >> i);
        const Fx4 eo = loadFx4(eOrig + i, active), ec = loadFx4(eCurr + i, active),
                  qq = loadFx4(q + i, active);
        const Fx4 onePlusQ = addFx4(one, qq);
        const Fx4 den = mulFx4(addFx4(offset, ec), noise ? onePlusQ : blendFx4(inBand, one, onePlusQ));
        storeFx4(g2 + i, active, blendFx4(inBand, divFx4(eo, den), divFx4(mulFx4(eo, qq), den)));
        const Fx4 level = divFx4(eo, onePlusQ);
        storeFx4(q2 + i, active, mulFx4(level, qq));
        storeFx4(s2 + i, active, blendFx4(sine, zero, level));
    }
    SbrFx sumOrig;
    const Fx4 cap = broadcastFx4(limiterCap(eOrig, eCurr, 0, n, limiter_gains, sumOrig));
    alignas(32) SbrFx after[64];
    for (int32_t i = 0; i < n; i += 4) {
        const __m256i active = firstLanes4(n - i);
        Fx4 gg = loadFx4(g2 + i, active);
        const __m256i over = _mm256_and_si256(lessFx4(cap, gg), active);
        if (!_mm256_testz_si256(over, over)) {
            storeFx4(q2 + i, over, divFx4(mulFx4(loadFx4(q2 + i, active), cap), gg));
            gg = blendFx4(over, gg, cap);
            storeFx4(g2 + i, over, gg);
        }
        storeFx4(after + i, active, mulFx4(loadFx4(eCurr + i, active), gg));
    }
    const Fx4 boost = broadcastFx4(limiterBoost(after, s2, q2, noise, 0, n, sumOrig));
    for (int32_t i = 0; i < n; i += 4) {
        const __m256i active = firstLanes4(n - i);
        storeFx4(g + i, active, sqrtFx4(mulFx4(loadFx4(g2 + i, active), boost)));
        storeFx4(qm + i, active, sqrtFx4(mulFx4(loadFx4(q2 + i, active), boost)));
        storeFx4(sm + i, active, sqrtFx4(mulFx4(loadFx4(s2 + i, active), boost)));
    }
    return 0;
}

// Every limiter group of an envelope at once, as the AVX-512 form does: the per-band stages over all the
// groups' bands four at a time, each band with its own group's cap and boost; the sums stay per group,
// in the plain order. Where any band would leave the vector arithmetic, the groups go one by one.
CODECPACK_TARGET_AVX2 int32_t sbrLimiterGroupsAvx2(const SbrGainBand* b, int32_t n, const int32_t* lo,
                                                   const int32_t* hi, int32_t groups, int32_t limiter_gains,
                                                   bool noise, SbrFx* g, SbrFx* qm, SbrFx* sm) {
    n = std::clamp(n, 0, 64);
    auto oneByOne = [&] {
        return sbrLimiterGroupsWith(sbrLimiterGainsAvx2, b, n, lo, hi, groups, limiter_gains, noise, g, qm,
                                    sm);
    };
    alignas(32) SbrFx eOrig[64], eCurr[64], q[64];
    uint64_t inGroup = 0, sines = 0, sineInBand = 0;
    if (!gatherLimiterGroups(b, n, lo, hi, groups, eOrig, eCurr, q, inGroup, sines, sineInBand))
        return oneByOne();
    if (inGroup == 0) return 0;
    alignas(32) SbrFx g2[64], q2[64], s2[64];
    const Fx4 one = broadcastFx4(kSbrFxOne), offset = broadcastFx4(kSbrEnergyOffset);
    const Fx4 zero{_mm256_setzero_si256(), _mm256_setzero_si256()};
    // Most envelopes place no sinusoid: the terms that only sinusoids take are left out where four bands
    // have none (their values would be the zeros and plain gains stored here).
    for (int32_t i = 0; i < n; i += 4) {
        if (((inGroup >> i) & 15) == 0) continue;
        const __m256i active = bitLanes4(inGroup >> i);
        const bool anyInBand = (((sineInBand | sines) >> i) & 15) != 0;
        const Fx4 eo = loadFx4(eOrig + i, active), ec = loadFx4(eCurr + i, active),
                  qq = loadFx4(q + i, active);
        const Fx4 onePlusQ = addFx4(one, qq);
        const Fx4 level = divFx4(eo, onePlusQ);
        keepFx4(q2 + i, mulFx4(level, qq));
        if (anyInBand) {
            const __m256i inBand = bitLanes4(sineInBand >> i), sine = bitLanes4(sines >> i);
            const Fx4 den = mulFx4(addFx4(offset, ec), noise ? onePlusQ : blendFx4(inBand, one, onePlusQ));
            keepFx4(g2 + i, blendFx4(inBand, divFx4(eo, den), divFx4(mulFx4(eo, qq), den)));
            keepFx4(s2 + i, blendFx4(sine, zero, level));
        } else {
            // Without noise the denominator's factor is 1, by which a product gives back a normalised
            // mantissa as it is.
            const Fx4 curr = addFx4(offset, ec);
            keepFx4(g2 + i, divFx4(eo, noise ? mulFx4(curr, onePlusQ) : curr));
            keepFx4(s2 + i, zero);
        }
    }
    // Each group's cap, then the gains it limits. The sums of four groups run side by side, a lane each.
    alignas(32) SbrFx cap[64], sumOrig[64];
    for (int32_t k0 = 0; k0 < groups; k0 += 4) {
        const GroupLanes lanes = groupLanes(lo, hi, k0, groups - k0);
        Fx4 sumO = broadcastFx4(kSbrLimiterFloor), sumC = sumO;
        for (int32_t t = 0; t < lanes.longest; ++t) {
            const __m256i at = groupStep(lanes, t);
            sumO = addFx4(sumO, gatherFx4(eOrig, at));
            sumC = addFx4(sumC, gatherFx4(eCurr, at));
        }
        alignas(32) SbrFx sumsO[4], sumsC[4];
        keepFx4(sumsO, sumO);
        keepFx4(sumsC, sumC);
        for (int32_t k = k0; k < std::min(groups, k0 + 4); ++k) {
            const SbrFx gMax2 = sbr_limiter_cap(sumsO[k - k0], sumsC[k - k0], limiter_gains);
            for (int32_t i = lo[k]; i < hi[k]; ++i) {
                cap[i] = gMax2;
                sumOrig[i] = sumsO[k - k0];
            }
        }
    }
    alignas(32) SbrFx after[64];
    for (int32_t i = 0; i < n; i += 4) {
        if (((inGroup >> i) & 15) == 0) continue;
        const __m256i active = bitLanes4(inGroup >> i);
        const Fx4 c = loadFx4(cap + i, active);
        Fx4 gg = loadFx4(g2 + i, active);
        const __m256i over = _mm256_and_si256(lessFx4(c, gg), active);
        if (!_mm256_testz_si256(over, over)) {
            const Fx4 qq = loadFx4(q2 + i, active);
            keepFx4(q2 + i, blendFx4(over, qq, divFx4(mulFx4(qq, c), gg)));
            gg = blendFx4(over, gg, c);
            keepFx4(g2 + i, gg);
        }
        keepFx4(after + i, mulFx4(loadFx4(eCurr + i, active), gg));
    }
    alignas(32) SbrFx boost[64];
    for (int32_t k0 = 0; k0 < groups; k0 += 4) {
        const GroupLanes lanes = groupLanes(lo, hi, k0, groups - k0);
        Fx4 sum = broadcastFx4(kSbrLimiterFloor);
        for (int32_t t = 0; t < lanes.longest; ++t) {
            const __m256i at = groupStep(lanes, t);
            sum = addFx4(sum, gatherFx4(after, at));
            if (sines == 0) {
                // No sinusoid: nothing to add for one, and the noise goes in everywhere.
                if (noise) sum = addFx4(sum, gatherFx4(q2, at));
                continue;
            }
            const Fx4 sine = gatherFx4(s2, at);
            sum = addFx4(sum, sine);
            // Zero adds nothing: the noise goes in only where the band has no sinusoid.
            if (noise) sum = addFx4(sum, blendFx4(isZero4(sine.m), zero, gatherFx4(q2, at)));
        }
        alignas(32) SbrFx sums[4];
        keepFx4(sums, sum);
        for (int32_t k = k0; k < std::min(groups, k0 + 4); ++k) {
            const SbrFx groupBoost = sbr_limiter_boost(sumOrig[lo[k]], sums[k - k0]);
            for (int32_t i = lo[k]; i < hi[k]; ++i) boost[i] = groupBoost;
        }
    }
    for (int32_t i = 0; i < n; i += 4) {
        if (((inGroup >> i) & 15) == 0) continue;
        const __m256i active = bitLanes4(inGroup >> i);
        const Fx4 bb = loadFx4(boost + i, active);
        const Fx4 gain = sqrtFx4(mulFx4(loadFx4(g2 + i, active), bb));
        const Fx4 noiseLevel = sqrtFx4(mulFx4(loadFx4(q2 + i, active), bb));
        const Fx4 sineLevel = ((sines >> i) & 15) == 0 ? zero : sqrtFx4(mulFx4(loadFx4(s2 + i, active), bb));
        // The bands outside the groups keep what they hold; where all four are in, whole stores.
        if (((inGroup >> i) & 15) == 15) {
            keepFx4(g + i, gain);
            keepFx4(qm + i, noiseLevel);
            keepFx4(sm + i, sineLevel);
        } else {
            storeFx4(g + i, active, gain);
            storeFx4(qm + i, active, noiseLevel);
            storeFx4(sm + i, active, sineLevel);
        }
    }
    return 0;
}

}  // namespace codecpack::aac

#endif
