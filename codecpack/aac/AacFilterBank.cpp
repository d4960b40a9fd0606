// Filter bank and PCM output: the inverse MDCT through an N/4-point fixed-point complex FFT, the
// sine and Kaiser-Bessel-derived windows, overlap-add, and 16-bit PCM with saturation. Time values
// carry 8 times the standard's output sample (three fraction bits).
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
// The AVX-512 intrinsics start some results from an undefined vector, which g++ 12 reports as
// (maybe) uninitialised where they are inlined; the reports point into the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#include <atomic>

#include "AacBands.h"
#include "AacDecoder.h"
#include "AacTables.h"
#include "decoder_api.h"
#include "fixed_point.h"

namespace codecpack::aac {
namespace {

int32_t toQ31(double v) {
    return static_cast<int32_t>(
        std::clamp<double>(std::llround(v * 2147483648.0), -2147483648.0, 2147483647.0));
}

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Rising halves of the windows (the falling half is the rising one reversed), Q31.
void sineWindow(int32_t* w, int32_t n) {
    for (int32_t i = 0; i < n / 2; ++i) w[i] = toQ31(std::sin(M_PI * (i + 0.5) / n));
}

void kbdWindow(int32_t* w, int32_t n, double alpha) {
    const int32_t half = n / 2;
    double kernel[1025];
    double total = 0;
    for (int32_t j = 0; j <= half; ++j) {
        const double r = (j - half / 2.0) / (half / 2.0);
        kernel[j] = besselI0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
        total += kernel[j];
    }
    double running = 0;
    for (int32_t i = 0; i < half; ++i) {
        running += kernel[i];
        w[i] = toQ31(std::sqrt(running / total));
    }
}

// One radix-8 stage of the FFT after the first: the twiddles W^j .. W^7j (W = exp(2 pi i / L)) for
// j = 0..M-1, L = 8M being the length of the blocks the stage produces.
struct Radix8Stage {
    int32_t span;            // M
    const int32_t* twiddle;  // 14 values per j: cos, sin of j, 2j, ..., 7j
};

struct FilterBankTables {
    int32_t window[2][2][1024];  // [long, short][sine, KBD]
    // Pre- and post-rotation exp(2 pi i (k + 1/8) / N) as (cos, sin) pairs.
    int32_t rotLong[512][2], rotShort[64][2];
    int32_t rotHalfLong[512][2], rotHalfShort[64][2];  // the same in Q30, for the post-rotation
    // Where the pre-rotation puts input k so that the stages, in order, read their blocks contiguously.
    uint16_t posLong[512], posShort[64];
    int32_t twiddleLong[(8 + 64) * 14], twiddleShort[8 * 14];
    Radix8Stage stagesLong[2], stageShort;

    FilterBankTables() {
        sineWindow(window[0][0], 2048);
        kbdWindow(window[0][1], 2048, 4.0);
        sineWindow(window[1][0], 256);
        kbdWindow(window[1][1], 256, 6.0);
        for (int32_t k = 0; k < 512; ++k) {
            rotLong[k][0] = toQ31(std::cos(2 * M_PI * (k + 0.125) / 2048));
            rotLong[k][1] = toQ31(std::sin(2 * M_PI * (k + 0.125) / 2048));
            rotHalfLong[k][0] = toQ31(std::cos(2 * M_PI * (k + 0.125) / 2048) / 2);
            rotHalfLong[k][1] = toQ31(std::sin(2 * M_PI * (k + 0.125) / 2048) / 2);
        }
        for (int32_t k = 0; k < 64; ++k) {
            rotShort[k][0] = toQ31(std::cos(2 * M_PI * (k + 0.125) / 256));
            rotShort[k][1] = toQ31(std::sin(2 * M_PI * (k + 0.125) / 256));
            rotHalfShort[k][0] = toQ31(std::cos(2 * M_PI * (k + 0.125) / 256) / 2);
            rotHalfShort[k][1] = toQ31(std::sin(2 * M_PI * (k + 0.125) / 256) / 2);
        }
        // 512 = 8 x 8 x 8 and 64 = 8 x 8.
        const int32_t radix[3] = {8, 8, 8};
        positions(radix, 3, posLong);
        positions(radix, 2, posShort);
        int32_t* tw = twiddles(8, twiddleLong);
        twiddles(64, tw);
        stagesLong[0] = {8, twiddleLong};
        stagesLong[1] = {64, tw};
        twiddles(8, twiddleShort);
        stageShort = {8, twiddleShort};
    }

    static int32_t* twiddles(int32_t span, int32_t* tw) {
        for (int32_t j = 0; j < span; ++j)
            for (int32_t m = 1; m <= 7; ++m) {
                *tw++ = toQ31(std::cos(2 * M_PI * j * m / (8.0 * span)));
                *tw++ = toQ31(std::sin(2 * M_PI * j * m / (8.0 * span)));
            }
        return tw;
    }

    // Decimation in time: the last stage of radix r over blocks of size M combines the r transforms
    // of the inputs q, q + r, q + 2r, ..., stored at q * M; the first stage's blocks are in order.
    static void positions(const int32_t* radix, int32_t stages, uint16_t* pos) {
        int32_t of[512];
        int32_t size = radix[0];
        for (int32_t p = 0; p < size; ++p) of[p] = p;
        for (int32_t s = 1; s < stages; ++s) {
            const int32_t r = radix[s];
            int32_t next[512];
            for (int32_t p = 0; p < size * r; ++p) next[p] = p / size + r * of[p % size];
            size *= r;
            std::memcpy(of, next, sizeof(int32_t) * static_cast<size_t>(size));
        }
        for (int32_t p = 0; p < size; ++p) pos[of[p]] = static_cast<uint16_t>(p);
    }
};

const FilterBankTables& tables() {
    static const FilterBankTables t;
    return t;
}

// The kernel's arithmetic. The guard keeps every input of the FFT below 2^27 in magnitude, so sums
// of eight rotated values stay below 2^31 and the stages (each dividing by 8) run in 32 bits; only
// products widen.
// Right shifts are done on unsigned values: biased by 2^31 the value is never negative, and the
// bias shifts out exactly.

// round(v / 2^n) for 1 <= n <= 8 and |v| < 2^31 - 2^(n-1).
inline int32_t roundShift(int32_t v, int n) {
    const uint32_t biased = static_cast<uint32_t>(v) + 0x80000000u + (1u << (n - 1));
    return static_cast<int32_t>((biased >> n) - (0x80000000u >> n));
}

// round(p / 2^31) of a product sum whose result fits in 32 bits: the low word of the logical shift
// is the low word of the arithmetic one.
inline int32_t roundQ31(int64_t p) {
    return static_cast<int32_t>((static_cast<uint64_t>(p) + (uint64_t{1} << 30)) >> 31);
}

// floor(v / 2^n) for 0 <= n <= 31.
inline int32_t floorShift(int32_t v, int n) {
    return static_cast<int32_t>(((static_cast<uint32_t>(v) + 0x80000000u) >> n) - (0x80000000u >> n));
}

struct Cplx {
    int32_t re, im;
};

inline Cplx rotate(Cplx z, const int32_t* w) {
    return {roundQ31(static_cast<int64_t>(z.re) * w[0] - static_cast<int64_t>(z.im) * w[1]),
            roundQ31(static_cast<int64_t>(z.re) * w[1] + static_cast<int64_t>(z.im) * w[0])};
}

constexpr int32_t kHalfSqrt2Q31 = 1518500250;

// The 8-point inverse transform of u[0..7] divided by 8, written back at x[0], x[q], ..., x[7q].
inline void butterfly8(Cplx* x, int32_t q, const Cplx* u) {
    const Cplx a0{u[0].re + u[4].re, u[0].im + u[4].im}, a1{u[0].re - u[4].re, u[0].im - u[4].im};
    const Cplx a2{u[2].re + u[6].re, u[2].im + u[6].im}, a3{u[2].re - u[6].re, u[2].im - u[6].im};
    const Cplx a4{u[1].re + u[5].re, u[1].im + u[5].im}, a5{u[1].re - u[5].re, u[1].im - u[5].im};
    const Cplx a6{u[3].re + u[7].re, u[3].im + u[7].im}, a7{u[3].re - u[7].re, u[3].im - u[7].im};
    // Even and odd halves as 4-point transforms (i a = (-a.im, a.re)).
    const Cplx e0{a0.re + a2.re, a0.im + a2.im}, e2{a0.re - a2.re, a0.im - a2.im};
    const Cplx e1{a1.re - a3.im, a1.im + a3.re}, e3{a1.re + a3.im, a1.im - a3.re};
    const Cplx o0{a4.re + a6.re, a4.im + a6.im}, o2{a4.re - a6.re, a4.im - a6.im};
    const Cplx o1{a5.re - a7.im, a5.im + a7.re}, o3{a5.re + a7.im, a5.im - a7.re};
    // Odd half times exp(i pi s / 4).
    const Cplx t1{roundQ31(static_cast<int64_t>(o1.re - o1.im) * kHalfSqrt2Q31),
                  roundQ31(static_cast<int64_t>(o1.re + o1.im) * kHalfSqrt2Q31)};
    const Cplx t2{-o2.im, o2.re};
    const Cplx t3{roundQ31(static_cast<int64_t>(-o3.re - o3.im) * kHalfSqrt2Q31),
                  roundQ31(static_cast<int64_t>(o3.re - o3.im) * kHalfSqrt2Q31)};
    x[0] = {roundShift(e0.re + o0.re, 3), roundShift(e0.im + o0.im, 3)};
    x[4 * q] = {roundShift(e0.re - o0.re, 3), roundShift(e0.im - o0.im, 3)};
    x[q] = {roundShift(e1.re + t1.re, 3), roundShift(e1.im + t1.im, 3)};
    x[5 * q] = {roundShift(e1.re - t1.re, 3), roundShift(e1.im - t1.im, 3)};
    x[2 * q] = {roundShift(e2.re + t2.re, 3), roundShift(e2.im + t2.im, 3)};
    x[6 * q] = {roundShift(e2.re - t2.re, 3), roundShift(e2.im - t2.im, 3)};
    x[3 * q] = {roundShift(e3.re + t3.re, 3), roundShift(e3.im + t3.im, 3)};
    x[7 * q] = {roundShift(e3.re - t3.re, 3), roundShift(e3.im - t3.im, 3)};
}

// First stage over blocks of 8 (no twiddles).
void radix8First(Cplx* z, int32_t m) {
    for (int32_t b = 0; b < m; b += 8) butterfly8(z + b, 1, z + b);
}

// A radix-8 stage combining blocks of M into blocks of 8M.
void radix8Stage(Cplx* z, int32_t m, const Radix8Stage& stage) {
    const int32_t q = stage.span;
    for (int32_t b = 0; b < m; b += 8 * q) {
        Cplx* x = z + b;
        Cplx u[8];
        for (int32_t r = 0; r < 8; ++r) u[r] = x[r * q];
        butterfly8(x, q, u);
        for (int32_t j = 1; j < q; ++j) {
            const int32_t* w = stage.twiddle + 14 * j;
            u[0] = x[j];
            for (int32_t r = 1; r < 8; ++r) u[r] = rotate(x[j + r * q], w + 2 * (r - 1));
            butterfly8(x + j, q, u);
        }
    }
}

int32_t saturate30(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -0x3FFFFFFF, 0x3FFFFFFF));
}

