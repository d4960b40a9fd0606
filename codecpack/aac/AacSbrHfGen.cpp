// SBR HF generation: chirp factors from the inverse filtering modes, second-order linear prediction
// of each source band from its covariance, and the patched, whitened copy of the low band above kx.
#include <algorithm>
#include <cstring>

#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacSbrHf.h"

namespace codecpack::aac {
namespace {

// Chirp factor of a mode change: 0.6 between off and low, else by the new mode (Q31).
constexpr int32_t kChirpByMode[4] = {0, 1610612736, 1932735283, 2104533975};  // 0, 0.75, 0.9, 0.98
constexpr int32_t kChirpOffLow = 1288490189;                                  // 0.6
constexpr int32_t kChirpFloor = 1 << 25;                                      // 0.015625
constexpr int32_t kChirpCeiling = 2139095040;                                 // 0.99609375

int32_t bitLength(uint64_t v) { return 64 - std::countl_zero(v); }

// a / b in Q29 for b > 0; false when |a / b| is 4 or more (the coefficient would be discarded).
bool divQ29(int64_t a, int64_t b, int32_t& out) {
    const int32_t s = std::max(0, bitLength(static_cast<uint64_t>(b)) - 31);
    const int64_t bb = sar64(b, s);
    const int64_t aa = sar64(a, s);
    const uint64_t mag = aa < 0 ? 0 - static_cast<uint64_t>(aa) : static_cast<uint64_t>(aa);
    if (bb <= 0 || mag >= 4 * static_cast<uint64_t>(bb)) return false;
    out = static_cast<int32_t>(shl64(aa, 29) / bb);
    return true;
}

bool tooLarge(int32_t re, int32_t im) {
    const uint64_t m = static_cast<uint64_t>(static_cast<int64_t>(re) * re) +
                       static_cast<uint64_t>(static_cast<int64_t>(im) * im);
    return m >= (uint64_t{16} << 58);
}

// Exact 128-bit products for the determinant's sign: the 64-bit terms would need rounding first.
struct U128 {
    uint64_t hi, lo;
};
U128 mulU64(uint64_t a, uint64_t b) {
    const uint64_t al = a & 0xFFFFFFFFu, ah = a >> 32, bl = b & 0xFFFFFFFFu, bh = b >> 32;
    const uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    return {hh + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | (ll & 0xFFFFFFFFu)};
}
U128 add128(U128 a, U128 b) {
    const uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
}
bool less128(U128 a, U128 b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }
uint64_t mag64(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

int32_t clampX(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -((1 << 30) - 1), (1 << 30) - 1));
}

}  // namespace

void sbr_chirp_factors(const uint8_t* invf, const uint8_t* prev_invf, const int32_t* prev_bw, int32_t n_q,
                       int32_t* bw) {
    for (int32_t i = 0; i < n_q; ++i) {
        const int32_t cur = invf[i] & 3, prev = prev_invf[i] & 3;
        const int64_t fresh = cur + prev == 1 ? kChirpOffLow : kChirpByMode[cur];
        const int64_t old = prev_bw[i];
        // Falling factors follow faster than rising ones.
        const int64_t v = fresh < old ? (3 * fresh + old) >> 2 : (29 * fresh + 3 * old) >> 5;
        bw[i] = v < kChirpFloor ? 0 : static_cast<int32_t>(std::min<int64_t>(v, kChirpCeiling));
    }
}

SbrCovariance sbr_covariance(const int32_t* re, const int32_t* im, uint32_t bound) {
    // Samples below 2^28 keep each sum of 38 complex products inside 63 bits. The frame's headroom
    // usually shows that already; otherwise the band's own magnitudes set the shift.
    uint32_t orMag = bound;
    if (bitLength(bound) > 28) {
        orMag = 0;
        for (int32_t n = 0; n < kSbrXSlots; ++n) orMag |= magnitude(re[n]) | magnitude(im[n]);
    }
    const int32_t shift = std::max(0, bitLength(orMag) - 28);
    int64_t xr[kSbrXSlots], xi[kSbrXSlots];
    for (int32_t n = 0; n < kSbrXSlots; ++n) {
        xr[n] = sar32(re[n], shift);
        xi[n] = sar32(im[n], shift);
    }
    SbrCovariance c{};
    // phi(i, j) = sum over n = 0..37 of x(n + 2 - i) conj(x(n + 2 - j)).
    for (int32_t n = 0; n < kSbrXSlots - 2; ++n) {
        const int64_t r0 = xr[n + 2], i0 = xi[n + 2], r1 = xr[n + 1], i1 = xi[n + 1], r2 = xr[n], i2 = xi[n];
        c.r01 += r0 * r1 + i0 * i1;
        c.i01 += i0 * r1 - r0 * i1;
        c.r02 += r0 * r2 + i0 * i2;
        c.i02 += i0 * r2 - r0 * i2;
        c.r11 += r1 * r1 + i1 * i1;
        c.r12 += r1 * r2 + i1 * i2;
        c.i12 += i1 * r2 - r1 * i2;
        c.r22 += r2 * r2 + i2 * i2;
    }
    return c;
}

