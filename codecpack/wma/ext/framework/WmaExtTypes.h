// The data model of the version-3 extension layers: the extension tile ring and its tiles, the
// reference-counted parameter sets the tiles carry, the channel-extension and frequency-extension
// states, and the slots through which the extension control layer calls the layers. The extension a
// Pro decoder owns holds one of each (WmaExtension.h); the layers fill in their own parts.
#pragma once

#include <cstdint>
#include <memory>

#include "WmaExtSlotTable.h"
#include "WmaFexApply.h"
#include "WmaFexConfig.h"
#include "WmaFexLayout.h"
#include "WmaFexRebuild.h"
#include "WmaFexSetup.h"
#include "WmaFexTile.h"
#include "WmaFexTileFlags.h"
#include "WmaFexValues.h"
#include "WmaFraction.h"
#include "WmaHuffman.h"
#include "WmaMemory.h"

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;
struct WmaDecoderContext;
struct WmaExtTile;
struct WmaChexState;

inline constexpr int32_t kWmaNoTrimEnd = -0x40000000;

// Tile flags.
inline constexpr uint32_t kExtTileFilled = 0x1;
inline constexpr uint32_t kExtTileChexParams = 0x4;     // channel-extension parameters present
inline constexpr uint32_t kExtTileHasNext = 0x8;        // a successor tile exists
inline constexpr uint32_t kExtTileLast = 0x10;          // last tile of the stream
inline constexpr uint32_t kExtTileChexMissing = 0x20;   // channel-extension data missing
inline constexpr uint32_t kExtTileFexPresent = 0x80;    // frequency-extension data present
inline constexpr uint32_t kExtTileFexSkipped = 0x100;   // frequency extension skipped for the tile
inline constexpr uint32_t kExtTileFexDropped = 0x800;   // frequency-extension parameters dropped
inline constexpr uint32_t kExtTileFexCarried = 0x2000;  // frequency-extension parameters carried over

// One channel-extension parameter set of the ring's pool. Tiles hold it by reference count; the
// value arrays are rows of three arrays of codedChannels x maxBands words, and the gain
// representation shares the storage of the first two.
struct WmaChexParams {
    int32_t refCount = 0;
    uint32_t phaseFlagNot = 0;  // 0 or 1: the mixing's normalisation rule; other values none
    uint32_t extraIndex = 0;
    uint32_t extraBits2 = 0;  // 0..3: decorrelation delays
    int32_t configIndex = 0;
    int32_t configFlag = 0;
    int32_t bandCount = 0;
    int32_t secondValue = 0;
    int32_t* bandCodedFlags = nullptr;  // maxBands words
    int32_t headerBit = 0;
    int32_t* levelB = nullptr;  // Q22 per band
    int32_t* ratioB = nullptr;
    int32_t* phase = nullptr;
    int32_t* gainA1 = nullptr;  // shares levelB's storage
    int32_t* gainA2 = nullptr;  // shares ratioB's storage
    int32_t modeLevelB = 0;     // prediction modes: 0 absolute, 1 frequency, 2 time
    int32_t modeRatioB = 0;
    int32_t modePhase = 0;
    int32_t modeGainA1 = 0;
    int32_t modeGainA2 = 0;
    int32_t taken = 0;           // set when the set is filled
    int32_t configSnapshot = 0;  // 0: levelB/ratioB/phase values; else gainA1/gainA2/phase

    // Storage.
    int32_t rows = 0;     // codedChannels
    int32_t columns = 0;  // maxBands
    AlignedBuffer<int32_t> values[3];
    AlignedBuffer<int32_t> codedFlagStore;
};

// One channel's (or channel group's) record of a frequency-extension tile parameter set: slices of
// per-band arrays and the words beside them.
struct WmaFexTileChannel {
    WmaFraction* fexNormGain = nullptr;
    int32_t* fexNormIndex = nullptr;
    int32_t fexNormMode = 0;
    WmaFraction* fexGain = nullptr;
    WmaFraction* fexGainB = nullptr;
    int32_t* fexGainIndex = nullptr;
    int32_t fexBaseIndex = 0;
    int32_t fexGainMode = 0;
    int32_t* fexBandMode = nullptr;
    int32_t* fexValuesA = nullptr;  // also the band source positions the next tile predicts from
    int32_t* fexValuesB = nullptr;
    int32_t* fexBandParam1 = nullptr;
    int32_t* fexBandParam2 = nullptr;
    int32_t* fexBandParam3 = nullptr;
};

