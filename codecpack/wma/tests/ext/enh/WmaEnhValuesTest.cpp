// The enhancement layer's band values (runs, reordering, the three prediction modes) and ranges,
// read from the second reader with a stand-in run-level code.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaEnhLayer.h"
#include "WmaEnhStandIns.h"
#include "WmaEnhValues.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

using test::StandInCode;
using test::WmaBitWriter;

// Symbols: 0 escape, 1 end, then (run 0..3, level 1..3).
const StandInCode& enhValuesValueCode() {
    // Kept static because the tests hold on to the pointer that table() returns, which has to
    // outlive this call. There are fourteen payloads: the two special symbols and twelve run and
    // level pairs.
    static const StandInCode code = [] {
        std::vector<uint32_t> payloads{1u << 29, 2u << 29};
        for (uint32_t run = 0; run < 4; ++run) {
            // Run is stored from bit 16 and level from bit 6, so run 2 with level 3 gives 131072 +
            // 192 = 131264. The loop order fixes the symbol number as 2 + run * 3 + level - 1,
            // which putValues relies on, so the two must change together.
            for (uint32_t level = 1; level <= 3; ++level) payloads.push_back(run << 16 | level << 6);
        }
        return StandInCode(StandInCode::balancedLengths(static_cast<int>(payloads.size()), 1), payloads);
    }();
    return code;
}

// Writes `values` (in coded order) as a run-level list with escapes of R run and L level bits.
void putValues(WmaBitWriter& w, const std::vector<int32_t>& values, int runBits, int levelBits) {
    // Index just after the last nonzero value written. The distance from here to the next nonzero
    // value is its run of zeros.
    int32_t position = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(values.size()); ++i) {
        const int32_t v = values[static_cast<size_t>(i)];
        if (v == 0) continue;
        const uint32_t run = static_cast<uint32_t>(i - position);
        const uint32_t level = static_cast<uint32_t>(std::abs(v));
        const uint32_t positive = v > 0 ? 1u : 0u;
        // Pairs the code knows get a symbol and one sign bit: run 1 with level 2 is symbol 2 + 3 +
        // 1 = 6. A longer run or a larger level has no symbol and must go through the escape.
        if (run < 4 && level <= 3) {
            enhValuesValueCode().put(w, 2 + static_cast<int>(run * 3 + level - 1));
            w.put(positive, 1);
        } else {
            enhValuesValueCode().put(w, 0);
            // Level goes on top, then run, then the sign in the lowest bit. With 8-bit fields, a
            // value of 200 after one zero is 200 * 512 + 2 + 1 = 102403, written in 17 bits. Both
            // numbers must fit their widths, as nothing here masks them.
            w.put(level << (runBits + 1) | run << 1 | positive, levelBits + runBits + 1);
        }
        position = i + 1;
    }
    // The end symbol stands for trailing zeros only. A list whose last value is nonzero gets none,
    // so the reader has to stop by its own count.
    if (position < static_cast<int32_t>(values.size())) enhValuesValueCode().put(w, 1);
}

// Decoder context whose second reader runs over a fixed byte string. It owns a copy of the bytes,
// because the reader's cursor points straight into them and must not outlive the vector a test
// passed in.
class SecondReaderRig {
public:
    explicit SecondReaderRig(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
        context_.audio = test::proAudioObject();
        // The reader is initialised while the version is 2, and the version becomes 3 only
        // afterwards, so every read a test makes sees version 3.
        context_.audio->version = 2;
        context_.secondBitReader = std::make_unique<WmaBitReader>();
        wma_bits_init(*context_.secondBitReader, &context_, *context_.audio);
        context_.audio->version = 3;
        // These fields are set after wma_bits_init, which works on the same reader, and they point
        // at the member copy, not at the constructor's argument.
        context_.secondBitReader->cursor = bytes_.data();
        context_.secondBitReader->bytesLeft = static_cast<uint32_t>(bytes_.size());
        // Declares the given bytes to be the whole input, so a read past them has nothing to wait
        // for and can be tested as an error.
        context_.secondBitReader->endOfInput = 1;
        context_.useSecondReader = 1;
    }
    WmaDecoderContext& context() { return context_; }

private:
    std::vector<uint8_t> bytes_;
    WmaDecoderContext context_;
};

