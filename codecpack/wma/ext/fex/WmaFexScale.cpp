// Frequency-extension scale values and extra gains.
#include "WmaFexScale.h"

#include <algorithm>

#include "WmaBitReader.h"
#include "WmaDecoderContext.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexHeaders.h"
#include "WmaFexValues.h"
#include "WmaHuffman.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// Decodes the scale values of a channel's bands and turns them into gain indexes and gains.
// wma_fex_scale_values prepares one group of values and passes it to wma_fex_read_scale_values,
// which first reads the group modes together with any absolute first values and then hands the
// rest to the plain or the run-length coder. The decoded numbers are then either summed along the
// bands or added to a reference channel's indexes. Each helper reads from the same bit reader, so
// the order of the reads is part of the format. A nonzero code ends decoding at once, with the
// reader left where it stopped and outputs possibly half written.
constexpr int32_t kFexScaleBadStream = static_cast<int32_t>(0x80040002u);
constexpr int32_t kFexScaleFail = static_cast<int32_t>(0x80004005u);
// Doubles as a marker in the run-length scratch array: an entry equal to it takes neither a sign
// bit nor the common offset.
constexpr int32_t kNotCoded = 0x7FFF;
// Escape symbols of the first-value code and of run-length classes A, D and E (B and C have none).
constexpr int32_t kPlainEscape = 97;
constexpr int32_t kClassEscape[5] = {62, -1, -1, 29, 32};
// The fill of the positions a run skips, per class.
constexpr int32_t kClassFill[5] = {1, 1, kNotCoded, 0, 0};

// The output is assigned even when the read fails, so callers test the return code before using
// it.
int32_t fexScaleBits(WmaBitReader& reader, int n, int32_t& out) {
    uint32_t v = 0;
    const int32_t rc = wma_fex_bits(reader, n, v);
    out = static_cast<int32_t>(v);
    return rc;
}

// A table without words is refused before any bit is read, and every kind of failed code walk is
// reported as the same damaged-data code.
int32_t symbolOf(WmaBitReader& reader, const WmaCodeTable* table, int32_t& symbol) {
    symbol = 0;
    if (table == nullptr || table->words == nullptr) return kFexScaleBadStream;
    return wma_huff_read_symbol(*table, reader, &symbol) == 0 ? 0 : kFexScaleBadStream;
}

// The absolute first value of a group: 7 bits (plain), or 5 bits plus 3 more when they are 31.
int32_t readFirstValue(WmaBitReader& reader, bool runLength, int32_t& value) {
    if (!runLength) return fexScaleBits(reader, 7, value);
    if (const int32_t rc = fexScaleBits(reader, 5, value); rc != 0) return rc;
    // The extension is added to 31, so a 5-bit field of 31 followed by 5 gives 36, and the largest
    // run-length first value is 38.
    if (value == 31) {
        int32_t more = 0;
        if (const int32_t rc = fexScaleBits(reader, 3, more); rc != 0) return rc;
        value += more;
    }
    return 0;
}

