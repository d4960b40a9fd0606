// One band of the frequency extension's rebuilt spectrum: a copy of lower coefficients, a stretch of
// the noise table, a mixture that keeps the copy's strong coefficients and fills the rest with noise,
// or a copy whose level is measured after copying; each scaled so its level meets the band's targets.
#pragma once

#include <cstdint>

#include "WmaFexRebuild.h"
#include "WmaFraction.h"

namespace codecpack::wma {

// Everything one band fill reads or updates. Lists and slices belong to the caller.
struct WmaFexFillContext {
    // Path and switches.
    int32_t fromBase = 0;      // tile path
    int32_t skipRebuild = 0;   // the decoder is told to leave the spectrum alone, or a derived channel
    int32_t bandModesOn = 1;   // the band's coded fields apply
    int32_t skipValueOne = 0;  // noise bands draw their offset at random
    int32_t allowShortSource = 0;
    int32_t ownStartMode = 0;
    int32_t scaleFlag = 0;  // the channel's norm type is coded
    int32_t signFlag = 0;   // the channel's sign is coded
    int32_t paramFlag = 0;  // a mixed band's noise position is derived
    int32_t thresholdType = 0;

    // Band geometry.
    int32_t extensionEnd = 0;  // end of the readable copy source (rate shifts applied)
    int32_t bandStart = 0;
    int32_t bandWidth = 0;
    int32_t maxWidth = 769;
    int32_t rangeStart = 0;
    int32_t fixedBandCount = 0;
    const int32_t* bandStarts = nullptr;
    const int32_t* subBandsPerBand = nullptr;  // first-list entries per band of the walked list
    uint8_t* significance = nullptr;           // maxWidth bytes
    WmaFraction* bandNorms = nullptr;          // per first-list entry
    WmaFraction* noiseNorms = nullptr;
    WmaFexEligibility eligibility;  // bandStart is kept current per sub-band

    // Per-band fields of the channel (second-list index) and its first-list targets.
    const int32_t* bandMode = nullptr;
    const int32_t* normType = nullptr;   // fexBandParam1
    const int32_t* sign = nullptr;       // fexBandParam2
    const int32_t* valuesA = nullptr;    // source offset
    const int32_t* valuesB = nullptr;    // noise position of a mixed band
    WmaFraction* gains = nullptr;        // fexGain per first-list entry
    const WmaFraction* gainB = nullptr;  // fexGainB per band
    int32_t* bandBytes = nullptr;        // running noise position per band (tile path)

    // Sources.
    const int32_t* base = nullptr;        // the spectrum copies read from
    const int32_t* noiseTable = nullptr;  // 1024 values in Q27
    WmaFexRandom* random = nullptr;
    int32_t tileSize = 0;        // tile path: size of the tile being rebuilt
    int32_t sourceTileSize = 0;  // and of the tile whose source positions the channel uses

    WmaFexWriteState write;  // targets, widths, holes rules, the channel's block
    int32_t fracBits = 0;    // N: fraction bits of the destination (in/out)
};

// Fills band `a` of the walked list at `destination` with `gain` taken out of the targets ({0, 0}:
// none). 0, or 0x80040002 for a band that cannot be filled as coded.
int32_t fex_fill_band(WmaFexFillContext& ctx, int32_t a, int32_t* destination, WmaFraction gain);

}  // namespace codecpack::wma