// One frequency-extension parameter set of the ring's pool (one per tile of a frame at most). Pool
// entry 0 owns the arrays; every later entry points at entry 0's.
struct WmaFexTileParams {
    int32_t bandCount = 0;
    int32_t subBandCount = 0;
    int32_t thirdCount = 0;
    int32_t rangeStart = 0;
    int32_t* bandWidths = nullptr;
    int32_t* subBandWidths = nullptr;
    int32_t* thirdWidths = nullptr;
    int32_t final = 0;  // the last set of its frame
    int32_t channelCount = 0;
    WmaFexTileChannel* channels = nullptr;

    // Storage (entry 0 only).
    AlignedBuffer<int32_t> widthStore;  // the three width lists
    AlignedBuffer<WmaFexTileChannel> channelStore;
    AlignedBuffer<WmaFraction> fractionStore;
    AlignedBuffer<int32_t> wordStore;
};

// One extension tile (an empty slot has sequence -4 x capacity).
struct WmaExtTile {
    int32_t start = 0;          // sample position: previous tile's start + its size
    int32_t offsetInFrame = 0;  // sum of the sizes of the frame's earlier tiles
    int32_t sequence = 0;       // chain number: one more than the tile in the slot before it
    int32_t validStart = 0;     // first output sample that survives the start trim (0..size)
    int32_t validEnd = 0;       // end of the valid output (size; lowered at the end of the stream)
    int32_t indexInFrame = 0;
    uint32_t flags = 0;
    uint32_t channelMask = 0;
    int32_t prevSize = 0;
    int32_t size = 0;
    int32_t nextSize = 0;                     // 0 until known; equal tiling writes 0
    int32_t* channelWords = nullptr;          // one word per channel (frequency extension)
    int32_t groupCount = 0;                   // channel-extension groups of the tile
    uint32_t* groupMasks = nullptr;           // one channel mask per group (with the channel extension)
    int32_t chexCoded = 0;                    // channel-extension parameters were coded for this tile
    int32_t paramAge = 0;                     // tiles since the channel-extension parameters were last coded
    WmaChexParams* chexParams = nullptr;      // reference counted
    WmaChexParams* chexParamsNext = nullptr;  // reference counted
    int32_t frameFlag = 0;  // AND of the per-frame flag bytes of the base tiles the tile covers
    int32_t cutoffHz = 0;   // lowest cut-off of the base tiles the tile covers
    WmaFexTileParams* fexParams = nullptr;
};

using WmaExtReleaseHookFn = void (*)(void* decoderContext, WmaExtTile* tile);
using WmaExtFexTileHookFn = int32_t (*)(WmaAudioObject* audio, WmaExtTile* tile);

