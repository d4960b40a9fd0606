// The vector forms of the filter bank's kernels (AacKernels.h), AVX2 and AVX-512 side by side: the
// inverse MDCT, the ONLY_LONG frame in one pass, windowing, overlap-add and 16-bit PCM. Each gives
// the plain form's exact bits; the AVX-512 twin of an AVX2 kernel does the same lane operations on
// twice the lanes, with mask registers and two-source permutes for the blends. Over 1,000 lines: each
// AVX-512 kernel stays beside its AVX2 twin, so that the two are read and checked together.
#include "x86_kernels.h"

#if defined(CODECPACK_X86)

#include <algorithm>
#include <cstring>

#include "AacKernels.h"
#include "AacTransform.h"

namespace codecpack::aac {
namespace {

// ---------------------------------------------------------------------------------------------
// The same transform four complex values per step with AVX2, chosen at run time. Every lane does
// the scalar kernel's integer operations (32-bit sums, 32 x 32 -> 64 products rounded the same
// way), so both paths give the same bits; the plain one stays for other CPUs. The pre-rotation
// runs inside the first stage (each group rotates the inputs it reads), so the rotated values
// never pass through memory.

// Tables of the vector kernels. Rotations and twiddles are read as (cos, sin) pairs of 32-bit
// values: _mm256_mul_epi32 and _mm512_mul_epi32 read the low half of each 64-bit lane, so a pair
// gives the cosine as loaded and the sine once swapped (the FilterBankTables rotations are such
// pairs already). Pairs keep the tables small, which matters as the kernels' tables and buffers
// crowd the L1 cache.
struct VectorTables {
    bool usable = false;
    // Stage twiddles [r - 1][j] for r = 1..7; j = 0 holds the identity (INT32_MAX, 0), exact for
    // the stages' values, which stay below 2^30.
    int32_t twPair8[7][8][2], twPair64[7][64][2];
    // The AVX2 stages' twiddles of four neighbouring j as their (cos, sin) pairs and, beside them in
    // the same cache line, the (sin, cos) pairs the products' other half takes: a load where a
    // shuffle competed with the transform's other shifts and shuffles.
    alignas(64) int32_t twQuad8[7][2][2][8], twQuad64[7][16][2][8];
    // First stage: groups of four blocks whose r-th inputs are four consecutive pre-rotation
    // outputs, starting at firstK[g][r]; the blocks' places are 8 * block[g][i].
    int32_t firstKLong[16][8], blockLong[16][4], firstKShort[2][8], blockShort[2][4];
    // The same with eight blocks per group, for eight complex values per vector.
    int32_t firstK8Long[8][8], block8Long[8][8], firstK8Short[1][8], block8Short[1][8];
    // The rotations' (sin, cos) pairs, the products' other half, loaded where a shuffle of the
    // (cos, sin) pairs competed with the transform's other shifts and shuffles.
    alignas(32) int32_t rotSwapLong[512][2], rotSwapShort[64][2];
    alignas(32) int32_t rotHalfSwapLong[512][2], rotHalfSwapShort[64][2];
    // The long windows for the ONLY_LONG frame's one pass, [shape][rising, falling]: the rising half
    // as it is, the falling half stored reversed, so that the pass reads both forwards without a
    // permute. Eight values more, so that a load one value further on (whose even lanes are the
    // odd values, what the odd lanes' products take) stays inside.
    alignas(32) int32_t longWindow[2][2][1024 + 8];

    explicit VectorTables(const FilterBankTables& t) {
        for (int32_t k = 0; k < 512; ++k) {
            rotSwapLong[k][0] = t.rotLong[k][1];
            rotSwapLong[k][1] = t.rotLong[k][0];
            rotHalfSwapLong[k][0] = t.rotHalfLong[k][1];
            rotHalfSwapLong[k][1] = t.rotHalfLong[k][0];
        }
        for (int32_t k = 0; k < 64; ++k) {
            rotSwapShort[k][0] = t.rotShort[k][1];
            rotSwapShort[k][1] = t.rotShort[k][0];
            rotHalfSwapShort[k][0] = t.rotHalfShort[k][1];
            rotHalfSwapShort[k][1] = t.rotHalfShort[k][0];
        }
        for (int32_t shape = 0; shape < 2; ++shape) {
            for (int32_t n = 0; n < 1024; ++n) {
                longWindow[shape][0][n] = t.window[0][shape][n];
                longWindow[shape][1][n] = t.window[0][shape][1023 - n];
            }
            for (int32_t n = 1024; n < 1032; ++n) longWindow[shape][0][n] = longWindow[shape][1][n] = 0;
        }
        for (int32_t r = 1; r <= 7; ++r) {
            for (int32_t j = 0; j < 8; ++j) {
                twPair8[r - 1][j][0] = j == 0 ? INT32_MAX : t.stagesLong[0].twiddle[14 * j + 2 * (r - 1)];
                twPair8[r - 1][j][1] = j == 0 ? 0 : t.stagesLong[0].twiddle[14 * j + 2 * (r - 1) + 1];
            }
            for (int32_t j = 0; j < 64; ++j) {
                twPair64[r - 1][j][0] = j == 0 ? INT32_MAX : t.stagesLong[1].twiddle[14 * j + 2 * (r - 1)];
                twPair64[r - 1][j][1] = j == 0 ? 0 : t.stagesLong[1].twiddle[14 * j + 2 * (r - 1) + 1];
            }
        }
        for (int32_t r = 0; r < 7; ++r) {
            for (int32_t j = 0; j < 64; ++j) {
                if (j < 8) quad(twQuad8[r][j / 4], j % 4, twPair8[r][j]);
                quad(twQuad64[r][j / 4], j % 4, twPair64[r][j]);
            }
        }
        usable = groups<4>(t.posLong, 512, firstKLong, blockLong) &&
                 groups<4>(t.posShort, 64, firstKShort, blockShort) &&
                 groups<8>(t.posLong, 512, firstK8Long, block8Long) &&
                 groups<8>(t.posShort, 64, firstK8Short, block8Short);
    }

    static void quad(int32_t (*q)[8], int32_t i, const int32_t* cs) {
        q[0][2 * i] = cs[0];
        q[0][2 * i + 1] = cs[1];
        q[1][2 * i] = cs[1];
        q[1][2 * i + 1] = cs[0];
    }

