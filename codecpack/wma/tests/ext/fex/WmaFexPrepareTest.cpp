// The steps around the frequency extension's band walk on a real decoder's audio object: preparing a
// band (mask use and row), merging mask bits within a mask group only where transforms are on, the
// lists of taking-part channels of a subframe and of a waiting tile, and the tile-path switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexMasks.h"
#include "WmaFexPrepare.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

std::unique_ptr<test::CoreRig> fexPrepareDecoder(uint16_t options, uint16_t channels, uint32_t channelMask) {
    test::ProStreamParams params;
    params.channels = channels;
    params.channelMask = channelMask;
    test::FormatParams format = test::proFormat(params);
    format.advancedOptions = options;
    auto rig = std::make_unique<test::CoreRig>(format);
    EXPECT_EQ(rig->build(), kWmaOk);
    return rig;
}

int32_t* record(WmaAudioObject& audio, int32_t c) {
    return audio.channelExtRecords.data() + static_cast<size_t>(c) * kWmaExtRecordWords;
}

uint8_t* row(WmaAudioObject& audio, int32_t r) {
    return wma_ext(audio).fexMasks.data() + r * audio.frameSize / 8;
}

void fexPrepareSetBits(uint8_t* r, const std::string& bits) {
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') r[i / 8] = static_cast<uint8_t>(r[i / 8] | (1u << (i % 8)));
}
std::string fexPrepareBitsOf(const uint8_t* r, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += ((r[i / 8] >> (i % 8)) & 1) != 0 ? '1' : '0';
    return s;
}

WmaChannelGroup fexPrepareGroupOf(std::initializer_list<int32_t> members,
                                  std::initializer_list<int32_t> bandsOn) {
    WmaChannelGroup g;
    for (int32_t c : members) g.membership[c] = 1;
    g.groupChannelCount = static_cast<int32_t>(members.size());
    g.transformType = 0;
    for (int32_t k : bandsOn) g.bandOn[k] = 1;
    return g;
}

