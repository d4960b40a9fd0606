// The enhancement layer's channel slices, channel groups and tile decoding, and its slots.
#include "WmaEnhTile.h"

#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaChannelTransform.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhCoefficients.h"
#include "WmaEnhConfig.h"
#include "WmaEnhDriver.h"
#include "WmaEnhInterleave.h"
#include "WmaEnhLayer.h"
#include "WmaEnhMaps.h"
#include "WmaEnhTables.h"
#include "WmaEnhValues.h"
#include "WmaExt.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexMasks.h"
#include "WmaHuffman.h"
#include "WmaSubframeDecoder.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// Decodes one tile of the enhancement layer from the second bit reader and adds its coefficients
// to the main layer's arrays. wma_decode_enh_tile switches the audio object to its source
// channels, collects the subframe's channels and runs one of two modes. Mode 0 reads its own
// groups, band values and steps and codes coefficients from a start index upwards; mode 1 borrows
// the main layer's groups and bands and fills the positions left at zero. Both finish with the
// spectral peaks and the reconstruction. The buffers must have been set by
// wma_init_enh_channel_buffers, since the channels only point into the layer's stores.
constexpr int32_t kQ30One = 0x40000000;
constexpr int32_t kTypeIdentity = 2;
constexpr int32_t kMaxBands = 28;
constexpr int32_t kMaxClosedRanges = 30;  // a closing pair and the terminator must still fit

// Reads on the second reader; a shortage there is damaged data.
int32_t take(WmaDecoderContext& context, int n, uint32_t* v) {
    *v = 0;
    // The output is zeroed before this test, so a caller finds 0 after a missing reader or a read
    // of zero bits.
    if (!context.secondBitReader) return kWmaBadData;
    if (n == 0) return kWmaOk;
    const int32_t rc = wma_bits_get(*context.secondBitReader, n, v);
    return rc == kWmaNoMoreData ? kWmaBadData : rc;
}

// A group slot emptied, its matrix pointer kept and its words cleared.
void clearGroup(WmaChannelGroup& group, int32_t matrixWords) {
    int32_t* matrix = group.matrix;
    // Assigning a fresh group would lose the matrix pointer, so it is saved before and put back
    // after.
    group = WmaChannelGroup{};
    group.matrix = matrix;
    if (matrix != nullptr) std::memset(matrix, 0, sizeof(int32_t) * static_cast<size_t>(matrixWords));
}

// Everything of a group but its matrix pointer; the matrix words are copied.
void copyGroup(WmaChannelGroup& to, const WmaChannelGroup& from, int32_t matrixWords) {
    int32_t* matrix = to.matrix;
    to = from;
    to.matrix = matrix;
    // Only the words move, so each group keeps its own matrix storage. Two groups sharing one
    // matrix need no copy.
    if (matrix != nullptr && from.matrix != nullptr && matrix != from.matrix)
        std::memcpy(matrix, from.matrix, sizeof(int32_t) * static_cast<size_t>(matrixWords));
}

// The per-band flags of a transform on the second reader: a transforming group sends one "all on"
// bit, else one bit per main-layer band.
int32_t readBandFlags(WmaDecoderContext& context, WmaChannelGroup& group, int32_t bands) {
    const bool transformed =
        group.groupChannelCount > 1 && (group.predefined == 0 || group.transformType != kTypeIdentity);
    // The preset 1 covers a group without a transform: it reads no bits and its bands are flagged
    // on, although allBandsOn becomes 0.
    uint32_t v = 1;
    if (transformed) {
        if (const int32_t rc = take(context, 1, &v); rc != kWmaOk) return rc;
    }
    group.allBandsOn = transformed ? static_cast<int32_t>(v) : 0;
    for (int32_t b = 0; b < bands; ++b) {
        uint32_t on = 1;
        // A cleared "all on" bit is followed by the single flags. For three bands the bits 0, 1,
        // 0, 1 give allBandsOn 0 and the flags 1, 0, 1.
        if (v == 0) {
            if (const int32_t rc = take(context, 1, &on); rc != kWmaOk) return rc;
        }
        group.bandOn[b] = static_cast<int32_t>(on);
    }
    return kWmaOk;
}

// The subframe's channels and their extension parts, checked against the channel arrays.
struct SubframeChannels {
    WmaChannelState* items[kWmaMaxCodedChannels] = {};
    WmaExtChannel* parts[kWmaMaxCodedChannels] = {};
    int32_t count = 0;
    // Gathered before the modes merge the layer's own flag into coded, so it tells whether the
    // main layer coded anything.
    bool anyCoded = false;
};

