// Standard envelope and noise-band side information (versions 1 and 2): the LSP envelope of each
// channel that sends one, the noise-band flags and powers of streams with noise substitution, and the
// relative gains of the noise bands under an LPC envelope. The readers resume after 0x80040004
// through channelLoopIndex and itemLoopIndex.
#pragma once

#include <cstdint>

#include "WmaFraction.h"
#include "WmaHeaderMachine.h"

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaChannelState;

// The ten LSP indices (3 + 7 x 4 + 3 + 3 = 38 bits) of every coded channel with a new envelope and
// its envelope; kept envelopes are carried to the current subframe size, uncoded channels with a new
// envelope get a flat one.
int32_t wma_read_lsp_envelope(WmaDecoderContext& context);

// tileHeaderState kWmaHeaderNoiseFlags: every channel's noise-band flags (a coded channel's
// codedCount becomes the coefficients left to code), then kWmaHeaderNoisePowers: the powers of the
// flagged bands (first 7 bits - 19 dB, then deltas of the noise-power code). Ends in
// kWmaHeaderScaleFlag.
int32_t wma_read_noise_bands(WmaDecoderContext& context);

// Each coded channel's noise-band gains relative to its last noise band, from the mean squares of its
// envelope weights over each band.
void wma_noise_band_gains_lpc(WmaDecoderContext& context);

// sum(w^2) / count as {fracBits, mantissa}; {0, 0} for no values or all zeros.
WmaFraction wma_band_mean_square(const uint32_t* values, int32_t count);

// Carries the channel's kept envelope from the previous subframe size to the current one.
void resample_envelope(WmaChannelState& channel);

}  // namespace codecpack::wma