int32_t sbr_alpha(const SbrCovariance& in, int32_t alpha[4]) {
    alpha[0] = alpha[1] = alpha[2] = alpha[3] = 0;
    // phi11 phi22 >= |phi12|^2 holds for any signal; terms that break it are refused. The test is
    // exact, so that rounding below can never refuse a real signal (an onset after silence leaves
    // phi22 a few units where the common exponent would round it to zero).
    if (in.r11 < 0 || in.r22 < 0) return -1;
    if (less128(mulU64(static_cast<uint64_t>(in.r11), static_cast<uint64_t>(in.r22)),
                add128(mulU64(mag64(in.r12), mag64(in.r12)), mulU64(mag64(in.i12), mag64(in.i12)))))
        return -1;
    // One exponent for all terms, so that products of two fit in 61 bits.
    int64_t v[8] = {in.r01, in.i01, in.r02, in.i02, in.r11, in.r12, in.i12, in.r22};
    uint64_t orMag = 0;
    for (int64_t x : v) orMag |= x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    const int32_t s = std::max(0, bitLength(orMag) - 30);
    for (int64_t& x : v) x = sar64(x, s);
    const int64_t r01 = v[0], i01 = v[1], r02 = v[2], i02 = v[3], r11 = v[4], r12 = v[5], i12 = v[6],
                  r22 = v[7];

    // d = phi22 phi11 - |phi12|^2 / (1 + 1e-6); below zero only through the rounding of the terms.
    const int64_t cross = r12 * r12 + i12 * i12;
    const int64_t d = std::max<int64_t>(0, r22 * r11 - (cross - cross / 1000000));
    int32_t a1r = 0, a1i = 0;
    if (d > 0) {
        const int64_t nr = r01 * r12 - i01 * i12 - r02 * r11;
        const int64_t ni = r01 * i12 + i01 * r12 - i02 * r11;
        if (!divQ29(nr, d, a1r) || !divQ29(ni, d, a1i)) return 0;
    }
    int32_t a0r = 0, a0i = 0;
    if (r11 > 0) {
        // alpha0 = -(phi01 + alpha1 conj(phi12)) / phi11
        const int64_t pr =
            r01 + rshr64(static_cast<int64_t>(a1r) * r12 + static_cast<int64_t>(a1i) * i12, 29);
        const int64_t pi =
            i01 + rshr64(static_cast<int64_t>(a1i) * r12 - static_cast<int64_t>(a1r) * i12, 29);
        if (!divQ29(-pr, r11, a0r) || !divQ29(-pi, r11, a0i)) return 0;
    }
    if (tooLarge(a0r, a0i) || tooLarge(a1r, a1i)) return 0;
    alpha[0] = a0r;
    alpha[1] = a0i;
    alpha[2] = a1r;
    alpha[3] = a1i;
    return 0;
}

void sbrCovariancesPlain(const int32_t (*re)[64], const int32_t (*im)[64], int32_t p, int32_t count,
                         uint32_t bound, SbrCovariance* out) {
    int32_t colRe[kSbrXSlots], colIm[kSbrXSlots];
    for (int32_t b = 0; b < count; ++b) {
        for (int32_t n = 0; n < kSbrXSlots; ++n) {
            colRe[n] = re[n][p + b];
            colIm[n] = im[n][p + b];
        }
        out[b] = sbr_covariance(colRe, colIm, bound);
    }
}

