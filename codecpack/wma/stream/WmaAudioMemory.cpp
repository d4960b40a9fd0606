// Audio object memory: every buffer whose size depends on the stream parameters is allocated once,
// in one pass, cleared on every restart and released with the object.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "WmaAudioObject.h"
#include "WmaAudioSetup.h"
#include "WmaBandLayout.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaVersion.h"

namespace codecpack::wma {
namespace {

// Sizes, allocates, clears and frees the buffers of an audio object. The allocation pass derives
// the output sample limits, lets the version's stages allocate first, then sizes the rest from the
// channel count, frame size, size levels and band count. A failure ends the pass with an error
// code, and the object's destructor frees the band maps even when they are only partly built.
// Several stores are one block with a fixed stride per channel, so code that hands out channel
// pointers must use the same strides. A restart clears contents and positions without allocating
// again.
constexpr int32_t kScaleFactorsPerChannel = 28;
constexpr int32_t kTileWords = 8;
constexpr int32_t kExtensionRecordWords = 23;

// Allocates each buffer in turn and stops at the first failure.
template <typename Buffer>
int32_t alloc(Buffer& buffer, int64_t count) {
    // A negative count must be stopped here, because the cast to size_t would turn it into a huge
    // one.
    if (count < 0) return kWmaInvalidArg;
    return wmaAllocate(buffer, static_cast<size_t>(count));
}

// The byte count of an upsampled buffer of `length` words per channel would pass 31 bits.
bool upsampledTooLarge(const WmaAudioObject& audio, int64_t length, int64_t channels) {
    // A coarse test on bit counts comes first, so the exact product on the next line is formed
    // only for lengths and shifts small enough not to overflow 64 bits.
    if (wma_bit_length(static_cast<uint32_t>(length)) + 1 + audio.rateShift + 2 >= 32) return true;
    // For 3072 words, a shift of 1 and 2 channels this is 6144 * 2 * 4 = 49152 bytes, well within
    // the limit.
    return (length << audio.rateShift) * channels * 4 > 0x7FFFFFFF;
}

}  // namespace

WmaAudioObject::WmaAudioObject() = default;
// The band maps hang off a raw pointer tree, so they need an explicit release. It reads
// sizeLevelCount, which must still hold the value used when they were allocated.
WmaAudioObject::~WmaAudioObject() { release_band_maps(*this); }

// Builds a jagged array recursively: a level above the last is a block of pointers, the last a
// block of data. Counts and sizes hold one entry per level, and the recursion steps both pointers
// forward. On a failure deeper down the partial tree stays in *out, and the caller frees it with
// nested_array_free.
int32_t nested_array_alloc(void** out, int32_t depth, const int32_t* counts, const int32_t* sizes) {
    if (out == nullptr) return kWmaInvalidArg;
    *out = nullptr;
    if (depth < 1 || counts[0] < 0 || sizes[0] < 0) return kWmaInvalidArg;
    const int64_t bytes = static_cast<int64_t>(counts[0]) * sizes[0];
    if (bytes > std::numeric_limits<int32_t>::max()) return kWmaInvalidArg;
    if (!wmaAllocationAllowed(static_cast<size_t>(bytes))) return kWmaOutOfMemory;
    // The zero fill matters: slots not yet reached stay null, which lets nested_array_free walk a
    // half-built tree. Zero bytes become one, so an empty level still gets a real block and a null
    // result means failure.
    void* block = std::calloc(static_cast<size_t>(bytes > 0 ? bytes : 1), 1);
    if (block == nullptr) return kWmaOutOfMemory;
    *out = block;
    if (depth > 1 && counts[0] > 0) {
        void** slots = static_cast<void**>(block);
        for (int32_t i = 0; i < counts[0]; ++i) {
            if (const int32_t rc = nested_array_alloc(&slots[i], depth - 1, counts + 1, sizes + 1);
                rc != kWmaOk) {
                return rc;
            }
        }
    }
    return kWmaOk;
}

// Frees children before the block that holds their pointers. Depth and counts must match the
// allocation, since the tree does not record its own shape.
void nested_array_free(void* array, int32_t depth, const int32_t* counts) {
    if (array == nullptr) return;
    if (depth > 1) {
        void** slots = static_cast<void**>(array);
        for (int32_t i = 0; i < counts[0]; ++i) nested_array_free(slots[i], depth - 1, counts + 1);
    }
    std::free(array);
}

// Makes a levels by levels table of byte rows, kWmaMaxBands long, for version 3 and up; lower
// versions succeed without one.
int32_t alloc_band_maps(WmaAudioObject& audio) {
    if (audio.version < 3) return kWmaOk;
    const int32_t levels = audio.sizeLevelCount;
    const int32_t counts[3] = {levels, levels, kWmaMaxBands};
    const int32_t sizes[3] = {static_cast<int32_t>(sizeof(void*)), static_cast<int32_t>(sizeof(void*)), 1};
    void* maps = nullptr;
    const int32_t rc = nested_array_alloc(&maps, 3, counts, sizes);
    // Stored before the result is checked, so a partly built tree is still reachable by
    // release_band_maps.
    audio.bandMaps = static_cast<uint8_t***>(maps);
    return rc == kWmaOk ? kWmaOk : kWmaOutOfMemory;
}

void release_band_maps(WmaAudioObject& audio) {
    const int32_t counts[3] = {audio.sizeLevelCount, audio.sizeLevelCount, kWmaMaxBands};
    nested_array_free(audio.bandMaps, 3, counts);
    audio.bandMaps = nullptr;
}

int32_t audio_object_alloc_buffers(WmaAudioObject& audio) {
    // Rounds the bit depth up to whole bytes: 20 bits gives (20 + 7) & ~7 = 24, so the limits
    // become 8388607 and -8388608. The shifts are unsigned because a depth of 32 would overflow a
    // signed one.
    const int32_t r = std::clamp((audio.bitsPerSample + 7) & ~7, 8, 32);
    audio.sampleMax = static_cast<int32_t>((uint32_t{1} << (r - 1)) - 1u);
    audio.sampleMin = static_cast<int32_t>(0u - (uint32_t{1} << (r - 1)));

    // The version's own buffers (Pro's extension layers, Lossless's inter-channel filter).
    if (audio.stages != nullptr)
        if (const int32_t rc = audio.stages->allocateBuffers(audio); rc != kWmaOk) return rc;

    const int64_t c = audio.channels;
    const int64_t n = audio.frameSize;
    if (int32_t rc = alloc(audio.channelSamplesDecoded, c); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.startDelay, c); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.channelWordsA, c); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.channelWordsB, c); rc != kWmaOk) return rc;

    // A channel's window is one and a half frames, 3072 words for a frame of 2048. The sum is
    // 64-bit, so the size checks run before anything is narrowed to int32_t.
    const int64_t window = 3 * n / 2;
    if (audio.rateShiftUp != 0 && upsampledTooLarge(audio, window, c)) return kWmaInvalidArg;

    // With the extension tile ring the subframes are placed in the ring's own input buffers
    // (wma_ext_place_channel) and the output comes from the ring, so these windows keep their plain
    // length whether the ring is on or not; they are kept for every channel, the channel extension's
    // derived channels included.
    int64_t length;
    if (audio.reducedTransform != 0) {
        length = window >> audio.rateShift;
    } else if (audio.rateShiftUp != 0) {
        length = window << audio.rateShift;
    } else {
        length = window;
    }
    const int64_t total = length * c;
    // Keeps the total at four bytes per word within 31 bits, which also makes the two narrowing
    // casts below exact.
    if (total > 0x7FFFFFFF / 4) return kWmaInvalidArg;
    audio.reconChannelLength = static_cast<int32_t>(length);
    audio.reconTotalLength = static_cast<int32_t>(total);
    if (int32_t rc = alloc(audio.reconBuffer, total); rc != kWmaOk) return rc;
    if (audio.reducedTransform != 0) {
        if (int32_t rc = alloc(audio.reducedScratch, n); rc != kWmaOk) return rc;
    }

    const int64_t levels = audio.sizeLevelCount;
    if (int32_t rc = alloc(audio.levelBandCounts, levels); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.levelBandEdges, levels * kWmaMaxBandEdges); rc != kWmaOk) return rc;
    // Needs both level buffers in place, and must come before the maximum is taken from
    // levelBandCounts.
    wma_compute_band_edges(audio);
    if (int32_t rc = alloc_band_maps(audio); rc != kWmaOk) return rc;

    // The largest band count over the levels becomes the per-channel stride of the three band
    // stores below, so one layout serves any level. wma_channel_pointers steps by the same value.
    audio.maxBandCount = 0;
    for (int64_t level = 0; level < levels; ++level) {
        audio.maxBandCount = std::max(audio.maxBandCount, audio.levelBandCounts.data()[level]);
    }
    const int64_t bands = audio.maxBandCount;
    if (int32_t rc = alloc(audio.levelLowBins, levels); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.scaleFactorStore, c * kScaleFactorsPerChannel); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.savedScaleFactorStore, c * kScaleFactorsPerChannel); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.levelFirstNoiseBands, levels); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.noiseBandFlagStore, c * bands); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.noiseBandPowerStore, c * bands); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.bandGainStore, c * bands); rc != kWmaOk) return rc;

    if (int32_t rc = alloc(audio.transformAccumulators, c); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.transformInputs, c); rc != kWmaOk) return rc;
    if (audio.version >= 3) {
        if (int32_t rc = alloc(audio.proChannelWordsA, c); rc != kWmaOk) return rc;
        if (int32_t rc = alloc(audio.proChannelWordsB, c); rc != kWmaOk) return rc;
    }
    if (int32_t rc = alloc(audio.subframeChannels, c); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.channelIndexScratch, c); rc != kWmaOk) return rc;

    // An lpcWeights buffer that already exists, for instance from the stages' own allocation
    // above, is kept.
    if (audio.exponentCoding == 0 && audio.lpcWeights.empty()) {
        if (audio.rateShiftUp != 0 && upsampledTooLarge(audio, n, c)) return kWmaInvalidArg;
        // One row per channel, rows as far apart as the subframe decoder places them.
        const int64_t row = audio.rateShiftUp != 0 ? n << audio.rateShift : n;
        if (int32_t rc = alloc(audio.lpcWeights, c * row); rc != kWmaOk) return rc;
    }

    if (int32_t rc = alloc(audio.tileChannelEnd, c); rc != kWmaOk) return rc;
    if (int32_t rc = alloc(audio.tileChannelIndex, c); rc != kWmaOk) return rc;
    // The product is 64-bit because c is: 2 channels with 16 subframes need 2 * 16 * 8 = 256
    // words.
    if (int32_t rc = alloc(audio.tileList, c * audio.maxSubframes * kTileWords); rc != kWmaOk) return rc;
    return alloc(audio.channelExtRecords, c * kExtensionRecordWords);
}

