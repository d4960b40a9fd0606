// The enhancement layer's band values and ranges.
#include "WmaEnhValues.h"

#include <cmath>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhLayer.h"
#include "WmaExtension.h"
#include "WmaHuffman.h"

namespace codecpack::wma {
namespace {

WmaBitReader* secondReader(WmaDecoderContext& context) {
    return context.secondBitReader ? context.secondBitReader.get() : nullptr;
}

// Reads on the second reader: a shortage there is damaged data.
int32_t get(WmaBitReader& r, int n, uint32_t* v) {
    const int32_t rc = wma_bits_get(r, n, v);
    return rc == kWmaNoMoreData ? kWmaBadData : rc;
}

}  // namespace

// Puts one symbol into the shared run/level state but leaves rl.position to the caller, which
// moves it by run and then by one. The sign is stored as a mask, 0 or -1, so callers apply it as
// (level ^ sign) - sign. A nonzero scaleFactorEscape on entry means the escape code word is
// already consumed, and reading goes straight to the fixed-width fields.
int32_t wma_read_band_symbol(WmaDecoderContext& context, const WmaCodeTable& table, int32_t runBits,
                             int32_t levelBits, int32_t count) {
    WmaBitReader* reader = secondReader(context);
    if (reader == nullptr || !context.audio || table.words == nullptr) return kWmaBadData;
    WmaAudioObject& audio = *context.audio;
    WmaRunLevelState& rl = wma_ext(audio).runLevel;
    if (context.scaleFactorEscape == 0) {
        uint32_t leaf = 0;
        // Peeking leaves the reader in place; the code word is consumed by the skip, whose length
        // comes from the leaf that was found.
        int32_t rc = wma_huff_peek_leaf(table, *reader, &leaf);
        if (rc == kWmaOk) rc = wma_bits_skip(*reader, wma_leaf_length(leaf));
        if (rc != kWmaOk) return rc == kWmaNoMoreData ? kWmaBadData : rc;
        const uint32_t kind = wma_leaf_kind(leaf);
        if (kind == kWmaRunLevelEscape) {
            // No return here: control falls through to the fixed-width fields below. The flag is
            // cleared after they are read, so it stays set if that read fails.
            context.scaleFactorEscape = 3;
        } else if (kind == kWmaRunLevelEnd) {
            rl.level = 0;
            rl.sign = 0;
            // The run is chosen to land on the last slot, so the caller's range test still passes,
            // it applies level 0 there and its loop ends. With count 20 and position 12 the run is
            // 7, the slot is 19 and the position becomes 20.
            rl.run = static_cast<int16_t>(count - rl.position - 1);
            return kWmaOk;
        } else {
            uint32_t sign = 0;
            if (const int32_t r = get(*reader, 1, &sign); r != kWmaOk) return r;
            // A set bit means positive (mask 0), a clear bit negative (mask -1); the escape form
            // below follows the same convention.
            rl.sign = sign != 0 ? 0 : -1;
            rl.level = static_cast<int16_t>(wma_leaf_level(leaf));
            rl.run = static_cast<int16_t>(wma_leaf_run(leaf));
            return kWmaOk;
        }
    }
    uint32_t f = 0;
    // Level sits in the top bits, then run, then the sign bit. With 8 and 8 bits, f = 2566 gives
    // level 2566 >> 9 = 5, run 1283 & 255 = 3 and sign mask -1, hence -5 after three skipped
    // slots.
    if (const int32_t rc = get(*reader, levelBits + runBits + 1, &f); rc != kWmaOk) return rc;
    rl.level = static_cast<int16_t>(f >> (runBits + 1));
    rl.run = static_cast<int16_t>((f >> 1) & ((1u << runBits) - 1u));
    rl.sign = static_cast<int32_t>(f & 1u) - 1;
    context.scaleFactorEscape = 0;
    return kWmaOk;
}

// Fills positions so that the k-th coded value belongs at positions[k]: flagged slots first, then
// the others, both in ascending order. Flags 1,0,0,1,0 give 0,3,1,2,4. The array must have room
// for count entries.
void wma_enh_reorder_positions(const uint8_t* flags, int32_t count, int32_t* positions) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (flags[i] != 0) positions[n++] = i;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (flags[i] == 0) positions[n++] = i;
    }
}

