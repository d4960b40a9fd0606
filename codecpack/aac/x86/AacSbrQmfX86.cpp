// The AVX2 and AVX-512 forms of the SBR QMF banks (AacKernels.h: sbrAnalysis, sbrSynthesis). Both do
// the plain banks' integer operations (AacSbrQmf.cpp) in 64-bit lanes: 32 x 32-bit products where both
// factors are 32-bit values, 64 x 64-bit ones where a sum has grown wider (emulated modulo 2^64 at the
// AVX2 level), the same roundings, and every value the plain code keeps in a 32-bit variable cut to
// its low word and sign-extended again. So all give the same bits. At the AVX-512 level the FFT runs
// two transforms at once: in its first stage a lane is one of the four radix-8 blocks of one
// transform, in its second one of the eight radix-4 columns; the synthesis pairs the transforms of
// the real and the imaginary parts of a slot, the analysis two slots. At the AVX2 level it runs one
// transform, four lanes wide, the columns in two halves. The level has no 64-bit arithmetic shift:
// roundings whose values always fit in 32 bits floor through an offset of 2^63; the window products
// whose factors leave room are taken doubled, so that their high words are the floors and 32-bit adds
// sum them, the others are floored by logical shifts whose errors, multiples of 2^33, come off each sum
// at once.
// The AVX2 synthesis of bands within +-(2^29 - 1) (all of them where the limit applies) runs its
// transform in 32-bit lanes instead, the real and imaginary parts' transforms in the two halves of
// each register: its sums are bounded to fit (synthesisTransformNarrow), its products stay exact.
// Over 1,000 lines: both levels' banks share the rotation tables and window layout, and each AVX2 form
// is read and checked beside the AVX-512 one it follows.
#include "x86_kernels.h"

#if defined(CODECPACK_X86)

#include <algorithm>
#include <cstring>

#include "AacKernels.h"
#include "AacSbrQmf.h"
#include "AacSbrTables.h"
#include "AacTransform.h"

namespace codecpack::aac {
namespace {

using V = __m512i;  // eight 64-bit lanes

constexpr int64_t kHalfSqrt2Q31 = 1518500250;

// The banks' rotations as 64-bit values (cosine, sine), one per lane, and the FFT's second-stage twiddle
// of input m + 1 for column j; both vector levels' tables start with them.
struct QmfRotations {
    alignas(64) int64_t dctPreC[32], dctPreS[32], dctPostC[32], dctPostS[32];
    alignas(64) int64_t anaPreC[32], anaPreS[32], anaOddC[32], anaOddS[32], anaPostC[32], anaPostS[32];
    alignas(64) int64_t twC[3][8], twS[3][8];
    QmfRotations() {
        const SbrQmfTables& t = sbr_qmf_tables();
        for (int k = 0; k < 32; ++k) {
            dctPreC[k] = t.dctPre[k][0];
            dctPreS[k] = t.dctPre[k][1];
            dctPostC[k] = t.dctPost[k][0];
            dctPostS[k] = t.dctPost[k][1];
            anaPreC[k] = t.analysisPre[k][0];
            anaPreS[k] = t.analysisPre[k][1];
            anaOddC[k] = t.analysisOdd[k][0];
            anaOddS[k] = t.analysisOdd[k][1];
            anaPostC[k] = t.analysisPost[k][0];
            anaPostS[k] = t.analysisPost[k][1];
        }
        for (int m = 0; m < 3; ++m)
            for (int j = 0; j < 8; ++j) {
                twC[m][j] = t.fftTwiddle[j][2 * m];
                twS[m][j] = t.fftTwiddle[j][2 * m + 1];
            }
    }
};

// The synthesis window's ten taps and the analysis window's five as 64-bit values, in groups of
// `group` outputs, the even ones first, then the odd ones: place group b + e holds output
// n = group b + 2 e, place group b + group / 2 + e output group b + 2 e + 1. Tap q of the synthesis is
// the prototype at 128 (q / 2) + 64 (q % 2) + n, tap j of the analysis the prototype at 2 (n + 64 j).
void groupWindows(int64_t (*synthesis)[64], int64_t (*analysis)[64], int group) {
    for (int n = 0; n < 64; ++n) {
        const int place = group * (n / group) + group / 2 * (n % 2) + (n % group) / 2;
        for (int q = 0; q < 10; ++q)
            synthesis[q][place] = kSbrQmfPrototypeQ31[128 * (q / 2) + 64 * (q % 2) + n];
        for (int j = 0; j < 5; ++j) analysis[j][place] = kSbrQmfPrototypeQ31[2 * (n + 64 * j)];
    }
}

// AVX-512: the windows in groups of 16 outputs (see windowed16).
struct QmfVectorTables : QmfRotations {
    alignas(64) int64_t synWindow[10][64];
    alignas(64) int64_t anaWindow[5][64];
    QmfVectorTables() { groupWindows(synWindow, anaWindow, 16); }
};

const QmfVectorTables& qmfVectorTables() {
    static const QmfVectorTables t;
    return t;
}

CODECPACK_AVX512_INLINE V add(V a, V b) { return _mm512_add_epi64(a, b); }
CODECPACK_AVX512_INLINE V sub(V a, V b) { return _mm512_sub_epi64(a, b); }
CODECPACK_AVX512_INLINE V neg(V a) { return _mm512_sub_epi64(_mm512_setzero_si512(), a); }
CODECPACK_AVX512_INLINE V constant(int64_t v) { return _mm512_set1_epi64(v); }
CODECPACK_AVX512_INLINE V load64(const int64_t* p) { return _mm512_load_si512(p); }
// Exact products of the lanes' low words as signed 32-bit values.
CODECPACK_AVX512_INLINE V mul32(V a, V b) { return _mm512_mul_epi32(a, b); }
// Products of whole 64-bit lanes, for sums that have grown past 32 bits.
CODECPACK_AVX512_INLINE V mul64(V a, V b) { return _mm512_mullo_epi64(a, b); }
// What keeping a value in a 32-bit variable leaves: its low word, sign-extended.
CODECPACK_AVX512_INLINE V wrap32(V v) { return _mm512_srai_epi64(_mm512_slli_epi64(v, 32), 32); }
// The plain code's roundTo32 for 1 <= N <= 32: bits N..N + 31 of v + 2^(N - 1), which the arithmetic
// shift gives as the logical one does. `rounded` leaves the cut to 32 bits to a consumer that reads
// only the low word anyway (a 32-bit store or product).
template <int N>
CODECPACK_AVX512_INLINE V rounded(V v) {
    return _mm512_srai_epi64(add(v, constant(int64_t{1} << (N - 1))), N);
}
template <int N>
CODECPACK_AVX512_INLINE V round32(V v) {
    return wrap32(rounded<N>(v));
}
// ... and for 33, which the plain code takes as the quotient by 2^32 cut to 32 bits, then halved. Its
// operands here are rotations of 32-bit values (below 2^62.5), whose quotient by 2^32 never needs
// the cut: one shift gives the same value.
CODECPACK_AVX512_INLINE V round33(V v) { return _mm512_srai_epi64(add(v, constant(int64_t{1} << 32)), 33); }
// round32 for a shift n known at run time, 1 <= n <= 63 (the plain roundTo32 for those n).
CODECPACK_AVX512_INLINE V round32By(V v, int n) {
    return wrap32(_mm512_sra_epi64(add(v, constant(int64_t{1} << (n - 1))), _mm_cvtsi32_si128(n)));
}
// v limited to +-limit.
CODECPACK_AVX512_INLINE V saturate(V v, int64_t limit) {
    return _mm512_min_epi64(_mm512_max_epi64(v, constant(-limit)), constant(limit));
}

// Sixteen values of a window's taps: for each of `Taps` rows of 16 consecutive 32-bit values (row q
// at x + at[q]), the products with the window (16 places of w[q], in the layout of QmfVectorTables),
// each floored by 2^31 and summed in 64 bits. The even outputs come back in `even`, the odd ones in
// `odd`, as 64-bit sums. The products take the values where they lie, the odd ones moved to the low
// word of their lane, so no value is widened first.
template <int Taps>
CODECPACK_AVX512_INLINE void windowed16(const int32_t* x, const int32_t* at, const int64_t (*w)[64],
                                        int place, V& even, V& odd) {
    even = odd = _mm512_setzero_si512();
    for (int q = 0; q < Taps; ++q) {
        const V row = _mm512_loadu_si512(x + at[q]);
        even = add(even, _mm512_srai_epi64(mul32(row, load64(w[q] + place)), 31));
        odd = add(odd, _mm512_srai_epi64(mul32(_mm512_srli_epi64(row, 32), load64(w[q] + place + 8)), 31));
    }
}

// Sixteen 32-bit values from the low words of eight even and eight odd 64-bit lanes.
CODECPACK_AVX512_INLINE __m512i interleaveLow(V even, V odd) {
    return _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
}

// Transposes an 8 x 8 matrix of 64-bit values held as eight registers (rows) in place.
CODECPACK_AVX512_INLINE void transpose8(V* r) {
    V a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = _mm512_unpacklo_epi64(r[i], r[i + 1]);
        a[i + 1] = _mm512_unpackhi_epi64(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        b[i] = _mm512_shuffle_i64x2(a[i], a[i + 2], 0x88);
        b[i + 1] = _mm512_shuffle_i64x2(a[i], a[i + 2], 0xDD);
        b[i + 2] = _mm512_shuffle_i64x2(a[i + 1], a[i + 3], 0x88);
        b[i + 3] = _mm512_shuffle_i64x2(a[i + 1], a[i + 3], 0xDD);
    }
    // b[0..3] hold rows 0..3 and b[4..7] rows 4..7, columns (0, 4), (2, 6), (1, 5), (3, 7).
    r[0] = _mm512_shuffle_i64x2(b[0], b[4], 0x88);
    r[4] = _mm512_shuffle_i64x2(b[0], b[4], 0xDD);
    r[2] = _mm512_shuffle_i64x2(b[1], b[5], 0x88);
    r[6] = _mm512_shuffle_i64x2(b[1], b[5], 0xDD);
    r[1] = _mm512_shuffle_i64x2(b[2], b[6], 0x88);
    r[5] = _mm512_shuffle_i64x2(b[2], b[6], 0xDD);
    r[3] = _mm512_shuffle_i64x2(b[3], b[7], 0x88);
    r[7] = _mm512_shuffle_i64x2(b[3], b[7], 0xDD);
}

// Two 32-point inverse FFTs (fft32 of the plain code), in registers. in[t][g] holds transform t's
// inputs 8g..8g + 7 before their places in the FFT's order; out[t][g] its outputs 8g..8g + 7.
CODECPACK_AVX512_INLINE void fftPair(const V (*inRe)[4], const V (*inIm)[4], V (*outRe)[4], V (*outIm)[4]) {
    // First stage: lane 4t + a holds block a of transform t, whose i-th value is input 4i + a: the
    // lower or upper four lanes of each transform's group i / 2.
    V xr[8], xi[8];
    for (int i = 0; i < 8; i += 2) {
        xr[i] = _mm512_shuffle_i64x2(inRe[0][i / 2], inRe[1][i / 2], 0x44);
        xi[i] = _mm512_shuffle_i64x2(inIm[0][i / 2], inIm[1][i / 2], 0x44);
        xr[i + 1] = _mm512_shuffle_i64x2(inRe[0][i / 2], inRe[1][i / 2], 0xEE);
        xi[i + 1] = _mm512_shuffle_i64x2(inIm[0][i / 2], inIm[1][i / 2], 0xEE);
    }
    const V a0r = add(xr[0], xr[4]), a0i = add(xi[0], xi[4]), a1r = sub(xr[0], xr[4]),
            a1i = sub(xi[0], xi[4]);
    const V a2r = add(xr[2], xr[6]), a2i = add(xi[2], xi[6]), a3r = sub(xr[2], xr[6]),
            a3i = sub(xi[2], xi[6]);
    const V a4r = add(xr[1], xr[5]), a4i = add(xi[1], xi[5]), a5r = sub(xr[1], xr[5]),
            a5i = sub(xi[1], xi[5]);
    const V a6r = add(xr[3], xr[7]), a6i = add(xi[3], xi[7]), a7r = sub(xr[3], xr[7]),
            a7i = sub(xi[3], xi[7]);
    const V e0r = add(a0r, a2r), e0i = add(a0i, a2i), e2r = sub(a0r, a2r), e2i = sub(a0i, a2i);
    const V e1r = sub(a1r, a3i), e1i = add(a1i, a3r), e3r = add(a1r, a3i), e3i = sub(a1i, a3r);
    const V o0r = add(a4r, a6r), o0i = add(a4i, a6i), o2r = sub(a4r, a6r), o2i = sub(a4i, a6i);
    const V o1r = sub(a5r, a7i), o1i = add(a5i, a7r), o3r = add(a5r, a7i), o3i = sub(a5i, a7r);
    const V h = constant(kHalfSqrt2Q31);
    const V t1r = round32<31>(mul64(sub(o1r, o1i), h)), t1i = round32<31>(mul64(add(o1r, o1i), h));
    const V t2r = neg(o2i), t2i = o2r;
    const V t3r = round32<31>(mul64(sub(neg(o3r), o3i), h)), t3i = round32<31>(mul64(sub(o3r, o3i), h));
    V yr[8], yi[8];
    yr[0] = rounded<3>(add(e0r, o0r));
    yi[0] = rounded<3>(add(e0i, o0i));
    yr[4] = rounded<3>(sub(e0r, o0r));
    yi[4] = rounded<3>(sub(e0i, o0i));
    yr[1] = rounded<3>(add(e1r, t1r));
    yi[1] = rounded<3>(add(e1i, t1i));
    yr[5] = rounded<3>(sub(e1r, t1r));
    yi[5] = rounded<3>(sub(e1i, t1i));
    yr[2] = rounded<3>(add(e2r, t2r));
    yi[2] = rounded<3>(add(e2i, t2i));
    yr[6] = rounded<3>(sub(e2r, t2r));
    yi[6] = rounded<3>(sub(e2i, t2i));
    yr[3] = rounded<3>(add(e3r, t3r));
    yi[3] = rounded<3>(add(e3i, t3i));
    yr[7] = rounded<3>(sub(e3r, t3r));
    yi[7] = rounded<3>(sub(e3i, t3i));
    // Second stage: row 4t + m of the transposed values is block m of transform t, lane j its j-th
    // value, which the radix-4 stage combines across the blocks. The transforms' inputs, rotations of
    // 32-bit values, stay below 2^29.5, so these values and the rotations below fit in 32 bits for
    // any input: the plain code's cut to 32 bits changes none of them and is left out. The rotated
    // odd terms t1 and t3 above can exceed 32 bits, and keep it.
    transpose8(yr);
    transpose8(yi);
    const QmfVectorTables& tables = qmfVectorTables();
    for (int t = 0; t < 2; ++t) {
        V ur[4], ui[4];
        for (int m = 0; m < 4; ++m) {
            ur[m] = yr[4 * t + m];
            ui[m] = yi[4 * t + m];
        }
        for (int m = 1; m < 4; ++m) {
            const V c = load64(tables.twC[m - 1]), s = load64(tables.twS[m - 1]);
            const V rr = rounded<31>(sub(mul32(ur[m], c), mul32(ui[m], s)));
            const V ri = rounded<31>(add(mul32(ur[m], s), mul32(ui[m], c)));
            // Column 0 is not rotated.
            ur[m] = _mm512_mask_blend_epi64(0xFE, ur[m], rr);
            ui[m] = _mm512_mask_blend_epi64(0xFE, ui[m], ri);
        }
        const V ar = add(ur[0], ur[2]), ai = add(ui[0], ui[2]), br = sub(ur[0], ur[2]),
                bi = sub(ui[0], ui[2]);
        const V cr = add(ur[1], ur[3]), ci = add(ui[1], ui[3]), dr = sub(ur[1], ur[3]),
                di = sub(ui[1], ui[3]);
        outRe[t][0] = rounded<2>(add(ar, cr));
        outIm[t][0] = rounded<2>(add(ai, ci));
        outRe[t][2] = rounded<2>(sub(ar, cr));
        outIm[t][2] = rounded<2>(sub(ai, ci));
        outRe[t][1] = rounded<2>(sub(br, di));
        outIm[t][1] = rounded<2>(add(bi, dr));
        outRe[t][3] = rounded<2>(add(br, di));
        outIm[t][3] = rounded<2>(sub(bi, dr));
    }
}

// [a[0], b[0], a[1], b[1], ...] of two registers of 16 values, into 32 places.
CODECPACK_AVX512_INLINE void interleave16(__m512i a, __m512i b, int32_t* out) {
    _mm512_storeu_si512(out,
                        _mm512_permutex2var_epi32(
                            a, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), b));
    _mm512_storeu_si512(
        out + 16, _mm512_permutex2var_epi32(
                      a, _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31), b));
}

