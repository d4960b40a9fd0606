// SBR QMF banks in fixed point: prototype windowing with the Q31 window, then the modulations in
// their fast form: the analysis folds 64 windowed values into a 32-point complex FFT with a pre- and
// a post-rotation, the synthesis is a 64-point DCT-IV of the real parts and one of the reversed
// imaginary parts, each a 32-point complex FFT between two rotations.
#include "AacSbrQmf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AacSbrTables.h"
#include "AacTransform.h"

namespace codecpack::aac {
namespace {

struct QmfValue {
    int32_t re, im;
};

int32_t toQ31(double v) {
    return static_cast<int32_t>(
        std::clamp<double>(std::llround(v * 2147483648.0), -2147483647.0, 2147483647.0));
}

// floor(v / 2^n) for 0 <= n <= 32 when the result fits in 32 bits: the low word of the logical
// shift equals that of the arithmetic one, so no negative value is shifted.
inline int32_t floorTo32(int64_t v, int n) { return static_cast<int32_t>(static_cast<uint64_t>(v) >> n); }

// floor(v / 2^n) of a 32-bit value, 0 <= n <= 31: biased by 2^31 the value is never negative.
inline int32_t floorShift(int32_t v, int n) {
    return static_cast<int32_t>(((static_cast<uint32_t>(v) + 0x80000000u) >> n) - (0x80000000u >> n));
}

// round(v / 2^n) for 1 <= n <= 63 when the result fits in 32 bits and v + 2^(n - 1) in 63 bits
// (beyond 32 through the quotient by 2^32, which then fits as well).
inline int32_t roundTo32(int64_t v, int n) {
    const int64_t biased = v + (int64_t{1} << (n - 1));
    return n <= 32 ? floorTo32(biased, n) : floorShift(floorTo32(biased, 32), n - 32);
}

// z * w / 2^shift, rounded, for a Q31 rotation w = (cos, sin).
inline QmfValue rotate(int64_t re, int64_t im, const int32_t* w, int shift) {
    return {roundTo32(re * w[0] - im * w[1], shift), roundTo32(re * w[1] + im * w[0], shift)};
}

using QmfTables = SbrQmfTables;

const QmfTables& tables() { return sbr_qmf_tables(); }

constexpr int32_t kHalfSqrt2Q31 = 1518500250;

// In-place 32-point inverse FFT (exp(+2 pi i nk / 32)) divided by 32, input in fftPos order. The
// inputs stay below 2^29.5 in magnitude; sums are formed in 64 bits and every stage rounds.
void fft32(QmfValue* z, const QmfTables& t) {
    for (int b = 0; b < 32; b += 8) {
        QmfValue* x = z + b;
        const int64_t a0r = int64_t{x[0].re} + x[4].re, a0i = int64_t{x[0].im} + x[4].im;
        const int64_t a1r = int64_t{x[0].re} - x[4].re, a1i = int64_t{x[0].im} - x[4].im;
        const int64_t a2r = int64_t{x[2].re} + x[6].re, a2i = int64_t{x[2].im} + x[6].im;
        const int64_t a3r = int64_t{x[2].re} - x[6].re, a3i = int64_t{x[2].im} - x[6].im;
        const int64_t a4r = int64_t{x[1].re} + x[5].re, a4i = int64_t{x[1].im} + x[5].im;
        const int64_t a5r = int64_t{x[1].re} - x[5].re, a5i = int64_t{x[1].im} - x[5].im;
        const int64_t a6r = int64_t{x[3].re} + x[7].re, a6i = int64_t{x[3].im} + x[7].im;
        const int64_t a7r = int64_t{x[3].re} - x[7].re, a7i = int64_t{x[3].im} - x[7].im;
        const int64_t e0r = a0r + a2r, e0i = a0i + a2i, e2r = a0r - a2r, e2i = a0i - a2i;
        const int64_t e1r = a1r - a3i, e1i = a1i + a3r, e3r = a1r + a3i, e3i = a1i - a3r;
        const int64_t o0r = a4r + a6r, o0i = a4i + a6i, o2r = a4r - a6r, o2i = a4i - a6i;
        const int64_t o1r = a5r - a7i, o1i = a5i + a7r, o3r = a5r + a7i, o3i = a5i - a7r;
        // Odd half times exp(i pi s / 4), the products in Q31.
        const int64_t t1r = roundTo32((o1r - o1i) * kHalfSqrt2Q31, 31),
                      t1i = roundTo32((o1r + o1i) * kHalfSqrt2Q31, 31);
        const int64_t t2r = -o2i, t2i = o2r;
        const int64_t t3r = roundTo32((-o3r - o3i) * kHalfSqrt2Q31, 31),
                      t3i = roundTo32((o3r - o3i) * kHalfSqrt2Q31, 31);
        x[0] = {roundTo32(e0r + o0r, 3), roundTo32(e0i + o0i, 3)};
        x[4] = {roundTo32(e0r - o0r, 3), roundTo32(e0i - o0i, 3)};
        x[1] = {roundTo32(e1r + t1r, 3), roundTo32(e1i + t1i, 3)};
        x[5] = {roundTo32(e1r - t1r, 3), roundTo32(e1i - t1i, 3)};
        x[2] = {roundTo32(e2r + t2r, 3), roundTo32(e2i + t2i, 3)};
        x[6] = {roundTo32(e2r - t2r, 3), roundTo32(e2i - t2i, 3)};
        x[3] = {roundTo32(e3r + t3r, 3), roundTo32(e3i + t3i, 3)};
        x[7] = {roundTo32(e3r - t3r, 3), roundTo32(e3i - t3i, 3)};
    }
    // One radix-4 stage over the four blocks of 8.
    for (int j = 0; j < 8; ++j) {
        QmfValue u[4] = {z[j], z[j + 8], z[j + 16], z[j + 24]};
        if (j > 0)
            for (int m = 1; m < 4; ++m) u[m] = rotate(u[m].re, u[m].im, &t.fftTwiddle[j][2 * (m - 1)], 31);
        const int64_t ar = int64_t{u[0].re} + u[2].re, ai = int64_t{u[0].im} + u[2].im;
        const int64_t br = int64_t{u[0].re} - u[2].re, bi = int64_t{u[0].im} - u[2].im;
        const int64_t cr = int64_t{u[1].re} + u[3].re, ci = int64_t{u[1].im} + u[3].im;
        const int64_t dr = int64_t{u[1].re} - u[3].re, di = int64_t{u[1].im} - u[3].im;
        z[j] = {roundTo32(ar + cr, 2), roundTo32(ai + ci, 2)};
        z[j + 16] = {roundTo32(ar - cr, 2), roundTo32(ai - ci, 2)};
        z[j + 8] = {roundTo32(br - di, 2), roundTo32(bi + dr, 2)};
        z[j + 24] = {roundTo32(br + di, 2), roundTo32(bi - dr, 2)};
    }
}

// 64-point DCT-IV, y[k] = sum x[n] cos(pi / 64 (n + 1/2)(k + 1/2)), divided by 128: the pairs
// (x[2n], x[63 - 2n]) rotated, a forward 32-point FFT (the inverse one on conjugates), rotated back.
void dct4(const int32_t* x, int64_t* y, const QmfTables& t) {
    QmfValue z[32];
    for (int n = 0; n < 32; ++n) {
        // The conjugate of (x[2n] + i x[63 - 2n]) exp(-i pi (n + 1/4) / 64), divided by 4.
        z[t.fftPos[n]] = rotate(x[2 * n], -int64_t{x[63 - 2 * n]}, t.dctPre[n], 33);
    }
    fft32(z, t);
    for (int k = 0; k < 32; ++k) {
        const QmfValue d = rotate(z[k].re, -int64_t{z[k].im}, t.dctPost[k], 31);
        y[2 * k] = d.re;
        y[63 - 2 * k] = -int64_t{d.im};
    }
}

int32_t saturate(int64_t v, int32_t limit) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -limit, limit));
}

