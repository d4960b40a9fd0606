// The extension layers' records a Pro decoder owns: the extension tile ring, the channel extension's,
// frequency extension's and enhancement layer's states, their buffers, per-frame flags and per-channel
// parts, the slot
// table through which the control layer calls the layers, and the run-level reader position Pro's
// scale factors share with the enhancement layer's values. Pro and the layers reach them through
// wma_ext (the version lends them, WmaVersion::ext).
#pragma once

#include <cstdint>
#include <memory>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaExtSlotTable.h"
#include "WmaFraction.h"
#include "WmaVersion.h"

namespace codecpack::wma {

// The extension layers' records (WmaExtTypes.h): only the extension layers see inside them.
struct WmaExtTileRing;
struct WmaChexState;
struct WmaFexState;
struct WmaEnhancementLayer;
// Frees the enhancement layer's record and buffers (WmaEnhLayer.cpp), so the record's type stays
// private to the layer.
struct WmaEnhancementRelease {
    void operator()(WmaEnhancementLayer* layer) const;
};

// A run-level list read symbol by symbol, resumable: the position reached, and the last symbol's
// level, run and sign mask (0 positive, -1 negative). Pro's run-level scale factors and the
// enhancement layer's band values and ranges read through the same one, each restarting it at 0.
struct WmaRunLevelState {
    int16_t position = 0;
    int16_t level = 0;
    int16_t run = 0;
    int32_t sign = 0;
};

// One coded channel's part of the extension layers, in the order of the decoder's channel states.
struct WmaExtChannel {
    int32_t fexCoded = 0;  // the channel takes part in the frame's frequency extension
    // The frequency extension's slices of its buffers for this channel (WmaFexInit.cpp), and the
    // channel's spectral peaks.
    WmaFraction* fexGain = nullptr;
    WmaFraction* fexGainB = nullptr;
    WmaFraction* fexNormGain = nullptr;
    int32_t* fexGainIndex = nullptr;
    int32_t* fexNormIndex = nullptr;
    int32_t* fexBaseIndex = nullptr;
    int32_t* fexValuesA = nullptr;
    int32_t* fexValuesB = nullptr;
    void* fexBandBytes = nullptr;
    int32_t* fexBandMode = nullptr;
    int32_t* fexBandParam1 = nullptr;
    int32_t* fexBandParam2 = nullptr;
    int32_t* fexBandParam3 = nullptr;
    int32_t* fexCounter = nullptr;
    int32_t* fexGainMode = nullptr;
    int32_t* fexNormMode = nullptr;
    int16_t* fexPeakList = nullptr;
    int32_t* fexPeakCount = nullptr;
    void* fexPeakState = nullptr;
    int32_t peakStartBand = 0;
    int32_t peakShapeMode = 0;
    // Extension tile path: input buffer, saved overlap half, output write and read positions, and
    // the PCM conversion's read pointer.
    int32_t* extInput = nullptr;
    int32_t* extOverlap = nullptr;
    int32_t* extOut = nullptr;
    int32_t* extRead = nullptr;
    int32_t* pcmSource = nullptr;

