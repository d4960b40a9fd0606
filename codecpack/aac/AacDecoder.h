// The AAC decoder: one zero-initialised record per handle, with the side information of the element
// being decoded, the framing records and the lazily allocated per-channel blocks. The stages are
// free functions over it (AacFraming, AacSyntax, AacHuffman, the spectral tools, the filter bank,
// AacOutput); its operations (AacDecoder.cpp) are what the adapter template turns into the table.
#pragma once

#include <cstdint>

#include "AacBitReader.h"
#include "aligned_buffer.h"
#include "decoder_adapter.h"

namespace codecpack::aac {

struct SbrState;
struct AacDecoder;
struct AacKernels;

// Test hook: when set, called for every element after its spectral tools and before its filter
// bank, while the element's side information and the channel's previous window shape still describe
// the coefficients about to be transformed. Tests read which bands carry substituted noise or
// intensity; the decoder itself never sets it.
using AacElementObserver = void (*)(const AacDecoder* d, int32_t channels, void* context);

// AAC's own result codes, negative when read as int32.
inline constexpr int32_t AAC_ERR_OBJECT_TYPE = static_cast<int32_t>(0x82020011u);
inline constexpr int32_t AAC_ERR_NO_SYNC = static_cast<int32_t>(0x82020012u);
inline constexpr int32_t AAC_ERR_FRAME = static_cast<int32_t>(0x82020013u);
inline constexpr int32_t AAC_ERR_SBR = static_cast<int32_t>(0x82020014u);
inline constexpr int32_t AAC_ERR_SBR_SETUP = static_cast<int32_t>(0x82020015u);
inline constexpr int32_t AAC_ERR_CHANNELS = static_cast<int32_t>(0x82020027u);
inline constexpr int32_t AAC_ERR_SAMPLE_RATE = static_cast<int32_t>(0x82020028u);
inline constexpr int32_t AAC_ERR_UNSUPPORTED = static_cast<int32_t>(0x82020029u);

enum AacStreamFormat : int32_t {
    kFormatRaw = 0,
    kFormatAdts = 1,
    kFormatAdif = 2,
    kFormatLatm = 3,
    kFormatLoas = 4
};
enum AacWindowSequence : uint8_t { kOnlyLong = 0, kLongStart = 1, kEightShort = 2, kLongStop = 3 };
enum AacElementId : int32_t {
    kSce = 0,
    kCpe = 1,
    kCce = 2,
    kLfe = 3,
    kDse = 4,
    kPce = 5,
    kFil = 6,
    kEnd = 7
};

inline constexpr int32_t kStreamChannelModeMulti = 0x7F000001;
inline constexpr int32_t kMaxChannels = 8;
inline constexpr int32_t kAccumulationCapacity = 8200;
inline constexpr int32_t kFrameSamples = 1024;
// Largest PCM an access unit can produce: eight channels, SBR doubling, 16-bit samples.
inline constexpr int32_t kMaxPcmBytes = kMaxChannels * 2 * kFrameSamples * 2;

struct AacIcsInfo {
    uint8_t ics_reserved_bit;
    uint8_t window_sequence;
    uint8_t window_shape;
    uint8_t max_sfb;
    uint8_t scale_factor_grouping;
    uint8_t predictor_data_present;
    uint8_t predictor_reset;
    uint8_t predictor_reset_group_number;
    uint8_t prediction_used[41];
    uint8_t num_window_groups;
    uint8_t window_group_length[8];
};

struct AacPulseData {
    uint8_t present;
    uint8_t number_pulse;  // pulses - 1, as coded
    uint8_t pulse_start_sfb;
    uint8_t pulse_offset[4];
    uint8_t pulse_amp[4];
};

struct AacTnsWindow {
    uint8_t n_filt;
    uint8_t coef_res;
    uint8_t length[4];
    uint8_t order[4];
    uint8_t direction[4];
    uint8_t coef_compress[4];
    uint8_t coef[4][32];
};

struct AacTnsData {
    uint8_t present;
    AacTnsWindow window[8];
};

struct AacLtpData {
    uint8_t present;
    uint16_t lag;
    uint8_t coef;
    uint8_t long_used[40];
};

// Side information of one channel of the element being decoded.
struct AacChannelInfo {
    AacIcsInfo ics;
    int32_t global_gain;
    uint8_t sect_cb[128];  // per band, group g at g * max_sfb
    int16_t scalefactor[128];
    AacPulseData pulse;
    AacTnsData tns;
    AacLtpData ltp;
};

// One Main-profile predictor (per spectral bin).
struct AacPredictor {
    int32_t r0, r1;
    int64_t cor0, cor1, var0, var1;
};

struct AacProgramConfig {
    uint8_t element_instance_tag, object_type, sampling_frequency_index;
    uint8_t num_front, num_side, num_back, num_lfe, num_assoc_data, num_valid_cc;
    uint8_t mono_mixdown_present, mono_mixdown_element;
    uint8_t stereo_mixdown_present, stereo_mixdown_element;
    uint8_t matrix_mixdown_idx_present, matrix_mixdown_idx, pseudo_surround_enable;
    uint8_t front_is_cpe[16], front_tag[16];
    uint8_t side_is_cpe[16], side_tag[16];
    uint8_t back_is_cpe[16], back_tag[16];
    uint8_t lfe_tag[16];
    uint8_t assoc_data_tag[16];
    uint8_t cc_is_ind_sw[16], cc_tag[16];
    uint8_t front_channels, side_channels, back_channels, lfe_elements, total_channels;
};

struct AacAdifHeader {
    uint32_t adif_id;
    uint8_t copyright_id_present;
    uint8_t copyright_id[9];
    uint8_t original_copy, home, bitstream_type;
    uint32_t bitrate;
    uint8_t num_program_config_elements;
    uint32_t adif_buffer_fullness;
    AacProgramConfig pce[16];
};

struct AacAdtsHeader {
    uint16_t syncword;
    uint8_t id, layer, protection_absent, object_type, sampling_frequency_index, private_bit;
    uint8_t channel_configuration, original_copy, home, copyright_bit, copyright_start;
    uint16_t frame_length, buffer_fullness;
    uint8_t number_of_raw_data_blocks;
    uint16_t crc;
};

struct AacAdtsCandidate {
    uint8_t channel_configuration, object_type, sampling_frequency_index;
    uint8_t valid;
};

struct AacLatmContext {
    uint8_t audioMuxVersion, audioMuxVersionA, allStreamsSameTimeFraming, crcCheckSum;
    int32_t taraBufferFullness, otherDataLenBits, numProgram, numSubFrames, numLayer;
    int32_t frameLengthType, latmBufferFullness, frameLength, MuxSlotLengthCoded, MuxSlotLengthBytes;
    uint8_t configured;  // a mux configuration has been read (useSameStreamMux may refer to it)
};

struct AacDecoder {
    // Configuration (adapter).
    int32_t sample_rate;
    int32_t rate_index;
    int32_t channel_count;
    int32_t object_type;
    int32_t requested_bits;
    int32_t stream_format;
    int32_t stream_channel_mode;
    int32_t channel_mode;
    int32_t channel_mask;
    int32_t sbr_disabled;
    int32_t ps_disabled;
    int32_t sbr_flag;
    int32_t ps_in_use;
    int32_t selected_count;
    int32_t sbr_selected_count;
    int32_t frame_counter;
    int32_t frames_decoded;
    int32_t discard_flag;