// 16 values reversed.
CODECPACK_AVX512_INLINE __m512i reverse16(__m512i x) {
    return _mm512_permutexvar_epi32(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                    x);
}

// Two registers of eight 64-bit lanes as one of 16 32-bit values.
CODECPACK_AVX512_INLINE __m512i narrow16(V lo, V hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(lo)), _mm512_cvtepi64_epi32(hi),
                              1);
}

// One slot of sbr_qmf_synthesis: the 64 output values of the filter bank.
CODECPACK_AVX512_INLINE void synthesisSlot(SbrQmfSynthesis& s, const int32_t* re, const int32_t* im,
                                           int32_t bands, bool limit, int32_t* out) {
    const QmfVectorTables& t = qmfVectorTables();
    bands = std::clamp(bands, 0, 64);
    if (s.pos < 128 || s.pos > kSbrQmfSynthesisRing - 1280) {
        std::memmove(s.v + kSbrQmfSynthesisRing - 1152,
                     s.v + std::clamp(s.pos, 0, kSbrQmfSynthesisRing - 1152), 1152 * sizeof(int32_t));
        s.pos = kSbrQmfSynthesisRing - 1152;
    }
    s.pos -= 128;
    int32_t* v = s.v + s.pos;
    // The bands in use (limited when asked), zero above them, sixteen to a register.
    __m512i r[4], i[4];
    const __m512i top = _mm512_set1_epi32(limit ? kSbrSynthesisLimit : INT32_MAX);
    const __m512i bottom = _mm512_set1_epi32(limit ? -kSbrSynthesisLimit : INT32_MIN);
    for (int q = 0; q < 4; ++q) {
        const int32_t count = std::clamp(bands - 16 * q, 0, 16);
        const __mmask16 m = static_cast<__mmask16>((1u << count) - 1);
        r[q] = _mm512_min_epi32(_mm512_max_epi32(_mm512_maskz_loadu_epi32(m, re + 16 * q), bottom), top);
        i[q] = _mm512_min_epi32(_mm512_max_epi32(_mm512_maskz_loadu_epi32(m, im + 16 * q), bottom), top);
    }
    // The DCT-IV of the real parts takes (r[2n], -r[63 - 2n]); that of the imaginary parts reversed
    // takes (i[63 - 2n], -i[2n]). The negation is folded into the rotation's signs. The products
    // read the low word of each 64-bit lane: for group g (n = 8g..8g + 7) the values x[16g + 2k]
    // are already there in register g, and x[63 - 16g - 2k] (value 15 - 2k of register 3 - g) is
    // moved there by one permutation.
    const __m512i oddsBack = _mm512_setr_epi32(15, 15, 13, 13, 11, 11, 9, 9, 7, 7, 5, 5, 3, 3, 1, 1);
    V zr[2][4], zi[2][4];
    for (int g = 0; g < 4; ++g) {
        const V c = load64(t.dctPreC + 8 * g), sn = load64(t.dctPreS + 8 * g);
        const V a0 = r[g], b0 = _mm512_permutexvar_epi32(oddsBack, r[3 - g]);
        zr[0][g] = round33(add(mul32(a0, c), mul32(b0, sn)));
        zi[0][g] = round33(sub(mul32(a0, sn), mul32(b0, c)));
        const V a1 = _mm512_permutexvar_epi32(oddsBack, i[3 - g]), b1 = i[g];
        zr[1][g] = round33(add(mul32(a1, c), mul32(b1, sn)));
        zi[1][g] = round33(sub(mul32(a1, sn), mul32(b1, c)));
    }
    V fr[2][4], fi[2][4];
    fftPair(zr, zi, fr, fi);
    // Back-rotation of the conjugates: transform t's output 2k is dRe[t][k], output 63 - 2k is
    // -dIm[t][k]. The stored V values follow from c (real parts) and d (imaginary parts):
    // V[2k] = d[2k] - c[2k], V[63 - 2k] = -d - c there, V[64 + 2k] and V[127 - 2k] likewise.
    V vA[4], vB[4], vC[4], vD[4];
    for (int g = 0; g < 4; ++g) {
        const V c = load64(t.dctPostC + 8 * g), sn = load64(t.dctPostS + 8 * g);
        V dRe[2], dIm[2];
        for (int k = 0; k < 2; ++k) {
            const V zrk = fr[k][g], zik = fi[k][g];
            dRe[k] = round32<31>(add(mul32(zrk, c), mul32(zik, sn)));
            dIm[k] = round32<31>(sub(mul32(zrk, sn), mul32(zik, c)));
        }
        const int64_t limit = 0x7FFFFFFF;
        vA[g] = saturate(_mm512_slli_epi64(sub(dRe[1], dRe[0]), 9), limit);  // V[2k]
        vB[g] = saturate(_mm512_slli_epi64(add(dIm[1], dIm[0]), 9), limit);  // V[63 - 2k]
        vC[g] = saturate(_mm512_slli_epi64(add(dRe[0], dRe[1]), 9), limit);  // V[127 - 2k]
        vD[g] = saturate(_mm512_slli_epi64(sub(dIm[1], dIm[0]), 9), limit);  // V[64 + 2k]
    }
    // V[2k + 1] = V[63 - 2(31 - k)]: the B values reversed, and the C values for the upper half.
    const __m512i bBack0 = reverse16(narrow16(vB[2], vB[3])), bBack1 = reverse16(narrow16(vB[0], vB[1]));
    const __m512i cBack0 = reverse16(narrow16(vC[2], vC[3])), cBack1 = reverse16(narrow16(vC[0], vC[1]));
    interleave16(narrow16(vA[0], vA[1]), bBack0, v);
    interleave16(narrow16(vA[2], vA[3]), bBack1, v + 32);
    interleave16(narrow16(vD[0], vD[1]), cBack0, v + 64);
    interleave16(narrow16(vD[2], vD[3]), cBack1, v + 96);
    // The window over the ring, 64 outputs of ten taps each.
    static constexpr int32_t kSynthesisTaps[10] = {0, 192, 256, 448, 512, 704, 768, 960, 1024, 1216};
    for (int n = 0; n < 64; n += 16) {
        V even, odd;
        windowed16<10>(v + n, kSynthesisTaps, t.synWindow, n, even, odd);
        _mm512_storeu_si512(out + n, interleaveLow(_mm512_srai_epi64(even, 11), _mm512_srai_epi64(odd, 11)));
    }
}