    // Finds the first stage's groups from the pre-rotation's positions; false if W consecutive
    // inputs do not land at the same place of W blocks (the vector paths then stay off).
    template <int W>
    static bool groups(const uint16_t* pos, int32_t count, int32_t (*firstK)[8], int32_t (*block)[W]) {
        const int32_t groupCount = count / (8 * W);
        int32_t seen = 0;
        bool filled[16][8] = {};
        for (int32_t k = 0; k < count; k += W) {
            const int32_t r = pos[k] % 8;
            int32_t g = 0;
            while (g < seen && block[g][0] != pos[k] / 8) ++g;
            if (g == seen) {
                if (seen == groupCount) return false;
                for (int32_t i = 0; i < W; ++i) block[g][i] = pos[k + i] / 8;
                ++seen;
            }
            for (int32_t i = 0; i < W; ++i)
                if (pos[k + i] % 8 != r || pos[k + i] / 8 != block[g][i]) return false;
            if (filled[g][r]) return false;
            filled[g][r] = true;
            firstK[g][r] = k;
        }
        for (int32_t g = 0; g < groupCount; ++g)
            for (int32_t r = 0; r < 8; ++r)
                if (!filled[g][r]) return false;
        return seen == groupCount;
    }
};

const VectorTables& vectorTables() {
    static const VectorTables v(filterBankTables());
    return v;
}

using x86::load;
using x86::store;

// Low words of four 64-bit sums as the real parts and of four more as the imaginary ones, each
// rounded as roundQ31: (s + 2^30) >> 31 is the low word of s >> 31, or the high word of s << 1.
// The doubling is an addition: the transform's shifts and shuffles share two of the four vector
// pipes, additions have all four.
CODECPACK_AVX2_INLINE __m256i packQ31(__m256i re, __m256i im) {
    const __m256i half = _mm256_set1_epi64x(int64_t{1} << 30);
    const __m256i imHalf = _mm256_add_epi64(im, half);
    return _mm256_blend_epi32(_mm256_srli_epi64(_mm256_add_epi64(re, half), 31),
                              _mm256_add_epi64(imHalf, imHalf), 0xAA);
}

// rotate() on four complex values (re, im interleaved) by four (cos, sin) pairs, given also as
// (sin, cos) pairs.
CODECPACK_AVX2_INLINE __m256i vrotate(__m256i z, __m256i cs, __m256i sc) {
    const __m256i swapped = _mm256_shuffle_epi32(z, 0xB1);  // im, re
    const __m256i re = _mm256_sub_epi64(_mm256_mul_epi32(z, cs), _mm256_mul_epi32(swapped, sc));
    const __m256i im = _mm256_add_epi64(_mm256_mul_epi32(z, sc), _mm256_mul_epi32(swapped, cs));
    return packQ31(re, im);
}

// i * a = (-a.im, a.re): the swapped pair with its real parts negated by the sign of -1 (the same
// wrapping negation as 0 - x, one instruction where a subtraction and a blend were two).
CODECPACK_AVX2_INLINE __m256i vtimesI(__m256i a) {
    return _mm256_sign_epi32(_mm256_shuffle_epi32(a, 0xB1), _mm256_setr_epi32(-1, 1, -1, 1, -1, 1, -1, 1));
}

// butterfly8 on four transforms at once: u[r] holds input r of each, y[r] gets output r. Each
// output is roundShift(v, 3) = (v + 4) >> 3 (the values stay below 2^31 - 4, where the two agree);
// every output is u[0] plus or minus other terms, so the 4 is added to u[0] once (the same sums
// modulo 2^32, so the same bits). `Divide` false leaves out the division, for the finer core
// (AacTransform.h): the sums as they are.
template <bool Divide>
CODECPACK_AVX2_INLINE __m256i divided(__m256i v) {
    if constexpr (Divide) return _mm256_srai_epi32(v, 3);
    return v;
}

template <bool Divide>
CODECPACK_AVX2_INLINE void vbutterfly8(const __m256i* u, __m256i* y) {
    const __m256i k = _mm256_set1_epi64x(kHalfSqrt2Q31);
    const __m256i u0 = Divide ? _mm256_add_epi32(u[0], _mm256_set1_epi32(4)) : u[0];
    const __m256i a0 = _mm256_add_epi32(u0, u[4]), a1 = _mm256_sub_epi32(u0, u[4]);
    const __m256i a2 = _mm256_add_epi32(u[2], u[6]), a3 = _mm256_sub_epi32(u[2], u[6]);
    const __m256i a4 = _mm256_add_epi32(u[1], u[5]), a5 = _mm256_sub_epi32(u[1], u[5]);
    const __m256i a6 = _mm256_add_epi32(u[3], u[7]), a7 = _mm256_sub_epi32(u[3], u[7]);
    const __m256i ia3 = vtimesI(a3), ia7 = vtimesI(a7);
    const __m256i e0 = _mm256_add_epi32(a0, a2), e2 = _mm256_sub_epi32(a0, a2);
    const __m256i e1 = _mm256_add_epi32(a1, ia3), e3 = _mm256_sub_epi32(a1, ia3);
    const __m256i o0 = _mm256_add_epi32(a4, a6), o2 = _mm256_sub_epi32(a4, a6);
    const __m256i o1 = _mm256_add_epi32(a5, ia7), o3 = _mm256_sub_epi32(a5, ia7);
    // t1 = k (o1 + i o1) = k (re - im, re + im), t2 = i o2, t3 = k (i o3 - o3) = k (-(re + im), re - im):
    // with the pairs swapped, the sum and the difference of a value and its swapped twin hold
    // re + im and re - im in their even lanes, which the products read, so no odd lane moves down.
    const __m256i sw1 = _mm256_shuffle_epi32(o1, 0xB1), sw3 = _mm256_shuffle_epi32(o3, 0xB1);
    const __m256i t1 = packQ31(_mm256_mul_epi32(_mm256_sub_epi32(o1, sw1), k),
                               _mm256_mul_epi32(_mm256_add_epi32(o1, sw1), k));
    const __m256i t2 = vtimesI(o2);
    const __m256i t3 =
        packQ31(_mm256_mul_epi32(_mm256_add_epi32(o3, sw3), _mm256_set1_epi64x(-kHalfSqrt2Q31)),
                _mm256_mul_epi32(_mm256_sub_epi32(o3, sw3), k));
    y[0] = divided<Divide>(_mm256_add_epi32(e0, o0));
    y[4] = divided<Divide>(_mm256_sub_epi32(e0, o0));
    y[1] = divided<Divide>(_mm256_add_epi32(e1, t1));
    y[5] = divided<Divide>(_mm256_sub_epi32(e1, t1));
    y[2] = divided<Divide>(_mm256_add_epi32(e2, t2));
    y[6] = divided<Divide>(_mm256_sub_epi32(e2, t2));
    y[3] = divided<Divide>(_mm256_add_epi32(e3, t3));
    y[7] = divided<Divide>(_mm256_sub_epi32(e3, t3));
}

// rotate() on four complex values with the products divided by 2^down more (rotateDown): the
// rounded 64-bit quotients fit in 32 bits, so each is the low word of its arithmetic shift.
CODECPACK_AVX2_INLINE __m256i vrotateDown(__m256i z, __m256i cs, int32_t down) {
    const __m256i swapped = _mm256_shuffle_epi32(z, 0xB1);
    const __m256i sc = _mm256_shuffle_epi32(cs, 0xB1);
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << (30 + down));
    const __m128i count = _mm_cvtsi32_si128(31 + down);
    // AVX2 has no 64-bit arithmetic shift: the logical one of the sum biased by 2^62 more, whose
    // quotient is then 2^(31 - down) too large, gives the same low word after that is taken off.
    const __m256i lift = _mm256_set1_epi64x(int64_t{1} << 62);
    const __m256i offset = _mm256_set1_epi32(int32_t{1} << (31 - down));
    const __m256i re = _mm256_sub_epi64(_mm256_mul_epi32(z, cs), _mm256_mul_epi32(swapped, sc));
    const __m256i im = _mm256_add_epi64(_mm256_mul_epi32(z, sc), _mm256_mul_epi32(swapped, cs));
    const __m256i qre = _mm256_srl_epi64(_mm256_add_epi64(_mm256_add_epi64(re, bias), lift), count);
    const __m256i qim = _mm256_srl_epi64(_mm256_add_epi64(_mm256_add_epi64(im, bias), lift), count);
    const __m256i both = _mm256_blend_epi32(qre, _mm256_slli_epi64(qim, 32), 0xAA);
    return _mm256_sub_epi32(both, offset);
}

// divideRounded on all eight lanes.
CODECPACK_AVX2_INLINE __m256i vdivide(__m256i v, int32_t down) {
    return _mm256_sra_epi32(_mm256_add_epi32(v, _mm256_set1_epi32((1 << down) >> 1)),
                            _mm_cvtsi32_si128(down));
}

CODECPACK_AVX2_INLINE __m256i vmagnitudes(__m256i acc, __m256i v) {
    return _mm256_or_si256(acc, _mm256_abs_epi32(v));
}

CODECPACK_AVX2_INLINE uint32_t vreduceOr(__m256i acc) {
    const __m128i a = _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const __m128i b = _mm_or_si128(a, _mm_shuffle_epi32(a, 0x4E));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(b, _mm_shuffle_epi32(b, 0xB1))));
}

CODECPACK_AVX2_INLINE __m256i reverse64(__m256i v) { return _mm256_permute4x64_epi64(v, 0x1B); }

// The guard coming back, saturate30(r * 2^guard), on eight lanes: r clamped to +-2^(30 - guard)
// first keeps the shifted value within +-2^30, where clamping it to the limit gives the same
// result.
CODECPACK_AVX2_INLINE __m256i vrestoreGuard(__m256i r, int32_t guard) {
    const __m256i limit = _mm256_set1_epi32(0x3FFFFFFF);
    const __m256i hi = _mm256_set1_epi32(int32_t{1} << (30 - guard));
    const __m256i v = _mm256_sll_epi32(
        _mm256_min_epi32(_mm256_max_epi32(r, _mm256_sub_epi32(_mm256_setzero_si256(), hi)), hi),
        _mm_cvtsi32_si128(guard));
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_sub_epi32(_mm256_setzero_si256(), limit)), limit);
}

// The post-rotation of z[p..p+3] (za) and z[q..q+3] (zb), q = 2 n8 - 4 - p, with their factor
// pairs. Each value gives the even output of its own place, (re c - im s + 2^31) >> 32, and the
// odd output of the mirrored place, (-(im c + re s) + 2^31) >> 32: the high words of 64-bit lanes.
// An output vector takes the even outputs of one vector, shifted down, and the odd outputs of the
// other in reversed order, which sit in the high words already.
// The (sin, cos) pairs sca, scb are the factor pairs swapped, from their own table.
template <bool Guarded>
CODECPACK_AVX2_INLINE void vpost(__m256i za, __m256i csa, __m256i sca, __m256i zb, __m256i csb, __m256i scb,
                                 int32_t guard, __m256i& low, __m256i& high) {
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 31);
    __m256i even[2], odd[2];
    const __m256i zs[2] = {za, zb}, css[2] = {csa, csb}, scs[2] = {sca, scb};
    for (int i = 0; i < 2; ++i) {
        const __m256i swapped = _mm256_shuffle_epi32(zs[i], 0xB1);  // im, re
        const __m256i sc = scs[i];
        even[i] = _mm256_srli_epi64(
            _mm256_add_epi64(_mm256_sub_epi64(_mm256_mul_epi32(zs[i], css[i]), _mm256_mul_epi32(swapped, sc)),
                             bias),
            32);
        odd[i] = reverse64(_mm256_sub_epi64(
            bias, _mm256_add_epi64(_mm256_mul_epi32(swapped, css[i]), _mm256_mul_epi32(zs[i], sc))));
    }
    low = _mm256_blend_epi32(even[0], odd[1], 0xAA);
    high = _mm256_blend_epi32(even[1], odd[0], 0xAA);
    if constexpr (Guarded) {
        low = vrestoreGuard(low, guard);
        high = vrestoreGuard(high, guard);
    } else {
        (void)guard;
    }
}