int32_t subframeChannels(WmaAudioObject& audio, SubframeChannels& out) {
    const int32_t count = audio.subframeChannelCount;
    const int16_t* list = audio.subframeChannels.data();
    const WmaExtension& ext = wma_ext(audio);
    if (count < 1 || count > kWmaMaxCodedChannels || list == nullptr || audio.channelStates == nullptr ||
        !ext.channels)
        return kWmaBadData;
    for (int32_t k = 0; k < count; ++k) {
        // Each index is tested against both arrays it will address. Later code uses the subframe's
        // list without testing it again.
        if (list[k] < 0 || list[k] >= audio.channels || list[k] >= ext.channelCount) return kWmaBadData;
        out.items[k] = &audio.channelStates[list[k]];
        out.parts[k] = &ext.channels[static_cast<size_t>(list[k])];
        out.anyCoded = out.anyCoded || out.items[k]->coded != 0;
    }
    out.count = count;
    return kWmaOk;
}

WmaEnhancementLayer* layerOf(WmaDecoderContext& context) {
    // Null both without an audio object and for a stream that has no enhancement record.
    return context.audio ? wma_ext(*context.audio).enhancement.get() : nullptr;
}

const WmaEnhancementTables* tablesOf(const WmaDecoderContext& context) {
    return context.tables != nullptr
               ? static_cast<const WmaEnhancementTables*>(context.tables->enhancementLayer)
               : nullptr;
}

int32_t layout(WmaAudioObject& audio, WmaEnhancementLayer& layer, const SubframeChannels& sub) {
    // The first channel's subframe size stands for the whole subframe.
    return wma_enh_subframe_layout(layer, audio.frameSize, sub.items[0]->subframeSize, audio.bandEdges,
                                   std::min(audio.bandCount, kMaxBands));
}

// Position one past the last nonzero coefficient at or above `from`, or `keep` when there is none.
int32_t lengthAbove(const int32_t* x, int32_t from, int32_t size, int32_t keep) {
    // The scan runs downwards and stops at the first hit. If the last nonzero value sits at
    // position 350, the length is 351.
    for (int32_t p = size - 1; p >= from && p >= 0; --p) {
        if (x[p] != 0) return p + 1;
    }
    return keep;
}

// The spectral peaks of the subframe come after the layer's coefficients, so that their start can
// follow the layer's coded lengths.
int32_t peakSteps(WmaDecoderContext& context, const SubframeChannels& sub) {
    WmaAudioObject& audio = *context.audio;
    if (const int32_t rc = wma_ext_peak_flag(context); rc != kWmaOk) return rc;
    for (int32_t k = 0; k < sub.count; ++k) {
        // The items point into channelStates, so the difference of the pointers gives the channel
        // index back.
        const int32_t c = static_cast<int32_t>(sub.items[k] - audio.channelStates);
        if (const int32_t rc = wma_ext_peak_channel(context, c); rc != kWmaOk) return rc;
    }
    return kWmaOk;
}

// After the reconstruction the layer's band values go back to those the spectral peaks saved before
// flattening them (mode-3 frequency extension active in the tile). Only a tile whose peak flag was
// read saved them: without it the saved words are another tile's and stay unused.
int32_t reconstructAndRestore(WmaDecoderContext& context, WmaEnhancementLayer& layer,
                              const SubframeChannels& sub) {
    // The restore has to wait until here, because the reconstruction works with the values as the
    // peaks left them.
    if (const int32_t rc = wma_enh_reconstruct(context, layer, sub.anyCoded ? 1 : 0); rc != kWmaOk) return rc;
    const WmaAudioObject& audio = *context.audio;
    if (audio.fexMode23 == 0 || !wma_ext(audio).fex || wma_ext(audio).fex->version <= 2 ||
        audio.fexActive == 0 || wma_ext(audio).extFrameFlag == 0)
        return kWmaOk;
    // The clamp keeps the copy within the kWmaEnhMaxValues entries each channel owns in the
    // layer's store.
    const int32_t n = std::clamp(layer.valueCount, 0, kWmaEnhMaxValues);
    for (int32_t k = 0; k < sub.count; ++k) {
        WmaExtChannel& part = *sub.parts[k];
        if (part.layerValues == nullptr || part.fexPeakState == nullptr) continue;
        std::memcpy(part.layerValues, part.fexPeakState, sizeof(int32_t) * static_cast<size_t>(n));
    }
    return kWmaOk;
}