// The finer core (2048 x PCM) to Q14 PCM, saturating values that need more than 28 bits.
int32_t toQ14(int32_t y) { return saturate(static_cast<int64_t>(y) * 8, (1 << 30) - 1); }

}  // namespace

SbrQmfTables::SbrQmfTables() {
    const double pi = 3.14159265358979323846;
    auto set = [](int32_t* w, double angle) {
        w[0] = toQ31(std::cos(angle));
        w[1] = toQ31(std::sin(angle));
    };
    for (int j = 0; j < 8; ++j)
        for (int m = 1; m <= 3; ++m) set(&fftTwiddle[j][2 * (m - 1)], 2 * pi * j * m / 32);
    // Decimation in time over 8 x 4: position p holds input p / 8 + 4 * (p % 8).
    for (int p = 0; p < 32; ++p) fftPos[p / 8 + 4 * (p % 8)] = static_cast<uint8_t>(p);
    for (int k = 0; k < 32; ++k) {
        set(analysisPre[k], pi * k / 32);
        set(analysisOdd[k], pi * (k + 0.5) / 32);
        set(analysisPost[k], -pi * (k + 0.5) / 128);
        set(dctPre[k], pi * (k + 0.25) / 64);
        set(dctPost[k], -pi * k / 64);
    }
}