// The pre-rotation of inputs k..k+3: b = in[2k] sits in the even lanes of a plain load, a =
// in[n/2 - 1 - 2k] is gathered there from a reversed one. rotSwap holds rot's pairs swapped.
template <bool Guarded>
CODECPACK_AVX2_INLINE __m256i vprerotate(const int32_t* in, int32_t n2, int32_t k, const int32_t (*rot)[2],
                                         const int32_t (*rotSwap)[2], __m128i shift) {
    const __m256i reverseOdd = _mm256_setr_epi32(7, 7, 5, 5, 3, 3, 1, 1);
    __m256i b = load(in + 2 * k);
    __m256i a = _mm256_permutevar8x32_epi32(load(in + n2 - 8 - 2 * k), reverseOdd);
    if constexpr (Guarded) {
        b = _mm256_sra_epi32(b, shift);
        a = _mm256_sra_epi32(a, shift);
    }
    const __m256i cs = load(rot + k), sc = load(rotSwap + k);
    const __m256i re = _mm256_sub_epi64(_mm256_mul_epi32(a, cs), _mm256_mul_epi32(b, sc));
    const __m256i im = _mm256_add_epi64(_mm256_mul_epi32(a, sc), _mm256_mul_epi32(b, cs));
    return packQ31(re, im);
}

// A radix-8 stage after the first, four neighbouring j of one block per step. The length is a
// constant, so that the short transform's stage unrolls as the long one's does.
template <int Q, int Count>
CODECPACK_TARGET_AVX2 void vstage(Cplx* z, const int32_t (*tw)[Q / 4][2][8]) {
    for (int32_t b = 0; b < Count; b += 8 * Q) {
        Cplx* x = z + b;
        for (int32_t j = 0; j < Q; j += 4) {
            __m256i u[8], out[8];
            u[0] = load(x + j);
            for (int32_t r = 1; r < 8; ++r)
                u[r] = vrotate(load(x + j + r * Q), load(tw[r - 1][j / 4][0]), load(tw[r - 1][j / 4][1]));
            vbutterfly8<true>(u, out);
            for (int32_t r = 0; r < 8; ++r) store(x + j + r * Q, out[r]);
        }
    }
}

// radix8StageWhole four neighbouring j of one block per step; returns the OR of the magnitudes of
// its results.
template <int Q, int Count>
CODECPACK_TARGET_AVX2 uint32_t vstageWhole(Cplx* z, const int32_t (*tw)[Q][2], int32_t down) {
    __m256i acc = _mm256_setzero_si256();
    for (int32_t b = 0; b < Count; b += 8 * Q) {
        Cplx* x = z + b;
        for (int32_t j = 0; j < Q; j += 4) {
            __m256i u[8], out[8];
            u[0] = vdivide(load(x + j), down);
            for (int32_t r = 1; r < 8; ++r)
                u[r] = vrotateDown(load(x + j + r * Q), load(tw[r - 1] + j), down);
            vbutterfly8<false>(u, out);
            for (int32_t r = 0; r < 8; ++r) {
                store(x + j + r * Q, out[r]);
                acc = vmagnitudes(acc, out[r]);
            }
        }
    }
    return vreduceOr(acc);
}

// The finer core's FFT (imdctCoreFinePlain's): its pre-rotation and first stage as fftAvx2's
// without the division, then the later stages with theirs; returns the bits kept.
template <bool Guarded, int N>
CODECPACK_TARGET_AVX2 int32_t fftFineAvx2(const int32_t* in, int32_t guard, Cplx* z) {
    const VectorTables& v = vectorTables();
    constexpr bool isLong = N == 2048;
    constexpr int32_t n2 = N / 2, n4 = N / 4;
    const int32_t(*rot)[2] = isLong ? filterBankTables().rotLong : filterBankTables().rotShort;
    const int32_t(*rotSwap)[2] = isLong ? v.rotSwapLong : v.rotSwapShort;
    const __m128i shift = _mm_cvtsi32_si128(guard);
    constexpr int32_t groupCount = n4 / 32;
    __m256i acc = _mm256_setzero_si256();
    for (int32_t g = 0; g < groupCount; ++g) {
        const int32_t* firstK = isLong ? v.firstKLong[g] : v.firstKShort[g];
        const int32_t* block = isLong ? v.blockLong[g] : v.blockShort[g];
        __m256i u[8], out[8], t[8];
        for (int32_t r = 0; r < 8; ++r) u[r] = vprerotate<Guarded>(in, n2, firstK[r], rot, rotSwap, shift);
        vbutterfly8<false>(u, out);
        for (int32_t r = 0; r < 8; ++r) acc = vmagnitudes(acc, out[r]);
        codecpack::x86::transpose4x64(out, t);
        codecpack::x86::transpose4x64(out + 4, t + 4);
        for (int32_t i = 0; i < 4; ++i) {
            store(z + 8 * block[i], t[i]);
            store(z + 8 * block[i] + 4, t[4 + i]);
        }
    }
    int32_t unscaled = isLong ? 9 : 6;
    int32_t down = fineStageDivision(vreduceOr(acc));
    const uint32_t orMag = vstageWhole<8, n4>(z, v.twPair8, down);
    unscaled -= down;
    if constexpr (isLong) {
        down = fineStageDivision(orMag);
        vstageWhole<64, n4>(z, v.twPair64, down);
        unscaled -= down;
    }
    return unscaled;
}

// Pre-rotation and every FFT stage of imdctCoreWith: z gets the values the post-rotation reads.
// The first stage takes four blocks at once, their r-th inputs rotated on the way in, and
// transposes its outputs back into place.
template <bool Guarded, int N>
CODECPACK_AVX2_INLINE void fftAvx2(const int32_t* in, int32_t guard, Cplx* z) {
    const VectorTables& v = vectorTables();
    constexpr bool isLong = N == 2048;
    constexpr int32_t n2 = N / 2, n4 = N / 4;
    const int32_t(*rot)[2] = isLong ? filterBankTables().rotLong : filterBankTables().rotShort;
    const int32_t(*rotSwap)[2] = isLong ? v.rotSwapLong : v.rotSwapShort;
    const __m128i shift = _mm_cvtsi32_si128(guard);
    constexpr int32_t groupCount = n4 / 32;
    for (int32_t g = 0; g < groupCount; ++g) {
        const int32_t* firstK = isLong ? v.firstKLong[g] : v.firstKShort[g];
        const int32_t* block = isLong ? v.blockLong[g] : v.blockShort[g];
        __m256i u[8], out[8], t[8];
        for (int32_t r = 0; r < 8; ++r) u[r] = vprerotate<Guarded>(in, n2, firstK[r], rot, rotSwap, shift);
        vbutterfly8<true>(u, out);
        codecpack::x86::transpose4x64(out, t);
        codecpack::x86::transpose4x64(out + 4, t + 4);
        for (int32_t i = 0; i < 4; ++i) {
            store(z + 8 * block[i], t[i]);
            store(z + 8 * block[i] + 4, t[4 + i]);
        }
    }
    vstage<8, n4>(z, v.twQuad8);
    if constexpr (isLong) vstage<64, n4>(z, v.twQuad64);
}

template <bool Guarded, int N>
CODECPACK_TARGET_AVX2 void imdctCoreAvx2With(const int32_t* in, int32_t* y, int32_t guard) {
    constexpr bool isLong = N == 2048;
    constexpr int32_t n8 = N / 8;
    const int32_t(*rotHalf)[2] = isLong ? filterBankTables().rotHalfLong : filterBankTables().rotHalfShort;
    const int32_t(*rotHalfSwap)[2] =
        isLong ? vectorTables().rotHalfSwapLong : vectorTables().rotHalfSwapShort;
    alignas(32) Cplx z[N / 4];
    fftAvx2<Guarded, N>(in, guard, z);
    // Post-rotation: m1 = p..p+3 ascending pairs with m2 = 2 n8 - 1 - m1 descending.
    for (int32_t p = 0; p < n8; p += 4) {
        const int32_t q = 2 * n8 - 4 - p;
        __m256i low, high;
        vpost<Guarded>(load(z + p), load(rotHalf + p), load(rotHalfSwap + p), load(z + q), load(rotHalf + q),
                       load(rotHalfSwap + q), guard, low, high);
        store(y + 2 * p, low);
        store(y + 2 * q, high);
    }
}

}  // namespace

void imdctCoreAvx2(const int32_t* in, int32_t* y, int32_t n, int32_t guard) {
    if (n == 2048) {
        if (guard > 0) return imdctCoreAvx2With<true, 2048>(in, y, guard);
        return imdctCoreAvx2With<false, 2048>(in, y, 0);
    }
    if (guard > 0) return imdctCoreAvx2With<true, 256>(in, y, guard);
    imdctCoreAvx2With<false, 256>(in, y, 0);
}