// The DCT-IV core of the inverse MDCT: n/2 coefficients in, the n/2 values of the middle half of the
// transform's output (before the folding that gives n values) out, at the scale of aac_imdct. The
// guard must be at least 4 - headroom of the input (the 32-bit stages rely on it).
template <bool Guarded>
void imdctCoreWith(const int32_t* in, int32_t* y, int32_t n, int32_t guard) {
    const FilterBankTables& t = tables();
    const bool isLong = n == 2048;
    const int32_t n2 = n / 2, n4 = n / 4, n8 = n / 8;
    const int32_t(*rot)[2] = isLong ? t.rotLong : t.rotShort;
    const int32_t(*rotHalf)[2] = isLong ? t.rotHalfLong : t.rotHalfShort;
    const uint16_t* pos = isLong ? t.posLong : t.posShort;
    Cplx z[512];
    for (int32_t k = 0; k < n4; ++k) {
        const int64_t a = Guarded ? floorShift(in[n2 - 1 - 2 * k], guard) : in[n2 - 1 - 2 * k];
        const int64_t b = Guarded ? floorShift(in[2 * k], guard) : in[2 * k];
        z[pos[k]] = {roundQ31(a * rot[k][0] - b * rot[k][1]), roundQ31(a * rot[k][1] + b * rot[k][0])};
    }
    if (isLong) {
        radix8First(z, 512);
        for (const Radix8Stage& s : t.stagesLong) radix8Stage(z, 512, s);
    } else {
        radix8First(z, 64);
        radix8Stage(z, 64, t.stageShort);
    }
    // Post-rotation with the Q30 table, dividing by 4 more: round(v / 2^32) fits in 32 bits, so it is
    // the low word of the logical shift. The guard shift comes back with saturation.
    auto post = [guard](int64_t v) -> int32_t {
        const int32_t r = static_cast<int32_t>((static_cast<uint64_t>(v) + (uint64_t{1} << 31)) >> 32);
        return Guarded ? saturate30(static_cast<int64_t>(r) * (int64_t{1} << guard)) : r;
    };
    for (int32_t k = 0; k < n8; ++k) {
        const int32_t m1 = n8 - k - 1;
        const int32_t m2 = n8 + k;
        const int64_t a1 = z[m1].im, b1 = z[m1].re;
        const int64_t a2 = z[m2].im, b2 = z[m2].re;
        y[2 * m1] = post(b1 * rotHalf[m1][0] - a1 * rotHalf[m1][1]);
        y[2 * m2 + 1] = post(-(a1 * rotHalf[m1][0] + b1 * rotHalf[m1][1]));
        y[2 * m2] = post(b2 * rotHalf[m2][0] - a2 * rotHalf[m2][1]);
        y[2 * m1 + 1] = post(-(a2 * rotHalf[m2][0] + b2 * rotHalf[m2][1]));
    }
}

// ---------------------------------------------------------------------------------------------
// The same transform four complex values per step with AVX2, chosen at run time. Every lane does
// the scalar kernel's integer operations (32-bit sums, 32 x 32 -> 64 products rounded the same
// way), so both paths give the same bits; the plain one stays for other CPUs. The pre-rotation
// runs inside the first stage (each group rotates the inputs it reads), so the rotated values
// never pass through memory.
#if defined(__x86_64__)
#define AAC_IMDCT_AVX2 1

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
    // First stage: groups of four blocks whose r-th inputs are four consecutive pre-rotation
    // outputs, starting at firstK[g][r]; the blocks' places are 8 * block[g][i].
    int32_t firstKLong[16][8], blockLong[16][4], firstKShort[2][8], blockShort[2][4];
    // The same with eight blocks per group, for eight complex values per vector.
    int32_t firstK8Long[8][8], block8Long[8][8], firstK8Short[1][8], block8Short[1][8];

    explicit VectorTables(const FilterBankTables& t) {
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
        usable = groups<4>(t.posLong, 512, firstKLong, blockLong) &&
                 groups<4>(t.posShort, 64, firstKShort, blockShort) &&
                 groups<8>(t.posLong, 512, firstK8Long, block8Long) &&
                 groups<8>(t.posShort, 64, firstK8Short, block8Short);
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
    static const VectorTables v(tables());
    return v;
}

#define AAC_AVX2 __attribute__((target("avx2"), always_inline)) inline

AAC_AVX2 __m256i vload(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
AAC_AVX2 void vstore(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Low words of four 64-bit sums as the real parts and of four more as the imaginary ones, each
// rounded as roundQ31: (s + 2^30) >> 31 is the low word of s >> 31, or the high word of s << 1.
AAC_AVX2 __m256i packQ31(__m256i re, __m256i im) {
    const __m256i half = _mm256_set1_epi64x(int64_t{1} << 30);
    return _mm256_blend_epi32(_mm256_srli_epi64(_mm256_add_epi64(re, half), 31),
                              _mm256_slli_epi64(_mm256_add_epi64(im, half), 1), 0xAA);
}

// rotate() on four complex values (re, im interleaved) by four (cos, sin) pairs.
AAC_AVX2 __m256i vrotate(__m256i z, __m256i cs) {
    const __m256i swapped = _mm256_shuffle_epi32(z, 0xB1);  // im, re
    const __m256i sc = _mm256_shuffle_epi32(cs, 0xB1);
    const __m256i re = _mm256_sub_epi64(_mm256_mul_epi32(z, cs), _mm256_mul_epi32(swapped, sc));
    const __m256i im = _mm256_add_epi64(_mm256_mul_epi32(z, sc), _mm256_mul_epi32(swapped, cs));
    return packQ31(re, im);
}

// roundQ31(v * k) on all eight lanes.
AAC_AVX2 __m256i vscale(__m256i v, __m256i k) {
    return packQ31(_mm256_mul_epi32(v, k), _mm256_mul_epi32(_mm256_srli_epi64(v, 32), k));
}

// i * a = (-a.im, a.re).
AAC_AVX2 __m256i vtimesI(__m256i a) {
    const __m256i swapped = _mm256_shuffle_epi32(a, 0xB1);
    return _mm256_blend_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), swapped), swapped, 0xAA);
}

