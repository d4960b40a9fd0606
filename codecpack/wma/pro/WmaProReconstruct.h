// Reconstruction of version-3 (Pro) subframes: the integer levels become coefficients through the
// headroom and normalisation steps (every shift counted per channel and undone in one move after the
// inverse transform), the channel groups' inverse transforms (sum/difference, the fixed multichannel
// matrices, rotations built from angles and signs; each switched per band), the per-band step gains,
// the inverse transform, and the overlap of consecutive subframes with the start delay.
#pragma once

#include <cstdint>

#include "WmaChannelTransform.h"

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;
struct WmaDecoderContext;
struct WmaChannelTransformRecord;

// The headroom each subframe channel's step leaves, from its smallest band level, and its largest
// band step as a fraction.
void wma_compute_step_headroom(WmaAudioObject& audio);
// The first coefficient index past which every subframe channel's coefficients are zero once they are
// read: the coded limit or any channel's coded length, whichever is larger.
int32_t wma_pro_coded_extent(const WmaAudioObject& audio);
// Shifts the subframe's coefficients below `extent` (zeros past it) so the largest magnitude (times
// the channel's largest step with `withStep`) fills `targetBits`: per channel, or by the common
// smallest shift with `common`. 0, or 0x80040002 when a step's fraction bits would make a shift count
// outside 0..63.
int32_t wma_normalise_coefficients(WmaAudioObject& audio, int32_t targetBits, int32_t withStep,
                                   int32_t common, int32_t extent);
// Multiplies each band of the channel by its step gain, up to the coded limit. 0 or 0x80040002
// (no scale factors yet, empty subframe, a gain shift outside 0..63).
int32_t wma_scale_bands(WmaAudioObject& audio, WmaChannelState& channel, int32_t scaleFactorsSent);
// Undoes every shift counted since the last call, less the headroom and the guard bits.
void wma_denormalise_coefficients(WmaAudioObject& audio);

// The groups of one layer applied to the subframe's coefficients. 0, 0x80070057 without groups.
int32_t wma_pro_inverse_channel_transform(WmaAudioObject& audio, int32_t layer);

// The reconstruction state of the version-3 subframe decoder: the two steps below, the inverse
// transform and the denormalisation. 0 or a step's failure.
int32_t wma_pro_reconstruct_subframe(WmaDecoderContext& context);
// Its steps up to the band gains: the uncoded channels cleared, the step headroom, the group
// matrices, the common normalisation and the channel transforms of both layers. 0 or a failure.
int32_t wma_pro_prepare_subframe(WmaDecoderContext& context);
// Its steps from the per-channel normalisation with the step to the last normalisation: the
// low-frequency channel's cut, the band gains and the extension layers' finish between them. With
// `onePass` set and no extension layer, the shift with the step, the gains and the last magnitude
// take one pass over each channel (the same words; the vector level's form of the pass, or the plain
// one where the level has none); a subframe where one of the steps would fail
// takes them one by one, failing as they do. 0 or a step's failure; `tookOnePass`, when given, tells
// which way they went.
int32_t wma_pro_scale_subframe(WmaDecoderContext& context, int32_t onePass, bool* tookOnePass = nullptr);

// Overlap of the subframe's channels (version 3), and the start delay of the first frame.
int32_t wma_overlap_subframe_pro(WmaAudioObject& audio, int32_t flag);
void wma_pro_start_delay(WmaAudioObject& audio, int32_t flag);

}  // namespace codecpack::wma
