// The AVX2 forms of the inverse transform's kernels (WmaKernels.h): the FFT's stages with four
// butterflies a step, two stages a pass and the last two in one pass with the bit-reversed reordering,
// and the DCT-IV's pre- and post-rotations over four points and their mirrors a step, the
// pre-rotation taken into the first two stages of the FFT of this file. Each 32 x 32-bit
// product is the exact 64-bit product, shifted and cut to 32 bits before the sums as the plain code
// does, and the halvings, sums and differences wrap the same way; the small sizes are the plain code.
// So both give the plain forms' bits. The AVX-512 forms run the same operations on twice the lanes.
// Over 1,000 lines: both levels' FFT and DCT-IV read the same table rows through one look-up and
// share their butterflies, so they stay together.
#include "cpu.h"

#if defined(CODECPACK_X86)

#include <array>
#include <cstdint>

#include "WmaKernels.h"
#include "WmaTransform.h"
#include "WmaX86.h"

namespace codecpack::wma {
namespace {

using namespace x86;

// The table rows the vector forms read, looked up once per process, so that a transform of a few
// hundred words does not spend its start on a dozen look-ups: per FFT stage of span 2^q its factors
// and sines, and per DCT-IV size 2^l its rotations, the scale the subframes pass for that size
// with its rotation word and shift, and the pre-rotation already times that word. Null as the tables
// give them.
struct WideRows {
    static constexpr int32_t kLog2Limit = 14;
    std::array<const int32_t*, kLog2Limit> stage{};
    std::array<const int32_t*, kLog2Limit> stageSines{};
    std::array<const int32_t*, kLog2Limit> pre{};
    std::array<const int32_t*, kLog2Limit> post{};
    std::array<const int32_t*, kLog2Limit> postSines{};
    std::array<const int32_t*, kLog2Limit> scaled{};
    std::array<const int32_t*, kLog2Limit> scaledSines{};
    std::array<int32_t, kLog2Limit> unitScale{};
    std::array<int32_t, kLog2Limit> unitWord{};
    std::array<int32_t, kLog2Limit> unitShift{};

    WideRows() {
        for (int32_t q = 1; q < kLog2Limit; ++q) {
            stage[q] = wma_fft_stage_factors(q);
            stageSines[q] = wma_fft_stage_sines(q);
        }
        for (int32_t l = 0; l < kLog2Limit; ++l) {
            const int32_t n = 1 << l;
            if (wma_dct_log2_size(n) != l) continue;
            pre[l] = wma_dct_pre_rotation(l);
            post[l] = wma_dct_post_rotation(l);
            postSines[l] = wma_dct_post_rotation_sines(l);
            unitScale[l] = ((1 << 30) / n) * 2;
            unitWord[l] = wma_dct_rotation_scale(unitScale[l], n, &unitShift[l]);
            scaled[l] = wma_dct_scaled_pre_rotation(l, unitWord[l]);
            scaledSines[l] = wma_dct_scaled_pre_rotation_sines(l, unitWord[l]);
        }
    }
};

// The rows' first build, apart from wideRows so that the calls after it pay only the check of the
// reference: built once, thread-safe, read-only afterwards.
[[gnu::noinline]] const WideRows& builtWideRows() {
    static const WideRows rows;
    return rows;
}

inline const WideRows& wideRows() {
    static const WideRows& rows = builtWideRows();
    return rows;
}

// v's low `bits` bits in reverse order: the block a point of the bit-reversed order moves to.
inline int32_t reverseBits(int32_t v, int32_t bits) {
    int32_t r = 0;
    for (int32_t i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
    return r;
}

// The reversal of v + 1 in `bits` bits, from r, the reversal of v: the carry of the increment runs
// down from the top bit.
inline int32_t nextReversed(int32_t r, int32_t bits) {
    int32_t bit = bits > 0 ? 1 << (bits - 1) : 0;
    for (; (r & bit) != 0; bit >>= 1) r ^= bit;
    return r | bit;
}

// Four complex products z * w of interleaved (re, im) words: re = (zr wr >> S) - (zi wi >> S),
// im = (zr wi >> S) + (zi wr >> S), each 64-bit product shifted before it is cut to 32 bits.
template <int Shift>
WMA_AVX2_INLINE __m256i complexMul(__m256i z, __m256i w) {
    const __m256i zi = _mm256_srli_epi64(z, 32);
    const __m256i wi = _mm256_srli_epi64(w, 32);
    if constexpr (Shift == 32) {
        // The high words of the products are the 32-bit lanes' odd words: the difference and the sum
        // of those words are the parts, the real one moved to its even word.
        const __m256i re = _mm256_sub_epi32(_mm256_mul_epi32(z, w), _mm256_mul_epi32(zi, wi));
        const __m256i im = _mm256_add_epi32(_mm256_mul_epi32(z, wi), _mm256_mul_epi32(zi, w));
        return _mm256_blend_epi32(_mm256_shuffle_epi32(re, _MM_SHUFFLE(3, 3, 1, 1)), im, 0xAA);
    }
    const __m256i rr = _mm256_srli_epi64(_mm256_mul_epi32(z, w), Shift);
    const __m256i ii = _mm256_srli_epi64(_mm256_mul_epi32(zi, wi), Shift);
    const __m256i ri = _mm256_srli_epi64(_mm256_mul_epi32(z, wi), Shift);
    const __m256i ir = _mm256_srli_epi64(_mm256_mul_epi32(zi, w), Shift);
    const __m256i re = _mm256_sub_epi64(rr, ii);
    const __m256i im = _mm256_add_epi64(ri, ir);
    return joinHalves(re, im);
}

// The inverse transform's factors: the sines negated.
WMA_AVX2_INLINE __m256i conjugate(__m256i w) {
    return _mm256_blend_epi32(w, _mm256_sub_epi32(_mm256_setzero_si256(), w), 0xAA);
}

// One butterfly of a halving stage on four points: a = a/2 + b/2, b = (a/2 - b/2) * w.
WMA_AVX2_INLINE void halvingButterfly(__m256i& a, __m256i& b, __m256i w) {
    const __m256i x = _mm256_srai_epi32(a, 1);
    const __m256i y = _mm256_srai_epi32(b, 1);
    a = _mm256_add_epi32(x, y);
    b = complexMul<30>(_mm256_sub_epi32(x, y), w);
}

// Complex order reversed in a register (four points).
WMA_AVX2_INLINE __m256i reversePoints(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(6, 7, 4, 5, 2, 3, 0, 1));
}

// Rotation factors times the DCT-IV's scale word: 2 * high32(w * u) for both halves.
WMA_AVX2_INLINE __m256i scaledFactors(const int32_t* w, __m256i u) {
    const __m256i f = load(w);
    const __m256i re = _mm256_srli_epi64(_mm256_mul_epi32(f, u), 32);
    const __m256i im = _mm256_mul_epi32(_mm256_srli_epi64(f, 32), u);
    const __m256i both = _mm256_blend_epi32(re, im, 0xAA);
    return _mm256_add_epi32(both, both);
}

// One halving stage of span 2 half (half >= 4), four butterflies a step.
WMA_AVX2_INLINE void halvingStage(const WideRows& rows, int32_t* data, int32_t points, int32_t q,
                                  bool inverse) {
    const int32_t half = 1 << (q - 1);
    const int32_t* factors = rows.stage[q];
    for (int32_t g = 0; g < points; g += 2 * half) {
        int32_t* a = data + 2 * g;
        int32_t* b = a + 2 * half;
        for (int32_t j = 0; j < half; j += 4) {
            __m256i w = load(factors + 2 * j);
            if (inverse) w = conjugate(w);
            __m256i x = load(a + 2 * j);
            __m256i y = load(b + 2 * j);
            halvingButterfly(x, y, w);
            store(a + 2 * j, x);
            store(b + 2 * j, y);
        }
    }
}

// The stages of spans 4 and 2, the reordering and the inverse's division.
WMA_AVX2_INLINE void finishFft(const WideRows& rows, int32_t* data, int32_t m, bool inverse) {
    const int32_t points = 1 << m;
    // Span 4: two groups a step, their first halves in one register and their second in another.
    {
        __m256i w =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.stage[2])));
        if (inverse) w = conjugate(w);
        for (int32_t g = 0; g < points; g += 8) {
            int32_t* p = data + 2 * g;
            const __m256i r0 = load(p);
            const __m256i r1 = load(p + 8);
            __m256i x = _mm256_permute2x128_si256(r0, r1, 0x20);
            __m256i y = _mm256_permute2x128_si256(r0, r1, 0x31);
            halvingButterfly(x, y, w);
            store(p, _mm256_permute2x128_si256(x, y, 0x20));
            store(p + 8, _mm256_permute2x128_si256(x, y, 0x31));
        }
    }
    // Span 2, without halving: (x0, x1) -> (x0 + x1, x0 - x1), wrapping.
    for (int32_t g = 0; g < points; g += 4) {
        const __m256i x = load(data + 2 * g);
        const __m256i swapped = _mm256_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
        store(data + 2 * g,
              _mm256_blend_epi32(_mm256_add_epi32(x, swapped), _mm256_sub_epi32(swapped, x), 0xCC));
    }
    wma_fft_bit_reverse(data, points);
    if (inverse) {
        // Division by 2^m rounding toward zero, as integer division does.
        const __m256i bias = _mm256_set1_epi32(points - 1);
        const __m128i count = _mm_cvtsi32_si128(m);
        for (int32_t i = 0; i < 2 * points; i += 8) {
            const __m256i x = load(data + i);
            const __m256i t = _mm256_and_si256(_mm256_srai_epi32(x, 31), bias);
            store(data + i, _mm256_sra_epi32(_mm256_add_epi32(x, t), count));
        }
    }
}