// Decodes sparse differences into part.layerValues, undoes the reordering, then adds the
// prediction: a running sum for mode 0, `reference` for mode 1, the part's previous values for
// mode 2. The caller must zero rl.position and scaleFactorEscape first, as codeChannel does,
// because decoding resumes from whatever they hold.
int32_t wma_read_layer_values(WmaDecoderContext& context, const WmaChannelState& channel, WmaExtChannel& part,
                              WmaEnhancementLayer& layer, int32_t count, const int32_t* reference,
                              const WmaCodeTable& table) {
    if (!context.audio || part.layerValues == nullptr || count < 0) return kWmaBadData;
    // The local arrays below hold kWmaEnhMaxValues entries, so a larger count would overrun the
    // stack.
    if (count > kWmaEnhMaxValues) return kWmaFail;
    WmaAudioObject& audio = *context.audio;
    WmaRunLevelState& rl = wma_ext(audio).runLevel;
    int32_t* values = part.layerValues;
    for (int32_t i = 0; i < count; ++i) values[i] = 0;
    while (rl.position < count) {
        if (const int32_t rc = wma_read_band_symbol(context, table, 8, 8, count); rc != kWmaOk) return rc;
        const int32_t level = (rl.level ^ rl.sign) - rl.sign;
        // A run reaching count or beyond ends the list without an error; slots not yet visited
        // keep their 0.
        if (rl.run + rl.position >= count) break;
        rl.position = static_cast<int16_t>(rl.position + rl.run);
        values[rl.position] += level;
        rl.position = static_cast<int16_t>(rl.position + 1);
    }
    const int32_t mode = part.layerPrediction;
    const uint8_t* flags = layer.reorderFlags.data();
    const bool reorder = part.reorderValues != 0 && flags != nullptr;
    if (reorder) {
        int32_t positions[kWmaEnhMaxValues];
        int32_t coded[kWmaEnhMaxValues];
        wma_enh_reorder_positions(flags, count, positions);
        // The scatter needs a copy, since writing values in place would overwrite coded entries
        // that have not been moved yet.
        for (int32_t i = 0; i < count; ++i) coded[i] = values[i];
        for (int32_t i = 0; i < count; ++i) values[positions[i]] = coded[i];
        // In these modes an unflagged slot is coded as a difference from the slot before it, so
        // the sum restarts at each flagged slot. Flags 1,0,0,1,0 with 4,1,-2,3,0 become 4,5,3,3,3.
        // Mode 0 is left out because its own running sum over all slots follows below.
        if (mode == 1 || mode == 2) {
            for (int32_t i = 1; i < count; ++i) {
                if (flags[i] == 0) values[i] += values[i - 1];
            }
        }
    }
    int32_t averaged[kWmaEnhMaxValues];
    const int32_t* r = mode == 2 ? part.layerValuesPrev : reference;
    if ((mode == 1 || mode == 2) && r == nullptr) return kWmaBadData;
    // Each stretch from a flagged slot up to the next one is predicted by a single number, the
    // rounded mean of its reference values: 10, 11, 13 sum to 34 and give 11 for all three. Slot 0
    // opens a stretch whatever its flag. The means go to a separate array so that the reference
    // itself stays unchanged.
    if (reorder && (mode == 1 || mode == 2)) {
        for (int32_t start = 0; start < count;) {
            int32_t end = start + 1;
            while (end < count && flags[end] == 0) ++end;
            int64_t sum = 0;
            for (int32_t i = start; i < end; ++i) sum += r[i];
            const int32_t mean =
                static_cast<int32_t>(std::lround(static_cast<float>(sum) / static_cast<float>(end - start)));
            for (int32_t i = start; i < end; ++i) averaged[i] = mean;
            start = end;
        }
        r = averaged;
    }
    if (mode == 0) {
        part.layerValuesValid = 1;
        // The running sum starts from 45 divided by the step in integers, with a step of zero or
        // less taken as 1. At step 2 the base is 22, so differences 1,-3,0 become 23,20,20.
        if (count > 0) values[0] += 45 / (layer.valueStep > 0 ? layer.valueStep : 1);
        for (int32_t i = 1; i < count; ++i) values[i] += values[i - 1];
    } else {
        // Mode 2 leaves the flag alone: readMode picks it only when the flag is already set.
        if (mode == 1) part.layerValuesValid = 1;
        for (int32_t i = 0; i < count; ++i) values[i] += r[i];
    }
    int32_t maximum = count > 0 ? values[0] : 0;
    for (int32_t i = 1; i < count; ++i) maximum = values[i] > maximum ? values[i] : maximum;
    part.layerValueMax = maximum;
    // The size is kept with the values because the next call to wma_read_all_layer_values passes
    // it to the remap as the size these values were coded for.
    part.layerValuesSize = channel.subframeSize;
    part.layerValuesCount = count;
    return kWmaOk;
}