// Mode 2: channel 1 joins mask group 0 (channel 0's) through transform group 0, whose transform is on
// in transform bands 0 and 2 of three (8 bins each). The merge gathers the member's bits into the
// group's row and spreads them back, only in bands where the transform is on unless masks are in use;
// a channel that is its own group is never touched.
TEST(WmaFexPrepare, MaskMergeStaysWithinAGroupAndItsTransformBands) {
    struct Case {
        const char* name;
        int32_t maskedMode;
        int32_t ownGroup;  // channel 1 is a group of its own
        const char* row0;
        const char* row1;
    };
    // Row 0 starts with a bit in band 2, row 1 with bits in bands 0 and 1.
    const std::vector<Case> cases = {
        {"transforms decide", 0, 0, "100000000000000001000000", "100000000100000001000000"},
        {"masks in use: every band", 1, 0, "100000000100000001000000", "100000000100000001000000"},
        {"a lone channel", 0, 1, "000000000000000001000000", "100000000100000000000000"},
        {"a lone channel, masks in use", 1, 1, "000000000000000001000000", "100000000100000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = fexPrepareDecoder(0x2000, 2, 3);
        WmaAudioObject& audio = *rig->audio();
        ASSERT_NE(wma_ext(audio).fex, nullptr);
        ASSERT_GE(wma_ext(audio).fexMaskCount, 2);
        WmaFexState& fex = *wma_ext(audio).fex;
        WmaChannelGroup groups[1] = {fexPrepareGroupOf({0, 1}, {0, 2})};
        const int32_t edges[4] = {0, 8, 16, 24};
        audio.channelGroups = groups;
        audio.channelGroupCount = 1;
        audio.bandEdges = edges;
        audio.bandCount = 3;
        for (int32_t ch = 0; ch < 2; ++ch) {
            const bool alone = ch == 1 && c.ownGroup != 0;
            record(audio, ch)[kWmaExtWordGroupId] = alone ? 1 : 0;
            record(audio, ch)[kWmaExtWordLinks] = alone ? 2 : 3;
            record(audio, ch)[kWmaExtWordGroups] = alone ? 0 : 1;
        }
        fex.fexMaskGroupCount = 1;
        fex.fexGroupCount = 1;
        fex.maskedMode = c.maskedMode;
        fexPrepareSetBits(row(audio, 0), "000000000000000001000000");
        fexPrepareSetBits(row(audio, 1), "100000000100000000000000");
        fex_merge_masks(audio);
        EXPECT_EQ(fexPrepareBitsOf(row(audio, 0), 24), c.row0);
        EXPECT_EQ(fexPrepareBitsOf(row(audio, 1), 24), c.row1);
        EXPECT_EQ(fex.fexMasksMerged, 1);
        // Merged once: a later change stays until the cache is dropped.
        const std::string before = fexPrepareBitsOf(row(audio, 0), 24);
        fexPrepareSetBits(row(audio, 1), "000001000000000000000000");
        fex_merge_masks(audio);
        EXPECT_EQ(fexPrepareBitsOf(row(audio, 0), 24), before);
    }
}

// Which subframe channels take part, by the LFE rules, the layout version and whether some channel
// linked with them was coded.
TEST(WmaFexPrepare, TakingPartChannels) {
    struct Case {
        const char* name;
        int32_t layoutVersion;
        int32_t fullRange;
        std::vector<int32_t> coded;  // per channel 0..3 (3 is the LFE)
        std::vector<int32_t> listed;
        int32_t tileValid;
    };
    const std::vector<Case> cases = {
        {"layout 0: every channel but the LFE, none coded", 0, 0, {0, 0, 0, 0}, {0, 1, 2}, 1},
        {"a coded channel brings its group", 3, 0, {1, 0, 0, 0}, {0, 1}, 1},
        {"the other member coded", 3, 0, {0, 1, 0, 0}, {0, 1}, 1},
        {"a lone channel needs its own coefficients", 3, 0, {0, 0, 1, 0}, {2}, 1},
        {"nothing coded", 3, 0, {0, 0, 0, 0}, {}, 0},
        {"an LFE alone never, even over the full range", 3, 1, {0, 0, 0, 1}, {}, 0},
        {"LFE without the full range", 0, 0, {1, 1, 1, 1}, {0, 1, 2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = fexPrepareDecoder(0x8000, 4, 0x33);
        WmaAudioObject& audio = *rig->audio();
        ASSERT_NE(wma_ext(audio).fex, nullptr);
        audio.lfeChannel = 3;  // the last channel plays the LFE
        audio.fexFullRange = c.fullRange;
        wma_ext(audio).fex->layoutVersion = c.layoutVersion;
        WmaChannelGroup groups[3] = {fexPrepareGroupOf({0, 1}, {0}), fexPrepareGroupOf({2}, {}),
                                     fexPrepareGroupOf({3}, {})};
        audio.channelGroups = groups;
        audio.channelGroupCount = 3;
        audio.subframeChannelCount = 4;
        for (int16_t ch = 0; ch < 4; ++ch) {
            audio.subframeChannels.data()[ch] = ch;
            audio.channelStates[ch].coded = c.coded[ch];
            wma_ext(audio).channels[ch].fexCoded = 1;
        }
        const int32_t any = fex_list_coded_channels(audio);
        ASSERT_EQ(wma_ext(audio).fex->takingPartCount, static_cast<int32_t>(c.listed.size()));
        for (size_t i = 0; i < c.listed.size(); ++i)
            EXPECT_EQ(wma_ext(audio).fex->fexChannelList[i], c.listed[i]);
        for (int32_t ch = 0; ch < 4; ++ch) {
            const bool inList = std::find(c.listed.begin(), c.listed.end(), ch) != c.listed.end();
            EXPECT_EQ(wma_ext(audio).channels[ch].fexCoded, inList ? 1 : 0) << "channel " << ch;
        }
        EXPECT_EQ(any, c.listed.empty() ? 0 : 1);
        EXPECT_EQ(wma_ext(audio).fex->fexTileValid, c.tileValid);
        // The links were set up from the groups (layout 0: every subframe channel).
        EXPECT_EQ(record(audio, 0)[kWmaExtWordLinks], c.layoutVersion == 0 ? 0xF : 0x3);
    }
}

// A waiting tile of the ring lists its channels but the LFE; the tile path switch drops the tile and
// the taking-part channels' source tiles, and version 1 has no tile path.
TEST(WmaFexPrepare, TileChannelsAndThePathSwitch) {
    auto rig = fexPrepareDecoder(0x8000, 4, 0x33);
    WmaAudioObject& audio = *rig->audio();
    ASSERT_NE(wma_ext(audio).fex, nullptr);
    WmaFexState& fex = *wma_ext(audio).fex;
    fex.version = 2;  // the tile path exists from version 2
    audio.lfeChannel = 3;
    std::unique_ptr<WmaExtTileRing> savedRing = std::move(wma_ext(audio).extTileRing);
    wma_ext(audio).extTileRing = std::make_unique<WmaExtTileRing>();
    WmaExtTile tiles[4];
    tiles[2].channelMask = 0xD;  // channels 0, 2 and the LFE
    wma_ext(audio).extTileRing->tiles = tiles;
    wma_ext(audio).extTileRing->capacity = 4;
    wma_ext(audio).extTileRing->fexIndex = 2;
    wma_ext(audio).extTileRing->fexAssignedPending = 0;
    EXPECT_EQ(fex_list_tile_channels(audio), 0);  // no waiting tiles in the frame
    wma_ext(audio).extTileRing->fexAssignedPending = 1;
    EXPECT_EQ(fex_list_tile_channels(audio), 1);
    ASSERT_EQ(fex.takingPartCount, 2);
    EXPECT_EQ(fex.fexChannelList[0], 0);
    EXPECT_EQ(fex.fexChannelList[1], 2);
    EXPECT_EQ(fex.fexTileValid, 1);
    EXPECT_EQ(record(audio, 2)[kWmaExtWordLinks], 0xD);
    EXPECT_EQ(record(audio, 2)[kWmaExtWordGroupId], 0);
    EXPECT_EQ(wma_ext(audio).channels[3].fexCoded, 0);
    EXPECT_EQ(wma_ext(audio).channels[1].fexCoded, 0);
    wma_ext(audio).extTileRing->fexIndex = 9;  // a waiting index outside the ring lists nothing
    EXPECT_EQ(fex_list_tile_channels(audio), 0);
    EXPECT_EQ(fex.takingPartCount, 0);

    ASSERT_EQ(fex_set_tile_path(audio, 1), 0);
    EXPECT_EQ(fex.fromBase, 1);
    fex.fexTile = &tiles[2];
    for (WmaExtTile*& t : fex.channelSourceTiles) t = &tiles[1];
    ASSERT_EQ(fex_set_tile_path(audio, 0), 0);
    EXPECT_EQ(fex.fromBase, 0);
    EXPECT_EQ(fex.fexTile, nullptr);
    EXPECT_EQ(fex.channelSourceTiles[0], nullptr);
    EXPECT_EQ(fex.channelSourceTiles[2], nullptr);
    EXPECT_EQ(fex.channelSourceTiles[1], &tiles[1]);  // not taking part: kept
    fex.version = 1;
    fex.fromBase = 0;
    ASSERT_EQ(fex_set_tile_path(audio, 1), 0);
    EXPECT_EQ(fex.fromBase, 0);
    wma_ext(audio).extTileRing = std::move(savedRing);
}

// Band preparation: whether masks apply (below the own-start limit, or at it with a split transform;
// never on the tile path or for the placed bands), and in mode 1 which row by the transform bands the
// band covers. A masked band's row is filtered.
TEST(WmaFexPrepare, BandsChooseMaskUseAndRow) {
    struct Case {
        const char* name;
        int32_t bandStart, bandWidth, split, fromBase, band;
        int32_t maskedMode, noGroup, row;
    };
    // Transform bands of 16 bins; the channel's transform group is on in transform band 1 only.
    const std::vector<Case> cases = {
        {"below the limit, transform off: alone", 0, 8, 0, 0, 1, 1, 1, 0},
        {"transform on: the group's row", 16, 8, 0, 0, 1, 1, 0, 1},
        {"at the limit: unmasked", 32, 8, 0, 0, 1, 0, 1, 0},
        {"split: doubled bins reach band 1, at the limit", 8, 4, 1, 0, 1, 1, 0, 1},
        {"tile path: no masks, row by group id", 0, 8, 0, 1, 1, 0, 0, 1},
        {"a placed band: no masks", 0, 8, 0, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = fexPrepareDecoder(0x8000, 2, 3);
        WmaAudioObject& audio = *rig->audio();
        ASSERT_NE(wma_ext(audio).fex, nullptr);
        ASSERT_GE(wma_ext(audio).fexMaskCount, 2);
        WmaFexState& fex = *wma_ext(audio).fex;
        WmaChannelGroup groups[1] = {fexPrepareGroupOf({0, 1}, {1})};
        const int32_t edges[4] = {0, 16, 32, 48};
        audio.channelGroups = groups;
        audio.channelGroupCount = 1;
        audio.bandEdges = edges;
        audio.bandCount = 3;
        record(audio, 0)[kWmaExtWordGroupId] = 0;
        record(audio, 0)[kWmaExtWordGroups] = 1;
        fex.channelIndex = 0;
        fex.bands.ownStartLimit = c.split != 0 ? 8 : 32;
        fex.bands.fixedBandCount = 1;
        fex.bands.regionMinRun = 2;
        fex.blockSize = 64;
        fex.bandStart = c.bandStart;
        fex.bandWidth = c.bandWidth;
        fex.splitTransform = c.split;
        fex.fromBase = c.fromBase;
        ASSERT_EQ(fex_prepare_band(audio, c.band), 0);
        EXPECT_EQ(fex.bandIndex, c.band);
        EXPECT_EQ(fex.maskedMode, c.maskedMode);
        EXPECT_EQ(fex.noGroup, c.noGroup);
        EXPECT_EQ(fex.currentMaskIndex, c.row);
        EXPECT_EQ(fex.fexMaskBuilt, c.maskedMode != 0 ? (1u << c.row) : 0u);
        const int64_t F = audio.frameSize;
        const int64_t offset =
            c.split != 0 ? wma_ext(audio).fexMaskCount * F / 8 + c.row * F / 16 : c.row * F / 8;
        EXPECT_EQ(audio.currentMask, wma_ext(audio).fexMasks.data() + offset);
    }
}

// A group id whose row the storage does not hold is refused, not selected.
TEST(WmaFexPrepare, RowsOutsideTheStorageAreRefused) {
    auto rig = fexPrepareDecoder(0x8000, 2, 3);
    WmaAudioObject& audio = *rig->audio();
    ASSERT_NE(wma_ext(audio).fex, nullptr);
    record(audio, 0)[kWmaExtWordGroupId] = wma_ext(audio).fexMaskCount + 5;
    wma_ext(audio).fex->channelIndex = 0;
    wma_ext(audio).fex->fromBase = 1;  // the row follows the group id alone
    wma_ext(audio).fex->bandStart = 40;
    wma_ext(audio).fex->bands.ownStartLimit = 0;
    EXPECT_EQ(fex_prepare_band(audio, 0), static_cast<int32_t>(0x80040002u));
    wma_ext(audio).fex->channelIndex = 7;
    EXPECT_EQ(fex_prepare_band(audio, 0), static_cast<int32_t>(0x80040002u));
}

}  // namespace
}  // namespace codecpack::wma