// Mode 0: one channel's coefficients from the start index, in the order its mode bits choose.
int32_t modeZeroChannel(WmaDecoderContext& context, WmaEnhancementLayer& layer, WmaChannelState& ch,
                        WmaExtChannel& part) {
    WmaAudioObject& audio = *context.audio;
    const int32_t s = layer.startIndex;
    audio.sampleIndex = -1;
    context.runBits = wma_run_bits(ch.codedCount);
    // Installs the routine that begins coefficient decoding for this channel. It has to be in
    // place before one of the placing calls below runs.
    audio.proCoefficientDecoder = wma_enh_coef_start;
    auto placePlain = [&]() {
        return s == 0 ? wma_enh_place_plain(context, ch, part) : wma_enh_place_offset(context, ch, part, s);
    };
    // The order is chosen by a prefix of up to three bits: 0 is plain, 10 plain with a prediction
    // filter, 110 interleaved and 111 peak order.
    uint32_t m = 0;
    if (const int32_t rc = take(context, 1, &m); rc != kWmaOk) return rc;
    if (m == 0) return placePlain();
    if (const int32_t rc = take(context, 1, &m); rc != kWmaOk) return rc;
    if (m == 0) {
        WmaEnhPredictionFilter filter;
        // The filter's parameters precede the coefficients in the stream, but the filter itself
        // can run only after they are placed.
        if (const int32_t rc = wma_read_filter_params(context, ch.subframeSize, filter); rc != kWmaOk)
            return rc;
        if (const int32_t rc = placePlain(); rc != kWmaOk) return rc;
        // A derived channel has no coefficient array to filter. Its bits have still been read,
        // which keeps the reader in step.
        if (ch.derivedChannel != 0) return kWmaOk;
        return wma_apply_prediction_filter(filter, part.extensionCoefficients, ch.subframeSize, s,
                                           audio.pureLosslessShift);
    }
    if (const int32_t rc = take(context, 1, &m); rc != kWmaOk) return rc;
    if (m == 0) {
        if (const int32_t rc = wma_read_interleave_params(context, ch, part); rc != kWmaOk) return rc;
        return wma_place_interleaved(context, ch, part, s);
    }
    if (const int32_t rc = wma_read_peak_params(context, ch, part); rc != kWmaOk) return rc;
    return wma_enh_place_peak_order(context, ch, part, s, part.peakPosition, part.peakStart);
}

int32_t modeZero(WmaDecoderContext& context, WmaEnhancementLayer& layer, const SubframeChannels& sub) {
    WmaAudioObject& audio = *context.audio;
    const WmaEnhancementTables* tables = tablesOf(context);
    // Refused before any bit is read, since the band values cannot be decoded without their code
    // tables.
    if (tables == nullptr) return kWmaBadData;
    // The configuration slot raises this flag, so the header is read ahead of the other layer data
    // of the first tile after it.
    if (layer.headerPending != 0) {
        if (const int32_t rc = wma_read_enh_frame_header(context, layer, sub.parts, sub.count); rc != kWmaOk)
            return rc;
    }
    // The layer continues where the main layer's coded part ends. With nothing coded there it
    // covers the subframe from position 0.
    layer.startIndex = sub.anyCoded ? std::max(audio.codedLimit, 0) : 0;
    if (const int32_t rc = layout(audio, layer, sub); rc != kWmaOk) return rc;
    // The groups come before the band values because the value reader is given them.
    if (const int32_t rc = wma_read_enh_groups(context, layer); rc != kWmaOk) return rc;
    wma_copy_enh_groups(context, layer);
    if (const int32_t rc = wma_read_all_layer_values(
            context, layer, audio.channelStates, wma_ext(audio).channels.get(), audio.subframeChannels.data(),
            sub.count, layer.groups.data(), layer.groupCount, *tables, audio.frameSize);
        rc != kWmaOk)
        return rc;
    if (const int32_t rc = wma_read_enh_quant_step(context, audio.bitsPerSample, &layer.layerQuantStep);
        rc != kWmaOk)
        return rc;
    if (const int32_t rc = wma_read_enh_step_modifiers(context, sub.parts, sub.count); rc != kWmaOk)
        return rc;
    if (!sub.anyCoded) audio.codedLimit = 1;
    for (int32_t k = 0; k < sub.count; ++k) {
        WmaChannelState& ch = *sub.items[k];
        WmaExtChannel& part = *sub.parts[k];
        // A channel the main layer left silent starts with length 1, which stands if the layer
        // adds no nonzero coefficient.
        if (ch.coded == 0) ch.codedLength = 1;
        // The layer writes straight into the main layer's array. That is why the clearing below
        // begins at the start index and spares what lies under it.
        part.extensionCoefficients = ch.derivedChannel != 0 ? nullptr : ch.coefficients;
        const int32_t size = ch.subframeSize;
        if (part.extensionCoefficients != nullptr && layer.startIndex < size)
            std::memset(part.extensionCoefficients + layer.startIndex, 0,
                        sizeof(int32_t) * static_cast<size_t>(size - layer.startIndex));
        uint32_t coded = 0;
        if (const int32_t rc = take(context, 1, &coded); rc != kWmaOk) return rc;
        part.enhCoded = static_cast<int32_t>(coded);
        // Merged rather than assigned, so a channel coded in just one of the two layers counts as
        // coded.
        ch.coded |= part.enhCoded;
        if (coded == 0) {
            part.enhSkipped = 1;
            continue;
        }
        if (const int32_t rc = modeZeroChannel(context, layer, ch, part); rc != kWmaOk)
            return rc == kWmaNoMoreData ? kWmaBadData : rc;
    }
    // The limit is built again from the lengths found below, never under 1.
    audio.codedLimit = 1;
    for (int32_t k = 0; k < sub.count; ++k) {
        WmaChannelState& ch = *sub.items[k];
        const int32_t* coefficients = sub.parts[k]->extensionCoefficients;
        // A channel with no nonzero value from the start index on keeps its length. With start
        // index 200 and the last nonzero value at 350 the length becomes 351.
        if (coefficients != nullptr)
            ch.codedLength = static_cast<uint16_t>(
                lengthAbove(coefficients, layer.startIndex, ch.subframeSize, ch.codedLength));
        audio.codedLimit = std::max<int32_t>(audio.codedLimit, ch.codedLength);
    }
    if (const int32_t rc = peakSteps(context, sub); rc != kWmaOk) return rc;
    return reconstructAndRestore(context, layer, sub);
}

