// SBR HF adjustment: the regenerated band is measured envelope by envelope, brought to the coded
// envelope with gains limited per limiter band, smoothed over time, and given its noise floor and
// sinusoids. Energies and gains are mantissa/exponent values; samples stay 32-bit integers.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacSbrHf.h"
#include "AacSbrTables.h"

namespace codecpack::aac {
namespace {

// Smoothing filter over the current slot and the 4 before it, newest first (Q31).
constexpr int32_t kHSmooth[5] = {715827876, 647472397, 468515434, 247312442, 68355478};
// Limiter gains as energies (Q30): 0.70795^2, 1, 1.41254^2; index 3 leaves only the absolute cap.
constexpr int32_t kGMaxQ30[3] = {538152103, 1 << 30, 2142404046};
constexpr int32_t kBoostCapQ28 = 674279379;  // 1.584893192^2
constexpr SbrFx kOne = kSbrFxOne;
constexpr SbrFx kEps = kSbrEnergyOffset;
constexpr SbrFx kTiny = kSbrLimiterFloor;
// Sinusoid phase pattern by phase index: real part, and imaginary part before the band's sign.
constexpr int32_t kSinRe[4] = {1, 0, -1, 0};
constexpr int32_t kSinIm[4] = {0, 1, 0, -1};
constexpr int32_t kYLimit = (1 << 29) - 1;

constexpr int32_t kEnergyShift = kSbrEnergyShift;

int32_t bitLength(uint64_t v) { return 64 - std::countl_zero(v); }

SbrFx fromInt(uint64_t v) { return fxFrom64(v, 0); }

SbrFx smooth(const SbrFx (*ring)[64], int32_t pos, int32_t m) {
    const SbrFx v0 = ring[pos][m];
    bool same = true;
    int32_t emax = INT32_MIN;
    for (int32_t j = 0; j < 5; ++j) {
        const SbrFx v = ring[(pos + 5 - j) % 5][m];
        same = same && v.m == v0.m && v.e == v0.e;
        if (v.m != 0) emax = std::max(emax, v.e);
    }
    if (same || emax == INT32_MIN) return v0;
    uint64_t acc = 0;  // below 2^62: mantissas below 2^31 and weights summing below 2^31
    for (int32_t j = 0; j < 5; ++j) {
        const SbrFx v = ring[(pos + 5 - j) % 5][m];
        const int32_t d = emax - v.e;
        if (v.m == 0 || d >= 62) continue;
        acc += (static_cast<uint64_t>(v.m) * static_cast<uint32_t>(kHSmooth[j])) >> d;
    }
    return fxFrom64(acc, emax - 31);
}

// The exported fxApply may be interposed in the shared library, so calls to it within this file
// are not inlined; the per-sample loop below uses this copy instead.
inline int64_t applyFx(SbrFx a, int64_t x) {
    constexpr int64_t kLimit = int64_t{1} << 62;
    if (a.m == 0 || x == 0) return 0;
    x = std::clamp<int64_t>(x, -(int64_t{1} << 31), int64_t{1} << 31);
    const int64_t p = x * a.m;
    const int32_t n = -a.e;
    if (n > 62) return 0;
    if (n > 0) return rshr64(p, n);
    const uint64_t mag = p < 0 ? 0 - static_cast<uint64_t>(p) : static_cast<uint64_t>(p);
    if (bitLength(mag) - n >= 63) return p < 0 ? -kLimit : kLimit;
    return shl64(p, -n);
}

int32_t clampY(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -kYLimit, kYLimit)); }

}  // namespace

void sbrBandEnergiesPlain(const int32_t (*re)[64], const int32_t (*im)[64], int32_t k, int32_t count,
                          int32_t j0, int32_t j1, uint32_t /*bound*/, SbrFx* energy) {
    for (int32_t b = 0; b < count; ++b, ++k) {
        uint32_t orMag = 0;
        for (int32_t j = j0; j < j1; ++j) orMag |= magnitude(re[j][k]) | magnitude(im[j][k]);
        // Samples below 2^26 keep 38 squared magnitudes inside 63 bits.
        const int32_t shift = std::max(0, bitLength(orMag) - 26);
        uint64_t sum = 0;
        for (int32_t j = j0; j < j1; ++j) {
            const int64_t r = sar32(re[j][k], shift), i = sar32(im[j][k], shift);
            sum += static_cast<uint64_t>(r * r + i * i);
        }
        energy[b] = fxFrom64(sum, 2 * shift);
    }
}

