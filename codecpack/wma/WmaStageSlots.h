// The routines of stages that are not part of this build yet, under the names the stages will give
// them. Set-up steps of those stages succeed without doing anything (nothing reads what they would
// prepare until the stage exists). Routines reached while decoding come in two kinds:
// - those of the reconstruction after the coefficients (inverse quantisation, channel transform,
//   inverse transform, overlap, PCM output) do nothing and succeed, so frames of versions 1 and 2
//   walk on and leave no samples to deliver;
// - those of version 3 (tile layout, Pro subframe header and coefficients), of the lossless path and
//   of PCM retrieval answer kWmaNotAvailable, so a payload that gets there fails like damaged data and
//   the client sees -10, never a crash.
// A stage that lands moves its declarations to its own header and deletes its entries in
// WmaStageSlots.cpp.
#pragma once

#include <cstdint>

#include "WmaAudioObject.h"
#include "WmaDecoderContext.h"

namespace codecpack::wma {

// ---- PCM retrieval and output conversion.
// Up to `frames` ready frames into `pcm` within `capacity` bytes.
int32_t wma_decoder_get_pcm(WmaDecoderContext& context, uint8_t* pcm, uint32_t capacity, int32_t frames,
                            int32_t* copied, int32_t* decodeStateOut);
// Samples per channel that the current frame completes, minus those already delivered. Stand-in: 0.
int32_t frame_samples_ready(WmaAudioObject& audio);
// Moves the windows down by one output frame once it has been delivered.
void frame_consume(WmaAudioObject& audio);

// ---- Reconstruction of versions 1 and 2.
// 10^(level / 20) as a fraction, with `extra` more fraction bits.
WmaFraction wma_db_to_fraction(int32_t level, int32_t extra);
// sqrt(x / y); a zero y gives {0, 0x7FFFFFFF}.
WmaFraction frac_sqrt_ratio(WmaFraction x, WmaFraction y);
// The inverse quantisation routines installed in the audio object's inverseQuantize slot. Stand-ins:
// the channel's subframe is left silent.
int32_t inverse_quantize_lpc(WmaAudioObject* audio, WmaChannelState* channel, int32_t levelMax);
int32_t inverse_quantize_exponents(WmaAudioObject* audio, WmaChannelState* channel, int32_t levelMax);
// Band-scaled coefficients of a channel whose envelope is sent as exponents, and the position the
// subframe decoder starts each channel at. Stand-in: the channel's integer levels as the run-level
// reader gives them, at its coefficient area, counted from the first coded coefficient (position 0).
int32_t wma_std_band_coefficients(WmaAudioObject& audio, WmaDecoderContext& context,
                                  WmaChannelState& channel);
int32_t wma_std_band_start(const WmaAudioObject& audio);
// The inverse channel transform of one layer (versions 1 and 2: sum and difference).
int32_t wma_inverse_channel_transform(WmaAudioObject& audio, int32_t layer);
// Overlap bounds of a subframe of size b after one of size a, and before one of size c.
void wma_overlap_left_bounds(const WmaAudioObject& audio, int32_t a, int32_t b, int32_t* start, int32_t* end);
void wma_overlap_right_bounds(const WmaAudioObject& audio, int32_t side, int32_t b, int32_t c, int32_t d,
                              int32_t* start, int32_t* end);
void wma_init_window_rotation(WmaAudioObject& audio);
// Window and overlap of every channel of the subframe just decoded.
int32_t wma_overlap_subframe_std(WmaAudioObject& audio, int32_t flag);
int32_t wma_overlap_subframe_pro(WmaAudioObject& audio, int32_t flag);
// The start delay, at the first frame.
void wma_compute_start_delay(WmaAudioObject& audio, int32_t flag);

// ---- Version 3 frames and subframes.
void wma_clear_tile_layout(WmaDecoderContext& context);
int32_t wma_read_tile_layout(WmaDecoderContext& context);
int32_t wma_read_post_matrix(WmaDecoderContext& context);
// The subframe header of version 3 (every state of its machine; versions 1 and 2 have their own).
int32_t wma_pro_decode_subframe_header(WmaDecoderContext& context);
// The version-3 steps of the subframe decoder: its states 0 (after the header), 1, 2 and 5.
int32_t wma_pro_subframe_step(WmaDecoderContext& context);

// ---- Extension layers of version 3 (reached only with their flags set).
void fex_frame_reset(WmaAudioObject& audio);
int32_t wma_ext_reconstruct_pending(WmaAudioObject& audio);
int32_t wma_ext_ring_commit(WmaAudioObject& audio, int32_t baseTileIndex);
int32_t wma_ext_ring_shift(WmaAudioObject& audio, int32_t count);
int32_t wma_ext_rebase_channel(WmaAudioObject& audio, WmaChannelState& channel);
int32_t wma_ext_output_delay(const WmaAudioObject& audio);
int32_t wma_drop_frame_output(WmaDecoderContext& context, int32_t* frames);

// ---- Lossless coding.
int32_t wma_lossless_decode_subframe(WmaDecoderContext& context);
int32_t wma_lossless_move_samples(WmaAudioObject& audio);

// Routine slots of the audio object and the context.
int32_t wma_unbuilt_emit_pcm(WmaAudioObject* audio, uint8_t* out, int32_t frames);
int32_t wma_unbuilt_pcm_hook(WmaDecoderContext* context, int32_t* frames, int32_t a, int32_t b);
void wma_unbuilt_fft(int32_t ignored, int32_t* data, int32_t m, int32_t direction);
uint32_t wma_unbuilt_dct_iv(int32_t* data, int32_t scale, uint32_t* magnitude, int32_t n, WmaFftFn fft,
                            int32_t passed);
int32_t wma_unbuilt_overlap(WmaAudioObject* audio, WmaChannelState* channel);
int32_t wma_unbuilt_chex(WmaAudioObject* audio);
int32_t wma_unbuilt_cdlms_filter(WmaDecoderContext* context, WmaChannelState* channel, int32_t* samples,
                                 int32_t count);
int32_t wma_unbuilt_channel_routine(WmaDecoderContext* context, WmaChannelState* channel);

// The float-output writer: float output is refused by the set-up, so this writer only ever fails.
int32_t emit_pcm_float(WmaAudioObject* audio, uint8_t* out, int32_t frames);

// Set-up steps of later stages, in the order the set-up chain runs them.
int32_t wma_stage_extension_records(WmaAudioObject& audio);  // channel/frequency extension, layer, tile ring
int32_t wma_stage_mclms_setup(WmaAudioObject& audio);        // inter-channel lossless filter
int32_t wma_stage_channel_transform_setup(WmaAudioObject& audio);  // version-3 DCT matrices
int32_t wma_stage_fill_dct_matrices(WmaAudioObject& audio);
int32_t wma_stage_extension_ring_length(const WmaAudioObject& audio);  // 0 until the tile ring exists
void wma_stage_extension_reset(WmaAudioObject& audio);
int32_t wma_stage_lossless_filters_alloc(WmaAudioObject& audio, WmaChannelState* channels);
int32_t wma_stage_fold_down_design(WmaDecoderContext& context, const WmaPcmFormat& source);
int32_t wma_stage_build_downmix(WmaDecoderContext& context, uint32_t sourceChannels, uint32_t sourceMask,
                                uint32_t outputChannels, uint32_t outputMask);
int32_t wma_stage_side_value_setup(WmaDecoderContext& context, int16_t sideValue);
int32_t wma_stage_extension_layer_setup(WmaDecoderContext& context);

}  // namespace codecpack::wma