    // Input.
    const uint8_t* input;
    int32_t input_length;
    const uint8_t* read_pos;
    int32_t remaining;
    int32_t pending;
    int32_t pending_before_input;  // bytes that were pending when the current input arrived
    uint8_t* accumulation;

    // Output of the last delivered access unit.
    int32_t output_rate, output_channels, output_bits;
    // PCM of a decoded access unit that did not fit the caller's buffer, delivered first next time.
    int32_t held_pcm_bytes;

    // Work blocks.
    uint8_t* time_block;  // 16,416 bytes
    int32_t* spectral;    // 2 x 1024 quantised values of the element's channels
    // Where the access unit being decoded writes its PCM (kMaxPcmBytes): the caller's buffer when it
    // has that room and nothing is held, so that the PCM is not copied again, else the staging block,
    // which keeps PCM the caller had no room for.
    uint8_t* pcm;
    uint8_t* pcm_staging;
    int32_t pcm_frame_bytes;   // one frame's worth of the PCM the access unit cleared at its start
    uint8_t pcm_cleared_both;  // and the second frame's worth too
    int32_t* overlap[kMaxChannels];
    uint8_t prev_window_shape[kMaxChannels];
    uint8_t overlap_fine[kMaxChannels];  // the overlap carries kAacFineTimeBits more fraction bits
    // Spectral tools and filter bank state (per channel state index where indexed).
    AacPredictor* predictors[kMaxChannels];  // Main prediction, 1024 per channel
    int32_t* ltp_history[kMaxChannels];      // 3 x 1024 time values
    uint32_t noise_state;                    // noise substitution generator
    int32_t noise_flag[2];                   // element channel uses noise bands
    int32_t intensity_flag;                  // channel 1 of the element has intensity bands
    // Element channel's values were dequantised as they were decoded, and whether that overflowed:
    // the inverse quantisation stage then only reads the flags (and clears them).
    uint8_t scaled[2];
    uint8_t scaled_overflow[2];
    int32_t state_index[2];  // per element channel, for the per-channel blocks
    // Time values of the element's channels for SBR, and whether they are ready.
    SbrState* sbr;  // created by the first SBR fill element
    int32_t* sbr_time[2];
    int32_t sbr_time_ready[2];
    int32_t sbr_time_fine[2];  // sbr_time carries kAacFineTimeBits more fraction bits
    // Core-rate PCM of the element's channels (at these positions and strides) still to be written
    // from their finer time values: the SBR stage's output replaces it when the unit carries SBR
    // data for the element, so it is written only when it does not (aac_write_core_pcm).
    int32_t core_pcm_pending[2], core_pcm_pos[2], core_pcm_stride[2];

