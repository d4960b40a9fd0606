// The WMA audio object: every stream parameter and every value derived from it that the decoding
// stages read, the buffers sized from them, and the table of routines that differ by stream kind.
// Configuration (WmaAudioConfig.cpp) fills the parameters in a fixed order; WmaAudioMemory.cpp
// allocates the buffers in one pass, resets them on every restart and releases them with the object.
#pragma once

#include <cstdint>
#include <memory>

#include "WmaFraction.h"
#include "WmaMemory.h"
#include "WmaRecords.h"

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;
struct WmaDecoderContext;
struct WmaKernels;
struct WmaProKernels;
class WmaVersion;

// Routine slots; the stage named beside each fills it.
using WmaProCoefficientFn = int32_t (*)(WmaDecoderContext* context, WmaChannelState* channel);
using WmaEmitPcmFn = int32_t (*)(WmaAudioObject* audio, uint8_t* out, int32_t frames);
using WmaPcmHookFn = int32_t (*)(WmaDecoderContext* context, int32_t* frames, int32_t a, int32_t b);
using WmaFftFn = void (*)(int32_t ignored, int32_t* data, int32_t m, int32_t direction);
using WmaDctIvFn = uint32_t (*)(int32_t* data, int32_t scale, uint32_t* magnitude, int32_t n, WmaFftFn fft,
                                int32_t passed);
using WmaPutSampleFn = void (*)(int32_t value, uint8_t* buffer, const WmaAudioObject* audio, int32_t index);
// The generic reader needs the container's bytes and the valid bits; the format-specific ones ignore them.
using WmaGetSampleFn = int32_t (*)(const uint8_t* buffer, int32_t containerBytes, int32_t bitsPerSample,
                                   int32_t index);

// Output sample format codes with sample routines of their own.
inline constexpr int32_t kWmaPcmFloat = 0;
inline constexpr int32_t kWmaPcm16In2 = 61;  // '='
inline constexpr int32_t kWmaPcm20In3 = 78;  // 'N'
inline constexpr int32_t kWmaPcm24In3 = 94;  // '^'

struct WmaAudioObject {
    WmaDecoderContext* owner = nullptr;

    // Stream format and derived values.
    int32_t packetOffsetBits = 0;
    int32_t packetBits = 0;
    uint16_t channels = 0;
    uint16_t layoutChannels = 0;
    uint16_t sourceChannels = 0;
    int32_t noiseSubstitution = 0;
    uint32_t bitsPerSampleQ27 = 0;
    uint32_t weightedBitsPerSampleQ27 = 0;
    int32_t version = 0;
    int32_t variant = 0;  // stored, read by nobody
    uint32_t encodeOptions = 0;
    uint32_t advancedEncodeOptions = 0;
    int32_t advancedEncodeOptions2 = 0;
    int32_t sampleRate = 0;
    int32_t bytesPerSecond = 0;
    int32_t containerBytes = 2;
    int32_t containerBits = 16;
    int32_t pcmFormatCode = kWmaPcm16In2;
    int32_t floatOutput = 0;
    uint32_t channelMask = 0;
    uint32_t layoutChannelMask = 0;
    uint32_t sourceChannelMask = 0;
    int16_t lfeChannel = -1;
    uint16_t bitsPerSample = 16;
    int32_t validSampleMin = 0;
    int32_t validSampleMax = 0;
    int32_t superframes = 0;
    int32_t variableSubframes = 0;
    int32_t lpcPerSubframe = 0;
    int32_t maxSubframes = 1;
    int32_t minSubframeWindow = 0;
    int32_t minSubframeSize = 0;
    int32_t minSubframeQuarter = 0;
    int32_t sizeLevelCount = 0;
    int32_t frameSizeLog2 = 0;
    int32_t windowLength = 0;
    int32_t frameSize = 0;
    int32_t halfFrameSize = 0;
    int32_t lowCutoff = 0;
    int32_t highCutoff = 0;
    int32_t frameLowCutoff = 0;
    int32_t frameHighCutoff = 0;
    int32_t exponentCoding = 0;
    int32_t coefficientTableSet = 0;
    float noiseMultiplier = 0.04f;
    int32_t quantStep = 64;
    int32_t v1NormScale = 0;
    int32_t lowBin220 = 0;
    float noiseStartFrequency = 0.0f;
    int32_t firstNoiseBand = 0;
    int32_t noiseStartBin = 0;
    int32_t noiseParameter = 1;
    int32_t levelBits = 9;   // bits of an escaped level (set per subframe from the quantisation step)
    int32_t levelMax = 511;  // the largest level they hold
    int32_t reservedOne = 1;
    int32_t rateShiftDown = 0;
    int32_t rateShiftUp = 0;
    int32_t transformRate = 0;
    int32_t rateShift = 0;
    int32_t reducedTransform = 0;
    int32_t outputWindowLength = 0;
    int32_t outputFrameSize = 0;
    int32_t outputCutoff = 0;
    int32_t proCoefficients = 0;
    int32_t frameLengthPrefix = 0;
    int32_t longPacketHeader = 0;
    int32_t blockAlignBytesWidth = 0;
    int32_t packetBitsWidth = 0;
    int32_t blockAlignBytes = 0;
    int32_t dynamicRangeControl = 0;
    int32_t encodeOption100 = 0;
    int32_t monoSource = 0;
    int32_t pureLosslessShift = 0;
    int32_t coefficientGuardBits = 0;
    int32_t baseLayerOnly = 0;
    int32_t lossless = 0;
    int32_t skipFexRebuild = 0;
    int32_t skipChexMix = 0;

