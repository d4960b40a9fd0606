// The decoding engine's top record: it owns the audio object, the channel states, both bit readers
// and every conversion buffer, and keeps the resumable position of every parser. The helpers below
// (WmaContextSetup.cpp) create it, return it to its defaults, allocate and point the per-channel
// structures and check and derive PCM formats.
#pragma once

#include <cstdint>
#include <memory>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaChannelTransform.h"
#include "WmaHuffman.h"
#include "WmaMemory.h"
#include "WmaObserver.h"
#include "WmaRecords.h"

namespace codecpack::wma {

struct WmaTableSet;
struct WmaFoldDown;
struct WmaDrcState;
struct WmaCodeTable;

// Routine slots of the context; the stage named beside each fills it.
using WmaChannelRoutineFn = int32_t (*)(WmaDecoderContext* context, WmaChannelState* channel);
using WmaInputPacketFn = int32_t (*)(WmaDecoderContext& context, const WmaInputPacket& packet);

// Where the frame driver stands between calls; the stream layer keeps a copy of it.
enum class WmaDecodeState : int32_t {
    kIdle = 0,           // nothing to do: the input has ended, or the last step failed
    kNeedsInput = 1,     // the next portion of the stream is wanted
    kReadyToDecode = 2,  // input is held and the next frame can be decoded
    kFramesWaiting = 3,  // decoded sample frames wait to be copied out
};

struct WmaDecoderContext {
    std::unique_ptr<WmaAudioObject> audio;
    std::unique_ptr<WmaChannelState[]> channels;
    int32_t channelArrayCount = 0;
    AlignedBuffer<int32_t> channelScratch;  // two words per coded channel
    AlignedBuffer<WmaTileRecord> tileRecords;
    AlignedBuffer<uint8_t> tileBytes;
    int32_t discontinuity = 0;
    int16_t packetFrames = 0;
    int16_t packetNewFrameBit = 0;
    int32_t seekableSeen = 0;
    int32_t frameState = 0;
    int32_t subframeState = 0;
    int32_t tileHeaderState = 0;
    int32_t cdlmsParseState = 0;
    int32_t cdlmsCoefState = 0;
    int32_t frameHeaderState = 0;
    int32_t coefficientPhase = 0;
    int32_t extensionBitsLeft = 0;
    int32_t skipBits = 0;
    int32_t channelParseState = 0;
    int32_t residueState = 0;
    int32_t firstSampleState = 0;
    int32_t firstSampleHighBit = 0;
    int32_t groupParseState = 0;
    int32_t ungroupedChannels = 0;
    int32_t layeredGroups = 0;
    int32_t angleCount = 0;
    int32_t signCount = 0;
    int32_t groupIndex = 0;
    AlignedBuffer<WmaChannelTransformRecord> channelTransform;
    AlignedBuffer<int32_t> channelTransformMatrices;
    int32_t scaleFactorEscape = 0;
    int32_t sharedTiling = 0;
    int32_t stepModifierBits = 0;
    int32_t quantStepEscapeSign = 0;
    int32_t quantStepEscaping = 0;
    uint8_t pureLosslessBlock = 0;
    int16_t coefLoopIndex = 0;
    int16_t lpcLoopIndex = 0;
    int16_t channelLoopIndex = 0;
    int16_t itemLoopIndex = 0;
    int16_t timeStampRun = 0;
    int32_t timeStampPending = 0;
    int32_t timeStampApplied = 0;
    int32_t startupFrames = 0;
    int64_t lastTimeStamp = 0;
    int64_t nextTimeStamp = 0;
    uint64_t outputSamples = 0;
    AlignedBuffer<int32_t> perChannelWords;
    uint16_t riceParameter = 0;
    uint32_t residueQuotient = 0;
    int32_t escapeBits = 0;
    int32_t residueRemainder = 0;
    int32_t lastTileOfFrame = 0;
    int16_t subframesDecoded = 0;
    WmaBitReader bitReader;
    int16_t runBits = 0;
    int32_t rateDoubled = 0;
    int32_t rateLower = 0;
    int32_t rateConvert = 0;
    int32_t resampleNum = 0;
    int32_t resampleDen = 0;
    uint32_t outputSampleRate = 0;
    int32_t resamplePhase = 0;
    AlignedBuffer<int32_t> resampleState1;
    AlignedBuffer<int32_t> resampleState2;
    int32_t channelConvert = 0;
    // The last block's down-mix was done as its samples were written (WmaProOutput.cpp).
    int32_t mixedAtEmit = 0;
    // The last block was written at 16 bits straight from the windows, so nothing is left to shift.
    int32_t emittedAt16 = 0;
    int32_t to16Bits = 0;
    uint32_t outputChannels = 0;
    uint32_t outputChannelMask = 0;
    int32_t outputContainerBytes = 0;
    // Where the output chain runs when the caller's buffer holds the delivered frames but not their
    // source width and channels (set up only when the chain can outgrow its output).
    AlignedBuffer<uint8_t> outputScratch;
    int32_t downmixRows = 0;
    int32_t** downmixMatrix = nullptr;
    float** downmixWork = nullptr;
    // What the two matrices point into (WmaProMix.cpp).
    AlignedBuffer<int32_t> downmixWords;
    AlignedBuffer<int32_t*> downmixRowPointers;
    AlignedBuffer<float> downmixWorkWords;
    AlignedBuffer<float*> downmixWorkRowPointers;
    AlignedBuffer<int32_t> mixBufferA;
    AlignedBuffer<int32_t> mixBufferB;
    int16_t outputBits = 0;
    float outputGain = 1.0f;
    std::unique_ptr<WmaBitReader> secondBitReader;
    int32_t extensionBytesStored = 0;
    int32_t extensionStoreOff = 0;
    int32_t foldDownFilter = 0;
    int32_t foldDownReady = 0;
    void* foldDownState = nullptr;
    const float* foldDownMatrix = nullptr;  // the designed fold-down's rows (3 x channels), when designed
    std::shared_ptr<WmaFoldDown> foldDown;  // the design (WmaFoldDown.h)
    int32_t foldDownParam = 0;
    int32_t postMatrixState = 0;
    int32_t postMatrixPresent = 0;
    int32_t postMatrixExplicit = 0;
    AlignedBuffer<int32_t> proMatrixA;
    int32_t postMatrixIndex = 0;
    int32_t postMatrixPresentPrev = 0;
    AlignedBuffer<int32_t> proMatrixPrev;
    AlignedBuffer<int32_t> proMatrixC;
    int32_t drcReady = 0;
    std::shared_ptr<WmaDrcState> drc;  // the dynamic range control (WmaDrc.h), made at the first retrieval
    WmaOutputOptions options;
    int16_t callSideValue = 0;
    WmaChannelRoutineFn standardCoefficientDecoder = nullptr;
    WmaChannelRoutineFn proCoefficientReset = nullptr;
    int32_t coefPhase = 0;
    int32_t escapeState = 0;
    int32_t vectorSlot = 0;
    int32_t zeroRun = 0;
    int32_t runLevelSwitch = 0;
    int32_t vectorValues[8] = {};
    int32_t escapeHigh = 0;
    int32_t vectorCount = 0;
    int32_t coefBandIndex = 0;
    int32_t coefIndexCount = 0;
    int32_t quadEscape = 0;
    int32_t pairEscape = 0;
    int32_t singleEscape = 0;
    int32_t runLevelThreshold = 0;
    int32_t tableChoiceStart[4] = {};
    int32_t tableChoiceBands[4] = {};
    int32_t tableChoice[4] = {};
    const WmaCodeTable* quadTable = nullptr;
    const WmaCodeTable* pairTable = nullptr;
    const WmaCodeTable* singleTable = nullptr;
    const WmaCodeTable* runLevelChoice = nullptr;
    const WmaCodeTable* runLevelChoice2 = nullptr;
    // The masked coefficient variant's last placed position, kept between its two phases.
    int32_t maskedPosition = 0;
    // Counters of the channel-group parser (angles and signs read so far).
    int32_t groupItemIndex = 0;
    int32_t bandFlagState = 0;
    int32_t tileExtensionBits = 0;  // bits of extension data the current tile announced (0: none)  // 0
                                    // start, 1 the flags past the first 23, 2 done
    WmaDecodeState decodeState = WmaDecodeState::kIdle;
    int32_t firstFrame = 0;
    int32_t pendingFrames = 0;
    int32_t useSecondReader = 0;
    int32_t outputFailed = 0;
    WmaInputPacketFn inputPacket = nullptr;

    // The code tables this decoder works with, and the run-level pair (plain, sum/difference) of the
    // stream's coefficient table set.
    const WmaTableSet* tables = nullptr;
    const WmaCodeTable* runLevelTables[2] = {};
    // Each of the pair's two-pair lookups (empty when the table is absent).
    AlignedBuffer<WmaRunLevelPairs> runLevelPairs[2];

    // Side information for tests; null in normal use.
    const WmaObserver* observer = nullptr;

    WmaDecoderContext() = default;
    WmaDecoderContext(const WmaDecoderContext&) = delete;
    WmaDecoderContext& operator=(const WmaDecoderContext&) = delete;
};

}  // namespace codecpack::wma
