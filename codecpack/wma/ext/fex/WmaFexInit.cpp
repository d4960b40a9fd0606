// Frequency-extension set-up, buffers and channel slices.
#include "WmaFexInit.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexSetup.h"
#include "WmaMemory.h"
#include "WmaPeaks.h"

namespace codecpack::wma {
namespace {

// Word and fraction layout of the stores, per the channel count C, stride S and capacity B.
struct Layout {
    // Offsets in 32-bit words into the word store, with `words` as the total size.
    int64_t gainIndex, values, bandMode, param1, param2, param3, normIndex, bandBytes, baseIndex, counter,
        gainMode, normMode, words;
    // Offsets in WmaFraction elements into the separate fraction store, with `fractions` as its
    // total. The two groups must not be mixed.
    int64_t gains, bandNorms, noiseNorms, normGain, fractions;
};

// Each call of the helpers returns the current end and moves it on, so the order of the calls is
// the memory order. With C = 2 and S = 16, gainIndex starts at 0, values at 32 and bandMode at 96.
// Set-up and slicing both derive their offsets here and must pass the same four arguments, or the
// slices would miss their blocks.
Layout layoutOf(int64_t C, int64_t S, int64_t B, int32_t version) {
    Layout l{};
    int64_t w = 0;
    auto take = [&](int64_t n) {
        const int64_t at = w;
        w += n;
        return at;
    };
    l.gainIndex = take(S * C);
    // Twice the size of the other band blocks because it holds an A and a B set per sub-block; the
    // gains in the fraction store are doubled for the same reason.
    l.values = take(2 * S * C);
    l.bandMode = take(S * C);
    l.param1 = take(S * C);
    l.param2 = take(S * C);
    l.param3 = take(S * C);
    // Version 1 gets an empty block here, so its offset equals that of the next block and must not
    // be used for a slice.
    l.normIndex = take(version >= 2 ? C * B : 0);
    l.bandBytes = take(version >= 2 ? S * C : 0);
    l.baseIndex = take(C);
    l.counter = take(C);
    l.gainMode = take(C);
    l.normMode = take(C);
    l.words = w;
    int64_t f = 0;
    auto takeF = [&](int64_t n) {
        const int64_t at = f;
        f += n;
        return at;
    };
    l.gains = takeF(2 * S * C);
    l.bandNorms = takeF(S);
    l.noiseNorms = takeF(S);
    l.normGain = takeF(version >= 2 ? C * B : 0);
    l.fractions = f;
    return l;
}

constexpr int32_t kFexInitBadStream = static_cast<int32_t>(0x80040002u);

}  // namespace

// Copies the derived sizes out of `range` into the state's own fields. It has to run again after
// each wma_fex_range_sizes on `range`, otherwise the two sets drift apart.
void wma_fex_sync_range(WmaFexState& fex) {
    fex.rangeLevels = fex.range.rangeLevels;
    fex.rangeBits = fex.range.rangeBits;
    fex.windowBelow = fex.range.windowBelow;
    fex.windowAbove = fex.range.windowAbove;
    fex.windowSize = fex.range.windowSize;
    fex.windowBits = fex.range.windowBits;
    fex.outsideCount = fex.range.outsideCount;
    fex.outsideBits = fex.range.outsideBits;
    fex.outsideThreshold = fex.range.outsideThreshold;
}

// A mode outside 1 to 3 succeeds without creating any state, so other code has to expect a null
// `fex`. An existing state object is reused and set up again. After a failed allocation the whole
// state is released, not just the block that failed.
int32_t wma_fex_init(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    const int32_t mode = audio.extensionMode;
    if (mode < 1 || mode > 3) return kWmaOk;
    if (ext.fex == nullptr) {
        ext.fex = wmaNew<WmaFexState>();
        if (ext.fex == nullptr) return kWmaOutOfMemory;
    }
    WmaFexState& fex = *ext.fex;
    fex.audio = &audio;
    fex.version = mode;
    const WmaFexCapacity cap = wma_fex_capacity(mode, audio.advancedEncodeOptions);
    fex.maxBands = cap.maxBands;
    fex.stride = cap.stride;
    if (mode == 1) {
        fex.rangeCountPrev = 0;
        fex.rangeUnit = cap.rangeUnit;
        fex.rangeCount = 1;
        fex.gainCountPrev = 0;
        fex.gainCount = 1;
        fex.gainUnit = cap.gainUnit;
    } else {
        fex.rangeCount = 1;
        fex.rangeUnit = 16;
        fex.gainCount = 1;
        fex.gainUnit = 234;
    }
    // With the channel extension only its coded channels take part.
    const int32_t C =
        std::max<int32_t>(1, audio.chexOn != 0 ? std::max(audio.channels / 2, 1) : audio.channels);
    // The stores are sized with this count and wma_fex_channel_slices computes its offsets from
    // it, so it must not change while they are in use. Six channels give 3 with the channel
    // extension on and 6 without; a single channel still gives 1.
    fex.takingPart = C;
    fex.fexMaxGroups = C;
    // A tile parameter set holds one value per band for each group.
    fex.tileParamWords = fex.maxBands;

    const Layout l = layoutOf(C, fex.stride, fex.maxBands, fex.version);
    if (wmaAllocate(fex.wordStore, static_cast<size_t>(l.words)) != kWmaOk ||
        wmaAllocate(fex.fractionStore, static_cast<size_t>(l.fractions)) != kWmaOk ||
        wmaAllocate(fex.significanceStore, 769) != kWmaOk) {
        // This destroys the object that `fex` refers to, so nothing may touch the reference
        // between here and the return.
        wma_fex_free(audio);
        return kWmaOutOfMemory;
    }
    if (const int32_t rc = wma_fex_alloc(fex.config, fex.maxBands, C); rc != kWmaOk) {
        wma_fex_free(audio);
        return kWmaOutOfMemory;
    }
    wma_fex_bands_init(fex.bands, fex.maxBands);
    wma_fex_tile_init(fex.tile, fex.maxBands);
    // These pointers are borrowed from the band tables that were just initialised. They have to be
    // fetched again if that storage is ever reallocated.
    fex.bandStarts = fex.bands.bandStarts.data();
    fex.bandWidths = fex.bands.bandWidths.data();
    fex.subBandWidths = fex.bands.subBandWidths.data();
    fex.thirdWidths = fex.bands.thirdWidths.data();
    fex.bandNorms = fex.fractionStore.data() + l.bandNorms;
    fex.noiseNorms = fex.fractionStore.data() + l.noiseNorms;
    fex.significance = fex.significanceStore.data();
    // Equal to the number of elements allocated for `significanceStore` above; the two numbers
    // belong together.
    fex.maxWidth = 769;
    fex.baseWidth = 1;
    // Zero for 16-bit samples and 8 for 24-bit ones.
    fex.gainFracAdjust = audio.bitsPerSample - 16;
    fex.fexBandCountBits = wma_fex_band_count_bits(fex.maxBands);
    fex.fexStartCodeBits = wma_fex_start_code_bits(audio.sampleRate);
    // The sizes are computed first and then copied by wma_fex_sync_range, which would otherwise
    // publish the old ones.
    wma_fex_range_sizes(fex.range, fex.rangeCount, fex.rangeUnit);
    fex.rangeCountPrev = fex.rangeCount;
    wma_fex_sync_range(fex);
    const WmaFexGainSizes g = wma_fex_gain_sizes(fex.gainCount, fex.gainUnit);
    fex.gainIndexLimit = g.gainIndexLimit;
    fex.gainExtraBits = g.gainExtraBits;
    fex.gainCountPrev = fex.gainCount;
    fex.sigThreshold = 2;
    wma_fex_random_reset(fex.random);
    // Requests a configuration, and from version 2 on an update too, before the first tile;
    // fex_frame_reset raises the same flags again.
    fex.fexConfigPending = 1;
    fex.fexUpdatePending = fex.version >= 2 ? 1 : 0;
    if (fex.version == 3) {
        // Peaks are read per coded channel of a subframe, so every coded channel has its stores.
        const int32_t n = std::max<int32_t>(C, audio.channels);
        // Can exceed C: with six channels and the channel extension on, C is 3 but peak stores are
        // made for 6.
        if (wmaAllocate(fex.peakListStore, static_cast<size_t>(n) * kWmaMaxPeaks) != kWmaOk ||
            wmaAllocate(fex.peakCountStore, static_cast<size_t>(n)) != kWmaOk ||
            wmaAllocate(fex.peakStateStore, static_cast<size_t>(n) * kWmaPeakStateWords) != kWmaOk) {
            wma_fex_free(audio);
            return kWmaOutOfMemory;
        }
        std::fill(fex.peakListStore.data(), fex.peakListStore.data() + fex.peakListStore.size(), int16_t{-1});
        // Set only once all three stores exist, because wma_fex_peak_slices uses it as the upper
        // bound for the channel index.
        fex.peakChannels = n;
    }
    return kWmaOk;
}

// Outside version 3 this succeeds and leaves the channel's peak pointers as they were, which lets
// wma_fex_channel_slices end with it for all versions.
int32_t wma_fex_peak_slices(WmaAudioObject& audio, WmaChannelState& channel, int32_t index) {
    WmaExtChannel& channelExt = wma_ext_channel(audio, channel);
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr || ext.fex->version != 3) return kWmaOk;
    WmaFexState& fex = *ext.fex;
    if (index < 0 || index >= fex.peakChannels || fex.peakListStore.data() == nullptr)
        return kFexInitBadStream;
    const auto i = static_cast<size_t>(index);
    channelExt.fexPeakList = fex.peakListStore.data() + i * kWmaMaxPeaks;
    channelExt.fexPeakCount = fex.peakCountStore.data() + i;
    channelExt.fexPeakState = fex.peakStateStore.data() + i * kWmaPeakStateWords;
    return kWmaOk;
}

