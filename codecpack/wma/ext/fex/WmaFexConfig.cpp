// Configuration headers of the frequency extension: the parameter sets and their full and update reads.
#include "WmaFexConfig.h"

#include <algorithm>

#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaFexHeaders.h"
#include "WmaFexMasks.h"
#include "WmaFexWalk.h"

namespace codecpack::wma {
namespace {

// A band-list multiplier wider than any block is damaged data (and would overflow the layout's sums).
constexpr int32_t kMaxListWidth = 1 << 16;

// The output is overwritten even when the read fails, so a caller must test the returned code
// before using the value.
int32_t fexConfigBits(WmaDecoderContext& context, int32_t n, int32_t& out) {
    uint32_t v = 0;
    const int32_t rc = wma_ext_read_bits(context, n, &v);
    out = static_cast<int32_t>(v);
    return rc;
}

int32_t fexConfigBit(WmaDecoderContext& context, int32_t& out) { return fexConfigBits(context, 1, out); }

// Gives the reader that the layout, preset, end-frequency and start-delta helpers take directly.
// It may be null, and callers check that before use.
WmaBitReader* second(WmaDecoderContext& context) { return context.secondBitReader.get(); }

// A frequency code in Hz; with `fromTop` stored as sampleRate/2 - code.
int32_t readFrequency(WmaDecoderContext& context, const WmaFexHeaderInputs& in, bool fromTop, int32_t& hz) {
    int32_t code = 0;
    if (const int32_t rc = wma_read_frequency(context, &code); rc != kWmaOk) return rc;
    // With a 44100 Hz rate, a code of 2050 taken from the top gives 22050 - 2050 = 20000 Hz.
    hz = fromTop ? in.sampleRate / 2 - code : code;
    return kWmaOk;
}

// Update of a frequency: 1 -> a new value; 01 -> +-(250 d + 250) Hz; 00 -> unchanged.
int32_t updateFrequency(WmaDecoderContext& context, const WmaFexHeaderInputs& in, bool fromTop,
                        bool nonNegative, int32_t& hz) {
    int32_t b = 0;
    if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
    if (b != 0) {
        if (const int32_t rc = readFrequency(context, in, fromTop, hz); rc != kWmaOk) return rc;
    } else {
        if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
        if (b != 0) {
            int32_t d = 0;
            int32_t s = 0;
            if (const int32_t rc = fexConfigBits(context, 2, d); rc != kWmaOk) return rc;
            if (const int32_t rc = fexConfigBit(context, s); rc != kWmaOk) return rc;
            // The two bits give steps of 250, 500, 750 or 1000 Hz; the next bit chooses the
            // direction.
            const int32_t step = 250 * d + 250;
            hz += s != 0 ? -step : step;
        }
    }
    // The sign test comes after the value has been stored, so a refused update has already changed
    // hz.
    return nonNegative && hz < 0 ? kWmaBadData : kWmaOk;
}

// Any nonzero select picks the second table. The multipliers feed the default widths that an
// explicit band list is coded against.
std::array<int32_t, 4> segmentMultipliers(int32_t select) {
    return select != 0 ? std::array<int32_t, 4>{2, 3, 4, 5} : std::array<int32_t, 4>{1, 2, 4, 8};
}

// Pair coding is derived rather than copied: it holds exactly when neither the band-list flag nor
// the explicit list is set.
void storeLayout(WmaFexParamSet& set, const WmaFexLayoutCode& code) {
    set.bandListFlag = code.bandListFlag;
    set.explicitBandList = code.explicitBandList;
    set.pairCodedBands = (code.bandListFlag | code.explicitBandList) == 0 ? 1 : 0;
    set.bandCount = code.bandCount;
    set.bandCountAlt = code.bandCountAlt;
}

// The explicit list after the band-list form's count: the band step, then the widths.
int32_t readExplicitList(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexParamSet& set) {
    if (set.explicitBandList == 0) return kWmaOk;
    // The count sizes the list: it may not pass the set's half of the buffer.
    if (set.bandList == nullptr || set.bandCount < 1 || set.bandCount > in.maxBands) return kWmaBadData;
    if (const int32_t rc = wma_fex_read_band_step(context, set.bandListParam); rc != kWmaOk) return rc;
    // Only the last edge is set here; wma_fex_read_widths takes it as the capacity of its default
    // list.
    WmaFexSegments segments;
    segments.edges[4] = in.maxBands;
    int32_t anyDelta = 0;
    return wma_fex_read_widths(context, segments, segmentMultipliers(set.bandTableSelect), set.bandListParam,
                               set.bandListFlag, set.bandCount, set.bandList, anyDelta);
}

// The form is stored in the set before the explicit list is read, because readExplicitList takes
// its flag, count and step from the set.
int32_t readBandListForm(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexParamSet& set) {
    WmaBitReader* r = second(context);
    if (r == nullptr) return kWmaBadData;
    WmaFexLayoutCode code;
    if (const int32_t rc = wma_fex_read_band_list_form(*r, in.countBits, code); rc != kWmaOk) return rc;
    storeLayout(set, code);
    return readExplicitList(context, in, set);
}

int32_t readPairCode(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexParamSet& set) {
    WmaBitReader* r = second(context);
    if (r == nullptr) return kWmaBadData;
    WmaFexLayoutCode code;
    if (const int32_t rc = wma_fex_read_pair_code(*r, in.maxBands, in.countBits, code); rc != kWmaOk)
        return rc;
    storeLayout(set, code);
    return kWmaOk;
}

// With a preset table the four flags keep their old values and an index is read. Without one the
// index becomes -1, meaning no row, and one bit is read for each flag.
int32_t readPresetField(WmaDecoderContext& context, WmaFexParamSet& set) {
    if (set.presetTableSelect != 0) {
        WmaBitReader* r = second(context);
        if (r == nullptr) return kWmaBadData;
        return wma_fex_read_preset(*r, set.presetTableSelect, set.presetIndex);
    }
    set.presetIndex = -1;
    for (int32_t& flag : set.presetFlags)
        if (const int32_t rc = fexConfigBit(context, flag); rc != kWmaOk) return rc;
    return kWmaOk;
}

// Codes are 0 for no table, 10 for table 1 and 11 for table 2.
int32_t readPresetSelect(WmaDecoderContext& context, WmaFexParamSet& set) {
    int32_t b = 0;
    if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
    set.presetTableSelect = 0;
    if (b != 0) {
        if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
        set.presetTableSelect = b != 0 ? 2 : 1;
    }
    return kWmaOk;
}

// The level is 1 to 4 while noise is on and 0 while it is off, so an old level does not survive
// switching it off.
int32_t readNoise(WmaDecoderContext& context, WmaFexParamSet& set) {
    if (const int32_t rc = fexConfigBit(context, set.noiseOn); rc != kWmaOk) return rc;
    set.noiseLevel = 0;
    if (set.noiseOn != 0) {
        if (const int32_t rc = fexConfigBits(context, 2, set.noiseLevel); rc != kWmaOk) return rc;
        set.noiseLevel += 1;
    }
    return kWmaOk;
}

// The bit selects mode 1 or 3; no other value is stored.
int32_t readCodingMode(WmaDecoderContext& context, int32_t& mode) {
    int32_t b = 0;
    if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
    mode = b != 0 ? 3 : 1;
    return kWmaOk;
}

// Stored as count minus one, so a count read here is at least 1; with 5 count bits it spans 1 to
// 32.
int32_t fexConfigReadCount(WmaDecoderContext& context, const WmaFexHeaderInputs& in, int32_t& count) {
    if (const int32_t rc = fexConfigBits(context, in.countBits, count); rc != kWmaOk) return rc;
    count += 1;
    return kWmaOk;
}

// Without the alternative gain scale no bits are read and the previous code stays in the set.
int32_t readAltGainCode(WmaDecoderContext& context, WmaFexParamSet& set) {
    if (set.altGainScale == 0) return kWmaOk;
    return fexConfigBits(context, 3, set.altGainScaleCode);
}

// One field of the version-3 mask.
int32_t readField(WmaDecoderContext& context, const WmaFexHeaderInputs& in, bool tile, bool update,
                  int32_t field, WmaFexParamSet& set) {
    // Fields 15 to 18 mean different things for tile and base sets, so the tile argument must
    // match the set being filled. Fields 21 and 22 are themselves the masks that steer later
    // reads.
    switch (field) {
        case 0:
            return fexConfigBits(context, 3, set.scaleCode);
        case 1:
            return readPresetSelect(context, set);
        case 2:
            return readPresetField(context, set);
        case 3:
            return fexConfigBit(context, set.channelOptionC);
        case 4:
            return fexConfigBits(context, 2, set.channelOptionD);
        case 5:
            return fexConfigBits(context, 2, set.channelOptionA);
        case 6:
            return fexConfigBits(context, 2, set.channelOptionB);
        case 7:
            return readNoise(context, set);
        case 8:
            return fexConfigBit(context, set.sharedChannelParams);
        case 9:
            return readCodingMode(context, set.valueCodingMode);
        case 10:
            return fexConfigBit(context, set.bandTableSelect);
        case 11: {
            // A full read always carries a layout. An update first says whether there is one: 1
            // for the band-list form, 01 for the pair code, 00 to keep the present layout.
            if (!update) return wma_fex_read_layout_code_into(context, in, set);
            int32_t b = 0;
            if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
            if (b != 0) return readBandListForm(context, in, set);
            if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
            return b != 0 ? readPairCode(context, in, set) : kWmaOk;
        }
        case 12:
            return update ? updateFrequency(context, in, false, true, set.startHz)
                          : readFrequency(context, in, false, set.startHz);
        case 13:
            // The end is coded down from half the sample rate, unlike the start in field 12, and
            // its update is not tested for a negative result.
            return update ? updateFrequency(context, in, true, false, set.endHz)
                          : readFrequency(context, in, true, set.endHz);
        case 14:
            return fexConfigBit(context, set.extraFlag);
        case 15:
            return tile ? fexConfigBit(context, set.bandTableSelect2)
                        : fexConfigBit(context, set.startFromBase);
        case 16: {
            if (!tile) return fexConfigBits(context, 3, set.stepCode);
            // When no carry is coded, an update drops the second range without reading a bit.
            if (update && in.fexCarryCoded == 0) {
                set.secondRangeBands = 0;
                return kWmaOk;
            }
            int32_t b = 0;
            if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
            // A 0 bit means no second range in a full read, but in an update it means the present
            // count stays.
            if (b == 0) {
                if (!update) set.secondRangeBands = 0;
                return kWmaOk;
            }
            return fexConfigReadCount(context, in, set.secondRangeBands);
        }
        case 17:
            if (!tile) return fexConfigBits(context, 3, set.secondStepCode);
            return update ? updateFrequency(context, in, true, false, set.secondStartHz)
                          : readFrequency(context, in, true, set.secondStartHz);
        case 18:
            return tile ? readCodingMode(context, set.secondRangeMode) : fexConfigBit(context, set.startKeep);
        case 19: {
            int32_t b = 0;
            if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
            // Codes are 0 for mode 0, 10 for mode 1 and 11 for mode 2.
            set.stepMode = 0;
            if (b != 0) {
                if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
                set.stepMode = 1 + b;
            }
            return kWmaOk;
        }
        case 20:
            // The flag must be read first, since readAltGainCode reads its 3 bits only when the
            // flag is set.
            if (const int32_t rc = fexConfigBit(context, set.altGainScale); rc != kWmaOk) return rc;
            return readAltGainCode(context, set);
        case 21: {
            uint32_t mask = 0;
            // One bit for each of the fields 0 to 20, telling whether that field may be updated.
            for (int32_t k = 0; k < 21; ++k) {
                int32_t b = 0;
                if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
                if (b != 0) mask |= 1u << k;
            }
            set.updatableFields = mask;
            return kWmaOk;
        }
        case 22: {
            uint32_t mask = 0;
            for (int32_t k = 0; k < 21; ++k) {
                // A bit is sent only for an updatable field, so the updated mask is a subset of
                // the updatable one. With fields 0 and 4 updatable, just two bits are read.
                if ((set.updatableFields & (1u << k)) == 0) continue;
                int32_t b = 0;
                if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
                if (b != 0) mask |= 1u << k;
            }
            set.updatedFields = mask;
            return kWmaOk;
        }
        default:
            return kWmaBadData;
    }
}

}  // namespace

// Sizes the buffers and resets both parameter sets. The two sets share one list buffer, the base
// set in the first half and the tile set in the second, through raw pointers; anything that
// reallocates the buffer must set these pointers again. They are assigned after the sets are
// cleared, which would otherwise wipe them.
int32_t wma_fex_alloc(WmaFexConfig& config, int32_t maxBands, int32_t rows) {
    if (maxBands < 1 || maxBands > 4096 || rows < 1 || rows > 64) return static_cast<int32_t>(0x80070057u);
    try {
        config.bandListBuffer.assign(static_cast<size_t>(maxBands) * 2, 0);
        config.multiplierRows.assign(static_cast<size_t>(maxBands) * static_cast<size_t>(rows), 0);
    } catch (...) {
        return kWmaOutOfMemory;
    }
    config.maxBands = maxBands;
    config.sets = {};
    config.sets[0].bandList = config.bandListBuffer.data();
    config.sets[1].bandList = config.bandListBuffer.data() + maxBands;
    config.altGainActive = 0;
    return kWmaOk;
}

// Counts leading 1 bits up to three: 0 gives 1, 10 gives 2, 110 gives 3 and 111 gives 4, with no
// closing 0 in the last case.
int32_t wma_fex_read_band_step(WmaDecoderContext& context, int32_t& step) {
    step = 1;
    for (int32_t k = 0; k < 3; ++k) {
        int32_t b = 0;
        if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
        if (b == 0) return kWmaOk;
        ++step;
    }
    return kWmaOk;
}

// Reads each width as a difference from a default list. `remaining` is the distance to the next
// default edge, so a band that strays from the edges is followed by one whose default leads back
// to them. With defaults 4, 4, 8 and a first width of 6, remaining goes to -2, then to 2, and the
// second band ends at 8 unless it has a difference of its own.
int32_t wma_fex_read_widths(WmaDecoderContext& context, const WmaFexSegments& segments,
                            const std::array<int32_t, 4>& multipliers, int32_t step, int32_t plain,
                            int32_t count, int32_t* widths, int32_t& anyDelta) {
    anyDelta = 0;
    const int32_t capacity = segments.edges[4];
    if (count < 0 || count > capacity || capacity < 1 || widths == nullptr) return kWmaBadData;
    std::vector<int32_t> defaults(static_cast<size_t>(capacity), 0);
    int32_t first = 0;
    int32_t value = 0;
    const int32_t p[4] = {multipliers[0], multipliers[1], multipliers[2], multipliers[3]};
    wma_fex_expand_groups(segments, p, step, plain, defaults.data(), first, value);
    int32_t index = 0;
    int32_t remaining = defaults[0];
    if (remaining < 1) return kWmaBadData;
    for (int32_t band = 0; band < count; ++band) {
        // The lowest difference that can be coded: it keeps the width at 1 or more and does not go
        // below -8. With 4 remaining it is -3.
        const int32_t c = std::max(1 - remaining, -8);
        int32_t b = 0;
        if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
        int64_t delta = 0;
        if (b != 0) {
            int32_t v = 0;
            if (const int32_t rc = fexConfigBits(context, 4, v); rc != kWmaOk) return rc;
            // A zero difference is already covered by the single 0 bit, so the 4-bit code steps
            // over it. With c = -3, code 0 gives -3, code 2 gives -1 and code 3 gives +1.
            delta = v + c + (v + c >= 0 ? 1 : 0);
            // Holds for the top code 15 alone, which opens an extension for larger differences.
            if (delta == c + 16) {
                int32_t n = 0;
                for (;;) {
                    if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
                    if (b != 0) break;
                    // Bounds the run of zeros at 24, so the shift and the extra-bits read below
                    // stay in range on damaged data.
                    if (++n > 24) return kWmaBadData;
                }
                int32_t x = 0;
                // One bit is read even for n = 0. The added amounts join up without gaps: 0 or 1
                // for n = 0, 2 or 3 for n = 1, 4 to 7 for n = 2.
                if (const int32_t rc = fexConfigBits(context, std::max(n, 1), x); rc != kWmaOk) return rc;
                delta += x + (n > 0 ? (int64_t{1} << n) : 0);
            }
        }
        if (delta != 0) anyDelta = 1;
        const int64_t width = delta + remaining;
        // Only the upper bound needs a test, as the choice of c already keeps the width at 1 or
        // more. The bound also lets the sum be narrowed to 32 bits.
        if (width > kMaxListWidth) return kWmaBadData;
        widths[band] = static_cast<int32_t>(width);
        remaining -= static_cast<int32_t>(width);
        while (remaining <= 0 && index + 1 < capacity) remaining += defaults[static_cast<size_t>(++index)];
        if (remaining <= 0) {
            // The last default width repeats: step over whole multiples of it at once.
            const int32_t last = defaults[static_cast<size_t>(capacity - 1)];
            if (last < 1) return kWmaBadData;
            // With -10 remaining and a last width of 4, this adds (2 + 1) * 4 = 12 and leaves 2,
            // the same as adding 4 until the value is positive.
            remaining += ((-remaining) / last + 1) * last;
        }
    }
    return kWmaOk;
}

// One bit chooses the form: 1 for the band-list form, 0 for the pair code. Both end in
// storeLayout, so pairCodedBands follows from the decoded layout.
int32_t wma_fex_read_layout_code_into(WmaDecoderContext& context, const WmaFexHeaderInputs& in,
                                      WmaFexParamSet& set) {
    int32_t form = 0;
    if (const int32_t rc = fexConfigBit(context, form); rc != kWmaOk) return rc;
    return form != 0 ? readBandListForm(context, in, set) : readPairCode(context, in, set);
}

int32_t wma_fex_read_group_a(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexParamSet& set) {
    if (const int32_t rc = readNoise(context, set); rc != kWmaOk) return rc;
    if (const int32_t rc = fexConfigBits(context, 2, set.channelOptionA); rc != kWmaOk) return rc;
    if (const int32_t rc = fexConfigBits(context, 2, set.channelOptionB); rc != kWmaOk) return rc;
    if (const int32_t rc = readPresetSelect(context, set); rc != kWmaOk) return rc;
    // With preset table 2 the options C and D are not sent and keep their earlier values.
    if (set.presetTableSelect <= 1) {
        if (const int32_t rc = fexConfigBit(context, set.channelOptionC); rc != kWmaOk) return rc;
        if (const int32_t rc = fexConfigBits(context, 2, set.channelOptionD); rc != kWmaOk) return rc;
    }
    WmaBitReader* r = second(context);
    if (r == nullptr) return kWmaBadData;
    return wma_fex_read_end_khz(*r, in.sampleRate, set.endHz);
}

// Takes just the flag; its 3-bit code comes later, in wma_fex_read_alt_gain, after the layout and
// start parts.
int32_t wma_fex_read_alt_gain_flag(WmaDecoderContext& context, const WmaFexHeaderInputs& in,
                                   WmaFexParamSet& set) {
    if (const int32_t rc = fexConfigBit(context, set.altGainScale); rc != kWmaOk) return rc;
    return wma_fex_read_group_a(context, in, set);
}

// Notes only which layout form is in use, with 0 meaning pair coded. The layout itself is read at
// the end of wma_fex_update_base, which relies on pairCodedBands being set here.
int32_t wma_fex_read_layout_flags(WmaDecoderContext& context, WmaFexParamSet& set) {
    if (const int32_t rc = fexConfigBit(context, set.bandTableSelect); rc != kWmaOk) return rc;
    int32_t b = 0;
    if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
    set.pairCodedBands = b == 0 ? 1 : 0;
    return kWmaOk;
}

int32_t wma_fex_read_layout(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexParamSet& set) {
    if (const int32_t rc = fexConfigBit(context, set.bandTableSelect); rc != kWmaOk) return rc;
    return wma_fex_read_layout_code_into(context, in, set);
}

int32_t wma_fex_read_start(WmaDecoderContext& context, WmaFexParamSet& set) {
    if (const int32_t rc = fexConfigBit(context, set.startFromBase); rc != kWmaOk) return rc;
    // A start taken from the base leaves startHz as it was and reads the keep flag instead.
    if (set.startFromBase != 0) {
        if (const int32_t rc = fexConfigBit(context, set.startKeep); rc != kWmaOk) return rc;
    } else {
        if (const int32_t rc = wma_read_frequency(context, &set.startHz); rc != kWmaOk) return rc;
    }
    // No step code follows when the start comes from the base and is not kept. wma_fex_update_base
    // applies the same condition to its subframe bit, so the two tests must stay alike.
    if (set.startFromBase == 1 && set.startKeep == 0) return kWmaOk;
    return fexConfigBits(context, 2, set.stepCode);
}

// A band count of 0 marks the second range as absent, and its other fields then keep old values.
// The start frequency at the end is read in both cases.
int32_t wma_fex_read_second_range(WmaDecoderContext& context, const WmaFexHeaderInputs& in,
                                  WmaFexParamSet& set) {
    int32_t b = 0;
    if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
    if (b == 0) {
        set.secondRangeBands = 0;
    } else {
        if (const int32_t rc = fexConfigBit(context, set.bandTableSelect2); rc != kWmaOk) return rc;
        if (const int32_t rc = fexConfigReadCount(context, in, set.secondRangeBands); rc != kWmaOk) return rc;
        // From version 3 the second start is coded down from half the sample rate; before that it
        // is a plain frequency.
        if (const int32_t rc = readFrequency(context, in, in.version >= 3, set.secondStartHz); rc != kWmaOk)
            return rc;
        if (const int32_t rc = readCodingMode(context, set.secondRangeMode); rc != kWmaOk) return rc;
    }
    return wma_read_frequency(context, &set.startHz);
}

// The preset field depends on presetTableSelect, which must already hold the value from group A of
// this header or an earlier one.
int32_t wma_fex_read_values_setup(WmaDecoderContext& context, WmaFexParamSet& set) {
    if (const int32_t rc = readCodingMode(context, set.valueCodingMode); rc != kWmaOk) return rc;
    if (const int32_t rc = fexConfigBits(context, 3, set.scaleCode); rc != kWmaOk) return rc;
    return readPresetField(context, set);
}

// Uses the altGainScale flag already in the set, which an earlier group may just have read.
int32_t wma_fex_read_alt_gain(WmaDecoderContext& context, WmaFexParamSet& set) {
    if (const int32_t rc = readAltGainCode(context, set); rc != kWmaOk) return rc;
    return wma_fex_read_values_setup(context, set);
}

// Full base header before version 3. The four groups run in the same order as in
// wma_fex_read_parts_v2, and later groups use flags stored by earlier ones.
int32_t wma_fex_read_base_v2(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexParamSet& set) {
    if (const int32_t rc = wma_fex_read_alt_gain_flag(context, in, set); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_fex_read_layout_flags(context, set); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_fex_read_start(context, set); rc != kWmaOk) return rc;
    return wma_fex_read_alt_gain(context, set);
}

int32_t wma_fex_read_tile_v2(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexParamSet& set) {
    if (const int32_t rc = wma_fex_read_group_a(context, in, set); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_fex_read_layout(context, in, set); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_fex_read_second_range(context, in, set); rc != kWmaOk) return rc;
    return wma_fex_read_values_setup(context, set);
}

// Two bits choose the parts: 0 all four, 1 the layout alone, 2 either values or start range by one
// more bit, 3 layout and start range with one more bit adding the values. Group A is therefore
// sent only with everything else.
int32_t wma_fex_read_part_selection(WmaDecoderContext& context, WmaFexParts& parts) {
    parts = WmaFexParts{};
    int32_t v = 0;
    if (const int32_t rc = fexConfigBits(context, 2, v); rc != kWmaOk) return rc;
    int32_t b = 0;
    switch (v) {
        case 0:
            parts = WmaFexParts{true, true, true, true};
            return kWmaOk;
        case 1:
            parts.layout = true;
            return kWmaOk;
        case 2:
            if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
            (b != 0 ? parts.values : parts.startRange) = true;
            return kWmaOk;
        default:
            if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
            parts.layout = parts.startRange = true;
            parts.values = b != 0;
            return kWmaOk;
    }
}

// Parts left out keep their earlier values, and parts that are read rely on them: the values part
// may use an altGainScale flag or preset table chosen by a previous header.
int32_t wma_fex_read_parts_v2(WmaDecoderContext& context, const WmaFexHeaderInputs& in, bool tile,
                              const WmaFexParts& parts, WmaFexParamSet& set) {
    if (parts.groupA) {
        const int32_t rc =
            tile ? wma_fex_read_group_a(context, in, set) : wma_fex_read_alt_gain_flag(context, in, set);
        if (rc != kWmaOk) return rc;
    }
    if (parts.layout) {
        const int32_t rc =
            tile ? wma_fex_read_layout(context, in, set) : wma_fex_read_layout_flags(context, set);
        if (rc != kWmaOk) return rc;
    }
    if (parts.startRange) {
        const int32_t rc =
            tile ? wma_fex_read_second_range(context, in, set) : wma_fex_read_start(context, set);
        if (rc != kWmaOk) return rc;
    }
    if (parts.values) {
        const int32_t rc =
            tile ? wma_fex_read_values_setup(context, set) : wma_fex_read_alt_gain(context, set);
        if (rc != kWmaOk) return rc;
    }
    return kWmaOk;
}

// Turns the kind of read into a mask and reads the chosen fields in ascending order, which is
// their order in the stream. The order also puts field 21 before field 22, whose bits depend on
// it.
int32_t wma_fex_read_fields(WmaDecoderContext& context, const WmaFexHeaderInputs& in, bool tile,
                            WmaFexFieldKind kind, WmaFexParamSet& set) {
    uint32_t mask = 0;
    bool update = false;
    switch (kind) {
        case WmaFexFieldKind::kFull:
            mask = (1u << 23) - 1;
            break;
        case WmaFexFieldKind::kMasks:
            mask = 3u << 21;
            break;
        case WmaFexFieldKind::kUpdated:
            mask = 1u << 22;
            break;
        case WmaFexFieldKind::kUpdatable:
            // Fields in the updated mask are left to kEveryUpdate. With fields 1, 2 and 4
            // updatable and 2 marked updated, this reads 1 and 4, while kEveryUpdate reads 2.
            mask = set.updatableFields & ~set.updatedFields & ((1u << 21) - 1);
            update = true;
            break;
        case WmaFexFieldKind::kEveryUpdate:
            mask = set.updatedFields & ((1u << 21) - 1);
            update = true;
            break;
        default:
            return kWmaFail;
    }
    // Fields 19 and 20 belong to base sets only.
    if (tile) mask &= ~((1u << 19) | (1u << 20));
    for (int32_t field = 0; field < 23; ++field) {
        if ((mask & (1u << field)) == 0) continue;
        if (const int32_t rc = readField(context, in, tile, update, field, set); rc != kWmaOk) return rc;
    }
    return kWmaOk;
}

// Flag bits are read once, for the first listed channel, and copied to the others. With a preset
// table all four flags become 1 without any bits; otherwise a flag is read only where its
// presetFlags entry is set, and is 0 elsewhere.
int32_t wma_fex_read_channel_flags(WmaDecoderContext& context, const WmaFexParamSet& set, int32_t* records,
                                   const int32_t* list, int32_t count, int32_t channels) {
    if (count <= 0) return kWmaOk;
    if (records == nullptr || list == nullptr) return kWmaBadData;
    // Checks the whole list before anything is read, because each entry indexes the record array.
    for (int32_t i = 0; i < count; ++i)
        if (list[i] < 0 || list[i] >= channels) return kWmaBadData;
    constexpr int32_t kWords[4] = {kWmaExtWordModeFlag, kWmaExtWordScaleFlag, kWmaExtWordSignFlag,
                                   kWmaExtWordParamFlag};
    int32_t* first = records + kWmaExtRecordWords * list[0];
    if (set.presetTableSelect != 0) {
        for (int32_t w : kWords) first[w] = 1;
    } else {
        for (int32_t w : kWords) first[w] = 0;
        for (int32_t k = 0; k < 4; ++k) {
            if (set.presetFlags[static_cast<size_t>(k)] == 0) continue;
            if (const int32_t rc = fexConfigBit(context, first[kWords[k]]); rc != kWmaOk) return rc;
        }
    }
    for (int32_t i = 1; i < count; ++i) {
        int32_t* other = records + kWmaExtRecordWords * list[i];
        for (int32_t w : kWords) other[w] = first[w];
    }
    return kWmaOk;
}

// The subframe's bins span half the sample rate, hence the factor 2: 2048 bins and 6000 Hz at
// 48000 Hz give bin 512. The product is formed in 64 bits, the result is rounded toward zero, and
// a rate of 0 or less gives 0.
int32_t wma_fex_start_bin(int32_t subframeSize, int32_t startHz, int32_t sampleRate) {
    if (sampleRate <= 0) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(subframeSize) * startHz * 2 / sampleRate);
}