uint32_t sbrAdjustSlotPlain(int32_t* re, int32_t* im, int32_t count, int32_t kx, const SbrFx* gain,
                            const SbrFx* noise, const SbrFx* sine, int32_t phase, int32_t noiseIndex,
                            bool withNoise) {
    int32_t idx = noiseIndex;
    uint32_t orMag = 0;
    for (int32_t m = 0; m < count; ++m) {
        const int32_t k = kx + m;
        int64_t r = applyFx(gain[m], re[m]);
        int64_t i = applyFx(gain[m], im[m]);
        idx = (idx + 2) & 1023;
        if (sine[m].m != 0) {
            const int64_t level = applyFx(sine[m], 1);
            r += level * kSinRe[phase];
            i += (k & 1 ? -level : level) * kSinIm[phase];
        } else if (withNoise) {
            SbrFx qf = noise[m];
            qf.e -= 31;  // the table is Q31
            r += applyFx(qf, kSbrNoiseQ31[idx]);
            i += applyFx(qf, kSbrNoiseQ31[idx + 1]);
        }
        re[m] = clampY(r);
        im[m] = clampY(i);
        orMag |= magnitude(re[m]) | magnitude(im[m]);
    }
    return orMag;
}

void sbrAdjustSlotsWith(SbrAdjustSlotKernel one, int32_t (*re)[64], int32_t (*im)[64], int32_t j0, int32_t j1,
                        int32_t count, int32_t kx, const SbrFx* gain, const SbrFx* noise, const SbrFx* sine,
                        int32_t phase, int32_t noiseIndex, bool withNoise, uint32_t* orMag) {
    for (int32_t j = j0; j < j1; ++j) {
        const int32_t step = j - j0;
        orMag[step] = one(&re[j][kx], &im[j][kx], count, kx, gain, noise, sine, (phase + step) & 3,
                          (noiseIndex + 2 * count * step) & 1023, withNoise);
    }
}

void sbrAdjustSlotsPlain(int32_t (*re)[64], int32_t (*im)[64], int32_t j0, int32_t j1, int32_t count,
                         int32_t kx, const SbrFx* gain, const SbrFx* noise, const SbrFx* sine, int32_t phase,
                         int32_t noiseIndex, bool withNoise, uint32_t* orMag) {
    sbrAdjustSlotsWith(sbrAdjustSlotPlain, re, im, j0, j1, count, kx, gain, noise, sine, phase, noiseIndex,
                       withNoise, orMag);
}

SbrFx fxSqrt(SbrFx a) {
    if (a.m <= 0) return {0, 0};
    // An even exponent and a radicand of 61..63 bits give a 31-bit root.
    const int32_t s = (a.e & 1) ? 31 : 32;
    const uint64_t r2 = static_cast<uint64_t>(a.m) << s;
    auto root = static_cast<uint64_t>(std::sqrt(static_cast<double>(r2)));
    while (root * root > r2) --root;
    while ((root + 1) * (root + 1) <= r2) ++root;
    return fxFrom64(root, (a.e - s) / 2);
}

int64_t fxApply(SbrFx a, int64_t x) { return applyFx(a, x); }

void sbr_hf_reset(SbrChannelHf* hf) {
    if (hf == nullptr) return;
    std::memset(hf->g_hist, 0, sizeof hf->g_hist);
    std::memset(hf->q_hist, 0, sizeof hf->q_hist);
    std::memset(hf->bw, 0, sizeof hf->bw);
    std::memset(hf->prev_invf, 0, sizeof hf->prev_invf);
    std::memset(hf->prev_sine, 0, sizeof hf->prev_sine);
    hf->prev_l_A = -1;
    hf->prev_L_E = 0;
    hf->hist_pos = 0;
}

SbrFx sbr_limiter_cap(SbrFx sumOrig, SbrFx sumCurr, int32_t limiter_gains) {
    // No band's gain above the band group's mean gain by more than the chosen margin.
    const SbrFx absCap = fromInt(10000000000ULL);
    if (limiter_gains < 0 || limiter_gains >= 3) return absCap;
    return fxMin(fxMul(fxDiv(sumOrig, sumCurr), fxFrom64(kGMaxQ30[limiter_gains], -30)), absCap);
}

SbrFx sbr_limiter_boost(SbrFx sumOrig, SbrFx sumAfter) {
    // The boost gives back the energy the limiter took, up to 4 dB.
    return fxMin(fxDiv(sumOrig, sumAfter), fxFrom64(kBoostCapQ28, -28));
}