// Reaches channels that wma_fex_channel_slices refuses because they lie beyond `takingPart`.
// Channels past `peakChannels` are skipped without an error.
int32_t wma_fex_bind_peaks(WmaAudioObject& audio, WmaChannelState* channels, int32_t count) {
    WmaExtension& ext = wma_ext(audio);
    if (channels == nullptr || ext.fex == nullptr || ext.fex->version != 3) return kWmaOk;
    for (int32_t c = 0; c < count && c < ext.fex->peakChannels; ++c)
        if (const int32_t rc = wma_fex_peak_slices(audio, channels[c], c); rc != kWmaOk) return rc;
    return kWmaOk;
}

// Does nothing when there is no state, so it may be called twice. Channel slices are raw pointers
// into these stores and are not cleared here; they must be bound again before their next use.
void wma_fex_free(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return;
    ext.fex->peakListStore.reset();
    ext.fex->peakCountStore.reset();
    ext.fex->peakStateStore.reset();
    ext.fex->wordStore.reset();
    ext.fex->fractionStore.reset();
    ext.fex->significanceStore.reset();
    ext.fex.reset();
}

// Points the channel at its part of the shared stores without copying or clearing data, so it can
// be called again at any time to return to the first sub-block.
int32_t wma_fex_channel_slices(WmaAudioObject& audio, WmaChannelState& channel, int32_t index) {
    WmaExtChannel& channelExt = wma_ext_channel(audio, channel);
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return kFexInitBadStream;
    WmaFexState& fex = *ext.fex;
    if (index < 0 || index >= fex.takingPart || fex.wordStore.data() == nullptr) return kFexInitBadStream;
    const int64_t C = fex.takingPart;
    const int64_t S = fex.stride;
    const int64_t B = fex.maxBands;
    const Layout l = layoutOf(C, S, B, fex.version);
    int32_t* w = fex.wordStore.data();
    WmaFraction* f = fex.fractionStore.data();
    // Within a block the channels follow each other in runs of maxBands. With C = 2 and B = 16,
    // channel 1 has its A gains at 16 and its B gains at 16 + 32 = 48, behind the A runs of both
    // channels.
    const int64_t base = index * B;
    channelExt.fexGain = f + l.gains + base;
    channelExt.fexGainB = f + l.gains + base + B * C;
    channelExt.fexValuesA = w + l.values + base;
    channelExt.fexValuesB = w + l.values + base + B * C;
    channelExt.fexBandMode = w + l.bandMode + base;
    channelExt.fexBandParam1 = w + l.param1 + base;
    channelExt.fexBandParam2 = w + l.param2 + base;
    channelExt.fexBandParam3 = w + l.param3 + base;
    channelExt.fexGainIndex = w + l.gainIndex + base;
    // This word and the next three exist once per channel, not per band, hence the offset by
    // `index` alone.
    channelExt.fexBaseIndex = w + l.baseIndex + index;
    channelExt.fexCounter = w + l.counter + index;
    channelExt.fexGainMode = w + l.gainMode + index;
    channelExt.fexNormMode = w + l.normMode + index;
    // Version 1 has no storage for these, and its pointers are left as they were.
    if (fex.version >= 2) {
        channelExt.fexNormGain = f + l.normGain + base;
        channelExt.fexNormIndex = w + l.normIndex + base;
        channelExt.fexBandBytes = w + l.bandBytes + base;
    }
    return wma_fex_peak_slices(audio, channel, index);
}

