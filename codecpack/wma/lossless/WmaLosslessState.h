// The predictor state of Lossless tiles: the tile header's stage switches and filter parameters, the
// inter-channel filter, and each channel's filters and their histories. A Lossless version keeps one;
// Pro keeps one for its pure-lossless subframes, which read the same fields (WmaPureLossless.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "WmaMemory.h"

namespace codecpack::wma {

// One cascaded sign-LMS filter of the lossless path (WmaLosslessFilters.h). Its four blocks are
// sized for the largest order, so a tile header may change the order without a new allocation.
struct CdlmsFilter {
    int32_t order = 0;    // taps, 8..256, a multiple of 8
    int32_t order8 = 0;   // order / 8: distance of the halved update entry
    int32_t order16 = 0;  // order / 16: distance of the quartered update entry
    int32_t sentCount = 0;
    int32_t coefBits = 0;
    int32_t scaling = 0;
    int32_t rounding = 0;
    int16_t speedCode = 1;  // 1 normal, 2 fast
    int16_t speed = 8;      // update step: 8 normal, 16 fast
    int32_t position = 0;   // newest history entry; `order` after a reset
    // 2 x order entries each: history as int32 (16-bit sources use it as int16 words), update signs.
    AlignedBuffer<int32_t> history;
    AlignedBuffer<int16_t> updates;
    AlignedBuffer<int16_t> coefs;
    AlignedBuffer<int16_t> sentCoefs;
};

// One coded channel's prediction filters: its cascaded sign-LMS filters, the LPC coefficients the tile
// header sent and the LPC and AC histories, the residue coder's moving average, and the stretch of
// fast updates after a seekable tile's start or a transient.
struct WmaLosslessChannel {
    int16_t cdlmsCount = 0;
    uint32_t movingAverage = 0;
    CdlmsFilter cdlms[4];
    int32_t highSpeedActive = 0;
    int32_t highSpeedRemaining = 0;
    int32_t transientPosition = 0;
    int32_t transientWords[2] = {};  // the two words after the transient position, cleared with it
    int32_t acFilterHistory[4] = {};
    int32_t lpcCoefs[40] = {};
    int32_t lpcHistory[40] = {};
};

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
    // One entry per coded channel, in the order of the decoder's channel states (made when the
    // channels are set up, lossless_filters_alloc).
    std::unique_ptr<WmaLosslessChannel[]> channels;
    int32_t channelCount = 0;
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