uint32_t sbrPatchPlain(int32_t (*re)[64], int32_t (*im)[64], int32_t k, int32_t p, int32_t count,
                       int32_t first, int32_t last, const SbrPatchCoefficients& c, uint32_t /*bound*/) {
    uint32_t orMag = 0;
    for (int32_t b = 0; b < count; ++b) {
        const int32_t kk = k + b, pp = p + b;
        const int64_t a0r = c.a0r[b], a0i = c.a0i[b], a1r = c.a1r[b], a1i = c.a1i[b];
        for (int32_t l = first; l < last; ++l) {
            const int64_t r1 = re[l - 1][pp], i1 = im[l - 1][pp];
            const int64_t r2 = re[l - 2][pp], i2 = im[l - 2][pp];
            const int64_t x = re[l][pp] + rshr64(a0r * r1 - a0i * i1, 29) + rshr64(a1r * r2 - a1i * i2, 29);
            const int64_t y = im[l][pp] + rshr64(a0r * i1 + a0i * r1, 29) + rshr64(a1r * i2 + a1i * r2, 29);
            re[l][kk] = clampX(x);
            im[l][kk] = clampX(y);
            orMag |= magnitude(re[l][kk]) | magnitude(im[l][kk]);
        }
    }
    return orMag;
}

int32_t sbr_hf_generate(SbrState* s, const SbrFreqTables& t, const SbrFrameData& f, SbrChannelHf& hf,
                        const AacKernels* kernels) {
    const AacKernels& kern = kernels != nullptr ? *kernels : aacKernels(VectorLevel::plain);
    int32_t bw[kSbrMaxNoiseBands];
    sbr_chirp_factors(f.invf_mode, hf.prev_invf, hf.bw, t.n_q, bw);
    std::memcpy(hf.bw, bw, sizeof bw);
    std::memcpy(hf.prev_invf, f.invf_mode, sizeof hf.prev_invf);

    // Regenerated slots: the frame's envelopes, two slots late against the analysis.
    const int32_t first = f.t_E[0] + 2, last = f.t_E[f.L_E] + 2;
    const uint32_t headroom = hf.headroom[0] | hf.headroom[1];  // bounds every slot of X
    // The source bands the patches read, and their prediction coefficients, first: a refused band
    // refuses the frame before anything is written.
    bool needed[32] = {};
    {
        int32_t k = t.kx;
        for (int32_t patch = 0; patch < t.num_patches; ++patch)
            for (int32_t j = 0; j < t.patch_width[patch] && k < t.kx + t.M && k < 64; ++j, ++k) {
                const int32_t p = t.patch_start[patch] + j;
                if (p >= 0 && p < t.kx && p < 32) needed[p] = true;
            }
    }
    int32_t alpha[32][4];
    for (int32_t p = 0; p < 32;) {
        if (!needed[p]) {
            ++p;
            continue;
        }
        int32_t run = 1;
        while (p + run < 32 && needed[p + run]) ++run;
        SbrCovariance c[32];
        kern.sbrCovariances(s->x_re, s->x_im, p, run, headroom, c);
        for (int32_t b = 0; b < run; ++b)
            if (sbr_alpha(c[b], alpha[p + b]) != 0) return -1;
        p += run;
    }
    // The patches, in runs of neighbouring bands with neighbouring sources.
    uint32_t orMag = 0;
    int32_t k = t.kx, g = 0;
    SbrPatchCoefficients coef;
    int32_t runK = 0, runP = 0, runLength = 0;
    auto flush = [&] {
        if (runLength > 0)
            orMag |= kern.sbrPatch(s->x_re, s->x_im, runK, runP, runLength, first, last, coef, headroom);
        runLength = 0;
    };
    for (int32_t patch = 0; patch < t.num_patches; ++patch) {
        for (int32_t j = 0; j < t.patch_width[patch] && k < t.kx + t.M && k < 64; ++j, ++k) {
            const int32_t p = t.patch_start[patch] + j;
            while (g + 1 < t.n_q && k >= t.f_noise[g + 1]) ++g;
            if (p < 0 || p >= t.kx || p >= 32) {
                flush();  // no low band there: the band stays empty
                continue;
            }
            if (runLength > 0 && (k != runK + runLength || p != runP + runLength)) flush();
            if (runLength == 0) {
                runK = k;
                runP = p;
            }
            // A band whose chirp factor is 0 is copied as it is: its coefficients are 0.
            const int64_t b = bw[g];
            const int64_t b2 = rshr64(b * b, 31);
            coef.a0r[runLength] = b == 0 ? 0 : rshr64(alpha[p][0] * b, 31);
            coef.a0i[runLength] = b == 0 ? 0 : rshr64(alpha[p][1] * b, 31);
            coef.a1r[runLength] = b == 0 ? 0 : rshr64(alpha[p][2] * b2, 31);
            coef.a1i[runLength] = b == 0 ? 0 : rshr64(alpha[p][3] * b2, 31);
            ++runLength;
        }
    }
    flush();
    hf.headroom[0] |= orMag;
    if (last > kSbrXSlots - kSbrSavedSlots) hf.headroom[1] |= orMag;
    return 0;
}

}  // namespace codecpack::aac