// timeToPcm of 16 values.
CODECPACK_AVX512_INLINE __m512i toPcm16(const int32_t* y) {
    const __m512i v = _mm512_min_epi32(_mm512_max_epi32(_mm512_loadu_si512(y), _mm512_set1_epi32(-262148)),
                                       _mm512_set1_epi32(262139));
    return _mm512_srai_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(4)), 3);
}

// One slot's windowing of sbr_qmf_analysis into u, after its 32 new samples entered the ring: group g
// of `even` holds u[16g + 2k] (k = 0..7), of `odd` u[16g + 2k + 1], as 64-bit values.
CODECPACK_AVX512_INLINE void analysisWindow(SbrQmfAnalysis& a, const int32_t* in, V* even, V* odd) {
    const QmfVectorTables& t = qmfVectorTables();
    if (a.pos < 32 || a.pos > kSbrQmfAnalysisRing - 320) {
        std::memmove(a.x + kSbrQmfAnalysisRing - 288, a.x + std::clamp(a.pos, 0, kSbrQmfAnalysisRing - 288),
                     288 * sizeof(int32_t));
        a.pos = kSbrQmfAnalysisRing - 288;
    }
    a.pos -= 32;
    int32_t* x = a.x + a.pos;
    // x[31 - n] = toQ14(in[n]): the finer core times 8, saturated to 30 bits, newest first.
    const __m512i back = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i top = _mm512_set1_epi32((1 << 30) - 1), bottom = _mm512_set1_epi32(-((1 << 30) - 1));
    const __m512i limit = _mm512_set1_epi32((1 << 27) - 1), negLimit = _mm512_set1_epi32(-((1 << 27) - 1));
    for (int h = 0; h < 2; ++h) {
        const __m512i y = _mm512_loadu_si512(in + 16 * h);
        // y * 8 within +-(2^30 - 1): values beyond +-(2^27 - 1) give the limits.
        const __mmask16 high = _mm512_cmpgt_epi32_mask(y, limit), low = _mm512_cmplt_epi32_mask(y, negLimit);
        __m512i q = _mm512_slli_epi32(y, 3);
        q = _mm512_mask_mov_epi32(q, high, top);
        q = _mm512_mask_mov_epi32(q, low, bottom);
        _mm512_storeu_si512(x + 16 - 16 * h, _mm512_permutexvar_epi32(back, q));
    }
    static constexpr int32_t kAnalysisTaps[5] = {0, 64, 128, 192, 256};
    for (int g = 0; g < 4; ++g) {
        windowed16<5>(x + 16 * g, kAnalysisTaps, t.anaWindow, 16 * g, even[g], odd[g]);
        even[g] = saturate(even[g], 0x7FFFFFFF);
        odd[g] = saturate(odd[g], 0x7FFFFFFF);
    }
}

// The transform of two slots' windowed values (as analysisWindow gives them): rows re[0..1], im[0..1] get
// their lowest kx bands (1..32), the rest of their first 32 stays for the caller. Returns the OR of each
// slot's magnitudes.
CODECPACK_AVX512_INLINE void analysisPair(const V (*ue)[4], const V (*uo)[4], int32_t kx, int32_t* const* re,
                                          int32_t* const* im, uint32_t* orMag) {
    const QmfVectorTables& t = qmfVectorTables();
    V zr[2][4], zi[2][4];
    int32_t up[2];
    for (int s = 0; s < 2; ++s) {
        // Each slot's values brought up to 31 bits (sbrAnalysisUpShift), as the plain code does.
        V mags = _mm512_setzero_si512();
        for (int g = 0; g < 4; ++g)
            mags = _mm512_or_si512(mags,
                                   _mm512_or_si512(_mm512_abs_epi64(ue[s][g]), _mm512_abs_epi64(uo[s][g])));
        up[s] = sbrAnalysisUpShift(static_cast<uint32_t>(_mm512_reduce_or_epi64(mags)));
        const __m128i count = _mm_cvtsi32_si128(up[s]);
        // (u[2m], u[2m + 1]) rotated: group g holds u[16g + 2k] and u[16g + 2k + 1] apart.
        for (int g = 0; g < 4; ++g) {
            const V c = load64(t.anaPreC + 8 * g), sn = load64(t.anaPreS + 8 * g);
            const V a = _mm512_sll_epi64(ue[s][g], count), b = _mm512_sll_epi64(uo[s][g], count);
            zr[s][g] = round33(sub(mul32(a, c), mul32(b, sn)));
            zi[s][g] = round33(add(mul32(a, sn), mul32(b, c)));
        }
    }
    V fr[2][4], fi[2][4];
    fftPair(zr, zi, fr, fi);
    for (int s = 0; s < 2; ++s) {
        __m512i mags = _mm512_setzero_si512();
        for (int g = 0; g < kx; g += 8) {
            // z[31 - k]: eight values from the other end, reversed.
            const __m512i back = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
            const V pr = fr[s][g / 8], pi = fi[s][g / 8];
            const V qrv = _mm512_permutexvar_epi64(back, fr[s][3 - g / 8]);
            const V qiv = _mm512_permutexvar_epi64(back, fi[s][3 - g / 8]);
            const V er = add(pr, qrv), ei = sub(pi, qiv), dr = sub(pr, qrv), di = add(pi, qiv);
            const V oc = load64(t.anaOddC + g), os = load64(t.anaOddS + g);
            // (di, -dr) rotated by the odd factor, added to the even part.
            const V gr = add(er, round32<31>(add(mul64(di, oc), mul64(dr, os))));
            const V gi = add(ei, round32<31>(sub(mul64(di, os), mul64(dr, oc))));
            const V pc = load64(t.anaPostC + g), ps = load64(t.anaPostS + g);
            const V xr = round32By(sub(mul64(gr, pc), mul64(gi, ps)), 32 + up[s]);
            const V xi = round32By(add(mul64(gr, ps), mul64(gi, pc)), 32 + up[s]);
            const int32_t count = std::min(8, kx - g);
            const __mmask8 m = static_cast<__mmask8>((1u << count) - 1);
            _mm256_mask_storeu_epi32(re[s] + g, m, _mm512_cvtepi64_epi32(xr));
            _mm256_mask_storeu_epi32(im[s] + g, m, _mm512_cvtepi64_epi32(xi));
            // |x| of a 32-bit value, as the plain code takes it through 64 bits.
            mags = _mm512_mask_or_epi64(mags, m, mags,
                                        _mm512_or_si512(_mm512_abs_epi64(xr), _mm512_abs_epi64(xi)));
        }
        orMag[s] = static_cast<uint32_t>(_mm512_reduce_or_epi64(mags));
    }
}

}  // namespace

