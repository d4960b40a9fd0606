// The tiled frequency extension's frame step and tile hooks: after each frame the flags of the ring's
// waiting tiles, the tile set's update and the parameters; the per-tile hook the ring's reconstruction
// runs; the scale values a tile stores in its ring record; and one channel of an extension tile rebuilt
// from its tile's record. Bits come from the decoder context's second bit reader; a missing bit, or a
// count that does not fit what it sizes, is 0x80040002.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;
struct WmaExtChannel;
struct WmaDecoderContext;
struct WmaExtTile;
struct WmaFexHeaderInputs;
struct WmaFexTileParams;

// What the configuration readers need of the stream besides the bits: the extension version, the
// sample rate, the band capacity and count width, and whether this frame codes carried tiles.
WmaFexHeaderInputs wma_fex_header_inputs(const WmaAudioObject& audio);

// The frame and tile configuration headers: the base set (version 2: its four groups; from version
// 3: every field) and the tile set, read in full.
int32_t wma_fex_read_base_config(WmaDecoderContext& context);
int32_t wma_fex_read_tile_set_config(WmaDecoderContext& context);

// The taking-part channels of the ring's first waiting tile (`any`: some channel takes part).
int32_t wma_fex_tile_taking_part(WmaDecoderContext& context, int32_t* any);

// The frame's tile step: the tile flags (versions 2 and 3), then, when some tile takes parameters,
// the tile set's update header and the parameters (the `fexDecodeTile` slot on the tile path), then
// each waiting tile marked: parameters present (0x80), or cleared when skipped or bypassed. Nothing
// without the tiled form.
int32_t wma_read_fex_tiles(WmaDecoderContext& context);

// The ring's per-tile hook: the tile's parameters decoded on the tile path with every subframe
// channel standing in for the tile (its size, all coded, nothing coded below the start); a skipped
// tile that is not carried is only cleared. `flag` set returns at once.
int32_t wma_decode_fex_tile(WmaAudioObject& audio, WmaExtTile& tile, int32_t flag);
// The same in the form the ring stores (WmaExtFexTileHookFn).
int32_t wma_fex_tile_hook(WmaAudioObject* audio, WmaExtTile* tile);

// The tile variant of the scale values: the norm indexes of channel position `position` read with
// the coder of the tile set's `secondRangeMode` (1 plain, 3 run-length) in the tile's groups, every
// group negated or led by a first value, stored into the record of the tile being decoded
// (`fex.fexTile`); the record's norm mode from the values' prediction (1 running, 5 direct). Nothing
// off the tile path, when the tile stores no values, or when its record already holds them (the ring's
// hook: only the frame step's decoding has them in the stream, `fex.tileValuesCoded`).
int32_t wma_fex_tile_scale_values(WmaDecoderContext& context, WmaChannelState& channel, int32_t position);

// The band scale values of channel position `position` on the tile path: one value per band of the
// tile's first list (in the tile's groups when it has them), read with the coder of the tile set's
// `valueCodingMode` (a later position may code them as offsets), stored raw into the record of the
// tile being decoded; the record's gain mode from the values' prediction: 4 for offsets against the
// first record, 1 when the values start from a first value, else 0 (from the base index). A tile
// marked skipped keeps its gain mode; a tile without bands reads nothing. Nothing off the tile path or
// when the record already holds the values (as above).
int32_t wma_fex_tile_gain_values(WmaDecoderContext& context, WmaChannelState& channel, int32_t position);

// Points the channel's per-band fields at record `index` of a tile's parameters. 0x80040002 for a
// record the parameters do not hold.
int32_t wma_fex_tile_slices(WmaFexTileParams& params, WmaExtChannel& channel, int32_t index);

// Rebuilds channel `index` of extension tile `tile` (the ring's reconstruction; `buffer` holds the
// tile's spectrum and is rebuilt in place from `base`, `copy` takes a copy of it): the tile's hook
// runs first (once per tile), then the band walk from the tile's record with unit gain. The channel's
// subframe size, slices and the state's lists are put back afterwards, on failure too.
int32_t wma_fex_tile_channel(WmaChannelState& channel, WmaAudioObject& audio, int32_t index, WmaExtTile& tile,
                             int32_t* buffer, int32_t* base, int32_t* copy);

}  // namespace codecpack::wma