int32_t sbr_limiter_gains(const SbrGainBand* b, int32_t n, int32_t limiter_gains, bool noise, SbrFx* g,
                          SbrFx* qm, SbrFx* sm) {
    SbrFx g2[64], q2[64], s2[64];
    SbrFx sumOrig = kTiny, sumCurr = kTiny;
    n = std::clamp(n, 0, 64);
    for (int32_t i = 0; i < n; ++i) {
        // A negative mantissa is an energy whose sum overflowed.
        if (b[i].e_orig.m < 0 || b[i].e_curr.m < 0 || b[i].q.m < 0) return -1;
        const SbrFx onePlusQ = fxAdd(kOne, b[i].q);
        const SbrFx den = fxMul(fxAdd(kEps, b[i].e_curr), b[i].sine_in_band || noise ? onePlusQ : kOne);
        if (den.m <= 0 || onePlusQ.m <= 0) return -1;
        g2[i] = b[i].sine_in_band ? fxDiv(fxMul(b[i].e_orig, b[i].q), den) : fxDiv(b[i].e_orig, den);
        const SbrFx level = fxDiv(b[i].e_orig, onePlusQ);
        q2[i] = fxMul(level, b[i].q);
        s2[i] = b[i].sine ? level : SbrFx{0, 0};
        sumOrig = fxAdd(sumOrig, b[i].e_orig);
        sumCurr = fxAdd(sumCurr, b[i].e_curr);
    }
    const SbrFx gMax2 = sbr_limiter_cap(sumOrig, sumCurr, limiter_gains);
    SbrFx sumAfter = kTiny;
    for (int32_t i = 0; i < n; ++i) {
        if (fxLess(gMax2, g2[i])) {
            q2[i] = fxDiv(fxMul(q2[i], gMax2), g2[i]);
            g2[i] = gMax2;
        }
        sumAfter = fxAdd(sumAfter, fxMul(b[i].e_curr, g2[i]));
        sumAfter = fxAdd(sumAfter, s2[i]);
        if (noise && s2[i].m == 0) sumAfter = fxAdd(sumAfter, q2[i]);
    }
    const SbrFx boost = sbr_limiter_boost(sumOrig, sumAfter);
    for (int32_t i = 0; i < n; ++i) {
        g[i] = fxSqrt(fxMul(g2[i], boost));
        qm[i] = fxSqrt(fxMul(q2[i], boost));
        sm[i] = fxSqrt(fxMul(s2[i], boost));
    }
    return 0;
}

int32_t sbrLimiterGroupsWith(SbrLimiterGainsKernel one, const SbrGainBand* b, int32_t n, const int32_t* lo,
                             const int32_t* hi, int32_t groups, int32_t limiter_gains, bool noise, SbrFx* g,
                             SbrFx* qm, SbrFx* sm) {
    for (int32_t k = 0; k < groups; ++k) {
        const int32_t first = std::clamp(lo[k], 0, n), last = std::clamp(hi[k], first, n);
        if (one(b + first, last - first, limiter_gains, noise, g + first, qm + first, sm + first) != 0)
            return -1;
    }
    return 0;
}

int32_t sbrLimiterGroupsPlain(const SbrGainBand* b, int32_t n, const int32_t* lo, const int32_t* hi,
                              int32_t groups, int32_t limiter_gains, bool noise, SbrFx* g, SbrFx* qm,
                              SbrFx* sm) {
    return sbrLimiterGroupsWith(sbr_limiter_gains, b, n, lo, hi, groups, limiter_gains, noise, g, qm, sm);
}