// Mode bits and first values are interleaved: a group's first value directly follows its mode
// bits, before the next group's mode. The first values are parked in firstValues because the
// coders place them only later.
int32_t readModes(WmaBitReader& reader, WmaFexScaleValues& s, int32_t* firstValues) {
    const bool rl = s.runLength != 0;
    s.valueOffset = 0;
    if (s.tileFlag != 0) {
        s.firstValuesFlag = 1;
        for (int32_t g = 0; g < s.groupCount; ++g) {
            int32_t b = 0;
            if (const int32_t rc = fexScaleBits(reader, 1, b); rc != 0) return rc;
            s.modes[g] = b != 0 ? kWmaFexGroupNegated : kWmaFexGroupFirstValue;
            if (b == 0)
                if (const int32_t rc = readFirstValue(reader, rl, firstValues[g]); rc != 0) return rc;
        }
        return 0;
    }
    // Offset groups carry no mode bits of their own. What follows is one optional offset shared by
    // all groups; firstValuesFlag keeps the value the caller gave it.
    if (s.offsetMode != 0) {
        for (int32_t g = 0; g < s.groupCount; ++g) s.modes[g] = kWmaFexGroupOffset;
        int32_t b = 0;
        if (const int32_t rc = fexScaleBits(reader, 1, b); rc != 0) return rc;
        if (b != 0) {
            int32_t v = 0;
            int32_t sign = 0;
            if (const int32_t rc = fexScaleBits(reader, rl ? 2 : 4, v); rc != 0) return rc;
            if (const int32_t rc = fexScaleBits(reader, 1, sign); rc != 0) return rc;
            // Storing the magnitude less one avoids a second code for zero: v = 3 with the sign
            // bit set gives -4. The range is 1 to 16 either way for the plain coder and 1 to 4 for
            // the run-length coder.
            s.valueOffset = sign != 0 ? -(v + 1) : v + 1;
        }
        return 0;
    }
    if (const int32_t rc = fexScaleBits(reader, 1, s.firstValuesFlag); rc != 0) return rc;
    // With the flag at 0 this sets the mode and consumes no bits.
    auto firstOrPlain = [&](int32_t g) {
        s.modes[g] = s.firstValuesFlag != 0 ? kWmaFexGroupFirstValue : kWmaFexGroupFirstTable;
        return s.firstValuesFlag != 0 ? readFirstValue(reader, rl, firstValues[g]) : 0;
    };
    // Group 0 has no mode bit, so it can only be a first-table or a first-value group.
    if (const int32_t rc = firstOrPlain(0); rc != 0) return rc;
    for (int32_t g = 1; g < s.groupCount; ++g) {
        int32_t b = 0;
        if (const int32_t rc = fexScaleBits(reader, 1, b); rc != 0) return rc;
        // The mode bit has opposite meanings in the two coders. In the plain one, 1 selects the
        // second table; in the run-length one, 0 does, while 1 needs another bit to choose between
        // a first group (0) and a not-coded group (1).
        if (!rl) {
            if (b != 0) {
                s.modes[g] = kWmaFexGroupSecondTable;
            } else if (const int32_t rc = firstOrPlain(g); rc != 0) {
                return rc;
            }
            continue;
        }
        if (b == 0) {
            s.modes[g] = kWmaFexGroupSecondTable;
            continue;
        }
        int32_t c = 0;
        if (const int32_t rc = fexScaleBits(reader, 1, c); rc != 0) return rc;
        if (c != 0) {
            s.modes[g] = kWmaFexGroupNotCoded;
        } else if (const int32_t rc = firstOrPlain(g); rc != 0) {
            return rc;
        }
    }
    return 0;
}

// A value of the first-value code: symbol - 32, or the escape's f + 65 / -(f + 1) - 32.
int32_t readFirstTableValue(WmaBitReader& reader, const WmaFexCodeTables& t, int32_t& value) {
    int32_t symbol = 0;
    if (const int32_t rc = symbolOf(reader, t.plainFirst, symbol); rc != 0) return rc;
    if (symbol != kPlainEscape) {
        value = symbol - 32;
        return 0;
    }
    // The escape continues where plain symbols end: f = 0 gives 65 or -33, next to symbol 96's 64
    // and symbol 0's -32.
    int32_t field = 0;
    if (const int32_t rc = fexScaleBits(reader, 5, field); rc != 0) return rc;
    int32_t f = field;
    // A field of 31 means another follows. Fields 31, 31, 4 give f = 66, so the value is 131, or
    // -99 with the sign bit. The bound on f ends the chain after five fields at the latest, with f
    // at most 155.
    while (field == 31 && f < 127) {
        if (const int32_t rc = fexScaleBits(reader, 5, field); rc != 0) return rc;
        f += field;
    }
    int32_t sign = 0;
    if (const int32_t rc = fexScaleBits(reader, 1, sign); rc != 0) return rc;
    value = sign == 0 ? f + 65 : -(f + 1) - 32;
    return 0;
}

