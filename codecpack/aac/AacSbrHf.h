// HF reconstruction of SBR, shared by the generator, the adjuster and the frame driver: the
// mantissa/exponent number type, the per-channel state that lives across frames, and the stages.
#pragma once

#include <bit>
#include <cstdint>

#include "AacSbr.h"
#include "fixed_point.h"

namespace codecpack::aac {

struct AacKernels;

// A non-negative value m * 2^e with m in [2^30, 2^31), or zero (m = 0). Energies, gains and noise
// levels span far more than 32 bits between quiet and loud bands, so they carry their own exponent.
struct SbrFx {
    int32_t m;
    int32_t e;
};

inline SbrFx fxFrom64(uint64_t v, int32_t e) {
    if (v == 0) return {0, 0};
    const int32_t shift = 33 - std::countl_zero(v);  // bring the top bit to bit 30
    if (shift > 0) return {static_cast<int32_t>(v >> shift), e + shift};
    return {static_cast<int32_t>(v << -shift), e + shift};
}
inline SbrFx fxMul(SbrFx a, SbrFx b) {
    if (a.m == 0 || b.m == 0) return {0, 0};
    return fxFrom64(static_cast<uint64_t>(a.m) * static_cast<uint32_t>(b.m), a.e + b.e);
}
// a / b for b > 0; the caller checks b.
inline SbrFx fxDiv(SbrFx a, SbrFx b) {
    if (a.m == 0) return {0, 0};
    const uint64_t q = (static_cast<uint64_t>(a.m) << 31) / static_cast<uint32_t>(b.m);
    return fxFrom64(q, a.e - b.e - 31);
}
inline SbrFx fxAdd(SbrFx a, SbrFx b) {
    if (a.m == 0) return b;
    if (b.m == 0) return a;
    if (a.e < b.e) {
        const SbrFx t = a;
        a = b;
        b = t;
    }
    const int32_t d = a.e - b.e;
    const uint64_t hi = static_cast<uint64_t>(a.m) << 30;
    const uint64_t lo = d >= 61 ? 0 : (static_cast<uint64_t>(b.m) << 30) >> d;
    return fxFrom64(hi + lo, a.e - 30);
}
inline bool fxLess(SbrFx a, SbrFx b) {
    if (a.m == 0) return b.m != 0;
    if (b.m == 0) return false;
    return a.e != b.e ? a.e < b.e : a.m < b.m;
}
inline SbrFx fxMin(SbrFx a, SbrFx b) { return fxLess(b, a) ? b : a; }
SbrFx fxSqrt(SbrFx a);
// x * a rounded to an integer, limited to +-(2^62).
int64_t fxApply(SbrFx a, int64_t x);

// Carried from frame to frame for one SBR channel; the smoothing history and the sinusoid flags are
// indexed by QMF band above kx.
struct SbrChannelHf {
    int32_t saved_re[kSbrSavedSlots][64];
    int32_t saved_im[kSbrSavedSlots][64];
    uint32_t headroom[2];           // OR of subband magnitudes: slots 0..31 of X, and slots 32..39
    int32_t bw[kSbrMaxNoiseBands];  // chirp factors of the previous frame, Q31
    uint8_t prev_invf[kSbrMaxNoiseBands];
    uint8_t prev_sine[64];  // sinusoid positions of the previous frame's last envelope
    int32_t prev_l_A;       // the previous frame's transient envelope (-1 for none) and envelope count
    int32_t prev_L_E;
    SbrFx g_hist[5][64];  // gain and noise level of the last 5 slots, ring at hist_pos
    SbrFx q_hist[5][64];
    int32_t hist_pos;
    int32_t noise_index;  // into the interleaved noise table: 0..1022, even
    int32_t sine_index;   // 0..3
};

// The gain and noise state goes; the saved slots and the indices stay.
void sbr_hf_reset(SbrChannelHf* hf);

// Chirp factors (Q31) of n_q noise bands from this frame's and the previous frame's inverse
// filtering modes and the previous factors.
void sbr_chirp_factors(const uint8_t* invf, const uint8_t* prev_invf, const int32_t* prev_bw, int32_t n_q,
                       int32_t* bw);

// Covariance terms phi(i, j) of one source band over the 38 slots of the extended frame.
struct SbrCovariance {
    int64_t r01, i01, r02, i02, r11, r12, i12, r22;
};
// 40 slots of one band; `bound` is an OR of magnitudes known to cover them (all ones if unknown).
SbrCovariance sbr_covariance(const int32_t* re, const int32_t* im, uint32_t bound = 0xFFFFFFFFu);
// Prediction coefficients in Q29 (alpha0 re, im, alpha1 re, im); 0, or -1 when the determinant
// comes out negative (covariance terms that no signal can produce).
int32_t sbr_alpha(const SbrCovariance& c, int32_t alpha[4]);

// HF generation into s->x_re/x_im: bands kx..kx+M over the slots of the frame's envelopes, from the
// low band below kx, through the given kernels (the plain ones when null). 0, or -1 when a source
// band is refused (then nothing is written).
int32_t sbr_hf_generate(SbrState* s, const SbrFreqTables& t, const SbrFrameData& f, SbrChannelHf& hf,
                        const AacKernels* kernels = nullptr);

// One QMF band of a limiter band, as the gain calculation sees it.
struct SbrGainBand {
    SbrFx e_orig;          // reference energy
    SbrFx e_curr;          // estimated energy of the regenerated band
    SbrFx q;               // noise-to-signal ratio
    uint8_t sine;          // a sinusoid is placed in this QMF band
    uint8_t sine_in_band;  // ... or anywhere in its envelope band
};
// Subband samples are 64 times the reference unit, so energies are 4096 times the reference energies:
// the reference's energy offset of 1 becomes 2^12 here.
inline constexpr int32_t kSbrEnergyShift = 12;
inline constexpr SbrFx kSbrFxOne{1 << 30, -30};
inline constexpr SbrFx kSbrEnergyOffset{1 << 30, kSbrEnergyShift - 30};
inline constexpr SbrFx kSbrLimiterFloor{1 << 30,
                                        -41};  // keeps empty limiter bands from dividing zero by zero
// The limiter's cap on the squared gains of a band group from its energy sums, and the boost that
// gives back what the cap took.
SbrFx sbr_limiter_cap(SbrFx sumOrig, SbrFx sumCurr, int32_t limiter_gains);
SbrFx sbr_limiter_boost(SbrFx sumOrig, SbrFx sumAfter);

// Amplitude gains, noise levels and sinusoid levels of the n QMF bands of one limiter band.
// `noise` is 0 in transient envelopes. 0, or -1 when a normalisation is not positive.
int32_t sbr_limiter_gains(const SbrGainBand* b, int32_t n, int32_t limiter_gains, bool noise, SbrFx* g,
                          SbrFx* qm, SbrFx* sm);

// HF adjustment of the regenerated band in place, envelope by envelope, through the given kernels
// (the plain ones when null). 0, or -1 when a gain could not be computed; then the regenerated band of
// the frame is left empty.
int32_t sbr_hf_adjust(SbrState* s, const SbrHeader& h, const SbrFreqTables& t, const SbrFrameData& f,
                      SbrChannelHf& hf, const AacKernels* kernels = nullptr);

// Transient envelope of the frame (-1 for none), from frame class and pointer.
inline int32_t sbr_transient_envelope(const SbrFrameData& f) { return f.l_A == 255 ? -1 : f.l_A; }

}  // namespace codecpack::aac