int32_t sbr_hf_adjust(SbrState* s, const SbrHeader& h, const SbrFreqTables& t, const SbrFrameData& f,
                      SbrChannelHf& hf, const AacKernels* kernels) {
    const AacKernels& kern = kernels != nullptr ? *kernels : aacKernels(VectorLevel::plain);
    const int32_t kx = t.kx, M = std::min(t.M, 64 - t.kx);
    const int32_t lA = sbr_transient_envelope(f);
    // The previous frame's transient at its very end makes this frame's first envelope transient too.
    const int32_t lAPrev = hf.prev_l_A >= 0 && hf.prev_l_A == hf.prev_L_E ? 0 : -1;
    const bool smoothing = h.smoothing_mode == 0;
    // Every value of X the energies read is covered by the frame's headroom: the carried slots by what
    // the last frame ORed in for them, the analysis and patches by theirs; bands no patch reaches stay
    // as the analysis left them, zero, or as carried. Taken before any slot is adjusted, which only
    // later envelopes' slots would otherwise see.
    const uint32_t bound = hf.headroom[0] | hf.headroom[1];

    // Sinusoid positions (S_IndexMapped) per envelope and whether the envelope band holds one.
    // A frame without coded sinusoids has none anywhere: then the flags are not worked out.
    const bool harmonics = f.add_harmonic_flag != 0;
    uint8_t sine[kSbrMaxEnvelopes][64];
    uint8_t sineInBand[kSbrMaxEnvelopes][64];
    if (harmonics) {
        std::memset(sine, 0, sizeof sine);
        std::memset(sineInBand, 0, sizeof sineInBand);
    }
    for (int32_t l = 0; l < f.L_E && harmonics; ++l) {
        for (int32_t i = 0; i < t.n_high; ++i) {
            const int32_t m = ((t.f_high[i] + t.f_high[i + 1]) >> 1) - kx;
            if (m < 0 || m >= M) continue;
            sine[l][m] = f.add_harmonic[i] && (l >= lA || hf.prev_sine[m] == 1) ? 1 : 0;
        }
        const uint8_t* F = f.freq_res[l] ? t.f_high : t.f_low;
        const int32_t nb = f.freq_res[l] ? t.n_high : t.n_low;
        for (int32_t i = 0; i < nb; ++i) {
            uint8_t any = 0;
            for (int32_t k = F[i]; k < F[i + 1]; ++k) any |= sine[l][std::clamp(k - kx, 0, 63)];
            for (int32_t k = F[i]; k < F[i + 1]; ++k) sineInBand[l][std::clamp(k - kx, 0, 63)] = any;
        }
    }

    const int32_t first = f.t_E[0] + 2, last = f.t_E[f.L_E] + 2;
    auto fail = [&]() {
        for (int32_t j = first; j < last; ++j) {
            std::memset(&s->x_re[j][kx], 0, sizeof(int32_t) * M);
            std::memset(&s->x_im[j][kx], 0, sizeof(int32_t) * M);
        }
        std::memset(hf.prev_sine, 0, sizeof hf.prev_sine);
        return -1;
    };

    // The limiter groups follow from the tables alone: the same for every envelope.
    int32_t lo[64], hi[64], groups = 0;
    for (int32_t b = 0; b < t.n_l && groups < 64; ++b) {
        lo[groups] = std::max<int32_t>(t.f_lim[b], kx) - kx;
        hi[groups] = std::min<int32_t>(t.f_lim[b + 1] - kx, M);
        if (hi[groups] > lo[groups]) ++groups;
    }

    if (f.reset) hf.noise_index = 0;
    for (int32_t l = 0; l < f.L_E; ++l) {
        const int32_t j0 = f.t_E[l] + 2, j1 = f.t_E[l + 1] + 2;
        const uint64_t slots = static_cast<uint64_t>(j1 - j0);
        const uint8_t* F = f.freq_res[l] ? t.f_high : t.f_low;
        const int32_t nb = f.freq_res[l] ? t.n_high : t.n_low;
        SbrGainBand band[64];
        std::memset(band, 0, sizeof(SbrGainBand) * static_cast<size_t>(std::max(M, 0)));
        // Estimated energies per QMF band, or per envelope band when interpolation is off.
        SbrFx energy[64];
        kern.sbrBandEnergies(s->x_re, s->x_im, kx, M, j0, j1, bound, energy);
        if (h.interpol_freq) {
            const SbrFx perSlot = fromInt(slots);
            if (std::has_single_bit(slots)) {
                // A mean over a power of two of slots is the sum with a smaller exponent: the division
                // by a mantissa of 2^30 is exact, so no division is needed for the same value.
                const int32_t log2 = std::countr_zero(slots);
                for (int32_t m = 0; m < M; ++m)
                    band[m].e_curr = fxFrom64(static_cast<uint32_t>(energy[m].m), energy[m].e - log2);
            } else {
                for (int32_t m = 0; m < M; ++m) band[m].e_curr = fxDiv(energy[m], perSlot);
            }
        } else {
            for (int32_t i = 0; i < nb; ++i) {
                SbrFx sum{0, 0};
                for (int32_t k = F[i]; k < F[i + 1]; ++k) {
                    SbrFx e;
                    if (k >= kx && k < kx + M)
                        e = energy[k - kx];
                    else
                        kern.sbrBandEnergies(s->x_re, s->x_im, k, 1, j0, j1, bound, &e);
                    sum = fxAdd(sum, e);
                }
                const SbrFx mean =
                    fxDiv(sum, fromInt(slots * static_cast<uint64_t>(std::max(1, F[i + 1] - F[i]))));
                for (int32_t k = F[i]; k < F[i + 1]; ++k)
                    if (k - kx >= 0 && k - kx < M) band[k - kx].e_curr = mean;
            }
        }
        // Reference energies and noise floors mapped onto QMF bands.
        for (int32_t i = 0; i < nb; ++i) {
            // A negative mantissa cannot come from the dequantiser: the gain calculation refuses it.
            const SbrFx e = f.env_mant[l][i] < 0 ? SbrFx{-1, 0}
                                                 : fxFrom64(static_cast<uint32_t>(f.env_mant[l][i]),
                                                            f.env_exp[l] - 29 + kEnergyShift);
            for (int32_t k = F[i]; k < F[i + 1]; ++k)
                if (k - kx >= 0 && k - kx < M) band[k - kx].e_orig = e;
        }
        const int32_t nf = f.L_Q > 1 && f.t_E[l] >= f.t_Q[1] ? 1 : 0;
        for (int32_t i = 0; i < t.n_q; ++i) {
            const SbrFx q = fxFrom64(static_cast<uint32_t>(std::max(0, f.noise_q[nf][i])), -24);
            for (int32_t k = t.f_noise[i]; k < t.f_noise[i + 1]; ++k)
                if (k - kx >= 0 && k - kx < M) band[k - kx].q = q;
        }
        for (int32_t m = 0; m < M && harmonics; ++m) {
            band[m].sine = sine[l][m];
            band[m].sine_in_band = sineInBand[l][m];
        }
        const bool transient = l == lA || l == lAPrev;
        SbrFx g[64] = {}, qm[64] = {}, sm[64] = {};
        if (kern.sbrLimiterGroups(band, M, lo, hi, groups, h.limiter_gains, !transient, g, qm, sm) != 0)
            return fail();

        // After a reset there is no history: the first envelope stands alone and fills it.
        const bool fresh = f.reset && l == 0;
        if (fresh) {
            for (int32_t j = 0; j < 5; ++j) {
                std::memcpy(hf.g_hist[j], g, sizeof g);
                std::memcpy(hf.q_hist[j], qm, sizeof qm);
            }
        }
        const bool filter = smoothing && !transient && !fresh;
        // Smoothed over the last five slots; from the envelope's fifth slot on they all hold this
        // envelope's values, which the smoothing then gives back unchanged: those slots, like all of an
        // unsmoothed envelope, share the envelope's gains and go through together.
        const int32_t smoothed = filter ? std::min(j1, j0 + 4) : j0;
        for (int32_t j = j0; j < j1; ++j) {
            hf.hist_pos = (hf.hist_pos + 1) % 5;
            // From the envelope's sixth slot on every place already holds its values.
            if (j - j0 < 5) {
                std::memcpy(hf.g_hist[hf.hist_pos], g, sizeof(SbrFx) * M);
                std::memcpy(hf.q_hist[hf.hist_pos], qm, sizeof(SbrFx) * M);
            }
            if (j >= smoothed) continue;
            SbrFx gSmooth[64], qSmooth[64];
            for (int32_t m = 0; m < M; ++m) {
                gSmooth[m] = smooth(hf.g_hist, hf.hist_pos, m);
                qSmooth[m] = smooth(hf.q_hist, hf.hist_pos, m);
            }
            const uint32_t orMag = kern.sbrAdjustSlot(&s->x_re[j][kx], &s->x_im[j][kx], M, kx, gSmooth,
                                                      qSmooth, sm, hf.sine_index, hf.noise_index, !transient);
            hf.headroom[j < kSbrXSlots - kSbrSavedSlots ? 0 : 1] |= orMag;
            hf.noise_index = (hf.noise_index + 2 * M) & 1023;
            hf.sine_index = (hf.sine_index + 1) & 3;
        }
        if (smoothed < j1) {
            uint32_t orMag[kSbrXSlots + 2] = {};
            const int32_t last = std::min(j1, smoothed + static_cast<int32_t>(std::size(orMag)));
            kern.sbrAdjustSlots(s->x_re, s->x_im, smoothed, last, M, kx, g, qm, sm, hf.sine_index,
                                hf.noise_index, !transient, orMag);
            for (int32_t j = smoothed; j < last; ++j) {
                hf.headroom[j < kSbrXSlots - kSbrSavedSlots ? 0 : 1] |= orMag[j - smoothed];
                hf.noise_index = (hf.noise_index + 2 * M) & 1023;
                hf.sine_index = (hf.sine_index + 1) & 3;
            }
        }
    }
    if (harmonics) {
        std::memcpy(hf.prev_sine, sine[f.L_E - 1], sizeof hf.prev_sine);
    } else {
        std::memset(hf.prev_sine, 0, sizeof hf.prev_sine);
    }
    return 0;
}

}  // namespace codecpack::aac
