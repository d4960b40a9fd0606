// Band gains of frequency-extension tiles: gain indexes rebuilt from earlier and later tiles of the
// ring (differential, relative to an earlier tile, interpolated between tiles, relative to the first
// group) and the normalised gains of the third band list.
#pragma once

#include <cstdint>

#include "WmaExtTypes.h"
#include "WmaFraction.h"

namespace codecpack::wma {

inline constexpr int32_t kWmaFexNotCoded = 0x7FFF;
inline constexpr int32_t kWmaFexGainCarried = 6;

// One channel's gain slices and words on the tile path.
struct WmaFexTileGainChannel {
    int32_t* gainIndex = nullptr;
    WmaFraction* gain = nullptr;
    int32_t baseIndex = 0;
    int32_t* gainMode = nullptr;
};

// Gains of `bandCount` bands of group `group` in tile `tile` by the channel's gain mode (0..4); `step`
// is the tile set's dB per index step. 0; 0x80040002 for a missing group record or a backward walk
// that runs out of filled tiles; E_FAIL for an unknown gain mode or an anchor mode above 3.
int32_t wma_fex_tile_gains(const WmaExtTileRing& ring, WmaExtTile& tile, int32_t group,
                           WmaFexTileGainChannel& channel, int32_t bandCount, int32_t step,
                           int32_t gainFracAdjust);

// Normalised gains of the third list: mode 5 maps each index; mode 1 accumulates the indexes and
// divides each gain by the level of the band's coefficients (`guardBits` fraction bits). Other modes
// are 0x80040002.
int32_t wma_fex_norm_gains(int32_t mode, int32_t* normIndex, WmaFraction* normGain,
                           const int32_t* thirdWidths, int32_t thirdCount, const int32_t* coefficients,
                           int32_t coefficientCount, int32_t guardBits, int32_t step, int32_t gainFracAdjust);

}  // namespace codecpack::wma