CODECPACK_TARGET_AVX512 void sbrSynthesisAvx512(SbrQmfSynthesis& s, const int32_t (*re)[64],
                                                const int32_t (*im)[64], const int32_t* bands, bool limit,
                                                int16_t* pcm, int32_t pos, int32_t stride) {
    alignas(64) int32_t out[64];
    for (int32_t slot = 0; slot < 32; ++slot) {
        synthesisSlot(s, re[slot], im[slot], bands[slot], limit, out);
        int16_t* o = pcm + pos + 64 * slot * stride;
        if (stride == 1) {
            for (int q = 0; q < 64; q += 16)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + q),
                                    _mm512_cvtepi32_epi16(toPcm16(out + q)));
        } else if (stride == 2) {
            // Every other 16-bit place: the low halves of 32-bit values, the high halves kept.
            for (int q = 0; q < 64; q += 16)
                _mm512_mask_storeu_epi16(o + 2 * q, 0x55555555, toPcm16(out + q));
        } else {
            alignas(64) int32_t p[64];
            for (int q = 0; q < 64; q += 16) _mm512_store_si512(p + q, toPcm16(out + q));
            for (int n = 0; n < 64; ++n) o[n * stride] = static_cast<int16_t>(p[n]);
        }
    }
}

CODECPACK_TARGET_AVX512 void sbrAnalysisAvx512(SbrQmfAnalysis& a, const int32_t* core, int32_t kx,
                                               int32_t (*re)[64], int32_t (*im)[64], uint32_t* headroom) {
    kx = std::clamp(kx, 0, 32);
    for (int32_t slot = 0; slot < 32; slot += 2) {
        V ue[2][4], uo[2][4];
        for (int s = 0; s < 2; ++s) {
            analysisWindow(a, core + 32 * (slot + s), ue[s], uo[s]);
            // Bands from kx on are zero (short stores: a string store's start-up costs more).
            for (int q = 0; q < 4; ++q) {
                const int32_t below = std::clamp(kx - 16 * q, 0, 16);
                const auto above = static_cast<__mmask16>(~((1u << below) - 1));
                _mm512_mask_storeu_epi32(re[slot + s] + 16 * q, above, _mm512_setzero_si512());
                _mm512_mask_storeu_epi32(im[slot + s] + 16 * q, above, _mm512_setzero_si512());
            }
        }
        if (kx == 0) continue;
        int32_t* rows[2] = {re[slot], re[slot + 1]};
        int32_t* irows[2] = {im[slot], im[slot + 1]};
        uint32_t mags[2];
        analysisPair(ue, uo, kx, rows, irows, mags);
        for (int s = 0; s < 2; ++s) headroom[slot + s < 24 ? 0 : 1] |= mags[s];
    }
}

// ---------------------------------------------------------------------------------------------
// AVX2: four 64-bit lanes to a register.

namespace {

// AVX2: the windows in groups of 8 outputs; the rows but the middle ones (the synthesis' taps 4 and 5,
// the analysis' tap 2) doubled (see synthesisWindowed8, analysisWindowed8).
struct QmfWindowTables : QmfRotations {
    alignas(32) int64_t synthesis[10][64];
    alignas(32) int64_t analysis[5][64];
    QmfWindowTables() {
        groupWindows(synthesis, analysis, 8);
        for (int q = 0; q < 10; ++q)
            if (q != 4 && q != 5)
                for (int64_t& w : synthesis[q]) w *= 2;
        for (int j = 0; j < 5; ++j)
            if (j != 2)
                for (int64_t& w : analysis[j]) w *= 2;
    }
};

const QmfWindowTables& qmfWindowTables() {
    static const QmfWindowTables t;
    return t;
}

// Eight outputs of the synthesis window (x = v + n for outputs n..n + 7), each floor(sum / 2^11) + 2^21 for
// the sum of its ten products floored by 2^31, as 32-bit values in order. Eight of the ten rows, all but the
// window's middle two, lie within +-(2^30 - 1) and are held doubled: the exact product of a ring value
// (32-bit) with a doubled tap is twice the plain code's, whose high word is then its floor by 2^31, and
// 32-bit adds of the products sum the high words apart from the low ones. For every output those eight
// taps add up to below 0.9 in Q31, so their floored products sum to within +-(0.9 * 2^31 + 8): started
// at 2^31, the high words' sum is a 32-bit value that is never negative. The middle two rows' products
// are floored by logical shifts, each the floor plus 2^33 where the product is negative, so their sum is
// right modulo 2^33. Each floor lies within the magnitude of its tap, and an output's ten taps add up to
// below 1.75 in Q31, so the whole sum lies within +-2^32, the one value of its class modulo 2^33 there:
// with the offsets (2^31 in each part) its low 33 bits are the sum plus 2^32. The odd values are the
// loaded ones shifted down into the even words the products read, not loaded one place on: such a load
// crosses a cache line every other group, and on row 0, which the transform has just stored in whole
// registers, it spans two stores and cannot take its value from them (it measured slower either way).
CODECPACK_AVX2_INLINE __m256i synthesisWindowed8(const int32_t* x, const QmfWindowTables& t, int place) {
    static constexpr int32_t kTaps[10] = {0, 192, 256, 448, 512, 704, 768, 960, 1024, 1216};
    __m256i highEven = _mm256_set1_epi64x(INT64_MIN), highOdd = highEven;
    __m256i wideEven = _mm256_set1_epi64x(int64_t{1} << 31), wideOdd = wideEven;
    for (int q = 0; q < 10; ++q) {
        const int32_t* row = x + kTaps[q];
        const __m256i even = x86::load(row);
        const __m256i odd = _mm256_srli_epi64(even, 32);
        const __m256i we = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.synthesis[q] + place));
        const __m256i wo = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.synthesis[q] + place + 4));
        if (q == 4 || q == 5) {
            wideEven = _mm256_add_epi64(wideEven, _mm256_srli_epi64(_mm256_mul_epi32(even, we), 31));
            wideOdd = _mm256_add_epi64(wideOdd, _mm256_srli_epi64(_mm256_mul_epi32(odd, wo), 31));
        } else {
            highEven = _mm256_add_epi32(highEven, _mm256_mul_epi32(even, we));
            highOdd = _mm256_add_epi32(highOdd, _mm256_mul_epi32(odd, wo));
        }
    }
    const __m256i low33 = _mm256_set1_epi64x((int64_t{1} << 33) - 1);
    const __m256i sumEven =
        _mm256_and_si256(_mm256_add_epi64(wideEven, _mm256_srli_epi64(highEven, 32)), low33);
    const __m256i sumOdd = _mm256_and_si256(_mm256_add_epi64(wideOdd, _mm256_srli_epi64(highOdd, 32)), low33);
    return x86::joinHalves(_mm256_srli_epi64(sumEven, 11), _mm256_srli_epi64(sumOdd, 11));
}

// Eight outputs of the analysis window (x at output n of n..n + 7), as 32-bit values in order. Each
// product is taken doubled, so that its high word is the plain code's floor by 2^31, and 32-bit adds of
// the products sum the high words apart from the low ones: the rows but the middle one lie within
// +-(2^30 - 1) and are held doubled; the middle row's values are not, but the ring holds the core within
// +-(2^30 - 1) (what the analysis writes; all zero at first), so its values are doubled instead. The
// five taps add up to below 1.0 in Q31, so the sum lies within +-(2^30 + 5): no sum passes 32 bits,
// and the plain code's saturation changes none. The odd values are shifted down from the loaded ones,
// as in synthesisWindowed8 (row 0 holds the slot's new samples, just stored).
CODECPACK_AVX2_INLINE __m256i analysisWindowed8(const int32_t* x, const int64_t (*w)[64], int place) {
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int j = 0; j < 5; ++j) {
        const int32_t* row = x + 64 * j;
        const __m256i we = _mm256_load_si256(reinterpret_cast<const __m256i*>(w[j] + place));
        const __m256i wo = _mm256_load_si256(reinterpret_cast<const __m256i*>(w[j] + place + 4));
        if (j == 2) {
            const __m256i doubled = _mm256_slli_epi32(x86::load(row), 1);
            even = _mm256_add_epi32(even, _mm256_mul_epi32(doubled, we));
            odd = _mm256_add_epi32(odd, _mm256_mul_epi32(_mm256_srli_epi64(doubled, 32), wo));
        } else {
            const __m256i values = x86::load(row);
            const __m256i next = _mm256_srli_epi64(values, 32);
            even = _mm256_add_epi32(even, _mm256_mul_epi32(values, we));
            odd = _mm256_add_epi32(odd, _mm256_mul_epi32(next, wo));
        }
    }
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

// 64-bit lanes limited to +-(2^31 - 1).
CODECPACK_AVX2_INLINE __m256i saturate32(__m256i v) {
    const __m256i top = _mm256_set1_epi64x(0x7FFFFFFF), bottom = _mm256_set1_epi64x(-0x7FFFFFFF);
    v = _mm256_blendv_epi8(v, top, _mm256_cmpgt_epi64(v, top));
    return _mm256_blendv_epi8(v, bottom, _mm256_cmpgt_epi64(bottom, v));
}

// timeToPcm of 8 values, as 32-bit lanes.
CODECPACK_AVX2_INLINE __m256i toPcm8(const int32_t* y) {
    const __m256i v = _mm256_min_epi32(_mm256_max_epi32(x86::load(y), _mm256_set1_epi32(-262148)),
                                       _mm256_set1_epi32(262139));
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(4)), 3);
}

// The transforms on four 64-bit lanes, with the plain code's integer operations: 32-bit values
// sign-extended in their lanes, sums in 64 bits, products of whole lanes modulo 2^64 where a sum has
// grown past 32 bits, and each rounding's cut to 32 bits.
using W = __m256i;

