// Channel groups, transform types and band flags of version-3 subframes.
#include "WmaProGroups.h"

#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"

namespace codecpack::wma {
namespace {

// 1.0 in Q30, 2^30; it serves as the one matrix entry of the group built for a mono source.
constexpr int32_t kQ30One = 0x40000000;
// Caps the band count wherever flags are written, so a larger bandCount never indexes bandOn past
// 28 entries.
constexpr int32_t kProGroupsMaxBands = 28;

// Valid only while groupIndex is below the channel count; the group loop and the membership reader
// both test that before using it.
WmaChannelGroup& currentGroup(WmaDecoderContext& context) {
    return context.channelTransform.data()[context.groupIndex];
}

// The grouped flag of a channel: the first word of its two-word slot in channelScratch, nonzero
// once a group of the layer being read has taken the channel.
int32_t* grouped(WmaDecoderContext& context, int32_t channel) {
    return context.channelScratch.data() + 2 * static_cast<size_t>(channel);
}

// A group record as a fresh one reads, its matrix (n x n words) kept in place and cleared. Of the
// angles and signs only those n channels can use are cleared: the record has room for the widest
// group, and clearing all of it for every group of every subframe cost more than reading the group.
void resetGroup(WmaChannelGroup& group, int32_t n) {
    // n is the stream's channel count, not the size the group will have, because the reset comes
    // before the members are known. With n = 6 this clears 15 angles, 6 signs and 36 matrix words.
    group.value = 0.0f;
    group.groupChannelCount = 0;
    group.firstLayer = 0;
    group.predefined = 0;
    group.transformType = 0;
    group.allBandsOn = 0;
    std::fill(std::begin(group.bandOn), std::end(group.bandOn), 0);
    std::fill(std::begin(group.membership), std::end(group.membership), 0);
    const int32_t used = std::clamp(n, 0, kWmaMaxCodedChannels);
    std::fill(group.angles, group.angles + used * (used - 1) / 2, int8_t{0});
    std::fill(group.signs, group.signs + used, uint8_t{0});
    if (group.matrix != nullptr) std::memset(group.matrix, 0, sizeof(int32_t) * static_cast<size_t>(n * n));
}

// Every channel ungrouped. The records themselves are reset one by one as their groups are read (a
// record past the subframe's group count is never read), so they are cleared once, not twice.
void clearGrouped(WmaDecoderContext& context) {
    const int32_t n = context.audio->channels;
    for (int32_t c = 0; c < n; ++c) *grouped(context, c) = 0;
}

}  // namespace

// Walks the subframe's channels in list order and offers this group each one not yet grouped.
// ungroupedChannels stays fixed during the walk; the caller lowers it once the whole group is
// read. With 3 channels open and bits 1, 0, 1, the first and third join; the second is then the
// last one open and joins the next group without a bit.
int32_t wma_read_group_members(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    if (context.groupIndex >= audio.channels) return kWmaBadData;
    // The record was reset just before (resetGroup): no member yet.
    WmaChannelGroup& group = currentGroup(context);
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        const int32_t c = list[k];
        // A channel taken by an earlier group of this layer costs no bit, so the number of bits
        // read equals ungroupedChannels.
        if (*grouped(context, c) != 0) continue;
        // The default of 1 is the implied answer: with one or two channels left, all of them join
        // and nothing is read.
        uint32_t bit = 1;
        if (context.ungroupedChannels > 2) {
            if (const int32_t rc = wma_bits_get(context.bitReader, 1, &bit); rc != kWmaOk) return rc;
        }
        if (bit == 0) continue;
        // Indexed by channel number, not by position in the subframe's list.
        group.membership[c] = 1;
        *grouped(context, c) = 1;
        ++group.groupChannelCount;
    }
    // An empty group would leave ungroupedChannels unchanged, so the group loop would make no
    // progress on it.
    return group.groupChannelCount == 0 ? kWmaBadData : kWmaOk;
}

int32_t wma_read_transform_type(WmaDecoderContext& context) {
    return wma_read_transform_type_on(context.bitReader, currentGroup(context), context.layeredGroups);
}