// One coded list and the values it must decode to. Mode 0 starts from a constant, mode 1 from
// another channel's values and mode 2 from the channel's own previous values.
struct ValuesCase {
    std::string name;
    int32_t mode;
    int32_t valueStep;
    std::vector<uint8_t> flags;  // empty: no reordering
    std::vector<int32_t> coded;  // in coded order
    // Serves as the other channel's values in mode 1 and as the previous values in mode 2; mode 0
    // leaves it empty.
    std::vector<int32_t> reference;
    std::vector<int32_t> expected;
};

void PrintTo(const ValuesCase& c, std::ostream* os) { *os << c.name; }

class WmaEnhBandValues : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(WmaEnhBandValues, DecodeToThePredictedValues) {
    const ValuesCase& c = GetParam();
    WmaBitWriter w;
    // Band values use escapes with 8 bits of run and 8 of level, unlike the range lists further
    // down, which use 5 and 4.
    putValues(w, c.coded, 8, 8);
    SecondReaderRig rig(w.bytes());
    WmaEnhancementLayer layer;
    layer.valueStep = c.valueStep;
    const int32_t n = static_cast<int32_t>(c.coded.size());
    ASSERT_EQ(wmaAllocate(layer.reorderFlags, kWmaEnhMaxValues), kWmaOk);
    for (size_t i = 0; i < c.flags.size(); ++i) layer.reorderFlags.data()[i] = c.flags[i];
    // No expected value is 99, so a position the reader forgets to write shows up in the
    // comparison.
    std::vector<int32_t> values(kWmaEnhMaxValues, 99);
    std::vector<int32_t> previous = c.reference;
    // Pads with zeros to the full buffer size, so the pointer handed over below is valid even for
    // a case without a reference.
    previous.resize(kWmaEnhMaxValues);
    WmaChannelState channel;
    channel.subframeSize = 512;
    WmaExtChannel part;
    part.layerValues = values.data();
    part.layerValuesPrev = previous.data();
    part.layerPrediction = c.mode;
    part.reorderValues = c.flags.empty() ? 0 : 1;
    // The reference argument is given in mode 1 only. Mode 2 has to find its base through
    // layerValuesPrev, which is why null is passed there.
    ASSERT_EQ(wma_read_layer_values(rig.context(), channel, part, layer, n,
                                    c.mode == 1 ? previous.data() : nullptr, *enhValuesValueCode().table()),
              kWmaOk);
    EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + n), c.expected);
    // Starts from the first expected value and not from 0, so a list of negative values would also
    // get its true maximum.
    int32_t maximum = c.expected[0];
    for (int32_t v : c.expected) maximum = std::max(maximum, v);
    EXPECT_EQ(part.layerValueMax, maximum);
    EXPECT_EQ(part.layerValuesCount, n);
    EXPECT_EQ(part.layerValuesSize, 512);
    // Modes 0 and 1 mark the values valid. After mode 2 the flag is 0, and the test does not set
    // it beforehand.
    EXPECT_EQ(part.layerValuesValid, c.mode == 2 ? 0 : 1);
}

// Step 1 in mode 0: the sums 0, 200, 193, 193, 194 plus 45 give 45, 245, 238, 238, 239. In the
// reordered case the runs sum to 10, 11, 13 and 20, 23; the reference averages are 13 / 3, rounded
// to 4, and 17 / 2, rounded to 9, which gives 14, 15, 17 and 29, 32. Mode 2 without reordering has
// no running sum: 5 + 1, 6 + 0, 7 - 1, 8 + 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, WmaEnhBandValues,
    ::testing::Values(
        // Three values then the end symbol: the rest stay 0 before the running sum; step 2 adds 22.
        ValuesCase{"EndAfterThreeValuesStep2", 0, 2, {}, {1, -2, 3, 0, 0, 0}, {}, {23, 21, 24, 24, 24, 24}},
        ValuesCase{"Step1Adds45WithEscapes", 0, 1, {}, {0, 200, -7, 0, 1}, {}, {45, 245, 238, 238, 239}},
        // Flags 1,0,0,1,0: coded values land at 0, 3, 1, 2, 4; positions 1, 2 sum on from 0 and 4
        // from 3; the reference is averaged over the same runs.
        ValuesCase{"ReorderedFromTheReferenceChannel",
                   1,
                   1,
                   {1, 0, 0, 1, 0},
                   {10, 20, 1, 2, 3},
                   {3, 4, 6, 8, 9},
                   {14, 15, 17, 29, 32}},
        ValuesCase{"FromThePreviousValues", 2, 1, {}, {1, 0, -1, 2}, {5, 6, 7, 8}, {6, 6, 6, 10}},
        // Run averages round halves away from zero: 1.5 -> 2, -1.5 -> -2.
        ValuesCase{"ReorderedAveragesRoundHalvesAway",
                   2,
                   1,
                   {1, 0, 1, 0},
                   {0, 0, 0, 0},
                   {1, 2, -1, -2},
                   {2, 2, -2, -2}}),
    [](const ::testing::TestParamInfo<ValuesCase>& i) { return i.param.name; });