    // The enhancement layer. Its coefficients (the channel's coefficients, none for a derived
    // channel), whether the subframe coded the channel in the layer or passed it over, and the
    // channel's slices of the layer's buffers (wma_init_enh_channel_buffers): band values with the
    // previous subframe's, the coded ranges, their pairs of first and last position, and the
    // positions the main layer occupies.
    int32_t* extensionCoefficients = nullptr;
    int32_t enhCoded = 0;
    int16_t enhSkipped = 0;
    int32_t* layerValues = nullptr;
    int32_t* layerValuesPrev = nullptr;
    int32_t* rangeList = nullptr;
    int16_t* rangePairs = nullptr;
    uint8_t* occupiedMask = nullptr;
    // The band values: their largest, whether they may predict the next subframe's, the subframe size
    // and count they were coded at, the prediction mode, reorder switch and table chosen, and the
    // channel's place in its group (the first member leads; the lowest member is the reference).
    int32_t layerValueMax = 0;
    int32_t layerValuesValid = 0;
    int32_t layerValuesSize = 0;
    int32_t layerValuesCount = 0;
    int32_t layerPrediction = 0;
    int32_t reorderValues = 0;
    int32_t valueTableIndex = 0;
    int32_t groupLeader = 0;
    int32_t referenceChannel = 0;
    int32_t stepModifierLayer = 0;
    // Mode 1: the pairs in rangePairs, the free positions found, and the start of the ranges when
    // they are sent as bits.
    int16_t rangeCount = 0;
    int32_t freeCount = 0;
    int32_t layerRangeStart = 0;
    // The coded orders of mode 0: the interleaved order's period, fraction, first and last group and
    // width, and the peak order's position and start.
    int32_t interleavePeriod = 0;
    int32_t interleaveFraction = 0;
    int32_t interleaveFirst = 0;
    int32_t interleaveLast = 0;
    int32_t interleaveWidth = 0;
    int32_t peakPosition = 0;
    int32_t peakStart = 0;
};

struct WmaExtension {
    std::unique_ptr<WmaExtTileRing> extTileRing;
    std::unique_ptr<WmaChexState> chexState;
    std::unique_ptr<WmaFexState> fex;  // made by wma_fex_init, released by wma_fex_release
    std::unique_ptr<WmaEnhancementLayer, WmaEnhancementRelease> enhancement;  // WmaEnhLayer.h
    WmaExtSlots extSlots;
    WmaRunLevelState runLevel;
    // One entry per coded channel (made when the channels are set up, wma_ext_make_channels).
    std::unique_ptr<WmaExtChannel[]> channels;
    int32_t channelCount = 0;

    // The tile extension data the Pro subframe header stores for the layers, and the coefficient
    // bitmaps (one row per channel, or per pair and a shared row in mode 1).
    int32_t extensionBitBufferBytes = 0;
    AlignedBuffer<uint8_t> extensionBitBuffer;
    int32_t fexMaskCount = 0;
    AlignedBuffer<uint8_t> fexMasks;

    // The extension tile path's buffers (WmaExtRing.cpp).
    AlignedBuffer<int32_t> extTileHistory;   // channels x maxTileWindow/4
    AlignedBuffer<int32_t> chexOutput;       // derived channels x maxTileSize
    AlignedBuffer<int32_t> extTileBuffer;    // 2 x maxTileSize
    AlignedBuffer<int32_t> extTileSpectrum;  // maxTileSize
    AlignedBuffer<int32_t> extTileShared;    // maxTileSize
    AlignedBuffer<int32_t> extInputStore;    // per channel: the extension input buffer, then the overlap
    int32_t headroomShift = 0;               // shift chosen before a tile's forward transform

    // The frame's extension flags.
    int32_t frameCommitted = 0;
    int32_t fexCountCoded = 0;      // the frame carries an extension header
    int32_t extTileHeaderRead = 0;  // the tile-level extension header was read in this frame
    int32_t extFrameFlag = 0;       // the frame's extension-peak flag
    int16_t peakStartBin = 0;
    int32_t fexMissing = 0;  // no frequency-extension data for the current tile
    int32_t fexTilesBypassed = 0;
    int32_t fexNoParams = 0;
    int32_t enhancementActive = 0;

    // Both out of line, where the records are complete (WmaExtWiring.cpp).
    WmaExtension();
    ~WmaExtension();
    WmaExtension(const WmaExtension&) = delete;
    WmaExtension& operator=(const WmaExtension&) = delete;
};

// The extension layers' records of a Pro decoder (only Pro's version has them).
inline WmaExtension& wma_ext(const WmaAudioObject& audio) { return *audio.stages->ext(); }

// A coded channel's part of them (the channel is one of the audio object's channel states).
inline WmaExtChannel& wma_ext_channel(const WmaAudioObject& audio, const WmaChannelState& channel) {
    return wma_ext(audio).channels[static_cast<size_t>(&channel - audio.channelStates)];
}

// Makes the per-channel part for `count` channels, all cleared (WmaExtWiring.cpp).
int32_t wma_ext_make_channels(WmaAudioObject& audio, int32_t count);

}  // namespace codecpack::wma