CODECPACK_AVX2_INLINE W add4(W a, W b) { return _mm256_add_epi64(a, b); }
CODECPACK_AVX2_INLINE W sub4(W a, W b) { return _mm256_sub_epi64(a, b); }
CODECPACK_AVX2_INLINE W load4(const int64_t* p) { return _mm256_load_si256(reinterpret_cast<const W*>(p)); }
// Products of the lanes' low words as signed 32-bit values.
CODECPACK_AVX2_INLINE W mul32x4(W a, W b) { return _mm256_mul_epi32(a, b); }
// Products modulo 2^64 of lanes within +-2^33 (the sums that have grown past 32 bits) by 32-bit values
// (the rotations, sign-extended), in two products of 32-bit words: a = 4 floor(a / 4) + (a mod 4), the
// quotient a 32-bit value whose low word the logical shift gives.
CODECPACK_AVX2_INLINE W mulNarrow4(W a, W b) {
    const W quarter = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 2), b), 2);
    return add4(quarter, _mm256_mul_epi32(_mm256_and_si256(a, _mm256_set1_epi64x(3)), b));
}
// The low word of each lane, sign-extended: what keeping a value in a 32-bit variable leaves.
CODECPACK_AVX2_INLINE W wrap4(W t) {
    return _mm256_blend_epi32(t, _mm256_srai_epi32(_mm256_shuffle_epi32(t, 0xA0), 31), 0xAA);
}
// roundTo32 for 1 <= N <= 32: the low word of the logical shift of v + 2^(N - 1).
template <int N>
CODECPACK_AVX2_INLINE W round4(W v) {
    return wrap4(_mm256_srli_epi64(add4(v, _mm256_set1_epi64x(int64_t{1} << (N - 1))), N));
}
// roundTo32 where the rounded value fits in 32 bits whatever the input, so the cut changes nothing:
// floor((v + 2^(N - 1)) / 2^N) whole in the lane for |v| < 2^62. Offset by 2^63 the sum is never
// negative and the logical shift floors it; the offset comes off after, so it takes one operation
// more than the shift where round4 takes three.
template <int N>
CODECPACK_AVX2_INLINE W roundFit4(W v) {
    const W shifted = _mm256_srli_epi64(
        add4(v, _mm256_set1_epi64x(static_cast<int64_t>((uint64_t{1} << 63) + (uint64_t{1} << (N - 1))))), N);
    return sub4(shifted, _mm256_set1_epi64x(int64_t{1} << (63 - N)));
}
// ... and for 33 on rotations of 32-bit values (below 2^62.5): the plain code's quotient by 2^32
// needs no cut there, and halving it floors the same as one shift by 33.
CODECPACK_AVX2_INLINE W round33x4(W v) { return roundFit4<33>(v); }
// ... and for 32 <= n <= 63, as four 32-bit values: the high word of v + 2^(n - 1), shifted by n - 32
// as a 32-bit value.
CODECPACK_AVX2_INLINE __m128i roundHigh4(W v, int n) {
    const W t =
        _mm256_sra_epi32(add4(v, _mm256_set1_epi64x(int64_t{1} << (n - 1))), _mm_cvtsi32_si128(n - 32));
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(t, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7)));
}
// lo, then hi, limited to +-(2^31 - 1), as eight 32-bit values.
CODECPACK_AVX2_INLINE __m256i narrowPair(W lo, W hi) {
    const __m256i low =
        _mm256_permutevar8x32_epi32(saturate32(lo), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    const __m256i high =
        _mm256_permutevar8x32_epi32(saturate32(hi), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    return _mm256_blend_epi32(low, high, 0xF0);
}
// Lanes 3, 2, 1, 0.
CODECPACK_AVX2_INLINE W reverse4(W v) { return _mm256_permute4x64_epi64(v, 0x1B); }

// The 32-point inverse FFT of the plain code (fft32) on one transform. xr[i], xi[i] lane b hold the
// value at place 8 b + i of the FFT's order (input b + 4 i); zr[g], zi[g] get outputs 4 g..4 g + 3.
// The inputs, rotations of 32-bit values divided by 2^33, stay within +-2^29.5; then the first
// stage's outputs stay within it too (the odd terms t1 and t3, which can pass 32 bits, are cut as the
// plain code cuts them, and are below 2^31 after), the second stage's rotations within 2^30 and its
// outputs as well, so the plain code's cut to 32 bits changes none of those values and is left out.
CODECPACK_AVX2_INLINE void fft32x4(const W* xr, const W* xi, W* zr, W* zi) {
    const QmfWindowTables& t = qmfWindowTables();
    // First stage: lane b is block b, radix 8.
    const W a0r = add4(xr[0], xr[4]), a0i = add4(xi[0], xi[4]), a1r = sub4(xr[0], xr[4]),
            a1i = sub4(xi[0], xi[4]);
    const W a2r = add4(xr[2], xr[6]), a2i = add4(xi[2], xi[6]), a3r = sub4(xr[2], xr[6]),
            a3i = sub4(xi[2], xi[6]);
    const W a4r = add4(xr[1], xr[5]), a4i = add4(xi[1], xi[5]), a5r = sub4(xr[1], xr[5]),
            a5i = sub4(xi[1], xi[5]);
    const W a6r = add4(xr[3], xr[7]), a6i = add4(xi[3], xi[7]), a7r = sub4(xr[3], xr[7]),
            a7i = sub4(xi[3], xi[7]);
    const W e0r = add4(a0r, a2r), e0i = add4(a0i, a2i), e2r = sub4(a0r, a2r), e2i = sub4(a0i, a2i);
    const W e1r = sub4(a1r, a3i), e1i = add4(a1i, a3r), e3r = add4(a1r, a3i), e3i = sub4(a1i, a3r);
    const W o0r = add4(a4r, a6r), o0i = add4(a4i, a6i), o2r = sub4(a4r, a6r), o2i = sub4(a4i, a6i);
    const W o1r = sub4(a5r, a7i), o1i = add4(a5i, a7r), o3r = add4(a5r, a7i), o3i = sub4(a5i, a7r);
    const W h = _mm256_set1_epi64x(1518500250);
    // The odd half's sums of eight inputs stay within 2^32.5.
    const W t1r = round4<31>(mulNarrow4(sub4(o1r, o1i), h)), t1i = round4<31>(mulNarrow4(add4(o1r, o1i), h));
    const W t2r = sub4(_mm256_setzero_si256(), o2i), t2i = o2r;
    const W t3r = round4<31>(mulNarrow4(sub4(sub4(_mm256_setzero_si256(), o3r), o3i), h));
    const W t3i = round4<31>(mulNarrow4(sub4(o3r, o3i), h));
    W yr[8], yi[8];
    yr[0] = roundFit4<3>(add4(e0r, o0r));
    yi[0] = roundFit4<3>(add4(e0i, o0i));
    yr[4] = roundFit4<3>(sub4(e0r, o0r));
    yi[4] = roundFit4<3>(sub4(e0i, o0i));
    yr[1] = roundFit4<3>(add4(e1r, t1r));
    yi[1] = roundFit4<3>(add4(e1i, t1i));
    yr[5] = roundFit4<3>(sub4(e1r, t1r));
    yi[5] = roundFit4<3>(sub4(e1i, t1i));
    yr[2] = roundFit4<3>(add4(e2r, t2r));
    yi[2] = roundFit4<3>(add4(e2i, t2i));
    yr[6] = roundFit4<3>(sub4(e2r, t2r));
    yi[6] = roundFit4<3>(sub4(e2i, t2i));
    yr[3] = roundFit4<3>(add4(e3r, t3r));
    yi[3] = roundFit4<3>(add4(e3i, t3i));
    yr[7] = roundFit4<3>(sub4(e3r, t3r));
    yi[7] = roundFit4<3>(sub4(e3i, t3i));
    // Second stage: y[j] lane m is value j of block m; transposed, u[m] lane j is that value, and the
    // radix-4 stage combines across the blocks, four columns j at a time.
    for (int half = 0; half < 2; ++half) {
        W ur[4], ui[4];
        codecpack::x86::transpose4x64(yr + 4 * half, ur);
        codecpack::x86::transpose4x64(yi + 4 * half, ui);
        for (int m = 1; m < 4; ++m) {
            const W c = load4(t.twC[m - 1] + 4 * half), sn = load4(t.twS[m - 1] + 4 * half);
            const W rr = roundFit4<31>(sub4(mul32x4(ur[m], c), mul32x4(ui[m], sn)));
            const W ri = roundFit4<31>(add4(mul32x4(ur[m], sn), mul32x4(ui[m], c)));
            // Column 0 is not rotated.
            ur[m] = half == 0 ? _mm256_blend_epi32(rr, ur[m], 0x03) : rr;
            ui[m] = half == 0 ? _mm256_blend_epi32(ri, ui[m], 0x03) : ri;
        }
        const W ar = add4(ur[0], ur[2]), ai = add4(ui[0], ui[2]), br = sub4(ur[0], ur[2]),
                bi = sub4(ui[0], ui[2]);
        const W cr = add4(ur[1], ur[3]), ci = add4(ui[1], ui[3]), dr = sub4(ur[1], ur[3]),
                di = sub4(ui[1], ui[3]);
        zr[half] = roundFit4<2>(add4(ar, cr));
        zi[half] = roundFit4<2>(add4(ai, ci));
        zr[4 + half] = roundFit4<2>(sub4(ar, cr));
        zi[4 + half] = roundFit4<2>(sub4(ai, ci));
        zr[2 + half] = roundFit4<2>(sub4(br, di));
        zi[2 + half] = roundFit4<2>(add4(bi, dr));
        zr[6 + half] = roundFit4<2>(add4(br, di));
        zi[6 + half] = roundFit4<2>(sub4(bi, dr));
    }
}

// The plain dct4 of 64 values (of x reversed when Reversed), its outputs as cr[g], ci[g] for
// k = 4 g..4 g + 3: y[2k] = cr, and y[63 - 2k] = -ci.
template <bool Reversed>
CODECPACK_AVX2_INLINE void dct4x4(const int32_t* x, W* cr, W* ci) {
    const QmfWindowTables& t = qmfWindowTables();
    W zr[8], zi[8];
    for (int i = 0; i < 8; ++i) {
        // Inputs n = 4 i..4 i + 3: x[2n] from the even words here, x[63 - 2n] from the odd words at the
        // other end, reversed (the other way round for x reversed). The rotation of (x[2n], -x[63 - 2n])
        // takes the negation into its signs.
        const W here = x86::load(x + 8 * i);
        const W there = reverse4(_mm256_srli_epi64(x86::load(x + 56 - 8 * i), 32));
        const W a = Reversed ? there : here, b = Reversed ? here : there;
        const W c = load4(t.dctPreC + 4 * i), sn = load4(t.dctPreS + 4 * i);
        zr[i] = round33x4(add4(mul32x4(a, c), mul32x4(b, sn)));
        zi[i] = round33x4(sub4(mul32x4(a, sn), mul32x4(b, c)));
    }
    W fr[8], fi[8];
    fft32x4(zr, zi, fr, fi);
    for (int g = 0; g < 8; ++g) {
        const W c = load4(t.dctPostC + 4 * g), sn = load4(t.dctPostS + 4 * g);
        // Rotations of the FFT's outputs (within 2^30): below 2^30.5, so no cut again.
        cr[g] = roundFit4<31>(add4(mul32x4(fr[g], c), mul32x4(fi[g], sn)));
        ci[g] = roundFit4<31>(sub4(mul32x4(fr[g], sn), mul32x4(fi[g], c)));
    }
}

// Eight values of a and eight of b from the other end, interleaved: a[k], b[7 - k] for k = 0..7.
CODECPACK_AVX2_INLINE void interleaveBack(__m256i x, __m256i b, int32_t* out) {
    const __m256i y = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    const __m256i lo = _mm256_unpacklo_epi32(x, y), hi = _mm256_unpackhi_epi32(x, y);
    x86::store(out, _mm256_permute2x128_si256(lo, hi, 0x20));
    x86::store(out + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
}

// sbrSynthesisTransform of the plain code, for the real and imaginary parts with the bands above the
// slot's already cleared.
CODECPACK_AVX2_INLINE void synthesisTransform(const int32_t* real, const int32_t* imag, int32_t* v) {
    W cr[8], ci[8], dr[8], di[8];
    dct4x4<false>(real, cr, ci);
    dct4x4<true>(imag, dr, di);
    // With c[2k] = cr, c[63 - 2k] = -ci and d alike: V[2k] = d[2k] - c[2k], V[63 - 2k] = -d[63 - 2k] -
    // c[63 - 2k], V[64 + 2k] = c[63 - 2k] - d[63 - 2k], V[127 - 2k] = c[2k] + d[2k], each times 512.
    // Eight of each at a time (k = 4 g..4 g + 7), kept in registers: through memory, the narrowed halves'
    // stores would not forward to whole loads.
    __m256i a[4], b[4], c[4], d[4];
    for (int g = 0; g < 8; g += 2) {
        a[g / 2] = narrowPair(_mm256_slli_epi64(sub4(dr[g], cr[g]), 9),
                              _mm256_slli_epi64(sub4(dr[g + 1], cr[g + 1]), 9));
        b[g / 2] = narrowPair(_mm256_slli_epi64(add4(di[g], ci[g]), 9),
                              _mm256_slli_epi64(add4(di[g + 1], ci[g + 1]), 9));
        c[g / 2] = narrowPair(_mm256_slli_epi64(add4(cr[g], dr[g]), 9),
                              _mm256_slli_epi64(add4(cr[g + 1], dr[g + 1]), 9));
        d[g / 2] = narrowPair(_mm256_slli_epi64(sub4(di[g], ci[g]), 9),
                              _mm256_slli_epi64(sub4(di[g + 1], ci[g + 1]), 9));
    }
    // V[2k] = a[k], V[2k + 1] = V[63 - 2 (31 - k)] = b[31 - k]; above, d and c likewise.
    for (int q = 0; q < 4; ++q) {
        interleaveBack(a[q], b[3 - q], v + 16 * q);
        interleaveBack(d[q], c[3 - q], v + 64 + 16 * q);
    }
}

// The synthesis transform in 32-bit lanes, for slots whose bands all lie within +-(2^29 - 1): the
// DCT-IV of the real parts in the low 128 bits of each register, that of the reversed imaginary parts
// in the high ones, four lanes each, laid out as the 64-bit form lays out one transform. Every
// product is still exact (even and odd lanes through separate 32 x 32 -> 64-bit products) and rounds
// as the plain code rounds; only the sums between the products are 32-bit, so what bounds them:
// - pre-rotation: |(a c + b s) / 2^33| <= 2^29.5 (2^31 + 1) / 2^33 < 2^27.5 + 1 = 189812532 per part
//   (z's parts, rounded);
// - first stage: every sum takes at most eight such parts (1518500256); e1 + t1 and the like at most
//   four plus 0.7072 of eight (1833000000 with the rounding), all below 2^31 with its bias of 4;
//   divided by 8: below 229125000;
// - second stage: rotations below 229125000 sqrt(2) + 1 < 324030000, sums of four below 1296120000;
//   divided by 4: below 324030001;
// - post-rotation below 458250000, and the sums and differences of the two transforms below 916500000.
// So the plain code's 64-bit sums are these 32-bit ones, and its cuts to 32 bits change nothing.
struct QmfLaneTables {
    // For each register of products: the value of even lane 2j at word 2j of `even`, that of odd
    // lane 2j + 1 at word 2j of `odd` (where _mm256_mul_epi32 reads them); both halves alike.
    struct Pair {
        alignas(32) int32_t even[8];
        alignas(32) int32_t odd[8];
    };
    Pair preC[8], preS[8], postC[8], postS[8];
    Pair twC[2][3], twS[2][3];
    QmfLaneTables() {
        const SbrQmfTables& t = sbr_qmf_tables();
        auto fill = [](Pair& p, auto value) {
            for (int l = 0; l < 8; l += 2) {
                p.even[l] = value(l % 4);
                p.odd[l] = value((l + 1) % 4);
                p.even[l + 1] = p.odd[l + 1] = 0;
            }
        };
        for (int i = 0; i < 8; ++i) {
            fill(preC[i], [&](int j) { return t.dctPre[4 * i + j][0]; });
            fill(preS[i], [&](int j) { return t.dctPre[4 * i + j][1]; });
            fill(postC[i], [&](int j) { return t.dctPost[4 * i + j][0]; });
            fill(postS[i], [&](int j) { return t.dctPost[4 * i + j][1]; });
        }
        for (int h = 0; h < 2; ++h)
            for (int m = 0; m < 3; ++m) {
                fill(twC[h][m], [&](int j) { return t.fftTwiddle[4 * h + j][2 * m]; });
                fill(twS[h][m], [&](int j) { return t.fftTwiddle[4 * h + j][2 * m + 1]; });
            }
    }
};

const QmfLaneTables& qmfLaneTables() {
    static const QmfLaneTables t;
    return t;
}

CODECPACK_AVX2_INLINE __m256i add8(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
CODECPACK_AVX2_INLINE __m256i sub8(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
CODECPACK_AVX2_INLINE __m256i load8(const int32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
// roundTo32(v, N) of 32-bit values whose sum with the bias stays in 32 bits.
template <int N>
CODECPACK_AVX2_INLINE __m256i roundSmall8(__m256i v) {
    return _mm256_srai_epi32(add8(v, _mm256_set1_epi32(1 << (N - 1))), N);
}

// The exact products of eight lanes, a x + b y, as 64-bit values of the even lanes and of the odd ones.
struct Products8 {
    __m256i even, odd;
};
CODECPACK_AVX2_INLINE Products8 dot8(__m256i a, __m256i aOdd, const QmfLaneTables::Pair& x, __m256i b,
                                     __m256i bOdd, const QmfLaneTables::Pair& y, bool subtract) {
    const __m256i ae = _mm256_mul_epi32(a, load8(x.even)), be = _mm256_mul_epi32(b, load8(y.even));
    const __m256i ao = _mm256_mul_epi32(aOdd, load8(x.odd)), bo = _mm256_mul_epi32(bOdd, load8(y.odd));
    return subtract ? Products8{sub4(ae, be), sub4(ao, bo)} : Products8{add4(ae, be), add4(ao, bo)};
}
// roundTo32(p, 31) of products whose rounded value fits in 32 bits: bits 31..62 of p + 2^30.
CODECPACK_AVX2_INLINE __m256i round31x8(Products8 p) {
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 30);
    return _mm256_blend_epi32(_mm256_srli_epi64(add4(p.even, bias), 31),
                              _mm256_slli_epi64(add4(p.odd, bias), 1), 0xAA);
}
// ... and roundTo32(p, 33) for |p| < 2^62: the high word of p + 2^32, halved.
CODECPACK_AVX2_INLINE __m256i round33x8(Products8 p) {
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 32);
    return _mm256_srai_epi32(
        _mm256_blend_epi32(_mm256_srli_epi64(add4(p.even, bias), 32), add4(p.odd, bias), 0xAA), 1);
}
// round31x8 of (x re - y im, x im + y re)-style rotations: (a, b) by (c, s) as (a c - b s, a s + b c).
CODECPACK_AVX2_INLINE void rotate8(__m256i& re, __m256i& im, const QmfLaneTables::Pair& c,
                                   const QmfLaneTables::Pair& s) {
    const __m256i reOdd = _mm256_srli_epi64(re, 32), imOdd = _mm256_srli_epi64(im, 32);
    const __m256i r = round31x8(dot8(re, reOdd, c, im, imOdd, s, true));
    im = round31x8(dot8(re, reOdd, s, im, imOdd, c, false));
    re = r;
}
// Four rows of four words transposed within each 128-bit half.
CODECPACK_AVX2_INLINE void transpose4x32(const __m256i* r, __m256i* out) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t2 = _mm256_unpackhi_epi32(r[0], r[1]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    out[0] = _mm256_unpacklo_epi64(t0, t1);
    out[1] = _mm256_unpackhi_epi64(t0, t1);
    out[2] = _mm256_unpacklo_epi64(t2, t3);
    out[3] = _mm256_unpackhi_epi64(t2, t3);
}

// v times sqrt(1/2) in Q31, rounded as the plain code's odd terms of the first stage.
CODECPACK_AVX2_INLINE __m256i half(__m256i v) {
    const __m256i h = _mm256_set1_epi64x(1518500250);
    return round31x8({_mm256_mul_epi32(v, h), _mm256_mul_epi32(_mm256_srli_epi64(v, 32), h)});
}

// fft32x4 on 32-bit lanes, two transforms at once (one per 128-bit half); the layout is fft32x4's.
CODECPACK_AVX2_INLINE void fft32x8(const QmfLaneTables& t, const __m256i* xr, const __m256i* xi, __m256i* zr,
                                   __m256i* zi) {
    const __m256i a0r = add8(xr[0], xr[4]), a0i = add8(xi[0], xi[4]), a1r = sub8(xr[0], xr[4]),
                  a1i = sub8(xi[0], xi[4]);
    const __m256i a2r = add8(xr[2], xr[6]), a2i = add8(xi[2], xi[6]), a3r = sub8(xr[2], xr[6]),
                  a3i = sub8(xi[2], xi[6]);
    const __m256i a4r = add8(xr[1], xr[5]), a4i = add8(xi[1], xi[5]), a5r = sub8(xr[1], xr[5]),
                  a5i = sub8(xi[1], xi[5]);
    const __m256i a6r = add8(xr[3], xr[7]), a6i = add8(xi[3], xi[7]), a7r = sub8(xr[3], xr[7]),
                  a7i = sub8(xi[3], xi[7]);
    const __m256i e0r = add8(a0r, a2r), e0i = add8(a0i, a2i), e2r = sub8(a0r, a2r), e2i = sub8(a0i, a2i);
    const __m256i e1r = sub8(a1r, a3i), e1i = add8(a1i, a3r), e3r = add8(a1r, a3i), e3i = sub8(a1i, a3r);
    const __m256i o0r = add8(a4r, a6r), o0i = add8(a4i, a6i), o2r = sub8(a4r, a6r), o2i = sub8(a4i, a6i);
    const __m256i o1r = sub8(a5r, a7i), o1i = add8(a5i, a7r), o3r = add8(a5r, a7i), o3i = sub8(a5i, a7r);
    // The odd half times exp(i pi s / 4): one exact product per value by sqrt(1/2) in Q31.
    const __m256i t1r = half(sub8(o1r, o1i)), t1i = half(add8(o1r, o1i));
    const __m256i t2r = sub8(_mm256_setzero_si256(), o2i), t2i = o2r;
    const __m256i t3r = half(sub8(sub8(_mm256_setzero_si256(), o3r), o3i)), t3i = half(sub8(o3r, o3i));
    __m256i yr[8], yi[8];
    yr[0] = roundSmall8<3>(add8(e0r, o0r));
    yi[0] = roundSmall8<3>(add8(e0i, o0i));
    yr[4] = roundSmall8<3>(sub8(e0r, o0r));
    yi[4] = roundSmall8<3>(sub8(e0i, o0i));
    yr[1] = roundSmall8<3>(add8(e1r, t1r));
    yi[1] = roundSmall8<3>(add8(e1i, t1i));
    yr[5] = roundSmall8<3>(sub8(e1r, t1r));
    yi[5] = roundSmall8<3>(sub8(e1i, t1i));
    yr[2] = roundSmall8<3>(add8(e2r, t2r));
    yi[2] = roundSmall8<3>(add8(e2i, t2i));
    yr[6] = roundSmall8<3>(sub8(e2r, t2r));
    yi[6] = roundSmall8<3>(sub8(e2i, t2i));
    yr[3] = roundSmall8<3>(add8(e3r, t3r));
    yi[3] = roundSmall8<3>(add8(e3i, t3i));
    yr[7] = roundSmall8<3>(sub8(e3r, t3r));
    yi[7] = roundSmall8<3>(sub8(e3i, t3i));
    for (int hf = 0; hf < 2; ++hf) {
        __m256i ur[4], ui[4];
        transpose4x32(yr + 4 * hf, ur);
        transpose4x32(yi + 4 * hf, ui);
        for (int m = 1; m < 4; ++m) {
            __m256i rr = ur[m], ri = ui[m];
            rotate8(rr, ri, t.twC[hf][m - 1], t.twS[hf][m - 1]);
            // Column 0 (word 0 of each half) is not rotated.
            ur[m] = hf == 0 ? _mm256_blend_epi32(rr, ur[m], 0x11) : rr;
            ui[m] = hf == 0 ? _mm256_blend_epi32(ri, ui[m], 0x11) : ri;
        }
        const __m256i ar = add8(ur[0], ur[2]), ai = add8(ui[0], ui[2]), br = sub8(ur[0], ur[2]),
                      bi = sub8(ui[0], ui[2]);
        const __m256i cr = add8(ur[1], ur[3]), ci = add8(ui[1], ui[3]), dr = sub8(ur[1], ur[3]),
                      di = sub8(ui[1], ui[3]);
        zr[hf] = roundSmall8<2>(add8(ar, cr));
        zi[hf] = roundSmall8<2>(add8(ai, ci));
        zr[4 + hf] = roundSmall8<2>(sub8(ar, cr));
        zi[4 + hf] = roundSmall8<2>(sub8(ai, ci));
        zr[2 + hf] = roundSmall8<2>(sub8(br, di));
        zi[2 + hf] = roundSmall8<2>(add8(bi, dr));
        zr[6 + hf] = roundSmall8<2>(add8(br, di));
        zi[6 + hf] = roundSmall8<2>(sub8(bi, dr));
    }
}

// saturate(v * 512, 2^31 - 1) of 32-bit values below 2^31 in magnitude (the narrow transform's sums):
// within +-(2^22 - 1) the shift, beyond it the limit of v's sign (the shifted -2^22 is -2^31, one
// below the limit, so it takes the limit too).
CODECPACK_AVX2_INLINE __m256i times512Saturated(__m256i v) {
    const __m256i limit = _mm256_sign_epi32(_mm256_set1_epi32(0x7FFFFFFF), v);
    const __m256i beyond = _mm256_cmpgt_epi32(_mm256_abs_epi32(v), _mm256_set1_epi32((1 << 22) - 1));
    return _mm256_blendv_epi8(_mm256_slli_epi32(v, 9), limit, beyond);
}

// synthesisTransform for bands within +-(2^29 - 1) (the bounds above), the same values.
CODECPACK_AVX2_INLINE void synthesisTransformNarrow(const int32_t* real, const int32_t* imag, int32_t* v) {
    const QmfLaneTables& t = qmfLaneTables();
    const __m256i evenFirst = _mm256_setr_epi32(0, 2, 4, 6, 7, 5, 3, 1);
    const __m256i oddFirst = _mm256_setr_epi32(7, 5, 3, 1, 0, 2, 4, 6);
    __m256i zr[8], zi[8];
    for (int i = 0; i < 8; ++i) {
        // Inputs n = 4 i..4 i + 3. The real parts' transform rotates (x[2n], -x[63 - 2n]), the reversed
        // imaginary parts' one (y[63 - 2n], -y[2n]) for y the imaginary parts: a holds the first of
        // each pair, b the second (the negation is in the rotation's signs).
        const __m256i hereR = x86::load(real + 8 * i), thereR = x86::load(real + 56 - 8 * i);
        const __m256i hereI = x86::load(imag + 8 * i), thereI = x86::load(imag + 56 - 8 * i);
        const __m256i a = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(hereR, thereI, 0xAA), evenFirst);
        const __m256i b = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(hereI, thereR, 0xAA), oddFirst);
        const __m256i aOdd = _mm256_srli_epi64(a, 32), bOdd = _mm256_srli_epi64(b, 32);
        zr[i] = round33x8(dot8(a, aOdd, t.preC[i], b, bOdd, t.preS[i], false));
        zi[i] = round33x8(dot8(a, aOdd, t.preS[i], b, bOdd, t.preC[i], true));
    }
    __m256i fr[8], fi[8];
    fft32x8(t, zr, zi, fr, fi);
    // Rotated back: y[2k] = c and y[63 - 2k] = -s for the real parts' transform (low halves), d and -e
    // for the imaginary ones' (high halves). V[2k] = d - c, V[63 - 2k] = e + s, V[64 + 2k] = e - s,
    // V[127 - 2k] = c + d, each times 512.
    __m256i ac[8], db[8];
    const __m256i lowNegated = _mm256_setr_epi32(-1, -1, -1, -1, 1, 1, 1, 1);
    for (int g = 0; g < 8; ++g) {
        const __m256i frOdd = _mm256_srli_epi64(fr[g], 32), fiOdd = _mm256_srli_epi64(fi[g], 32);
        const __m256i c = round31x8(dot8(fr[g], frOdd, t.postC[g], fi[g], fiOdd, t.postS[g], false));
        const __m256i s = round31x8(dot8(fr[g], frOdd, t.postS[g], fi[g], fiOdd, t.postC[g], true));
        const __m256i cSwapped = _mm256_permute4x64_epi64(c, 0x4E),
                      sSwapped = _mm256_permute4x64_epi64(s, 0x4E);
        // [d - c | c + d] and [e - s | s + e]: the swapped halves plus [-c | d] and [-s | e].
        ac[g] = times512Saturated(add8(cSwapped, _mm256_sign_epi32(c, lowNegated)));
        db[g] = times512Saturated(add8(sSwapped, _mm256_sign_epi32(s, lowNegated)));
    }
    // V[2k] = a[k], V[2k + 1] = b[31 - k]; above, d and c likewise (k = 8 q..8 q + 7 at a time).
    for (int q = 0; q < 4; ++q) {
        const __m256i a = _mm256_permute2x128_si256(ac[2 * q], ac[2 * q + 1], 0x20);
        const __m256i c = _mm256_permute2x128_si256(ac[6 - 2 * q], ac[7 - 2 * q], 0x31);
        const __m256i d = _mm256_permute2x128_si256(db[2 * q], db[2 * q + 1], 0x20);
        const __m256i b = _mm256_permute2x128_si256(db[6 - 2 * q], db[7 - 2 * q], 0x31);
        interleaveBack(a, b, v + 16 * q);
        interleaveBack(d, c, v + 64 + 16 * q);
    }
}

// sbrAnalysisTransform of the plain code.
CODECPACK_AVX2_INLINE uint32_t analysisTransform(const int32_t* u, uint32_t uMag, int32_t kx, int32_t* re,
                                                 int32_t* im) {
    const QmfWindowTables& t = qmfWindowTables();
    kx = std::clamp(kx, 0, 32);
    // Bands from kx on are zero: the groups below write theirs, whole groups above are cleared here.
    for (int k = (kx + 3) / 4 * 4; k < 32; k += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(re + k), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(im + k), _mm_setzero_si128());
    }
    if (kx == 0) return 0;
    const int32_t up = sbrAnalysisUpShift(uMag);
    const __m128i upCount = _mm_cvtsi32_si128(up);
    W zr[8], zi[8];
    for (int i = 0; i < 8; ++i) {
        // m = 4 i..4 i + 3: u[2m] in the even words, u[2m + 1] in the odd ones.
        const W row = _mm256_sll_epi32(x86::load(u + 8 * i), upCount);
        const W odd = _mm256_srli_epi64(row, 32);
        const W c = load4(t.anaPreC + 4 * i), sn = load4(t.anaPreS + 4 * i);
        zr[i] = round33x4(sub4(mul32x4(row, c), mul32x4(odd, sn)));
        zi[i] = round33x4(add4(mul32x4(row, sn), mul32x4(odd, c)));
    }
    W fr[8], fi[8];
    fft32x4(zr, zi, fr, fi);
    __m128i mags = _mm_setzero_si128();
    for (int g = 0; 4 * g < kx; ++g) {
        // z[31 - k]: four values from the other end, reversed.
        const W pr = fr[g], pi = fi[g], qr = reverse4(fr[7 - g]), qi = reverse4(fi[7 - g]);
        const W er = add4(pr, qr), ei = sub4(pi, qi), dr = sub4(pr, qr), di = add4(pi, qi);
        const W oc = load4(t.anaOddC + 4 * g), os = load4(t.anaOddS + 4 * g);
        // The FFT divides by 32, so its outputs stay within the modulus of its inputs, 2^29.5 (1 + 2^-31)
        // + 0.71, and three roundings of 0.71 more (its two stages and the twiddles): below 759250130.
        // So e and d, sums of two, are 32-bit values (below 1518500260), and so is the rotated odd part
        // o (its magnitude is d's, rounded): every product below takes two 32-bit factors, and
        // (e + o) p, whose sum passes 32 bits, is e p + o p. Its sums stay below 2^62.5.
        const W orr = roundFit4<31>(add4(mul32x4(di, oc), mul32x4(dr, os)));
        const W ori = roundFit4<31>(sub4(mul32x4(di, os), mul32x4(dr, oc)));
        const W pc = load4(t.anaPostC + 4 * g), ps = load4(t.anaPostS + 4 * g);
        const W grpc = add4(mul32x4(er, pc), mul32x4(orr, pc)),
                grps = add4(mul32x4(er, ps), mul32x4(orr, ps));
        const W gipc = add4(mul32x4(ei, pc), mul32x4(ori, pc)),
                gips = add4(mul32x4(ei, ps), mul32x4(ori, ps));
        const __m128i xr = roundHigh4(sub4(grpc, gips), 32 + up);
        const __m128i xi = roundHigh4(add4(grps, gipc), 32 + up);
        const __m128i m = _mm_cmpgt_epi32(_mm_set1_epi32(kx - 4 * g), _mm_setr_epi32(0, 1, 2, 3));
        // Bands from kx on are zero: whole stores of the masked values (a masked store costs more).
        _mm_storeu_si128(reinterpret_cast<__m128i*>(re + 4 * g), _mm_and_si128(m, xr));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(im + 4 * g), _mm_and_si128(m, xi));
        mags = _mm_or_si128(mags, _mm_and_si128(m, _mm_or_si128(_mm_abs_epi32(xr), _mm_abs_epi32(xi))));
    }
    mags = _mm_or_si128(mags, _mm_unpackhi_epi64(mags, mags));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(mags, _mm_srli_epi64(mags, 32))));
}

}  // namespace

