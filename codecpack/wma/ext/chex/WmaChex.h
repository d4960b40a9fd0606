// The channel extension of version-3 streams: channels coded only as per-band parameters are rebuilt
// from the coded spectrum of their group on the extension tiles. WmaChexState.cpp holds the state,
// layouts, groups and the hand-over of parameter sets between tiles; WmaChexFrame.cpp the per-frame
// quantisers; WmaChexParse.cpp the parameter reading; WmaChexMix.cpp the mixing and the decorrelation
// history. Buffers are sized by the audio object's channel count (the layout count while the layers
// run); `codedChannels` (channels / 2) counts the rows of a parameter set.
#pragma once

#include <cstdint>

#include "WmaAudioObject.h"
#include "WmaExtTypes.h"

namespace codecpack::wma {

// ---- State, layouts and groups (WmaChexState.cpp).
// Allocates the state's arrays (the audio object's chexState must exist): 0, 0x80070057 without a
// state, 0x8007000E.
int32_t wma_chex_init(WmaAudioObject& audio);
void wma_chex_free(WmaAudioObject& audio);
void wma_chex_params_free(WmaChexState& state, WmaChexParams& params);
// After the ring's set-up: the first layout with at least 20 bands, and the history built on it.
int32_t wma_chex_after_ring_setup(WmaAudioObject& audio);
// Band widths and starts of a tile's set (next set with useNext) or of the state's configuration
// when tile is null; size <= 0 means the tile's size (frameSize / unitCount without a tile).
int32_t wma_chex_band_layout(WmaChexState& state, WmaExtTile* tile, int32_t useNext, int32_t size);
void wma_chex_copy_layout(WmaChexState& state, WmaChexParams& params);
int32_t wma_chex_groups(WmaAudioObject& audio, uint32_t* out);
int32_t wma_chex_group_leaders(WmaAudioObject& audio);
int32_t wma_chex_group_of_channel(const WmaAudioObject& audio, int32_t channel);
int32_t wma_chex_propagate_params(WmaAudioObject& audio, WmaExtTile& tile);
void wma_chex_inherit_params(WmaChexState& state, WmaExtTile& tile, WmaExtTile& previous);

}  // namespace codecpack::wma

namespace codecpack::wma {

// ---- Per-frame quantisers (WmaChexFrame.cpp).
// Checks the frame's configuration, sets the normalisation values and rebuilds the quantisers whose
// level counts changed. Code tables come from the decoder's table set. 0 or 0x80040002.
int32_t wma_chex_frame_setup(WmaAudioObject& audio);

// ---- Parameter reading (WmaChexParse.cpp); every bit comes from the context's second reader.
int32_t wma_read_chex_frame(WmaDecoderContext& context);
int32_t wma_read_chex_tile(WmaDecoderContext& context, WmaExtTile& tile, WmaExtTile& previous);
int32_t wma_read_chex_config(WmaDecoderContext& context, WmaChexParams& set);
int32_t wma_read_chex_band(WmaDecoderContext& context, WmaChexParams& set, int32_t row);
// Value codes of the parameters. `prediction` is read and rewritten with the new index.
int32_t wma_read_quant_index(WmaDecoderContext& context, int32_t* value, int32_t mode, int32_t* prediction,
                             const WmaChexQuantiser& q);
int32_t wma_read_bounded_unary(WmaDecoderContext& context, int32_t* out, int32_t low, int32_t high);
int32_t wma_read_bounded_value(int32_t mode, int32_t* prediction, const WmaChexQuantiser& q,
                               int32_t symmetric, WmaDecoderContext& context, int32_t* out);
int32_t wma_read_wrapped_value(WmaDecoderContext& context, int32_t* value, int32_t mode, int32_t* prediction,
                               const WmaChexQuantiser& q);
// Channels of a tile's group: count, and the first two channel numbers (-1 when absent).
int32_t wma_group_channels(const WmaExtTile& tile, int32_t group, int32_t* first, int32_t* second);

}  // namespace codecpack::wma