namespace {

// One group of imdctPostFine's sums: round(v / 2^shift) with half of 2^shift for rounding, as the
// plain code's arithmetic shift gives it. The sums (rotations of 32-bit values, within 2^62.5) offset
// by 2^63 are never negative, so the logical shift floors them and the offset, shifted, comes off
// after. The result is clamped to +-2^30 in 64 bits: vrestoreGuard's limits are then the plain
// saturate30 of the result times 2^guard, and the low words carry it.
CODECPACK_AVX2_INLINE __m256i vfineRound(__m256i v, __m256i offset, __m128i shift, __m256i offsetOut) {
    const __m256i r = _mm256_sub_epi64(_mm256_srl_epi64(_mm256_add_epi64(v, offset), shift), offsetOut);
    const __m256i hi = _mm256_set1_epi64x(int64_t{1} << 30), lo = _mm256_set1_epi64x(-(int64_t{1} << 30));
    const __m256i below = _mm256_blendv_epi8(r, hi, _mm256_cmpgt_epi64(r, hi));
    return _mm256_blendv_epi8(below, lo, _mm256_cmpgt_epi64(lo, below));
}

// imdctPostFine four pairs per step, in vpost's layout: z[p..p+3] with z[q..q+3], q = 2 n8 - 4 - p.
template <int N>
CODECPACK_TARGET_AVX2 void imdctPostFineAvx2(const Cplx* z, int32_t* y, int32_t guard, int32_t unscaled) {
    constexpr int32_t n8 = N / 8;
    const int32_t(*rotHalf)[2] = N == 2048 ? filterBankTables().rotHalfLong : filterBankTables().rotHalfShort;
    const int32_t downBits = 32 - kAacFineTimeBits + unscaled;
    const __m256i offset =
        _mm256_set1_epi64x(static_cast<int64_t>((uint64_t{1} << 63) + (uint64_t{1} << (downBits - 1))));
    const __m256i offsetOut = _mm256_set1_epi64x(int64_t{1} << (63 - downBits));
    const __m128i shift = _mm_cvtsi32_si128(downBits);
    for (int32_t p = 0; p < n8; p += 4) {
        const int32_t q = 2 * n8 - 4 - p;
        const __m256i zs[2] = {load(z + p), load(z + q)}, css[2] = {load(rotHalf + p), load(rotHalf + q)};
        __m256i even[2], odd[2];
        for (int i = 0; i < 2; ++i) {
            const __m256i swapped = _mm256_shuffle_epi32(zs[i], 0xB1);  // im, re
            const __m256i sc = _mm256_shuffle_epi32(css[i], 0xB1);
            // re c - im s for the even output of the place, -(im c + re s) for the odd one of the
            // mirrored place.
            even[i] =
                vfineRound(_mm256_sub_epi64(_mm256_mul_epi32(zs[i], css[i]), _mm256_mul_epi32(swapped, sc)),
                           offset, shift, offsetOut);
            odd[i] = reverse64(_mm256_slli_epi64(
                vfineRound(_mm256_sub_epi64(_mm256_setzero_si256(),
                                            _mm256_add_epi64(_mm256_mul_epi32(swapped, css[i]),
                                                             _mm256_mul_epi32(zs[i], sc))),
                           offset, shift, offsetOut),
                32));
        }
        store(y + 2 * p, vrestoreGuard(_mm256_blend_epi32(even[0], odd[1], 0xAA), guard));
        store(y + 2 * q, vrestoreGuard(_mm256_blend_epi32(even[1], odd[0], 0xAA), guard));
    }
}

}  // namespace

void imdctCoreFineAvx2(const int32_t* in, int32_t* y, int32_t n, int32_t guard) {
    alignas(32) Cplx z[512];
    int32_t unscaled = 0;
    if (n == 2048) {
        unscaled = guard > 0 ? fftFineAvx2<true, 2048>(in, guard, z) : fftFineAvx2<false, 2048>(in, 0, z);
    } else {
        unscaled = guard > 0 ? fftFineAvx2<true, 256>(in, guard, z) : fftFineAvx2<false, 256>(in, 0, z);
    }
    if (n == 2048) {
        imdctPostFineAvx2<2048>(z, y, guard, unscaled);
    } else {
        imdctPostFineAvx2<256>(z, y, guard, unscaled);
    }
}

namespace {

// ---------------------------------------------------------------------------------------------
// The transform eight complex values per step with AVX-512: the AVX2 kernel's lane operations on
// twice the lanes, with mask registers and two-source permutes for the blends, so again the plain
// kernel's bits.
using x86::loadWide;
using x86::storeWide;

// packQ31 on eight complex values.
CODECPACK_AVX512_INLINE __m512i zpackQ31(__m512i re, __m512i im) {
    const __m512i half = _mm512_set1_epi64(int64_t{1} << 30);
    return _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(_mm512_add_epi64(re, half), 31),
                                   _mm512_slli_epi64(_mm512_add_epi64(im, half), 1));
}

// rotate() on eight complex values by eight (cos, sin) pairs: _mm512_mul_epi32 reads the low
// half of each pair, so the pairs give the cosines as loaded and the sines once swapped.
CODECPACK_AVX512_INLINE __m512i zrotate(__m512i z, __m512i cs) {
    const __m512i swapped = _mm512_shuffle_epi32(z, _MM_PERM_CDAB);  // im, re
    const __m512i sc = _mm512_shuffle_epi32(cs, _MM_PERM_CDAB);
    const __m512i re = _mm512_sub_epi64(_mm512_mul_epi32(z, cs), _mm512_mul_epi32(swapped, sc));
    const __m512i im = _mm512_add_epi64(_mm512_mul_epi32(z, sc), _mm512_mul_epi32(swapped, cs));
    return zpackQ31(re, im);
}

CODECPACK_AVX512_INLINE __m512i zscale(__m512i v, __m512i k) {
    return zpackQ31(_mm512_mul_epi32(v, k), _mm512_mul_epi32(_mm512_srli_epi64(v, 32), k));
}

// i * a: the swapped pair with the (new) real parts negated.
CODECPACK_AVX512_INLINE __m512i ztimesI(__m512i a) {
    const __m512i swapped = _mm512_shuffle_epi32(a, _MM_PERM_CDAB);
    return _mm512_mask_sub_epi32(swapped, 0x5555, _mm512_setzero_si512(), swapped);
}

// vbutterfly8 on eight transforms at once. Every output is u[0] plus or minus other terms, so the
// rounding term of the final division by 8 is added to u[0] once instead of to each output (the
// same sums modulo 2^32, so the same bits); `Divide` false leaves the division out.
template <bool Divide>
CODECPACK_AVX512_INLINE __m512i divided(__m512i v) {
    if constexpr (Divide) return _mm512_srai_epi32(v, 3);
    return v;
}

template <bool Divide>
CODECPACK_AVX512_INLINE void zbutterfly8(const __m512i* u, __m512i* y) {
    const __m512i k = _mm512_set1_epi64(kHalfSqrt2Q31);
    const __m512i u0 = Divide ? _mm512_add_epi32(u[0], _mm512_set1_epi32(4)) : u[0];
    const __m512i a0 = _mm512_add_epi32(u0, u[4]), a1 = _mm512_sub_epi32(u0, u[4]);
    const __m512i a2 = _mm512_add_epi32(u[2], u[6]), a3 = _mm512_sub_epi32(u[2], u[6]);
    const __m512i a4 = _mm512_add_epi32(u[1], u[5]), a5 = _mm512_sub_epi32(u[1], u[5]);
    const __m512i a6 = _mm512_add_epi32(u[3], u[7]), a7 = _mm512_sub_epi32(u[3], u[7]);
    const __m512i ia3 = ztimesI(a3), ia7 = ztimesI(a7);
    const __m512i e0 = _mm512_add_epi32(a0, a2), e2 = _mm512_sub_epi32(a0, a2);
    const __m512i e1 = _mm512_add_epi32(a1, ia3), e3 = _mm512_sub_epi32(a1, ia3);
    const __m512i o0 = _mm512_add_epi32(a4, a6), o2 = _mm512_sub_epi32(a4, a6);
    const __m512i o1 = _mm512_add_epi32(a5, ia7), o3 = _mm512_sub_epi32(a5, ia7);
    const __m512i t1 = zscale(_mm512_add_epi32(o1, ztimesI(o1)), k);
    const __m512i t2 = ztimesI(o2);
    const __m512i t3 = zscale(_mm512_sub_epi32(ztimesI(o3), o3), k);
    y[0] = divided<Divide>(_mm512_add_epi32(e0, o0));
    y[4] = divided<Divide>(_mm512_sub_epi32(e0, o0));
    y[1] = divided<Divide>(_mm512_add_epi32(e1, t1));
    y[5] = divided<Divide>(_mm512_sub_epi32(e1, t1));
    y[2] = divided<Divide>(_mm512_add_epi32(e2, t2));
    y[6] = divided<Divide>(_mm512_sub_epi32(e2, t2));
    y[3] = divided<Divide>(_mm512_add_epi32(e3, t3));
    y[7] = divided<Divide>(_mm512_sub_epi32(e3, t3));
}