int32_t readPlain(WmaBitReader& reader, const WmaFexCodeTables& t, WmaFexScaleValues& s,
                  const int32_t* firstValues) {
    int32_t at = 0;
    for (int32_t g = 0; g < s.groupCount; ++g) {
        const int32_t n = s.groupSizes[g];
        int32_t* out = s.values + at;
        at += n;
        int32_t i = 0;
        // The first value fills slot 0 without a table read. For an empty group it is dropped,
        // though its bits were already consumed.
        if (s.modes[g] == kWmaFexGroupFirstValue && n > 0) out[i++] = firstValues[g];
        for (; i < n; ++i) {
            int32_t symbol = 0;
            switch (s.modes[g]) {
                case kWmaFexGroupFirstTable:
                case kWmaFexGroupFirstValue:
                    if (const int32_t rc = readFirstTableValue(reader, t, out[i]); rc != 0) return rc;
                    break;
                case kWmaFexGroupSecondTable:
                    if (const int32_t rc = symbolOf(reader, t.plainSecond, symbol); rc != 0) return rc;
                    out[i] = symbol - 16;
                    break;
                case kWmaFexGroupOffset:
                    if (const int32_t rc = symbolOf(reader, t.plainOffset, symbol); rc != 0) return rc;
                    // The shared offset is added to each entry: symbol 20 with an offset of -4
                    // gives 0.
                    out[i] = symbol - 16 + s.valueOffset;
                    break;
                case kWmaFexGroupNegated:
                    if (const int32_t rc = symbolOf(reader, t.plainNegated, symbol); rc != 0) return rc;
                    out[i] = symbol - 16;
                    break;
                default:
                    // Not-coded groups end here, since the plain coder has no way to express them;
                    // groups before this one are already written.
                    return kFexScaleFail;
            }
        }
    }
    return 0;
}

// Modes 0 and 1 share class A, so five classes cover six modes.
int32_t classOf(int32_t mode) {
    switch (mode) {
        case kWmaFexGroupFirstTable:
        case kWmaFexGroupFirstValue:
            return 0;
        default:
            return mode - 1;  // 2 -> B, 3 -> C, 4 -> D, 5 -> E
    }
}

