// Tile header pieces of the frequency extension's first form: the start-band code with its escape, the
// unary power-of-two counts and the channel groups with their band counts and explicit widths.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitWriter.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaExtTestRig.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexApply.h"
#include "WmaFexMasks.h"
#include "WmaFexTileHeader.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

using test::ExtReaderRig;
using test::WmaBitWriter;

// Characters other than 0 and 1 are skipped, so spaces can set fields apart: "111 000011" gives
// nine bits.
WmaBitWriter fexTileHeaderBitsOf(const std::string& text) {
    WmaBitWriter w;
    for (char c : text)
        if (c == '0' || c == '1') w.putBit(c == '1' ? 1u : 0u);
    return w;
}

int32_t width(const std::string& bits) { return static_cast<int32_t>(fexTileHeaderBitsOf(bits).bitCount()); }

// Traces for N = 128: "011" is 3, so 3 x 128 / 8 = band 48. After the escape, "000011" is 3, below
// the threshold and so only six bits long; one plain band (0) lies below the result, which makes
// it 4. "1110101" is 117, less 7 gives 110, and the seven plain bands 0 to 96 are stepped over:
// 117.
TEST(WmaFexTileHeader, StartBandCodes) {
    struct Case {
        int32_t n;
        const char* bits;
        int32_t rc;
        int32_t band;
    };
    // N = 128: plain codes scale by N/8; the escape (m = 121, 7 bits, threshold 7) skips every 15th.
    for (const Case& c : {Case{128, "011", kWmaOk, 48}, Case{128, "000", kWmaOk, 0},
                          Case{128, "110", kWmaOk, 96}, Case{8, "101", kWmaOk, 5}, Case{4, "110", kWmaOk, 3},
                          Case{128, "111 000011", kWmaOk, 4}, Case{128, "111 1101011", kWmaOk, 107},
                          Case{128, "111 1110101", kWmaOk, 117}, Case{8, "111 000", kWmaBadData, 0}}) {
        const WmaBitWriter w = fexTileHeaderBitsOf(c.bits);
        ExtReaderRig rig(w.bytes(), static_cast<int32_t>(w.bitCount()));
        // No case expects -1, so a successful read that leaves the band unset fails the comparison
        // below.
        int32_t band = -1;
        ASSERT_EQ(wma_fex_read_start_band(rig.context(), c.n, band), c.rc) << c.bits;
        // For a refused code just the return value is checked; neither the band nor the reader's
        // position is.
        if (c.rc != kWmaOk) continue;
        EXPECT_EQ(band, c.band) << c.bits;
        EXPECT_EQ(rig.consumed(), width(c.bits)) << c.bits;
    }
}

// The number of ones is the exponent and a zero ends the code: two ones and a zero give 4.
TEST(WmaFexTileHeader, UnaryPowersUpTo2To19) {
    struct Case {
        int32_t ones;
        int32_t rc;
        int32_t value;
    };
    for (const Case& c : {Case{0, kWmaOk, 1}, Case{2, kWmaOk, 4}, Case{19, kWmaOk, 1 << 19},
                          Case{20, kWmaBadData, 0}, Case{40, kWmaBadData, 0}}) {
        WmaBitWriter w;
        for (int i = 0; i < c.ones; ++i) w.putBit(1);
        // The closing zero is written for the refused counts too, so they fail for their length
        // and not for want of bits.
        w.putBit(0);
        ExtReaderRig rig(w.bytes(), static_cast<int32_t>(w.bitCount()));
        int32_t value = 0;
        ASSERT_EQ(wma_fex_read_power(rig.context(), value), c.rc) << c.ones;
        if (c.rc == kWmaOk) {
            EXPECT_EQ(value, c.value) << c.ones;
        }
    }
}