// A halving butterfly on four points with the factors of points j..j+3 read from their stage row as
// they lie and from the row of their sines (the sines in the even words, where the products read
// them). Each imaginary part is the high word of its product shifted left by 2, the same bits as the
// low word of the product shifted right by 30, so the 32-bit sums land in the odd words directly.
template <bool Inverse>
WMA_AVX2_INLINE void halvingButterflyRows(__m256i& a, __m256i& b, const int32_t* factors,
                                          const int32_t* sines) {
    __m256i w = load(factors);
    __m256i wi = load(sines);
    if constexpr (Inverse) {
        w = conjugate(w);
        wi = _mm256_sub_epi32(_mm256_setzero_si256(), wi);
    }
    const __m256i x = _mm256_srai_epi32(a, 1);
    const __m256i y = _mm256_srai_epi32(b, 1);
    a = _mm256_add_epi32(x, y);
    const __m256i z = _mm256_sub_epi32(x, y);
    const __m256i zi = _mm256_shuffle_epi32(z, _MM_SHUFFLE(3, 3, 1, 1));
    const __m256i re = _mm256_sub_epi32(_mm256_srli_epi64(_mm256_mul_epi32(z, w), 30),
                                        _mm256_srli_epi64(_mm256_mul_epi32(zi, wi), 30));
    const __m256i im = _mm256_add_epi32(_mm256_slli_epi64(_mm256_mul_epi32(z, wi), 2),
                                        _mm256_slli_epi64(_mm256_mul_epi32(zi, w), 2));
    b = _mm256_blend_epi32(re, im, 0xAA);
}

// Stages q and q - 1 (q >= 4) in one pass: the four points j, j + quarter, j + half and
// j + half + quarter of a group meet only each other in the two stages, so each point goes through
// the same two butterflies as two passes would give it.
template <bool Inverse>
WMA_AVX2_INLINE void halvingStagePair(const WideRows& rows, int32_t* data, int32_t points, int32_t q) {
    const int32_t half = 1 << (q - 1);
    const int32_t quarter = half / 2;
    const int32_t* outer = rows.stage[q];
    const int32_t* inner = rows.stage[q - 1];
    const int32_t* outerSines = rows.stageSines[q];
    const int32_t* innerSines = rows.stageSines[q - 1];
    for (int32_t g = 0; g < points; g += 2 * half) {
        int32_t* a = data + 2 * g;
        for (int32_t j = 0; j < quarter; j += 4) {
            int32_t* p0 = a + 2 * j;
            int32_t* p1 = p0 + 2 * quarter;
            int32_t* p2 = p0 + 2 * half;
            int32_t* p3 = p1 + 2 * half;
            __m256i x0 = load(p0);
            __m256i x1 = load(p1);
            __m256i x2 = load(p2);
            __m256i x3 = load(p3);
            halvingButterflyRows<Inverse>(x0, x2, outer + 2 * j, outerSines + 2 * j);
            halvingButterflyRows<Inverse>(x1, x3, outer + 2 * (j + quarter), outerSines + 2 * (j + quarter));
            halvingButterflyRows<Inverse>(x0, x1, inner + 2 * j, innerSines + 2 * j);
            halvingButterflyRows<Inverse>(x2, x3, inner + 2 * j, innerSines + 2 * j);
            store(p0, x0);
            store(p1, x1);
            store(p2, x2);
            store(p3, x3);
        }
    }
}

// The FFT's last two stages (spans 4 and 2) fused with its bit-reversed reordering and the inverse's
// division, for 2^m points, m >= 4. A point's index splits into its top two bits a, the middle m - 4
// bits b and its low two bits c, and it moves to (rev c, rev b, rev a). So the four rows a of four
// points c of block b, transposed, are the rows of block rev b; the two stages pair points of one row,
// so after the transpose they pair whole registers (one point of every row). Their factors are 1 and
// -i (i for the inverse), exact as the products give them, so nothing is multiplied.
template <bool Inverse>
class FftTailRows {
public:
    WMA_AVX2_INLINE FftTailRows(int32_t* data, int32_t m) : data_(data), m_(m), rowStride_(2 << (m - 2)) {
        bias_ = _mm256_set1_epi32((1 << m) - 1);
        count_ = _mm_cvtsi32_si128(m);
    }

    WMA_AVX2_INLINE void run() {
        const int32_t middleBits = m_ - 4;
        const int32_t blocks = 1 << middleBits;
        // r runs through the reversed block numbers as b counts up.
        for (int32_t b = 0, r = 0; b < blocks; ++b, r = nextReversed(r, middleBits)) {
            if (r < b) continue;
            __m256i x[4];
            load(b, x);
            if (r == b) {
                store(b, x);
                continue;
            }
            __m256i y[4];
            load(r, y);
            store(r, x);
            store(b, y);
        }
    }

private:
    static constexpr int32_t kReverse2[4] = {0, 2, 1, 3};