// Works in stages on the scratch array: magnitudes class by class, insertion of first values,
// signs and offset, then distribution to the groups. Signs come after all magnitudes in the
// stream, so no entry is final until the sign pass has reached it.
int32_t readRunLength(WmaBitReader& reader, const WmaFexCodeTables& t, WmaFexScaleValues& s,
                      const int32_t* firstValues) {
    if (s.scratch == nullptr) return kFexScaleBadStream;
    // Values of each class, in the order modes 0..5 lay them out.
    int32_t counts[5] = {};
    for (int32_t g = 0; g < s.groupCount; ++g) {
        // A first-value group needs one coded value fewer, as readModes already read that one. An
        // empty group must not lower the class total, hence the clamp to 0 below.
        const int32_t n = s.groupSizes[g] - (s.modes[g] == kWmaFexGroupFirstValue ? 1 : 0);
        counts[classOf(s.modes[g])] += std::max(n, 0);
    }
    int32_t* a = s.scratch;
    int32_t pos = 0;
    // Sign bits that runs passing their class's count already gave.
    uint32_t signWords[64] = {};
    uint32_t word = 0;
    int32_t used = 0;
    int32_t signWordCount = 0;
    int32_t collected = 0;
    for (int32_t k = 0; k < 5; ++k) {
        const int32_t start = pos;
        while (pos - start < counts[k]) {
            int32_t symbol = 0;
            if (const int32_t rc = symbolOf(reader, t.runClass[k], symbol); rc != 0) return rc;
            int32_t run = 0;
            int32_t value = 0;
            if (symbol == kClassEscape[k]) {
                if (const int32_t rc = wma_fex_read_run_escape(reader, run, value); rc != 0) return rc;
                if (k == 0) {
                    // The escape reader returns at least 1, so class A reaches an escaped 0 only
                    // through this mapping.
                    if (value == 1) value = 0;
                    // Lengthens the run by the distance between two neighbouring table offsets:
                    // offsets 5 and 9 for this value add 4 to it.
                    if (value < 11 && t.runOffsets[0] != nullptr)
                        run += t.runOffsets[0][value + 1] - t.runOffsets[0][value];
                }
            } else {
                if (t.runValues[k] == nullptr || t.runRuns[k] == nullptr) return kFexScaleBadStream;
                run = t.runRuns[k][symbol];
                value = t.runValues[k][symbol];
            }
            // Checked before the fill, in 64 bits so the sum cannot wrap. The run and its closing
            // value must both fit, including entries past the class count that are taken back
            // afterwards.
            if (run < 0 || int64_t{pos} + run + 1 > s.capacity) return kFexScaleBadStream;
            std::fill(a + pos, a + pos + run, kClassFill[k]);
            pos += run;
            a[pos++] = value;
        }
        // A last run may overshoot its class. With a count of 5 and entries up to 7, the two
        // surplus entries give their low bits as sign bits, and pos steps back so that the next
        // class overwrites them.
        const int32_t over = pos - start - counts[k];
        if (over > 0) {
            pos -= over;
            // 64 words of 32 bits hold 2048 collected bits; more are refused. The partly filled
            // word carries over from one class to the next.
            if (collected + over > 64 * 32) return kFexScaleBadStream;
            signWordCount +=
                wma_pack_bits(a + pos, over, word, used, signWords + signWordCount, 64 - signWordCount);
            collected += over;
        }
    }
    // First values go in at their groups' starts, negated so that they take no sign bit.
    int32_t firstCount = 0;
    for (int32_t g = 0; g < s.groupCount; ++g) firstCount += s.modes[g] == kWmaFexGroupFirstValue ? 1 : 0;
    if (firstCount > 0) {
        if (pos + firstCount > s.capacity) return kFexScaleBadStream;
        // Mode-1 groups follow the mode-0 groups in class A, each still without its first value;
        // going from the last, an insertion moves only values already in place.
        int32_t groupStart = 0;
        for (int32_t g = 0; g < s.groupCount; ++g)
            if (s.modes[g] == kWmaFexGroupFirstTable) groupStart += s.groupSizes[g];
        int32_t starts[kWmaFexMaxValueGroups] = {};
        for (int32_t g = 0; g < s.groupCount; ++g) {
            if (s.modes[g] != kWmaFexGroupFirstValue) continue;
            starts[g] = groupStart;
            groupStart += std::max(s.groupSizes[g] - 1, 0);
        }
        for (int32_t g = s.groupCount - 1; g >= 0; --g) {
            if (s.modes[g] != kWmaFexGroupFirstValue || s.groupSizes[g] <= 0) continue;
            // Moves the whole tail, later classes included, up by one to open a slot at the
            // group's start.
            std::copy_backward(a + starts[g], a + pos, a + pos + 1);
            // The sign pass flips a negative entry without reading a bit, so a first value of 12
            // is stored as -12 and comes out as 12.
            a[starts[g]] = -firstValues[g];
            ++pos;
        }
    }
    // Sign bits: one per positive entry; those the runs gave come first.
    if (used > 0 && signWordCount < 64) signWords[signWordCount] = word;
    int32_t next = 0;
    for (int32_t i = 0; i < pos; ++i) {
        if (a[i] == kNotCoded) continue;
        // Zeros take no sign bit. A positive entry uses up the collected bits first and only then
        // reads from the stream, so `next` must advance for positive entries alone.
        if (a[i] > 0) {
            int32_t bit = 0;
            if (next < collected) {
                bit = static_cast<int32_t>((signWords[next / 32] >> (31 - next % 32)) & 1u);
            } else if (const int32_t rc = fexScaleBits(reader, 1, bit); rc != 0) {
                return rc;
            }
            ++next;
            if (bit != 0) a[i] = -a[i];
        } else if (a[i] < 0) {
            a[i] = -a[i];
        }
        // Added after the sign, so the offset itself is not negated. It can be nonzero only when
        // every group is an offset group.
        a[i] += s.valueOffset;
    }
    // Groups take their values mode by mode.
    int32_t from = 0;
    // Scratch is ordered by mode, the output by group. With modes 2, 0, 2 and sizes 3, 4, 3, the
    // first four scratch entries go to group 1 at values 3 to 6, then groups 0 and 2 follow.
    for (int32_t mode = 0; mode <= 5; ++mode) {
        int32_t at = 0;
        for (int32_t g = 0; g < s.groupCount; ++g) {
            const int32_t n = s.groupSizes[g];
            if (s.modes[g] == mode) {
                if (from + n > pos) return kFexScaleBadStream;
                for (int32_t i = 0; i < n; ++i)
                    s.values[at + i] = mode == kWmaFexGroupNegated ? -a[from + i] : a[from + i];
                from += n;
            }
            at += n;
        }
    }
    return 0;
}

}  // namespace