int32_t wma_fex_advance(WmaAudioObject& audio, WmaChannelState& channel, int32_t index, int32_t subBlock) {
    WmaExtChannel& channelExt = wma_ext_channel(audio, channel);
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return kFexInitBadStream;
    WmaFexState& fex = *ext.fex;
    // In this state the channel keeps its present slices, and neither the index nor the sub-block
    // is checked.
    if (fex.fromBase != 0) return kWmaOk;
    if (subBlock == 0) return wma_fex_channel_slices(audio, channel, index);
    // Only mode 1 keeps a second sub-block of band slots.
    if (fex.version >= 2 || subBlock < 0 || subBlock > 1) return kFexInitBadStream;
    // Binding afresh makes the offsets below relative to the first sub-block, so repeated calls do
    // not add up.
    if (const int32_t rc = wma_fex_channel_slices(audio, channel, index); rc != kWmaOk) return rc;
    // One sub-block of single-set band slots. With 2 channels, 16 bands and sub-block 1 this is
    // 32, so the modes move by 32 and the gains by 64. The stride must be at least twice maxBands
    // for the second sub-block to fit.
    const int64_t n = static_cast<int64_t>(fex.takingPart) * fex.maxBands * subBlock;
    // Gains and values move by twice as much because each sub-block holds an A and a B set. The
    // per-channel words, such as the base index and gain mode, stay put and are shared by both
    // sub-blocks.
    channelExt.fexGain += 2 * n;
    channelExt.fexGainB += 2 * n;
    channelExt.fexValuesA += 2 * n;
    channelExt.fexValuesB += 2 * n;
    channelExt.fexBandMode += n;
    channelExt.fexBandParam1 += n;
    channelExt.fexBandParam2 += n;
    channelExt.fexBandParam3 += n;
    channelExt.fexGainIndex += n;
    return kWmaOk;
}

// Goes over all channels, including those without slices, whose counter pointer can be null.
void wma_fex_reset_counters(WmaAudioObject& audio) {
    for (uint32_t ch = 0; ch < audio.channels; ++ch)
        if (int32_t* counter = wma_ext_channel(audio, audio.channelStates[ch]).fexCounter; counter != nullptr)
            *counter = 0;
}

// Clears parse progress and requests fresh headers, but keeps the stores, slices and sizes, so no
// new set-up is needed after it.
void fex_frame_reset(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return;
    WmaFexState& fex = *ext.fex;
    fex.fexConfigPending = 1;
    // Version 1 has no update request, in line with the value chosen in wma_fex_init.
    if (fex.version > 1) fex.fexUpdatePending = 1;
    fex.fexStepFlagRead = 0;
    fex.fexModeFieldsRead = 0;
    fex.regionRunSet = 0;
    // A ring slot may hold a new tile of the same sequence after a reset: its hook must run again.
    fex.hookedTile = nullptr;
}

}  // namespace codecpack::wma