// Puts the channel records in their starting state. The audio object's buffers must exist if
// reconWindow is to be set, and a null array is accepted as nothing to do.
int32_t channel_states_init(WmaAudioObject& audio, WmaChannelState* channels) {
    if (channels == nullptr) return kWmaOk;
    const int32_t count = audio.channels;
    for (int32_t i = 0; i < count; ++i) {
        channels[i].stepModifier = 0;
        channels[i].stepGain = kWmaFracOne;  // the gain of a 0 dB step modifier
    }
    for (int32_t i = 0; i < count; ++i) {
        channels[i].savedScaleFactors = nullptr;
        channels[i].hasScaleFactors = 0;
        channels[i].scaleStep = 1;
    }
    for (int32_t i = 0; i < count; ++i) {
        WmaChannelState& ch = channels[i];
        ch.prevSubframeSize = ch.curSubframeSize = static_cast<int16_t>(audio.frameSize / 2);
        // Tiles are attached separately by wma_context_channel_buffers, so a channel may not have
        // one yet.
        if (ch.tile != nullptr && ch.tile->sizes != nullptr)
            ch.tile->sizes[0] = static_cast<int16_t>(audio.frameSize);
        ch.subframeCounter = 0;
        ch.reconWindow = audio.reconBuffer.empty()
                             ? nullptr
                             : audio.reconBuffer.data() + static_cast<size_t>(i) * audio.reconChannelLength;
    }
    if (audio.chexOn != 0 && count == 2) channels[1].derivedChannel = 1;
    return kWmaOk;
}