int32_t wma_fex_read_run_escape(WmaBitReader& reader, int32_t& run, int32_t& value) {
    run = 0;
    value = 1;
    // Seeding the field with its continuation value forces a first read. Fields 15, 15, 3 give a
    // run of 33; fields 7, 2 below give a value of 10.
    int32_t field = 15;
    while (field == 15) {
        if (const int32_t rc = fexScaleBits(reader, 4, field); rc != 0) return rc;
        run += field;
        if (run > (1 << 20)) return kFexScaleBadStream;  // longer than any value array
    }
    field = 7;
    while (field == 7) {
        if (const int32_t rc = fexScaleBits(reader, 3, field); rc != 0) return rc;
        value += field;
        if (value >= 32768) return kFexScaleFail;
    }
    return 0;
}

// Position must be 0 to 31 on entry. Values 1, 0, 1 from position 0 leave word at 0xA0000000 and
// position at 3. Words past the capacity are dropped, and the returned count is capped to match.
int32_t wma_pack_bits(const int32_t* values, int32_t count, uint32_t& word, int32_t& position,
                      uint32_t* output, int32_t capacity) {
    int32_t done = 0;
    for (int32_t i = 0; i < count; ++i) {
        word |= (static_cast<uint32_t>(values[i]) & 1u) << (31 - position);
        if (++position == 32) {
            if (done < capacity) output[done] = word;
            ++done;
            word = 0;
            position = 0;
        }
    }
    return std::min(done, capacity);
}

int32_t wma_fex_read_scale_values(WmaBitReader& reader, const WmaFexCodeTables* tables,
                                  WmaFexScaleValues& s) {
    if (s.groupCount < 1 || s.groupCount > kWmaFexMaxValueGroups || s.values == nullptr)
        return kFexScaleBadStream;
    // Summed in 64 bits so that large sizes cannot wrap past the capacity test. Sizes are checked
    // before any bit is read.
    int64_t total = 0;
    for (int32_t g = 0; g < s.groupCount; ++g) {
        if (s.groupSizes[g] < 0) return kFexScaleBadStream;
        total += s.groupSizes[g];
    }
    if (total > s.capacity) return kFexScaleBadStream;
    int32_t firstValues[kWmaFexMaxValueGroups] = {};
    if (const int32_t rc = readModes(reader, s, firstValues); rc != 0) return rc;
    // Tested only after the modes are read, so the reader has moved and firstValuesFlag is set
    // even when the tables are absent.
    if (tables == nullptr) return kFexScaleBadStream;
    if (s.runLength != 0) return readRunLength(reader, *tables, s, firstValues);
    return readPlain(reader, *tables, s, firstValues);
}

void wma_fex_values_to_gains(int32_t* values, int32_t count, int32_t start, int32_t step,
                             int32_t gainFracAdjust, WmaFraction* gains) {
    int64_t sum = start;
    for (int32_t i = 0; i < count; ++i) {
        // The clamped sum is what the next band builds on. From a start of 10, values 3 and -5
        // become indexes 13 and 8.
        sum = std::clamp<int64_t>(sum + values[i], INT32_MIN / 4, INT32_MAX / 4);
        values[i] = static_cast<int32_t>(sum);
        gains[i] = wma_fex_index_gain(step, values[i], gainFracAdjust);
    }
}

void wma_fex_offsets_to_gains(int32_t* values, int32_t count, const int32_t* referenceValues,
                              const WmaFraction* referenceGains, int32_t step, int32_t gainFracAdjust,
                              WmaFraction* gains) {
    for (int32_t i = 0; i < count; ++i) {
        // The gain must be taken while values[i] is still the bare offset; the next statement
        // replaces it by the absolute index. An offset of -2 against a reference index of 30
        // stores 28, with the reference gain scaled by the gain of -2.
        gains[i] = wma_frac_mul(wma_fex_index_gain(step, values[i], gainFracAdjust), referenceGains[i]);
        values[i] = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t{values[i]} + referenceValues[i], INT32_MIN / 4, INT32_MAX / 4));
    }
}

