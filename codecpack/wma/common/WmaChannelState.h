// One coded channel's state, and the channel's tile record. The set-up makes one zeroed record per
// coded channel; the pointers in it point into buffers the audio object or the context owns.
#pragma once

#include <cstdint>

#include "WmaFraction.h"
#include "WmaHuffman.h"
#include "WmaMemory.h"

namespace codecpack::wma {

// A channel's subframe sizes of the current frame. Its bytes live in one buffer: the int16 slot
// before the first size (the previous frame's last size), maxSubframes + 1 sizes, the running
// position and the scale-factor-sent flag.
struct WmaTileRecord {
    int16_t count = 0;
    int16_t* sizes = nullptr;
    int16_t* position = nullptr;
    uint8_t* scaleFactorSent = nullptr;
    uint8_t* buffer = nullptr;
};

struct WmaChannelState {
    int32_t* coefficientArea = nullptr;
    int32_t* scaleFactors = nullptr;       // 28 entries
    int32_t* savedScaleFactors = nullptr;  // 28 entries
    uint8_t* noiseBandFlags = nullptr;
    WmaFraction* bandGains = nullptr;
    int32_t* noiseBandPowers = nullptr;
    const WmaCodeTable* runLevelTable = nullptr;
    const void* runLevelAuxA = nullptr;
    const void* runLevelAuxB = nullptr;
    int32_t codedCount = 0;
    int32_t coded = 0;
    int32_t hasNonZero = 0;
    uint32_t* envelope = nullptr;  // LPC weights, or the exponents (scaleFactors) with exponent coding
    int32_t* samples = nullptr;
    int32_t* outputCursor = nullptr;
    int32_t maxScaleFactor = 0;
    int32_t msStereo = 0;
    int32_t winSin = 0;
    int32_t winCos = 0;
    int32_t winSinPrev = 0;
    int32_t winCosPrev = 0;
    int32_t winStep = 0;
    int16_t pendingOverlap = 0;
    int16_t subframeIndex = 0;
    int16_t subframeCounter = 0;
    int16_t subframeSize = 0;
    int16_t transformLength = 0;
    int16_t prevSubframeSize = 0;
    int16_t curSubframeSize = 0;
    int16_t nextSubframeSize = 0;
    int16_t leftOverlapStart = 0;
    int16_t leftOverlapEnd = 0;
    int16_t rightOverlapStart = 0;
    int16_t rightOverlapEnd = 0;
    int32_t* coefficients = nullptr;
    int32_t* reconWindow = nullptr;
    uint32_t maxWeight = 0;
    uint8_t lspIndex[10] = {};  // the LSP indices of the envelope being read
    int32_t stepHeadroom = 0;
    int32_t accumulatedShift = 0;
    // The magnitude (WmaProKernels' magnitude) of the coefficients as the common normalisation left
    // them, while knownMagnitudeValid is set: the one-pass scaling takes it instead of a pass of its
    // own. Cleared when a subframe's reconstruction starts and when a channel transform touches them.
    uint64_t knownMagnitude = 0;
    int32_t knownMagnitudeValid = 0;
    WmaFraction stepMax;
    uint8_t stepModifier = 0;
    WmaFraction stepGain;
    WmaTileRecord* tile = nullptr;
    int32_t scaleFactorSize = 0;
    int32_t scaleFactorBands = 0;
    int32_t scaleStep = 0;
    int32_t hasScaleFactors = 0;
    int32_t vectorLimit = 0;
    uint16_t codedLength = 0;
    uint32_t samplesToDeliver = 0;
    int32_t subframeStartPosition = 0;
    // Set when the channel extension rebuilds the channel from its group's leader: the shared subframe
    // decoder, the standard header and the set-up read it too, so it stays with the channel.
    uint32_t derivedChannel = 0;
    // Output subframe sizes after the rate shift.
    int16_t outputSubframeSize = 0;
    int16_t outputSubframeSize2 = 0;
};

}  // namespace codecpack::wma