int32_t wma_read_band_flags(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaChannelGroup& group = currentGroup(context);
    WmaBitReader& reader = context.bitReader;
    const int32_t bands = std::min(audio.bandCount, kProGroupsMaxBands);
    // Flags are sent only where there is a transform to switch: at least two channels, and either
    // angles and signs or a predefined type other than identity.
    const bool transformed = group.groupChannelCount > 1 &&
                             (group.predefined == 0 || group.transformType != kWmaTransformIdentity);
    if (!transformed) {
        // allBandsOn keeps the 0 from the reset here, so bandOn is the field that tells which
        // bands are on.
        std::fill(group.bandOn, group.bandOn + bands, 1);
        context.bandFlagState = 2;
        return kWmaOk;
    }
    // The flags come in at most two reads: 28 bands split into 23 and 5, while 23 or fewer need
    // only the first.
    const int32_t first = std::min(bands, 23);
    uint32_t v = 0;
    switch (context.bandFlagState) {
        case 0: {
            // Asks for the all-on bit and the first flags together. If the input ran out between
            // them, the repeated call would start in state 0 again and take a flag for the all-on
            // bit.
            if (const int32_t rc = wma_bits_ensure(reader, 1 + first); rc != kWmaOk) return rc;
            if (const int32_t rc = wma_bits_get(reader, 1, &v); rc != kWmaOk) return rc;
            group.allBandsOn = static_cast<int32_t>(v);
            if (v != 0) {
                std::fill(group.bandOn, group.bandOn + bands, 1);
                context.bandFlagState = 2;
                return kWmaOk;
            }
            // The flags in one read (at most 23 bits, which the ensure above holds), the first on top.
            v = 0;
            if (first > 0) {
                if (const int32_t rc = wma_bits_get(reader, first, &v); rc != kWmaOk) return rc;
            }
            for (int32_t b = 0; b < first; ++b)
                group.bandOn[b] = static_cast<int32_t>((v >> (first - 1 - b)) & 1u);
            // State 1 records that the first 23 flags are stored, so a call repeated after a short
            // read goes straight to the rest.
            context.bandFlagState = first == bands ? 2 : 1;
            if (context.bandFlagState == 2) return kWmaOk;
            [[fallthrough]];
        }
        case 1:
            if (const int32_t rc = wma_bits_ensure(reader, bands - first); rc != kWmaOk) return rc;
            if (const int32_t rc = wma_bits_get(reader, bands - first, &v); rc != kWmaOk) return rc;
            // The first band of this part is the top bit again: with 25 bands, v holds 2 bits,
            // band 23 in bit 1 and band 24 in bit 0.
            for (int32_t b = first; b < bands; ++b)
                group.bandOn[b] = static_cast<int32_t>((v >> (bands - 1 - b)) & 1u);
            context.bandFlagState = 2;
            return kWmaOk;
        default:
            return kWmaOk;
    }
}