// Decodes differences with a 5-bit run and 4-bit level in the escape form, then sums them into the
// final list. Like the band values, it continues from the current rl.position, so the caller has
// to reset the run/level state beforehand.
int32_t wma_read_range_list(WmaDecoderContext& context, WmaExtChannel& part, const WmaCodeTable& table) {
    if (!context.audio || part.rangeList == nullptr) return kWmaBadData;
    const int32_t count = part.rangeCount;
    if (count < 0 || count > kWmaEnhMaxRanges) return kWmaBadData;
    WmaAudioObject& audio = *context.audio;
    WmaRunLevelState& rl = wma_ext(audio).runLevel;
    int32_t* list = part.rangeList;
    for (int32_t i = 0; i < kWmaEnhMaxRanges; ++i) list[i] = 0;
    while (rl.position < count) {
        if (const int32_t rc = wma_read_band_symbol(context, table, 5, 4, count); rc != kWmaOk) return rc;
        const int32_t level = (rl.level ^ rl.sign) - rl.sign;
        if (rl.run + rl.position >= count) break;
        rl.position = static_cast<int16_t>(rl.position + rl.run);
        list[rl.position] = level;
        rl.position = static_cast<int16_t>(rl.position + 1);
    }
    for (int32_t i = 1; i < count; ++i) list[i] += list[i - 1];
    // A list that is not full is closed with -1, so differences 3,2,4 end up as 3,5,9,-1. A full
    // list has no terminator, and readers must also stop at the maximum.
    if (count < kWmaEnhMaxRanges) list[count] = -1;
    return kWmaOk;
}

}  // namespace codecpack::wma

#include "WmaEnhTables.h"