// "0 0 011 0 1 0  1 0 0101" reads as follows: no flags, 3 + 1 = 4 bands, not all join, channel 0
// joins, channel 1 does not. The second group has the list flag, so its count takes four bits, 5 +
// 1 = 6, and channel 1 gets it without a join bit.
TEST(WmaFexTileHeader, ChannelGroupsAndTheirBandCounts) {
    struct Case {
        const char* name;
        const char* bits;
        std::vector<int32_t> list;
        int32_t maxGroups;
        int32_t shared;
        int32_t rc;
        std::vector<int32_t> row;     // multiplier row per channel 0, 1
        std::vector<int32_t> counts;  // band count per channel 0, 1
        std::vector<int32_t> listFlag;
        // Left empty where the case has no explicit widths; row 0 is then not compared.
        std::vector<int32_t> widths;  // explicit widths of row 0
    };
    const Case cases[] = {
        {"one group, all join", "0 0 011 1", {0, 1}, 2, 0, kWmaOk, {0, 0}, {4, 4}, {0, 0}, {}},
        {"two groups", "0 0 011 0 1 0  1 0 0101", {0, 1}, 2, 0, kWmaOk, {0, 1}, {4, 6}, {0, 1}, {}},
        {"explicit widths",
         "0 1 0010 0 1 0011 0 0 1",
         {0, 1},
         2,
         0,
         kWmaOk,
         {0, 0},
         {3, 3},
         {0, 0},
         {5, 1, 4}},
        {"explicit list without a delta", "0 1 0010 0 0 0 0 1", {0, 1}, 2, 0, kWmaBadData, {}, {}, {}, {}},
        {"nobody joins", "0 0 011 0 0 0", {0, 1}, 2, 0, kWmaBadData, {}, {}, {}, {}},
        {"more groups than allowed", "0 0 011 0 1 0  1 0 0101", {0, 1}, 1, 0, kWmaBadData, {}, {}, {}, {}},
        {"shared: the first channel's group for all",
         "0 0 110",
         {0},
         2,
         1,
         kWmaOk,
         {0, 0},
         {7, 7},
         {0, 0},
         {}},
        {"missing bits", "0 1 0010 0", {0, 1}, 2, 0, kWmaBadData, {}, {}, {}, {}},
    };
    // Each case builds its own decoder, so no rows or records carry over from the case before.
    for (const Case& c : cases) {
        test::ProStreamParams params;
        params.channels = 2;
        params.channelMask = 3;
        test::FormatParams format = test::proFormat(params);
        format.advancedOptions = 0x2000;
        test::CoreRig core(format);
        ASSERT_EQ(core.build(), kWmaOk);
        WmaAudioObject& audio = *core.audio();
        // Set after the build, so the case's limit is the one in force: the same bits pass with 2
        // groups and are refused with 1.
        wma_ext(audio).fex->fexMaxGroups = c.maxGroups;
        // The bit strings are spelled for this field width; with another one they would be split
        // into different fields.
        ASSERT_EQ(wma_ext(audio).fex->fexBandCountBits, 3);  // 3 bits of count - 1, 4 with a flag
        const WmaBitWriter w = fexTileHeaderBitsOf(c.bits);
        ExtReaderRig rig(w.bytes(), static_cast<int32_t>(w.bitCount()));
        // In the shared case the list names channel 0 alone, yet the loop below expects the group
        // in both channels' records.
        EXPECT_EQ(wma_fex_read_groups(rig.context(), audio, c.list.data(),
                                      static_cast<int32_t>(c.list.size()), c.shared),
                  c.rc)
            << c.name;
        if (c.rc != kWmaOk) continue;
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount())) << c.name;
        for (int32_t ch = 0; ch < 2; ++ch) {
            // The records lie end to end, kWmaExtRecordWords words per channel.
            const int32_t* r = audio.channelExtRecords.data() + ch * kWmaExtRecordWords;
            EXPECT_EQ(r[kWmaExtWordMultiplierRow], c.row[static_cast<size_t>(ch)]) << c.name << " ch " << ch;
            EXPECT_EQ(r[kWmaExtWordBandCount], c.counts[static_cast<size_t>(ch)]) << c.name << " ch " << ch;
            EXPECT_EQ(r[kWmaExtWordBandCountAlt], c.counts[static_cast<size_t>(ch)])
                << c.name << " ch " << ch;
            EXPECT_EQ(r[kWmaExtWordBandListFlag], c.listFlag[static_cast<size_t>(ch)])
                << c.name << " ch " << ch;
        }
        if (!c.widths.empty()) {
            const int32_t* row = wma_ext(audio).fex->config.multiplierRows.data();
            EXPECT_EQ(std::vector<int32_t>(row, row + c.widths.size()), c.widths) << c.name;
        }
    }
}

}  // namespace
}  // namespace codecpack::wma