// Mode 1: the start of one channel's ranges (a fixed-width value, or a coded range list).
int32_t readRanges(WmaDecoderContext& context, WmaEnhancementLayer& layer, WmaExtChannel& part) {
    if (layer.rangesAsBits != 0) {
        uint32_t v = 0;
        // One value of fixed width stands for all ranges of the channel. Its width depends on the
        // range step.
        if (const int32_t rc = take(context, wma_enh_range_start_bits(layer.rangeStep), &v); rc != kWmaOk)
            return rc;
        part.layerRangeStart = static_cast<int32_t>(v);
        return kWmaOk;
    }
    const WmaEnhancementTables* tables = tablesOf(context);
    if (tables == nullptr || tables->ranges == nullptr || part.rangeList == nullptr) return kWmaBadData;
    // The run-level position and the escape are reset first, so the list does not continue a state
    // left by an earlier code.
    wma_ext(*context.audio).runLevel.position = 0;
    context.scaleFactorEscape = 0;
    return wma_read_range_list(context, part, *tables->ranges);
}

// Mode 1's occupied positions of a channel: those the main layer gave a value.
void markOccupied(const WmaChannelState& ch, WmaExtChannel& part) {
    uint8_t* mask = part.occupiedMask;
    if (mask == nullptr || ch.subframeSize <= 0) return;
    const int32_t size = ch.subframeSize;
    // Old marks are wiped before the scan. A channel without coefficients therefore ends up
    // entirely free.
    std::memset(mask, 0, static_cast<size_t>((size + 7) / 8));
    if (ch.coefficients == nullptr) return;
    for (int32_t p = 0; p < size; ++p) {
        if (ch.coefficients[p] != 0) mask[p >> 3] = static_cast<uint8_t>(mask[p >> 3] | (1u << (p & 7)));
    }
}

int32_t modeOneChannel(WmaDecoderContext& context, WmaEnhancementLayer& layer, WmaChannelState& ch,
                       WmaExtChannel& part) {
    WmaAudioObject& audio = *context.audio;
    part.extensionCoefficients = ch.derivedChannel != 0 ? nullptr : ch.coefficients;
    // A channel that sent no scale factors of its own uses the saved ones.
    const int32_t* sf = ch.hasScaleFactors != 0 ? ch.scaleFactors : ch.savedScaleFactors;
    if (part.layerValues != nullptr && sf != nullptr) {
        const int32_t n = std::clamp(layer.valueCount, 0, kMaxBands);
        // Mode 1 sends no band values; the main layer's scale factors take their place.
        for (int32_t i = 0; i < n; ++i) part.layerValues[i] = sf[i];
    }
    uint32_t coded = 0;
    if (const int32_t rc = take(context, 1, &coded); rc != kWmaOk) return rc;
    part.enhCoded = static_cast<int32_t>(coded);
    ch.coded |= part.enhCoded;
    if (coded == 0) {
        part.enhSkipped = 1;
        return kWmaOk;
    }
    wma_ext(audio).runLevel.position = 0;
    context.scaleFactorEscape = 0;
    // Ranges per channel follow the channel's coded flag, so a skipped channel sends none. In the
    // other form modeOne has already read them for the whole subframe.
    if (layer.rangesPerChannel != 0) {
        if (const int32_t rc = readRanges(context, layer, part); rc != kWmaOk) return rc;
    }
    // The main layer's coder in its masked form: values go to the positions left free.
    const int32_t state = context.subframeState;
    // The state is switched just for the decoding and put back before the result is returned, on
    // failure as well.
    context.subframeState = kWmaSubframeReconstruct;
    // The run width must fit the larger of the two counts, as a free position can lie anywhere in
    // the subframe.
    context.runBits = wma_run_bits(std::max<int32_t>(ch.codedCount, ch.subframeSize));
    audio.sampleIndex = -1;
    context.maskedPosition = -1;
    // The base layer's reset hook reinstalls its coefficient reader's entry routine.
    if (context.proCoefficientReset != nullptr) context.proCoefficientReset(&context, &ch);
    const int32_t rc = wma_enh_decode_channel(context, ch);
    context.subframeState = state;
    // The hook runs a second time so that the next decoding starts from the base layer's entry
    // routine again, whether this one succeeded or not.
    if (context.proCoefficientReset != nullptr) context.proCoefficientReset(&context, &ch);
    return rc;
}

