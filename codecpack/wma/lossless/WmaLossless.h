// Lossless coding: the tile header, the residue reader and the tile driver, the prediction filters
// that turn residues back into samples (cascaded sign-LMS per channel, the multichannel LMS, the AC
// filter, LPC), their buffers and resets, and the delivery of the decoded samples. Also the
// pure-lossless subframes of lossy version-3 streams, which share the LPC stage and the resets.
// All sample arithmetic is 32-bit two's complement with wrap-around: it runs on uint32_t.
#pragma once

#include <cstdint>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaDecoderContext.h"
#include "WmaKernels.h"
#include "WmaLosslessState.h"
#include "WmaVersion.h"

namespace codecpack::wma {

// The multichannel filter's ring of history and update entries.
inline constexpr int32_t kMclmsRing = 128;
// The largest orders; buffers are sized for them once.
inline constexpr int32_t kCdlmsMaxOrder = 256;
inline constexpr int32_t kMclmsMaxOrder = 8;

// The predictor state of the decoder's version (a Lossless or Pro decoder's).
inline WmaLosslessState& wma_lossless_state(const WmaAudioObject& audio) { return *audio.stages->lossless(); }
// A coded channel's filters in that state (the channel is one of the audio object's channel states).
inline WmaLosslessChannel& wma_lossless_channel(WmaLosslessState& lossless, const WmaAudioObject& audio,
                                                const WmaChannelState& channel) {
    return lossless.channels[static_cast<size_t>(&channel - audio.channelStates)];
}

// ---- Buffers and resets (WmaLosslessFilters.cpp).
int32_t mclms_alloc(WmaAudioObject& audio, MclmsState& mclms);
void mclms_reset(WmaAudioObject& audio, MclmsState& mclms);
void mclms_release(MclmsState& mclms);
int32_t cdlms_alloc(CdlmsFilter& filter);
int32_t cdlms_reset(const WmaAudioObject& audio, CdlmsFilter& filter);
int32_t lossless_filters_alloc(WmaAudioObject& audio, WmaChannelState* channels);
int32_t lossless_reset_channels(WmaAudioObject& audio, WmaChannelState* channels);
// One channel's prediction filters cleared (LPC and AC histories, its sign-LMS filters, the moving
// average): the part of the reset that Lossless tiles and Pro's pure-lossless subframes share.
void lossless_reset_channel_filters(WmaAudioObject& audio, WmaLosslessChannel& channel);
// Multiplies `count` values in place by the 16-bit step, keeping 32 bits; returns the count.
int32_t scale_by_step(const WmaKernels& kernels, int32_t* values, int32_t count, int16_t step);
void wma_scale_by_step_plain(int32_t* values, int32_t count, int32_t step);
// The plain forms of the filters' kernels (WmaKernels.h): sums and products wrap modulo 2^32.
uint32_t wma_cdlms_dot16_plain(const int16_t* coefs, const int16_t* history, int32_t n);
uint32_t wma_cdlms_dot32_plain(const int16_t* coefs, const int32_t* history, int32_t n);
void wma_cdlms_update_plain(int16_t* coefs, const int16_t* updates, int32_t n, int32_t sign);
// One sign-LMS filter over `count` residues in place, its history 16-bit (sources of at most 16 bits)
// or 24-bit; the filter's coefficients, history, updates and position move on.
void wma_cdlms_run16_plain(CdlmsFilter& filter, int32_t* samples, int32_t count);
void wma_cdlms_run32_plain(CdlmsFilter& filter, int32_t* samples, int32_t count);
// filters[count - 1] first, then each one before it, over the same `n` samples.
void wma_cdlms_cascade16_plain(CdlmsFilter* const* filters, int32_t count, int32_t* samples, int32_t n);
// `scaling` ? 2^(scaling - 1) : 0: a scaling of 0 has no rounding term.
inline int32_t wma_lossless_rounding(int32_t scaling) { return scaling > 0 ? 1 << (scaling - 1) : 0; }
// The low `bits` bits of `v` as a two's-complement number: 0 for no bits, `v` itself for 32 or more.
inline int32_t wma_sign_extend(uint32_t v, int32_t bits) {
    if (bits <= 0) return 0;
    if (bits >= 32) return static_cast<int32_t>(v);
    return static_cast<int32_t>(v << (32 - bits)) >> (32 - bits);
}

// ---- Prediction filters (WmaLosslessFilters.cpp).
// One filter over `count` residues in place; `narrow` (sources of at most 16 bits) keeps a 16-bit
// history, otherwise a 24-bit one.
void wma_cdlms_run(const WmaKernels& kernels, CdlmsFilter& filter, int32_t* samples, int32_t count,
                   bool narrow);
int32_t wma_cdlms_cascade(WmaDecoderContext& context, WmaLosslessChannel& channel, int32_t* samples,
                          int32_t size);
void wma_mclms_run(WmaAudioObject& audio, MclmsState& mclms, int32_t count, int32_t* position);
void wma_ac_filter(WmaAudioObject& audio);
void wma_lpc_reconstruct(const WmaAudioObject& audio, int32_t* samples, int32_t* history,
                         const int32_t* coefs, int32_t count, int32_t order);

// ---- Tile header and tile driver (WmaLosslessTile.cpp, WmaLosslessSubframe.cpp).
// `n` bits (0..32) in one step: nothing is consumed unless all of them are there.
int32_t wma_lossless_read_bits(WmaBitReader& r, int32_t n, uint32_t* out);
// A seekable tile's first sample one bit wider than the samples (inter-channel decorrelation, and
// every pure-lossless subframe), its top bit read first; resumable: the top bit is kept in the
// context until the rest is read.
int32_t wma_lossless_first_sample_wide(WmaDecoderContext& context, WmaBitReader& r, int32_t bps,
                                       int32_t* sample);
int32_t wma_lossless_read_tile_header(WmaDecoderContext& context);
int32_t wma_lossless_decode_subframe(WmaDecoderContext& context);
int32_t wma_lossless_read_residues(WmaAudioObject& audio, WmaDecoderContext& context,
                                   WmaChannelState& channel);
int32_t wma_lossless_read_raw(WmaChannelState& channel, WmaAudioObject& audio, WmaDecoderContext& context);
void wma_lossless_apply_quant_step(WmaAudioObject& audio);
// Frame step 8 of a lossless frame: the samples are already where the delivery reads them.
int32_t wma_lossless_move_samples(WmaAudioObject& audio);

// ---- Delivery (WmaLosslessSubframe.cpp).
// Samples of the current frame every channel has complete and not yet delivered.
int32_t lossless_samples_ready(WmaAudioObject& audio);
// The lossless half of audio_object_get_pcm: up to *count frames (a multiple of 16 unless all that
// is ready) into *buffer within `capacity` frames.
int32_t wma_lossless_get_pcm(WmaAudioObject& audio, WmaDecoderContext* context, int32_t* count,
                             uint8_t* buffer, int32_t capacity);

// ---- Pure-lossless subframes of lossy version-3 streams (WmaPureLossless.cpp).
int32_t wma_reset_lossless_filters(WmaAudioObject& audio, WmaChannelState* channels);
// The states of a version-3 subframe header after its pure-lossless flag: arithmetic coding
// (refused), raw PCM, coded flags, LPC or the first-order predictor, the step. Resumable; ends in
// the scale-factor states (kWmaHeaderScaleFlag).
inline constexpr int32_t kWmaPureHeaderArithmetic = 40;
inline constexpr int32_t kWmaPureHeaderRaw = 36;
inline constexpr int32_t kWmaPureHeaderCoded = 48;
inline constexpr int32_t kWmaPureHeaderLpcOn = 38;
inline constexpr int32_t kWmaPureHeaderOrder = 37;
inline constexpr int32_t kWmaPureHeaderLpcScaling = 44;
inline constexpr int32_t kWmaPureHeaderLpcIntBits = 46;
inline constexpr int32_t kWmaPureHeaderStep = 45;
bool wma_is_pure_lossless_header_state(int32_t state);
int32_t wma_pure_lossless_header(WmaDecoderContext& context);
// What a pure-lossless subframe's decoding starts with, once its header is read: the filters
// reset, the parse state cleared.
void wma_pure_lossless_begin(WmaDecoderContext& context);
// The subframe decoder's pure-lossless state: every subframe channel read and rebuilt into its
// window (or zeroed when not coded), resumable channel by channel.
int32_t wma_pure_lossless_channels(WmaDecoderContext& context);
// The frame's reconstruction step for a pure-lossless subframe: its samples are final, so nothing
// is transformed or cross-faded; the tail the previous subframe left and this subframe's own second
// half are put on the same footing as after a lossy subframe's overlap.
int32_t wma_pure_lossless_overlap(WmaAudioObject& audio);
int32_t wma_pure_lossless_read(WmaAudioObject& audio, WmaDecoderContext& context, WmaChannelState& channel);
int32_t wma_pure_lossless_reconstruct(WmaAudioObject& audio, WmaDecoderContext& context,
                                      WmaChannelState& channel);

}  // namespace codecpack::wma