const SbrQmfTables& sbr_qmf_tables() {
    static const SbrQmfTables t;
    return t;
}

int32_t* sbrQmfAnalysisAdvance(SbrQmfAnalysis& a) {
    if (a.pos < 32 || a.pos > kSbrQmfAnalysisRing - 320) {
        std::memmove(a.x + kSbrQmfAnalysisRing - 288, a.x + std::clamp(a.pos, 0, kSbrQmfAnalysisRing - 288),
                     288 * sizeof(int32_t));
        a.pos = kSbrQmfAnalysisRing - 288;
    }
    a.pos -= 32;
    return a.x + a.pos;
}

int32_t* sbrQmfSynthesisAdvance(SbrQmfSynthesis& s) {
    if (s.pos < 128 || s.pos > kSbrQmfSynthesisRing - 1280) {
        std::memmove(s.v + kSbrQmfSynthesisRing - 1152,
                     s.v + std::clamp(s.pos, 0, kSbrQmfSynthesisRing - 1152), 1152 * sizeof(int32_t));
        s.pos = kSbrQmfSynthesisRing - 1152;
    }
    s.pos -= 128;
    return s.v + s.pos;
}

namespace {

// The transform of a slot's 64 windowed values (changed in place; their magnitudes OR to uMag) into
// the lowest kx bands of re, im (the rest of the first 32 cleared); returns the OR of their
// magnitudes.
uint32_t sbrAnalysisTransform(int32_t* u, uint32_t uMag, int32_t kx, int32_t* re, int32_t* im) {
    const QmfTables& t = tables();
    kx = std::clamp(kx, 0, 32);
    for (int k = kx; k < 32; ++k) re[k] = im[k] = 0;
    if (kx == 0) return 0;
    // The transform runs on the slot's values brought up to 31 bits and divides by as much once at
    // its end: a core band far below the slot's loudest (one an SBR patch may lift by 100 dB) keeps
    // its precision through the transform's roundings.
    const int32_t up = sbrAnalysisUpShift(uMag);
    for (int n = 0; n < 64; ++n) u[n] = static_cast<int32_t>(static_cast<uint32_t>(u[n]) << up);
    // X[k] = sum u[n] exp(i pi / 64 (k + 1/2)(2n - 1/2)). With Z the transform of
    // (u[2m] + i u[2m+1]) exp(i pi m / 32), its even and odd halves are E = (Z[k] + Z*[31-k]) / 2 and
    // O = (Z[k] - Z*[31-k]) / 2i, and X[k] = (E + exp(i pi (k + 1/2) / 32) O) exp(-i pi (k + 1/2) / 128).
    QmfValue z[32];
    for (int m = 0; m < 32; ++m) z[t.fftPos[m]] = rotate(u[2 * m], u[2 * m + 1], t.analysisPre[m], 33);
    fft32(z, t);
    // z is Z / 128; the sums below are 2E / 128 and 2O / 128, and the output scale is X / 128 (the
    // analysis gain of 2 and the subband scale), so the last rotation halves.
    uint32_t orMag = 0;
    for (int k = 0; k < kx; ++k) {
        const QmfValue p = z[k];
        const QmfValue q = z[31 - k];
        const int64_t er = int64_t{p.re} + q.re, ei = int64_t{p.im} - q.im;
        const int64_t dr = int64_t{p.re} - q.re, di = int64_t{p.im} + q.im;
        const int64_t orr = di, oi = -dr;  // (p - q*) / i
        const int32_t* w = t.analysisOdd[k];
        const int64_t gr = er + roundTo32(orr * w[0] - oi * w[1], 31);
        const int64_t gi = ei + roundTo32(orr * w[1] + oi * w[0], 31);
        const QmfValue x = rotate(gr, gi, t.analysisPost[k], 32 + up);
        re[k] = x.re;
        im[k] = x.im;
        orMag |= static_cast<uint32_t>(re[k] < 0 ? -static_cast<int64_t>(re[k]) : re[k]);
        orMag |= static_cast<uint32_t>(im[k] < 0 ? -static_cast<int64_t>(im[k]) : im[k]);
    }
    return orMag;
}

// The 128 new ring values of the lowest `bands` bands.
void sbrSynthesisTransform(const int32_t* re, const int32_t* im, int32_t bands, int32_t* v) {
    const QmfTables& t = tables();
    bands = std::clamp(bands, 0, 64);
    // V[n] = sum Re(X[k] exp(i pi / 128 (k + 1/2)(2n - 255))) splits into C, the DCT-IV of the real
    // parts, and S[j] = (-1)^j D[j], D the DCT-IV of the imaginary parts in reverse order:
    // V[n] = S[n] - C[n] for n < 64 and C[127 - n] + S[127 - n] above.
    int32_t real[64], imagReversed[64];
    for (int k = 0; k < 64; ++k) {
        real[k] = k < bands ? re[k] : 0;
        imagReversed[63 - k] = k < bands ? im[k] : 0;
    }
    int64_t c[64], d[64];
    dct4(real, c, t);
    dct4(imagReversed, d, t);
    // c and d are 1/128 of the transforms; the stored values carry 4 times V (the synthesis gain of
    // 1/64 undoing the subband scale of 2^8).
    for (int n = 0; n < 64; ++n) {
        const int64_t sn = (n & 1) ? -d[n] : d[n];
        v[n] = saturate((sn - c[n]) * 512, 0x7FFFFFFF);
        const int m = 127 - (n + 64);
        const int64_t sm = (m & 1) ? -d[m] : d[m];
        v[n + 64] = saturate((c[m] + sm) * 512, 0x7FFFFFFF);
    }
}

}  // namespace

