// The enhancement layer's reconstruction driver and its mode-1 band scaling.
#include "WmaEnhDriver.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhLayer.h"
#include "WmaEnhReconstruct.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexMaskRows.h"
#include "WmaFexMasks.h"

namespace codecpack::wma {
namespace {

// The range test comes first because channel indexes the fixed-size membership array.
bool enhDriverIsMember(const WmaChannelGroup& group, int32_t channel) {
    return channel >= 0 && channel < kWmaMaxCodedChannels && group.membership[channel] != 0;
}

// Bits are numbered from the lowest of each byte: k = 10 sets bit 2 of byte 1.
void setBit(uint8_t* mask, int32_t k) { mask[k >> 3] = static_cast<uint8_t>(mask[k >> 3] | (1u << (k & 7))); }

// The channels of the subframe, in subframe order, with their extension parts.
struct Subframe {
    // Both arrays are indexed by channel number, while callers count positions in the subframe;
    // list translates between the two. at() and partAt() check nothing, so wma_enh_reconstruct
    // validates the list before using them.
    WmaChannelState* states = nullptr;
    WmaExtChannel* parts = nullptr;
    const int16_t* list = nullptr;
    int32_t count = 0;
    WmaChannelState& at(int32_t i) const { return states[list[i]]; }
    WmaExtChannel& partAt(int32_t i) const { return parts[list[i]]; }
};

// Marks channel c's nonzero coefficients in its bitmap row and raises its coded length.
void markChannel(WmaDecoderContext& context, const WmaEnhancementLayer& layer, WmaChannelState& ch,
                 const WmaExtChannel& part, int32_t c) {
    WmaAudioObject& audio = *context.audio;
    const int32_t row = wma_enh_mask_row(context, c);
    // Without a usable mask row the channel is skipped entirely: currentMask is cleared and
    // codedLength stays as it was.
    if (wma_ext(audio).fexMasks.data() == nullptr || wma_fex_select_mask(audio, row, 0) != kWmaOk) {
        audio.currentMask = nullptr;
        return;
    }
    // With fexMode23 set, a channel marks only if its row number is its own channel number, so a
    // channel that was mapped to a leader's row adds nothing to it.
    const bool ownLeader = row == c || audio.fexMode23 == 0;
    const int32_t* coefficients = part.extensionCoefficients;
    if (audio.fexPresent == 0 || coefficients == nullptr || ch.derivedChannel != 0 || !ownLeader ||
        ch.coded == 0)
        return;
    const int32_t size = ch.subframeSize < audio.frameSize ? ch.subframeSize : audio.frameSize;
    uint8_t* mask = audio.currentMask;
    int32_t last = -1;
    auto mark = [&](int32_t from, int32_t to) {
        // Clipping to 0..size-1 here lets the callers pass range ends straight from the layer
        // without running past the coefficients or the mask.
        for (int32_t k = from < 0 ? 0 : from; k <= to && k < size; ++k) {
            if (coefficients[k] == 0) continue;
            setBit(mask, k);
            if (k > last) last = k;
        }
    };
    // Mode 1 carries coefficients in inclusive first/last pairs, ended by a negative first; mode 0
    // has one stretch from startIndex to the end.
    if (layer.enhMode == 1) {
        const int16_t* pairs = part.rangePairs;
        for (int32_t j = 0; pairs != nullptr && j < kWmaEnhMaxRanges; ++j) {
            if (pairs[2 * j] < 0) break;
            mark(pairs[2 * j], pairs[2 * j + 1]);
        }
    } else {
        mark(layer.startIndex, size - 1);
    }
    // The length only grows. If index 99 is the last nonzero coefficient, it becomes at least 100;
    // with none found, last + 1 is 0 and nothing changes.
    if (last + 1 > ch.codedLength) ch.codedLength = static_cast<uint16_t>(last + 1);
}

// The inverse channel transform of one group (members' coefficient arrays in subframe order).
int32_t transformGroup(WmaDecoderContext& context, const WmaEnhancementLayer& layer,
                       const WmaChannelGroup& group, const Subframe& sf, bool masked) {
    WmaAudioObject& audio = *context.audio;
    if (audio.chexOn != 0) {
        // The channel extension rebuilds the channels itself: the layer may only carry the one
        // predefined group of all channels.
        if (layer.groupCount != 1 || group.predefined == 0) return kWmaBadData;
        for (int32_t i = 0; i < sf.count; ++i)
            if (!enhDriverIsMember(group, sf.list[i])) return kWmaBadData;
        return kWmaOk;
    }
    int32_t* arrays[kWmaMaxCodedChannels];
    int32_t count = 0;
    const uint8_t* mask = nullptr;
    bool allCoded = true;
    for (int32_t i = 0; i < sf.count && count < kWmaMaxCodedChannels; ++i) {
        if (!enhDriverIsMember(group, sf.list[i])) continue;
        const WmaExtChannel& part = sf.partAt(i);
        // The first member's occupied mask stands for the whole group, so a masked transform needs
        // it to cover the lines of the other members as well.
        if (count == 0 && masked) mask = part.occupiedMask;
        allCoded = allCoded && sf.at(i).coded != 0;
        arrays[count++] = part.extensionCoefficients;
    }
    // Fewer than two members, or a predefined group of type 2, need no transform. This exit
    // precedes the null checks, so such a group may lack coefficient arrays without causing an
    // error.
    if (count <= 1 || (group.predefined != 0 && group.transformType == 2)) return kWmaOk;
    for (int32_t i = 0; i < count; ++i)
        if (arrays[i] == nullptr) return kWmaBadData;
    if (masked && mask == nullptr) return kWmaBadData;
    // The limit comes from the subframe's first channel, which need not belong to this group.
    const int32_t limit = sf.at(0).transformLength;
    return wma_enh_transform(group, arrays, count, audio.bandEdges, audio.bandCount, limit,
                             masked ? 0 : layer.startIndex, masked ? mask : nullptr, allCoded);
}

enum class Step { BandGains, Transform, MaskedTransform, RangeGains, RangeScale };

// Runs one step for one group. Transforms take the group as a whole, while gain and scale steps go
// member by member and skip derived channels.
int32_t runStep(WmaDecoderContext& context, WmaEnhancementLayer& layer, const WmaChannelGroup& group,
                const Subframe& sf, Step step) {
    if (step == Step::Transform || step == Step::MaskedTransform)
        return transformGroup(context, layer, group, sf, step == Step::MaskedTransform);
    const int32_t limit = sf.at(0).transformLength;
    for (int32_t i = 0; i < sf.count; ++i) {
        if (!enhDriverIsMember(group, sf.list[i])) continue;
        const WmaChannelState& ch = sf.at(i);
        if (ch.derivedChannel != 0) continue;
        WmaExtChannel& part = sf.partAt(i);
        switch (step) {
            case Step::BandGains:
                if (layer.enhMode == 1)
                    wma_enh_band_gains_ranges(layer, ch, part);
                else
                    wma_enh_band_gains(layer, ch, part, limit, context.audio->pureLosslessShift);
                break;
            case Step::RangeGains:
                wma_enh_range_gains(layer, ch, part);
                break;
            case Step::RangeScale:
                wma_enh_range_scale(ch, part);
                break;
            default:
                break;
        }
    }
    return kWmaOk;
}

}  // namespace

void wma_enh_fex_regroup(WmaAudioObject& audio, const WmaChannelGroup* groups, int32_t count) {
    WmaExtension& ext = wma_ext(audio);
    int32_t* records = audio.channelExtRecords.data();
    if (audio.fexPresent == 0 || records == nullptr || groups == nullptr) return;
    // The channel count is cut to what the record array can hold, which bounds the record accesses
    // below.
    const int32_t channels = std::min<int32_t>(
        audio.channels, static_cast<int32_t>(audio.channelExtRecords.size() / kWmaExtRecordWords));
    const int32_t made = wma_fex_assign_group_ids(audio.fexMode1 == 0, groups, count, records, channels);
    if (ext.fex) {
        ext.fex->fexGroupCount = count;
        ext.fex->fexMaskGroupCount = made;
    }
    if (audio.fexMode23 == 0) return;
    for (int32_t i = 0; i < audio.subframeChannelCount; ++i) {
        const int32_t c = audio.subframeChannels.data()[i];
        if (c >= 0 && c < channels) wma_fex_group_bits(groups, count, records, c);
    }
}

void wma_enh_band_gains_ranges(WmaEnhancementLayer& layer, const WmaChannelState& channel,
                               WmaExtChannel& part) {
    int32_t* c = part.extensionCoefficients;
    if (c == nullptr || channel.derivedChannel != 0 || part.rangePairs == nullptr ||
        part.layerValues == nullptr || layer.bandEdges == nullptr || layer.valueCount <= 0)
        return;
    // In mode 1 the gains follow the channel's own scale parameters. They are copied to where
    // wma_enh_band_level_gain gets its inputs, so this must precede the first gain. valueStep
    // belongs to the shared layer and is overwritten again for each channel.
    layer.valueStep = channel.scaleStep;
    part.layerValueMax = channel.maxScaleFactor;
    part.stepModifierLayer = channel.stepModifier;
    // band is carried from one range to the next and only moves up, so the ranges have to be in
    // ascending order for each line to get its own band's gain.
    int32_t band = 0;
    WmaFraction gain = wma_enh_band_level_gain(layer, part, band);
    for (int32_t j = 0; j < kWmaEnhMaxRanges; ++j) {
        const int32_t first = part.rangePairs[2 * j];
        const int32_t last = part.rangePairs[2 * j + 1];
        if (first < 0) break;
        for (int32_t k = first; k <= last && k < channel.subframeSize; ++k) {
            bool moved = false;
            // A gap between ranges can skip several bands. With edges 0, 4, 8, 16 and three
            // values, going from k = 3 to k = 9 moves band from 0 to 2, and the gain is computed
            // once afterwards. The last band also covers any lines beyond its edge.
            while (band + 1 < layer.valueCount && k >= layer.bandEdges[band + 1]) {
                ++band;
                moved = true;
            }
            if (moved) gain = wma_enh_band_level_gain(layer, part, band);
            c[k] = wma_enh_apply_gain(c[k], gain, channel.stepHeadroom);
        }
    }
}

// Picks the mask row by mode: with fexMode1 it is the record's group id plus 1, so id 2 uses row
// 3; with neither mode all channels share row 0; with fexMode23 alone it is the leader's row or
// the channel's own.
int32_t wma_enh_mask_row(const WmaDecoderContext& context, int32_t channel) {
    const WmaAudioObject& audio = *context.audio;
    const WmaExtension& ext = wma_ext(audio);
    if (audio.fexMode1 != 0) {
        const int32_t* records = audio.channelExtRecords.data();
        if (records == nullptr) return 0;
        return records[channel * kWmaExtRecordWords + kWmaExtWordGroupId] + 1;
    }
    if (audio.fexMode23 == 0) return 0;
    if (audio.chexOn != 0 && audio.chexActive != 0 && audio.freshStart == 0 && ext.chexState &&
        ext.chexState->groupMasks != nullptr) {
        // The first leader whose mask contains the channel wins: if groupMasks[0] is binary 101,
        // channel 2 uses row 0. A channel found in no mask keeps its own row.
        for (int32_t leader = 0; leader < audio.channels && leader < 32; ++leader)
            if ((ext.chexState->groupMasks[leader] >> channel) & 1u) return leader;
    }
    return channel;
}

int32_t wma_enh_reconstruct(WmaDecoderContext& context, WmaEnhancementLayer& layer, int32_t mainCoded) {
    if (!context.audio || context.channels == nullptr || layer.groups.data() == nullptr)
        return kWmaInvalidArg;
    WmaAudioObject& audio = *context.audio;
    const WmaExtension& ext = wma_ext(audio);
    Subframe sf{context.channels.get(), ext.channels.get(), audio.subframeChannels.data(),
                audio.subframeChannelCount};
    if (sf.count <= 0 || sf.list == nullptr) return kWmaOk;
    if (sf.count > context.channelArrayCount || layer.groupCount < 0 ||
        layer.groupCount > layer.channelCapacity)
        return kWmaBadData;
    // Subframe indexes the channel states and the extension parts with the same number, so a
    // channel must exist in both arrays.
    const int32_t known = std::min(context.channelArrayCount, ext.channelCount);
    for (int32_t i = 0; i < sf.count; ++i)
        if (sf.list[i] < 0 || sf.list[i] >= known) return kWmaBadData;
    const WmaChannelGroup* groups = layer.groups.data();
    // In mode 0 without a coded main layer there are no earlier lengths to build on, so they
    // restart at 1 and the marking below raises them. Otherwise the existing lengths stay as the
    // lower bound.
    if (layer.enhMode != 1 && mainCoded == 0) {
        wma_enh_fex_regroup(audio, groups, layer.groupCount);
        audio.codedLimit = 1;
        for (int32_t i = 0; i < sf.count; ++i) sf.at(i).codedLength = 1;
    }
    // All groups are marked before any group is transformed, because the bitmaps and lengths must
    // reflect the coefficients as decoded, before transforms and gains change them. codedLimit
    // ends up at least as large as each marked member's codedLength.
    for (int32_t g = 0; g < layer.groupCount; ++g) {
        for (int32_t i = 0; i < sf.count; ++i) {
            if (!enhDriverIsMember(groups[g], sf.list[i])) continue;
            WmaChannelState& ch = sf.at(i);
            markChannel(context, layer, ch, sf.partAt(i), sf.list[i]);
            if (ch.codedLength > audio.codedLimit) audio.codedLimit = ch.codedLength;
        }
    }
    for (int32_t g = 0; g < layer.groupCount; ++g) {
        // The order of steps matters, since gains applied before the transform act on the coded
        // channels and gains after it on the transformed ones. rangesPerChannel moves the range
        // gains ahead of the transform and adds a final range scale; in mode 0, extraFlag puts the
        // band gains first.
        static constexpr Step kModeOneRanges[] = {Step::RangeGains, Step::MaskedTransform, Step::BandGains,
                                                  Step::RangeScale};
        static constexpr Step kModeOne[] = {Step::MaskedTransform, Step::BandGains, Step::RangeGains};
        static constexpr Step kModeZeroExtra[] = {Step::BandGains, Step::Transform};
        static constexpr Step kModeZero[] = {Step::Transform, Step::BandGains};
        const Step* steps = kModeZero;
        int32_t n = 2;
        if (layer.enhMode == 1) {
            steps = layer.rangesPerChannel != 0 ? kModeOneRanges : kModeOne;
            n = layer.rangesPerChannel != 0 ? 4 : 3;
        } else if (layer.extraFlag != 0) {
            steps = kModeZeroExtra;
        }
        // A negative result stops at once; groups and steps already run keep their changed
        // coefficients, so calling again on the same data would apply them twice.
        for (int32_t s = 0; s < n; ++s)
            if (const int32_t rc = runStep(context, layer, groups[g], sf, steps[s]); rc < 0) return rc;
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