    // Extension layers selected by the advanced options.
    int32_t extensionMode = 0;
    int32_t fexMode1 = 0;
    int32_t fexMode23 = 0;
    int32_t fexPresent = 0;
    int32_t fexFullRange = 0;  // the frequency extension covers the whole transform, LFE included
    int32_t tiledFex = 0;
    int32_t chexOn = 0;
    int32_t extTilesOn = 0;
    int32_t extensionBuffers = 0;
    int32_t extensionLayer = 0;
    int32_t tiledFexActive = 0;
    int32_t chexActive = 0;
    int32_t fexActive = 0;
    int32_t enhancementPresent = 0;
    int32_t freshStart = 0;
    int32_t fexBypassAllowed = 0;
    int32_t extPosition = 0;

    // Decoding state the resets touch.
    int32_t startupState = 0;
    int32_t frameCounter = 0;
    int32_t frameIndex = 0;
    int32_t vectorCountCoded = 0;
    int32_t pcmReadPosition = 0;
    int32_t pcmWritePosition = 0;
    int32_t losslessReadPosition = 0;
    uint16_t savedChannels = 0;
    uint32_t savedChannelMask = 0;
    int32_t layoutActive = 0;
    int32_t channelShift = 0;
    // The version-3 kernels of the vector level chosen when the object is made (WmaProKernels.h).
    const WmaProKernels* proKernels = nullptr;

    // Frame and subframe state of the decode driver and the subframe decoders.
    int32_t tileIndex = 0;
    int32_t subframeCount = 0;         // subframes reconstructed since set-up
    int32_t subframeChannelCount = 0;  // channels of the current subframe, listed in subframeChannels
    int32_t codedLimit = 0;            // the largest codedLength of the subframe's channels
    int32_t exponentBlockSize = 0;     // subframe size at which the exponents in use were sent
    WmaFraction quantStepGain;         // 10^(quantStep / 20)
    int32_t sampleIndex = 0;           // coefficient position of the coefficient readers
    int32_t symbolRun = 0;             // the run-level symbol just read
    int32_t symbolLevel = 0;
    int32_t symbolSign = 0;  // 0 positive, -1 negative
    int32_t frameLength = 0;
    // Version-3 subframe header.
    int32_t extensionBitLength = 0;  // bits of tile extension data stored for the extension layer
    // The coefficient bitmap row of the channel being decoded (extension buffers only): one bit per
    // position, set where a nonzero coefficient was stored.
    uint8_t* currentMask = nullptr;
    uint8_t dynamicRangeByte = 0;
    int32_t startTrimPresent = 0;
    int32_t startTrim = 0;
    int32_t endTrimPresent = 0;
    int32_t endTrim = 0;
    int32_t losslessFrameLimit = 0;
    int32_t startDelayComputed = 0;
    int32_t peakTablePending = 0;
    // Spectral peaks: the most peaks a channel keeps (its list holds 32), and the level table the
    // frame's first peak read chose.
    int32_t maxPeaks = 32;
    const int32_t* peakLevelTable = nullptr;
    int32_t peakLevelCount = 0;

    // The frame's tiles in order, and the extension step that follows the current one.
    int32_t tileCount = 0;
    int32_t stepChex = 0;
    int32_t stepFex = 0;
    int32_t stepTiledFex = 0;
    int32_t stepLayerA = 0;
    int32_t stepLayerB = 0;
    int32_t extStepsDone = 0;
    int32_t extLayerPendingA = 0;