int32_t modeOne(WmaDecoderContext& context, WmaEnhancementLayer& layer, const SubframeChannels& sub) {
    WmaAudioObject& audio = *context.audio;
    layer.reorderAllowed = 0;
    // This setting keeps wma_enh_band_gains away from the nonlinear table.
    layer.bandTableFixed = 1;
    layer.extraFlag = 0;
    // The layout is taken before the frame header here, whereas mode 0 reads the header first.
    if (const int32_t rc = layout(audio, layer, sub); rc != kWmaOk) return rc;
    if (layer.headerPending != 0) {
        if (const int32_t rc = wma_read_enh_frame_header(context, layer, sub.parts, sub.count); rc != kWmaOk)
            return rc;
    }
    wma_enh_copy_main_groups(context, layer);
    // Replaces the layout's edges and value count by the main layer's bands, matching the scale
    // factors that modeOneChannel copies per band.
    wma_enh_band_starts(audio, layer);
    // The masks have to be built before any layer coefficient is decoded. The layer writes into
    // the same arrays, and its own values would otherwise count as occupied.
    for (int32_t k = 0; k < sub.count; ++k) markOccupied(*sub.items[k], *sub.parts[k]);
    WmaEnhRangeInputs ranges;
    ranges.states = audio.channelStates;
    ranges.parts = wma_ext(audio).channels.get();
    ranges.list = audio.subframeChannels.data();
    ranges.count = sub.count;
    ranges.codedLimit = audio.codedLimit;
    ranges.sampleRate = audio.sampleRate;
    // maskRows stays null, so the search starts from the masks just marked.
    ranges.groups = layer.groups.data();
    ranges.groupCount = layer.groupCount;
    ranges.mainEdges = audio.bandEdges;
    ranges.mainBandCount = std::min(audio.bandCount, kMaxBands);
    ranges.chexOn = audio.chexOn;
    wma_enh_free_ranges(layer, ranges);
    // In this form the ranges of the whole subframe come first, including those of channels whose
    // coded flag turns out to be 0.
    if (layer.rangesPerChannel == 0) {
        for (int32_t k = 0; k < sub.count; ++k) {
            if (const int32_t rc = readRanges(context, layer, *sub.parts[k]); rc != kWmaOk) return rc;
        }
    }
    layer.layerQuantStep = audio.quantStep;
    for (int32_t k = 0; k < sub.count; ++k) {
        if (const int32_t rc = modeOneChannel(context, layer, *sub.items[k], *sub.parts[k]); rc != kWmaOk)
            return rc == kWmaNoMoreData ? kWmaBadData : rc;
    }
    if (const int32_t rc = peakSteps(context, sub); rc != kWmaOk) return rc;
    // The old limit is kept because the closing pair below starts there.
    const int32_t oldLimit = audio.codedLimit;
    int32_t limit = oldLimit;
    for (int32_t k = 0; k < sub.count; ++k) limit = std::max<int32_t>(limit, sub.items[k]->codedLength);
    audio.codedLimit = limit;
    if (audio.fexActive != 0 && wma_ext(audio).fexMissing == 0) {
        for (int32_t k = 0; k < sub.count; ++k) {
            WmaExtChannel& ch = *sub.parts[k];
            // The closing pair goes to slot rangeCount and the terminator to the slot after it, so
            // a count of 30 uses slots 30 and 31.
            if (ch.rangeCount > kMaxClosedRanges || ch.rangeCount < 0) return kWmaBadData;
            if (ch.rangePairs == nullptr) continue;
            int16_t* pair = ch.rangePairs + 2 * ch.rangeCount;
            // The pair covers what was added above the old limit: growth from 400 to 416 gives
            // (400, 415). Without growth the pair is (400, 399), which loops over no position.
            // rangeCount is not raised, but readers that walk to the terminator see the pair.
            pair[0] = static_cast<int16_t>(oldLimit);
            pair[1] = static_cast<int16_t>(limit - 1);
            pair[2] = pair[3] = -1;
        }
    }
    return reconstructAndRestore(context, layer, sub);
}