namespace codecpack::wma {
namespace {

int32_t readBit(WmaDecoderContext& context, uint32_t* bit) {
    if (!context.secondBitReader) return kWmaBadData;
    return get(*context.secondBitReader, 1, bit);
}

bool member(const WmaChannelGroup& g, int32_t channel) {
    return channel >= 0 && channel < kWmaMaxCodedChannels && g.membership[channel] != 0;
}

// One channel's values after its mode bits: reorder bit, table, the list (`parts` are the extension
// parts of every coded channel, `part` the channel's own).
int32_t codeChannel(WmaDecoderContext& context, WmaEnhancementLayer& layer, const WmaExtChannel* parts,
                    const WmaChannelState& channel, WmaExtChannel& part, const WmaEnhancementTables& tables) {
    uint32_t bit = 0;
    part.reorderValues = 0;
    if (layer.reorderAllowed != 0) {
        if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
        part.reorderValues = static_cast<int32_t>(bit);
    }
    // Each channel starts a fresh list; a position left over from the previous one would make the
    // decoder skip the first slots or the whole list.
    wma_ext(*context.audio).runLevel.position = 0;
    context.scaleFactorEscape = 0;
    const WmaCodeTable* table = tables.defaultValues;
    if (layer.defaultValueTable == 0) {
        uint32_t index = 0;
        if (const int32_t rc = get(*context.secondBitReader, 2, &index); rc != kWmaOk) return rc;
        part.valueTableIndex = static_cast<int32_t>(index);
        table = tables.alternativeValues[index & 3u];
    }
    if (table == nullptr) return kWmaBadData;
    // The reference is the other channel's values as they stand now, so that channel must be
    // decoded earlier for mode 1. Modes 0 and 2 do not use this pointer.
    const int32_t ref = part.referenceChannel;
    return wma_read_layer_values(context, channel, part, layer, layer.valueCount, parts[ref].layerValues,
                                 *table);
}

// Chooses the prediction for wma_read_layer_values. Without valid earlier values no bit is read
// and the mode is 0. Otherwise a 1 bit selects mode 2; after a 0 bit, a channel not marked as
// leader reads a second bit choosing between mode 1 and mode 0, while a leader stays at 0 without
// reading it.
int32_t readMode(WmaDecoderContext& context, WmaExtChannel& part) {
    part.layerPrediction = 0;
    if (part.layerValuesValid == 0) return kWmaOk;
    uint32_t p = 0;
    if (const int32_t rc = readBit(context, &p); rc != kWmaOk) return rc;
    if (p != 0) {
        part.layerPrediction = 2;
    } else if (part.groupLeader == 0) {
        uint32_t q = 0;
        if (const int32_t rc = readBit(context, &q); rc != kWmaOk) return rc;
        part.layerPrediction = static_cast<int32_t>(q);
    }
    return kWmaOk;
}

}  // namespace

// Works in three passes: remap the values held from earlier subframes, set each channel's leader
// mark and reference, then read the groups in order. `list` holds the channel numbers that index
// states and parts. The bit order follows the groups first and the list second, so neither loop
// can be reordered.
int32_t wma_read_all_layer_values(WmaDecoderContext& context, WmaEnhancementLayer& layer,
                                  const WmaChannelState* states, WmaExtChannel* parts, const int16_t* list,
                                  int32_t count, const WmaChannelGroup* groups, int32_t groupCount,
                                  const WmaEnhancementTables& tables, int32_t frameSize) {
    if (!context.audio || !context.secondBitReader || states == nullptr || parts == nullptr ||
        list == nullptr)
        return kWmaBadData;
    if (layer.valueCount > kWmaEnhMaxValues || layer.valueCount < 0) return kWmaFail;
    for (int32_t k = 0; k < count; ++k) {
        WmaExtChannel& part = parts[list[k]];
        if (part.layerValuesValid == 0 || part.layerValues == nullptr) continue;
        int32_t kept[kWmaEnhMaxValues];
        // The remap takes its input from a copy because its target is the same array. It must come
        // before the decoding, which overwrites both the values and layerValuesSize.
        for (int32_t i = 0; i < kWmaEnhMaxValues; ++i) kept[i] = part.layerValues[i];
        wma_enh_remap_values(layer, frameSize, kept, part.layerValuesSize, part.layerValues,
                             states[list[k]].subframeSize);
    }
    for (int32_t k = 0; k < count; ++k) {
        const int32_t b = list[k];
        WmaExtChannel& part = parts[b];
        part.groupLeader = 1;
        part.referenceChannel = 0;
        for (int32_t g = 0; g < groupCount; ++g) {
            if (!member(groups[g], b)) continue;
            int32_t lowest = b;
            for (int32_t c = 0; c < b; ++c) {
                if (member(groups[g], c)) {
                    lowest = c;
                    break;
                }
            }
            part.referenceChannel = lowest < b ? lowest : 0;
            part.groupLeader = part.referenceChannel == b ? 1 : 0;
        }
    }
    for (int32_t g = 0; g < groupCount; ++g) {
        const WmaChannelGroup& group = groups[g];
        // A single-channel group has no joint bit in the stream; the default of 1 sends it through
        // the shared path below, where its one channel is simply decoded.
        uint32_t joint = 1;
        if (group.groupChannelCount >= 2) {
            if (const int32_t rc = readBit(context, &joint); rc != kWmaOk) return rc;
        }
        if (joint == 0) {
            for (int32_t k = 0; k < count; ++k) {
                WmaExtChannel& part = parts[list[k]];
                // A channel without a value buffer is passed over before its coded bit, so nothing
                // is read for it.
                if (!member(group, list[k]) || part.layerValues == nullptr) continue;
                for (int32_t i = 0; i < layer.valueCount; ++i) part.layerValues[i] = 0;
                part.layerValueMax = 0;
                uint32_t coded = 0;
                if (const int32_t rc = readBit(context, &coded); rc != kWmaOk) return rc;
                // An uncoded channel repeats its previous values when it has valid ones, and
                // otherwise keeps the zeros just written.
                if (coded == 0) {
                    if (part.layerValuesValid != 0 && part.layerValuesPrev != nullptr) {
                        for (int32_t i = 0; i < layer.valueCount; ++i)
                            part.layerValues[i] = part.layerValuesPrev[i];
                    }
                    continue;
                }
                if (const int32_t rc = readMode(context, part); rc != kWmaOk) return rc;
                if (const int32_t rc = codeChannel(context, layer, parts, states[list[k]], part, tables);
                    rc != kWmaOk)
                    return rc;
            }
            continue;
        }
        const WmaChannelState* firstChannel = nullptr;
        WmaExtChannel* first = nullptr;
        for (int32_t k = 0; k < count; ++k) {
            WmaExtChannel& part = parts[list[k]];
            if (!member(group, list[k])) continue;
            // The first member in list order carries the coded values for the whole joint group;
            // later members copy them and read no bits.
            if (first == nullptr) {
                first = &part;
                firstChannel = &states[list[k]];
                if (part.layerValues == nullptr) return kWmaBadData;
                if (const int32_t rc = readMode(context, part); rc != kWmaOk) return rc;
                if (const int32_t rc = codeChannel(context, layer, parts, *firstChannel, part, tables);
                    rc != kWmaOk)
                    return rc;
                continue;
            }
            if (part.layerValues == nullptr) continue;
            for (int32_t i = 0; i < layer.valueCount; ++i) part.layerValues[i] = first->layerValues[i];
            part.layerValueMax = first->layerValueMax;
            // Validity is copied too, because readMode checks it per channel to decide whether a
            // prediction bit is present in a later subframe.
            part.layerValuesValid = first->layerValuesValid;
            part.layerValuesSize = firstChannel->subframeSize;
            part.layerValuesCount = layer.valueCount;
        }
        // A joint group with none of its channels in the list has nobody to read its values for,
        // and is rejected as damaged.
        if (first == nullptr) return kWmaBadData;
    }
    return kWmaOk;
}

}  // namespace codecpack::wma