// butterfly8 on four transforms at once: u[r] holds input r of each, y[r] gets output r. Each
// output is roundShift(v, 3) = (v + 4) >> 3 (the values stay below 2^31 - 4, where the two agree);
// every output is u[0] plus or minus other terms, so the 4 is added to u[0] once (the same sums
// modulo 2^32, so the same bits).
AAC_AVX2 void vbutterfly8(const __m256i* u, __m256i* y) {
    const __m256i k = _mm256_set1_epi64x(kHalfSqrt2Q31);
    const __m256i u0 = _mm256_add_epi32(u[0], _mm256_set1_epi32(4));
    const __m256i a0 = _mm256_add_epi32(u0, u[4]), a1 = _mm256_sub_epi32(u0, u[4]);
    const __m256i a2 = _mm256_add_epi32(u[2], u[6]), a3 = _mm256_sub_epi32(u[2], u[6]);
    const __m256i a4 = _mm256_add_epi32(u[1], u[5]), a5 = _mm256_sub_epi32(u[1], u[5]);
    const __m256i a6 = _mm256_add_epi32(u[3], u[7]), a7 = _mm256_sub_epi32(u[3], u[7]);
    const __m256i ia3 = vtimesI(a3), ia7 = vtimesI(a7);
    const __m256i e0 = _mm256_add_epi32(a0, a2), e2 = _mm256_sub_epi32(a0, a2);
    const __m256i e1 = _mm256_add_epi32(a1, ia3), e3 = _mm256_sub_epi32(a1, ia3);
    const __m256i o0 = _mm256_add_epi32(a4, a6), o2 = _mm256_sub_epi32(a4, a6);
    const __m256i o1 = _mm256_add_epi32(a5, ia7), o3 = _mm256_sub_epi32(a5, ia7);
    // t1 = k (o1 + i o1), t2 = i o2, t3 = k (i o3 - o3).
    const __m256i t1 = vscale(_mm256_add_epi32(o1, vtimesI(o1)), k);
    const __m256i t2 = vtimesI(o2);
    const __m256i t3 = vscale(_mm256_sub_epi32(vtimesI(o3), o3), k);
    y[0] = _mm256_srai_epi32(_mm256_add_epi32(e0, o0), 3);
    y[4] = _mm256_srai_epi32(_mm256_sub_epi32(e0, o0), 3);
    y[1] = _mm256_srai_epi32(_mm256_add_epi32(e1, t1), 3);
    y[5] = _mm256_srai_epi32(_mm256_sub_epi32(e1, t1), 3);
    y[2] = _mm256_srai_epi32(_mm256_add_epi32(e2, t2), 3);
    y[6] = _mm256_srai_epi32(_mm256_sub_epi32(e2, t2), 3);
    y[3] = _mm256_srai_epi32(_mm256_add_epi32(e3, t3), 3);
    y[7] = _mm256_srai_epi32(_mm256_sub_epi32(e3, t3), 3);
}

// Four 64-bit lanes of four vectors transposed: out[i] = (v0[i], v1[i], v2[i], v3[i]).
AAC_AVX2 void transpose4x64(const __m256i* v, __m256i* out) {
    const __m256i lo01 = _mm256_unpacklo_epi64(v[0], v[1]);  // v0[0] v1[0] v0[2] v1[2]
    const __m256i hi01 = _mm256_unpackhi_epi64(v[0], v[1]);  // v0[1] v1[1] v0[3] v1[3]
    const __m256i lo23 = _mm256_unpacklo_epi64(v[2], v[3]);
    const __m256i hi23 = _mm256_unpackhi_epi64(v[2], v[3]);
    out[0] = _mm256_permute2x128_si256(lo01, lo23, 0x20);
    out[1] = _mm256_permute2x128_si256(hi01, hi23, 0x20);
    out[2] = _mm256_permute2x128_si256(lo01, lo23, 0x31);
    out[3] = _mm256_permute2x128_si256(hi01, hi23, 0x31);
}

AAC_AVX2 __m256i reverse64(__m256i v) { return _mm256_permute4x64_epi64(v, 0x1B); }