// The ring of extension tiles: a second time grid on which the base decoder's output is cut,
// transformed again, modified by the channel and frequency extensions and overlap-added.
struct WmaExtTileRing {
    WmaAudioObject* audio = nullptr;
    void* decoderContext = nullptr;
    int32_t* channelReady = nullptr;  // samples reconstructed per channel, not yet handed out
    int32_t outputAvailable = 0;
    WmaExtTile* tiles = nullptr;
    int32_t capacity = 0;
    WmaChexParams* chexPool = nullptr;
    int32_t chexPoolSize = 0;
    int32_t chexPoolCursor = 0;
    WmaFexTileParams* fexPool = nullptr;
    int32_t fexPoolSize = 0;
    int32_t maxTileWindow = 0;
    int32_t maxTileSize = 0;
    int32_t empty = 1;
    int32_t ending = 0;
    int32_t writeIndex = 0;  // slot of the next tile to add (committed)
    int32_t frameIndex = 0;  // first tile of the frame being decoded
    int32_t reconIndex = 0;  // next tile to reconstruct
    int32_t joinIndex = 0;
    int32_t fexAssignIndex = 0;
    int32_t fexDoneIndex = 0;
    int32_t fexIndex = 0;  // first tile still waiting for its frequency-extension parameters
    int32_t reconCount = 0;
    int32_t doneIndex = 0;
    int32_t tilesAdded = 0;
    int32_t frameTileCount = 0;
    int32_t joinCount = 0;
    int32_t fexAssigned = 0;
    int32_t tilesPerFrame[4] = {};
    int32_t historyIndex = 0;
    int32_t fexAssignedSeen = 0;
    int32_t fexAssignedPending = 0;
    // Tile counts (not channel counts) written with the frequency-extension tile flags.
    int32_t fexChannelsCoded = 0;
    int32_t fexChannelsCarried = 0;
    int32_t fexCurrent = 0;  // the waiting tile being handled (index from fexIndex)
    int32_t doneCount = 0;
    int32_t frameTiled = 0;
    int32_t outputLead = 0;  // maxTileSize x 3/2 + frameSize/2
    int32_t outputSpan = 0;  // outputLead + frameSize
    int32_t sharedLength = 0;
    int32_t* channelBufferPos = nullptr;  // position of index 0 of each channel's input buffer
    int32_t* channelInputPos = nullptr;   // position up to which the base decoder has delivered
    int32_t outputPos = 0;
    int32_t tilingMode = 0;  // 0 equal tiles, 1 from the base-tile sizes, 2 from unit flags
    int32_t unitCount = 0;
    int32_t maxTiles = 0;
    int32_t minTileSize = 0;
    int32_t* unitFlags = nullptr;  // 2 x maxTiles words; 1 = two half tiles
    int32_t unitFlagCount = 0;     // flags read for the frame
    int32_t endTrim = 0;
    int32_t nextStart = 0;
    int32_t nextEnd = 0;
    int32_t reconPos = 0;
    WmaExtReleaseHookFn releaseHook = nullptr;
    WmaExtFexTileHookFn fexTileHook = nullptr;
    int64_t shiftTotal = 0;
    int32_t tilingError = 0;
    // Output before this position is dropped by the stream's start trim, however many frames the
    // trim spans (kWmaNoTrimEnd: none).
    int32_t trimEnd = 0;
    // Tiles laid before the stream's first frame (a start trim below half a frame keeps output from
    // before the first frame's tiles); the frame that laid them counts their output.
    int32_t leadTiles = 0;

    // Storage.
    int32_t channels = 0;
    int32_t inputWords = 0;  // length of each channel's extension input buffer
    AlignedBuffer<WmaExtTile> tileStore;
    AlignedBuffer<int32_t> channelWordStore;  // 5 words per channel, then per-tile channel words
    AlignedBuffer<uint32_t> groupMaskStore;
    AlignedBuffer<int32_t> unitFlagStore;
    std::unique_ptr<WmaChexParams[]> chexPoolStore;
    std::unique_ptr<WmaFexTileParams[]> fexPoolStore;
};

// A uniform quantiser of the channel extension, with the code descriptors of its three coding modes.
struct WmaChexCodeDesc {
    const WmaCodeTable* table = nullptr;
    int32_t count = 0;
    int32_t args[5] = {};
    int32_t resolution = 0;
    int32_t lowMask = 0;
    int32_t highMask = 0;
};

struct WmaChexQuantiser {
    int32_t offset = 0;
    int32_t step = 0;
    int32_t wrapCount = 0;
    int32_t upper = 0;  // high bound - step
    int32_t indexBits = 0;
    int32_t truncatedCount = 0;
    int32_t flags = 0;
    int32_t minIndex = 0;
    int32_t maxIndex = 0;
    WmaChexCodeDesc codes[3];
};

// The decorrelation history of the channel extension, in a fixed band layout.
struct WmaChexHistory {
    WmaAudioObject* audio = nullptr;
    int32_t historyChannels = 0;
    int32_t historyLength = 0;
    int32_t historyBands = 0;
    AlignedBuffer<int32_t> historyBandSizes;
    AlignedBuffer<int32_t> historyBandEnds;
    AlignedBuffer<int32_t> rotation;  // 3 words per channel
    AlignedBuffer<int32_t*> slots;    // 30 per channel
    int32_t storageWords = 0;
    AlignedBuffer<int32_t> storage;
    int32_t bandsAll = 0;
    int32_t bandsBelow10k = 0;
    int32_t bandsBelow5k = 0;
    int32_t wordsAll = 0;
    int32_t wordsBelow10k = 0;
    int32_t wordsBelow5k = 0;
};

