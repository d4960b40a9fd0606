// Parametric-stereo synthesis in the subband domain: the mono channel's subband samples are split
// into hybrid bands, decorrelated and mixed into left and right by the frame's IID and ICC
// parameters, then merged back into the 64 subbands of each channel.
#include <algorithm>
#include <cstring>

#include "AacPs.h"
#include "AacPsTables.h"
#include "AacSbr.h"
#include "fixed_point.h"

namespace codecpack::aac {
namespace {

constexpr int32_t kSlots = 32;
constexpr int32_t kGainOne = 1 << 14;  // transient gain, Q14
constexpr int32_t kPowerShift = 6;     // samples lose 6 bits before squaring (see transientGains)

// Index of QMF band k (>= 3) among the 71 bands.
constexpr int32_t bandOfQmf(int32_t k) { return k + kPsHybridBands - 3; }

int32_t roundQ31(int64_t acc) { return sat32(rshr64(acc, 31)); }

// (a + ib)(c + id) with c, d in Q31.
void cmulQ31(int32_t a, int32_t b, int32_t c, int32_t d, int32_t& re, int32_t& im) {
    re = roundQ31(static_cast<int64_t>(a) * c - static_cast<int64_t>(b) * d);
    im = roundQ31(static_cast<int64_t>(a) * d + static_cast<int64_t>(b) * c);
}

// v * c / 2^31 for 0 <= v < 2^62 and 0 <= c <= 2^31, without a 128-bit product.
int64_t scaleQ31(int64_t v, int64_t c) {
    const int64_t hi = v >> 31;
    const int64_t lo = v & 0x7FFFFFFF;
    return hi * c + ((lo * c) >> 31);
}

// Hybrid analysis: QMF bands 0..2 through the 13-tap filters, QMF bands 3..63 taken at the
// filters' centre tap so that all bands keep one timing (6 slots late without look-ahead).
void hybridAnalysis(PsState* ps) {
    constexpr int32_t h = kPsHybridHistory;
    for (int32_t n = 0; n < kSlots; ++n) {
        // QMF band 0: eight complex sub-subbands; the pairs on either side of the band edge (3 and
        // 4, 2 and 5) carry the same frequencies and are merged. The paired filters are mirror
        // images (conjugate coefficients), so each merged sum is a real-coefficient filter whose
        // taps add up to below 2: with 31-bit samples and Q31 taps it stays inside 64 bits.
        int64_t accRe[8] = {}, accIm[8] = {};
        for (int32_t j = 0; j < 13; ++j) {
            const int64_t xr = ps->in_re[h + n - j][0];
            const int64_t xi = ps->in_im[h + n - j][0];
            for (int32_t q = 0; q < 8; ++q) {
                accRe[q] += xr * kPsHybrid8Re[q][j] - xi * kPsHybrid8Im[q][j];
                accIm[q] += xr * kPsHybrid8Im[q][j] + xi * kPsHybrid8Re[q][j];
            }
        }
        // Ordered by frequency: the negative ones (q 6, 7) first, as the parameter map expects.
        constexpr int32_t order[4] = {6, 7, 0, 1};
        for (int32_t b = 0; b < 4; ++b) {
            ps->x_re[b][n] = roundQ31(accRe[order[b]]);
            ps->x_im[b][n] = roundQ31(accIm[order[b]]);
        }
        ps->x_re[4][n] = roundQ31(accRe[2] + accRe[5]);
        ps->x_im[4][n] = roundQ31(accIm[2] + accIm[5]);
        ps->x_re[5][n] = roundQ31(accRe[3] + accRe[4]);
        ps->x_im[5][n] = roundQ31(accIm[3] + accIm[4]);

        // QMF bands 1 and 2: low and high half of a real 2-band split; the high half is the centre
        // tap minus the low half. Odd QMF bands hold their spectrum mirrored, so band 1's high
        // half is its lower frequencies.
        for (int32_t k = 1; k <= 2; ++k) {
            int64_t lr = 0, li = 0;
            for (int32_t j = 0; j < 13; ++j) {
                lr += static_cast<int64_t>(ps->in_re[h + n - j][k]) * kPsHybrid2[j];
                li += static_cast<int64_t>(ps->in_im[h + n - j][k]) * kPsHybrid2[j];
            }
            const int32_t lowRe = roundQ31(lr), lowIm = roundQ31(li);
            const int32_t highRe = sat32(static_cast<int64_t>(ps->in_re[h + n - 6][k]) - lowRe);
            const int32_t highIm = sat32(static_cast<int64_t>(ps->in_im[h + n - 6][k]) - lowIm);
            const int32_t first = 6 + 2 * (k - 1);
            ps->x_re[first][n] = k == 1 ? highRe : lowRe;
            ps->x_im[first][n] = k == 1 ? highIm : lowIm;
            ps->x_re[first + 1][n] = k == 1 ? lowRe : highRe;
            ps->x_im[first + 1][n] = k == 1 ? lowIm : highIm;
        }
        for (int32_t k = 3; k < 64; ++k) {
            ps->x_re[bandOfQmf(k)][n] = ps->in_re[h + n - kPsHybridDelay][k];
            ps->x_im[bandOfQmf(k)][n] = ps->in_im[h + n - kPsHybridDelay][k];
        }
    }
}

// Transient detection: per parameter band and slot, a gain in Q14 that is below 1 while the power
// falls away from a recent peak, so the decorrelator's tail after an onset is held down.
void transientGains(PsState* ps) {
    const int64_t alphaSmooth = ps->alpha_smooth;
    const int64_t oneMinusSmooth = (int64_t{1} << 31) - alphaSmooth;
    for (int32_t n = 0; n < kSlots; ++n) {
        // Rounded to 25 bits before squaring: the 29 bands of the top parameter band sum below 2^56.
        int64_t power[kPsBands] = {};
        for (int32_t k = 0; k < kPsAllBands; ++k) {
            const int64_t r =
                sar64(static_cast<int64_t>(ps->x_re[k][n]) + (1 << (kPowerShift - 1)), kPowerShift);
            const int64_t i =
                sar64(static_cast<int64_t>(ps->x_im[k][n]) + (1 << (kPowerShift - 1)), kPowerShift);
            power[kPsParBandOf[k]] += r * r + i * i;
        }
        for (int32_t b = 0; b < kPsBands; ++b) {
            const int64_t p = power[b];
            ps->peak_decay[b] = std::max(scaleQ31(ps->peak_decay[b], ps->alpha_decay), p);
            ps->power_smooth[b] = scaleQ31(p, alphaSmooth) + scaleQ31(ps->power_smooth[b], oneMinusSmooth);
            ps->diff_smooth[b] =
                scaleQ31(ps->peak_decay[b] - p, alphaSmooth) + scaleQ31(ps->diff_smooth[b], oneMinusSmooth);
            // Gain 1 while 1.5 x difference <= smoothed power, else their ratio.
            int64_t num = ps->power_smooth[b];
            int64_t den = 3 * ps->diff_smooth[b];
            if (den <= 2 * num) {
                ps->transient_gain[b][n] = kGainOne;
                continue;
            }
            while (num >= (int64_t{1} << 47)) {
                num >>= 1;
                den >>= 1;
            }
            ps->transient_gain[b][n] = static_cast<int32_t>((num << 15) / den);
        }
    }
}

// Decorrelation: the all-pass bands go through a 2-slot delay, three all-pass links with
// fractional-delay phase factors and the overall phase factor; the upper bands through a plain
// delay. Every band is then scaled by its parameter band's transient gain.
void decorrelate(PsState* ps) {
    constexpr int32_t hd = kPsMaxDelay;
    constexpr int32_t hl = kPsMaxLinkDelay;
    for (int32_t k = 0; k < kPsAllBands; ++k) {
        // Input with its history in front: ext[hd + n] is slot n.
        int32_t extRe[hd + kSlots], extIm[hd + kSlots];
        std::memcpy(extRe, ps->delay_re[k], sizeof ps->delay_re[k]);
        std::memcpy(extIm, ps->delay_im[k], sizeof ps->delay_im[k]);
        std::memcpy(extRe + hd, ps->x_re[k], sizeof ps->x_re[k]);
        std::memcpy(extIm + hd, ps->x_im[k], sizeof ps->x_im[k]);
        const int32_t* gain = ps->transient_gain[kPsParBandOf[k]];

        if (k < kPsAllpassBands) {
            int32_t vRe[3][hl + kSlots], vIm[3][hl + kSlots];
            for (int32_t m = 0; m < 3; ++m) {
                std::memcpy(vRe[m], ps->link_re[k][m], sizeof ps->link_re[k][m]);
                std::memcpy(vIm[m], ps->link_im[k][m], sizeof ps->link_im[k][m]);
            }
            for (int32_t n = 0; n < kSlots; ++n) {
                int32_t yRe = extRe[hd + n - 2], yIm = extIm[hd + n - 2];
                for (int32_t m = 0; m < 3; ++m) {
                    // v(n) = y(n) + a Q v(n - d); out = Q v(n - d) - a v(n).
                    const int32_t d = ps->link_delay[m];
                    int32_t qvRe, qvIm;
                    cmulQ31(vRe[m][hl + n - d], vIm[m][hl + n - d], kPsLinkRe[k][m], kPsLinkIm[k][m], qvRe,
                            qvIm);
                    const int64_t a = kPsLinkGain[k][m];
                    const int32_t v0 = sat32(yRe + static_cast<int64_t>(roundQ31(a * qvRe)));
                    const int32_t v1 = sat32(yIm + static_cast<int64_t>(roundQ31(a * qvIm)));
                    vRe[m][hl + n] = v0;
                    vIm[m][hl + n] = v1;
                    yRe = sat32(qvRe - static_cast<int64_t>(roundQ31(a * v0)));
                    yIm = sat32(qvIm - static_cast<int64_t>(roundQ31(a * v1)));
                }
                int32_t oRe, oIm;
                cmulQ31(yRe, yIm, kPsPhiRe[k], kPsPhiIm[k], oRe, oIm);
                ps->d_re[k][n] = sat32(rshr64(static_cast<int64_t>(oRe) * gain[n], 14));
                ps->d_im[k][n] = sat32(rshr64(static_cast<int64_t>(oIm) * gain[n], 14));
            }
            for (int32_t m = 0; m < 3; ++m) {
                std::memcpy(ps->link_re[k][m], vRe[m] + kSlots, sizeof ps->link_re[k][m]);
                std::memcpy(ps->link_im[k][m], vIm[m] + kSlots, sizeof ps->link_im[k][m]);
            }
        } else {
            const int32_t qmf = k - kPsHybridBands + 3;
            const int32_t delay = qmf < ps->short_delay_band ? ps->long_delay : ps->short_delay;
            for (int32_t n = 0; n < kSlots; ++n) {
                ps->d_re[k][n] = sat32(rshr64(static_cast<int64_t>(extRe[hd + n - delay]) * gain[n], 14));
                ps->d_im[k][n] = sat32(rshr64(static_cast<int64_t>(extIm[hd + n - delay]) * gain[n], 14));
            }
        }
        std::memcpy(ps->delay_re[k], extRe + kSlots, sizeof ps->delay_re[k]);
        std::memcpy(ps->delay_im[k], extIm + kSlots, sizeof ps->delay_im[k]);
    }
}

// The mixing matrix of one parameter band for IID and ICC indices, by the header's modes.
const int32_t* mixingMatrix(const PsState* ps, int32_t iid, int32_t icc) {
    icc = std::clamp(icc, 0, 7);
    const bool fine = ps->iid_mode > 2;
    const int32_t row = fine ? std::clamp(iid, -15, 15) + 15 : std::clamp(iid, -7, 7) + 7;
    if (ps->icc_mode > 2) return fine ? kPsMixBFine[row][icc] : kPsMixB[row][icc];
    return fine ? kPsMixAFine[row][icc] : kPsMixA[row][icc];
}

// The matrices of each slot of this frame's parameter timeline: within each envelope linear from
// the previous values to the envelope's, reached at its last slot.
void mixingTimeline(PsState* ps) {
    int32_t start = 0;
    for (int32_t e = 0; e < ps->env_count; ++e) {
        const int32_t end = std::clamp<int32_t>(ps->env_end[e], start + 1, kSlots);
        const int32_t len = end - start;
        for (int32_t b = 0; b < kPsBands; ++b) {
            const int32_t* target = mixingMatrix(ps, ps->iid20[e][b], ps->icc20[e][b]);
            for (int32_t c = 0; c < 4; ++c) {
                const int64_t from = ps->h_prev[c][b];
                const int64_t step = target[c] - from;
                for (int32_t n = start; n < end; ++n)
                    ps->h_slot[n][b][c] = static_cast<int32_t>(from + step * (n - start + 1) / len);
                ps->h_prev[c][b] = target[c];
            }
        }
        start = end;
        if (start >= kSlots) break;
    }
    // Borders are forced to reach the frame end; should they not, the last values hold.
    for (int32_t n = start; n < kSlots; ++n)
        for (int32_t b = 0; b < kPsBands; ++b)
            for (int32_t c = 0; c < 4; ++c) ps->h_slot[n][b][c] = ps->h_prev[c][b];
}

// left = h11 x + h21 d, right = h12 x + h22 d. A signal 6 slots late meets at its slot n the
// parameters of timeline slot n - 6 (the previous frame's tail for the first 6).
void mix(PsState* ps, int32_t delay) {
    for (int32_t n = 0; n < kSlots; ++n) {
        const int32_t(*hs)[4] = n < delay ? ps->h_tail[kPsHybridDelay - delay + n] : ps->h_slot[n - delay];
        for (int32_t k = 0; k < kPsAllBands; ++k) {
            const int32_t* h = hs[kPsParBandOf[k]];
            const int64_t xr = ps->x_re[k][n], xi = ps->x_im[k][n];
            const int64_t dr = ps->d_re[k][n], di = ps->d_im[k][n];
            const int32_t lr = sat32(rshr64(h[0] * xr + h[2] * dr, 30));
            const int32_t li = sat32(rshr64(h[0] * xi + h[2] * di, 30));
            const int32_t rr = sat32(rshr64(h[1] * xr + h[3] * dr, 30));
            const int32_t ri = sat32(rshr64(h[1] * xi + h[3] * di, 30));
            if (k < kPsHybridBands) {
                ps->hyb_re[0][k][n] = lr;
                ps->hyb_im[0][k][n] = li;
                ps->hyb_re[1][k][n] = rr;
                ps->hyb_im[1][k][n] = ri;
            } else {
                const int32_t qmf = k - kPsHybridBands + 3;
                ps->qmf_re[0][n][qmf] = lr;
                ps->qmf_im[0][n][qmf] = li;
                ps->qmf_re[1][n][qmf] = rr;
                ps->qmf_im[1][n][qmf] = ri;
            }
        }
    }
    std::memcpy(ps->h_tail, ps->h_slot[kSlots - kPsHybridDelay], sizeof ps->h_tail);
}

// Hybrid synthesis: the sub-subbands of QMF bands 0, 1 and 2 add up to the band again.
void hybridSynthesis(PsState* ps) {
    constexpr int32_t first[4] = {0, 6, 8, 10};
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t n = 0; n < kSlots; ++n)
            for (int32_t k = 0; k < 3; ++k) {
                int64_t re = 0, im = 0;
                for (int32_t b = first[k]; b < first[k + 1]; ++b) {
                    re += ps->hyb_re[c][b][n];
                    im += ps->hyb_im[c][b][n];
                }
                ps->qmf_re[c][n][k] = sat32(re);
                ps->qmf_im[c][n][k] = sat32(im);
            }
}

}  // namespace