// rotateDown on eight complex values: the rounded quotients of the 64-bit sums fit in 32 bits, the
// low words of their arithmetic shifts; the imaginary parts' move to the high words.
CODECPACK_AVX512_INLINE __m512i zrotateDown(__m512i z, __m512i cs, __m512i bias, __m128i count) {
    const __m512i swapped = _mm512_shuffle_epi32(z, _MM_PERM_CDAB);
    const __m512i sc = _mm512_shuffle_epi32(cs, _MM_PERM_CDAB);
    const __m512i re = _mm512_sub_epi64(_mm512_mul_epi32(z, cs), _mm512_mul_epi32(swapped, sc));
    const __m512i im = _mm512_add_epi64(_mm512_mul_epi32(z, sc), _mm512_mul_epi32(swapped, cs));
    return _mm512_mask_blend_epi32(
        0xAAAA, _mm512_sra_epi64(_mm512_add_epi64(re, bias), count),
        _mm512_slli_epi64(_mm512_sra_epi64(_mm512_add_epi64(im, bias), count), 32));
}

// Eight 64-bit lanes of eight vectors transposed: out[i] = (v0[i], ..., v7[i]). Pairs of lanes,
// then 128-bit quarters, then halves.
CODECPACK_AVX512_INLINE void ztranspose8x64(const __m512i* v, __m512i* out) {
    __m512i t[8], s[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_unpacklo_epi64(v[i], v[i + 1]);      // v[i][0] v[i+1][0] v[i][2] v[i+1][2] ...
        t[i + 1] = _mm512_unpackhi_epi64(v[i], v[i + 1]);  // the odd lanes
    }
    for (int h = 0; h < 8; h += 4) {
        s[h] = _mm512_shuffle_i64x2(t[h], t[h + 2], 0x88);          // lanes 0, 4 of rows h..h+3
        s[h + 1] = _mm512_shuffle_i64x2(t[h], t[h + 2], 0xDD);      // lanes 2, 6
        s[h + 2] = _mm512_shuffle_i64x2(t[h + 1], t[h + 3], 0x88);  // lanes 1, 5
        s[h + 3] = _mm512_shuffle_i64x2(t[h + 1], t[h + 3], 0xDD);  // lanes 3, 7
    }
    out[0] = _mm512_shuffle_i64x2(s[0], s[4], 0x88);
    out[4] = _mm512_shuffle_i64x2(s[0], s[4], 0xDD);
    out[2] = _mm512_shuffle_i64x2(s[1], s[5], 0x88);
    out[6] = _mm512_shuffle_i64x2(s[1], s[5], 0xDD);
    out[1] = _mm512_shuffle_i64x2(s[2], s[6], 0x88);
    out[5] = _mm512_shuffle_i64x2(s[2], s[6], 0xDD);
    out[3] = _mm512_shuffle_i64x2(s[3], s[7], 0x88);
    out[7] = _mm512_shuffle_i64x2(s[3], s[7], 0xDD);
}

CODECPACK_AVX512_INLINE __m512i zreverse32(__m512i v) {
    return _mm512_permutexvar_epi32(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                    v);
}

// The post-rotation of z[p..p+7] (za) and z[q..q+7] (zb), q = 2 n8 - 8 - p, with their factor
// pairs. Each value gives the even output of its own place, (re c - im s + 2^31) >> 32, and the
// odd output of the mirrored place, (-(im c + re s) + 2^31) >> 32: the high words of 64-bit lanes.
// One two-source permute per output vector takes those words, interleaving the even outputs of
// one vector with the mirrored (reversed) odd outputs of the other; then the guard comes back
// with the plain kernel's saturation.
template <bool Guarded>
CODECPACK_AVX512_INLINE void zpost(__m512i za, __m512i csa, __m512i zb, __m512i csb, int32_t guard,
                                   __m512i& low, __m512i& high) {
    const __m512i bias = _mm512_set1_epi64(int64_t{1} << 31);
    __m512i even[2], odd[2];
    const __m512i zs[2] = {za, zb}, css[2] = {csa, csb};
    for (int i = 0; i < 2; ++i) {
        const __m512i swapped = _mm512_shuffle_epi32(zs[i], _MM_PERM_CDAB);  // im, re
        const __m512i sc = _mm512_shuffle_epi32(css[i], _MM_PERM_CDAB);
        even[i] = _mm512_add_epi64(
            _mm512_sub_epi64(_mm512_mul_epi32(zs[i], css[i]), _mm512_mul_epi32(swapped, sc)), bias);
        odd[i] = _mm512_sub_epi64(
            bias, _mm512_add_epi64(_mm512_mul_epi32(swapped, css[i]), _mm512_mul_epi32(zs[i], sc)));
    }
    const __m512i pick = _mm512_setr_epi32(1, 31, 3, 29, 5, 27, 7, 25, 9, 23, 11, 21, 13, 19, 15, 17);
    low = _mm512_permutex2var_epi32(even[0], pick, odd[1]);
    high = _mm512_permutex2var_epi32(even[1], pick, odd[0]);
    if constexpr (Guarded) {
        // saturate30(r * 2^guard): r clamped to +-2^(30 - guard) first keeps the shifted value
        // within +-2^30, where clamping it to the limit gives the same result.
        const __m512i limit = _mm512_set1_epi32(0x3FFFFFFF);
        const __m512i minusLimit = _mm512_sub_epi32(_mm512_setzero_si512(), limit);
        const __m512i hi = _mm512_set1_epi32(int32_t{1} << (30 - guard));
        const __m512i lo = _mm512_sub_epi32(_mm512_setzero_si512(), hi);
        const __m128i shift = _mm_cvtsi32_si128(guard);
        for (__m512i* r : {&low, &high}) {
            const __m512i v = _mm512_sll_epi32(_mm512_min_epi32(_mm512_max_epi32(*r, lo), hi), shift);
            *r = _mm512_min_epi32(_mm512_max_epi32(v, minusLimit), limit);
        }
    } else {
        (void)guard;
    }
}

// zpost for the finer core (imdctPostFine): each 64-bit sum, with half of 2^(32 - kAacFineTimeBits
// + unscaled) for rounding, shifted down by that and up by the guard, saturated at 2^30 in 64 bits
// (the shifted sum stays below 2^45); the outputs are then the low words of the lanes.
CODECPACK_AVX512_INLINE __m512i zfinishFine(__m512i v, __m128i down, __m128i shift) {
    v = _mm512_sll_epi64(_mm512_sra_epi64(v, down), shift);
    return _mm512_min_epi64(_mm512_max_epi64(v, _mm512_set1_epi64(-0x3FFFFFFF)),
                            _mm512_set1_epi64(0x3FFFFFFF));
}

CODECPACK_AVX512_INLINE void zpostFine(__m512i za, __m512i csa, __m512i zb, __m512i csb, int32_t guard,
                                       int32_t unscaled, __m512i& low, __m512i& high) {
    const int32_t downBits = 32 - kAacFineTimeBits + unscaled;
    const __m512i bias = _mm512_set1_epi64(int64_t{1} << (downBits - 1));
    const __m128i down = _mm_cvtsi32_si128(downBits);
    const __m128i shift = _mm_cvtsi32_si128(guard);
    __m512i even[2], odd[2];
    const __m512i zs[2] = {za, zb}, css[2] = {csa, csb};
    for (int i = 0; i < 2; ++i) {
        const __m512i swapped = _mm512_shuffle_epi32(zs[i], _MM_PERM_CDAB);  // im, re
        const __m512i sc = _mm512_shuffle_epi32(css[i], _MM_PERM_CDAB);
        even[i] = zfinishFine(
            _mm512_add_epi64(_mm512_sub_epi64(_mm512_mul_epi32(zs[i], css[i]), _mm512_mul_epi32(swapped, sc)),
                             bias),
            down, shift);
        odd[i] = zfinishFine(_mm512_sub_epi64(bias, _mm512_add_epi64(_mm512_mul_epi32(swapped, css[i]),
                                                                     _mm512_mul_epi32(zs[i], sc))),
                             down, shift);
    }
    const __m512i pick = _mm512_setr_epi32(0, 30, 2, 28, 4, 26, 6, 24, 8, 22, 10, 20, 12, 18, 14, 16);
    low = _mm512_permutex2var_epi32(even[0], pick, odd[1]);
    high = _mm512_permutex2var_epi32(even[1], pick, odd[0]);
}

// The pre-rotation of inputs k..k+7: b = in[2k] sits in the even lanes of a plain load, a =
// in[n/2 - 1 - 2k] is gathered there from a reversed one.
template <bool Guarded>
CODECPACK_AVX512_INLINE __m512i zprerotate(const int32_t* in, int32_t n2, int32_t k, const int32_t (*rot)[2],
                                           __m128i shift) {
    const __m512i reverseOdd = _mm512_setr_epi32(15, 15, 13, 13, 11, 11, 9, 9, 7, 7, 5, 5, 3, 3, 1, 1);
    __m512i b = loadWide(in + 2 * k);
    __m512i a = _mm512_permutexvar_epi32(reverseOdd, loadWide(in + n2 - 16 - 2 * k));
    if constexpr (Guarded) {
        b = _mm512_sra_epi32(b, shift);
        a = _mm512_sra_epi32(a, shift);
    }
    const __m512i cs = loadWide(rot + k), sc = _mm512_shuffle_epi32(cs, _MM_PERM_CDAB);
    const __m512i re = _mm512_sub_epi64(_mm512_mul_epi32(a, cs), _mm512_mul_epi32(b, sc));
    const __m512i im = _mm512_add_epi64(_mm512_mul_epi32(a, sc), _mm512_mul_epi32(b, cs));
    return zpackQ31(re, im);
}