TEST(WmaEnhRanges, RunningSumsAndTheTerminator) {
    for (int32_t count : {3, 31, 32}) {
        std::vector<int32_t> steps(static_cast<size_t>(count));
        // Every fifth step is 0, which repeats a list entry and puts a run of one into the coded
        // list. For three entries the steps are 9, 2, 3 and the list must read 9, 11, 14, then -1.
        for (int32_t i = 0; i < count; ++i) steps[static_cast<size_t>(i)] = (i % 5 == 4) ? 0 : 1 + i % 3;
        steps[0] = 9;  // an escape (levels above 3 have no code of their own)
        WmaBitWriter w;
        // None of the three lengths ends in a zero step, so no end symbol is written and the
        // reader must stop on rangeCount. The first step is escaped as 9 * 64 + 1 = 577 in 10
        // bits.
        putValues(w, steps, 5, 4);
        SecondReaderRig rig(w.bytes());
        std::vector<int32_t> list(kWmaEnhMaxRanges, 77);
        WmaExtChannel part;
        part.rangeList = list.data();
        part.rangeCount = static_cast<int16_t>(count);
        ASSERT_EQ(wma_read_range_list(rig.context(), part, *enhValuesValueCode().table()), kWmaOk) << count;
        int32_t sum = 0;
        for (int32_t i = 0; i < count; ++i) {
            sum += steps[static_cast<size_t>(i)];
            EXPECT_EQ(list[static_cast<size_t>(i)], sum) << count << " / " << i;
        }
        // The -1 is written only when an entry is left for it. A full list has no terminator, so
        // code walking the list must also check the count.
        if (count < kWmaEnhMaxRanges) {
            EXPECT_EQ(list[static_cast<size_t>(count)], -1);
        }
    }
}

TEST(WmaEnhRanges, DamagedListsAreRefused) {
    // Nothing to read, a list longer than the buffer, and more band values than a channel holds.
    SecondReaderRig empty({});
    std::vector<int32_t> list(kWmaEnhMaxRanges);
    WmaExtChannel part;
    part.rangeList = list.data();
    // Four entries would fit, so this call fails for lack of bits; the next one asks for 33 and
    // fails on the count.
    part.rangeCount = 4;
    EXPECT_EQ(wma_read_range_list(empty.context(), part, *enhValuesValueCode().table()), kWmaBadData);
    part.rangeCount = 33;
    EXPECT_EQ(wma_read_range_list(empty.context(), part, *enhValuesValueCode().table()), kWmaBadData);
    WmaEnhancementLayer layer;
    std::vector<int32_t> values(kWmaEnhMaxValues);
    part.layerValues = values.data();
    const WmaChannelState channel;
    // Too many values gives kWmaFail, while running out of bits below gives kWmaBadData. The two
    // codes are not interchangeable.
    EXPECT_EQ(wma_read_layer_values(empty.context(), channel, part, layer, 163, nullptr,
                                    *enhValuesValueCode().table()),
              kWmaFail);
    EXPECT_EQ(wma_read_layer_values(empty.context(), channel, part, layer, 4, nullptr,
                                    *enhValuesValueCode().table()),
              kWmaBadData);
}

}  // namespace
}  // namespace codecpack::wma

#include "WmaEnhTables.h"

