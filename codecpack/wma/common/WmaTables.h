// The WMA decoder's constant tables and the table set a decoder works with. The set says which code
// tables exist: each decoder carries one (the built-in set, or stand-ins a test supplies through the
// core API), and set-up reads it to decide which layers of a stream can be decoded. The definitions
// are generated at build time from tables/*.json.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaCodeTable;  // a code in the layout the table walkers read

struct WmaTableSet {
    // Versions 1 and 2.
    const WmaCodeTable* exponentCode = nullptr;
    const WmaCodeTable* coefficientRunLevel[6] = {};  // set s: 2s plain, 2s + 1 sum/difference
    const WmaCodeTable* noisePowerCode = nullptr;
    // Version 3 base layer.
    const WmaCodeTable* scaleFactorCode = nullptr;
    const WmaCodeTable* scaleFactorRunLevel = nullptr;
    const WmaCodeTable* proRunLevel[2] = {};
    const WmaCodeTable* fourValueCode = nullptr;
    const WmaCodeTable* twoValueCode = nullptr;
    const WmaCodeTable* oneValueCode = nullptr;
    // Band-adaptive coefficient coding (encoder option 0x2000): eight table sets and their maps.
    const void* bandAdaptive = nullptr;
    // Extension layers. No public source exists for these tables; they stay absent in the built-in
    // set, and a stream that selects a layer without its tables decodes its base layer.
    const void* frequencyExtension = nullptr;
    const void* channelExtension = nullptr;
    const void* spectralPeaks = nullptr;
    const void* enhancementLayer = nullptr;
};

const WmaTableSet& wma_builtin_tables();

// The magnitudes of each four-value and two-value vector symbol as packed nibbles, the first
// magnitude in the top nibble (bits 12..15 of a four-value entry, 4..7 of a two-value one).
extern const uint16_t kWmaFourValueMagnitudes[126];
extern const uint16_t kWmaTwoValueMagnitudes[136];
inline constexpr int32_t kWmaFourValueEscape = 126;
inline constexpr int32_t kWmaTwoValueEscape = 136;
inline constexpr int32_t kWmaOneValueEscape = 100;

// Critical frequencies in Hz: 25 for versions 1 and 2, 28 for version 3.
extern const int32_t kWmaCriticalFrequenciesV12[25];
extern const int32_t kWmaCriticalFrequenciesV3[28];

// The fixed version-2 band layouts: rate class (the lowest rate of the class), subframe size, band
// count and the band edges (already on multiples of 4).
struct WmaFixedBandLayout {
    int32_t rateClass;
    int32_t size;
    int32_t count;
    int32_t edges[29];
};
extern const WmaFixedBandLayout kWmaFixedBandLayouts[8];

}  // namespace codecpack::wma
