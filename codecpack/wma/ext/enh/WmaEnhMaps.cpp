// The free ranges of the enhancement layer's mode 1.
#include "WmaEnhMaps.h"

#include <cstring>

#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaEnhLayer.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

// Finds the runs of coefficient positions that the main layer left empty and writes them per
// channel as inclusive (first, last) pairs. Both entry points turn their arguments into a
// ChannelList and hand it to freeRanges. That marks positions from the coded limit up and runs
// that are too short as occupied, lets shareOccupancy spread marks inside transform groups, and
// has makePairs cut what is left into pairs. The order matters, because each step reads the bit
// masks that the step before it changed in place.
bool isOccupied(const uint8_t* mask, int32_t k) { return ((mask[k >> 3] >> (k & 7)) & 1u) != 0; }
// Bits run from the low end of each byte: k = 10 sets bit 2 of byte 1. Marks are only added here,
// so repeating one does no harm.
void setOccupied(uint8_t* mask, int32_t k) {
    mask[k >> 3] = static_cast<uint8_t>(mask[k >> 3] | (1u << (k & 7)));
}

// The subframe's channels as pointers, with their extension parts and channel indices (-1 when
// unknown).
struct ChannelList {
    WmaChannelState* const* channels;
    WmaExtChannel* const* parts;
    const int32_t* index;
    int32_t count;
};

bool enhMapsIsMember(const WmaChannelGroup& group, int32_t index) {
    // The range test comes first, so an unknown index of -1 never reaches the membership array.
    return index >= 0 && index < kWmaMaxCodedChannels && group.membership[index] != 0;
}

// Whether channel c of the list takes part: every channel without groups, else the groups' members.
bool searched(const ChannelList& list, int32_t c, const WmaEnhRangeInputs& in) {
    if (in.groups == nullptr || in.groupCount <= 0) return true;
    for (int32_t g = 0; g < in.groupCount; ++g)
        if (enhMapsIsMember(in.groups[g], list.index[c])) return true;
    return false;
}

// A position occupied in one member of a group inside a band whose transform is on is occupied in
// every member: the transform mixes that position across them.
void shareOccupancy(const ChannelList& list, const WmaEnhRangeInputs& in, int32_t size) {
    if (in.groups == nullptr || in.mainEdges == nullptr) return;
    const int32_t bands = in.mainBandCount < 28 ? in.mainBandCount : 28;
    for (int32_t g = 0; g < in.groupCount; ++g) {
        const WmaChannelGroup& group = in.groups[g];
        // A predefined group of type 2 is the identity and mixes nothing, so its members keep
        // separate masks.
        if (group.predefined != 0 && group.transformType == 2) continue;
        for (int32_t a = 0; a < list.count; ++a) {
            const WmaExtChannel& from = *list.parts[a];
            // A derived channel is no source of marks, but it can still receive them in the loop
            // below.
            if (!enhMapsIsMember(group, list.index[a]) || list.channels[a]->derivedChannel != 0 ||
                from.occupiedMask == nullptr)
                continue;
            for (int32_t b = 0; b < list.count; ++b) {
                WmaExtChannel& to = *list.parts[b];
                if (b == a || !enhMapsIsMember(group, list.index[b]) || to.occupiedMask == nullptr) continue;
                for (int32_t i = 0; i < bands; ++i) {
                    if (group.bandOn[i] == 0) continue;
                    // Band i ends at edge i + 1, so the table needs one more entry than there are
                    // bands. Cutting the end at size keeps the bit index inside the mask.
                    const int32_t end = in.mainEdges[i + 1] < size ? in.mainEdges[i + 1] : size;
                    for (int32_t k = in.mainEdges[i] > 0 ? in.mainEdges[i] : 0; k < end; ++k)
                        if (isOccupied(from.occupiedMask, k)) setOccupied(to.occupiedMask, k);
                }
            }
        }
    }
}