// A tile without layer data: no band values carry over, and with nothing coded in the main layer
// either the channels are marked as skipped.
int32_t absent(WmaDecoderContext& context, WmaEnhancementLayer& layer, const SubframeChannels& sub) {
    WmaAudioObject& audio = *context.audio;
    for (int32_t k = 0; k < sub.count; ++k) sub.parts[k]->layerValuesValid = 0;
    // The skip marks below apply to mode 0 with a silent main layer. In any other case the tile
    // needs nothing more.
    if (layer.enhMode != 0 || sub.anyCoded) return kWmaOk;
    for (int32_t k = 0; k < sub.count; ++k) sub.parts[k]->enhSkipped = 1;
    if (audio.fexPresent != 0 && !audio.channelExtRecords.empty()) {
        wma_enh_fex_regroup(audio, layer.groups.data(), layer.groupCount);
        // The regrouping comes first, then the masks are zeroed so that no marks of an earlier
        // tile remain.
        if (!wma_ext(audio).fexMasks.empty())
            std::memset(wma_ext(audio).fexMasks.data(), 0, wma_ext(audio).fexMasks.size());
    }
    return kWmaOk;
}

// The audio object on its source channels for a scope, back on its layout channels afterwards.
class SourceChannels {
public:
    explicit SourceChannels(WmaDecoderContext& context) : context_(context), audio_(*context.audio) {
        // A count of 0 means that no separate source layout is set, and the current channels stay.
        if (audio_.sourceChannels > 0) {
            audio_.channels = audio_.sourceChannels;
            audio_.channelMask = audio_.sourceChannelMask;
        }
    }
    // Running in the destructor, the switch back also happens on each early error return of the
    // tile. The second reader is turned off at the same point.
    ~SourceChannels() {
        if (audio_.layoutChannels > 0) {
            audio_.channels = audio_.layoutChannels;
            audio_.channelMask = audio_.layoutChannelMask;
        }
        context_.useSecondReader = 0;
    }
    // A copy would restore the layout channels at the end of its own life, possibly while the
    // original scope is still in use.
    SourceChannels(const SourceChannels&) = delete;
    SourceChannels& operator=(const SourceChannels&) = delete;

private:
    WmaDecoderContext& context_;
    WmaAudioObject& audio_;
};

}  // namespace

int32_t wma_init_enh_channel_buffers(WmaDecoderContext& context) {
    if (!context.audio) return kWmaInvalidArg;
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    // Streams without the layer succeed here with their channel pointers left untouched.
    if (audio.version < 3 || audio.extensionLayer == 0) return kWmaOk;
    WmaEnhancementLayer* layer = ext.enhancement.get();
    if (layer == nullptr) return kWmaInvalidArg;
    // The smallest of the three counts bounds the loop, so neither the channel array nor the
    // layer's stores are overrun.
    const int32_t channels = std::min({context.channelArrayCount, layer->channelCapacity, ext.channelCount});
    const size_t maskBytes = static_cast<size_t>(std::max(audio.frameSize, 8)) / 8;
    for (int32_t c = 0; c < channels; ++c) {
        const size_t i = static_cast<size_t>(c);
        WmaExtChannel& ch = ext.channels[i];
        // The channels borrow these slices and do not own them. If a store is resized, this
        // routine has to run again or the pointers dangle.
        ch.layerValues = layer->layerValueStore.data() + i * kWmaEnhMaxValues;
        ch.layerValuesPrev = layer->layerValuePrevStore.data() + i * kWmaEnhMaxValues;
        ch.rangeList = layer->rangeListStore.data() + i * kWmaEnhMaxRanges;
        ch.rangePairs = layer->rangePairStore.data() + i * 2 * kWmaEnhMaxRanges;
        // A frame of 2048 gives 256 bytes per channel, laid out one after another. A channel whose
        // slice does not fit gets null, and the range search passes over it.
        ch.occupiedMask =
            (i + 1) * maskBytes <= layer->scratch.size() ? layer->scratch.data() + i * maskBytes : nullptr;
        ch.extensionCoefficients = nullptr;
        ch.layerValuesValid = 0;
    }
    context.useSecondReader = 0;
    return kWmaOk;
}

