// Parametric stereo: the state record, the payload parser and the per-frame parameter processing
// (delta decoding, envelope borders, 34-to-20 band mapping) that the stereo synthesis consumes.
#pragma once

#include <cstdint>

#include "AacBitReader.h"

namespace codecpack::aac {

inline constexpr int32_t kPsMaxEnvelopes = 5;  // four coded, plus one appended to reach the frame end
inline constexpr int32_t kPsMaxBands = 34;
inline constexpr int32_t kPsBands = 20;
inline constexpr int32_t kPsHybridBands = 10;    // 6 from QMF band 0, 2 each from bands 1 and 2
inline constexpr int32_t kPsAllBands = 71;       // hybrid bands, then QMF bands 3..63
inline constexpr int32_t kPsAllpassBands = 30;   // hybrid bands, then QMF bands 3..22
inline constexpr int32_t kPsHybridHistory = 12;  // 13-tap hybrid filters
inline constexpr int32_t kPsHybridDelay = 6;     // their centre tap: the delay they add
inline constexpr int32_t kPsMaxDelay = 14;
inline constexpr int32_t kPsMaxLinkDelay = 5;

struct PsState {
    // Header.
    uint8_t enable_iid, enable_icc, enable_ext, iid_mode, icc_mode;
    int32_t nr_iid_par, nr_icc_par;
    uint8_t header_read, data_available;
    // Frame as coded.
    uint8_t frame_class;
    int32_t num_env;
    uint8_t border[kPsMaxEnvelopes];
    uint8_t iid_dt[kPsMaxEnvelopes], icc_dt[kPsMaxEnvelopes];
    int8_t iid[kPsMaxEnvelopes][kPsMaxBands];
    int8_t icc[kPsMaxEnvelopes][kPsMaxBands];
    // Last envelope of the previous frame, at its coded resolution.
    int8_t prev_iid[kPsMaxBands];
    int8_t prev_icc[kPsMaxBands];
    // Processed for this frame: envelopes ending at env_end (slots, last = 32), 20-band indices.
    int32_t env_count;
    uint8_t env_end[kPsMaxEnvelopes];
    int8_t iid20[kPsMaxEnvelopes][kPsBands];
    int8_t icc20[kPsMaxEnvelopes][kPsBands];

    // Constants of the 20-band configuration, set by ps_create.
    int32_t allpass_last_band;  // QMF bands up to this one are decorrelated by all-pass links
    int32_t par_bands;
    int32_t groups, hybrid_groups;
    int32_t decay_cutoff;      // QMF band above which the all-pass coefficients fall off
    int32_t alpha_decay;       // Q31, peak decay per slot
    int32_t alpha_smooth;      // Q31, power smoothing per slot
    int32_t short_delay_band;  // first QMF band with the short plain delay
    int32_t long_delay, short_delay;
    int32_t link_delay[3];

    // Look-ahead the caller may hand over for each frame: QMF bands 0..2 of the 6 slots that follow
    // the frame's 32 (an SBR stage whose output runs 6 slots behind its analysis has them). With
    // it the hybrid filters are centred on each slot and the stage adds no delay; without it every
    // band comes out 6 slots late. ps_apply clears `ahead_slots` after each frame.
    int32_t ahead_re[kPsHybridDelay][3];
    int32_t ahead_im[kPsHybridDelay][3];
    int32_t ahead_slots;

    // Input: 12 slots before this frame's, then the frame (and the look-ahead, when given, in the
    // last 6 rows of bands 0..2 while the frame starts 6 rows earlier). The hybrid filter for output
    // slot n reads rows n..n+12; the upper bands take row n + 6, the filters' centre.
    int32_t in_re[kPsHybridHistory + 32][64];
    int32_t in_im[kPsHybridHistory + 32][64];
    // Decorrelator histories per band: the last inputs (plain delays and the all-pass input delay)
    // and the last internal values of each all-pass link.
    int32_t delay_re[kPsAllBands][kPsMaxDelay];
    int32_t delay_im[kPsAllBands][kPsMaxDelay];
    int32_t link_re[kPsAllpassBands][3][kPsMaxLinkDelay];
    int32_t link_im[kPsAllpassBands][3][kPsMaxLinkDelay];
    // Transient detection per parameter band: peak-decay power, smoothed power and smoothed
    // difference between the two; the gains of the last frame in Q14.
    int64_t peak_decay[kPsBands];
    int64_t power_smooth[kPsBands];
    int64_t diff_smooth[kPsBands];
    int32_t transient_gain[kPsBands][32];
    // Mixing matrices {h11, h12, h21, h22} in Q30: the values reached at the end of the last
    // envelope (50 entries as the state record has them; the 20-band configuration uses 20), and
    // the previous frame's last 6 slots, which the delayed signal meets at the start of this frame.
    int32_t h_prev[4][50];
    int32_t h_tail[kPsHybridDelay][kPsBands][4];
    int32_t h_slot[32][kPsBands][4];

    // Work matrices: the frame's hybrid and QMF bands (10 hybrid bands, then QMF bands 3..63), the
    // decorrelated signal, and left and right of the hybrid bands.
    int32_t x_re[kPsAllBands][32], x_im[kPsAllBands][32];
    int32_t d_re[kPsAllBands][32], d_im[kPsAllBands][32];
    int32_t hyb_re[2][kPsHybridBands][32], hyb_im[2][kPsHybridBands][32];

    // Left (0) and right (1) subband samples of the frame, in the unit of the mono input, for the
    // two 64-band syntheses.
    int32_t qmf_re[2][32][64];
    int32_t qmf_im[2][32][64];
};

PsState* ps_create();
void ps_destroy(PsState* ps);
// Parses one payload; returns the bits consumed.
int32_t ps_data(PsState* ps, AacBitReader& br);
// Turns this frame's coded parameters (or the previous ones) into 20-band indices per envelope.
void ps_process_parameters(PsState* ps);
// The standard's averaging of 34 parameter bands onto 20 (integer division toward zero).
void ps_map_34_to_20(const int8_t* in34, int8_t* out20);

struct AacDecoder;
struct SbrState;
// Turns the mono channel's 32 slots in `s->out_re/out_im` into left and right subband samples in
// `s->ps->qmf_re/qmf_im`: aligned with the input when the caller gave the look-ahead
// (`ps->ahead_*`), else 6 slots later (the hybrid filters' delay; every band is delayed alike so
// the bands stay aligned).
void ps_apply(AacDecoder* d, SbrState* s);

}  // namespace codecpack::aac