// Brings the base set up to date for a subframe. A pending header is read first, then the
// alternative-gain switch, which can end the call early. Otherwise the per-call fields follow: the
// updated fields from version 3 or the subframe bit before it, the channel flags, and before
// version 3 the layout. Each step reads from the same stream under conditions left by the previous
// ones, so the order is fixed. After the early exit only the alternative-gain output has been
// filled in.
int32_t wma_fex_update_base(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexConfig& config,
                            WmaFexUpdateState& state, int32_t subframeSize, int32_t* records,
                            const int32_t* list, int32_t count, int32_t channels, WmaFexUpdate& out) {
    out = WmaFexUpdate{};
    WmaFexParamSet& set = config.sets[kWmaFexBaseSet];
    const bool v3 = in.version >= 3;
    if (state.configPending != 0) {
        int32_t b = 0;
        if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
        if (!v3) {
            if (b != 0) {
                WmaFexParts parts;
                if (const int32_t rc = wma_fex_read_part_selection(context, parts); rc != kWmaOk) return rc;
                if (const int32_t rc = wma_fex_read_parts_v2(context, in, false, parts, set); rc != kWmaOk)
                    return rc;
            }
        } else if (b == 0) {
            // From version 3 a 0 bit means a routine update of the updatable fields. A 1 bit is
            // followed by another: 1 for a full header, 0 for new masks and then the fields they
            // allow.
            if (const int32_t rc = wma_fex_read_fields(context, in, false, WmaFexFieldKind::kUpdatable, set);
                rc != kWmaOk)
                return rc;
        } else {
            if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
            if (b != 0) {
                if (const int32_t rc = wma_fex_read_fields(context, in, false, WmaFexFieldKind::kFull, set);
                    rc != kWmaOk)
                    return rc;
                out.fullHeader = 1;
            } else {
                if (const int32_t rc = wma_fex_read_fields(context, in, false, WmaFexFieldKind::kMasks, set);
                    rc != kWmaOk)
                    return rc;
                // Has to come after the masks, since the fields to read are worked out from the
                // two masks just stored.
                if (const int32_t rc =
                        wma_fex_read_fields(context, in, false, WmaFexFieldKind::kUpdatable, set);
                    rc != kWmaOk)
                    return rc;
            }
        }
        // Reached only when the header was read completely; on an error the configuration stays
        // pending. Clearing altGainActive makes the switch bit below be read again.
        state.configPending = 0;
        config.altGainActive = 0;
    }
    if (set.altGainScale != 0) {
        // Once switched on, the alternative gain stays on without a further bit until a new header
        // or a reused tile clears it.
        int32_t on = config.altGainActive;
        if (on == 0) {
            if (const int32_t rc = fexConfigBit(context, on); rc != kWmaOk) return rc;
        }
        if (on != 0) {
            config.altGainActive = 1;
            config.altGainUnit = band_unit_234(set.altGainScaleCode);
            config.altRangeUnit = scale_factor_period(set.scaleCode);
            out.altGain = 1;
            return kWmaOk;
        }
    }
    if (v3) {
        // A full header has just delivered these fields, so reading them again would take bits
        // that belong to what follows.
        if (out.fullHeader == 0) {
            if (const int32_t rc =
                    wma_fex_read_fields(context, in, false, WmaFexFieldKind::kEveryUpdate, set);
                rc != kWmaOk)
                return rc;
        }
    } else if (!(set.startFromBase == 1 && set.startKeep == 0)) {
        if (const int32_t rc = fexConfigBit(context, out.subframeDone); rc != kWmaOk) return rc;
    }
    if (const int32_t rc = wma_fex_read_channel_flags(context, set, records, list, count, channels);
        rc != kWmaOk)
        return rc;
    // Shared parameters are coded once for all channels; otherwise once for each listed channel,
    // with at least 1 even for an empty list.
    out.paramChannels = set.sharedChannelParams != 0 ? 1 : std::max(count, 1);
    out.startBin = wma_fex_start_bin(subframeSize, set.startHz, in.sampleRate);
    if (!v3) {
        // Before version 3 the layout is read on each call that gets this far, in the form that
        // pairCodedBands names.
        const int32_t rc =
            set.pairCodedBands == 0 ? readBandListForm(context, in, set) : readPairCode(context, in, set);
        if (rc != kWmaOk) return rc;
    }
    return kWmaOk;
}

