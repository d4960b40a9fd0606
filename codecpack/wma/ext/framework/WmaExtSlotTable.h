// The slot table through which the extension control layer calls the extension layers. Pro's
// extension records carry it (WmaExtension.h); only the extension layers fill and call it, each
// installing its own routines.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;
struct WmaDecoderContext;
struct WmaExtTile;

// The slots through which the extension control layer calls the layers. A null slot is a layer this
// build cannot decode: a frame header that announces it is refused as damaged data (0x80040002).
struct WmaExtSlots {
    // Channel extension: per-frame quantisers after its configuration is read; the parameters of
    // the frame's new tiles; group leaders; the channel groups of the speaker mask; the mixing of
    // one channel of a tile; the history clear; the first layout and history after the ring set-up.
    int32_t (*chexFrameSetup)(WmaAudioObject& audio) = nullptr;
    int32_t (*chexReadFrame)(WmaDecoderContext& context) = nullptr;
    int32_t (*chexGroupLeaders)(WmaAudioObject& audio) = nullptr;
    int32_t (*chexGroups)(WmaAudioObject& audio, uint32_t* groupMasks) = nullptr;
    int32_t (*chexMixTileChannel)(WmaExtTile& tile, WmaAudioObject& audio, int32_t channel, int32_t* buffer,
                                  int32_t* spectrum) = nullptr;
    void (*chexHistoryClear)(WmaAudioObject& audio) = nullptr;
    int32_t (*chexAfterRingSetup)(WmaAudioObject& audio) = nullptr;
    // The state's arrays, made right after the state itself (before the ring's set-up, whose pool
    // entries are sized by it) and released with the audio object.
    int32_t (*chexInit)(WmaAudioObject& audio) = nullptr;
    void (*chexFree)(WmaAudioObject& audio) = nullptr;
    // Frequency extension: the frame and tile configuration reads; the list of taking-part
    // channels of a subframe (any: whether one takes part) and of the ring's current tile; the
    // subframe's tile decoding; the tile flags of the tiled form; one channel of a tile.
    int32_t (*fexReadConfig)(WmaDecoderContext& context) = nullptr;
    int32_t (*fexReadTileConfig)(WmaDecoderContext& context) = nullptr;
    int32_t (*fexTakingPart)(WmaDecoderContext& context, int32_t* any) = nullptr;
    int32_t (*fexTileTakingPart)(WmaDecoderContext& context, int32_t* any) = nullptr;
    int32_t (*fexDecodeTile)(WmaDecoderContext& context) = nullptr;
    int32_t (*fexReadTiles)(WmaDecoderContext& context) = nullptr;
    int32_t (*fexTileChannel)(WmaChannelState& channel, WmaAudioObject& audio, int32_t index,
                              WmaExtTile& tile, int32_t* buffer, int32_t* base, int32_t* copy) = nullptr;
    // Spectral peaks of one channel (found: some were decoded), and their clear.
    int32_t (*peaksRead)(WmaDecoderContext& context, int32_t channel, int32_t* found) = nullptr;
    void (*peaksClear)(WmaDecoderContext& context, int32_t channel) = nullptr;
    // Enhancement layer: its frame configuration block; its tile decoder given the read bit; whether
    // its record lets the peak coding start at the group leaders' coded length.
    int32_t (*enhReadConfig)(WmaDecoderContext& context) = nullptr;
    int32_t (*enhTile)(WmaDecoderContext& context, int32_t bit) = nullptr;
    int32_t (*enhPeakStartFromLeaders)(const WmaAudioObject& audio) = nullptr;
};

}  // namespace codecpack::wma