// The guard coming back, saturate30(r * 2^guard), on eight lanes: r clamped to +-2^(30 - guard)
// first keeps the shifted value within +-2^30, where clamping it to the limit gives the same
// result.
AAC_AVX2 __m256i vrestoreGuard(__m256i r, int32_t guard) {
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
template <bool Guarded>
AAC_AVX2 void vpost(__m256i za, __m256i csa, __m256i zb, __m256i csb, int32_t guard, __m256i& low,
                    __m256i& high) {
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 31);
    __m256i even[2], odd[2];
    const __m256i zs[2] = {za, zb}, css[2] = {csa, csb};
    for (int i = 0; i < 2; ++i) {
        const __m256i swapped = _mm256_shuffle_epi32(zs[i], 0xB1);  // im, re
        const __m256i sc = _mm256_shuffle_epi32(css[i], 0xB1);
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
// in[n/2 - 1 - 2k] is gathered there from a reversed one.
template <bool Guarded>
AAC_AVX2 __m256i vprerotate(const int32_t* in, int32_t n2, int32_t k, const int32_t (*rot)[2],
                            __m128i shift) {
    const __m256i reverseOdd = _mm256_setr_epi32(7, 7, 5, 5, 3, 3, 1, 1);
    __m256i b = vload(in + 2 * k);
    __m256i a = _mm256_permutevar8x32_epi32(vload(in + n2 - 8 - 2 * k), reverseOdd);
    if constexpr (Guarded) {
        b = _mm256_sra_epi32(b, shift);
        a = _mm256_sra_epi32(a, shift);
    }
    const __m256i cs = vload(rot + k), sc = _mm256_shuffle_epi32(cs, 0xB1);
    const __m256i re = _mm256_sub_epi64(_mm256_mul_epi32(a, cs), _mm256_mul_epi32(b, sc));
    const __m256i im = _mm256_add_epi64(_mm256_mul_epi32(a, sc), _mm256_mul_epi32(b, cs));
    return packQ31(re, im);
}

// A radix-8 stage after the first, four neighbouring j of one block per step.
template <int Q>
__attribute__((target("avx2"))) void vstage(Cplx* z, int32_t count, const int32_t (*tw)[Q][2]) {
    for (int32_t b = 0; b < count; b += 8 * Q) {
        Cplx* x = z + b;
        for (int32_t j = 0; j < Q; j += 4) {
            __m256i u[8], out[8];
            u[0] = vload(x + j);
            for (int32_t r = 1; r < 8; ++r) u[r] = vrotate(vload(x + j + r * Q), vload(tw[r - 1] + j));
            vbutterfly8(u, out);
            for (int32_t r = 0; r < 8; ++r) vstore(x + j + r * Q, out[r]);
        }
    }
}

// Pre-rotation and every FFT stage of imdctCoreWith: z gets the values the post-rotation reads.
// The first stage takes four blocks at once, their r-th inputs rotated on the way in, and
// transposes its outputs back into place.
template <bool Guarded>
__attribute__((target("avx2"))) void fftAvx2(const int32_t* in, int32_t n, int32_t guard, Cplx* z) {
    const VectorTables& v = vectorTables();
    const bool isLong = n == 2048;
    const int32_t n2 = n / 2, n4 = n / 4;
    const int32_t(*rot)[2] = isLong ? tables().rotLong : tables().rotShort;
    const __m128i shift = _mm_cvtsi32_si128(guard);
    const int32_t groupCount = n4 / 32;
    for (int32_t g = 0; g < groupCount; ++g) {
        const int32_t* firstK = isLong ? v.firstKLong[g] : v.firstKShort[g];
        const int32_t* block = isLong ? v.blockLong[g] : v.blockShort[g];
        __m256i u[8], out[8], t[8];
        for (int32_t r = 0; r < 8; ++r) u[r] = vprerotate<Guarded>(in, n2, firstK[r], rot, shift);
        vbutterfly8(u, out);
        transpose4x64(out, t);
        transpose4x64(out + 4, t + 4);
        for (int32_t i = 0; i < 4; ++i) {
            vstore(z + 8 * block[i], t[i]);
            vstore(z + 8 * block[i] + 4, t[4 + i]);
        }
    }
    vstage<8>(z, n4, v.twPair8);
    if (isLong) vstage<64>(z, n4, v.twPair64);
}

template <bool Guarded>
__attribute__((target("avx2"))) void imdctCoreAvx2With(const int32_t* in, int32_t* y, int32_t n,
                                                       int32_t guard) {
    const bool isLong = n == 2048;
    const int32_t n8 = n / 8;
    const int32_t(*rotHalf)[2] = isLong ? tables().rotHalfLong : tables().rotHalfShort;
    alignas(32) Cplx z[512];
    fftAvx2<Guarded>(in, n, guard, z);
    // Post-rotation: m1 = p..p+3 ascending pairs with m2 = 2 n8 - 1 - m1 descending.
    for (int32_t p = 0; p < n8; p += 4) {
        const int32_t q = 2 * n8 - 4 - p;
        __m256i low, high;
        vpost<Guarded>(vload(z + p), vload(rotHalf + p), vload(z + q), vload(rotHalf + q), guard, low, high);
        vstore(y + 2 * p, low);
        vstore(y + 2 * q, high);
    }
}

void imdctCoreAvx2(const int32_t* in, int32_t* y, int32_t n, int32_t guard) {
    if (guard > 0) {
        imdctCoreAvx2With<true>(in, y, n, guard);
    } else {
        imdctCoreAvx2With<false>(in, y, n, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The transform eight complex values per step with AVX-512: the AVX2 kernel's lane operations on
// twice the lanes, with mask registers and two-source permutes for the blends, so again the plain
// kernel's bits.
#define AAC_AVX512_TARGET "avx512f,avx512bw,avx512dq,avx512vl"
#define AAC_AVX512 __attribute__((target(AAC_AVX512_TARGET), always_inline)) inline

AAC_AVX512 __m512i zload(const void* p) { return _mm512_loadu_si512(p); }
AAC_AVX512 void zstore(void* p, __m512i v) { _mm512_storeu_si512(p, v); }

// packQ31 on eight complex values.
AAC_AVX512 __m512i zpackQ31(__m512i re, __m512i im) {
    const __m512i half = _mm512_set1_epi64(int64_t{1} << 30);
    return _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(_mm512_add_epi64(re, half), 31),
                                   _mm512_slli_epi64(_mm512_add_epi64(im, half), 1));
}

// rotate() on eight complex values by eight (cos, sin) pairs: _mm512_mul_epi32 reads the low
// half of each pair, so the pairs give the cosines as loaded and the sines once swapped.
AAC_AVX512 __m512i zrotate(__m512i z, __m512i cs) {
    const __m512i swapped = _mm512_shuffle_epi32(z, _MM_PERM_CDAB);  // im, re
    const __m512i sc = _mm512_shuffle_epi32(cs, _MM_PERM_CDAB);
    const __m512i re = _mm512_sub_epi64(_mm512_mul_epi32(z, cs), _mm512_mul_epi32(swapped, sc));
    const __m512i im = _mm512_add_epi64(_mm512_mul_epi32(z, sc), _mm512_mul_epi32(swapped, cs));
    return zpackQ31(re, im);
}

AAC_AVX512 __m512i zscale(__m512i v, __m512i k) {
    return zpackQ31(_mm512_mul_epi32(v, k), _mm512_mul_epi32(_mm512_srli_epi64(v, 32), k));
}

// i * a: the swapped pair with the (new) real parts negated.
AAC_AVX512 __m512i ztimesI(__m512i a) {
    const __m512i swapped = _mm512_shuffle_epi32(a, _MM_PERM_CDAB);
    return _mm512_mask_sub_epi32(swapped, 0x5555, _mm512_setzero_si512(), swapped);
}

// vbutterfly8 on eight transforms at once. Every output is u[0] plus or minus other terms, so the
// rounding term of the final division by 8 is added to u[0] once instead of to each output (the
// same sums modulo 2^32, so the same bits).
AAC_AVX512 void zbutterfly8(const __m512i* u, __m512i* y) {
    const __m512i k = _mm512_set1_epi64(kHalfSqrt2Q31);
    const __m512i u0 = _mm512_add_epi32(u[0], _mm512_set1_epi32(4));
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
    y[0] = _mm512_srai_epi32(_mm512_add_epi32(e0, o0), 3);
    y[4] = _mm512_srai_epi32(_mm512_sub_epi32(e0, o0), 3);
    y[1] = _mm512_srai_epi32(_mm512_add_epi32(e1, t1), 3);
    y[5] = _mm512_srai_epi32(_mm512_sub_epi32(e1, t1), 3);
    y[2] = _mm512_srai_epi32(_mm512_add_epi32(e2, t2), 3);
    y[6] = _mm512_srai_epi32(_mm512_sub_epi32(e2, t2), 3);
    y[3] = _mm512_srai_epi32(_mm512_add_epi32(e3, t3), 3);
    y[7] = _mm512_srai_epi32(_mm512_sub_epi32(e3, t3), 3);
}

// Eight 64-bit lanes of eight vectors transposed: out[i] = (v0[i], ..., v7[i]). Pairs of lanes,
// then 128-bit quarters, then halves.
AAC_AVX512 void ztranspose8x64(const __m512i* v, __m512i* out) {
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

AAC_AVX512 __m512i zreverse32(__m512i v) {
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
AAC_AVX512 void zpost(__m512i za, __m512i csa, __m512i zb, __m512i csb, int32_t guard, __m512i& low,
                      __m512i& high) {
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

// The pre-rotation of inputs k..k+7: b = in[2k] sits in the even lanes of a plain load, a =
// in[n/2 - 1 - 2k] is gathered there from a reversed one.
template <bool Guarded>
AAC_AVX512 __m512i zprerotate(const int32_t* in, int32_t n2, int32_t k, const int32_t (*rot)[2],
                              __m128i shift) {
    const __m512i reverseOdd = _mm512_setr_epi32(15, 15, 13, 13, 11, 11, 9, 9, 7, 7, 5, 5, 3, 3, 1, 1);
    __m512i b = zload(in + 2 * k);
    __m512i a = _mm512_permutexvar_epi32(reverseOdd, zload(in + n2 - 16 - 2 * k));
    if constexpr (Guarded) {
        b = _mm512_sra_epi32(b, shift);
        a = _mm512_sra_epi32(a, shift);
    }
    const __m512i cs = zload(rot + k), sc = _mm512_shuffle_epi32(cs, _MM_PERM_CDAB);
    const __m512i re = _mm512_sub_epi64(_mm512_mul_epi32(a, cs), _mm512_mul_epi32(b, sc));
    const __m512i im = _mm512_add_epi64(_mm512_mul_epi32(a, sc), _mm512_mul_epi32(b, cs));
    return zpackQ31(re, im);
}

// vstage eight neighbouring j of one block per step.
template <int Q>
__attribute__((target(AAC_AVX512_TARGET))) void zstage(Cplx* z, int32_t count, const int32_t (*tw)[Q][2]) {
    for (int32_t b = 0; b < count; b += 8 * Q) {
        Cplx* x = z + b;
        for (int32_t j = 0; j < Q; j += 8) {
            __m512i u[8], out[8];
            u[0] = zload(x + j);
            for (int32_t r = 1; r < 8; ++r) u[r] = zrotate(zload(x + j + r * Q), zload(tw[r - 1] + j));
            zbutterfly8(u, out);
            for (int32_t r = 0; r < 8; ++r) zstore(x + j + r * Q, out[r]);
        }
    }
}

// Pre-rotation and every FFT stage of imdctCoreWith: z gets the values the post-rotation reads.
template <bool Guarded>
__attribute__((target(AAC_AVX512_TARGET))) void fftAvx512(const int32_t* in, int32_t n, int32_t guard,
                                                          Cplx* z) {
    const VectorTables& v = vectorTables();
    const bool isLong = n == 2048;
    const int32_t n2 = n / 2, n4 = n / 4;
    const int32_t(*rot)[2] = isLong ? tables().rotLong : tables().rotShort;
    const __m128i shift = _mm_cvtsi32_si128(guard);
    // First stage: eight blocks at once, their r-th inputs rotated on the way in and their outputs
    // transposed back into place.
    const int32_t groupCount = n4 / 64;
    for (int32_t g = 0; g < groupCount; ++g) {
        const int32_t* firstK = isLong ? v.firstK8Long[g] : v.firstK8Short[g];
        const int32_t* block = isLong ? v.block8Long[g] : v.block8Short[g];
        __m512i u[8], out[8], t[8];
        for (int32_t r = 0; r < 8; ++r) u[r] = zprerotate<Guarded>(in, n2, firstK[r], rot, shift);
        zbutterfly8(u, out);
        ztranspose8x64(out, t);
        for (int32_t i = 0; i < 8; ++i) zstore(z + 8 * block[i], t[i]);
    }
    zstage<8>(z, n4, v.twPair8);
    if (isLong) zstage<64>(z, n4, v.twPair64);
}

template <bool Guarded>
__attribute__((target(AAC_AVX512_TARGET))) void imdctCoreAvx512With(const int32_t* in, int32_t* y, int32_t n,
                                                                    int32_t guard) {
    const bool isLong = n == 2048;
    const int32_t n8 = n / 8;
    const int32_t(*rotHalf)[2] = isLong ? tables().rotHalfLong : tables().rotHalfShort;
    alignas(64) Cplx z[512];
    fftAvx512<Guarded>(in, n, guard, z);
    // Post-rotation: m1 = p..p+7 ascending pairs with m2 = 2 n8 - 1 - m1 descending.
    for (int32_t p = 0; p < n8; p += 8) {
        const int32_t q = 2 * n8 - 8 - p;
        __m512i low, high;
        zpost<Guarded>(zload(z + p), zload(rotHalf + p), zload(z + q), zload(rotHalf + q), guard, low, high);
        zstore(y + 2 * p, low);
        zstore(y + 2 * q, high);
    }
}

void imdctCoreAvx512(const int32_t* in, int32_t* y, int32_t n, int32_t guard) {
    if (guard > 0) {
        imdctCoreAvx512With<true>(in, y, n, guard);
    } else {
        imdctCoreAvx512With<false>(in, y, n, 0);
    }
}

// The fold of imdctFolded sixteen values per step: out[k] = -half[n4 - 1 - k] before the middle
// half and out[n - 1 - k] = half[n4 + k] after it (n4 = n / 4, a multiple of 16).
__attribute__((target(AAC_AVX512_TARGET))) void foldAvx512(int32_t* out, int32_t n) {
    const int32_t n4 = n / 4;
    const int32_t* half = out + n4;
    for (int32_t k = 0; k < n4; k += 16) {
        zstore(out + k, _mm512_sub_epi32(_mm512_setzero_si512(), zreverse32(zload(half + n4 - 16 - k))));
        zstore(out + n - 16 - k, zreverse32(zload(half + n4 + k)));
    }
}

// The OR of the magnitudes of count values (a multiple of 32), sixteen lanes at a time; the
// absolute value of INT32_MIN is its magnitude read unsigned, as magnitude() gives.
__attribute__((target(AAC_AVX512_TARGET))) uint32_t magnitudesAvx512(const int32_t* x, int32_t count) {
    __m512i acc0 = _mm512_setzero_si512(), acc1 = _mm512_setzero_si512();
    for (int32_t i = 0; i < count; i += 32) {
        acc0 = _mm512_or_si512(acc0, _mm512_abs_epi32(zload(x + i)));
        acc1 = _mm512_or_si512(acc1, _mm512_abs_epi32(zload(x + i + 16)));
    }
    return static_cast<uint32_t>(_mm512_reduce_or_epi32(_mm512_or_si512(acc0, acc1)));
}

// The same eight lanes at a time (count a multiple of 16).
__attribute__((target("avx2"))) uint32_t magnitudesAvx2(const int32_t* x, int32_t count) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    for (int32_t i = 0; i < count; i += 16) {
        acc0 = _mm256_or_si256(acc0, _mm256_abs_epi32(vload(x + i)));
        acc1 = _mm256_or_si256(acc1, _mm256_abs_epi32(vload(x + i + 8)));
    }
    const __m128i acc = _mm_or_si128(_mm256_castsi256_si128(_mm256_or_si256(acc0, acc1)),
                                     _mm256_extracti128_si256(_mm256_or_si256(acc0, acc1), 1));
    const __m128i two = _mm_or_si128(acc, _mm_shuffle_epi32(acc, 0x4E));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(two, _mm_shuffle_epi32(two, 0xB1))));
}
#endif

// Spare bits above the largest magnitude of x[0..count) (31 for all zeros); count is 128 or 1024.
int32_t headroomOf(const int32_t* x, int32_t count, int32_t level) {
    uint32_t acc = 0;
#if defined(AAC_IMDCT_AVX2)
    if (level >= kAacVectorAvx512) {
        acc = magnitudesAvx512(x, count);
    } else if (level >= kAacVectorAvx2) {
        acc = magnitudesAvx2(x, count);
    } else {
        for (int32_t i = 0; i < count; ++i) acc |= magnitude(x[i]);
    }
#else
    (void)level;
    for (int32_t i = 0; i < count; ++i) acc |= magnitude(x[i]);
#endif
    return acc == 0 ? 31 : __builtin_clz(acc) - 1;
}

// The best vector level this CPU and build have (AVX-512 needs F, BW, DQ and VL together).
int32_t bestVectorLevel() {
#if defined(AAC_IMDCT_AVX2)
    if (!__builtin_cpu_supports("avx2") || !vectorTables().usable) return kAacVectorPlain;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return kAacVectorAvx512;
    return kAacVectorAvx2;
#else
    return kAacVectorPlain;
#endif
}

// Which vector paths run: the best the CPU has, lowered by tests to check the other paths, which
// must give the same values.
std::atomic<int32_t>& vectorLevel() {
    static std::atomic<int32_t> level{bestVectorLevel()};
    return level;
}

void imdctCore(const int32_t* in, int32_t* y, int32_t n, int32_t guard, int32_t level) {
#if defined(AAC_IMDCT_AVX2)
    if (level >= kAacVectorAvx512) {
        imdctCoreAvx512(in, y, n, guard);
        return;
    }
    if (level >= kAacVectorAvx2) {
        imdctCoreAvx2(in, y, n, guard);
        return;
    }
#else
    (void)level;
#endif
    if (guard > 0) {
        imdctCoreWith<true>(in, y, n, guard);
    } else {
        imdctCoreWith<false>(in, y, n, 0);
    }
}

// aac_imdct for callers whose guard already covers the input's headroom (the filter bank takes
// it from the whole channel, which bounds every window of it).
void imdctFolded(const int32_t* in, int32_t* out, int32_t n, int32_t guard, int32_t level) {
    const int32_t n4 = n / 4;
    int32_t* half = out + n4;
    imdctCore(in, half, n, guard, level);
#if defined(AAC_IMDCT_AVX2)
    if (level >= kAacVectorAvx512) {
        foldAvx512(out, n);
        return;
    }
#endif
    for (int32_t k = 0; k < n4; ++k) {
        out[k] = -half[n4 - k - 1];
        out[n - k - 1] = half[n4 + k];
    }
}

}  // namespace

// Inverse MDCT of n/2 coefficients into n values (n = 2048 or 256): out[i] = scale * sum_k
// in[k] cos(2 pi / n (i + n0)(k + 1/2)) with scale 2^-11 (long) or 2^-8 (short), so that the
// window's half-scale product gives the time scale. `guard` = 4 - headroom when positive.
void aac_imdct(const int32_t* in, int32_t* out, int32_t n, int32_t guard) {
    const int32_t level = aac_vector_level();
    // Callers pass 4 - headroom; a smaller guard would let the 32-bit stages overflow.
    imdctFolded(in, out, n, std::max({guard, 4 - headroomOf(in, n / 2, level), 0}), level);
}

int32_t aac_set_vector_level(int32_t level) {
    const int32_t chosen = std::clamp(level, int32_t{kAacVectorPlain}, bestVectorLevel());
    vectorLevel().store(chosen);
    return chosen;
}

int32_t aac_vector_level() { return vectorLevel().load(std::memory_order_relaxed); }

int32_t aac_best_vector_level() { return bestVectorLevel(); }

bool aac_use_vector_paths(bool enable) {
    return aac_set_vector_level(enable ? bestVectorLevel() : kAacVectorPlain) != kAacVectorPlain;
}

bool aac_vector_paths() { return aac_vector_level() != kAacVectorPlain; }

namespace {

// floor(v * w / 2^32): the high word of the product, taken from its unsigned bits.
inline int32_t windowed(int32_t v, int32_t w) {
    return static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(v) * w) >> 32);
}

// aac_time_to_pcm without branches: clamping first leaves v = y + 4 inside 19 signed bits, where
// the two agree, and the ends of the clamp give 32767 and -32768 as the saturation does.
inline int16_t timeToPcm(int32_t y) {
    const int32_t v = std::clamp(y, -262148, 262139) + 4;
    return static_cast<int16_t>(static_cast<int32_t>((static_cast<uint32_t>(v) + 0x80000000u) >> 3) -
                                0x10000000);
}

// One channel's 1024 time values as samples at every stride-th position. The time block and the
// PCM staging block never overlap; saying so lets the common strides run four samples per step.
void writePcm(const int32_t* __restrict y, int16_t* __restrict out, int32_t stride) {
    if (stride == 2) {
        for (int32_t n = 0; n < 1024; ++n) out[2 * n] = timeToPcm(y[n]);
    } else if (stride == 1) {
        for (int32_t n = 0; n < 1024; ++n) out[n] = timeToPcm(y[n]);
    } else {
        for (int32_t n = 0; n < 1024; ++n) out[n * stride] = timeToPcm(y[n]);
    }
}

#if defined(__SSE2__)
// windowed() on four lanes: the unsigned 32 x 32 products of SSE2 give the high words of the
// unsigned values, from which the signed ones follow by subtracting b where a < 0 and a where b < 0.
inline __m128i windowed4(__m128i a, __m128i b) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a, b), 32);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    const __m128i high = _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
    const __m128i fixA = _mm_and_si128(_mm_srai_epi32(a, 31), b);
    const __m128i fixB = _mm_and_si128(_mm_srai_epi32(b, 31), a);
    return _mm_sub_epi32(_mm_sub_epi32(high, fixA), fixB);
}