// The free runs below `limit` of one channel as range pairs; false when they pass the list.
bool makePairs(const WmaEnhancementLayer& layer, WmaExtChannel& ch, int32_t limit) {
    int32_t pairs = 0;
    bool overflow = false;
    auto add = [&](int32_t first, int32_t last) {
        // One slot stays reserved for the (-1, -1) terminator written at the end.
        if (pairs >= kWmaEnhMaxRanges - 1) {
            overflow = true;
            return;
        }
        ch.rangePairs[2 * pairs] = static_cast<int16_t>(first);
        ch.rangePairs[2 * pairs + 1] = static_cast<int16_t>(last);
        ++pairs;
    };
    auto addRun = [&](int32_t first, int32_t length) {
        // Pieces this short can appear although freeRanges fills short runs, because sharing
        // occupancy afterwards may split a long run.
        if (length < layer.rangeHalf) {
            add(first, first + length - 1);
            return;
        }
        // The last segment takes the remainder, so no piece is shorter than rangeHalf. With first
        // 10, length 20 and rangeHalf 8 there are two segments: 10..17 and 18..29.
        const int32_t segments = length / layer.rangeHalf;
        for (int32_t s = 0; s < segments && !overflow; ++s) {
            const int32_t from = first + s * layer.rangeHalf;
            add(from, s == segments - 1 ? first + length - 1 : from + layer.rangeHalf - 1);
        }
    };
    int32_t runStart = -1;
    for (int32_t k = 0; k < limit && !overflow; ++k) {
        if (!isOccupied(ch.occupiedMask, k)) {
            if (runStart < 0) runStart = k;
        } else if (runStart >= 0) {
            addRun(runStart, k - runStart);
            runStart = -1;
        }
    }
    if (!overflow && runStart >= 0 && limit - runStart > 1) addRun(runStart, limit - runStart);
    // The caller must clean up after false: pairs already written have no terminator and
    // rangeCount still holds its old value.
    if (overflow) return false;
    ch.rangePairs[2 * pairs] = -1;
    ch.rangePairs[2 * pairs + 1] = -1;
    ch.rangeCount = static_cast<int16_t>(pairs);
    return true;
}

int32_t freeRanges(WmaEnhancementLayer& layer, const ChannelList& list, const WmaEnhRangeInputs& in) {
    if (list.count <= 0 || list.channels[0] == nullptr) return 0;
    // The first channel's size serves the whole list, so the listed channels must share one
    // subframe size.
    const int32_t size = list.channels[0]->subframeSize;
    layer.rangeSize = wma_enh_range_size(size, in.sampleRate, layer.modeOneA);
    layer.rangeHalf = layer.modeOneB != 0 ? layer.rangeSize : layer.rangeSize / 2;
    // At least 1, since makePairs divides by rangeHalf.
    if (layer.rangeHalf < 1) layer.rangeHalf = 1;
    const int32_t limit = in.codedLimit < size ? (in.codedLimit > 0 ? in.codedLimit : 0) : size;
    const size_t maskBytes = static_cast<size_t>(size > 0 ? (size + 7) / 8 : 0);
    // Channels that the loop below skips stay fully occupied and so yield no pairs.
    if (in.maskRows != nullptr)
        for (int32_t c = 0; c < list.count; ++c)
            if (list.parts[c]->occupiedMask != nullptr)
                std::memset(list.parts[c]->occupiedMask, 0xFF, maskBytes);
    int64_t freeSum = 0;
    int64_t codedSum = 0;
    for (int32_t c = 0; c < list.count; ++c) {
        WmaExtChannel& ch = *list.parts[c];
        if (ch.occupiedMask == nullptr || list.channels[c]->derivedChannel != 0 || !searched(list, c, in))
            continue;
        uint8_t* mask = ch.occupiedMask;
        if (in.maskRows != nullptr && in.maskRows[c] != nullptr) std::memcpy(mask, in.maskRows[c], maskBytes);
        // Nothing at or above the limit may be offered as free, whatever the mask held there.
        for (int32_t k = limit; k < size; ++k) setOccupied(mask, k);
        ch.freeCount = 0;
        int32_t runStart = -1;
        // The walk goes one position past the limit, where the mask was just set, so a run
        // reaching the limit is closed and gets the length test too. With limit 100 and size 128
        // the walk covers 0..100.
        const int32_t walk = limit + 1 < size ? limit + 1 : size;
        for (int32_t k = 0; k < walk; ++k) {
            if (!isOccupied(mask, k)) {
                if (runStart < 0) runStart = k;
                continue;
            }
            if (runStart >= 0) {
                const int32_t length = k - runStart;
                if (length < layer.rangeSize) {
                    // Filling the run in the mask, rather than just not counting it, keeps it out
                    // of makePairs and of later readers of the mask.
                    for (int32_t j = runStart; j < k; ++j) setOccupied(mask, j);
                } else {
                    ch.freeCount += length;
                }
                runStart = -1;
            }
        }
        if (runStart >= 0) ch.freeCount += walk - runStart;
        freeSum += ch.freeCount;
        codedSum += list.channels[c]->codedLength;
    }
    // Sharing comes after the counting, so freeCount and the returned percentage describe the
    // masks before it.
    if (in.chexOn == 0) shareOccupancy(list, in, size);
    for (int32_t c = 0; c < list.count; ++c) {
        WmaExtChannel& ch = *list.parts[c];
        if (ch.occupiedMask == nullptr || ch.rangePairs == nullptr || list.channels[c]->derivedChannel != 0)
            continue;
        if (makePairs(layer, ch, limit)) continue;
        // Too many ranges for the list: no channel of the subframe keeps any.
        for (int32_t d = 0; d < list.count; ++d) {
            // Channels finished earlier in the loop are emptied as well, and their masks are
            // cleared to all free.
            WmaExtChannel& other = *list.parts[d];
            other.rangeCount = 0;
            if (other.rangePairs != nullptr) other.rangePairs[0] = other.rangePairs[1] = -1;
            if (other.occupiedMask != nullptr) std::memset(other.occupiedMask, 0, maskBytes);
        }
        return 0;
    }
    if (in.chexOn != 0) {
        // The channel extension rebuilds the other channels from the first: they share its ranges.
        const WmaExtChannel& first = *list.parts[0];
        for (int32_t c = 1; c < list.count; ++c) {
            WmaExtChannel& ch = *list.parts[c];
            ch.rangeCount = first.rangeCount;
            if (ch.occupiedMask != nullptr && first.occupiedMask != nullptr)
                std::memcpy(ch.occupiedMask, first.occupiedMask, maskBytes);
            // One pair more than rangeCount is copied so that the terminator comes along.
            if (ch.rangePairs != nullptr && first.rangePairs != nullptr)
                std::memcpy(ch.rangePairs, first.rangePairs,
                            sizeof(int16_t) * 2 * static_cast<size_t>(first.rangeCount + 1));
        }
    }
    // For example, 150 free positions against coded lengths totalling 600 give 25. The sums are 64
    // bits wide, so the factor 100 does not overflow.
    return codedSum > 0 ? static_cast<int32_t>(100 * freeSum / codedSum) : 0;
}

}  // namespace

