// Per-frame tile flags of the tiled frequency extension: which of the frame's waiting extension tiles
// carry parameters, which are skipped and (version 3) which take their parameters over from earlier
// tiles; and the clearing of a skipped tile's parameters. Bits come from the second bit reader; a
// missing bit is 0x80040002.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaDecoderContext;
struct WmaExtTile;
struct WmaExtTileRing;

// Tile flags that the frame's flags set.
inline constexpr uint32_t kWmaTileFexPresent = 0x80;
inline constexpr uint32_t kWmaTileFexSkipped = 0x100;
inline constexpr uint32_t kWmaTileFexCarried = 0x2000;

// The frame's switches (set by the extension header) and what the flags read.
struct WmaFexTileFlagState {
    int32_t version = 2;        // frequency-extension version
    int32_t stepTiledFex = 0;   // the shorter flag code
    int32_t flagsCoded = 0;     // the frame codes tile flags
    int32_t tilesBypassed = 0;  // the tiles take no parameters of their own
    int32_t bypassAllowed = 0;
    int32_t countCoded = 0;  // the frame carries an extension header
    // Results.
    int32_t allSkipped = 0;
    int32_t flagsRead = 0;
    int32_t carryCoded = 0;
    int32_t noParams = 0;
};

// Reads the flags of the ring's waiting tiles (fexAssignedPending from fexIndex) for version 2 or 3,
// marks them 0x100 (skipped) and 0x2000 (carried), and counts fexChannelsCoded and fexChannelsCarried.
// A coded count that does not fit the waiting tiles is 0x80040002.
int32_t wma_read_fex_tile_flags(WmaDecoderContext& context, WmaExtTileRing& ring, WmaFexTileFlagState& state);

// Clears a tile's parameters: the band counts and range start, and for each channel of the tile that
// takes part, gain mode 6 (carried) and no gain indexes. With the channel extension a channel other
// than 0 is 0x80040002.
int32_t wma_clear_fex_tile(WmaAudioObject& audio, WmaExtTile& tile);

}  // namespace codecpack::wma