    // Access unit.
    AacBitReader reader;
    int32_t frame_length;
    AacAdtsHeader adts;
    int32_t adts_last_config;  // channel_configuration of the last accepted ADTS header
    int32_t adts_have_accepted;
    AacAdtsHeader adts_accepted;
    AacAdtsCandidate adts_candidate;
    int32_t bad_profile_count;
    int32_t raw_to_adts_count;
    AacAdifHeader adif;
    AacProgramConfig inband_pce;
    int32_t layout_from_pce;  // 1: ADIF's first record, 2: the in-band record
    AacLatmContext* latm;

    // Element state.
    int32_t element_id;
    int32_t prev_element_id;
    int32_t first_element_id;
    // The first element of the access unit that carries channels: it picks the slot column, since
    // a fill or program config element may come first.
    int32_t first_channel_element_id;
    int32_t element_channels;
    int32_t channels_so_far;
    int32_t sbr_channel_index;
    int32_t common_window;
    int32_t ms_mask_present;
    uint8_t ms_used[8][64];
    int32_t intensity_in_element;
    AacChannelInfo ch[2];
    uint8_t fill_payload[269];
    int32_t fill_count;
    int32_t fill_extension_type;

    // Output channel layout.
    uint8_t slot_of_index[kMaxChannels];
    uint16_t slot_bits[kMaxChannels];

    AacElementObserver element_observer;
    void* element_observer_context;

    // The plain or vector kernels of this handle (AacKernels.h), chosen when it is created.
    const AacKernels* kernels;

    // Owners of the blocks above, which the stages reach through the plain pointers.
    struct Blocks {
        AlignedBuffer<uint8_t> timeBlock, pcm, accumulation;
        AlignedBuffer<int32_t> spectral;
        AlignedBuffer<int32_t> overlap[kMaxChannels], ltpHistory[kMaxChannels];
        AlignedBuffer<AacPredictor> predictors[kMaxChannels];
        AlignedBuffer<AacLatmContext> latm;
    } blocks;