int32_t wma_enh_free_ranges(WmaEnhancementLayer& layer, const WmaEnhRangeInputs& inputs) {
    // The count is bounded by the fixed arrays below. A refused call returns 0 and leaves layer
    // and channels untouched.
    if (inputs.states == nullptr || inputs.parts == nullptr || inputs.list == nullptr || inputs.count <= 0 ||
        inputs.count > kWmaMaxCodedChannels)
        return 0;
    WmaChannelState* channels[kWmaMaxCodedChannels];
    WmaExtChannel* parts[kWmaMaxCodedChannels];
    int32_t index[kWmaMaxCodedChannels];
    for (int32_t c = 0; c < inputs.count; ++c) {
        index[c] = inputs.list[c];
        // The list entries are used unchecked as indices, so the caller must have verified them.
        channels[c] = &inputs.states[inputs.list[c]];
        parts[c] = &inputs.parts[inputs.list[c]];
    }
    return freeRanges(layer, ChannelList{channels, parts, index, inputs.count}, inputs);
}

int32_t wma_enh_free_ranges(WmaEnhancementLayer& layer, WmaChannelState* const* channels,
                            WmaExtChannel* const* parts, int32_t count, int32_t codedLimit,
                            int32_t sampleRate) {
    if (count <= 0 || count > kWmaMaxCodedChannels) return 0;
    int32_t index[kWmaMaxCodedChannels];
    for (int32_t c = 0; c < count; ++c) index[c] = c;
    // Groups, edges and mask rows keep their null defaults and chexOn stays 0: each channel that
    // is not derived is searched by itself and no occupancy is shared.
    WmaEnhRangeInputs inputs;
    inputs.count = count;
    inputs.codedLimit = codedLimit;
    inputs.sampleRate = sampleRate;
    return freeRanges(layer, ChannelList{channels, parts, index, count}, inputs);
}

}  // namespace codecpack::wma