CODECPACK_TARGET_AVX2 void sbrSynthesisFrameAvx2(SbrQmfSynthesis& s, const int32_t (*re)[64],
                                                 const int32_t (*im)[64], const int32_t* bands, bool limit,
                                                 int16_t* pcm, int32_t pos, int32_t stride) {
    const QmfWindowTables& t = qmfWindowTables();
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i narrowTop = _mm256_set1_epi32(kSbrSynthesisLimit);
    const __m256i narrowBottom = _mm256_set1_epi32(-kSbrSynthesisLimit);
    const __m256i sumOffset = _mm256_set1_epi32(1 << 21);  // the window sums' offset of 2^32, divided by 2^11
    alignas(32) int32_t lr[64], li[64], out[64];
    for (int32_t slot = 0; slot < 32; ++slot) {
        // The bands in use (limited when asked), zero above them. The 32-bit transform's bounds hold for
        // bands within the limit; the stereo stage's, which come unlimited, may pass it.
        const __m256i count = _mm256_set1_epi32(std::clamp(bands[slot], 0, 64));
        bool narrow = true;
        if (limit) {
            for (int k = 0; k < 64; k += 8) {
                const __m256i kept = _mm256_cmpgt_epi32(count, _mm256_add_epi32(_mm256_set1_epi32(k), lane));
                x86::store(lr + k,
                           _mm256_and_si256(
                               kept, _mm256_min_epi32(_mm256_max_epi32(x86::load(re[slot] + k), narrowBottom),
                                                      narrowTop)));
                x86::store(li + k,
                           _mm256_and_si256(
                               kept, _mm256_min_epi32(_mm256_max_epi32(x86::load(im[slot] + k), narrowBottom),
                                                      narrowTop)));
            }
        } else {
            __m256i outside = _mm256_setzero_si256();
            for (int k = 0; k < 64; k += 8) {
                const __m256i kept = _mm256_cmpgt_epi32(count, _mm256_add_epi32(_mm256_set1_epi32(k), lane));
                const __m256i r = _mm256_and_si256(kept, x86::load(re[slot] + k));
                const __m256i i = _mm256_and_si256(kept, x86::load(im[slot] + k));
                x86::store(lr + k, r);
                x86::store(li + k, i);
                outside = _mm256_or_si256(
                    outside, _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(r, narrowTop),
                                                             _mm256_cmpgt_epi32(narrowBottom, r)),
                                             _mm256_or_si256(_mm256_cmpgt_epi32(i, narrowTop),
                                                             _mm256_cmpgt_epi32(narrowBottom, i))));
            }
            narrow = _mm256_testz_si256(outside, outside);
        }
        int32_t* v = sbrQmfSynthesisAdvance(s);
        if (narrow)
            synthesisTransformNarrow(lr, li, v);
        else
            synthesisTransform(lr, li, v);
        // floor(sum / 2^11) fits in 32 bits; its low word, less the offset, is the output.
        for (int n = 0; n < 64; n += 8)
            x86::store(out + n, _mm256_sub_epi32(synthesisWindowed8(v + n, t, n), sumOffset));
        int16_t* o = pcm + pos + 64 * slot * stride;
        if (stride == 1) {
            for (int n = 0; n < 64; n += 16) {
                const __m256i packed = _mm256_packs_epi32(toPcm8(out + n), toPcm8(out + n + 8));
                x86::store(o + n, _mm256_permute4x64_epi64(packed, 0xD8));
            }
        } else if (stride == 2) {
            // Every other 16-bit place: the low halves of 32-bit values, the other channel's kept. A
            // register spans one place past the slot's last sample, which may lie past the block: the
            // last eight go one by one.
            for (int n = 0; n < 56; n += 8)
                x86::store(o + 2 * n, _mm256_blend_epi16(x86::load(o + 2 * n), toPcm8(out + n), 0x55));
            for (int n = 56; n < 64; ++n) o[2 * n] = timeToPcm(out[n]);
        } else {
            for (int n = 0; n < 64; ++n) o[n * stride] = timeToPcm(out[n]);
        }
    }
}