int32_t wma_fex_scale_values(WmaDecoderContext& context, WmaChannelState& channel,
                             const WmaChannelState* reference, int32_t position, int32_t valueCodingMode,
                             int32_t step) {
    WmaExtChannel& channelExt = wma_ext_channel(*context.audio, channel);
    WmaAudioObject* audio = context.audio.get();
    if (audio == nullptr || wma_ext(*audio).fex == nullptr || context.secondBitReader == nullptr ||
        channelExt.fexGainIndex == nullptr || channelExt.fexGain == nullptr ||
        channelExt.fexBaseIndex == nullptr)
        return kFexScaleBadStream;
    WmaFexState& fex = *wma_ext(*audio).fex;
    if (valueCodingMode != 1 && valueCodingMode != 3) return kFexScaleFail;
    constexpr int32_t kMaxValues = 4096;
    // The count must fit both the channel's arrays, sized by maxBands, and the local scratch
    // array.
    if (fex.bandCount < 0 || fex.bandCount > fex.maxBands || fex.bandCount > kMaxValues)
        return kFexScaleBadStream;
    WmaBitReader& reader = *context.secondBitReader;
    WmaFexScaleValues s;
    s.groupCount = 1;
    s.groupSizes[0] = fex.bandCount;
    s.capacity = fex.maxBands;
    s.runLength = valueCodingMode == 3 ? 1 : 0;
    // The first channel in the list has no offset bit in the stream, so reading one there would
    // shift every later field.
    if (position > 0)
        if (const int32_t rc = fexScaleBits(reader, 1, s.offsetMode); rc != 0) return rc;
    int32_t scratch[kMaxValues];
    s.values = channelExt.fexGainIndex;
    s.scratch = scratch;
    const auto* tables = context.tables != nullptr
                             ? static_cast<const WmaFexCodeTables*>(context.tables->frequencyExtension)
                             : nullptr;
    const int32_t rc = wma_fex_read_scale_values(reader, tables, s);
    // Stored before the return code is tested, so the flag is updated even when decoding fails.
    fex.firstValuesFlag = s.firstValuesFlag;
    if (rc != 0) return rc;
    if (s.offsetMode != 0 && position > 0) {
        const WmaExtChannel* ref =
            reference != nullptr ? &wma_ext_channel(*context.audio, *reference) : nullptr;
        if (ref == nullptr || ref->fexGainIndex == nullptr || ref->fexGain == nullptr)
            return kFexScaleBadStream;
        wma_fex_offsets_to_gains(channelExt.fexGainIndex, fex.bandCount, ref->fexGainIndex, ref->fexGain,
                                 step, fex.gainFracAdjust, channelExt.fexGain);
    } else {
        // With first values, the leading entry is already absolute and summing starts at 0;
        // otherwise it is a difference from the channel's base index.
        wma_fex_values_to_gains(channelExt.fexGainIndex, fex.bandCount,
                                s.firstValuesFlag != 0 ? 0 : *channelExt.fexBaseIndex, step,
                                fex.gainFracAdjust, channelExt.fexGain);
    }
    return 0;
}

int32_t wma_fex_read_extra_gain(WmaBitReader& reader, const WmaFexCodeTables* tables, int32_t fromBase,
                                int32_t scaleValue, int32_t step, int32_t gainFracAdjust, WmaFraction& gain) {
    gain = WmaFraction{0, 0};
    int32_t symbol = 0;
    if (const int32_t rc = symbolOf(reader, tables != nullptr ? tables->extraGain : nullptr, symbol); rc != 0)
        return rc;
    // Symbol 16 stands for zero. Symbol 18 with a scale value of 5 gives 7 when fromBase is 0, and
    // 2 otherwise.
    int32_t v = symbol - 16;
    if (fromBase == 0) v += scaleValue;
    gain = wma_fex_index_gain(step, v, gainFracAdjust);
    return 0;
}

int32_t wma_fex_read_tile_gain(WmaBitReader& reader, const WmaFexCodeTables* tables, int32_t fromBase,
                               int32_t bandModesOn, int32_t bandMode, int32_t extraFlag, int32_t step,
                               int32_t gainFracAdjust, WmaFraction& gain) {
    gain = WmaFraction{0, 0};
    // When a condition fails, no bit is consumed and the call still succeeds with a zero gain.
    if (fromBase == 0 || bandModesOn == 0 || bandMode != 4 || extraFlag == 0) return 0;
    return wma_fex_read_extra_gain(reader, tables, 1, 0, step, gainFracAdjust, gain);
}

}  // namespace codecpack::wma