// vstage eight neighbouring j of one block per step.
template <int Q>
CODECPACK_TARGET_AVX512 void zstage(Cplx* z, int32_t count, const int32_t (*tw)[Q][2]) {
    for (int32_t b = 0; b < count; b += 8 * Q) {
        Cplx* x = z + b;
        for (int32_t j = 0; j < Q; j += 8) {
            __m512i u[8], out[8];
            u[0] = loadWide(x + j);
            for (int32_t r = 1; r < 8; ++r) u[r] = zrotate(loadWide(x + j + r * Q), loadWide(tw[r - 1] + j));
            zbutterfly8<true>(u, out);
            for (int32_t r = 0; r < 8; ++r) storeWide(x + j + r * Q, out[r]);
        }
    }
}

// vstageWhole eight neighbouring j of one block per step.
template <int Q>
CODECPACK_TARGET_AVX512 uint32_t zstageWhole(Cplx* z, int32_t count, const int32_t (*tw)[Q][2],
                                             int32_t down) {
    const __m512i bias = _mm512_set1_epi64(int64_t{1} << (30 + down));
    const __m128i count64 = _mm_cvtsi32_si128(31 + down);
    const __m512i round = _mm512_set1_epi32((1 << down) >> 1);
    const __m128i count32 = _mm_cvtsi32_si128(down);
    __m512i acc = _mm512_setzero_si512();
    for (int32_t b = 0; b < count; b += 8 * Q) {
        Cplx* x = z + b;
        for (int32_t j = 0; j < Q; j += 8) {
            __m512i u[8], out[8];
            u[0] = _mm512_sra_epi32(_mm512_add_epi32(loadWide(x + j), round), count32);
            for (int32_t r = 1; r < 8; ++r)
                u[r] = zrotateDown(loadWide(x + j + r * Q), loadWide(tw[r - 1] + j), bias, count64);
            zbutterfly8<false>(u, out);
            for (int32_t r = 0; r < 8; ++r) {
                storeWide(x + j + r * Q, out[r]);
                acc = _mm512_or_si512(acc, _mm512_abs_epi32(out[r]));
            }
        }
    }
    return static_cast<uint32_t>(_mm512_reduce_or_epi32(acc));
}

// fftFineAvx2 with eight complex values per vector.
template <bool Guarded>
CODECPACK_TARGET_AVX512 int32_t fftFineAvx512(const int32_t* in, int32_t n, int32_t guard, Cplx* z) {
    const VectorTables& v = vectorTables();
    const bool isLong = n == 2048;
    const int32_t n2 = n / 2, n4 = n / 4;
    const int32_t(*rot)[2] = isLong ? filterBankTables().rotLong : filterBankTables().rotShort;
    const __m128i shift = _mm_cvtsi32_si128(guard);
    const int32_t groupCount = n4 / 64;
    __m512i acc = _mm512_setzero_si512();
    for (int32_t g = 0; g < groupCount; ++g) {
        const int32_t* firstK = isLong ? v.firstK8Long[g] : v.firstK8Short[g];
        const int32_t* block = isLong ? v.block8Long[g] : v.block8Short[g];
        __m512i u[8], out[8], t[8];
        for (int32_t r = 0; r < 8; ++r) u[r] = zprerotate<Guarded>(in, n2, firstK[r], rot, shift);
        zbutterfly8<false>(u, out);
        for (int32_t r = 0; r < 8; ++r) acc = _mm512_or_si512(acc, _mm512_abs_epi32(out[r]));
        ztranspose8x64(out, t);
        for (int32_t i = 0; i < 8; ++i) storeWide(z + 8 * block[i], t[i]);
    }
    int32_t unscaled = isLong ? 9 : 6;
    int32_t down = fineStageDivision(static_cast<uint32_t>(_mm512_reduce_or_epi32(acc)));
    const uint32_t orMag = zstageWhole<8>(z, n4, v.twPair8, down);
    unscaled -= down;
    if (isLong) {
        down = fineStageDivision(orMag);
        zstageWhole<64>(z, n4, v.twPair64, down);
        unscaled -= down;
    }
    return unscaled;
}

// Pre-rotation and every FFT stage of imdctCoreWith: z gets the values the post-rotation reads.
template <bool Guarded>
CODECPACK_TARGET_AVX512 void fftAvx512(const int32_t* in, int32_t n, int32_t guard, Cplx* z) {
    const VectorTables& v = vectorTables();
    const bool isLong = n == 2048;
    const int32_t n2 = n / 2, n4 = n / 4;
    const int32_t(*rot)[2] = isLong ? filterBankTables().rotLong : filterBankTables().rotShort;
    const __m128i shift = _mm_cvtsi32_si128(guard);
    // First stage: eight blocks at once, their r-th inputs rotated on the way in and their outputs
    // transposed back into place.
    const int32_t groupCount = n4 / 64;
    for (int32_t g = 0; g < groupCount; ++g) {
        const int32_t* firstK = isLong ? v.firstK8Long[g] : v.firstK8Short[g];
        const int32_t* block = isLong ? v.block8Long[g] : v.block8Short[g];
        __m512i u[8], out[8], t[8];
        for (int32_t r = 0; r < 8; ++r) u[r] = zprerotate<Guarded>(in, n2, firstK[r], rot, shift);
        zbutterfly8<true>(u, out);
        ztranspose8x64(out, t);
        for (int32_t i = 0; i < 8; ++i) storeWide(z + 8 * block[i], t[i]);
    }
    zstage<8>(z, n4, v.twPair8);
    if (isLong) zstage<64>(z, n4, v.twPair64);
}

template <bool Guarded>
CODECPACK_TARGET_AVX512 void imdctCoreAvx512With(const int32_t* in, int32_t* y, int32_t n, int32_t guard) {
    const bool isLong = n == 2048;
    const int32_t n8 = n / 8;
    const int32_t(*rotHalf)[2] = isLong ? filterBankTables().rotHalfLong : filterBankTables().rotHalfShort;
    alignas(64) Cplx z[512];
    fftAvx512<Guarded>(in, n, guard, z);
    // Post-rotation: m1 = p..p+7 ascending pairs with m2 = 2 n8 - 1 - m1 descending.
    for (int32_t p = 0; p < n8; p += 8) {
        const int32_t q = 2 * n8 - 8 - p;
        __m512i low, high;
        zpost<Guarded>(loadWide(z + p), loadWide(rotHalf + p), loadWide(z + q), loadWide(rotHalf + q), guard,
                       low, high);
        storeWide(y + 2 * p, low);
        storeWide(y + 2 * q, high);
    }
}

}  // namespace

void imdctCoreAvx512(const int32_t* in, int32_t* y, int32_t n, int32_t guard) {
    if (guard > 0) {
        imdctCoreAvx512With<true>(in, y, n, guard);
    } else {
        imdctCoreAvx512With<false>(in, y, n, 0);
    }
}

namespace {

CODECPACK_TARGET_AVX512 void postFineAvx512(const Cplx* z, int32_t* y, int32_t n, int32_t guard,
                                            int32_t unscaled) {
    const int32_t n8 = n / 8;
    const int32_t(*rotHalf)[2] = n == 2048 ? filterBankTables().rotHalfLong : filterBankTables().rotHalfShort;
    for (int32_t p = 0; p < n8; p += 8) {
        const int32_t q = 2 * n8 - 8 - p;
        __m512i low, high;
        zpostFine(loadWide(z + p), loadWide(rotHalf + p), loadWide(z + q), loadWide(rotHalf + q), guard,
                  unscaled, low, high);
        storeWide(y + 2 * p, low);
        storeWide(y + 2 * q, high);
    }
}

}  // namespace

void imdctCoreFineAvx512(const int32_t* in, int32_t* y, int32_t n, int32_t guard) {
    alignas(64) Cplx z[512];
    const int32_t unscaled =
        guard > 0 ? fftFineAvx512<true>(in, n, guard, z) : fftFineAvx512<false>(in, n, 0, z);
    postFineAvx512(z, y, n, guard, unscaled);
}

// The fold of imdctFolded sixteen values per step: out[k] = -half[n4 - 1 - k] before the middle
// half and out[n - 1 - k] = half[n4 + k] after it (n4 = n / 4, a multiple of 16).
CODECPACK_TARGET_AVX512 void foldAvx512(int32_t* out, int32_t n) {
    const int32_t n4 = n / 4;
    const int32_t* half = out + n4;
    for (int32_t k = 0; k < n4; k += 16) {
        storeWide(out + k,
                  _mm512_sub_epi32(_mm512_setzero_si512(), zreverse32(loadWide(half + n4 - 16 - k))));
        storeWide(out + n - 16 - k, zreverse32(loadWide(half + n4 + k)));
    }
}

// foldAvx512 eight values per step (n / 4 is a multiple of 8).
CODECPACK_TARGET_AVX2 void foldAvx2(int32_t* out, int32_t n) {
    const int32_t n4 = n / 4;
    const int32_t* half = out + n4;
    const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int32_t k = 0; k < n4; k += 8) {
        store(out + k, _mm256_sub_epi32(_mm256_setzero_si256(),
                                        _mm256_permutevar8x32_epi32(load(half + n4 - 8 - k), reversed)));
        store(out + n - 8 - k, _mm256_permutevar8x32_epi32(load(half + n4 + k), reversed));
    }
}