int32_t wma_read_enh_group_members(WmaDecoderContext& context, WmaEnhancementLayer& layer,
                                   int32_t ungrouped) {
    WmaAudioObject& audio = *context.audio;
    // Both limits are tested before the next group slot is addressed.
    if (layer.groupCount >= audio.channels || static_cast<size_t>(layer.groupCount) >= layer.groups.size())
        return kWmaBadData;
    WmaChannelGroup& group = layer.groups.data()[layer.groupCount];
    group.groupChannelCount = 0;
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        const int32_t c = list[k];
        if (c < 0 || static_cast<size_t>(c) >= layer.grouped.size() || c >= kWmaMaxCodedChannels)
            return kWmaBadData;
        // A channel that already belongs to a group sends no bit and cannot join a second one.
        if (layer.grouped.data()[c] != 0) continue;
        uint32_t bit = 1;
        // With one or two channels left no bits are sent and they all join this group. From three
        // on, each has its own bit.
        if (ungrouped > 2) {
            if (const int32_t rc = take(context, 1, &bit); rc != kWmaOk) return rc;
        }
        if (bit == 0) continue;
        group.membership[c] = 1;
        layer.grouped.data()[c] = 1;
        ++group.groupChannelCount;
    }
    // An empty group is refused, as it would not lower the caller's count of ungrouped channels.
    return group.groupChannelCount == 0 ? kWmaBadData : kWmaOk;
}

int32_t wma_read_enh_groups(WmaDecoderContext& context, WmaEnhancementLayer& layer) {
    WmaAudioObject& audio = *context.audio;
    const int32_t n = audio.channels;
    const int32_t words = layer.channelCapacity * layer.channelCapacity;
    if (n < 1 || n > layer.channelCapacity || layer.groups.size() < static_cast<size_t>(n))
        return kWmaBadData;
    const int16_t* list = audio.subframeChannels.data();
    // A mono source sends no group data. It gets one fixed identity group whose matrix holds 1.0
    // with 30 fraction bits.
    if (n == 1 && audio.monoSource != 0) {
        WmaChannelGroup& group = layer.groups.data()[0];
        clearGroup(group, words);
        const int32_t c = list != nullptr && audio.subframeChannelCount > 0 ? list[0] : 0;
        if (c < 0 || c >= kWmaMaxCodedChannels) return kWmaBadData;
        group.groupChannelCount = 1;
        group.membership[c] = 1;
        group.predefined = 1;
        group.transformType = kTypeIdentity;
        group.allBandsOn = 1;
        group.matrix[0] = kQ30One;
        layer.groupCount = 1;
        return kWmaOk;
    }
    // Membership marks and groups are cleared before reading, because the member reader only sets
    // marks and appends to them.
    std::fill(layer.grouped.data(), layer.grouped.data() + layer.grouped.size(), 0);
    for (size_t g = 0; g < layer.groups.size(); ++g) clearGroup(layer.groups.data()[g], words);
    layer.groupCount = 0;
    uint32_t layered = 0;
    if (const int32_t rc = take(context, 1, &layered); rc != kWmaOk) return rc;
    if (layered != 0) return kWmaBadData;  // the layer has no second layer of groups
    const int32_t bands = std::min(audio.bandCount, kMaxBands);
    int32_t ungrouped = audio.subframeChannelCount;
    while (ungrouped > 0) {
        if (const int32_t rc = wma_read_enh_group_members(context, layer, ungrouped); rc != kWmaOk) return rc;
        // groupCount is raised at the end of the pass, so this is the slot the member reader has
        // just filled.
        WmaChannelGroup& group = layer.groups.data()[layer.groupCount];
        if (const int32_t rc = wma_read_transform_type_on(*context.secondBitReader, group, 0); rc != kWmaOk)
            return rc == kWmaNoMoreData ? kWmaBadData : rc;
        const int32_t members = group.groupChannelCount;
        if (group.predefined == 0) {
            uint32_t v = 0;
            // One angle for each pair of members: four members send 6.
            for (int32_t i = 0; i < members * (members - 1) / 2; ++i) {
                if (const int32_t rc = take(context, 6, &v); rc != kWmaOk) return rc;
                // The six bits cover -32 to 31, so a sent 40 becomes 8.
                group.angles[i] = static_cast<int8_t>(static_cast<int32_t>(v) - 32);
            }
            for (int32_t i = 0; i < members; ++i) {
                if (const int32_t rc = take(context, 1, &v); rc != kWmaOk) return rc;
                group.signs[i] = static_cast<uint8_t>(v);
            }
        }
        if (const int32_t rc = readBandFlags(context, group, bands); rc != kWmaOk) return rc;
        ungrouped -= members;
        ++layer.groupCount;
    }
    return kWmaOk;
}

