// Tile flags of the tiled frequency extension: which waiting tiles of a frame carry parameters, are
// skipped or take their parameters over, read from hand-built bits over a ring whose waiting tiles wrap
// around its end; and the clearing of a skipped tile's parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaExtTestRig.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexTileFlags.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

using test::ExtReaderRig;
using test::WmaBitWriter;

// Characters other than 0 and 1 are passed over, so the spaces in the cases merely set the fields
// apart. The first character becomes the first bit read.
WmaBitWriter fexTileFlagsBitsOf(const std::string& text) {
    WmaBitWriter w;
    for (char c : text)
        if (c == '0' || c == '1') w.putBit(c == '1' ? 1u : 0u);
    return w;
}

// The members up to unitCount set up the reader, bits is the stream, and the rest is the expected
// outcome. When rc is an error the test stops after checking it, so the expectations in such rows
// are left empty.
struct Case {
    const char* name;
    int32_t version;
    int32_t step;
    int32_t flagsCoded;
    int32_t bypassed;
    int32_t allowed;
    int32_t countCoded;
    int32_t unitCount;
    const char* bits;
    int32_t rc;
    const char* skipped;  // per waiting tile, 1 = 0x100
    const char* carried;  // per waiting tile, 1 = 0x2000
    int32_t coded;
    int32_t flagsRead;
    int32_t noParams;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WmaFexTileFlags : public ::testing::TestWithParam<Case> {};

// Five waiting tiles from slot 6 of an 8-slot ring (slots 6, 7, 0, 1, 2); tiles 1 and 3 carry a frame
// flag. maxTiles 8: per-tile counts take 3 bits.
TEST_P(WmaFexTileFlags, MarkTheWaitingTiles) {
    const Case& c = GetParam();
    std::vector<WmaExtTile> tiles(8);
    WmaExtTileRing ring;
    ring.tiles = tiles.data();
    ring.capacity = 8;
    ring.fexIndex = 6;
    ring.fexAssignedPending = 5;
    // Sets the width of the tile counts: 4 units take 2 bits and 8 units take 3. Counts are stored
    // less one, so 01 means two tiles. In the case with 8 units 110 means seven, which is more
    // than the five waiting tiles and therefore bad data.
    ring.unitCount = c.unitCount;
    ring.maxTiles = 8;
    for (int32_t i = 0; i < 5; ++i) tiles[static_cast<size_t>((6 + i) % 8)].frameFlag = i == 1 || i == 3;
    // Slot 6 is the first waiting tile, so the version-3 expectations that start with 0 also prove
    // the clearing.
    tiles[6].flags = kWmaTileFexCarried;  // left from an earlier frame: version 3 clears it
    WmaFexTileFlagState state;
    state.version = c.version;
    state.stepTiledFex = c.step;
    state.flagsCoded = c.flagsCoded;
    state.tilesBypassed = c.bypassed;
    state.bypassAllowed = c.allowed;
    state.countCoded = c.countCoded;
    const WmaBitWriter w = fexTileFlagsBitsOf(c.bits);
    ExtReaderRig rig(w.bytes(), static_cast<int32_t>(w.bitCount()));
    ASSERT_EQ(wma_read_fex_tile_flags(rig.context(), ring, state), c.rc);
    if (c.rc != kWmaOk) return;
    std::string skipped;
    std::string carried;
    for (int32_t i = 0; i < 5; ++i) {
        const uint32_t f = tiles[static_cast<size_t>((6 + i) % 8)].flags;
        skipped += (f & kWmaTileFexSkipped) != 0 ? '1' : '0';
        carried += (f & kWmaTileFexCarried) != 0 ? '1' : '0';
    }
    EXPECT_EQ(skipped, c.skipped);
    // Version 2 has no carry marks and leaves the stale one in slot 6 alone, so the string
    // collected there isn't compared, and the carried count below is expected to be 0.
    if (c.version >= 3) {
        EXPECT_EQ(carried, c.carried);
    }
    EXPECT_EQ(ring.fexChannelsCoded, c.coded);
    EXPECT_EQ(ring.fexChannelsCarried, static_cast<int32_t>(std::count(carried.begin(), carried.end(), '1')) *
                                           (c.version >= 3 ? 1 : 0));
    EXPECT_EQ(state.flagsRead, c.flagsRead);
    EXPECT_EQ(state.noParams, c.noParams);
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
    // Slots 3, 4 and 5 lie outside the waiting tiles and must stay untouched, which shows that the
    // index wraps at the capacity and stops after five tiles.
    for (int32_t slot : {3, 4, 5}) EXPECT_EQ(tiles[static_cast<size_t>(slot)].flags, 0u) << "slot " << slot;
}

// After a leading 1 two bits choose the form: 00 skips all, 01 codes all, 10 is followed by a side
// bit and a count, and 11 by one bit per tile. With step set, 0 codes all, 10 is counted and 11 is
// per tile. Version 3 has one more leading bit and ends with a carry part. For 1 1 11 100 10110 0
// the count 100 means five tiles, 10110 skips tiles 1 and 4, and the last 0 carries nothing. A
// count of four is bad data unless bypassing is set and allowed.
INSTANTIATE_TEST_SUITE_P(
    Frames, WmaFexTileFlags,
    ::testing::Values(
        Case{"v2_not_coded", 2, 0, 0, 0, 0, 0, 4, "", kWmaOk, "11111", "", 0, 0, 0},
        Case{"v2_not_coded_bypassed", 2, 0, 0, 1, 0, 0, 4, "", kWmaOk, "00000", "", 0, 0, 0},
        Case{"v2_all_skipped_by_frame_flag", 2, 0, 1, 0, 0, 0, 4, "0", kWmaOk, "01010", "", 3, 1, 0},
        Case{"v2_every_tile_has_parameters", 2, 0, 1, 0, 0, 0, 4, "1 01", kWmaOk, "00000", "", 5, 1, 0},
        Case{"v2_range_all_skipped", 2, 0, 1, 0, 0, 0, 4, "1 00", kWmaOk, "11111", "", 0, 0, 0},
        Case{"v2_counted_skip_first_two", 2, 0, 1, 0, 0, 0, 4, "1 10 0 01", kWmaOk, "11000", "", 3, 1, 0},
        Case{"v2_counted_first_two_coded", 2, 0, 1, 0, 0, 0, 4, "1 10 1 01", kWmaOk, "00111", "", 2, 1, 0},
        Case{"v2_counted_bypassed", 2, 0, 1, 1, 0, 0, 4, "1 10 1 01", kWmaOk, "00000", "", 2, 1, 0},
        Case{"v2_counted_past_the_tiles", 2, 0, 1, 0, 0, 0, 8, "1 10 1 110", kWmaBadData, "", "", 0, 0, 0},
        Case{"v2_per_tile", 2, 0, 1, 0, 0, 0, 4, "1 11 10110", kWmaOk, "01001", "", 3, 1, 0},
        Case{"v2_per_tile_bypassed", 2, 0, 1, 1, 1, 0, 4, "1 11", kWmaOk, "00000", "", 0, 0, 1},
        Case{"v2_step_all_coded", 2, 1, 1, 0, 0, 0, 4, "1 0", kWmaOk, "00000", "", 5, 1, 0},
        Case{"v2_step_counted", 2, 1, 1, 0, 0, 0, 4, "1 1 0 1 01", kWmaOk, "00111", "", 2, 1, 0},
        Case{"v2_step_per_tile", 2, 1, 1, 0, 0, 0, 4, "1 1 1 11100", kWmaOk, "00011", "", 3, 1, 0},
        Case{"v3_missing_tile_bits", 3, 0, 1, 0, 0, 1, 4, "1 1 11 100", kWmaBadData, "", "", 0, 0, 0},
        Case{"v3_no_flags_follow", 3, 0, 1, 0, 0, 0, 4, "0", kWmaOk, "11111", "00000", 0, 0, 0},
        Case{"v3_per_tile_with_count", 3, 0, 1, 0, 0, 1, 4, "1 1 11 100 10110 0", kWmaOk, "01001", "00000", 3,
             1, 0},
        Case{"v3_count_differs", 3, 0, 1, 0, 0, 1, 4, "1 1 11 011", kWmaBadData, "", "", 0, 0, 0},
        Case{"v3_count_differs_bypassed", 3, 0, 1, 1, 1, 1, 4, "1 1 11 011 1111 0", kWmaOk, "00000", "00000",
             4, 1, 0},
        Case{"v3_carry_the_coded", 3, 0, 1, 0, 0, 1, 4, "1 1 11 100 10110 1 01", kWmaOk, "01001", "10110", 3,
             1, 0},
        Case{"v3_carry_all", 3, 0, 1, 0, 0, 0, 4, "1 1 01 1 00", kWmaOk, "00000", "11111", 5, 1, 0},
        Case{"v3_carry_after_two", 3, 0, 1, 0, 0, 0, 4, "1 1 01 1 10 0 01", kWmaOk, "00000", "00111", 5, 1,
             0},
        Case{"v3_carry_first_two", 3, 0, 1, 0, 0, 0, 4, "1 1 01 1 10 1 01", kWmaOk, "00000", "11000", 5, 1,
             0},
        Case{"v3_carry_per_tile", 3, 0, 1, 0, 0, 0, 4, "1 1 01 1 11 10101", kWmaOk, "00000", "10101", 5, 1,
             0},
        Case{"v3_carry_per_tile_counted", 3, 0, 1, 0, 0, 1, 4, "1 1 01 1 11 100 01101", kWmaOk, "00000",
             "01101", 5, 1, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(WmaFexTileClear, ClearsOnlyTakingPartChannelsOfTheTile) {
    test::ProStreamParams params;
    params.channels = 2;
    params.channelMask = 3;
    test::FormatParams format = test::proFormat(params);
    format.advancedOptions = 0x4000;
    test::CoreRig rig(format);
    ASSERT_EQ(rig.build(), kWmaOk);
    WmaAudioObject& audio = *rig.audio();
    // Gives each channel a pointer of its own, so the checks can tell a cleared pointer from one
    // that was kept.
    int32_t gains[2][4] = {};
    WmaFexTileChannel channels[2];
    for (int32_t c = 0; c < 2; ++c) {
        channels[c].fexGainIndex = gains[c];
        channels[c].fexGainMode = 3;
    }
    // Starts with nonzero values throughout, so the zero sum after the call means that something
    // was really cleared.
    WmaFexTileParams params2;
    params2.bandCount = 4;
    params2.subBandCount = 2;
    params2.thirdCount = 1;
    params2.rangeStart = 300;
    params2.channels = channels;
    params2.channelCount = 2;
    WmaExtTile tile;
    tile.fexParams = &params2;
    // The mask covers both channels; what keeps channel 1 out of the first call is its fexCoded of
    // 0.
    tile.channelMask = 3;
    wma_ext(audio).channels[0].fexCoded = 1;
    wma_ext(audio).channels[1].fexCoded = 0;
    ASSERT_EQ(wma_clear_fex_tile(audio, tile), kWmaOk);
    // The values shared by the whole tile go to zero even though just one of its two channels
    // takes part.
    EXPECT_EQ(params2.bandCount + params2.subBandCount + params2.thirdCount + params2.rangeStart, 0);
    EXPECT_EQ(channels[0].fexGainMode, 6);
    EXPECT_EQ(channels[0].fexGainIndex, nullptr);
    EXPECT_EQ(channels[1].fexGainMode, 3) << "channel 1 does not take part";
    EXPECT_EQ(channels[1].fexGainIndex, gains[1]);
    // With the channel extension only channel 0 may be cleared.
    wma_ext(audio).channels[1].fexCoded = 1;
    // Channel 1 now takes part and the tile's mask includes it, which the reader of this
    // combination has to refuse.
    audio.chexOn = 1;
    EXPECT_EQ(wma_clear_fex_tile(audio, tile), kWmaBadData);
    audio.chexOn = 0;
    // A tile with no parameters attached has nothing to clear, and that counts as success.
    WmaExtTile bare;
    EXPECT_EQ(wma_clear_fex_tile(audio, bare), kWmaOk);
}

}  // namespace
}  // namespace codecpack::wma