inline __m128i load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// p[3], p[2], p[1], p[0].
inline __m128i load4Reversed(const int32_t* p) { return _mm_shuffle_epi32(load4(p), 0x1B); }
inline void store4(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

// ONLY_LONG in one pass over the transform's middle half y (1024 values): the folded frame is
// -y[511 - n], y[n - 512] for the rising half and y[n + 512], y[1535 - n] for the falling one.
// The transform's values stay below 2^30 in magnitude (the post-rotation saturates there), so each
// windowed half is below 2^29 and the sum of two fits without saturation.
void overlapLong(const int32_t* y, const int32_t* rise, const int32_t* fall, int32_t* overlap,
                 int32_t* time) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int32_t n = 0; n < 512; n += 4) {
        const __m128i v = _mm_sub_epi32(zero, load4Reversed(y + 508 - n));
        store4(time + n, _mm_add_epi32(load4(overlap + n), windowed4(v, load4(rise + n))));
    }
    for (int32_t n = 512; n < 1024; n += 4)
        store4(time + n, _mm_add_epi32(load4(overlap + n), windowed4(load4(y + n - 512), load4(rise + n))));
    for (int32_t n = 0; n < 512; n += 4)
        store4(overlap + n, windowed4(load4(y + n + 512), load4Reversed(fall + 1020 - n)));
    for (int32_t n = 512; n < 1024; n += 4)
        store4(overlap + n, windowed4(load4Reversed(y + 1532 - n), load4Reversed(fall + 1020 - n)));