// The channel-extension state (zeroed at allocation).
struct WmaChexState {
    WmaAudioObject* audio = nullptr;
    int32_t bandCount = 0;
    int32_t band = 0;
    int32_t bandTotal = 0;
    int32_t* bandWidths = nullptr;  // the current layout (the parsing calls them chexBandWidths)
    int32_t* prevBandWidths = nullptr;
    int32_t* bandStarts = nullptr;
    int32_t codedStart = 0;
    int32_t layoutTotal = 0;
    int32_t maxBands = 0;
    int32_t baseCount = 0;
    const int16_t* baseSizes = nullptr;
    uint32_t* groupMasks = nullptr;  // per channel: mask of the group it leads (0 for non-leaders)
    int32_t groupCount = 0;
    uint32_t* groupList = nullptr;  // per channel
    WmaExtTile* currentTile = nullptr;
    WmaExtTile* prevTile = nullptr;
    int32_t codedChannels = 0;  // channels / 2
    int32_t configIndex = 0;
    int32_t configIndexBits = 3;
    int32_t configFlag = 0;
    int32_t secondValue = 0;
    int32_t configCoded = 0;
    int32_t secondCoded = 0;
    int32_t maxSecond[4] = {};
    int32_t maxSecondSlot = 0;
    int32_t secondValueMax = 0;
    int32_t historyPerChannel = 1;
    int32_t mixGain = 0;  // Q22
    int32_t mode0Limit = 0;
    int32_t mode1Limit = 0;
    int32_t energyScale = 0;
    WmaExtTile* propagateTile = nullptr;
    WmaChexHistory* history = nullptr;
    int64_t* bandEnergy = nullptr;
    int32_t* bandCoefs = nullptr;  // maxBands x 12 words
    int32_t intraTile = 0;
    int32_t poolUnit = 0;
    int32_t noParams = 0;
    int32_t pendingTiles = 0;
    int32_t frameWord = 0;  // per-frame word cleared when a frame is tiled
    // The last configuration's per-set words, handed to every new parameter set, and the number of
    // groups that found a leader (for the frequency extension).
    uint32_t phaseFlagNot = 0;
    uint32_t extraBits2 = 0;
    uint32_t extraIndex = 0;
    int32_t leaderCount = 0;
    int32_t coefRow = -1;  // the parameter row whose band coefficients bandCoefs holds
    const int32_t* bandCountTable = nullptr;
    const int32_t* baseCountTable = nullptr;
    const int16_t* const* baseSizeTable = nullptr;

    // The frame's configuration (read by the extension control layer).
    int32_t configWord = 0;  // 1 selects mode A
    int32_t gainIndex = 0;   // normalisation gain index
    int32_t phaseBitMode = 0;
    int32_t normIndex = 0;
    int32_t extraBits2Mode = 0;
    int32_t noPhase = 0;
    int32_t levelResolution = 0;
    int32_t phaseIndex = 0;
    int32_t ratioIndex = 0;
    int32_t extraIndexMode = 0;
    int32_t extraIndexCount = 0;
    int32_t phaseBitModeCount = 0;  // range of phaseBitMode
    int32_t extraBits2ModeCount = 0;
    int32_t gainIndexBits = 0;
    int32_t normIndexBits = 0;
    int32_t valueIndexBits = 0;  // common width of levelResolution, phase and ratio indexes

    // Per-frame quantisers and the parsing's running values.
    int32_t chexMode = 0;  // 0x40 mode A, 0x20 mode B
    WmaChexQuantiser quantA;
    WmaChexQuantiser quantPhase;
    WmaChexQuantiser quantB;
    int32_t prevLevelB = 0;
    int32_t prevRatioB = 0;
    int32_t prevPhase = 0;
    int32_t prevGainA1 = 0;
    int32_t prevGainA2 = 0;
    int32_t* bandLevelB = nullptr;
    int32_t* bandRatioB = nullptr;
    int32_t* bandPhase = nullptr;
    int32_t* bandGainA1 = nullptr;
    int32_t* bandGainA2 = nullptr;
    int32_t configSnapshot = 0;

    // Storage the channel extension allocates.
    AlignedBuffer<int32_t> wordStore;
    AlignedBuffer<int64_t> energyStore;
    std::unique_ptr<WmaChexHistory> historyStore;
};