// Brings the tile set up to date. Unlike the base set it has no pending flag: the first bit of
// each call tells whether header parts follow.
int32_t wma_fex_update_tile(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexConfig& config,
                            int32_t channels, WmaFexUpdate& out) {
    out = WmaFexUpdate{};
    WmaFexParamSet& set = config.sets[kWmaFexTileSet];
    int32_t b = 0;
    if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
    if (in.version < 3) {
        WmaFexParts parts;
        if (b != 0) {
            if (const int32_t rc = wma_fex_read_part_selection(context, parts); rc != kWmaOk) return rc;
            if (const int32_t rc = wma_fex_read_parts_v2(context, in, true, parts, set); rc != kWmaOk)
                return rc;
        }
        // Both lists of the tile together must fit the band capacity, so the sum is tested, not
        // each count.
        if (set.bandCount + set.secondRangeBands > in.maxBands) return kWmaBadData;
        // A start range read just now already holds a new start frequency; without it the old one
        // is adjusted by a coded difference.
        if (!parts.startRange) {
            WmaBitReader* r = second(context);
            if (r == nullptr) return kWmaBadData;
            const int32_t before = set.startHz;
            if (const int32_t rc = wma_fex_read_start_delta(*r, set.startHz); rc != kWmaOk) return rc;
            out.startDelta = set.startHz != before ? 1 : 0;
        }
        // A single channel has nothing to share, so no bit is sent and the flag keeps its value.
        if (channels > 1) {
            if (const int32_t rc = fexConfigBit(context, set.sharedChannelParams); rc != kWmaOk) return rc;
        }
    } else {
        if (b != 0) {
            if (const int32_t rc = fexConfigBit(context, b); rc != kWmaOk) return rc;
            if (b != 0) {
                if (const int32_t rc = wma_fex_read_fields(context, in, true, WmaFexFieldKind::kFull, set);
                    rc != kWmaOk)
                    return rc;
                out.fullHeader = 1;
            } else {
                if (const int32_t rc = wma_fex_read_fields(context, in, true, WmaFexFieldKind::kMasks, set);
                    rc != kWmaOk)
                    return rc;
                if (const int32_t rc =
                        wma_fex_read_fields(context, in, true, WmaFexFieldKind::kUpdatable, set);
                    rc != kWmaOk)
                    return rc;
            }
        } else {
            if (const int32_t rc = wma_fex_read_fields(context, in, true, WmaFexFieldKind::kUpdatable, set);
                rc != kWmaOk)
                return rc;
        }
        // Tested after the fields are stored, so a refused header leaves the changed counts in the
        // set.
        if (set.bandCount + set.secondRangeBands > in.maxBands) return kWmaBadData;
    }
    out.paramChannels = set.sharedChannelParams != 0 ? 1 : std::max(channels, 1);
    return kWmaOk;
}

// Reads nothing from the stream: the start bin is worked out again from the stored start
// frequency, since the subframe size may differ. Clearing altGainActive means the next base update
// has to read its switch bit again.
int32_t wma_fex_reuse_tile(const WmaFexHeaderInputs& in, WmaFexConfig& config, int32_t subframeSize) {
    config.altGainActive = 0;
    return wma_fex_start_bin(subframeSize, config.sets[kWmaFexTileSet].startHz, in.sampleRate);
}

}  // namespace codecpack::wma