namespace codecpack::wma {
namespace {

// Two channels in one group at 44.1 kHz, frame 2048: per channel (channel 1 predicted from channel
// 0's values) and jointly (channel 1 copies), and a group with no channel in the subframe.
TEST(WmaEnhAllValues, PerChannelAndJointGroups) {
    auto audio = test::proAudioObject();
    audio->version = 3;
    audio->frameSize = 2048;
    audio->sampleRate = 44100;
    audio->sizeLevelCount = 1;
    audio->channels = 2;
    WmaEnhancementLayer layer;
    ASSERT_EQ(wma_enh_setup(*audio, &layer), kWmaOk);
    // With reordering off, the lists below are written in plain position order.
    layer.reorderAllowed = 0;
    ASSERT_EQ(wma_enh_subframe_layout(layer, 2048, 2048, nullptr, 0), kWmaOk);
    layer.defaultValueTable = 1;
    // Valid only after the layout call, which sets the number of values for this subframe size.
    const int32_t n = layer.valueCount;
    WmaEnhancementTables tables;
    tables.defaultValues = enhValuesValueCode().table();
    WmaChannelGroup group;
    group.groupChannelCount = 2;
    group.membership[0] = group.membership[1] = 1;
    const int16_t list[2] = {0, 1};
    for (bool joint : {false, true}) {
        SCOPED_TRACE(joint ? "joint" : "per channel");
        // Four blocks: current and previous values of channel 0, then the same for channel 1. All
        // start at zero.
        std::vector<int32_t> store(4 * kWmaEnhMaxValues, 0);
        WmaChannelState states[2];
        WmaExtChannel parts[2];
        for (int c = 0; c < 2; ++c) {
            parts[c].layerValues = store.data() + 2 * c * kWmaEnhMaxValues;
            parts[c].layerValuesPrev = store.data() + (2 * c + 1) * kWmaEnhMaxValues;
            // Both channels begin with valid zero values of the same size. Predicting from those
            // would give 1 in the first position, so the 46 checked below shows that p = 0 was
            // obeyed.
            parts[c].layerValuesValid = 1;
            parts[c].layerValuesSize = 2048;
            states[c].subframeSize = 2048;
        }
        std::vector<int32_t> first(static_cast<size_t>(n), 0);
        first[0] = 1;
        first[1] = 2;
        std::vector<int32_t> second(static_cast<size_t>(n), 0);
        second[0] = 1;
        second[1] = -1;
        WmaBitWriter w;
        // The joint stream holds this bit, the p bit and one list. Otherwise each channel has its
        // own coded bit and list, and channel 1 adds the q bit.
        w.put(joint ? 1 : 0, 1);
        if (!joint) w.put(1, 1);  // channel 0 coded
        w.put(0, 1);              // p = 0: the leader predicts from 45
        putValues(w, first, 8, 8);
        if (!joint) {
            w.put(1, 1);  // channel 1 coded
            w.put(0, 1);  // p = 0
            w.put(1, 1);  // q = 1: from channel 0's values
            putValues(w, second, 8, 8);
        }
        SecondReaderRig rig(w.bytes());
        ASSERT_EQ(
            wma_read_all_layer_values(rig.context(), layer, states, parts, list, 2, &group, 1, tables, 2048),
            kWmaOk);
        EXPECT_EQ(parts[0].layerValues[0], 46);
        EXPECT_EQ(parts[0].layerValues[1], 48);
        // The sum carries on past the end symbol: 45 + 1 + 2 = 48 is held up to the last value.
        EXPECT_EQ(parts[0].layerValues[n - 1], 48);
        EXPECT_EQ(parts[1].groupLeader, 0);
        if (joint) {
            EXPECT_EQ(parts[1].layerValues[1], 48);
            EXPECT_EQ(parts[1].layerValueMax, 48);
        } else {
            EXPECT_EQ(parts[1].layerPrediction, 1);
            EXPECT_EQ(parts[1].layerValues[0], 47);
            // Without reordering, mode 1 adds each difference at its own position: 46 + 1, 48 - 1,
            // 48 + 0. A running sum would give 48 here.
            EXPECT_EQ(parts[1].layerValues[1], 47);
            EXPECT_EQ(parts[1].layerValues[2], 48);
        }
    }
    // A group of channels that are not in the subframe has nobody to code its values.
    WmaChannelGroup absent;
    absent.groupChannelCount = 1;
    absent.membership[5] = 1;
    WmaChannelState states[2];
    WmaExtChannel parts[2];
    // There are bits to read, so the error comes from the group and not from the end of the data.
    SecondReaderRig rig({0xFF, 0xFF});
    EXPECT_EQ(
        wma_read_all_layer_values(rig.context(), layer, states, parts, list, 2, &absent, 1, tables, 2048),
        kWmaBadData);
}

}  // namespace
}  // namespace codecpack::wma