// The frequency-extension state (the extension's `fex`, WmaExtension.h).
struct WmaFexState {
    WmaAudioObject* audio = nullptr;
    int32_t version = 0;   // 1, 2 or 3: the extension mode
    int32_t fromBase = 0;  // 1 while an extension tile is rebuilt
    WmaExtTile* fexTile = nullptr;
    int32_t maxBands = 0;
    int32_t fexMaxGroups = 0;
    int32_t gainCount = 0;
    int32_t gainCountPrev = 0;
    int32_t gainUnit = 0;
    int32_t gainIndex = 0;
    int32_t savedGainIndex = 0;
    int32_t gainIndexLimit = 0;
    int32_t gainDifferential = 0;
    int32_t gainFracAdjust = 0;
    int32_t gainExtraBits = 0;
    int32_t firstGainOfTile = 0;
    int32_t firstBandOfChannel = 0;
    int32_t rangeCount = 0;
    int32_t rangeCountPrev = 0;
    int32_t rangeUnit = 0;
    int32_t rangeLevels = 0;
    int32_t rangeBits = 0;
    int32_t windowBelow = 0;
    int32_t windowAbove = 0;
    int32_t windowSize = 0;
    int32_t windowBits = 0;
    int32_t outsideCount = 0;
    int32_t outsideBits = 0;
    int32_t outsideThreshold = 0;
    int32_t* bandStarts = nullptr;
    int32_t* bandWidths = nullptr;
    int32_t bandCount = 0;
    int32_t* subBandWidths = nullptr;
    int32_t subBandCount = 0;
    int32_t* thirdWidths = nullptr;
    int32_t thirdCount = 0;
    int32_t rangeStart = 0;
    WmaFraction* bandNorms = nullptr;
    WmaFraction* noiseNorms = nullptr;
    uint8_t* significance = nullptr;
    int32_t maxWidth = 769;
    int32_t baseWidth = 0;
    int32_t fexStartCodeBits = 0;
    int32_t fexBandCountBits = 0;
    int32_t fexSubframeDone = 0;
    int32_t fexFlagsCoded = 0;
    int32_t takingPartCount = 0;
    int32_t fexTileValid = 0;
    int32_t layoutVersion = 0;
    int32_t tileParamWords = 0;  // coefficient count n of a tile parameter set's arrays

    // Storage the frequency extension allocates.
    AlignedBuffer<int32_t> wordStore;
    AlignedBuffer<WmaFraction> fractionStore;

    // Set up by wma_fex_init (WmaFexInit.h): the instance's band lists and segment edges, its random
    // source, the range code, the per-channel stride and the header state re-armed each frame.
    WmaFexBands bands;
    WmaFexRandom random;
    WmaFexCodeRange range;
    WmaFexConfig config;     // the two parameter sets and the alternative-gain state
    WmaFexLimits limits;     // what the applied set gives the band limits and layout
    WmaFexTileState tile;    // the tile header and band readers of the tile being decoded
    int32_t stride = 0;      // per-channel band slots (2B for mode 1's two sub-blocks)
    int32_t takingPart = 0;  // channels taking part (C)
    int32_t sigThreshold = 2;
    int32_t fexConfigPending = 0;
    int32_t fexUpdatePending = 0;
    int32_t fexModeFieldsRead = 0;
    int32_t regionRunSet = 0;
    int32_t fexStepFlagRead = 0;
    AlignedBuffer<uint8_t> significanceStore;
    // The mask rows' filter cache (WmaFexMaskRows.h): rows filtered since the last clearing, the run
    // they were filtered with (-1 after clearing), whether the group merge has run, the selected row.
    uint32_t fexMaskBuilt = 0;
    int32_t fexMaskRun = -1;
    int32_t fexMasksMerged = 0;
    int32_t currentMaskIndex = 0;
    // Mask groups made from the base layer's transform groups, and how many transform groups there
    // were when they were made (the group merge walks both).
    int32_t fexMaskGroupCount = 0;
    int32_t fexGroupCount = 0;
    // The spectral peaks' stores of extension mode 3, `peakChannels` channels each: the sorted
    // position list (32 entries, -1 unused), the count, and the band values saved before flattening
    // (162 words). They live from frame to frame.
    AlignedBuffer<int16_t> peakListStore;
    AlignedBuffer<int32_t> peakCountStore;
    AlignedBuffer<int32_t> peakStateStore;
    int32_t peakChannels = 0;

