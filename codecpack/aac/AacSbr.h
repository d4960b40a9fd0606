// Spectral band replication: the SBR state record, the payload parser with its header and reset
// rules, the frequency band tables and the dequantised envelopes and noise floors the HF stages use.
#pragma once

#include <cstdint>

#include "AacBitReader.h"

namespace codecpack::aac {

inline constexpr int32_t kSbrMaxChannels = 8;
inline constexpr int32_t kSbrMaxBands = 48;
inline constexpr int32_t kSbrMaxEnvelopes = 5;
inline constexpr int32_t kSbrMaxNoiseBands = 5;

// The header fields that force new frequency tables when they change, in one comparable record.
struct SbrResetFields {
    uint8_t start_freq, stop_freq, xover_band, freq_scale, alter_scale, noise_bands;
    bool operator==(const SbrResetFields&) const = default;
};

struct SbrHeader {
    int32_t count;  // headers received; 0 means SBR waits for the next header
    uint8_t amp_res, start_freq, stop_freq, xover_band, freq_scale, alter_scale, noise_bands;
    uint8_t limiter_bands, limiter_gains, interpol_freq, smoothing_mode;
    SbrResetFields before;     // the reset fields as they were before this header
    SbrResetFields last_good;  // the reset fields of the last successful table derivation
    SbrResetFields fields() const {
        return {start_freq, stop_freq, xover_band, freq_scale, alter_scale, noise_bands};
    }
};

struct SbrFreqTables {
    int32_t k0, k2, kx, M;
    int32_t n_master, n_high, n_low, n_q, n_l;
    uint8_t f_master[kSbrMaxBands + 1];
    uint8_t f_high[kSbrMaxBands + 1];
    uint8_t f_low[kSbrMaxBands + 1];
    uint8_t f_noise[kSbrMaxNoiseBands + 1];
    uint8_t f_lim[kSbrMaxBands + 6];
    int32_t num_patches;
    uint8_t patch_start[6];
    uint8_t patch_width[6];
};

enum SbrFrameClass : uint8_t { kFixFix = 0, kFixVar = 1, kVarFix = 2, kVarVar = 3 };

struct SbrFrameData {
    uint8_t reset;
    // Time/frequency grid; borders in QMF slots of a 32-slot frame.
    uint8_t frame_class, amp_res, pointer;
    int32_t L_E, L_Q;
    uint8_t t_E[kSbrMaxEnvelopes + 1];
    uint8_t freq_res[kSbrMaxEnvelopes];
    uint8_t t_Q[3];
    int32_t prev_L_E, prev_L_Q;
    uint8_t prev_freq_res;
    uint8_t l_A, prev_l_A;  // transient envelope, 255 for none
    uint8_t df_env[kSbrMaxEnvelopes];
    uint8_t df_noise[2];
    uint8_t invf_mode[kSbrMaxNoiseBands];
    uint8_t prev_invf_mode[kSbrMaxNoiseBands];
    // Coded values (level or balance), this frame's envelopes and the last one of the previous frame.
    int16_t env[kSbrMaxEnvelopes][kSbrMaxBands];
    int16_t prev_env[kSbrMaxBands];
    int16_t noise[2][kSbrMaxNoiseBands];
    int16_t prev_noise[kSbrMaxNoiseBands];
    uint8_t add_harmonic[kSbrMaxBands];
    uint8_t add_harmonic_flag;
    // Dequantised: envelope value = env_mant (Q29) * 2^env_exp[envelope]; noise floor in Q24.
    int32_t env_mant[kSbrMaxEnvelopes][kSbrMaxBands];
    int32_t env_exp[kSbrMaxEnvelopes];
    int32_t noise_q[2][kSbrMaxNoiseBands];
};

struct PsState;
struct SbrChannelQmf;
struct SbrChannelHf;

// Subband slots of one frame as the HF stages see them: 8 carried from the previous frame (the HF
// generator's filter history and the envelope spill-over of the previous frame), then the frame's 32.
inline constexpr int32_t kSbrSavedSlots = 8;
inline constexpr int32_t kSbrXSlots = 40;

struct SbrState {
    int32_t frame_counter;
    int32_t rate_index;  // index of the output rate, -1 when unknown
    uint32_t crc;
    int32_t coupling;
    int32_t last_element_id;
    PsState* ps;
    int32_t ps_in_use;
    SbrHeader header[kSbrMaxChannels];
    SbrFreqTables* tables[kSbrMaxChannels];
    SbrFrameData* frame[kSbrMaxChannels];
    SbrChannelQmf* qmf[kSbrMaxChannels];
    SbrChannelHf* hf[kSbrMaxChannels];  // HF generator and adjuster state, allocated on first use
    int32_t kx_prev[kSbrMaxChannels];
    int32_t M_prev[kSbrMaxChannels];
    // The channel being reconstructed: low band from the analysis below kx, regenerated band above.
    int32_t x_re[kSbrXSlots][64];
    int32_t x_im[kSbrXSlots][64];
    // The frame's 32 slots of subband samples of the channel being reconstructed, as the 64-band
    // synthesis reads them: core bands below kx, regenerated bands above, zero above the bands in
    // use. Parametric stereo takes its mono input from here.
    int32_t out_re[32][64];
    int32_t out_im[32][64];
};

// What the payload parser needs to know of the decoder around it.
struct SbrParseInput {
    int32_t extension_type;  // 13 or 14, as the fill element stored it
    const uint8_t* payload;  // the fill element's bytes, extension type nibble first
    int32_t payload_bytes;
    int32_t sample_rate;    // core rate
    int32_t channel_count;  // configured channels
    int32_t element_id;     // the element the payload belongs to (SCE, LFE or CPE)
    int32_t ps_disabled;
};

int32_t sbr_rate_index(int32_t output_rate);
// Derives the tables from the header fields at the given output-rate index; 0 or -1.
int32_t sbr_derive_tables(const SbrHeader& h, const SbrResetFields& f, int32_t rate_index, SbrFreqTables& t);

SbrState* sbr_state_create();
void sbr_state_destroy(SbrState* s);
void sbr_reset(SbrState* s);
// Parses one SBR payload for SBR channel index `index`; 0, -4 or a refusal (nonzero).
int32_t sbr_parse_payload(SbrState* s, int32_t index, const SbrParseInput& in);

struct AacDecoder;
// The decoder-level stages: the fill element's payload for the element before it, and the
// reconstruction of that element's channels at twice the core rate into the PCM staging block.
int32_t sbr_parse(AacDecoder* d, int32_t index);
int32_t sbr_apply(AacDecoder* d, int32_t index, int32_t channels);

// Reads one value of an SBR codebook (index - offset).
int32_t sbr_huff_decode(AacBitReader& br, const struct SbrHuffBook& book);

}  // namespace codecpack::aac