// The OR of the magnitudes of count values (a multiple of 32), sixteen lanes at a time; the
// absolute value of INT32_MIN is its magnitude read unsigned, as magnitude() gives.
CODECPACK_TARGET_AVX512 uint32_t magnitudesAvx512(const int32_t* x, int32_t count) {
    __m512i acc0 = _mm512_setzero_si512(), acc1 = _mm512_setzero_si512();
    for (int32_t i = 0; i < count; i += 32) {
        acc0 = _mm512_or_si512(acc0, _mm512_abs_epi32(loadWide(x + i)));
        acc1 = _mm512_or_si512(acc1, _mm512_abs_epi32(loadWide(x + i + 16)));
    }
    return static_cast<uint32_t>(_mm512_reduce_or_epi32(_mm512_or_si512(acc0, acc1)));
}

// The same eight lanes at a time (count a multiple of 16).
CODECPACK_TARGET_AVX2 uint32_t magnitudesAvx2(const int32_t* x, int32_t count) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    for (int32_t i = 0; i < count; i += 16) {
        acc0 = _mm256_or_si256(acc0, _mm256_abs_epi32(load(x + i)));
        acc1 = _mm256_or_si256(acc1, _mm256_abs_epi32(load(x + i + 8)));
    }
    const __m128i acc = _mm_or_si128(_mm256_castsi256_si128(_mm256_or_si256(acc0, acc1)),
                                     _mm256_extracti128_si256(_mm256_or_si256(acc0, acc1), 1));
    const __m128i two = _mm_or_si128(acc, _mm_shuffle_epi32(acc, 0x4E));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(two, _mm_shuffle_epi32(two, 0xB1))));
}

namespace {

// windowed() on eight lanes: the signed products of the even and odd lanes, their high words.
CODECPACK_AVX2_INLINE __m256i vwindowed(__m256i a, __m256i b) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 32);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// p[7], ..., p[0].
CODECPACK_AVX2_INLINE __m256i vloadReversed(const int32_t* p) {
    return _mm256_permutevar8x32_epi32(load(p), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// timeToPcm on eight lanes: after the clamp, (v + 4) >> 3 is the rounded sample.
CODECPACK_AVX2_INLINE __m256i vtimeToPcm(__m256i y) {
    const __m256i v =
        _mm256_min_epi32(_mm256_max_epi32(y, _mm256_set1_epi32(-262148)), _mm256_set1_epi32(262139));
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(4)), 3);
}

}  // namespace

// writePcm for strides 1 and 2 eight samples per step; at stride 2 the other channel's samples
// between them are kept. The last step stays inside the 2048 positions the scalar form writes.
CODECPACK_TARGET_AVX2 void writePcmAvx2(const int32_t* y, int16_t* out, int32_t stride) {
    if (stride > 2) return writePcmPlain(y, out, stride);
    int32_t n = 0;
    if (stride == 2) {
        // The samples are the low halves of the 32-bit lanes (vtimeToPcm clamps them to 16 bits): one
        // blend of 16-bit words puts them in the even places and keeps the other channel's.
        for (; n + 8 < 1024; n += 8) {
            auto* p = reinterpret_cast<__m256i*>(out + 2 * n);
            _mm256_storeu_si256(p, _mm256_blend_epi16(_mm256_loadu_si256(p), vtimeToPcm(load(y + n)), 0x55));
        }
    } else {
        for (; n < 1024; n += 16) {
            const __m256i packed = _mm256_packs_epi32(vtimeToPcm(load(y + n)), vtimeToPcm(load(y + n + 8)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), _mm256_permute4x64_epi64(packed, 0xD8));
        }
    }
    for (; n < 1024; ++n) out[n * stride] = timeToPcm(y[n]);
}

namespace {

CODECPACK_AVX2_INLINE __m256i vreverse32(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// Eight time values from n on as samples at stride 1 or 2; at stride 2 the other channel's samples
// between them are kept.
CODECPACK_AVX2_INLINE void vstorePcm(int16_t* out, int32_t n, int32_t stride, __m256i y) {
    const __m256i sample = vtimeToPcm(y);
    if (stride == 2) {
        auto* p = reinterpret_cast<__m256i*>(out + 2 * n);
        _mm256_storeu_si256(p, _mm256_blend_epi16(_mm256_loadu_si256(p), sample, 0x55));
    } else {
        const __m128i packed =
            _mm_packs_epi32(_mm256_castsi256_si128(sample), _mm256_extracti128_si256(sample, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), packed);
    }
}

// windowed() on eight lanes whose window values come as two loads: w at the values' place, whose
// even lanes the even products take, and wNext one value further on, whose even lanes hold the odd
// values (a load where a shift competed with the transform's other shifts and shuffles).
CODECPACK_AVX2_INLINE __m256i vwindowedPair(__m256i a, __m256i w, __m256i wNext) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, w), 32);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), wNext);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// An ONLY_LONG frame in one pass after the FFT, as longFrameAvx512With below does it with eight
// complex values per step; here four: for p, the low half's values y[2p..] make
// time[512 + 2p..] and, negated and reversed, time[504 - 2p..]; the high half's y[1016 - 2p..]
// make the new overlap[504 - 2p..] and, reversed, overlap[512 + 2p..]. At stride 2 the last eight
// samples are written one by one: their block would reach one position past the channel's last.
// The windows are the filter bank's own, whose rising halves and reversed falling halves the vector
// tables hold; other windows are laid out so on the stack first.
// Stride is the PCM's, 1 or 2, or 0 for none: a constant, so that the loop tests neither.
template <bool Guarded, int Stride>
CODECPACK_TARGET_AVX2 void longFrameAvx2With(const int32_t* x, int32_t guard, const int32_t* rise,
                                             const int32_t* fall, int32_t* overlap, int32_t* time,
                                             int16_t* out) {
    const FilterBankTables& t = filterBankTables();
    const VectorTables& v = vectorTables();
    const int32_t(*rotHalf)[2] = t.rotHalfLong;
    const int32_t(*rotHalfSwap)[2] = v.rotHalfSwapLong;
    const int32_t* riseW = nullptr;
    const int32_t* fallR = nullptr;
    alignas(32) int32_t own[2][1024 + 8];
    for (int32_t shape = 0; shape < 2; ++shape) {
        if (rise == t.window[0][shape]) riseW = v.longWindow[shape][0];
        if (fall == t.window[0][shape]) fallR = v.longWindow[shape][1];
    }
    if (riseW == nullptr) {
        std::memcpy(own[0], rise, sizeof(int32_t) * 1024);
        std::memset(own[0] + 1024, 0, sizeof(int32_t) * 8);
        riseW = own[0];
    }
    if (fallR == nullptr) {
        for (int32_t n = 0; n < 1024; ++n) own[1][n] = fall[1023 - n];
        std::memset(own[1] + 1024, 0, sizeof(int32_t) * 8);
        fallR = own[1];
    }
    alignas(32) Cplx z[512];
    fftAvx2<Guarded, 2048>(x, guard, z);
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t p = 0; p < 256; p += 4) {
        const int32_t q = 508 - p;
        __m256i low, high;
        vpost<Guarded>(load(z + p), load(rotHalf + p), load(rotHalfSwap + p), load(z + q), load(rotHalf + q),
                       load(rotHalfSwap + q), guard, low, high);
        const int32_t a = 504 - 2 * p, b = 512 + 2 * p;
        const __m256i timeA = _mm256_add_epi32(
            load(overlap + a),
            vwindowedPair(_mm256_sub_epi32(zero, vreverse32(low)), load(riseW + a), load(riseW + a + 1)));
        const __m256i timeB =
            _mm256_add_epi32(load(overlap + b), vwindowedPair(low, load(riseW + b), load(riseW + b + 1)));
        // The falling half reads the window backwards, w[1023 - n]: forwards in the reversed table.
        store(overlap + a, vwindowedPair(high, load(fallR + a), load(fallR + a + 1)));
        store(overlap + b, vwindowedPair(vreverse32(high), load(fallR + b), load(fallR + b + 1)));
        store(time + a, timeA);
        store(time + b, timeB);
        if constexpr (Stride != 0) {
            vstorePcm(out, a, Stride, timeA);
            if (Stride == 1 || b + 8 < 1024) vstorePcm(out, b, Stride, timeB);
        }
    }
    if constexpr (Stride == 2)
        for (int32_t n = 1016; n < 1024; ++n) out[2 * n] = timeToPcm(time[n]);
}

}  // namespace

void longFrameAvx2(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                   int32_t* overlap, int32_t* time, int16_t* out, int32_t stride) {
    const int32_t s = out == nullptr ? 0 : stride;
    if (guard > 0) {
        if (s == 2) return longFrameAvx2With<true, 2>(x, guard, rise, fall, overlap, time, out);
        if (s == 1) return longFrameAvx2With<true, 1>(x, guard, rise, fall, overlap, time, out);
        return longFrameAvx2With<true, 0>(x, guard, rise, fall, overlap, time, nullptr);
    }
    if (s == 2) return longFrameAvx2With<false, 2>(x, 0, rise, fall, overlap, time, out);
    if (s == 1) return longFrameAvx2With<false, 1>(x, 0, rise, fall, overlap, time, out);
    longFrameAvx2With<false, 0>(x, 0, rise, fall, overlap, time, nullptr);
}

