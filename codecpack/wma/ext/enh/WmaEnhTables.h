// The constant tables of band-adaptive coefficient coding (encoder option 0x2000, and the enhancement
// layer's coefficients), and of the enhancement layer's band values. The decoder's table set points at
// them; the built-in set has none, so streams that need them are refused (see README.md).
#pragma once

#include <cstdint>

#include "WmaHuffman.h"

namespace codecpack::wma {

// One of the eight table sets. Every code table yields symbol indices (leaf kind kSymbol).
// - four-value: symbols below the escape index the map (four magnitudes as nibbles, the first in
//   bits 12..15); the escape goes to the two-value code; escape + 1 to the fixed large-value code;
// - two-value: likewise with two nibbles (the first in bits 4..7) and the fixed pair code;
// - one-value: a symbol below the escape is the magnitude; the escape is followed by an escape value
//   (magnitude 100 + value); escape + 1 by a code of the fixed one-value table (magnitude 50 + symbol);
// - run-level: symbol 0 is the escape, 1 the end of the block; symbols from 2 below the threshold
//   index the run and level maps at symbol - 2; symbols at or above it are followed by a code of the
//   second run-level table, whose symbols index its own maps.
struct WmaBandAdaptiveSet {
    const WmaCodeTable* quad = nullptr;
    const uint16_t* quadMap = nullptr;  // quadEscape entries
    const WmaCodeTable* pair = nullptr;
    const uint8_t* pairMap = nullptr;  // pairEscape entries
    const WmaCodeTable* single = nullptr;
    const WmaCodeTable* runLevel = nullptr;
    const uint16_t* runMap = nullptr;  // runLevelSymbols - 2 entries
    const uint16_t* levelMap = nullptr;
    int32_t runLevelSymbols = 0;  // symbols of the run-level code (below the threshold when it has one)
    const WmaCodeTable* runLevel2 = nullptr;
    const uint16_t* run2Map = nullptr;  // runLevel2Symbols entries
    const uint16_t* level2Map = nullptr;
    int32_t runLevel2Symbols = 0;
};

struct WmaBandAdaptiveTables {
    WmaBandAdaptiveSet sets[8];
    const WmaCodeTable* largeQuad = nullptr;  // fixed four-value code of magnitudes beyond the sets' maps
    const uint16_t* largeQuadMap = nullptr;
    int32_t largeQuadSymbols = 0;
    const WmaCodeTable* largePair = nullptr;
    const uint8_t* largePairMap = nullptr;
    int32_t largePairSymbols = 0;
    const WmaCodeTable* largeSingle = nullptr;  // 50 symbols: magnitudes 50..99
};

// Escape symbols: set 0 has the large alphabets, sets 1..7 the small ones. The small sets' one-value
// ranges are gap-free: 0..49 direct, 50..99 through the fixed table, 100 and up by escape value.
inline constexpr int32_t wma_quad_escape(int32_t set) { return set == 0 ? 126 : 35; }
inline constexpr int32_t wma_pair_escape(int32_t set) { return set == 0 ? 136 : 55; }
inline constexpr int32_t wma_single_escape(int32_t set) { return set == 0 ? 100 : 50; }
inline constexpr int32_t kWmaNoSecondRunLevel = 0x7FFFFFFF;
inline constexpr int32_t wma_runlevel_threshold(int32_t set) { return set <= 1 ? kWmaNoSecondRunLevel : 49; }

// The enhancement layer's band-value codes: run-level leaves (bits 6..15 level, 16..28 run, 29..31
// kind: 0 pair, 1 escape, 2 end).
struct WmaEnhancementTables {
    const WmaCodeTable* defaultValues = nullptr;
    const WmaCodeTable* alternativeValues[4] = {};
    const WmaCodeTable* ranges = nullptr;
};

}  // namespace codecpack::wma