namespace codecpack::wma {

// Reads the filter in stream order: order, precision, segment count, segment mask, coefficients.
// The order is a prefix code: 0 is 1, 10 is 2, 110 is 4 and 111 is 8. The precision field gives 1
// to 8 bits.
int32_t wma_read_filter_params(WmaDecoderContext& context, int32_t subframeSize,
                               WmaEnhPredictionFilter& filter) {
    if (!context.secondBitReader) return kWmaBadData;
    WmaBitReader& r = *context.secondBitReader;
    uint32_t v = 0;
    auto take = [&](int n) -> int32_t { return get(r, n, &v); };
    if (const int32_t rc = take(1); rc != kWmaOk) return rc;
    if (v == 0) {
        filter.order = 1;
    } else {
        if (const int32_t rc = take(1); rc != kWmaOk) return rc;
        if (v == 0) {
            filter.order = 2;
        } else {
            if (const int32_t rc = take(1); rc != kWmaOk) return rc;
            filter.order = v != 0 ? 8 : 4;
        }
    }
    if (const int32_t rc = take(3); rc != kWmaOk) return rc;
    filter.bits = static_cast<int32_t>(v) + 1;
    filter.segments = 1;
    if (subframeSize > 128) {
        // The width of the segment count is log2 of the number of 128-sample spans, capped at 8
        // and rounded down. A subframe of 1024 reads 3 bits for 1 to 8 segments, 256 reads one bit
        // for 1 or 2, and 128 or less reads none.
        int32_t span = subframeSize / 128 < 8 ? subframeSize / 128 : 8;
        int32_t width = 0;
        while (span > 1) {
            span >>= 1;
            ++width;
        }
        // v still holds the precision field; without this reset a zero width would turn it into a
        // segment count.
        v = 0;
        if (width > 0) {
            if (const int32_t rc = take(width); rc != kWmaOk) return rc;
        }
        filter.segments = static_cast<int32_t>(v) + 1;
    }
    // A lone segment has no mask bit in the stream and is switched on; otherwise bit s of the mask
    // belongs to segment s.
    filter.segmentMask = 1;
    if (filter.segments > 1) {
        if (const int32_t rc = take(filter.segments); rc != kWmaOk) return rc;
        filter.segmentMask = static_cast<int32_t>(v);
    }
    // Coefficients are present for every segment, including those the mask switches off, so they
    // must all be read to keep the reader aligned.
    for (int32_t s = 0; s < filter.segments; ++s) {
        for (int32_t k = 0; k < filter.order; ++k) {
            if (const int32_t rc = take(filter.bits + 2); rc != kWmaOk) return rc;
            // Removes the bias from an unsigned field: with bits = 3 the field has 5 bits, and
            // 0..31 maps to -15..16.
            filter.coefs[s][k] = static_cast<int32_t>(v) - (1 << (filter.bits + 1)) + 1;
        }
    }
    return kWmaOk;
}

// Adds to each residual a prediction from the `order` samples before it, in place. Ascending order
// is essential, as later samples are predicted from ones already rebuilt. The first `order`
// samples after startIndex stay as they are, and a range too short to hold more is left untouched
// with a success code.
int32_t wma_apply_prediction_filter(const WmaEnhPredictionFilter& filter, int32_t* x, int32_t subframeSize,
                                    int32_t startIndex, int32_t pureLosslessShift) {
    const int32_t n = subframeSize;
    const int32_t s0 = startIndex;
    if (x == nullptr || filter.order <= 0 || filter.order >= n - s0) return kWmaOk;
    // The segments must divide the subframe evenly, so that i / g below stays under the segment
    // count and within the coefficient rows.
    if (filter.segments <= 0 || filter.segments > 8 || n % filter.segments != 0) return kWmaBadData;
    const int32_t g = n / filter.segments;
    const int32_t shift = pureLosslessShift & 31;
    const uint32_t half = (1u << filter.bits) / 2;
    for (int32_t i = filter.order; i < n - s0; ++i) {
        // Segments are counted from startIndex, not from the start of the subframe. The history
        // may reach back into the preceding segment, even one that is switched off.
        const int32_t segment = i / g;
        if (((filter.segmentMask >> segment) & 1) == 0) continue;
        // Sums are unsigned so that overflow wraps instead of being undefined.
        uint32_t sum = 0;
        for (int32_t k = 0; k < filter.order; ++k)
            sum += static_cast<uint32_t>(x[s0 + i - 1 - k] >> shift) *
                   static_cast<uint32_t>(filter.coefs[segment][k]);
        // Rounds to nearest by adding half before the shift. With bits 3, shift 2, one coefficient
        // of 8 and a previous sample of 20: 20 >> 2 = 5, 5 * 8 + 4 = 44, 44 >> 3 = 5, and 5 << 2
        // adds 20 to the residual.
        const int32_t step = static_cast<int32_t>(half + sum) >> filter.bits;
        x[s0 + i] =
            static_cast<int32_t>(static_cast<uint32_t>(x[s0 + i]) + (static_cast<uint32_t>(step) << shift));
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