// v[n] = windowed(v[n], w[n]) (or w[count - 1 - n] when `reversed`), then added to `sum[n]` when
// one is given; count is a multiple of 8.
CODECPACK_TARGET_AVX2 void windowAvx2(int32_t* v, const int32_t* w, int32_t count, bool reversed,
                                      int32_t* sum) {
    for (int32_t n = 0; n < count; n += 8) {
        const __m256i factor = reversed ? vloadReversed(w + count - 8 - n) : load(w + n);
        const __m256i r = vwindowed(load(v + n), factor);
        if (sum != nullptr) {
            store(sum + n, _mm256_add_epi32(load(sum + n), r));
        } else {
            store(v + n, r);
        }
    }
}

namespace {

// windowed() on sixteen lanes.
CODECPACK_AVX512_INLINE __m512i zwindowed(__m512i a, __m512i b) {
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epi32(a, b), 32);
    const __m512i odd = _mm512_mul_epi32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(b, 32));
    return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}

// Sixteen time values from n on as samples at stride 1 or 2 (as vtimeToPcm, then narrowed). At
// stride 2 the masked store writes the low halves of the 32-bit lanes, the samples, and leaves the
// other channel's positions between them alone.
CODECPACK_AVX512_INLINE void zstorePcm(int16_t* out, int32_t n, int32_t stride, __m512i y) {
    const __m512i v =
        _mm512_min_epi32(_mm512_max_epi32(y, _mm512_set1_epi32(-262148)), _mm512_set1_epi32(262139));
    const __m512i sample = _mm512_srai_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(4)), 3);
    if (stride == 2) {
        _mm512_mask_storeu_epi16(out + 2 * n, 0x55555555, sample);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), _mm512_cvtepi32_epi16(sample));
    }
}

// overlap + windowed: saturating as overlapFrameAvx512 sums when Saturating (an overflow leaves the
// wrapped sum's sign unlike both addends', and the limit then takes the addends' sign).
template <bool Saturating>
CODECPACK_AVX512_INLINE __m512i zoverlapAdd(__m512i a, __m512i b) {
    const __m512i s = _mm512_add_epi32(a, b);
    if constexpr (!Saturating) return s;
    const __mmask16 overflow = _mm512_movepi32_mask(_mm512_ternarylogic_epi32(a, b, s, 0x42));
    return _mm512_mask_mov_epi32(s, overflow,
                                 _mm512_xor_si512(_mm512_srai_epi32(a, 31), _mm512_set1_epi32(INT32_MAX)));
}

// An ONLY_LONG frame from coefficients to time values (and PCM at strides 1 and 2 when `out` is
// given) in one pass after the FFT. A post-rotation step gives sixteen values of each half of the
// transform's middle, which overlapLong reads at four places: for p, the low half's values
// y[2p..] make time[512 + 2p..] and, negated and reversed, time[496 - 2p..]; the high half's
// y[1008 - 2p..] make the new overlap[496 - 2p..] and, reversed, overlap[512 + 2p..]. The step
// reads the old overlap exactly where it writes the new one, so nothing else needs it afterwards.
//
// For the finer core (Fine), the post-rotation keeps imdctCoreFine's bits and the time values are
// overlapFrame's saturating sums: an overlap just brought to the finer scale may lie anywhere in
// 32 bits. No PCM is written then.
template <bool Guarded, bool Fine = false>
CODECPACK_TARGET_AVX512 void longFrameAvx512With(const int32_t* x, int32_t guard, const int32_t* rise,
                                                 const int32_t* fall, int32_t* overlap, int32_t* time,
                                                 int16_t* out, int32_t stride) {
    const int32_t(*rotHalf)[2] = filterBankTables().rotHalfLong;
    alignas(64) Cplx z[512];
    int32_t unscaled = 0;
    if constexpr (Fine) {
        unscaled = fftFineAvx512<Guarded>(x, 2048, guard, z);
    } else {
        fftAvx512<Guarded>(x, 2048, guard, z);
    }
    const __m512i zero = _mm512_setzero_si512();
    for (int32_t p = 0; p < 256; p += 8) {
        const int32_t q = 504 - p;
        __m512i low, high;
        if constexpr (Fine) {
            zpostFine(loadWide(z + p), loadWide(rotHalf + p), loadWide(z + q), loadWide(rotHalf + q), guard,
                      unscaled, low, high);
        } else {
            zpost<Guarded>(loadWide(z + p), loadWide(rotHalf + p), loadWide(z + q), loadWide(rotHalf + q),
                           guard, low, high);
        }
        const int32_t a = 496 - 2 * p, b = 512 + 2 * p;
        const __m512i timeA = zoverlapAdd<Fine>(
            loadWide(overlap + a), zwindowed(_mm512_sub_epi32(zero, zreverse32(low)), loadWide(rise + a)));
        const __m512i timeB = zoverlapAdd<Fine>(loadWide(overlap + b), zwindowed(low, loadWide(rise + b)));
        // The falling half reads the window backwards, w[1023 - n].
        storeWide(overlap + a, zwindowed(high, zreverse32(loadWide(fall + b))));
        storeWide(overlap + b, zwindowed(zreverse32(high), zreverse32(loadWide(fall + a))));
        storeWide(time + a, timeA);
        storeWide(time + b, timeB);
        if (out != nullptr) {
            zstorePcm(out, a, stride, timeA);
            zstorePcm(out, b, stride, timeB);
        }
    }
}

}  // namespace

void longFrameAvx512(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                     int32_t* overlap, int32_t* time, int16_t* out, int32_t stride) {
    if (guard > 0) {
        longFrameAvx512With<true>(x, guard, rise, fall, overlap, time, out, stride);
    } else {
        longFrameAvx512With<false>(x, 0, rise, fall, overlap, time, out, stride);
    }
}

void longFrameFineAvx512(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                         int32_t* overlap, int32_t* time) {
    if (guard > 0) {
        longFrameAvx512With<true, true>(x, guard, rise, fall, overlap, time, nullptr, 1);
    } else {
        longFrameAvx512With<false, true>(x, 0, rise, fall, overlap, time, nullptr, 1);
    }
}

// windowAvx2 sixteen values per step (count a multiple of 16).
CODECPACK_TARGET_AVX512 void windowAvx512(int32_t* v, const int32_t* w, int32_t count, bool reversed,
                                          int32_t* sum) {
    for (int32_t n = 0; n < count; n += 16) {
        const __m512i factor = reversed ? zreverse32(loadWide(w + count - 16 - n)) : loadWide(w + n);
        const __m512i r = zwindowed(loadWide(v + n), factor);
        if (sum != nullptr) {
            storeWide(sum + n, _mm512_add_epi32(loadWide(sum + n), r));
        } else {
            storeWide(v + n, r);
        }
    }
}

// overlapFrame eight values per step, saturating as overlapFrameAvx512 below does.
CODECPACK_TARGET_AVX2 void overlapFrameAvx2(const int32_t* frame, int32_t* overlap, int32_t* time) {
    const __m256i limit = _mm256_set1_epi32(INT32_MAX);
    for (int32_t n = 0; n < 1024; n += 8) {
        const __m256i a = load(overlap + n), b = load(frame + n);
        const __m256i sum = _mm256_add_epi32(a, b);
        // (a ^ sum) & (b ^ sum): sign bit set where the sum overflowed, which is what the blend reads.
        const __m256i overflow = _mm256_and_si256(_mm256_xor_si256(a, sum), _mm256_xor_si256(b, sum));
        const __m256i saturated = _mm256_xor_si256(_mm256_srai_epi32(a, 31), limit);
        store(time + n,
              _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(sum), _mm256_castsi256_ps(saturated),
                                                   _mm256_castsi256_ps(overflow))));
        store(overlap + n, load(frame + 1024 + n));
    }
}

// overlapFrame sixteen values per step. The saturating sum: an overflow leaves the wrapped sum's
// sign unlike both addends', and the limit then takes the addends' sign.
CODECPACK_TARGET_AVX512 void overlapFrameAvx512(const int32_t* frame, int32_t* overlap, int32_t* time) {
    const __m512i limit = _mm512_set1_epi32(INT32_MAX);
    for (int32_t n = 0; n < 1024; n += 16) {
        const __m512i a = loadWide(overlap + n), b = loadWide(frame + n);
        const __m512i sum = _mm512_add_epi32(a, b);
        // (a ^ sum) & (b ^ sum): sign bit set where the sum overflowed.
        const __mmask16 overflow = _mm512_movepi32_mask(_mm512_ternarylogic_epi32(a, b, sum, 0x42));
        storeWide(time + n,
                  _mm512_mask_mov_epi32(sum, overflow, _mm512_xor_si512(_mm512_srai_epi32(a, 31), limit)));
        storeWide(overlap + n, loadWide(frame + 1024 + n));
    }
}

namespace {}  // namespace

bool filterBankX86Usable() { return vectorTables().usable; }

}  // namespace codecpack::aac

#endif  // CODECPACK_X86
