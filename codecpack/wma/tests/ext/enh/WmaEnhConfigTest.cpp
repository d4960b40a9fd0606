// The enhancement layer's configuration block, per-frame header and step modifiers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaEnhConfig.h"
#include "WmaEnhLayer.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

using test::WmaBitWriter;

// Feeds hand-written bit fields to the enhancement layer's configuration, frame header, step
// modifier and quantisation step readers and checks the decoded values. Second packs value and
// width pairs into bytes and points a second bit reader at them with the end of input already set,
// so running out of bits is an error and not a request for more. Its reader points into its own
// byte vector, so the object must stay alive and in place while it is read. Comparing consumed
// with bits shows whether a reader took exactly the fields written.
class Second {
public:
    explicit Second(const std::vector<std::pair<uint32_t, int>>& fields) {
        WmaBitWriter w;
        for (const auto& [v, n] : fields) w.put(v, n);
        bytes_ = w.bytes();
        context_.audio = test::proAudioObject();
        // Set before the reader is initialised, because version 2 gives a reader without packet
        // headers: the first field written is then the first one read.
        context_.audio->version = 2;
        context_.secondBitReader = std::make_unique<WmaBitReader>();
        wma_bits_init(*context_.secondBitReader, &context_, *context_.audio);
        context_.secondBitReader->cursor = bytes_.data();
        context_.secondBitReader->bytesLeft = static_cast<uint32_t>(bytes_.size());
        context_.secondBitReader->endOfInput = 1;
        // Counts the bits written, not the bytes holding them: nine one-bit fields give 9 here
        // although they occupy two bytes.
        bits_ = static_cast<int32_t>(w.bitCount());
    }
    WmaDecoderContext& context() { return context_; }
    int32_t consumed() const { return context_.secondBitReader->bitsConsumed; }
    int32_t bits() const { return bits_; }

private:
    std::vector<uint8_t> bytes_;
    WmaDecoderContext context_;
    int32_t bits_ = 0;
};

