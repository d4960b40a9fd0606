// The frequency extension's walk over the bands of one channel of an extension tile: the tile's gains,
// each band prepared and filled, the version-3 add-back of measured-copy bands, and the energy
// normalisation of the third band list. Also the fill context a band fill needs, as the extension's
// state holds it for the current channel.
#pragma once

#include <cstdint>

#include "WmaFexBandFill.h"
#include "WmaFraction.h"

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;

// Words of a channel's extension record the fill reads.
inline constexpr int32_t kWmaExtWordScaleFlag = 5;
inline constexpr int32_t kWmaExtWordSignFlag = 7;
inline constexpr int32_t kWmaExtWordParamFlag = 9;
inline constexpr int32_t kWmaExtWordThreshold = 10;

// The fill context for the state's current channel (`fex.channelIndex`, `fex.channelPosition`) and
// band (`fex.bandStart`, `fex.bandWidth`): lists and targets of the state, the channel's slices, its
// record's flags, the mask row, the sources and the running target index. `fracBits` is the
// coefficients' fraction bits: the guard bits on the tile path, the channel's shift less its headroom
// off it; the block written is `fex.blockCoefficients` (off the tile path: the block cursor), else the
// channel's coefficients. Copy the running target index back with `wma_fex_fill_done`.
WmaFexFillContext wma_fex_fill_context(WmaAudioObject& audio, WmaChannelState& channel);
void wma_fex_fill_done(WmaAudioObject& audio, const WmaFexFillContext& ctx);

// The steps of the parameter sets the tile path's gains take: dB per gain index step of the tile set,
// and per step of the third list's norm indexes.
struct WmaFexGainSteps {
    int32_t valueCodingMode = 1;
    int32_t secondRangeMode = 1;
    int32_t altGainActive = 0;
};

// Adds back the part of the decoded spectrum a measured-copy band of version 3 keeps on the tile path:
// destination[i] += (spectrumCopy[bandStart + i] * m) >> f for the band's gain {f, m}. Nothing for
// other bands, paths or versions.
int32_t fex_add_back(WmaAudioObject& audio, WmaChannelState& channel, int32_t band, int32_t* destination);

// Rebuilds every band of the second list of channel `channelIndex` of the tile being rebuilt
// (`fex.fexTile`, `fromBase` 1) into `fex.blockCoefficients`, reading copies from `fex.baseCoefficients`,
// with `gain` taken out of the targets. 0, or the first failure of a step (0x80040002 for lists that do
// not fit the state or do not start the range).
int32_t fex_rebuild_channel(WmaAudioObject& audio, WmaChannelState& channel, int32_t channelIndex,
                            WmaFraction gain, const WmaFexGainSteps& steps);

}  // namespace codecpack::wma