#else
    for (int32_t n = 0; n < 512; ++n) time[n] = overlap[n] + windowed(-y[511 - n], rise[n]);
    for (int32_t n = 512; n < 1024; ++n) time[n] = overlap[n] + windowed(y[n - 512], rise[n]);
    for (int32_t n = 0; n < 512; ++n) overlap[n] = windowed(y[n + 512], fall[1023 - n]);
    for (int32_t n = 512; n < 1024; ++n) overlap[n] = windowed(y[1535 - n], fall[1023 - n]);
#endif
}

#if defined(AAC_IMDCT_AVX2)
// windowed() on eight lanes: the signed products of the even and odd lanes, their high words.
AAC_AVX2 __m256i vwindowed(__m256i a, __m256i b) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 32);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// p[7], ..., p[0].
AAC_AVX2 __m256i vloadReversed(const int32_t* p) {
    return _mm256_permutevar8x32_epi32(vload(p), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// timeToPcm on eight lanes: after the clamp, (v + 4) >> 3 is the rounded sample.
AAC_AVX2 __m256i vtimeToPcm(__m256i y) {
    const __m256i v =
        _mm256_min_epi32(_mm256_max_epi32(y, _mm256_set1_epi32(-262148)), _mm256_set1_epi32(262139));
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(4)), 3);
}

// writePcm for strides 1 and 2 eight samples per step; at stride 2 the other channel's samples
// between them are kept. The last step stays inside the 2048 positions the scalar form writes.
__attribute__((target("avx2"))) void writePcmAvx2(const int32_t* y, int16_t* out, int32_t stride) {
    int32_t n = 0;
    if (stride == 2) {
        const __m256i low = _mm256_set1_epi32(0xFFFF);
        for (; n + 8 < 1024; n += 8) {
            auto* p = reinterpret_cast<__m256i*>(out + 2 * n);
            const __m256i kept = _mm256_andnot_si256(low, _mm256_loadu_si256(p));
            _mm256_storeu_si256(p, _mm256_or_si256(kept, _mm256_and_si256(vtimeToPcm(vload(y + n)), low)));
        }
    } else {
        for (; n < 1024; n += 16) {
            const __m256i packed = _mm256_packs_epi32(vtimeToPcm(vload(y + n)), vtimeToPcm(vload(y + n + 8)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), _mm256_permute4x64_epi64(packed, 0xD8));
        }
    }
    for (; n < 1024; ++n) out[n * stride] = timeToPcm(y[n]);
}

AAC_AVX2 __m256i vreverse32(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// Eight time values from n on as samples at stride 1 or 2; at stride 2 the other channel's samples
// between them are kept.
AAC_AVX2 void vstorePcm(int16_t* out, int32_t n, int32_t stride, __m256i y) {
    const __m256i sample = vtimeToPcm(y);
    if (stride == 2) {
        const __m256i low = _mm256_set1_epi32(0xFFFF);
        auto* p = reinterpret_cast<__m256i*>(out + 2 * n);
        _mm256_storeu_si256(p, _mm256_or_si256(_mm256_andnot_si256(low, _mm256_loadu_si256(p)),
                                               _mm256_and_si256(sample, low)));
    } else {
        const __m128i packed =
            _mm_packs_epi32(_mm256_castsi256_si128(sample), _mm256_extracti128_si256(sample, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), packed);
    }
}

// An ONLY_LONG frame in one pass after the FFT, as longFrameAvx512With below does it with eight
// complex values per step; here four: for p, the low half's values y[2p..] make
// time[512 + 2p..] and, negated and reversed, time[504 - 2p..]; the high half's y[1016 - 2p..]
// make the new overlap[504 - 2p..] and, reversed, overlap[512 + 2p..]. At stride 2 the last eight
// samples are written one by one: their block would reach one position past the channel's last.
template <bool Guarded>
__attribute__((target("avx2"))) void longFrameAvx2With(const int32_t* x, int32_t guard, const int32_t* rise,
                                                       const int32_t* fall, int32_t* overlap, int32_t* time,
                                                       int16_t* out, int32_t stride) {
    const int32_t(*rotHalf)[2] = tables().rotHalfLong;
    alignas(32) Cplx z[512];
    fftAvx2<Guarded>(x, 2048, guard, z);
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t p = 0; p < 256; p += 4) {
        const int32_t q = 508 - p;
        __m256i low, high;
        vpost<Guarded>(vload(z + p), vload(rotHalf + p), vload(z + q), vload(rotHalf + q), guard, low, high);
        const int32_t a = 504 - 2 * p, b = 512 + 2 * p;
        const __m256i timeA = _mm256_add_epi32(
            vload(overlap + a), vwindowed(_mm256_sub_epi32(zero, vreverse32(low)), vload(rise + a)));
        const __m256i timeB = _mm256_add_epi32(vload(overlap + b), vwindowed(low, vload(rise + b)));
        vstore(overlap + a, vwindowed(high, vloadReversed(fall + b)));
        vstore(overlap + b, vwindowed(vreverse32(high), vloadReversed(fall + a)));
        vstore(time + a, timeA);
        vstore(time + b, timeB);
        if (out != nullptr) {
            vstorePcm(out, a, stride, timeA);
            if (stride == 1 || b + 8 < 1024) vstorePcm(out, b, stride, timeB);
        }
    }
    if (out != nullptr && stride == 2)
        for (int32_t n = 1016; n < 1024; ++n) out[2 * n] = timeToPcm(time[n]);
}

void longFrameAvx2(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                   int32_t* overlap, int32_t* time, int16_t* out, int32_t stride) {
    if (guard > 0) {
        longFrameAvx2With<true>(x, guard, rise, fall, overlap, time, out, stride);
    } else {
        longFrameAvx2With<false>(x, 0, rise, fall, overlap, time, out, stride);
    }
}

// v[n] = windowed(v[n], w[n]) (or w[count - 1 - n] when `reversed`), then added to `sum[n]` when
// one is given; count is a multiple of 8.
__attribute__((target("avx2"))) void windowAvx2(int32_t* v, const int32_t* w, int32_t count, bool reversed,
                                                int32_t* sum) {
    for (int32_t n = 0; n < count; n += 8) {
        const __m256i factor = reversed ? vloadReversed(w + count - 8 - n) : vload(w + n);
        const __m256i r = vwindowed(vload(v + n), factor);
        if (sum != nullptr) {
            vstore(sum + n, _mm256_add_epi32(vload(sum + n), r));
        } else {
            vstore(v + n, r);
        }
    }
}

// windowed() on sixteen lanes.
AAC_AVX512 __m512i zwindowed(__m512i a, __m512i b) {
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epi32(a, b), 32);
    const __m512i odd = _mm512_mul_epi32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(b, 32));
    return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}

// Sixteen time values from n on as samples at stride 1 or 2 (as vtimeToPcm, then narrowed). At
// stride 2 the masked store writes the low halves of the 32-bit lanes, the samples, and leaves the
// other channel's positions between them alone.
AAC_AVX512 void zstorePcm(int16_t* out, int32_t n, int32_t stride, __m512i y) {
    const __m512i v =
        _mm512_min_epi32(_mm512_max_epi32(y, _mm512_set1_epi32(-262148)), _mm512_set1_epi32(262139));
    const __m512i sample = _mm512_srai_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(4)), 3);
    if (stride == 2) {
        _mm512_mask_storeu_epi16(out + 2 * n, 0x55555555, sample);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), _mm512_cvtepi32_epi16(sample));
    }
}

