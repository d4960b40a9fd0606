// Subframe set-up and tile schedule: the size-dependent values of the channels that start a subframe
// (band layout, cut-offs, noise start, output sizes, overlap positions), and for the extension layers
// the frame's subframes of all channels in one ordered list of tiles.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaDecoderContext;

// For every channel of subframeChannels. 0, or 0x80040002 for a subframe size the band layouts do
// not hold.
int32_t subframe_setup(WmaAudioObject& audio);

// One scheduled tile: the words of an entry of tileList.
inline constexpr int kWmaTileWords = 8;
struct WmaTileEntry {
    int32_t channel;        // the last channel taking part (its tile record describes the tile)
    int32_t subframeIndex;  // that channel's subframe index
    int32_t size;
    int32_t start;
    int32_t channelCount;
    int32_t channelMask;  // bit i for channel i, the bit rotating through 32 positions
};
WmaTileEntry wma_tile_entry(const WmaAudioObject& audio, int32_t index);

// Orders the frame's subframes of every source channel into tileList (the channel with the smallest
// end first, ties to the lower index; channels whose next subframes start together and have the same
// size share a tile) and sets tileCount. Only row 0 of the tile records exists. 0x80040002 when the
// size lists do not fill the frame.
int32_t schedule_tiles(WmaAudioObject& audio, int32_t row);

// Each listed channel's subframe start position.
void subframe_start_positions(WmaAudioObject& audio, int32_t count, const int16_t* channels);

// The extension step that follows the current tile (one of the step flags, or none).
void select_extension_step(WmaAudioObject& audio);

// Versions 1 and 2: enters the size `next` of the subframe after the current one in every subframe
// channel's size list (advancing the channel's position and count), and marks the current subframe
// the frame's last when it reaches the frame's end (or `next` is 0). 0x80040002 when the next
// subframe would overrun the frame.
int32_t wma_chain_subframe_size(WmaDecoderContext& context, int32_t next);

// Points each subframe channel's samples and coefficients at its window in the shared sample buffer
// (1.5 frames a channel, the current window half a frame in, at the channel's running position) and
// advances the position by the channel's output subframe size. Not for lossless streams or the
// extension tile path. 0x80040002 when the subframe would not fit the window.
int32_t wma_place_channel_windows(WmaAudioObject& audio);

}  // namespace codecpack::wma
