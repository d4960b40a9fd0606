// Spectral reconstruction of versions 1 and 2: integer levels to coefficients with 5 fraction bits.
// Three routes: exponents without noise substitution (each level times its exponent band's step
// gain), exponents with noise substitution, and the LPC envelope (with or without noise). Noise comes
// from the decoder's own generator, whose state the standard version keeps and restarts at every reset.
// Also the sum/difference stereo of these versions.
#pragma once

#include <cstdint>

#include "WmaFraction.h"

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;
struct WmaDecoderContext;
struct WmaStandardState;

// One step of a standard decoder's noise generator: the next noise sample (scaled by 2^-29 it is
// below 1.25).
int32_t wma_noise_next(WmaStandardState& noise);
// The generator's next `count` samples into `out`, its state (*state, *previous) carried along: the
// plain form of the kernel that fills noise in blocks (WmaKernels.h).
void wma_noise_block_plain(uint32_t* state, int32_t* previous, int32_t* out, int32_t count);
// out[k] = (in[k] * mantissa >> right) << left on the exact 64-bit product (right 0..63, left 0..63, the
// left shift wrapping), saturated to 32 bits: the plain form of the kernel that scales levels and
// noise in runs of one gain (WmaKernels.h). `out` may start at or before `in` in the same array.
void wma_scale_words_plain(int32_t* out, const int32_t* in, int32_t count, int32_t mantissa, int32_t right,
                           int32_t left);
// Coded levels with their dither times a gain: (level 2^32 + (noise factor >> 32)) mantissa >> (32 +
// shift), saturated, computed exactly in 64 bits as (level mantissa + ((noise factor >> 32)
// mantissa >> 32)) >> shift (shift 0..63). The plain form of the kernel for coded runs (WmaKernels.h);
// `out` may start at or before `levels` in the same array.
void wma_dither_words_plain(int32_t* out, const int32_t* levels, const int32_t* noise, int32_t count,
                            int32_t factor, int32_t mantissa, int32_t shift);

// out[k] = (values[k] mantissa ratio_k) >> shift on the exact product (as the reconstruction's
// narrowing: arithmetic, saturated to 32 bits, a negative shift moving left), where the weight ratio
// ratio_k = min(floor(weights[k] 2^31 / largest), 2^32 - 1) is found from a double-precision estimate
// settled by its remainder (largest > 0). The plain form of the kernel that scales values under the
// LPC envelope (WmaKernels.h); `out` may start at or before `values` in the same array.
void wma_lpc_weighted_plain(int32_t* out, const int32_t* values, const uint32_t* weights, int32_t count,
                            uint32_t largest, int32_t mantissa, int32_t shift);

// Coded levels with their dither under the LPC envelope: out[k] = (dithered_k mantissa ratio_k) >>
// shift, dithered_k = levels[k] 2^32 + ((noise[k] factor) >> 32), narrowed and with the weight ratios
// as wma_lpc_weighted_plain. The plain form of the kernel for coded bins (WmaKernels.h); `out` may
// start at or before `levels` in the same array.
void wma_lpc_dithered_plain(int32_t* out, const int32_t* levels, const int32_t* noise,
                            const uint32_t* weights, int32_t count, uint32_t largest, int32_t factor,
                            int32_t mantissa, int32_t shift);

// The levels of a channel whose envelope is exponents (no noise substitution). The reader leaves
// the integer levels at the channel's coefficientArea, counted from the low cut-off, where the
// observer reads them; wma_std_scale_levels turns them into coefficients afterwards.
int32_t wma_std_band_coefficients(WmaAudioObject& audio, WmaDecoderContext& context,
                                  WmaChannelState& channel);
int32_t wma_std_band_start(const WmaAudioObject& audio);
// Coefficient i in [lowCutoff, highCutoff) = level * (step gain of the exponent band holding i) * 32,
// zero elsewhere up to the transform length. 0x80040002 without exponents or for an empty subframe.
int32_t wma_std_scale_levels(WmaAudioObject& audio, WmaChannelState& channel);

// Inverse quantisation under the LPC envelope, or with exponents and noise substitution.
// 0x80040002 for a zero largest weight, or for non-positive exponent or subframe sizes.
int32_t inverse_quantize_lpc(WmaAudioObject* audio, WmaChannelState* channel, int32_t levelMax);
int32_t inverse_quantize_exponents(WmaAudioObject* audio, WmaChannelState* channel, int32_t levelMax);

// Versions 1 and 2: with layer 0 and sum/difference on, (L, R) = (L + R, L - R). Other layers and
// versions do nothing here.
int32_t wma_inverse_channel_transform(WmaAudioObject& audio, int32_t layer);

}  // namespace codecpack::wma