void ps_apply(AacDecoder* /*d*/, SbrState* s) {
    PsState* ps = s->ps;
    if (ps == nullptr) return;
    // The frame's slots go behind the 12 rows kept from the frames before; with the look-ahead
    // they start 6 rows earlier (over the 6 that row 6 onwards held as last frame's look-ahead),
    // and the look-ahead fills the last 6 rows.
    constexpr int32_t h = kPsHybridHistory;
    const bool ahead = ps->ahead_slots == kPsHybridDelay;
    const int32_t start = ahead ? h - kPsHybridDelay : h;
    std::memcpy(ps->in_re[start], s->out_re, sizeof s->out_re);
    std::memcpy(ps->in_im[start], s->out_im, sizeof s->out_im);
    if (ahead) {
        for (int32_t j = 0; j < kPsHybridDelay; ++j) {
            std::memset(ps->in_re[start + kSlots + j], 0, sizeof ps->in_re[0]);
            std::memset(ps->in_im[start + kSlots + j], 0, sizeof ps->in_im[0]);
            std::memcpy(ps->in_re[start + kSlots + j], ps->ahead_re[j], sizeof ps->ahead_re[j]);
            std::memcpy(ps->in_im[start + kSlots + j], ps->ahead_im[j], sizeof ps->ahead_im[j]);
        }
    }
    ps->ahead_slots = 0;

    ps_process_parameters(ps);
    hybridAnalysis(ps);
    transientGains(ps);
    decorrelate(ps);
    mixingTimeline(ps);
    mix(ps, ahead ? 0 : kPsHybridDelay);
    hybridSynthesis(ps);

    // The last 12 rows become the next frame's history (with the look-ahead, its last 6 rows are
    // the next frame's first slots, which that frame's copy replaces).
    std::memmove(ps->in_re, ps->in_re[kSlots], sizeof ps->in_re[0] * h);
    std::memmove(ps->in_im, ps->in_im[kSlots], sizeof ps->in_im[0] * h);
}

}  // namespace codecpack::aac