    // d * -i (forward) or d * i (inverse): the words swapped, one of them negated, as the product
    // with the factor (0, -+2^30) gives them exactly.
    static WMA_AVX2_INLINE __m256i quarterTurn(__m256i d) {
        const __m256i s = _mm256_shuffle_epi32(d, _MM_SHUFFLE(2, 3, 0, 1));
        return _mm256_blend_epi32(s, _mm256_sub_epi32(_mm256_setzero_si256(), s), Inverse ? 0x55 : 0xAA);
    }

    // Rows rev(k) of block `block` into x[k], transposed (x[c] holds point c of every row), through
    // the two stages.
    WMA_AVX2_INLINE void load(int32_t block, __m256i* x) const {
        const int32_t* base = data_ + 8 * block;
        __m256i r[4];
        for (int k = 0; k < 4; ++k) r[k] = codecpack::wma::x86::load(base + kReverse2[k] * rowStride_);
        codecpack::x86::transpose4x64(r, x);
        // Span 4: factors 1 and -i, with the halving.
        for (int c = 0; c < 2; ++c) {
            const __m256i a = _mm256_srai_epi32(x[c], 1);
            const __m256i b = _mm256_srai_epi32(x[c + 2], 1);
            x[c] = _mm256_add_epi32(a, b);
            const __m256i d = _mm256_sub_epi32(a, b);
            x[c + 2] = c == 0 ? d : quarterTurn(d);
        }
        // Span 2, without halving, wrapping.
        for (int c = 0; c < 4; c += 2) {
            const __m256i sum = _mm256_add_epi32(x[c], x[c + 1]);
            x[c + 1] = _mm256_sub_epi32(x[c], x[c + 1]);
            x[c] = sum;
        }
        if constexpr (Inverse) {
            // Division by 2^m rounding toward zero, as integer division does.
            for (int k = 0; k < 4; ++k) {
                const __m256i t = _mm256_and_si256(_mm256_srai_epi32(x[k], 31), bias_);
                x[k] = _mm256_sra_epi32(_mm256_add_epi32(x[k], t), count_);
            }
        }
    }

    // Register c to row rev(c) of block `block`.
    WMA_AVX2_INLINE void store(int32_t block, const __m256i* x) const {
        int32_t* base = data_ + 8 * block;
        for (int c = 0; c < 4; ++c) codecpack::wma::x86::store(base + kReverse2[c] * rowStride_, x[c]);
    }

    int32_t* data_;
    int32_t m_;
    int32_t rowStride_;  // words between rows a and a + 1
    __m256i bias_;
    __m128i count_;
};

// The stages of 2^m points, m >= 3, from stage `from` on (the ones above it already done, in
// pairs from m, so that `from` is m or m less an even count): two a pass down to span 8, then the
// last two with the reordering in one pass.
template <bool Inverse>
WMA_AVX2_INLINE void fftRows(const WideRows& rows, int32_t* data, int32_t m, int32_t from) {
    if (m < 4) {
        halvingStage(rows, data, 1 << m, 3, Inverse);
        finishFft(rows, data, m, Inverse);
        return;
    }
    int32_t q = from;
    for (; q >= 4; q -= 2) halvingStagePair<Inverse>(rows, data, 1 << m, q);
    if (q == 3) halvingStage(rows, data, 1 << m, 3, Inverse);
    FftTailRows<Inverse>(data, m).run();
}

// The AVX-512 forms of the helpers above, on eight points a register. Eight complex products as
// complexMul gives four. The odd words reach the products' low halves by a
// shuffle, and each imaginary part is taken from the high half of its product shifted left by
// 32 - Shift (the same bits as the low half of the product shifted right by Shift), so the 32-bit sum
// lands in the odd words directly: fewer shifts, which are the stage's narrowest port.
template <int Shift>
WMA_AVX512_INLINE __m512i complexMulWide(__m512i z, __m512i w) {
    const __m512i zi = _mm512_shuffle_epi32(z, _MM_PERM_DDBB);
    const __m512i wi = _mm512_shuffle_epi32(w, _MM_PERM_DDBB);
    const __m512i re = _mm512_sub_epi32(_mm512_srli_epi64(_mm512_mul_epi32(z, w), Shift),
                                        _mm512_srli_epi64(_mm512_mul_epi32(zi, wi), Shift));
    const __m512i im = _mm512_add_epi32(_mm512_slli_epi64(_mm512_mul_epi32(z, wi), 32 - Shift),
                                        _mm512_slli_epi64(_mm512_mul_epi32(zi, w), 32 - Shift));
    return _mm512_mask_blend_epi32(0xAAAA, re, im);
}

WMA_AVX512_INLINE __m512i scaledFactorsWide(const int32_t* w, __m512i u) {
    const __m512i f = _mm512_loadu_si512(w);
    const __m512i re = _mm512_srli_epi64(_mm512_mul_epi32(f, u), 32);
    const __m512i im = _mm512_mul_epi32(_mm512_srli_epi64(f, 32), u);
    const __m512i both = _mm512_mask_blend_epi32(0xAAAA, re, im);
    return _mm512_add_epi32(both, both);
}

// The Q32 products of eight points z and their factors as complexMul<32> forms them, without moving
// the parts into place: the real parts in `re`'s odd words, the imaginary parts in `im`'s (the
// products' high words). `wi` holds the sines in the even words. The callers place the parts with one
// selection of words, which also takes any reordering they need.
WMA_AVX512_INLINE void productsWide(__m512i z, __m512i w, __m512i wi, __m512i& re, __m512i& im) {
    const __m512i zi = _mm512_shuffle_epi32(z, _MM_PERM_DDBB);
    re = _mm512_sub_epi32(_mm512_mul_epi32(z, w), _mm512_mul_epi32(zi, wi));
    im = _mm512_add_epi32(_mm512_mul_epi32(z, wi), _mm512_mul_epi32(zi, w));
}

// Word selections for _mm512_permutex2var_epi32 (indices 16 and up pick from the second register).
// Every point's odd words of two registers as (first, second): the parts of productsWide in place.
WMA_AVX512_INLINE __m512i partsInPlace() {
    return _mm512_setr_epi32(1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11, 27, 13, 29, 15, 31);
}
// The even words of the first register's points with the odd words of the second's in reverse point
// order: each of eight points beside its mirror's second word.
WMA_AVX512_INLINE __m512i evensWithMirroredOdds() {
    return _mm512_setr_epi32(0, 31, 2, 29, 4, 27, 6, 25, 8, 23, 10, 21, 12, 19, 14, 17);
}
// The odd words of the first register with those of the second in reverse point order.
WMA_AVX512_INLINE __m512i oddsWithMirroredOdds() {
    return _mm512_setr_epi32(1, 31, 3, 29, 5, 27, 7, 25, 9, 23, 11, 21, 13, 19, 15, 17);
}

// The pre-rotation of the eight points z (each its own first word and its mirror's second), stored
// at point `at`: the factors from their scaled table when there is one.
WMA_AVX512_INLINE void preRotateWide(int32_t* data, __m512i z, int32_t at, const int32_t* scaled,
                                     const int32_t* scaledSines, const int32_t* pre, __m512i u,
                                     __m512i parts) {
    __m512i w;
    __m512i wi;
    if (scaled != nullptr) {
        w = _mm512_loadu_si512(scaled + 2 * at);
        wi = _mm512_loadu_si512(scaledSines + 2 * at);
    } else {
        w = scaledFactorsWide(pre + 2 * at, u);
        wi = _mm512_shuffle_epi32(w, _MM_PERM_DDBB);
    }
    __m512i re, im;
    productsWide(z, w, wi, re, im);
    const __m512i r = _mm512_permutex2var_epi32(re, parts, im);
    _mm512_storeu_si512(data + 2 * at, _mm512_add_epi32(r, r));
}