// Each pass of the loop runs one state, and the state advances only after its reads succeed, so a
// repeated call continues at the field that ran short. In the done state it returns at once, so
// groupParseState must be back at 0 before another subframe's groups can be read.
int32_t wma_read_channel_groups(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    if (context.channelTransform.empty()) return kWmaBadData;
    // A mono source has no group syntax to read: its single identity group is filled in without
    // touching the reader, and the loop below then returns at once.
    if (audio.channels == 1 && audio.monoSource != 0 && context.groupParseState != kWmaGroupsDone) {
        clearGrouped(context);
        WmaChannelGroup& group = context.channelTransform.data()[0];
        resetGroup(group, audio.channels);
        group.groupChannelCount = 1;
        group.membership[0] = 1;
        group.predefined = 1;
        group.transformType = kWmaTransformIdentity;
        group.allBandsOn = 1;
        group.matrix[0] = kQ30One;
        context.groupIndex = 1;
        audio.channelGroupCount = 1;
        context.groupParseState = kWmaGroupsDone;
    }
    for (;;) {
        uint32_t v = 0;
        switch (context.groupParseState) {
            case 0:
                context.layeredGroups = 0;
                context.ungroupedChannels = audio.subframeChannelCount;
                context.angleCount = context.signCount = 0;
                context.groupItemIndex = 0;
                context.groupIndex = 0;
                clearGrouped(context);
                context.groupParseState = 1;
                break;
            case 1:
                if (const int32_t rc = wma_bits_get(reader, 1, &v); rc != kWmaOk) return rc;
                context.layeredGroups = static_cast<int32_t>(v);
                context.groupParseState = 2;
                break;
            case 2: {
                // Every channel of the layer has a group. If layeredGroups is still set, the last
                // layer bit announced one more group with no channel left for it.
                if (context.ungroupedChannels == 0) {
                    if (context.layeredGroups != 0) return kWmaBadData;
                    // Counts the groups of both layers, since groupIndex is not set back when the
                    // second layer starts.
                    audio.channelGroupCount = context.groupIndex;
                    context.groupParseState = kWmaGroupsDone;
                    break;
                }
                if (context.groupIndex >= audio.channels) return kWmaBadData;
                // Secures the membership bits, one per open channel at most, and 3 more before
                // anything is changed. A read that stopped midway would leave channels marked as
                // grouped, and the repeated call would skip them.
                if (const int32_t rc = wma_bits_ensure(reader, context.ungroupedChannels + 3); rc != kWmaOk)
                    return rc;
                resetGroup(currentGroup(context), audio.channels);
                if (const int32_t rc = wma_read_group_members(context); rc != kWmaOk) return rc;
                if (const int32_t rc = wma_read_transform_type(context); rc != kWmaOk) return rc;
                const int32_t n = currentGroup(context).groupChannelCount;
                // One angle per pair of channels and one sign per channel: a group of 4 has 6
                // angles and 4 signs.
                context.angleCount = n * (n - 1) / 2;
                context.signCount = n;
                context.groupItemIndex = 0;
                context.bandFlagState = 0;
                context.groupParseState = 3;
                break;
            }
            case 3: {
                WmaChannelGroup& group = currentGroup(context);
                if (group.predefined == 0) {
                    // groupItemIndex lives in the context, so after a short read the loop resumes
                    // at the angle still missing.
                    for (; context.groupItemIndex < context.angleCount; ++context.groupItemIndex) {
                        if (const int32_t rc = wma_bits_get(reader, 6, &v); rc != kWmaOk) return rc;
                        // Six bits become -32..31: 0 gives -32, 32 gives 0 and 63 gives 31.
                        group.angles[context.groupItemIndex] =
                            static_cast<int8_t>(static_cast<int32_t>(v) - 32);
                    }
                }
                // The signs use the same index, so it has to start again from 0 here, not in state
                // 4, which may be entered again halfway through.
                context.groupItemIndex = 0;
                context.groupParseState = 4;
                break;
            }
            case 4: {
                WmaChannelGroup& group = currentGroup(context);
                if (group.predefined == 0) {
                    for (; context.groupItemIndex < context.signCount; ++context.groupItemIndex) {
                        if (const int32_t rc = wma_bits_get(reader, 1, &v); rc != kWmaOk) return rc;
                        group.signs[context.groupItemIndex] = static_cast<uint8_t>(v);
                    }
                }
                context.groupParseState = 5;
                break;
            }
            case 5:
                if (const int32_t rc = wma_read_band_flags(context); rc != kWmaOk) return rc;
                // Must come before the index moves on, because currentGroup looks the record up by
                // groupIndex.
                context.ungroupedChannels -= currentGroup(context).groupChannelCount;
                ++context.groupIndex;
                context.groupParseState = 6;
                break;
            case 6:
                // Only groups of a first layer are followed by this bit: 1 announces another group
                // in the same layer, 0 closes the layer even if some channels are still ungrouped.
                if (context.layeredGroups != 0) {
                    if (const int32_t rc = wma_bits_get(reader, 1, &v); rc != kWmaOk) return rc;
                    if (v == 0) {
                        // The first layer ends: a second layer of groups covers every channel again.
                        context.layeredGroups = 0;
                        context.ungroupedChannels = audio.subframeChannelCount;
                        for (int32_t c = 0; c < audio.channels; ++c) *grouped(context, c) = 0;
                    }
                }
                context.groupParseState = 2;
                break;
            case kWmaGroupsDone:
                return kWmaOk;
            default:
                return kWmaBadData;
        }
    }
}

}  // namespace codecpack::wma