namespace codecpack::wma {
namespace {

// Order 4 (bits 1, 1, 0), 3 coefficient bits, two segments of a 256 subframe with only the second
// on: the filter against an integer model.
TEST(WmaEnhPredictionFilters, ParametersAndTheFilterAgainstAModel) {
    const int32_t coefs[2][4] = {{3, -2, 1, 0}, {-5, 4, 2, -1}};
    WmaBitWriter w;
    w.put(0b110, 3);  // order 4
    w.put(2, 3);      // 3 bits
    w.put(1, 1);      // 256 / 128 = 2: one bit, two segments
    w.put(0b10, 2);   // segment mask
    for (const auto& segment : coefs) {
        // Coefficients are sent with 15 added, in 5 bits: 3 becomes 18 and -5 becomes 10. The
        // segment that is switched off is sent too, so the reader must consume it to stay in step.
        for (int32_t c : segment) w.put(static_cast<uint32_t>(c + (1 << 4) - 1), 5);
    }
    SecondReaderRig rig(w.bytes());
    WmaEnhPredictionFilter filter;
    ASSERT_EQ(wma_read_filter_params(rig.context(), 256, filter), kWmaOk);
    EXPECT_EQ(filter.order, 4);
    EXPECT_EQ(filter.bits, 3);
    EXPECT_EQ(filter.segments, 2);
    EXPECT_EQ(filter.segmentMask, 2);
    for (int s = 0; s < 2; ++s) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(filter.coefs[s][k], coefs[s][k]);
    }
    for (int32_t shift : {0, 2}) {
        std::vector<int32_t> x(256);
        // Samples run from -9 to 9 times 1 or 4. Being exact multiples, they lose nothing when the
        // filter shifts them down.
        for (int32_t i = 0; i < 256; ++i) x[static_cast<size_t>(i)] = ((i * 37) % 19 - 9) * (1 << shift);
        std::vector<int64_t> model(x.begin(), x.end());
        const int32_t start = 16;
        for (int32_t i = 4; i < 256 - start; ++i) {
            // Segments are counted from start, not from the buffer's beginning, so the second one
            // covers positions 144 to 255 here.
            if (i / 128 != 1) continue;
            int64_t sum = 0;
            for (int32_t k = 0; k < 4; ++k)
                sum += (model[static_cast<size_t>(start + i - 1 - k)] >> shift) * coefs[1][k];
            // The filter feeds on its own output, so positions must be done in rising order. For
            // shift 0 at position 144 the samples before it are 0, 1, 2, 3, newest first, so the
            // sum is 4 + 4 - 3 = 5, the correction (4 + 5) >> 3 = 1, and the sample goes from -1
            // to 0.
            model[static_cast<size_t>(start + i)] += ((4 + sum) >> 3) << shift;
        }
        ASSERT_EQ(wma_apply_prediction_filter(filter, x.data(), 256, start, shift), kWmaOk);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(x[i], model[i]) << "shift " << shift << " position " << i;
    }
    // A subframe that does not split into the segments is damaged data.
    filter.segments = 3;
    std::vector<int32_t> y(256, 1);
    EXPECT_EQ(wma_apply_prediction_filter(filter, y.data(), 256, 0, 0), kWmaBadData);
    // Truncated parameters.
    SecondReaderRig cut({0xC0});
    // The byte supplies the three order bits and five zeros, which run out before four
    // coefficients can be read.
    EXPECT_EQ(wma_read_filter_params(cut.context(), 256, filter), kWmaBadData);
}

}  // namespace
}  // namespace codecpack::wma