// `Shifted` false: the scale needed no halving, so the shift by 0 is left out.
template <bool Shifted>
WMA_AVX512_INLINE __m512i finishRotationWide(__m512i p, __m128i shift, __m512i& bits) {
    p = _mm512_add_epi32(p, p);
    p = _mm512_mask_sub_epi32(p, 0xAAAA, _mm512_setzero_si512(), p);
    if constexpr (Shifted) p = _mm512_sll_epi32(p, shift);
    bits = _mm512_or_si512(bits, _mm512_abs_epi32(p));
    return p;
}

// The shift after the rotation: `Post` 0 none, 1 left, 2 right (arithmetic).
template <int Post>
WMA_AVX2_INLINE __m256i shiftAfter(__m128i count, __m256i p) {
    if constexpr (Post == 1) return _mm256_sll_epi32(p, count);
    if constexpr (Post == 2) return _mm256_sra_epi32(p, count);
    return p;
}

template <int Post>
WMA_AVX512_INLINE __m512i shiftAfterWide(__m128i count, __m512i p) {
    if constexpr (Post == 1) return _mm512_sll_epi32(p, count);
    if constexpr (Post == 2) return _mm512_sra_epi32(p, count);
    return p;
}

// The post-rotation of points k and their mirrors, eight a step; the OR of the outputs' magnitudes
// before the shift after it (`Post` as dctIvBody's). Both blocks are multiplied in memory order; the
// real part of a point and minus the imaginary part of its mirror share a point of the output, so one
// selection of words per block puts every part in place.
template <bool Shifted, int Post>
WMA_AVX512_INLINE __m512i postRotateWide(int32_t* data, const int32_t* post, const int32_t* sines, int32_t n,
                                         int32_t extraShift, int32_t after) {
    const int32_t half = n / 2;
    const int32_t quarter = n / 4;
    const __m512i select = oddsWithMirroredOdds();
    const __m128i shift = _mm_cvtsi32_si128(extraShift);
    const __m128i afterShift = _mm_cvtsi32_si128(after);
    __m512i bits = _mm512_setzero_si512();
    for (int32_t k = 0; k < quarter; k += 8) {
        const int32_t mirror = half - 8 - k;
        __m512i reF, imF, reM, imM;
        productsWide(_mm512_loadu_si512(data + 2 * k), _mm512_loadu_si512(post + 2 * k),
                     _mm512_loadu_si512(sines + 2 * k), reF, imF);
        productsWide(_mm512_loadu_si512(data + 2 * mirror), _mm512_loadu_si512(post + 2 * mirror),
                     _mm512_loadu_si512(sines + 2 * mirror), reM, imM);
        const __m512i pf = _mm512_permutex2var_epi32(reF, select, imM);
        const __m512i pm = _mm512_permutex2var_epi32(reM, select, imF);
        _mm512_storeu_si512(data + 2 * k,
                            shiftAfterWide<Post>(afterShift, finishRotationWide<Shifted>(pf, shift, bits)));
        _mm512_storeu_si512(data + 2 * mirror,
                            shiftAfterWide<Post>(afterShift, finishRotationWide<Shifted>(pm, shift, bits)));
    }
    return bits;
}

// A halving butterfly on eight points a step in registers, with the factors of points j..j+7 read
// from their row as they lie and from the row of their sines (the sines in the even words, which
// the products read).
template <bool Inverse>
WMA_AVX512_INLINE void halvingButterflyWide(__m512i& a, __m512i& b, const int32_t* factors,
                                            const int32_t* sines) {
    const __mmask16 odd = 0xAAAA;
    __m512i w = _mm512_loadu_si512(factors);
    __m512i wi = _mm512_loadu_si512(sines);
    if constexpr (Inverse) {
        w = _mm512_mask_sub_epi32(w, odd, _mm512_setzero_si512(), w);
        wi = _mm512_sub_epi32(_mm512_setzero_si512(), wi);
    }
    const __m512i x = _mm512_srai_epi32(a, 1);
    const __m512i y = _mm512_srai_epi32(b, 1);
    a = _mm512_add_epi32(x, y);
    const __m512i z = _mm512_sub_epi32(x, y);
    const __m512i zi = _mm512_shuffle_epi32(z, _MM_PERM_DDBB);
    const __m512i re = _mm512_sub_epi32(_mm512_srli_epi64(_mm512_mul_epi32(z, w), 30),
                                        _mm512_srli_epi64(_mm512_mul_epi32(zi, wi), 30));
    const __m512i im = _mm512_add_epi32(_mm512_slli_epi64(_mm512_mul_epi32(z, wi), 2),
                                        _mm512_slli_epi64(_mm512_mul_epi32(zi, w), 2));
    b = _mm512_mask_blend_epi32(odd, re, im);
}

// A halving stage of span 2 half (half >= 8) with eight butterflies a step: the AVX2 stage's
// arithmetic on twice the lanes.
template <bool Inverse>
WMA_AVX512_INLINE void halvingStageWide(int32_t* data, int32_t points, int32_t q) {
    const int32_t half = 1 << (q - 1);
    const int32_t* factors = wideRows().stage[q];
    const int32_t* sines = wideRows().stageSines[q];
    for (int32_t g = 0; g < points; g += 2 * half) {
        int32_t* a = data + 2 * g;
        for (int32_t j = 0; j < half; j += 8) {
            __m512i x = _mm512_loadu_si512(a + 2 * j);
            __m512i y = _mm512_loadu_si512(a + 2 * (j + half));
            halvingButterflyWide<Inverse>(x, y, factors + 2 * j, sines + 2 * j);
            _mm512_storeu_si512(a + 2 * j, x);
            _mm512_storeu_si512(a + 2 * (j + half), y);
        }
    }
}

// Stages q and q - 1 (q >= 5) in one pass: the four points j, j + quarter, j + half and
// j + half + quarter of a group meet only each other in the two stages, so each point goes through
// the same two butterflies as two passes would give it.
template <bool Inverse>
WMA_AVX512_INLINE void halvingStagePairWide(int32_t* data, int32_t points, int32_t q) {
    const int32_t half = 1 << (q - 1);
    const int32_t quarter = half / 2;
    const WideRows& rows = wideRows();
    const int32_t* outer = rows.stage[q];
    const int32_t* inner = rows.stage[q - 1];
    const int32_t* outerSines = rows.stageSines[q];
    const int32_t* innerSines = rows.stageSines[q - 1];
    for (int32_t g = 0; g < points; g += 2 * half) {
        int32_t* a = data + 2 * g;
        for (int32_t j = 0; j < quarter; j += 8) {
            int32_t* p0 = a + 2 * j;
            int32_t* p1 = p0 + 2 * quarter;
            int32_t* p2 = p0 + 2 * half;
            int32_t* p3 = p1 + 2 * half;
            __m512i x0 = _mm512_loadu_si512(p0);
            __m512i x1 = _mm512_loadu_si512(p1);
            __m512i x2 = _mm512_loadu_si512(p2);
            __m512i x3 = _mm512_loadu_si512(p3);
            halvingButterflyWide<Inverse>(x0, x2, outer + 2 * j, outerSines + 2 * j);
            halvingButterflyWide<Inverse>(x1, x3, outer + 2 * (j + quarter), outerSines + 2 * (j + quarter));
            halvingButterflyWide<Inverse>(x0, x1, inner + 2 * j, innerSines + 2 * j);
            halvingButterflyWide<Inverse>(x2, x3, inner + 2 * j, innerSines + 2 * j);
            _mm512_storeu_si512(p0, x0);
            _mm512_storeu_si512(p1, x1);
            _mm512_storeu_si512(p2, x2);
            _mm512_storeu_si512(p3, x3);
        }
    }
}