// Clears the running state for a restart. The layout's channel count and mask are swapped in while
// this happens, so the stages' reset sees them, and the saved pair is put back at the end.
int32_t audio_object_reset(WmaAudioObject& audio) {
    const bool saved = audio.channelMask != audio.layoutChannelMask;
    if (saved) {
        audio.savedChannels = audio.channels;
        audio.savedChannelMask = audio.channelMask;
        audio.layoutActive = 1;
    }
    // When the masks already agree nothing is saved, and the layout's channel count stays in force
    // after the reset.
    audio.channels = audio.layoutChannels;
    audio.channelMask = audio.layoutChannelMask;

    audio.frameCounter = 0;
    audio.frameIndex = 0;
    audio.vectorCountCoded = 0;
    audio.channelSamplesDecoded.clear();
    audio.reconBuffer.clear();
    audio.reducedScratch.clear();

    audio.pcmReadPosition = 0;
    audio.pcmWritePosition = 0;
    audio.losslessReadPosition = 0;
    audio.startDelay.clear();
    audio.channelWordsA.clear();
    audio.channelWordsB.clear();

    audio.quantStep = 64;
    // Starts half a frame before zero, at -1024 for a frame of 2048.
    audio.extPosition = -(audio.frameSize / 2);
    // An active flag is dropped only if its feature is off for this stream; otherwise it keeps its
    // value across the reset.
    if (audio.tiledFex == 0) audio.tiledFexActive = 0;
    if (audio.chexOn == 0) audio.chexActive = 0;
    if (audio.fexPresent == 0) audio.fexActive = 0;
    if (audio.stages != nullptr) audio.stages->resetBuffers(audio);

    // Tests layoutActive rather than the local flag, so a swap left active before this call is
    // undone as well.
    if (audio.layoutActive != 0) {
        audio.channels = audio.savedChannels;
        audio.channelMask = audio.savedChannelMask;
        audio.layoutActive = 0;
    }
    return kWmaOk;
}

void audio_object_release(std::unique_ptr<WmaAudioObject>& audio) { audio.reset(); }

}  // namespace codecpack::wma
