// The inverse MDCT's plain form: the tables, an N/4-point fixed-point complex FFT (radix 8) between
// a pre- and a post-rotation, and the fold into N values. The vector forms are in x86/.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacTransform.h"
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

}  // namespace

FilterBankTables::FilterBankTables() {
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

int32_t* FilterBankTables::twiddles(int32_t span, int32_t* tw) {
    for (int32_t j = 0; j < span; ++j)
        for (int32_t m = 1; m <= 7; ++m) {
            *tw++ = toQ31(std::cos(2 * M_PI * j * m / (8.0 * span)));
            *tw++ = toQ31(std::sin(2 * M_PI * j * m / (8.0 * span)));
        }
    return tw;
}

// Decimation in time: the last stage of radix r over blocks of size M combines the r transforms
// of the inputs q, q + r, q + 2r, ..., stored at q * M; the first stage's blocks are in order.
void FilterBankTables::positions(const int32_t* radix, int32_t stages, uint16_t* pos) {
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

const FilterBankTables& filterBankTables() {
    static const FilterBankTables t;
    return t;
}

namespace {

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

inline Cplx rotate(Cplx z, const int32_t* w) {
    return {roundQ31(static_cast<int64_t>(z.re) * w[0] - static_cast<int64_t>(z.im) * w[1]),
            roundQ31(static_cast<int64_t>(z.re) * w[1] + static_cast<int64_t>(z.im) * w[0])};
}

// The 8-point inverse transform of u[0..7], written back at x[0], x[q], ..., x[7q]: divided by 8
// with rounding when `Divide`, else the sums as they are, for the finer core's stages (inputs below
// 2^27.5 in magnitude, so every sum stays below 2^30.5).
template <bool Divide>
inline void butterfly8With(Cplx* x, int32_t q, const Cplx* u) {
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
    auto out = [](int32_t re, int32_t im) -> Cplx {
        if constexpr (Divide) return {roundShift(re, 3), roundShift(im, 3)};
        return {re, im};
    };
    x[0] = out(e0.re + o0.re, e0.im + o0.im);
    x[4 * q] = out(e0.re - o0.re, e0.im - o0.im);
    x[q] = out(e1.re + t1.re, e1.im + t1.im);
    x[5 * q] = out(e1.re - t1.re, e1.im - t1.im);
    x[2 * q] = out(e2.re + t2.re, e2.im + t2.im);
    x[6 * q] = out(e2.re - t2.re, e2.im - t2.im);
    x[3 * q] = out(e3.re + t3.re, e3.im + t3.im);
    x[7 * q] = out(e3.re - t3.re, e3.im - t3.im);
}

// round(v / 2^n) for 0 <= n <= 4.
inline int32_t divideRounded(int32_t v, int32_t n) {
    return static_cast<int32_t>((static_cast<int64_t>(v) + ((int64_t{1} << n) >> 1)) >> n);
}

// rotate() with the product divided by 2^n more, 0 <= n <= 4, rounding once.
inline Cplx rotateDown(Cplx z, const int32_t* w, int32_t n) {
    const int64_t bias = int64_t{1} << (30 + n);
    return {static_cast<int32_t>(
                (static_cast<int64_t>(z.re) * w[0] - static_cast<int64_t>(z.im) * w[1] + bias) >> (31 + n)),
            static_cast<int32_t>(
                (static_cast<int64_t>(z.re) * w[1] + static_cast<int64_t>(z.im) * w[0] + bias) >> (31 + n))};
}

// A radix-8 stage of the finer core after the first: every input divided by 2^down first, the
// rotated ones within their rotation (for j = 0 too, by the identity pair the table holds there,
// as the vector forms do).
void radix8StageWhole(Cplx* z, int32_t m, const Radix8Stage& stage, int32_t down) {
    const int32_t q = stage.span;
    for (int32_t b = 0; b < m; b += 8 * q) {
        Cplx* x = z + b;
        for (int32_t j = 0; j < q; ++j) {
            const int32_t* w = stage.twiddle + 14 * j;
            Cplx u[8];
            u[0] = {divideRounded(x[j].re, down), divideRounded(x[j].im, down)};
            for (int32_t r = 1; r < 8; ++r) u[r] = rotateDown(x[j + r * q], w + 2 * (r - 1), down);
            butterfly8With<false>(x + j, q, u);
        }
    }
}

uint32_t orOfMagnitudes(const Cplx* z, int32_t count) {
    uint32_t acc = 0;
    for (int32_t i = 0; i < count; ++i) acc |= magnitude(z[i].re) | magnitude(z[i].im);
    return acc;
}

// First stage over blocks of 8 (no twiddles).
void radix8First(Cplx* z, int32_t m) {
    for (int32_t b = 0; b < m; b += 8) butterfly8With<true>(z + b, 1, z + b);
}

// A radix-8 stage combining blocks of M into blocks of 8M.
void radix8Stage(Cplx* z, int32_t m, const Radix8Stage& stage) {
    const int32_t q = stage.span;
    for (int32_t b = 0; b < m; b += 8 * q) {
        Cplx* x = z + b;
        Cplx u[8];
        for (int32_t r = 0; r < 8; ++r) u[r] = x[r * q];
        butterfly8With<true>(x, q, u);
        for (int32_t j = 1; j < q; ++j) {
            const int32_t* w = stage.twiddle + 14 * j;
            u[0] = x[j];
            for (int32_t r = 1; r < 8; ++r) u[r] = rotate(x[j + r * q], w + 2 * (r - 1));
            butterfly8With<true>(x + j, q, u);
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
    const FilterBankTables& t = filterBankTables();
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

}  // namespace

void imdctCorePlain(const int32_t* in, int32_t* y, int32_t n, int32_t guard) {
    if (guard > 0) {
        imdctCoreWith<true>(in, y, n, guard);
    } else {
        imdctCoreWith<false>(in, y, n, 0);
    }
}

void imdctPostFine(const Cplx* z, int32_t* y, int32_t n, int32_t guard, int32_t unscaled) {
    const FilterBankTables& t = filterBankTables();
    const int32_t n8 = n / 8;
    const int32_t(*rotHalf)[2] = n == 2048 ? t.rotHalfLong : t.rotHalfShort;
    // round(v / 2^(32 - kAacFineTimeBits + unscaled)), the guard shift back, saturated at 2^30.
    const int32_t shift = 32 - kAacFineTimeBits + unscaled;
    auto post = [guard, shift](int64_t v) -> int32_t {
        const int64_t r = (v + (int64_t{1} << (shift - 1))) >> shift;
        return saturate30(r * (int64_t{1} << guard));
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

void imdctCoreFinePlain(const int32_t* in, int32_t* y, int32_t n, int32_t guard) {
    const FilterBankTables& t = filterBankTables();
    const bool isLong = n == 2048;
    const int32_t n2 = n / 2, n4 = n / 4;
    const int32_t(*rot)[2] = isLong ? t.rotLong : t.rotShort;
    const uint16_t* pos = isLong ? t.posLong : t.posShort;
    Cplx z[512];
    for (int32_t k = 0; k < n4; ++k) {
        const int64_t a = floorShift(in[n2 - 1 - 2 * k], guard);
        const int64_t b = floorShift(in[2 * k], guard);
        z[pos[k]] = {roundQ31(a * rot[k][0] - b * rot[k][1]), roundQ31(a * rot[k][1] + b * rot[k][0])};
    }
    for (int32_t b = 0; b < n4; b += 8) butterfly8With<false>(z + b, 1, z + b);
    int32_t unscaled = isLong ? 9 : 6;
    const int32_t later = isLong ? 2 : 1;
    for (int32_t s = 0; s < later; ++s) {
        const int32_t down = fineStageDivision(orOfMagnitudes(z, n4));
        radix8StageWhole(z, n4, isLong ? t.stagesLong[s] : t.stageShort, down);
        unscaled -= down;
    }
    imdctPostFine(z, y, n, guard, unscaled);
}

uint32_t magnitudesPlain(const int32_t* x, int32_t count) {
    uint32_t acc = 0;
    for (int32_t i = 0; i < count; ++i) acc |= magnitude(x[i]);
    return acc;
}

// The fold of the transform's middle half `out + n / 4` into n values: out[k] = -half[n4 - 1 - k]
// before it and out[n - 1 - k] = half[n4 + k] after it.
void foldPlain(int32_t* out, int32_t n) {
    const int32_t n4 = n / 4;
    const int32_t* half = out + n4;
    for (int32_t k = 0; k < n4; ++k) {
        out[k] = -half[n4 - k - 1];
        out[n - k - 1] = half[n4 + k];
    }
}

int32_t headroomOf(const AacKernels& k, const int32_t* x, int32_t count) {
    const uint32_t acc = k.magnitudes(x, count);
    return acc == 0 ? 31 : __builtin_clz(acc) - 1;
}

void imdctFolded(const AacKernels& k, const int32_t* in, int32_t* out, int32_t n, int32_t guard) {
    k.imdctCore(in, out + n / 4, n, guard);
    k.fold(out, n);
}

void imdct(const AacKernels& k, const int32_t* in, int32_t* out, int32_t n, int32_t guard) {
    // Callers pass 4 - headroom; a smaller guard would let the 32-bit stages overflow.
    imdctFolded(k, in, out, n, std::max({guard, 4 - headroomOf(k, in, n / 2), 0}));
}

// Inverse MDCT of n/2 coefficients into n values (n = 2048 or 256): out[i] = scale * sum_k
// in[k] cos(2 pi / n (i + n0)(k + 1/2)) with scale 2^-11 (long) or 2^-8 (short), so that the
// window's half-scale product gives the time scale. `guard` = 4 - headroom when positive.
void aac_imdct(const int32_t* in, int32_t* out, int32_t n, int32_t guard) {
    imdct(aacKernels(aacVectorLevel()), in, out, n, guard);
}

}  // namespace codecpack::aac