// Stages q, q - 1 and q - 2 (q >= 6) in one pass, as halvingStagePairWide does two: the eight points
// j + t eighth (t < 8) of a group meet only each other in the three stages.
template <bool Inverse>
WMA_AVX512_INLINE void halvingStageTripleWide(int32_t* data, int32_t points, int32_t q) {
    const int32_t half = 1 << (q - 1);
    const int32_t eighth = half / 4;
    const WideRows& rows = wideRows();
    const int32_t* first = rows.stage[q];
    const int32_t* second = rows.stage[q - 1];
    const int32_t* third = rows.stage[q - 2];
    const int32_t* firstSines = rows.stageSines[q];
    const int32_t* secondSines = rows.stageSines[q - 1];
    const int32_t* thirdSines = rows.stageSines[q - 2];
    for (int32_t g = 0; g < points; g += 2 * half) {
        int32_t* a = data + 2 * g;
        for (int32_t j = 0; j < eighth; j += 8) {
            __m512i x[8];
            for (int t = 0; t < 8; ++t) x[t] = _mm512_loadu_si512(a + 2 * (j + t * eighth));
            for (int t = 0; t < 4; ++t)
                halvingButterflyWide<Inverse>(x[t], x[t + 4], first + 2 * (j + t * eighth),
                                              firstSines + 2 * (j + t * eighth));
            for (int t = 0; t < 8; t += 4) {
                halvingButterflyWide<Inverse>(x[t], x[t + 2], second + 2 * j, secondSines + 2 * j);
                halvingButterflyWide<Inverse>(x[t + 1], x[t + 3], second + 2 * (j + eighth),
                                              secondSines + 2 * (j + eighth));
            }
            for (int t = 0; t < 8; t += 2)
                halvingButterflyWide<Inverse>(x[t], x[t + 1], third + 2 * j, thirdSines + 2 * j);
            for (int t = 0; t < 8; ++t) _mm512_storeu_si512(a + 2 * (j + t * eighth), x[t]);
        }
    }
}

// The FFT's last three stages (spans 8, 4 and 2) fused with its bit-reversed reordering and the
// inverse's division, for 2^m points, m >= 6. A point's index splits into its top three bits a, the
// middle m - 6 bits b and its low three bits c, and it moves to (rev c, rev b, rev a). So the eight
// rows a of eight points c of block b, transposed, are the rows of block rev b; the last three stages
// pair points of one row, so after the transpose they pair whole registers (one point of every row),
// with each factor the same in all lanes. Spans 4 and 2 and two of span 8's factors are 1 and -i,
// exact as the products give them, so only two factors are multiplied.
template <bool Inverse>
class FftTail {
public:
    WMA_AVX512_INLINE FftTail(int32_t* data, int32_t m) : data_(data), m_(m), rowStride_(2 << (m - 3)) {
        const int32_t* w = wideRows().stage[3];
        w1_ = factor(w + 2);
        w3_ = factor(w + 6);
        bias_ = _mm512_set1_epi32((1 << m) - 1);
        count_ = _mm_cvtsi32_si128(m);
    }

    WMA_AVX512_INLINE void run() {
        const int32_t middleBits = m_ - 6;
        const int32_t blocks = 1 << middleBits;
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t r = reverseBits(b, middleBits);
            if (r < b) continue;
            __m512i x[8];
            load(b, x);
            if (r == b) {
                store(b, x);
                continue;
            }
            __m512i y[8];
            load(r, y);
            store(r, x);
            store(b, y);
        }
    }

private:
    static constexpr int32_t kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

    WMA_AVX512_INLINE __m512i factor(const int32_t* w) const {
        int64_t pair;
        __builtin_memcpy(&pair, w, sizeof pair);
        const __m512i f = _mm512_set1_epi64(pair);
        return Inverse ? _mm512_mask_sub_epi32(f, 0xAAAA, _mm512_setzero_si512(), f) : f;
    }

    // d * -i (forward) or d * i (inverse): the words swapped, one of them negated, as the product
    // with the factor (0, -+2^30) gives them exactly.
    WMA_AVX512_INLINE __m512i quarterTurn(__m512i d) const {
        const __m512i s = _mm512_shuffle_epi32(d, _MM_PERM_CDAB);
        return _mm512_mask_sub_epi32(s, Inverse ? 0x5555 : 0xAAAA, _mm512_setzero_si512(), s);
    }

    // Halving butterfly of two registers; `turn` 0: factor 1, 1: the quarter turn, else `w`.
    WMA_AVX512_INLINE void butterfly(__m512i& a, __m512i& b, int turn, __m512i w) const {
        const __m512i x = _mm512_srai_epi32(a, 1);
        const __m512i y = _mm512_srai_epi32(b, 1);
        a = _mm512_add_epi32(x, y);
        const __m512i d = _mm512_sub_epi32(x, y);
        b = turn == 0 ? d : turn == 1 ? quarterTurn(d) : complexMulWide<30>(d, w);
    }

    // Rows rev(k) of block `block` into x[k], transposed (x[c] holds point c of every row), through
    // the three stages.
    WMA_AVX512_INLINE void load(int32_t block, __m512i* x) const {
        const int32_t* base = data_ + 16 * block;
        __m512i r[8];
        for (int k = 0; k < 8; ++k) r[k] = _mm512_loadu_si512(base + kReverse3[k] * rowStride_);
        __m512i a[8];
        for (int k = 0; k < 8; k += 2) {
            a[k] = _mm512_unpacklo_epi64(r[k], r[k + 1]);
            a[k + 1] = _mm512_unpackhi_epi64(r[k], r[k + 1]);
        }
        const __m512i lo = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
        const __m512i hi = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
        __m512i t[8];  // t[k]: columns k and k + 4 of rows 0-3 (k < 4) or of rows 4-7 (k >= 4)
        t[0] = _mm512_permutex2var_epi64(a[0], lo, a[2]);
        t[2] = _mm512_permutex2var_epi64(a[0], hi, a[2]);
        t[1] = _mm512_permutex2var_epi64(a[1], lo, a[3]);
        t[3] = _mm512_permutex2var_epi64(a[1], hi, a[3]);
        t[4] = _mm512_permutex2var_epi64(a[4], lo, a[6]);
        t[6] = _mm512_permutex2var_epi64(a[4], hi, a[6]);
        t[5] = _mm512_permutex2var_epi64(a[5], lo, a[7]);
        t[7] = _mm512_permutex2var_epi64(a[5], hi, a[7]);
        for (int k = 0; k < 4; ++k) {
            x[k] = _mm512_shuffle_i64x2(t[k], t[k + 4], 0x44);
            x[k + 4] = _mm512_shuffle_i64x2(t[k], t[k + 4], 0xEE);
        }
        // Span 8: factors 1, w1, -i, w3.
        butterfly(x[0], x[4], 0, w1_);
        butterfly(x[1], x[5], 2, w1_);
        butterfly(x[2], x[6], 1, w1_);
        butterfly(x[3], x[7], 2, w3_);
        // Span 4: factors 1 and -i.
        for (int g = 0; g < 8; g += 4) {
            butterfly(x[g], x[g + 2], 0, w1_);
            butterfly(x[g + 1], x[g + 3], 1, w1_);
        }
        // Span 2, without halving, wrapping.
        for (int g = 0; g < 8; g += 2) {
            const __m512i s = _mm512_add_epi32(x[g], x[g + 1]);
            x[g + 1] = _mm512_sub_epi32(x[g], x[g + 1]);
            x[g] = s;
        }
        if constexpr (Inverse) {
            // Division by 2^m rounding toward zero, as integer division does.
            for (int k = 0; k < 8; ++k) {
                const __m512i s = _mm512_and_si512(_mm512_srai_epi32(x[k], 31), bias_);
                x[k] = _mm512_sra_epi32(_mm512_add_epi32(x[k], s), count_);
            }
        }
    }

    // Register c to row rev(c) of block `block`.
    WMA_AVX512_INLINE void store(int32_t block, const __m512i* x) const {
        int32_t* base = data_ + 16 * block;
        for (int c = 0; c < 8; ++c) _mm512_storeu_si512(base + kReverse3[c] * rowStride_, x[c]);
    }

    int32_t* data_;
    int32_t m_;
    int32_t rowStride_;  // words between rows a and a + 1
    __m512i w1_;
    __m512i w3_;
    __m512i bias_;
    __m128i count_;
};