// An ONLY_LONG frame from coefficients to time values (and PCM at strides 1 and 2 when `out` is
// given) in one pass after the FFT. A post-rotation step gives sixteen values of each half of the
// transform's middle, which overlapLong reads at four places: for p, the low half's values
// y[2p..] make time[512 + 2p..] and, negated and reversed, time[496 - 2p..]; the high half's
// y[1008 - 2p..] make the new overlap[496 - 2p..] and, reversed, overlap[512 + 2p..]. The step
// reads the old overlap exactly where it writes the new one, so nothing else needs it afterwards.
template <bool Guarded>
__attribute__((target(AAC_AVX512_TARGET))) void longFrameAvx512With(const int32_t* x, int32_t guard,
                                                                    const int32_t* rise, const int32_t* fall,
                                                                    int32_t* overlap, int32_t* time,
                                                                    int16_t* out, int32_t stride) {
    const int32_t(*rotHalf)[2] = tables().rotHalfLong;
    alignas(64) Cplx z[512];
    fftAvx512<Guarded>(x, 2048, guard, z);
    const __m512i zero = _mm512_setzero_si512();
    for (int32_t p = 0; p < 256; p += 8) {
        const int32_t q = 504 - p;
        __m512i low, high;
        zpost<Guarded>(zload(z + p), zload(rotHalf + p), zload(z + q), zload(rotHalf + q), guard, low, high);
        const int32_t a = 496 - 2 * p, b = 512 + 2 * p;
        const __m512i timeA = _mm512_add_epi32(
            zload(overlap + a), zwindowed(_mm512_sub_epi32(zero, zreverse32(low)), zload(rise + a)));
        const __m512i timeB = _mm512_add_epi32(zload(overlap + b), zwindowed(low, zload(rise + b)));
        // The falling half reads the window backwards, w[1023 - n].
        zstore(overlap + a, zwindowed(high, zreverse32(zload(fall + b))));
        zstore(overlap + b, zwindowed(zreverse32(high), zreverse32(zload(fall + a))));
        zstore(time + a, timeA);
        zstore(time + b, timeB);
        if (out != nullptr) {
            zstorePcm(out, a, stride, timeA);
            zstorePcm(out, b, stride, timeB);
        }
    }
}

void longFrameAvx512(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                     int32_t* overlap, int32_t* time, int16_t* out, int32_t stride) {
    if (guard > 0) {
        longFrameAvx512With<true>(x, guard, rise, fall, overlap, time, out, stride);
    } else {
        longFrameAvx512With<false>(x, 0, rise, fall, overlap, time, out, stride);
    }
}

// windowAvx2 sixteen values per step (count a multiple of 16).
__attribute__((target(AAC_AVX512_TARGET))) void windowAvx512(int32_t* v, const int32_t* w, int32_t count,
                                                             bool reversed, int32_t* sum) {
    for (int32_t n = 0; n < count; n += 16) {
        const __m512i factor = reversed ? zreverse32(zload(w + count - 16 - n)) : zload(w + n);
        const __m512i r = zwindowed(zload(v + n), factor);
        if (sum != nullptr) {
            zstore(sum + n, _mm512_add_epi32(zload(sum + n), r));
        } else {
            zstore(v + n, r);
        }
    }
}

// overlapFrame sixteen values per step. The saturating sum: an overflow leaves the wrapped sum's
// sign unlike both addends', and the limit then takes the addends' sign.
__attribute__((target(AAC_AVX512_TARGET))) void overlapFrameAvx512(const int32_t* frame, int32_t* overlap,
                                                                   int32_t* time) {
    const __m512i limit = _mm512_set1_epi32(INT32_MAX);
    for (int32_t n = 0; n < 1024; n += 16) {
        const __m512i a = zload(overlap + n), b = zload(frame + n);
        const __m512i sum = _mm512_add_epi32(a, b);
        // (a ^ sum) & (b ^ sum): sign bit set where the sum overflowed.
        const __mmask16 overflow = _mm512_movepi32_mask(_mm512_ternarylogic_epi32(a, b, sum, 0x42));
        zstore(time + n,
               _mm512_mask_mov_epi32(sum, overflow, _mm512_xor_si512(_mm512_srai_epi32(a, 31), limit)));
        zstore(overlap + n, zload(frame + 1024 + n));
    }
}
#endif

// The windowing of windowFrame: v[n] = windowed(v[n], w[n] or w[count - 1 - n]), or added to sum.
void windowValues(int32_t level, int32_t* v, const int32_t* w, int32_t count, bool reversed,
                  int32_t* sum = nullptr) {
#if defined(AAC_IMDCT_AVX2)
    if (level >= kAacVectorAvx512) {
        windowAvx512(v, w, count, reversed, sum);
        return;
    }
    if (level >= kAacVectorAvx2) {
        windowAvx2(v, w, count, reversed, sum);
        return;
    }
#else
    (void)level;
#endif
    for (int32_t n = 0; n < count; ++n) {
        const int32_t r = windowed(v[n], reversed ? w[count - 1 - n] : w[n]);
        if (sum != nullptr) {
            sum[n] += r;
        } else {
            v[n] = r;
        }
    }
}

// The overlap-add of a windowed frame that is not ONLY_LONG: its first half added to the overlap,
// saturating, gives the time values; its second half is the next overlap.
void overlapFrame(const int32_t* frame, int32_t* overlap, int32_t* time) {
    for (int32_t n = 0; n < 1024; ++n) {
        time[n] = sat32(static_cast<int64_t>(overlap[n]) + frame[n]);
        overlap[n] = frame[1024 + n];
    }
}

// The windowed frame (2048 values at half scale) of channel j's coefficients into `frame`.
void windowFrame(const FilterBankTables& t, const AacIcsInfo& ics, int32_t prevShape, const int32_t* x,
                 int32_t guard, int32_t* frame, int32_t level) {
    const int32_t shape = ics.window_shape & 1;
    const int32_t* longPrev = t.window[0][prevShape];
    const int32_t* longCur = t.window[0][shape];
    const int32_t* shortPrev = t.window[1][prevShape];
    const int32_t* shortCur = t.window[1][shape];
    if (ics.window_sequence == kEightShort) {
        alignas(32) int32_t buf[256];
        std::memset(frame, 0, sizeof(int32_t) * 2048);
        for (int32_t w = 0; w < 8; ++w) {
            imdctFolded(x + 128 * w, buf, 256, guard, level);
            const int32_t* rise = w == 0 ? shortPrev : shortCur;
            int32_t* o = frame + 448 + 128 * w;
            windowValues(level, buf, rise, 128, false, o);
            windowValues(level, buf + 128, shortCur, 128, true, o + 128);
        }
        return;
    }
    imdctFolded(x, frame, 2048, guard, level);
    if (ics.window_sequence == kLongStop) {
        for (int32_t n = 0; n < 448; ++n) frame[n] = 0;
        windowValues(level, frame + 448, shortPrev, 128, false);
        for (int32_t n = 576; n < 1024; ++n) frame[n] = sar32(frame[n], 1);
    } else {
        windowValues(level, frame, longPrev, 1024, false);
    }
    if (ics.window_sequence == kLongStart) {
        for (int32_t n = 1024; n < 1472; ++n) frame[n] = sar32(frame[n], 1);
        windowValues(level, frame + 1472, shortCur, 128, true);
        for (int32_t n = 1600; n < 2048; ++n) frame[n] = 0;
    } else {
        windowValues(level, frame + 1024, longCur, 1024, true);
    }
}

}  // namespace

int16_t aac_time_to_pcm(int32_t y) { return timeToPcm(y); }

int32_t aac_pcm_stride(const AacDecoder* d) {
    // A partial mask packs the selected channels; at least two positions, as mono selections are
    // packed again by the output stage.
    if (d->channel_count > 2 && d->channel_mask != 0xFFFF)
        return std::max(2, aac_count_selected(d, 0, d->channel_count));
    if (d->channel_mode == 2 && d->channel_count == 1) return 2;
    return std::clamp(d->channel_count, 1, kMaxChannels);
}