    CODECPACK_DECODER_OPERATIONS;
    Status open();
    ~AacDecoder();
};

int32_t aac_rate_to_index(int32_t rate);
int32_t aac_check_object_type(int32_t object_type);

// Framing and the element loop of one access unit at the adapter's read position. PCM goes to the
// decoder's PCM block (`pcm`: the caller's buffer or the staging block), which decode() delivers.
int32_t aac_decode_access_unit(AacDecoder* d);
int32_t aac_parse_adif_header(AacDecoder* d, AacBitReader& br);
int32_t aac_parse_program_config(AacBitReader& br, AacProgramConfig& pce);

// One syntactic element (identifier included).
int32_t aac_parse_element(AacDecoder* d);
// Huffman decoding.
int32_t aac_decode_scalefactor_diff(AacBitReader& br);
// Scale factors of channel c from its section codebooks (running values per codebook kind); 0, or
// -1 for a negative scale factor.
int32_t aac_decode_scale_factors(AacDecoder* d, int32_t c);
// Fills `out` (1024 values) from the channel's side information; 0 or AAC_ERR_FRAME. With `scale`,
// a long window without pulses is dequantised band run by band run as it is decoded (and marked so
// in `scaled`), which overlaps the arithmetic with the codeword chain; otherwise the values stay
// quantised for the inverse quantisation stage.
int32_t aac_decode_spectral_data(AacDecoder* d, int32_t c, int32_t* out, bool scale = false);

// Spectral tools, filter bank and PCM of the element just parsed (its `channels` channels): 0,
// AAC_ERR_FRAME (inverse quantisation overflow) or -4 (a per-channel block could not be allocated).
int32_t aac_reconstruct_element(AacDecoder* d, int32_t channels);
// The stages one by one, over the element's channels (unit tests reach them directly).
int32_t aac_inverse_quantise(AacDecoder* d, int32_t channels);
void aac_stereo_tools(AacDecoder* d);
void aac_noise_substitution(AacDecoder* d, int32_t channels);
int32_t aac_main_prediction(AacDecoder* d, int32_t channels);
int32_t aac_long_term_prediction(AacDecoder* d, int32_t channels);
void aac_temporal_noise_shaping(AacDecoder* d, int32_t channels);
int32_t aac_filter_bank(AacDecoder* d, int32_t channels);
// Writes the core-rate PCM the filter bank left pending (after an element that no SBR data follows).
void aac_write_core_pcm(AacDecoder* d);
// TNS filters of window w of an element channel over `x` (one window's values); `analysis` runs
// the all-zero form that long-term prediction applies to its estimate.
void aac_tns_window(const AacDecoder* d, const AacChannelInfo& ch, int32_t w, int32_t* x, bool analysis);
// Inverse MDCT of n / 2 coefficients into n values (n = 2048 or 256); `guard` pre-shifts the input
// and restores it, saturating, at the output.
void aac_imdct(const int32_t* in, int32_t* out, int32_t n, int32_t guard);
// One time value (8 times the sample) as a 16-bit sample, rounded, saturating outside 19 bits.
int16_t aac_time_to_pcm(int32_t y);
void aac_ltp_update(AacDecoder* d, int32_t channels);
// Whether element channel j is decoded under the channel mask.
bool aac_channel_selected(const AacDecoder* d, int32_t j);
// Channels of the current element before element channel j that the mask selects.
int32_t aac_selected_before(const AacDecoder* d, int32_t j);
// Stride of one PCM frame in the PCM block, in samples.
int32_t aac_pcm_stride(const AacDecoder* d);
// Silence in the PCM of the access unit: at its start, one frame of max(channel count, 2) samples
// per frame, all the core rate writes; the second frame's worth once the unit turns out to carry
// SBR data, before it writes past the first (aac_clear_second_pcm_frame, once per unit); and
// through two frames of the new count when a program config element changes the channel count
// (aac_clear_pcm_for_channels).
void aac_clear_core_pcm(AacDecoder* d);
void aac_clear_second_pcm_frame(AacDecoder* d);
void aac_clear_pcm_for_channels(AacDecoder* d, int32_t channels);

// Output layout (channel map, selection counts) and the output stage.
void aac_build_channel_map(AacDecoder* d);
int32_t aac_count_selected(const AacDecoder* d, int32_t first_index, int32_t count);
// Bytes of PCM the access unit will deliver and the format it reports.
void aac_output_stage(AacDecoder* d, int32_t* pcm_bytes);

}  // namespace codecpack::aac