// The stages of 2^m points, m >= 3, with the direction fixed so that no stage tests it per step.
template <bool Inverse>
WMA_AVX512_INLINE void fftWide(int32_t* data, int32_t m) {
    if (m >= 6) {
        // Stages m..4 three a pass where three divide their count, else two a pass and the last
        // three in one pass rather than one alone.
        int32_t q = m;
        if ((m - 3) % 3 == 0)
            for (; q > 6; q -= 3) halvingStageTripleWide<Inverse>(data, 1 << m, q);
        for (; q >= 5 && q != 6; q -= 2) halvingStagePairWide<Inverse>(data, 1 << m, q);
        if (q == 6) halvingStageTripleWide<Inverse>(data, 1 << m, q);
        FftTail<Inverse>(data, m).run();
        return;
    }
    for (int32_t q = m; q > 2; --q) {
        if (q >= 4) {
            halvingStageWide<Inverse>(data, 1 << m, q);
        } else {
            halvingStage(wideRows(), data, 1 << m, q, Inverse);
        }
    }
    finishFft(wideRows(), data, m, Inverse);
}

}  // namespace

CODECPACK_TARGET_AVX2 void fftAvx2(int32_t passed, int32_t* data, int32_t m, int32_t direction) {
    // Three or more stages, with every stage's factors in the tables; the rest as the plain code.
    if (data == nullptr || m < 3 || m >= WideRows::kLog2Limit) {
        fft_complex(passed, data, m, direction);
        return;
    }
    // The rows looked up once for every stage of the call.
    const WideRows& rows = wideRows();
    if (rows.stage[m] == nullptr) {
        fft_complex(passed, data, m, direction);
    } else if (direction == 1) {
        fftRows<true>(rows, data, m, m);
    } else {
        fftRows<false>(rows, data, m, m);
    }
}

CODECPACK_TARGET_AVX512 void fftAvx512(int32_t passed, int32_t* data, int32_t m, int32_t direction) {
    if (data == nullptr || m < 3 || m >= WideRows::kLog2Limit || wideRows().stage[m] == nullptr) {
        fft_complex(passed, data, m, direction);
        return;
    }
    if (direction == 1) {
        fftWide<true>(data, m);
    } else {
        fftWide<false>(data, m);
    }
}

namespace {

// The Q32 products of four points z and their factors w as complexMul<32> forms them, left in the
// products' high words (the odd words): the real parts in `re`, the imaginary ones in `im`. The
// products read only the even words of their operands, so `zr` needs the points' real parts there and
// `zi` their imaginary parts, and `wi` the factors' sines (a sines row).
WMA_AVX2_INLINE void complexProducts(__m256i zr, __m256i zi, __m256i w, __m256i wi, __m256i& re,
                                     __m256i& im) {
    re = _mm256_sub_epi32(_mm256_mul_epi32(zr, w), _mm256_mul_epi32(zi, wi));
    im = _mm256_add_epi32(_mm256_mul_epi32(zr, wi), _mm256_mul_epi32(zi, w));
}

// The parts of complexProducts put in place: the real ones moved down to the even words.
WMA_AVX2_INLINE __m256i partsInPlace(__m256i re, __m256i im) {
    return _mm256_blend_epi32(_mm256_shuffle_epi32(re, _MM_SHUFFLE(3, 3, 1, 1)), im, 0xAA);
}

// The odd words of four points in reverse point order, in the even words: the second words of a block's
// mirror as the pre-rotation pairs them with the block's points.
WMA_AVX2_INLINE __m256i mirroredOdds(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 7, 5, 5, 3, 3, 1, 1));
}

// The pre-rotation of the four points at `at`, doubled: z = (x[2k] + i x[n-1-2k]), whose real parts are
// the even words of `own` (the block's words) and whose imaginary parts are the mirror's second words,
// `mirror` being the mirror block's words. The factors times the scale word come from their table and
// its sines row when there is one, else are formed here.
template <bool Tabled>
WMA_AVX2_INLINE __m256i preRotated(__m256i own, __m256i mirror, int32_t at, const int32_t* scaled,
                                   const int32_t* scaledSines, const int32_t* pre, __m256i u) {
    __m256i w;
    __m256i wi;
    if constexpr (Tabled) {
        w = load(scaled + 2 * at);
        wi = load(scaledSines + 2 * at);
    } else {
        w = scaledFactors(pre + 2 * at, u);
        wi = _mm256_srli_epi64(w, 32);
    }
    __m256i re;
    __m256i im;
    complexProducts(own, mirroredOdds(mirror), w, wi, re, im);
    const __m256i r = partsInPlace(re, im);
    return _mm256_add_epi32(r, r);
}

// The blocks at j + i N/4 and at k + (3 - i) N/4 (k = j', each the other's mirror) pre-rotated, as
// preRotateFirstPair takes them.
template <bool Tabled>
WMA_AVX2_INLINE void rotatedPair(const int32_t* data, int32_t quarter, int32_t j, int32_t k, int i,
                                 const int32_t* scaled, const int32_t* scaledSines, const int32_t* pre,
                                 __m256i u, __m256i& a, __m256i& b) {
    const __m256i x = load(data + 2 * (j + i * quarter));
    const __m256i y = load(data + 2 * (k + (3 - i) * quarter));
    a = preRotated<Tabled>(x, y, j + i * quarter, scaled, scaledSines, pre, u);
    b = preRotated<Tabled>(y, x, k + (3 - i) * quarter, scaled, scaledSines, pre, u);
}