    // The band walk (WmaFexPrepare.h, WmaFexWalk.h): the band being rebuilt and the switches that
    // decide how its mask row applies; the channels taking part in the tile, in order; the tile path's
    // per-channel source tiles; the spectra the walk reads and writes.
    int32_t bandIndex = 0;
    int32_t bandStart = 0;
    int32_t bandWidth = 0;
    int32_t noGroup = 0;
    int32_t maskedMode = 0;
    int32_t splitTransform = 0;  // the tile is handled as two half blocks
    int32_t blockSize = 0;
    int32_t extensionEnd = 0;
    int32_t rangeStartFull = 0;  // the range start before halving for a split transform
    int32_t mirrorMode = 0;
    int32_t ownStartMode = 0;
    int32_t regionSplit = 0;
    int32_t allowShortSource = 0;
    int32_t holesOnlyB = 0;
    int32_t fexSkipValueOne = 0;
    int32_t firstValuesFlag = 0;
    int32_t channelIndex = 0;
    int32_t channelPosition = 0;
    int32_t fexChannelList[32] = {};
    WmaExtTile* channelSourceTiles[32] = {};
    int32_t* blockCoefficients = nullptr;
    const int32_t* baseCoefficients = nullptr;
    const int32_t* spectrumCopy = nullptr;
    const int32_t* noiseTable = nullptr;  // 1024 values in Q27, from the decoder's table set
    // The running target of the scaled writes, across the bands of one channel and block.
    int32_t normIndex = 0;
    int32_t normCount = 0;
    // The running predictions of the coded band parameters of the current channel and block
    // (WmaFexParam.h); cleared before each block's band walk.
    WmaFexPredictor predictor;
    // The tiled form (WmaFexTiles.h): the frame's tile-flag switches and results; the groups of the
    // scale values a tile stores (0: one group of the tile's third-list bands); the tile whose hook
    // last ran, so that the hook runs once per tile however many channels it has.
    WmaFexTileFlagState tileFlags;
    int32_t tileGroupCount = 0;
    int32_t tileGroupSizes[32] = {};
    const WmaExtTile* hookedTile = nullptr;
    int32_t hookedSequence = 0;
    // The tile's stored values (scale and band values) are in the stream: set while the frame's tile
    // step decodes the parameters, clear when the ring's hook decodes a tile whose record holds them.
    int32_t tileValuesCoded = 0;
};

// The code tables the extension readers walk, as the table set's `frequencyExtension` and
// `channelExtension` entries point at them. The production table set has none (their codes are not
// published); tests build stand-ins from code lengths.
struct WmaFexCodeTables {
    const WmaCodeTable* gainAbsolute = nullptr;
    const WmaCodeTable* gainDifferential = nullptr;
    // Band scale values (WmaFexScale.h): the plain coder's first-value, second, offset and negated
    // codes; the run-length coder's five class codes with their value, run and run-offset byte tables;
    // the extra gain of mixed bands.
    const WmaCodeTable* plainFirst = nullptr;
    const WmaCodeTable* plainSecond = nullptr;
    const WmaCodeTable* plainOffset = nullptr;
    const WmaCodeTable* plainNegated = nullptr;
    const WmaCodeTable* runClass[5] = {};
    const uint8_t* runValues[5] = {};
    const uint8_t* runRuns[5] = {};
    const uint8_t* runOffsets[5] = {};
    const WmaCodeTable* extraGain = nullptr;
    // The noise source of noise bands: 1024 values in Q27 (WmaFexState::noiseTable).
    const int32_t* noise = nullptr;
};
struct WmaChexCodeTables {
    const WmaCodeTable* quantiser[2] = {};  // quantA's mode 0, and modes 1 and 2
};

// Each layer installs its slots here (one file per layer, a no-op until the layer is built).
void wma_chex_install_slots(WmaExtSlots& slots);
void wma_fex_install_slots(WmaExtSlots& slots);
void wma_peaks_install_slots(WmaExtSlots& slots);
void wma_enh_install_slots(WmaExtSlots& slots);
// Clears the slots and lets every layer install its routines.
void wma_ext_install_slots(WmaExtSlots& slots);

}  // namespace codecpack::wma
