// The predictor state of Lossless tiles that is not a channel's: the tile header's stage switches and
// filter parameters, and the inter-channel filter. A Lossless version keeps one; Pro keeps one for
// its pure-lossless subframes, which read the same fields (WmaPureLossless.cpp).
#pragma once

#include <cstdint>

#include "WmaMemory.h"

namespace codecpack::wma {

// Inter-channel filter state of the lossless path (WmaLosslessFilters.cpp); its blocks are sized for
// the largest order when the decoder is set up.
struct MclmsState {
    int32_t order = 0;  // 2..8
    int32_t taps = 0;   // order x channels
    int32_t scaling = 0;
    int32_t rounding = 0;
    int32_t coefBits = 0;
    int16_t speed = 1;
    int32_t ringStart = 0;
    AlignedBuffer<int16_t> coefs;           // channels rows of taps coefficients
    AlignedBuffer<int16_t> sentCoefs;       // what the tile header sent for them
    AlignedBuffer<int16_t> crossCoefs;      // channels x channels; row n uses entries 0..n-1
    AlignedBuffer<int16_t> sentCrossCoefs;  // channels x channels
    AlignedBuffer<int32_t> history;         // 128-entry ring, the channels interleaved
    AlignedBuffer<int16_t> updates;         // 128-entry ring beside it
};

struct WmaLosslessState {
    MclmsState mclms;
    // Tile header (WmaLosslessTile.cpp, or a pure-lossless subframe's); the filter parameters last
    // from one seekable tile to the next. A raw tile carries its samples as they are.
    int32_t seekableTile = 0;
    int32_t rawPcmTile = 0;
    int32_t losslessArithmetic = 0;  // pure-lossless subframes: arithmetic coding (refused)
    int32_t arithmeticCoding = 0;
    int32_t acFilterOn = 0;
    int32_t interChannelDecorrelation = 0;
    int32_t mclmsOn = 0;
    int32_t mclmsSendCoefs = 0;
    int32_t acFilterOrder = 0;
    int16_t acFilterScaling = 0;
    int32_t acFilterCoefs[4] = {};
    int32_t cdlmsSendCoefs = 0;
    int16_t movingAverageScaling = 0;
    int16_t losslessQuantStep = 1;
    int32_t lpcOn = 0;
    int16_t lpcOrder = 0;
    int16_t lpcScaling = 0;
    int16_t lpcIntBits = 0;
    uint8_t paddingZeroes = 0;
    int16_t pureLosslessStep = 1;
};

}  // namespace codecpack::wma