    // Buffers sized from the parameters (WmaAudioMemory.cpp).
    int32_t sampleMax = 0;
    int32_t sampleMin = 0;
    AlignedBuffer<uint16_t> channelOutputCounts;
    AlignedBuffer<int32_t> channelSamplesDecoded;
    AlignedBuffer<int32_t> startDelay;
    AlignedBuffer<int32_t> channelWordsA;
    AlignedBuffer<int32_t> channelWordsB;
    int32_t reconChannelLength = 0;
    int32_t reconTotalLength = 0;
    AlignedBuffer<int32_t> reconBuffer;
    AlignedBuffer<int32_t> reducedScratch;
    AlignedBuffer<int32_t> levelBandCounts;
    AlignedBuffer<int32_t> levelBandEdges;  // 29 per level
    uint8_t*** bandMaps = nullptr;          // version 3: sizeLevelCount x sizeLevelCount maps of 28 bytes
    AlignedBuffer<int32_t> levelLowBins;
    AlignedBuffer<int32_t> scaleFactorStore;       // 28 per channel
    AlignedBuffer<int32_t> savedScaleFactorStore;  // 28 per channel
    AlignedBuffer<int32_t> levelFirstNoiseBands;
    AlignedBuffer<uint8_t> noiseBandFlagStore;   // channels x bands
    AlignedBuffer<WmaFraction> bandGainStore;    // channels x bands
    AlignedBuffer<int32_t> noiseBandPowerStore;  // channels x bands
    AlignedBuffer<int32_t> transformAccumulators;
    AlignedBuffer<int32_t*> transformInputs;
    AlignedBuffer<int32_t> proChannelWordsA;
    AlignedBuffer<int32_t> proChannelWordsB;
    AlignedBuffer<int16_t> subframeChannels;
    AlignedBuffer<int16_t> channelIndexScratch;
    AlignedBuffer<uint32_t> lpcWeights;  // a row per channel, only without exponent coding
    AlignedBuffer<int32_t> tileChannelEnd;
    AlignedBuffer<int32_t> tileChannelIndex;
    AlignedBuffer<int32_t> tileList;           // 8 words per scheduled tile
    AlignedBuffer<int32_t> channelExtRecords;  // 23 words per channel

    // The current subframe size's band layout (level 0 after set-up), and the most bands any size has.
    int32_t maxBandCount = 0;
    int32_t bandCount = 0;
    const int32_t* bandEdges = nullptr;

    WmaChannelState* channelStates = nullptr;  // the context's channel array
    int32_t channelGroupCount = 0;
    void* channelGroups = nullptr;  // the context's channel-transform records

    // Routine table, in record order. The overlap and the inverse quantisation are called by the
    // version that reconstructs, and the channel extension's routines sit in Pro's slot table
    // (`WmaExtSlotTable.h`), so none of them has an entry here.
    int32_t unnamedSlot = 0;
    WmaProCoefficientFn proCoefficientDecoder = nullptr;
    WmaEmitPcmFn emitPcm = nullptr;
    WmaPcmHookFn pcmHook = nullptr;
    WmaDctIvFn transformDctIV = nullptr;
    WmaFftFn fft = nullptr;
    WmaPutSampleFn putSample = nullptr;
    WmaGetSampleFn getSample = nullptr;
    // The vector level's kernels (WmaKernels.h), chosen once when the object is made; never null in
    // an object the set-up made.
    const WmaKernels* kernels = nullptr;

    // What differs by version, with the state only that version keeps: made by set-up from the format
    // tag (WmaVersion.h), one per decoder, released with the object.
    std::unique_ptr<WmaVersion> stages;

    // Both out of line, where the version is complete (WmaAudioMemory.cpp).
    WmaAudioObject();
    ~WmaAudioObject();
    WmaAudioObject(const WmaAudioObject&) = delete;
    WmaAudioObject& operator=(const WmaAudioObject&) = delete;
};

// A count of samples at the coded rate, at the output rate (shifted by rateShift down or up).
inline int32_t wma_to_output_rate(const WmaAudioObject& audio, int32_t samples) {
    if (audio.rateShiftDown != 0) return samples >> audio.rateShift;
    if (audio.rateShiftUp != 0) return samples << audio.rateShift;
    return samples;
}

// A count of coefficients in the reconstruction windows: smaller when the transform itself produces
// the reduced rate, larger when the output rate is higher.
inline int32_t wma_to_window_size(const WmaAudioObject& audio, int32_t samples) {
    if (audio.reducedTransform != 0) return samples >> audio.rateShift;
    if (audio.rateShiftUp != 0) return samples << audio.rateShift;
    return samples;
}

// Output sizes of the subframes (WmaSubframeSetup.cpp).
void audio_object_output_sizes(WmaAudioObject& audio, int32_t firstSubframeOutputSize);
void channel_output_sizes(const WmaAudioObject& audio, WmaChannelState& channel);

}  // namespace codecpack::wma