// The pre-rotation of every point fused with the first two stages of the forward FFT of the
// N = 2^m points that follows it (m >= 5), so that the rotated words go through both stages before
// they are stored. The stages meet points j, j + N/4, j + N/2 and j + 3N/4 alone, and the rotation
// meets a point with its mirror N - 1 - j: so the four blocks of four points at j + i N/4 and the four
// at j' + i N/4, j' = N/4 - 4 - j, are closed under both, the block at j + i N/4 mirroring the one
// at j' + (3 - i) N/4. Each point goes through the same products, halvings and sums in the same order
// as the rotation pass and the stage pair would give it.
template <bool Tabled>
WMA_AVX2_INLINE void preRotateFirstPair(const WideRows& rows, int32_t* data, int32_t m, const int32_t* scaled,
                                        const int32_t* scaledSines, const int32_t* pre, __m256i u) {
    const int32_t quarter = 1 << (m - 2);
    const int32_t* outer = rows.stage[m];
    const int32_t* inner = rows.stage[m - 1];
    const int32_t* outerSines = rows.stageSines[m];
    const int32_t* innerSines = rows.stageSines[m - 1];
    // Blocks 0 and 2 of j with 3 and 1 of j' first, through the stage that pairs them, which keeps
    // fewer registers live.
    for (int32_t j = 0; j < quarter / 2; j += 4) {
        const int32_t k = quarter - 4 - j;
        __m256i a[4];
        __m256i b[4];
        rotatedPair<Tabled>(data, quarter, j, k, 0, scaled, scaledSines, pre, u, a[0], b[3]);
        rotatedPair<Tabled>(data, quarter, j, k, 2, scaled, scaledSines, pre, u, a[2], b[1]);
        halvingButterflyRows<false>(a[0], a[2], outer + 2 * j, outerSines + 2 * j);
        halvingButterflyRows<false>(b[1], b[3], outer + 2 * (k + quarter), outerSines + 2 * (k + quarter));
        rotatedPair<Tabled>(data, quarter, j, k, 1, scaled, scaledSines, pre, u, a[1], b[2]);
        rotatedPair<Tabled>(data, quarter, j, k, 3, scaled, scaledSines, pre, u, a[3], b[0]);
        halvingButterflyRows<false>(a[1], a[3], outer + 2 * (j + quarter), outerSines + 2 * (j + quarter));
        halvingButterflyRows<false>(b[0], b[2], outer + 2 * k, outerSines + 2 * k);
        halvingButterflyRows<false>(a[0], a[1], inner + 2 * j, innerSines + 2 * j);
        halvingButterflyRows<false>(a[2], a[3], inner + 2 * j, innerSines + 2 * j);
        for (int i = 0; i < 4; ++i) store(data + 2 * (j + i * quarter), a[i]);
        halvingButterflyRows<false>(b[0], b[1], inner + 2 * k, innerSines + 2 * k);
        halvingButterflyRows<false>(b[2], b[3], inner + 2 * k, innerSines + 2 * k);
        for (int i = 0; i < 4; ++i) store(data + 2 * (k + i * quarter), b[i]);
    }
}

// The post-rotation's outputs from its products: doubled, the imaginary
// parts negated (a sign change, which wraps as the subtraction from 0 does), shifted left by the
// scale's halvings when there are any (`Extra`), their magnitudes joining `bits` when the caller
// wants them (`Magnitude`).
template <bool Extra, bool Magnitude>
WMA_AVX2_INLINE __m256i finishRotationAs(__m256i p, __m128i shift, __m256i& bits) {
    p = _mm256_add_epi32(p, p);
    p = _mm256_sign_epi32(p, _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1));
    if constexpr (Extra) p = _mm256_sll_epi32(p, shift);
    if constexpr (Magnitude) bits = _mm256_or_si256(bits, _mm256_abs_epi32(p));
    return p;
}

// The post-rotation of n words, four points and their mirrors a step (`Post` as dctIvBody's). Both
// blocks in memory order: a point's real part and its mirror's imaginary part share a point of the
// output, so each block's results meet the other's reversed. Returns the OR of the magnitudes before
// the shift after the rotation when `Magnitude`, else 0.
template <int Post, bool Extra, bool Magnitude>
WMA_AVX2_INLINE __m256i postRotate(int32_t* data, const int32_t* post, const int32_t* sines, int32_t n,
                                   int32_t extraShift, int32_t after) {
    const int32_t half = n / 2;
    const int32_t quarter = n / 4;
    const __m128i shift = _mm_cvtsi32_si128(extraShift);
    const __m128i afterShift = _mm_cvtsi32_si128(after);
    __m256i bits = _mm256_setzero_si256();
    for (int32_t k = 0; k < quarter; k += 4) {
        const int32_t mirror = half - 4 - k;
        const __m256i zf = load(data + 2 * k);
        const __m256i zm = load(data + 2 * mirror);
        __m256i reF, imF, reM, imM;
        complexProducts(zf, _mm256_srli_epi64(zf, 32), load(post + 2 * k), load(sines + 2 * k), reF, imF);
        complexProducts(zm, _mm256_srli_epi64(zm, 32), load(post + 2 * mirror), load(sines + 2 * mirror), reM,
                        imM);
        // Each block's output: its points' real parts and its mirror's imaginary parts reversed, both
        // moved into place by one selection each, and then finished together (the finishing is the
        // same for every word of a parity, so it may follow the selection).
        const __m256i pf =
            _mm256_blend_epi32(_mm256_shuffle_epi32(reF, _MM_SHUFFLE(3, 3, 1, 1)), reversePoints(imM), 0xAA);
        const __m256i pm =
            _mm256_blend_epi32(_mm256_shuffle_epi32(reM, _MM_SHUFFLE(3, 3, 1, 1)), reversePoints(imF), 0xAA);
        store(data + 2 * k,
              shiftAfter<Post>(afterShift, finishRotationAs<Extra, Magnitude>(pf, shift, bits)));
        store(data + 2 * mirror,
              shiftAfter<Post>(afterShift, finishRotationAs<Extra, Magnitude>(pm, shift, bits)));
    }
    return bits;
}