int32_t aac_filter_bank(AacDecoder* d, int32_t channels) {
    const FilterBankTables& t = tables();
    const int32_t stride = aac_pcm_stride(d);
    auto* pcm = reinterpret_cast<int16_t*>(d->pcm);
    auto* timeValues = reinterpret_cast<int32_t*>(d->time_block);
    alignas(64) int32_t frame[2048];
    const int32_t level = aac_vector_level();
    for (int32_t j = 0; j < channels; ++j) {
        d->sbr_time[j] = timeValues + 1024 * j;
        d->sbr_time_ready[j] = 0;
        if (!aac_channel_selected(d, j)) continue;
        const int32_t s = d->state_index[j];
        if (d->overlap[s] == nullptr) {
            d->overlap[s] = d->blocks.overlap[s].allocate(1032);
            if (d->overlap[s] == nullptr) return ERR_NO_MEMORY;
        }
        int32_t pos = 0;
        if (d->channel_count <= 2) {
            pos = d->channels_so_far + j;
        } else if (d->channel_mask == 0xFFFF) {
            pos = d->slot_of_index[std::clamp(d->channels_so_far + j, 0, kMaxChannels - 1)];
        } else {
            pos = d->selected_count + aac_selected_before(d, j);
        }
        pos = std::clamp(pos, 0, 2 * kMaxChannels - 1);
        const AacIcsInfo& ics = d->ch[j].ics;
        const int32_t* x = d->spectral + 1024 * j;
        const int32_t guard = std::max(0, 4 - headroomOf(x, 1024, level));
        int32_t* overlap = d->overlap[s];
        int32_t* y = timeValues + 1024 * j;
        bool written = false;
        if (ics.window_sequence == kOnlyLong) {
            const int32_t* rise = t.window[0][d->prev_window_shape[s] & 1];
            const int32_t* fall = t.window[0][ics.window_shape & 1];
#if defined(AAC_IMDCT_AVX2)
            if (level >= kAacVectorAvx512) {
                written = stride <= 2;
                longFrameAvx512(x, guard, rise, fall, overlap, y, written ? pcm + pos : nullptr, stride);
            } else if (level >= kAacVectorAvx2) {
                written = stride <= 2;
                longFrameAvx2(x, guard, rise, fall, overlap, y, written ? pcm + pos : nullptr, stride);
            } else {
                imdctCore(x, frame, 2048, guard, level);
                overlapLong(frame, rise, fall, overlap, y);
            }
#else
            imdctCore(x, frame, 2048, guard, level);
            overlapLong(frame, rise, fall, overlap, y);
#endif
        } else {
            windowFrame(t, ics, d->prev_window_shape[s] & 1, x, guard, frame, level);
#if defined(AAC_IMDCT_AVX2)
            if (level >= kAacVectorAvx512) {
                overlapFrameAvx512(frame, overlap, y);
            } else {
                overlapFrame(frame, overlap, y);
            }
#else
            overlapFrame(frame, overlap, y);
#endif
        }
        if (!written) {
#if defined(AAC_IMDCT_AVX2)
            if (level >= kAacVectorAvx2 && stride <= 2) {
                writePcmAvx2(y, pcm + pos, stride);
            } else {
                writePcm(y, pcm + pos, stride);
            }
#else
            writePcm(y, pcm + pos, stride);
#endif
        }
        d->sbr_time_ready[j] = 1;
        d->prev_window_shape[s] = ics.window_shape & 1;
    }
    return DEC_OK;
}

namespace {

constexpr int32_t kLtpCoefQ14[8] = {9352, 11413, 13320, 14931, 16137, 17496, 19572, 22438};

// The window of the current sequence over the 2048-value estimate, at the same half scale as the
// synthesis side (the window sequence is never EIGHT_SHORT here).
void windowEstimate(const FilterBankTables& t, const AacIcsInfo& ics, int32_t prevShape, int32_t* e) {
    const int32_t shape = ics.window_shape & 1;
    const int32_t* longPrev = t.window[0][prevShape];
    const int32_t* longCur = t.window[0][shape];
    const int32_t* shortPrev = t.window[1][prevShape];
    const int32_t* shortCur = t.window[1][shape];
    if (ics.window_sequence == kLongStop) {
        for (int32_t n = 0; n < 448; ++n) e[n] = 0;
        for (int32_t n = 0; n < 128; ++n) e[448 + n] = windowed(e[448 + n], shortPrev[n]);
        for (int32_t n = 576; n < 1024; ++n) e[n] = sar32(e[n], 1);
    } else {
        for (int32_t n = 0; n < 1024; ++n) e[n] = windowed(e[n], longPrev[n]);
    }
    if (ics.window_sequence == kLongStart) {
        for (int32_t n = 1024; n < 1472; ++n) e[n] = sar32(e[n], 1);
        for (int32_t n = 0; n < 128; ++n) e[1472 + n] = windowed(e[1472 + n], shortCur[127 - n]);
        for (int32_t n = 1600; n < 2048; ++n) e[n] = 0;
    } else {
        for (int32_t n = 0; n < 1024; ++n) e[1024 + n] = windowed(e[1024 + n], longCur[1023 - n]);
    }
}

// Forward MDCT of 2048 windowed values into 1024 coefficients, through the inverse transform:
// the input folds to the middle half, and with the alternating sign D the kernel's transpose is
// D * kernel * D. Output scale: 4 times sum z[n] cos(...) for z in the units of `z`, times 2^-13.
void forwardMdct(int32_t* z, int32_t* out) {
    int32_t u[1024];
    for (int32_t n = 512; n < 1024; ++n) u[n - 512] = sat32(static_cast<int64_t>(z[n]) - z[1023 - n]);
    for (int32_t n = 1024; n < 1536; ++n) u[n - 512] = sat32(static_cast<int64_t>(z[n]) + z[3071 - n]);
    uint32_t acc = 0;
    for (int32_t i = 0; i < 1024; ++i) {
        if (i & 1) u[i] = u[i] == INT32_MIN ? INT32_MAX : -u[i];
        acc |= magnitude(u[i]);
    }
    const int32_t headroom = acc == 0 ? 31 : __builtin_clz(acc) - 1;
    aac_imdct(u, z, 2048, std::max(0, 4 - headroom));
    for (int32_t i = 0; i < 1024; ++i) out[i] = (i & 1) ? -z[512 + i] : z[512 + i];
}

}  // namespace

int32_t aac_long_term_prediction(AacDecoder* d, int32_t channels) {
    if (d->object_type != 4) return DEC_OK;
    const FilterBankTables& t = tables();
    for (int32_t j = 0; j < channels; ++j) {
        if (!aac_channel_selected(d, j)) continue;
        AacChannelInfo& ch = d->ch[j];
        if (ch.ics.window_sequence == kEightShort || !ch.ltp.present) continue;
        const int32_t s = d->state_index[j];
        if (d->ltp_history[s] == nullptr) {
            d->ltp_history[s] = d->blocks.ltpHistory[s].allocate(4104);
            if (d->ltp_history[s] == nullptr) return ERR_NO_MEMORY;
        }
        const int32_t* h = d->ltp_history[s];
        const int32_t c = kLtpCoefQ14[ch.ltp.coef & 7];
        const int32_t lag = std::min<int32_t>(ch.ltp.lag, 2048);
        int32_t e[2048];
        for (int32_t n = 0; n < 2048; ++n) {
            const int32_t at = 2048 + n - lag;
            e[n] = at < 3072 ? sat32(static_cast<int64_t>(h[at]) * c) : 0;
        }
        windowEstimate(t, ch.ics, d->prev_window_shape[s] & 1, e);
        int32_t est[1024];
        forwardMdct(e, est);
        // e carried the sample times 2^14, the window halves it: the transform holds 4 times the
        // standard's sum; the coefficient unit is 32 times twice that sum, so 16 times more.
        for (int32_t i = 0; i < 1024; ++i) est[i] = sat32(static_cast<int64_t>(est[i]) * 16);
        if (ch.tns.present) aac_tns_window(d, ch, 0, est, true);
        int32_t* x = d->spectral + 1024 * j;
        const uint16_t* edge = kSwbLong[aac_table_rate(d)];
        const int32_t bands = std::min<int32_t>(ch.ics.max_sfb, 40);
        for (int32_t sfb = 0; sfb < bands; ++sfb) {
            if (!ch.ltp.long_used[sfb]) continue;
            for (int32_t i = edge[sfb]; i < edge[sfb + 1]; ++i)
                x[i] = sat32(static_cast<int64_t>(x[i]) + est[i]);
        }
    }
    return DEC_OK;
}

void aac_ltp_update(AacDecoder* d, int32_t channels) {
    const auto* timeValues = reinterpret_cast<const int32_t*>(d->time_block);
    for (int32_t j = 0; j < channels; ++j) {
        if (!aac_channel_selected(d, j)) continue;
        const int32_t s = d->state_index[j];
        if (d->ltp_history[s] == nullptr) {
            // Allocated here too, so the first frame that predicts finds a history.
            d->ltp_history[s] = d->blocks.ltpHistory[s].allocate(4104);
            if (d->ltp_history[s] == nullptr) continue;
        }
        int32_t* h = d->ltp_history[s];
        std::memmove(h, h + 1024, 1024 * sizeof(int32_t));
        const int32_t* y = timeValues + 1024 * j;
        for (int32_t n = 0; n < 1024; ++n) h[1024 + n] = sar32(y[n], 3);
        const int32_t* overlap = d->overlap[s];
        for (int32_t n = 0; n < 1024; ++n) h[2048 + n] = overlap != nullptr ? sar32(overlap[n], 3) : 0;
    }
}

}  // namespace codecpack::aac