void wma_copy_enh_groups(WmaDecoderContext& context, const WmaEnhancementLayer& layer) {
    WmaAudioObject& audio = *context.audio;
    auto* groups = static_cast<WmaChannelGroup*>(audio.channelGroups);
    const int32_t capacity = static_cast<int32_t>(context.channelTransform.size());
    if (groups == nullptr) return;
    // Groups beyond the transform's capacity are not copied.
    const int32_t count = std::min(layer.groupCount, capacity);
    const int32_t n = std::min<int32_t>(context.channelArrayCount, layer.channelCapacity);
    for (int32_t g = 0; g < count; ++g) copyGroup(groups[g], layer.groups.data()[g], n * n);
    audio.channelGroupCount = count;
    // The transforms' matrices: rotations from the angles and signs, the fixed ones by size.
    wma_build_group_rotations(context);
    wma_fill_fixed_group_matrices(context);
    // The layer comes in as const, yet its matrices have to receive the result. Only the words
    // behind the matrix pointers are written.
    auto* mine = const_cast<WmaChannelGroup*>(layer.groups.data());
    for (int32_t g = 0; g < count; ++g) {
        // The matrices are built in the main layer's groups and copied back, so that the layer's
        // groups hold the finished form.
        if (mine[g].matrix != nullptr && groups[g].matrix != nullptr)
            std::memcpy(mine[g].matrix, groups[g].matrix, sizeof(int32_t) * static_cast<size_t>(n * n));
    }
}

void wma_enh_copy_main_groups(WmaDecoderContext& context, WmaEnhancementLayer& layer) {
    const WmaAudioObject& audio = *context.audio;
    const auto* groups = static_cast<const WmaChannelGroup*>(audio.channelGroups);
    const int32_t n = std::min<int32_t>(context.channelArrayCount, layer.channelCapacity);
    const int32_t count = groups == nullptr ? 0
                                            : std::min<int32_t>(audio.channelGroupCount,
                                                                static_cast<int32_t>(layer.groups.size()));
    // The opposite direction to wma_copy_enh_groups. The matrices are taken over as they stand and
    // not built again.
    for (int32_t g = 0; g < count; ++g) copyGroup(layer.groups.data()[g], groups[g], n * n);
    // Without main-layer groups the count becomes 0, and the range search then includes every
    // listed channel that is not derived.
    layer.groupCount = count;
}

void wma_enh_band_starts(const WmaAudioObject& audio, WmaEnhancementLayer& layer) {
    const int32_t bands = std::clamp(audio.bandCount, 0, kMaxBands);
    int16_t* starts = layer.bandEdgeScratch.data();
    if (starts == nullptr || audio.bandEdges == nullptr) return;
    // Edges number one more than bands, since the last one closes the last band. Hence the loop
    // includes b = bands.
    for (int32_t b = 0; b <= bands; ++b) starts[b] = static_cast<int16_t>(audio.bandEdges[b]);
    layer.valueCount = bands;
    // The layer now points into its own scratch storage, whose content changes with the next call.
    layer.bandEdges = starts;
}

int32_t wma_enh_decode_channel(WmaDecoderContext& context, WmaChannelState& channel) {
    WmaAudioObject& audio = *context.audio;
    if (audio.proCoefficientDecoder == nullptr || channel.subframeSize <= 0) return kWmaBadData;
    const int32_t rc = audio.proCoefficientDecoder(&context, &channel);
    if (rc != kWmaOk) return rc == kWmaNoMoreData ? kWmaBadData : rc;
    // Decoding that ran past the cutoff position is reported as damaged data even though the
    // decoder itself returned success.
    return audio.sampleIndex > audio.highCutoff ? kWmaBadData : kWmaOk;
}

int32_t wma_decode_enh_tile(WmaDecoderContext& context, int32_t present) {
    if (!context.audio) return kWmaInvalidArg;
    WmaEnhancementLayer* layer = layerOf(context);
    if (layer == nullptr) return kWmaBadData;
    // This must come before the channel list is checked, because the check compares with the
    // channel count that the scope sets.
    SourceChannels scope(context);
    WmaAudioObject& audio = *context.audio;
    SubframeChannels sub;
    if (const int32_t rc = subframeChannels(audio, sub); rc != kWmaOk) return rc;
    // A tile without layer data leaves the second reader switched off and reads nothing from it.
    if (present == 0) return absent(context, *layer, sub);
    context.useSecondReader = 1;
    const int32_t rc = layer->enhMode == 0 ? modeZero(context, *layer, sub) : modeOne(context, *layer, sub);
    if (rc != kWmaOk) return rc == kWmaNoMoreData ? kWmaBadData : rc;
    // The position and the escape state are reset for the next user of the decoder, and only after
    // a tile that decoded without error.
    audio.sampleIndex = 0;
    context.escapeState = 0;
    return kWmaOk;
}

}  // namespace codecpack::wma