CODECPACK_TARGET_AVX2 void sbrAnalysisFrameAvx2(SbrQmfAnalysis& a, const int32_t* core, int32_t kx,
                                                int32_t (*re)[64], int32_t (*im)[64], uint32_t* headroom) {
    const QmfWindowTables& t = qmfWindowTables();
    const __m256i back = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i top = _mm256_set1_epi32((1 << 30) - 1), bottom = _mm256_set1_epi32(-((1 << 30) - 1));
    const __m256i limit = _mm256_set1_epi32((1 << 27) - 1), negLimit = _mm256_set1_epi32(-((1 << 27) - 1));
    alignas(32) int32_t u[64];
    for (int32_t slot = 0; slot < 32; ++slot) {
        // Bands 32..63 are zero (vector stores: a string store's start-up costs more).
        for (int k = 32; k < 64; k += 8) {
            x86::store(re[slot] + k, _mm256_setzero_si256());
            x86::store(im[slot] + k, _mm256_setzero_si256());
        }
        int32_t* x = sbrQmfAnalysisAdvance(a);
        // x[31 - n]: the finer core times 8 within +-(2^30 - 1), newest first; values beyond
        // +-(2^27 - 1) give the limits.
        for (int h = 0; h < 4; ++h) {
            const __m256i y = x86::load(core + 32 * slot + 8 * h);
            __m256i q = _mm256_slli_epi32(y, 3);
            q = _mm256_blendv_epi8(q, top, _mm256_cmpgt_epi32(y, limit));
            q = _mm256_blendv_epi8(q, bottom, _mm256_cmpgt_epi32(negLimit, y));
            x86::store(x + 24 - 8 * h, _mm256_permutevar8x32_epi32(q, back));
        }
        __m256i mags = _mm256_setzero_si256();
        for (int n = 0; n < 64; n += 8) {
            const __m256i joined = analysisWindowed8(x + n, t.analysis, n);
            x86::store(u + n, joined);
            mags = _mm256_or_si256(mags, _mm256_abs_epi32(joined));
        }
        const __m128i m4 = _mm_or_si128(_mm256_castsi256_si128(mags), _mm256_extracti128_si256(mags, 1));
        const __m128i m2 = _mm_or_si128(m4, _mm_unpackhi_epi64(m4, m4));
        const auto uMag = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(m2, _mm_srli_epi64(m2, 32))));
        headroom[slot < 24 ? 0 : 1] |= analysisTransform(u, uMag, kx, re[slot], im[slot]);
    }
}

}  // namespace codecpack::aac

#endif