// One configuration block and the record it must produce. The reorder, band table and overlap
// entries are compared only in mode 0, the two range entries only in mode 1; in the other mode
// they are just fillers.
struct ConfigCase {
    std::string name;
    std::vector<std::pair<uint32_t, int>> fields;
    uint32_t mode;
    int32_t reorder;
    int32_t bandTableIndex;  // -1: fixed
    uint32_t frameUpdates;
    uint32_t overlapLimit;
    int32_t rangeStep;
    uint32_t rangesAsBits;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class WmaEnhConfiguration : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(WmaEnhConfiguration, FieldsLandInTheRecord) {
    const ConfigCase& c = GetParam();
    Second s(c.fields);
    WmaEnhancementLayer layer;
    ASSERT_EQ(wma_read_enh_config(s.context(), layer), kWmaOk);
    // Catches a reader that skips a field or reads one too many even when the decoded values
    // happen to match.
    EXPECT_EQ(s.consumed(), s.bits()) << "every field and nothing more";
    EXPECT_EQ(layer.enhMode, c.mode);
    EXPECT_EQ(layer.frameUpdates, c.frameUpdates);
    if (c.mode == 0) {
        EXPECT_EQ(layer.reorderAllowed, c.reorder);
        EXPECT_EQ(layer.bandTableFixed, c.bandTableIndex < 0 ? 1 : 0);
        if (c.bandTableIndex >= 0) {
            EXPECT_EQ(layer.bandTableIndex, c.bandTableIndex);
            EXPECT_NE(layer.bandTable, nullptr);
        }
        EXPECT_EQ(layer.overlapLimit, c.overlapLimit);
    } else {
        EXPECT_EQ(layer.rangeStep, c.rangeStep);
        EXPECT_EQ(layer.rangesAsBits, c.rangesAsBits);
    }
    // A shorter copy that ends on a byte (the reader sees no padding) is refused as damaged data.
    for (size_t n = 0; n < c.fields.size(); ++n) {
        std::vector<std::pair<uint32_t, int>> shorter(c.fields.begin(),
                                                      c.fields.begin() + static_cast<std::ptrdiff_t>(n));
        int32_t bits = 0;
        for (const auto& f : shorter) bits += f.second;
        // In a partly filled last byte the padding bits could pass for real fields, so only
        // prefixes of whole bytes are tried. For nine one-bit fields those are n = 0 and n = 8.
        if (bits % 8 != 0) continue;
        Second cut(shorter);
        WmaEnhancementLayer other;
        EXPECT_EQ(wma_read_enh_config(cut.context(), other), kWmaBadData) << n << " fields";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WmaEnhConfiguration,
    ::testing::Values(
        // Mode 0, no reordering, fixed band table, overlap limit on with the bits 1, 0: 2/100 s.
        ConfigCase{"Mode0OverlapLimit2",
                   {{0, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 1}, {1, 1}, {0, 1}},
                   0,
                   0,
                   -1,
                   1,
                   2,
                   1,
                   1},
        ConfigCase{
            "Mode0Reorder3Table2Limit4",
            {{0, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 1}, {2, 2}, {0, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
            0,
            3,
            2,
            0,
            4,
            1,
            1},
        ConfigCase{"Mode0Reorder1NoLimit",
                   {{0, 1}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 1}, {0, 1}, {0, 1}},
                   0,
                   1,
                   -1,
                   1,
                   1,
                   1,
                   1},
        // Mode 1: A, B, ranges as bits, range step 4 (stored 3), ranges per channel, frame updates.
        ConfigCase{"Mode1RangeStep4",
                   {{1, 1}, {1, 1}, {0, 1}, {1, 1}, {3, 2}, {1, 1}, {0, 1}},
                   1,
                   0,
                   -1,
                   0,
                   1,
                   4,
                   1}),
    [](const ::testing::TestParamInfo<ConfigCase>& i) { return i.param.name; });

TEST(WmaEnhConfigurationFrames, FrameHeaderAndStepModifiers) {
    WmaExtChannel a;
    WmaExtChannel b;
    // Both flags start at 1 so that the frame header reader can be seen to clear them.
    a.layerValuesValid = b.layerValuesValid = 1;
    WmaExtChannel* both[2] = {&a, &b};
    {
        // Mode 0 with frame updates: reorder 2, extra flag, band table 3, default table, value step 2.
        Second s({{1, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 1}, {3, 2}, {1, 1}, {1, 2}});
        WmaEnhancementLayer layer;
        // With frame updates on, the header itself carries the reorder and band table fields that
        // are checked below.
        layer.frameUpdates = 1;
        layer.headerPending = 1;
        ASSERT_EQ(wma_read_enh_frame_header(s.context(), layer, both, 2), kWmaOk);
        EXPECT_EQ(s.consumed(), s.bits());
        EXPECT_EQ(layer.reorderAllowed, 2);
        EXPECT_EQ(layer.extraFlag, 1);
        EXPECT_EQ(layer.bandTableIndex, 3);
        EXPECT_EQ(layer.bandTableSize, 12);
        EXPECT_EQ(layer.defaultValueTable, 1u);
        // The field stores the step less one: the last two bits hold 1, which gives 2.
        EXPECT_EQ(layer.valueStep, 2);
        EXPECT_EQ(layer.headerPending, 0);
        EXPECT_EQ(a.layerValuesValid, 0);
        EXPECT_EQ(b.layerValuesValid, 0);
    }
    {
        // Width 2: the first channel sends 3 (modifier 4), the second none.
        Second s({{2, 3}, {1, 1}, {3, 2}, {0, 1}});
        // Three bits give the width 2, then each channel has a flag. The first flag is set and is
        // followed by two bits holding 3, so the modifier is 3 + 1 = 4; the second is clear and
        // leaves 0.
        ASSERT_EQ(wma_read_enh_step_modifiers(s.context(), both, 2), kWmaOk);
        EXPECT_EQ(a.stepModifierLayer, 4);
        EXPECT_EQ(b.stepModifierLayer, 0);
        // Width 0: a set bit is modifier 1; a single channel reads nothing.
        Second zero({{0, 3}, {1, 1}, {1, 1}});
        // With width 0 no value bits follow a set flag, so the modifier is 0 + 1 = 1.
        ASSERT_EQ(wma_read_enh_step_modifiers(zero.context(), both, 2), kWmaOk);
        EXPECT_EQ(a.stepModifierLayer, 1);
        EXPECT_EQ(b.stepModifierLayer, 1);
        Second none({});
        EXPECT_EQ(wma_read_enh_step_modifiers(none.context(), both, 1), kWmaOk);
        // The 1 left by the previous read must be reset although the stream is empty.
        EXPECT_EQ(a.stepModifierLayer, 0);
        // Two channels need the width field, and the empty stream cannot supply it.
        EXPECT_EQ(wma_read_enh_step_modifiers(none.context(), both, 2), kWmaBadData);
    }
    // Quantisation steps from a base of 16 x 90 / 16 = 90.
    struct StepCase {
        std::vector<std::pair<uint32_t, int>> fields;
        int32_t rc;
        int32_t step;
    };
    // The first field is a signed six-bit change: 5 gives 90 + 5 = 95 and 0x3F is -1, giving 89.
    // The extremes 31 and -32 are escapes: five-bit fields follow in the same direction, and each
    // 31 among them calls for another. So 31, 31, 3 adds 65 and gives 155.
    const StepCase steps[] = {
        {{{5, 6}}, kWmaOk, 95},
        {{{0x3F, 6}}, kWmaOk, 89},
        {{{31, 6}, {31, 5}, {3, 5}}, kWmaOk, 90 + 31 + 31 + 3},
        {{{32, 6}, {31, 5}, {31, 5}, {0, 5}}, kWmaBadData, 62},  // 90 - 32 - 31 - 31 < 1
        {{{31, 6}, {31, 5}, {31, 5}}, kWmaBadData, 0},           // the escapes run out of bits
    };
    for (const StepCase& c : steps) {
        Second s(c.fields);
        int32_t step = 0;
        EXPECT_EQ(wma_read_enh_quant_step(s.context(), 16, &step), c.rc);
        // A refused step is normally not compared. The case that drops below 1 is the exception:
        // the value 62 stored along with the error is checked too.
        if (c.rc == kWmaOk || c.step == 62) {
            EXPECT_EQ(step, c.step);
        }
    }
    // Range starts: 16 / step positions.
    EXPECT_EQ(wma_enh_range_start_bits(1), 4);
    EXPECT_EQ(wma_enh_range_start_bits(2), 3);
    // A step of 3 does not divide 16, but five or six positions both need three bits.
    EXPECT_EQ(wma_enh_range_start_bits(3), 3);
    EXPECT_EQ(wma_enh_range_start_bits(4), 2);
}

}  // namespace
}  // namespace codecpack::wma
