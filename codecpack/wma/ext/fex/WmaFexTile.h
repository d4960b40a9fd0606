// Decoding of one frequency-extension tile: the first-form tile header (version 1, and versions 2 and 3
// while the alternative gains are on), the version-1 band mode and parameter readers, and the tile walk
// that reads every taking-part channel's bands and, off the tile path, rebuilds them; on the tile path
// the parameters go into the extension tile's record instead. Bits come from the second bit reader; a
// missing bit is 0x80040002.
#pragma once

#include <cstdint>
#include <vector>

#include "WmaFraction.h"

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaDecoderContext;
struct WmaFexTileChannel;

// What the tile header and the band readers keep between the bands of one tile (the extension's
// `fex.tile`).
struct WmaFexTileState {
    int32_t codedChannels = 0;  // channels whose header fields are read (1 when one set serves all)
    int32_t blockCount = 1;     // 2 with a split transform
    int32_t rangeEnd = 0;       // end coefficient of the extension (halved with a split transform)
    int32_t rangeEndFull = 0;   // and its full-length value
    int32_t optionA = 0;        // the header's two tile options
    int32_t optionB = 0;
    int32_t groupIndex = 0;  // group being read
    // A run of merged noise bands: its length and the two source positions it has reached.
    int32_t runActive = 0;
    int32_t runLength = 0;
    int32_t runStartA = 0;
    int32_t runStartB = 0;
    int32_t runBand = 0;
    // Merging of consecutive noise bands: always, or when the channel's flag asks.
    int32_t mergeAlways = 0;
    int32_t mergeOnFlag = 0;
    // The first band of mode 0 or 2 of the tile has read the common option.
    int32_t modeMarker = 0;
    // Per band: read for the first channel while one set serves every channel.
    std::vector<uint8_t> sharedBandDone;
    // On the tile path, the record of the ring entry that holds the values one set serves every
    // channel with: fixed by the tile's first channel, read by every later one.
    WmaFexTileChannel* stored = nullptr;
};

// Sizes the per-band marks for band capacity `maxBands` (at set-up, never on the decode path).
void wma_fex_tile_init(WmaFexTileState& tile, int32_t maxBands);

// `n` bits (0..32) of the second bit reader as a signed word; 0x80040002 when they are not there.
int32_t wma_fex_read_field(WmaDecoderContext& context, int32_t n, int32_t& out);

// The first-form tile header of a subframe of `subframeSize` coefficients: the configuration fields
// when pending (range code, shared flag, gain and range powers), the split-transform flag, the
// channels' flags and options, the start rules, the start band, the range end, the region code, the
// blocks and the channel groups.
int32_t wma_fex_read_tile_header(WmaDecoderContext& context, int32_t subframeSize);

// Band `band`'s mode of channel `channel` (at position `position` among the taking-part channels,
// `firstChannel` the first of them), version-1 syntax.
int32_t wma_fex_read_band_mode_v1(WmaDecoderContext& context, int32_t channel, int32_t firstChannel,
                                  int32_t position, int32_t band);
// Band `band`'s parameters of channel `channel`, version-1 syntax: merging into a run of noise bands,
// the scale, sign, the two values and the mixed band's extra gain, with their bounds.
int32_t wma_fex_read_band_params_v1(WmaDecoderContext& context, int32_t channel, int32_t firstChannel,
                                    int32_t band);

// The gain the tile hands to each band fill: 10^(quantStep/20) when the extension covers the whole
// transform in version 3 and up, else {0, 0} (no division).
WmaFraction wma_fex_fill_gain(const WmaAudioObject& audio);

// Decodes the frequency extension of the current subframe (off the tile path: reads and rebuilds its
// bands in the channels' coefficients) or of the ring's current tile (`fex.fromBase`: reads the
// parameters into the tile's record).
int32_t wma_fex_decode_tile(WmaDecoderContext& context);

// The subframe's taking-part channels (`any`: whether one takes part).
int32_t wma_fex_taking_part(WmaDecoderContext& context, int32_t* any);

// Hands the rebuilt range of channel-extension group leader `leader` to the other channels of its
// group that are not derived: its coefficients from the rebuilt range's start to its subframe size,
// and the coefficients of every band of the first list (tonal-region bands may lie below that start).
// Nothing on the tile path (the ring's reconstruction hands the range on there) or when the rebuild is
// left out. 0x80040002, with nothing written, when the range starts past the leader's subframe, a band
// leaves it, or a member has no spectrum.
int32_t wma_fex_group_copy(WmaAudioObject& audio, int32_t leader);

}  // namespace codecpack::wma