uint32_t sbr_qmf_analysis(SbrQmfAnalysis& a, const int32_t* in, int32_t kx, int32_t* re, int32_t* im) {
    int32_t* x = sbrQmfAnalysisAdvance(a);
    for (int n = 0; n < 32; ++n) x[31 - n] = toQ14(in[n]);
    int32_t u[64];
    uint32_t uMag = 0;
    for (int n = 0; n < 64; ++n) {
        int64_t acc = 0;
        for (int j = 0; j < 5; ++j)
            acc += floorTo32(static_cast<int64_t>(x[n + 64 * j]) * kSbrQmfPrototypeQ31[2 * (n + 64 * j)], 31);
        u[n] = saturate(acc, 0x7FFFFFFF);
        uMag |= static_cast<uint32_t>(u[n] < 0 ? -static_cast<int64_t>(u[n]) : u[n]);
    }
    return sbrAnalysisTransform(u, uMag, kx, re, im);
}

void sbr_qmf_synthesis(SbrQmfSynthesis& s, const int32_t* re, const int32_t* im, int32_t bands,
                       int32_t* out) {
    int32_t* v = sbrQmfSynthesisAdvance(s);
    sbrSynthesisTransform(re, im, bands, v);
    for (int n = 0; n < 64; ++n) {
        int64_t acc = 0;
        for (int i = 0; i < 5; ++i) {
            acc += floorTo32(static_cast<int64_t>(v[256 * i + n]) * kSbrQmfPrototypeQ31[128 * i + n], 31);
            acc += floorTo32(
                static_cast<int64_t>(v[256 * i + 192 + n]) * kSbrQmfPrototypeQ31[128 * i + 64 + n], 31);
        }
        // Q14 PCM back to the filter bank unit; ten products below 2^31 each keep acc / 2^11 in 32 bits.
        out[n] = floorTo32(acc, 11);
    }
}

void sbrAnalysisFramePlain(SbrQmfAnalysis& a, const int32_t* core, int32_t kx, int32_t (*re)[64],
                           int32_t (*im)[64], uint32_t* headroom) {
    for (int32_t slot = 0; slot < 32; ++slot) {
        std::memset(re[slot] + 32, 0, 32 * sizeof(int32_t));
        std::memset(im[slot] + 32, 0, 32 * sizeof(int32_t));
        headroom[slot < 24 ? 0 : 1] |= sbr_qmf_analysis(a, core + 32 * slot, kx, re[slot], im[slot]);
    }
}

void sbrSynthesisFramePlain(SbrQmfSynthesis& s, const int32_t (*re)[64], const int32_t (*im)[64],
                            const int32_t* bands, bool limit, int16_t* pcm, int32_t pos, int32_t stride) {
    int32_t out[64], lr[64], li[64];
    for (int32_t slot = 0; slot < 32; ++slot) {
        const int32_t* r = re[slot];
        const int32_t* i = im[slot];
        if (limit) {
            for (int32_t k = 0; k < 64; ++k) {
                lr[k] = std::clamp(r[k], -kSbrSynthesisLimit, kSbrSynthesisLimit);
                li[k] = std::clamp(i[k], -kSbrSynthesisLimit, kSbrSynthesisLimit);
            }
            r = lr;
            i = li;
        }
        sbr_qmf_synthesis(s, r, i, bands[slot], out);
        for (int32_t n = 0; n < 64; ++n) pcm[pos + (64 * slot + n) * stride] = timeToPcm(out[n]);
    }
}

}  // namespace codecpack::aac