// The DCT-IV's body, four points and their mirrors a step, with the outputs shifted after the scale's
// shift as wma_dct_iv_shifted does (`Post` 0: not at all, 1: left by `post`, 2: right by `post`,
// which is at most 31; a left count of 32 or more gives 0 as the vector shift does). Returns the OR of
// the magnitudes before that shift when `Magnitude` (the shifted form's callers do not read it),
// else 0.
template <int Post, bool Magnitude>
WMA_AVX2_INLINE uint32_t dctIvBody(int32_t* data, int32_t l, int32_t scale, int32_t n, WmaFftFn fft,
                                   int32_t passed, int32_t post) {
    const WideRows& rows = wideRows();
    int32_t extraShift = 0;
    int32_t word;
    const int32_t* scaled;
    const int32_t* scaledSines;
    if (scale == rows.unitScale[l]) {
        word = rows.unitWord[l];
        extraShift = rows.unitShift[l];
        scaled = rows.scaled[l];
        scaledSines = rows.scaledSines[l];
    } else {
        word = wma_dct_rotation_scale(scale, n, &extraShift);
        scaled = wma_dct_scaled_pre_rotation(l, word);
        scaledSines = wma_dct_scaled_pre_rotation_sines(l, word);
    }
    const __m256i u = _mm256_set1_epi32(word);
    const int32_t* pre = rows.pre[l];
    const int32_t half = n / 2;
    const int32_t quarter = n / 4;
    // Points k..k+3 and their mirrors half-1-k..half-4-k read and write the same words:
    // z_k = (x[2k] + i x[n-1-2k]) * w_k, where x[n-1-2k] is the mirror's second word. Both blocks
    // are multiplied in memory order, each point beside its mirror's second word, so only the inputs
    // are reversed, not the factors or the results.
    if (fft == fftAvx2 && l >= 6) {
        // This file's FFT: the rotation goes into its first two stages, and it goes on from there.
        if (scaled != nullptr) {
            preRotateFirstPair<true>(rows, data, l - 1, scaled, scaledSines, pre, u);
        } else {
            preRotateFirstPair<false>(rows, data, l - 1, scaled, scaledSines, pre, u);
        }
        fftRows<false>(rows, data, l - 1, l - 3);
    } else {
        for (int32_t k = 0; k < quarter; k += 4) {
            const int32_t mirror = half - 4 - k;
            const __m256i f = load(data + 2 * k);
            const __m256i m = load(data + 2 * mirror);
            // The rare scales without a table are not worth a loop of their own here.
            store(data + 2 * k, scaled != nullptr ? preRotated<true>(f, m, k, scaled, scaledSines, pre, u)
                                                  : preRotated<false>(f, m, k, scaled, scaledSines, pre, u));
            store(data + 2 * mirror, scaled != nullptr
                                         ? preRotated<true>(m, f, mirror, scaled, scaledSines, pre, u)
                                         : preRotated<false>(m, f, mirror, scaled, scaledSines, pre, u));
        }
        (fft != nullptr ? fft : fft_complex)(passed, data, l - 1, 0);
    }
    // Post-rotation: Z_k * v_k gives out[2k] (real part) and out[n-1-2k] (minus the imaginary part,
    // which lands in the mirror's second word).
    const int32_t* postRotation = rows.post[l];
    const int32_t* postSines = rows.postSines[l];
    const __m256i bits =
        extraShift != 0
            ? postRotate<Post, true, Magnitude>(data, postRotation, postSines, n, extraShift, post)
            : postRotate<Post, false, Magnitude>(data, postRotation, postSines, n, 0, post);
    if constexpr (!Magnitude) return 0;
    const __m128i b = _mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
    const __m128i b2 = _mm_or_si128(b, _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i b3 = _mm_or_si128(b2, _mm_shuffle_epi32(b2, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(b3));
}

// The shift of wma_dct_iv_shifted as the bodies take it: the mode and the count.
struct PostShift {
    int mode;
    int32_t count;
};
inline PostShift postShiftOf(int32_t e) {
    if (e > 0) return {1, e};
    if (e < 0) return {2, e < -31 ? 31 : -e};
    return {0, 0};
}

}  // namespace

CODECPACK_TARGET_AVX2 uint32_t dctIvAvx2(int32_t* data, int32_t scale, uint32_t* magnitude, int32_t n,
                                         WmaFftFn fft, int32_t passed) {
    const int32_t l = wma_dct_log2_size(n);
    const uint32_t result =
        data == nullptr || l < 0 ? 0 : dctIvBody<0, true>(data, l, scale, n, fft, passed, 0);
    if (magnitude != nullptr) *magnitude = result;
    return result;
}

CODECPACK_TARGET_AVX2 void dctIvShiftedAvx2(int32_t* data, int32_t scale, int32_t n, WmaFftFn fft,
                                            int32_t passed, int32_t e) {
    const int32_t l = wma_dct_log2_size(n);
    if (data == nullptr || l < 0) {
        wma_dct_iv_shifted(data, scale, n, fft, passed, e);
        return;
    }
    const PostShift p = postShiftOf(e);
    if (p.mode == 1) {
        dctIvBody<1, false>(data, l, scale, n, fft, passed, p.count);
    } else if (p.mode == 2) {
        dctIvBody<2, false>(data, l, scale, n, fft, passed, p.count);
    } else {
        dctIvBody<0, false>(data, l, scale, n, fft, passed, 0);
    }
}

namespace {

// The AVX-512 body as dctIvBody, eight points and their mirrors a step, for sizes of 32 and more.
template <int Post>
WMA_AVX512_INLINE uint32_t dctIvBodyWide(int32_t* data, int32_t l, int32_t scale, int32_t n, WmaFftFn fft,
                                         int32_t passed, int32_t post) {
    const WideRows& rows = wideRows();
    int32_t extraShift = 0;
    int32_t word;
    const int32_t* scaled;
    const int32_t* scaledSines;
    if (scale == rows.unitScale[l]) {
        word = rows.unitWord[l];
        extraShift = rows.unitShift[l];
        scaled = rows.scaled[l];
        scaledSines = rows.scaledSines[l];
    } else {
        word = wma_dct_rotation_scale(scale, n, &extraShift);
        scaled = wma_dct_scaled_pre_rotation(l, word);
        scaledSines = wma_dct_scaled_pre_rotation_sines(l, word);
    }
    const __m512i u = _mm512_set1_epi32(word);
    const int32_t* pre = rows.pre[l];
    const int32_t* postRotation = rows.post[l];
    const int32_t half = n / 2;
    const int32_t quarter = n / 4;
    // Points k..k+7 and their mirrors, both blocks in memory order: each point's input is its own
    // first word and its mirror's second.
    const __m512i gather = evensWithMirroredOdds();
    const __m512i parts = partsInPlace();
    for (int32_t k = 0; k < quarter; k += 8) {
        const int32_t mirror = half - 8 - k;
        const __m512i f = _mm512_loadu_si512(data + 2 * k);
        const __m512i m = _mm512_loadu_si512(data + 2 * mirror);
        preRotateWide(data, _mm512_permutex2var_epi32(f, gather, m), k, scaled, scaledSines, pre, u, parts);
        preRotateWide(data, _mm512_permutex2var_epi32(m, gather, f), mirror, scaled, scaledSines, pre, u,
                      parts);
    }
    (fft != nullptr ? fft : fft_complex)(passed, data, l - 1, 0);
    const int32_t* postSines = rows.postSines[l];
    const __m512i bits = extraShift != 0
                             ? postRotateWide<true, Post>(data, postRotation, postSines, n, extraShift, post)
                             : postRotateWide<false, Post>(data, postRotation, postSines, n, 0, post);
    return static_cast<uint32_t>(_mm512_reduce_or_epi32(bits));
}

}  // namespace

CODECPACK_TARGET_AVX512 uint32_t dctIvAvx512(int32_t* data, int32_t scale, uint32_t* magnitude, int32_t n,
                                             WmaFftFn fft, int32_t passed) {
    const int32_t l = wma_dct_log2_size(n);
    if (data == nullptr || l < 5) return dctIvAvx2(data, scale, magnitude, n, fft, passed);
    const uint32_t result = dctIvBodyWide<0>(data, l, scale, n, fft, passed, 0);
    if (magnitude != nullptr) *magnitude = result;
    return result;
}

CODECPACK_TARGET_AVX512 void dctIvShiftedAvx512(int32_t* data, int32_t scale, int32_t n, WmaFftFn fft,
                                                int32_t passed, int32_t e) {
    const int32_t l = wma_dct_log2_size(n);
    if (data == nullptr || l < 5) {
        dctIvShiftedAvx2(data, scale, n, fft, passed, e);
        return;
    }
    const PostShift p = postShiftOf(e);
    if (p.mode == 1) {
        dctIvBodyWide<1>(data, l, scale, n, fft, passed, p.count);
    } else if (p.mode == 2) {
        dctIvBodyWide<2>(data, l, scale, n, fft, passed, p.count);
    } else {
        dctIvBodyWide<0>(data, l, scale, n, fft, passed, 0);
    }
}

}  // namespace codecpack::wma

#endif  // CODECPACK_X86
