// Parametric stereo: the state record, the payload parser and the per-frame parameter processing
// (delta decoding, envelope borders, 34-to-20 band mapping) that the stereo synthesis consumes.
#pragma once

#include <cstdint>

#include "AacBitReader.h"

namespace codecpack::aac {

inline constexpr int32_t kPsMaxEnvelopes = 5;  // four coded, plus one appended to reach the frame end
inline constexpr int32_t kPsMaxBands = 34;
inline constexpr int32_t kPsBands = 20;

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
// `s->ps->qmf_re/qmf_im`.
void ps_apply(AacDecoder* d, SbrState* s);

}  // namespace codecpack::aac
