// The tiled frequency extension around its tile decoding: the configuration headers reached through
// the frame header, the frame's tile step over a ring whose waiting tiles wrap (flags, the tile set's
// update, the parameters, each tile marked or cleared) for versions 2 and 3, the ring's per-tile hook,
// the scale values a tile stores in its record, and one channel of an extension tile rebuilt from its
// record on a real decoder. Hand-built bits; every cut is refused and every flipped bit gives 0 or
// 0x80040002.
// Over 1,000 lines: every case writes its bits with the same file-local header and tile writers;
// split, they would be copied or exported for tests only.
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
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaExtTestRig.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexBandParams.h"
#include "WmaFexConfig.h"
#include "WmaFexConfigWriter.h"
#include "WmaFexInit.h"
#include "WmaFexScale.h"
#include "WmaFexTiles.h"
#include "WmaFexWalk.h"
#include "WmaProWriter.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

using test::ExtReaderRig;
using test::StandInCode;
using test::WmaBitWriter;

// The refusal code that the cut and flip tests compare against. It is kept apart from kWmaFail,
// which some cases below expect instead when a mode is unknown or when the tile decoding itself
// fails.
constexpr int32_t kFexTilesBad = kWmaBadData;

// Characters other than 0 and 1 are dropped without notice, so the spaces in a case's string only
// group the fields for the reader. "1 01  0 0" gives the five bits 10100, and an empty string
// gives a stream of no bits.
WmaBitWriter fexTilesBitsOf(const std::string& text) {
    WmaBitWriter w;
    for (char c : text)
        if (c == '0' || c == '1') w.putBit(c == '1' ? 1u : 0u);
    return w;
}

// The second stream is appended bit by bit because the first may end in the middle of a byte,
// where copying whole bytes would shift everything after it. Bits are stored most significant
// first: bit 10 of the second stream is read from byte 1 with a shift of 5.
WmaBitWriter joined(const WmaBitWriter& a, const WmaBitWriter& b) {
    WmaBitWriter w = a;
    for (size_t i = 0; i < b.bitCount(); ++i) w.putBit((b.bytes()[i / 8] >> (7 - i % 8)) & 1u);
    return w;
}

// The caller keeps the index below bitCount(), as there is no range check here. Bit 0 is the top
// bit of byte 0.
int bitAt(const WmaBitWriter& w, size_t i) { return (w.bytes()[i / 8] >> (7 - i % 8)) & 1; }

// The result has the same length as the input and differs in one bit only. An index at or past the
// end matches no bit and would give back an equal stream, so callers loop below bitCount().
WmaBitWriter flipped(const WmaBitWriter& w, size_t at) {
    WmaBitWriter out;
    for (size_t i = 0; i < w.bitCount(); ++i)
        out.putBit(static_cast<uint32_t>(bitAt(w, i) ^ (i == at ? 1 : 0)));
    return out;
}

// What the stand-in tile decoding saw. The tile decoding proper is another layer's; here it reads a
// 16-bit payload, so that the frame step's bits are followed by the parameters' bits.
struct DecodeLog {
    int calls = 0;
    // The -1 start values can be told from the 0 and 1 the state itself holds, so a field still at
    // -1 shows that the decoding was not reached.
    int32_t fromBase = -1;
    const WmaExtTile* tile = nullptr;
    uint32_t payload = 0;
    // Returned after the payload has been read, which lets a test ask for a failure that comes
    // from the decoding and not from the bits.
    int32_t rc = kWmaOk;
    // Cleared by the tests that run the ring's hook, where the parameters are already in the
    // record and no extension bits are fed for a payload.
    bool readPayload = true;
    // The subframe's channels as the decoding saw them.
    int16_t sizes[2] = {};
    int32_t coded[2] = {};
    int32_t codedLengths[2] = {};
    int32_t codedLimit = -1;
    int32_t tileIndex = -1;
};
// Shared by every test that installs standInDecode, because the slot is a plain function and has
// nowhere else to record what it saw. Assign a fresh DecodeLog before each run, otherwise the call
// count and the return code of the previous case carry over.
DecodeLog gLog;

// Takes the place of the tile decoding in the fexDecodeTile slot. It first records the state its
// caller prepared, then sets the done flag, then reads its payload. A failed read is returned at
// once, ahead of the code the test asked for, so a stream that ends early still surfaces as the
// reader's own error.
int32_t standInDecode(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    ++gLog.calls;
    gLog.fromBase = wma_ext(audio).fex->fromBase;
    gLog.tile = wma_ext(audio).fex->fexTile;
    // The array may be unset, as the frame step does not need it for what is tested here. Where it
    // is set it must hold at least two channels, since both are read whatever the subframe's
    // channel count is.
    if (audio.channelStates != nullptr) {
        for (int c = 0; c < 2; ++c) {
            gLog.sizes[c] = audio.channelStates[c].subframeSize;
            gLog.coded[c] = audio.channelStates[c].coded;
            gLog.codedLengths[c] = audio.channelStates[c].codedLength;
        }
    }
    gLog.codedLimit = audio.codedLimit;
    gLog.tileIndex = audio.tileIndex;
    // Set on purpose: the hook test later expects this flag to be 0, which shows that the hook
    // puts it back after the decoding instead of leaving the subframe marked as done.
    wma_ext(audio).fex->fexSubframeDone = 1;
    if (gLog.readPayload) {
        if (const int32_t rc = wma_ext_read_bits(context, 16, &gLog.payload); rc != kWmaOk) return rc;
    }
    return gLog.rc;
}

// ---- The frame's tile step.

// Five waiting tiles from slot 6 of an 8-slot ring (slots 6, 7, 0, 1, 2); tiles 1 and 3 carry a frame
// flag. Every tile holds a parameter record with three bands, so that clearing shows.
struct FrameRig {
    // Builds by hand the state that wma_read_fex_tiles works on, without a decoder behind it. The
    // ring receives plain pointers into the two vectors, so they are sized here once and must not
    // grow afterwards.
    FrameRig(int32_t version, const WmaBitWriter& w)
        : rig(w.bytes(), static_cast<int32_t>(w.bitCount())), tiles(8), params(8) {
        WmaAudioObject& a = rig.audio();
        a.tiledFex = 1;
        wma_ext(a).fex = std::make_unique<WmaFexState>();
        WmaFexState& fex = *wma_ext(a).fex;
        fex.version = version;
        fex.maxBands = 16;
        fex.fexBandCountBits = 4;
        // With one channel taking part, the tile set's update carries no shared-parameters bit.
        // The two-channel streams used with TiledFrame have to add that bit, which is why their
        // update is one bit longer.
        fex.takingPartCount = 1;
        EXPECT_EQ(wma_fex_alloc(fex.config, 16), kWmaOk);
        wma_ext(a).extTileRing = std::make_unique<WmaExtTileRing>();
        WmaExtTileRing& ring = *wma_ext(a).extTileRing;
        ring.tiles = tiles.data();
        ring.capacity = 8;
        // Slot 6 with five tiles makes the waiting run pass the end of the ring. A step that
        // walked slots 6 to 10 without wrapping would miss the tiles in slots 0, 1 and 2.
        ring.fexIndex = 6;
        ring.fexAssignedPending = 5;
        ring.unitCount = 4;
        ring.maxTiles = 8;
        for (int32_t i = 0; i < 5; ++i) {
            const size_t slot = static_cast<size_t>((6 + i) % 8);
            // These flags decide the outcome when the stream itself gives no choice per tile: in
            // the case "v2_frame_flag_skips" tiles 1 and 3 are left out, and the marks read 10101.
            tiles[slot].frameFlag = i == 1 || i == 3;
            tiles[slot].fexParams = &params[slot];
            tiles[slot].size = 256;
            // Any count other than zero would do. cleared() treats a count of zero as a cleared
            // record, so the starting value must differ from it.
            params[slot].bandCount = 3;
        }
        // The first waiting tile starts with a stale mark, so the version 3 cases that expect
        // "00000" for the carried tiles also prove that the step removes old marks and does not
        // merely leave new ones out.
        tiles[6].flags = kExtTileFexCarried;  // left from an earlier frame
        wma_ext(a).extSlots.fexDecodeTile = standInDecode;
    }
    // Turns the position in the waiting run into a slot, with the same wrap as the constructor:
    // position 0 is slot 6 and position 2 is slot 0.
    WmaExtTile& tile(int32_t i) { return tiles[static_cast<size_t>((6 + i) % 8)]; }
    // Gives one character per waiting tile in waiting order, not in slot order, so the result can
    // be compared directly with the strings of a FrameCase.
    std::string marks(uint32_t flag) {
        std::string s;
        for (int32_t i = 0; i < 5; ++i) s += (tile(i).flags & flag) != 0 ? '1' : '0';
        return s;
    }
    // Written in the same order as marks(), which makes the two strings complements of each other
    // after a successful step: present "10110" goes with cleared "01001".
    std::string cleared() {
        std::string s;
        for (int32_t i = 0; i < 5; ++i) s += tile(i).fexParams->bandCount == 0 ? '1' : '0';
        return s;
    }

    ExtReaderRig rig;
    std::vector<WmaExtTile> tiles;
    std::vector<WmaFexTileParams> params;
};

struct FrameCase {
    const char* name;
    int32_t version;
    // These go to the state in runFrame. The first says whether the frame codes tile flags at all;
    // with 0 and no bypass no bit is read and every tile is cleared. The other two set the bypass,
    // and "v2_bypassed_per_tile_takes_none" shows them together: the two mode bits 11 are read,
    // but no bits per tile follow.
    int32_t flagsCoded, bypassed, allowed;
    // In version 2 the string starts with 1 when a choice of tiles is coded, then two mode bits:
    // 01 takes all, 00 none, 11 one bit per tile, 10 a counted run. "1 10 0 01" skips the two
    // leading tiles, giving 00111, while "1 10 1 01" counts two tiles as coded. A leading 0 leaves
    // the choice to the tiles' frame flags. Version 3 has one more bit in front, and its carry
    // choice follows the tile flags.
    const char* bits;  // tile flags, then the tile set's update header
    // Parameters can follow even when no tile is marked present:
    // "v3_carried_range_without_coded_tiles" has two carried tiles that need them, so the decoding
    // still runs once.
    bool params;       // the parameters follow (the stand-in's 16-bit payload)
    // One character per waiting tile, compared with the marks and the cleared records. The test
    // also checks that each tile is exactly one of present or cleared.
    const char* present;
    const char* cleared;
    // Compared for version 3 only. The version 2 rows leave it empty, because the stale mark the
    // rig puts on the first tile is not part of what they check.
    const char* carried;
    // Follows the coded choice and not the marks: the bypassed counted case expects 2 here
    // although no tile ends up present.
    int32_t coded;
    // Expected to be 1 where a tile is carried without having parameters of its own, such as
    // present "10110" with carried "11111". When the carried tiles are just the present ones it
    // stays 0.
    int32_t carrySkipped;
    int32_t noParams;
};

// GoogleTest finds this overload through the argument's namespace and prints the case by name;
// without it a failure would show the struct as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class WmaFexTilesFrame : public ::testing::TestWithParam<FrameCase> {};

// Appends 1010010111000011, the 16 bits standInDecode reads, right behind the update header. If
// the step read one bit too many or too few, the payload would no longer come out as 0xA5C3.
WmaBitWriter frameBits(const FrameCase& c) {
    WmaBitWriter w = fexTilesBitsOf(c.bits);
    if (c.params) w.put(0xA5C3, 16);
    return w;
}

// Builds a new rig for each run, since the step changes the tiles, the records and the reader
// position. The rig is owned by keep, and out only points into it, so the caller must hold keep
// for as long as it inspects the result. The log is reset just before the step.
int32_t runFrame(const FrameCase& c, const WmaBitWriter& w, FrameRig*& out, std::unique_ptr<FrameRig>& keep) {
    keep = std::make_unique<FrameRig>(c.version, w);
    out = keep.get();
    WmaAudioObject& a = out->rig.audio();
    wma_ext(a).fex->fexFlagsCoded = c.flagsCoded;
    wma_ext(a).fexTilesBypassed = c.bypassed;
    a.fexBypassAllowed = c.allowed;
    gLog = DecodeLog{};
    return wma_read_fex_tiles(out->rig.context());
}

TEST_P(WmaFexTilesFrame, FlagsParametersAndMarks) {
    const FrameCase& c = GetParam();
    const WmaBitWriter w = frameBits(c);
    FrameRig* f = nullptr;
    std::unique_ptr<FrameRig> keep;
    ASSERT_EQ(runFrame(c, w, f, keep), kWmaOk);
    WmaAudioObject& a = f->rig.audio();
    // The streams are written without spare bits, so a matching count proves that the step neither
    // stopped early nor read ahead.
    EXPECT_EQ(f->rig.consumed(), static_cast<int32_t>(w.bitCount()));
    EXPECT_EQ(gLog.calls, c.params ? 1 : 0);
    if (c.params) {
        EXPECT_EQ(gLog.payload, 0xA5C3u);
        EXPECT_EQ(gLog.fromBase, 1);
        EXPECT_EQ(gLog.tile, &f->tile(0)) << "the parameters go to the first waiting tile";
    }
    EXPECT_EQ(f->marks(kExtTileFexPresent), c.present);
    EXPECT_EQ(f->cleared(), c.cleared);
    // The carry marks belong to the version 3 syntax, so version 2 is not held to any value of
    // them.
    if (c.version >= 3) {
        EXPECT_EQ(f->marks(kExtTileFexCarried), c.carried);
    }
    EXPECT_EQ(wma_ext(a).extTileRing->fexChannelsCoded, c.coded);
    EXPECT_EQ(wma_ext(a).fex->limits.fexCarrySkipped, c.carrySkipped);
    EXPECT_EQ(wma_ext(a).fexNoParams, c.noParams);
    // Every tile ends with parameters, or cleared and waiting for the commit to mark it skipped.
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_NE((f->tile(i).flags & kExtTileFexPresent) != 0, f->tile(i).fexParams->bandCount == 0) << i;
    // Slots 3 to 5 lie outside the waiting run of 6, 7, 0, 1, 2. Zero flags there show that the
    // step stops after five tiles and does not sweep the whole ring.
    for (int32_t slot : {3, 4, 5})
        EXPECT_EQ(f->tiles[static_cast<size_t>(slot)].flags, 0u) << "slot " << slot;
}

TEST_P(WmaFexTilesFrame, CutOrFlippedBitsAreRefusedOrDecoded) {
    const FrameCase& c = GetParam();
    const WmaBitWriter w = frameBits(c);
    // Every prefix of whole bytes shorter than the stream lacks a bit the step needs.
    for (size_t bytes = 0; bytes * 8 < w.bitCount(); ++bytes) {
        // Cuts fall on whole bytes. The 21 bits of "v2_every_tile_has_parameters" (5 header bits
        // and 16 of payload) are tried with 0, 8 and 16 bits left, and each time the last field is
        // incomplete. A case with no bits has no cuts and passes through this loop untouched.
        WmaBitWriter cut;
        for (size_t i = 0; i < bytes * 8; ++i) cut.putBit(static_cast<uint32_t>(bitAt(w, i)));
        FrameRig* f = nullptr;
        std::unique_ptr<FrameRig> keep;
        EXPECT_EQ(runFrame(c, cut, f, keep), kFexTilesBad)
            << "cut at " << bytes << " bytes of " << w.bitCount();
    }
    // A flipped bit may change a mode and with it the number of bits that follow, so the outcome
    // is either a valid decoding or a refusal. What is ruled out is any other code.
    for (size_t at = 0; at < w.bitCount(); ++at) {
        FrameRig* f = nullptr;
        std::unique_ptr<FrameRig> keep;
        const int32_t rc = runFrame(c, flipped(w, at), f, keep);
        EXPECT_TRUE(rc == kWmaOk || rc == kFexTilesBad) << "bit " << at << ": " << rc;
        // The bound is the stream rounded up to whole bytes: 21 bits allow at most 24, so reading
        // may run into the last byte's padding but not beyond the buffer.
        EXPECT_LE(f->rig.consumed(), static_cast<int32_t>(8 * w.bytes().size())) << "bit " << at;
    }
}

// Version 2 updates read "0" (no parts) and "0" (no start delta); version 3 updates "0" (the updatable
// fields, none). Tile counts, not channel counts, are what the flags count.
INSTANTIATE_TEST_SUITE_P(
    Tiles, WmaFexTilesFrame,
    ::testing::Values(
        FrameCase{"v2_every_tile_has_parameters", 2, 1, 0, 0, "1 01  0 0", true, "11111", "00000", "", 5, 0,
                  0},
        FrameCase{"v2_counted_range_skips_two_of_five", 2, 1, 0, 0, "1 10 0 01  0 0", true, "00111", "11000",
                  "", 3, 0, 0},
        FrameCase{"v2_per_tile_bits", 2, 1, 0, 0, "1 11 10110  0 0", true, "10110", "01001", "", 3, 0, 0},
        FrameCase{"v2_frame_flag_skips", 2, 1, 0, 0, "0  0 0", true, "10101", "01010", "", 3, 0, 0},
        FrameCase{"v2_no_flags_all_skipped", 2, 0, 0, 0, "", false, "00000", "11111", "", 0, 0, 0},
        FrameCase{"v2_range_all_skipped", 2, 1, 0, 0, "1 00", false, "00000", "11111", "", 0, 0, 0},
        FrameCase{"v2_bypassed_fresh_start", 2, 0, 1, 0, "", false, "00000", "11111", "", 0, 0, 0},
        FrameCase{"v2_bypassed_counted_reads_parameters", 2, 1, 1, 0, "1 10 1 01  0 0", true, "00000",
                  "11111", "", 2, 0, 0},
        FrameCase{"v2_bypassed_per_tile_takes_none", 2, 1, 1, 1, "1 11", false, "00000", "11111", "", 0, 0,
                  1},
        FrameCase{"v3_carry_mode_1_carries_the_unskipped", 3, 1, 0, 0, "1 1 11 10110  1 01  0", true, "10110",
                  "01001", "10110", 3, 0, 0},
        FrameCase{"v3_carry_every_tile_some_skipped", 3, 1, 0, 0, "1 1 11 10110  1 00  0", true, "10110",
                  "01001", "11111", 3, 1, 0},
        FrameCase{"v3_carried_range_without_coded_tiles", 3, 1, 0, 0, "1 1 00  1 10 1 01  0", true, "00000",
                  "11111", "11000", 0, 1, 0},
        FrameCase{"v3_no_flags_follow", 3, 1, 0, 0, "0", false, "00000", "11111", "00000", 0, 0, 0},
        FrameCase{"v3_every_tile_no_carry", 3, 1, 0, 0, "1 1 01  0  0", true, "11111", "00000", "00000", 5, 0,
                  0}));

// Each block builds its own FrameRig instead of using runFrame, because it has to change the log,
// a slot or the ring between the set-up and the step.
TEST(WmaFexTilesFrameStep, FailuresOfTheParametersPassThroughAndNothingWithoutTheTiledForm) {
    const FrameCase c{"v2", 2, 1, 0, 0, "1 01  0 0", true, "", "", "", 0, 0, 0};
    {
        const WmaBitWriter w = frameBits(c);
        FrameRig f(2, w);
        wma_ext(f.rig.audio()).fex->fexFlagsCoded = 1;
        gLog = DecodeLog{};
        // A code different from the usual refusal, so the comparison shows that the step hands on
        // what the decoding returned and does not replace it with its own.
        gLog.rc = kWmaFail;
        EXPECT_EQ(wma_read_fex_tiles(f.rig.context()), kWmaFail);
        EXPECT_EQ(f.marks(kExtTileFexPresent), "00000") << "no tile is marked after a failed decoding";
    }
    {
        // No tile decoding in this build: a frame that announces parameters is refused.
        const WmaBitWriter w = frameBits(c);
        FrameRig f(2, w);
        wma_ext(f.rig.audio()).fex->fexFlagsCoded = 1;
        wma_ext(f.rig.audio()).extSlots.fexDecodeTile = nullptr;
        EXPECT_EQ(wma_read_fex_tiles(f.rig.context()), kFexTilesBad);
    }
    {
        const WmaBitWriter w = frameBits(c);
        FrameRig f(2, w);
        // With the tiled form off the step must succeed without touching the stream, although
        // readable bits are waiting. Consuming even one would shift whatever is read next.
        f.rig.audio().tiledFex = 0;
        gLog = DecodeLog{};
        EXPECT_EQ(wma_read_fex_tiles(f.rig.context()), kWmaOk);
        EXPECT_EQ(f.rig.consumed(), 0);
        EXPECT_EQ(f.marks(kExtTileFexPresent), "00000");
    }
    {
        // A waiting count the ring cannot hold.
        const WmaBitWriter w = frameBits(c);
        FrameRig f(2, w);
        // One more than the ring's eight slots. Walking nine tiles would wrap onto the first one
        // again, so the count has to be refused before the walk starts.
        wma_ext(f.rig.audio()).extTileRing->fexAssignedPending = 9;
        EXPECT_EQ(wma_read_fex_tiles(f.rig.context()), kFexTilesBad);
    }
}

// ---- Configuration headers through the frame header.

WmaBitWriter v2BaseSet() {
    // Only carries values to the writer helper. The reader fills its own set, and the header test
    // compares that one with literal numbers and not with this struct.
    WmaFexParamSet want;
    want.noiseOn = 1;
    want.noiseLevel = 3;
    want.channelOptionA = 2;
    want.channelOptionB = 1;
    want.presetTableSelect = 1;
    want.channelOptionC = 1;
    want.channelOptionD = 2;
    WmaBitWriter w;
    w.putBit(1);                  // alternative gain scale
    // The end code counts down from the top: code 7 here reads back as 14551 Hz and code 2 in the
    // tile set as 19551 Hz, that is 1000 Hz less for each step of the code.
    test::putGroupA(w, want, 7);  // end 14551 Hz
    w.putBit(1);                  // band table select
    w.putBit(0);                  // pair-coded bands
    // This bit exists in the base set only; v2TileSet has none, and a reader that expected it
    // there would take the following frequency one bit late.
    w.putBit(0);                  // start from base: no
    test::putFrequency(w, 5250);
    w.put(2, 2);                    // step code
    w.put(5, 3);                    // alternative gain scale code
    w.putBit(1);                    // value coding mode 3
    w.put(4, 3);                    // scale code
    test::putPresetCode(w, 1, 14);  // row 6
    return w;
}

// The tile set shares the group fields with the base set but goes its own way after them: it has a
// pair code and a second-range bit, no start-from-base bit, and four separate preset flags at its
// end.
WmaBitWriter v2TileSet() {
    WmaFexParamSet want;
    WmaBitWriter w;
    test::putGroupA(w, want, 2);  // end 19551 Hz
    w.putBit(0);                  // band table select
    w.putBit(0);                  // pair code
    // One code yields two band counts. Row 5 reads back as bandCount 6 and bandCountAlt 3, which
    // the header test checks separately.
    w.put(5, 4);                  // row 5 of table 0: 6/3
    w.putBit(0);                  // no second range
    test::putFrequency(w, 6000);
    w.putBit(0);       // value coding mode 1
    w.put(2, 3);       // scale code
    // Flags are stored in the order they are read, top bit first, so 1011 becomes {1, 0, 1, 1} in
    // presetFlags.
    w.put(0b1011, 4);  // preset flags
    return w;
}

// A full version-3 set: fields 0-14, then the base set's 15-20 or the tile set's 15-18, then the masks.
WmaBitWriter v3Set(bool tile) {
    // The fields must be written in the order of their numbers, because the update masks at the
    // end refer to a field by that number. The base and tile forms share the first part and the
    // masks and differ only in the middle.
    WmaBitWriter w;
    w.put(5, 3);        // 0 scale code
    w.put(0b11, 2);     // 1 preset select 2
    w.put(0b11000, 5);  // 2 preset code 24 -> row 5
    w.putBit(1);        // 3 option C
    w.put(3, 2);        // 4 option D
    w.put(1, 2);        // 5 option A
    w.put(2, 2);        // 6 option B
    w.put(0b110, 3);    // 7 noise on, level 3
    w.putBit(1);        // 8 shared channel parameters
    w.putBit(1);        // 9 coding mode 3
    w.putBit(0);        // 10 band table select
    // The pair code is written in its long form: the first four-bit value is not a row but an
    // escape to the other table, and only the three bits after it pick the row. This covers both
    // branches of the reader with one stream.
    w.put(0b0, 1);      // 11 pair code ...
    w.put(13, 4);       //    ... 13 switches to pair table 1
    w.put(2, 3);        //    row 2 of it: 3/3
    // Fields 12 and 13, one coded frequency each. Field 12 is also the one the masks below mark as
    // coming with every update.
    test::putFrequency(w, 4500);
    test::putFrequency(w, 4000);
    w.putBit(1);  // 14 extra flag
    if (tile) {
        w.putBit(1);                  // 15 band table select 2
        w.putBit(1);                  // 16 second range bands ...
        w.put(3, 4);                  //    ... 4
        // Counted down from 22050 Hz in this version, so the value written as 3000 is expected
        // back as 19050 Hz.
        test::putFrequency(w, 3000);  // 17 second start
        w.putBit(1);                  // 18 second range mode 3
    } else {
        w.putBit(0);       // 15 start from base
        // Field 16. The tile form has already used the numbers 15 to 18 for other things and ends
        // there, so the same number means a different field in the two sets.
        w.put(6, 3);       // 16 step code
        w.put(3, 3);       // 17 second step code
        w.putBit(1);       // 18 start keep
        w.put(0b11, 2);    // 19 step mode 2
        w.put(0b1011, 4);  // 20 alternative gain scale, code 3
    }
    // One bit per field from 0 to 20. Setting 5 and 12 gives updatableFields the value (1 << 5) |
    // (1 << 12), which is 0x1020.
    for (int k = 0; k < 21; ++k) w.putBit(k == 5 || k == 12);
    // This second mask has one bit for each field marked above and not one for all 21. Its first
    // bit belongs to field 5 and its second to field 12, so 01 leaves updatedFields at 1 << 12.
    w.put(0b01, 2);  // 22: only 12 comes with every update
    return w;
}

struct HeaderRig {
    // Prepares only what the frame header needs: the version, the band limits, the two parameter
    // sets and an empty ring. Unlike FrameRig it has no tiles, since the header sets up the tiling
    // but decodes none.
    HeaderRig(int32_t version, const WmaBitWriter& w) : rig(w.bytes(), static_cast<int32_t>(w.bitCount())) {
        WmaAudioObject& a = rig.audio();
        a.fexPresent = a.tiledFex = 1;
        wma_ext(a).fex = std::make_unique<WmaFexState>();
        wma_ext(a).fex->version = version;
        wma_ext(a).fex->maxBands = 16;
        wma_ext(a).fex->fexBandCountBits = 4;
        EXPECT_EQ(wma_fex_alloc(wma_ext(a).fex->config, 16), kWmaOk);
        wma_ext(a).extTileRing = std::make_unique<WmaExtTileRing>();
        // The frame header reaches the configuration readers through these slots, so they have to
        // be installed before wma_ext_read_frame_header is called.
        wma_ext_install_slots(wma_ext(a).extSlots);
    }
    ExtReaderRig rig;
};

// Puts the parts in the order the frame header reads them: its leading flags, the base set, the
// flags that announce the tiled form, the tile set, and two closing bits for the ring. Version 3
// has one flag more in front, so the two versions cannot share one prefix.
WmaBitWriter frameHeader(int32_t version) {
    WmaBitWriter w =
        fexTilesBitsOf(version > 2 ? "1 0 0 1" : "1 0 1");  // count coded, (peaks), no layer, fex
    w = joined(w, version > 2 ? v3Set(false) : v2BaseSet());
    w = joined(w, fexTilesBitsOf("0 1"));  // no channel extension, tiled
    w = joined(w, version > 2 ? v3Set(true) : v2TileSet());
    return joined(w, fexTilesBitsOf("0 0"));  // ring mode 1, steps not done
}

TEST(WmaFexTilesConfig, FrameHeaderReadsBothSetsThroughTheSlots) {
    for (int32_t version : {2, 3}) {
        SCOPED_TRACE(version);
        const WmaBitWriter w = frameHeader(version);
        HeaderRig h(version, w);
        WmaAudioObject& a = h.rig.audio();
        // An assertion and not an expectation, as the values compared below mean nothing when the
        // header was refused.
        ASSERT_EQ(wma_ext_read_frame_header(h.rig.context()), kWmaOk);
        EXPECT_EQ(h.rig.consumed(), static_cast<int32_t>(w.bitCount()));
        EXPECT_EQ(a.fexActive, 1);
        EXPECT_EQ(a.tiledFexActive, 1);
        EXPECT_EQ(wma_ext(a).fex->fromBase, 1) << "the tile set's header switches the tile path on";
        EXPECT_EQ(wma_ext(a).extTileRing->tilingMode, 1);
        const WmaFexParamSet& base = wma_ext(a).fex->config.sets[kWmaFexBaseSet];
        const WmaFexParamSet& tile = wma_ext(a).fex->config.sets[kWmaFexTileSet];
        if (version == 2) {
            EXPECT_EQ(base.endHz, 14551);
            EXPECT_EQ(base.startHz, 5250);
            EXPECT_EQ(base.presetIndex, 6);
            EXPECT_EQ(base.altGainScaleCode, 5);
            EXPECT_EQ(tile.endHz, 19551);
            EXPECT_EQ(tile.bandCount, 6);
            EXPECT_EQ(tile.bandCountAlt, 3);
            EXPECT_EQ(tile.startHz, 6000);
            // The only four-value field in the comparison: it confirms both the order of the flags
            // and that the tile set's last bits were read from the right position.
            EXPECT_EQ(tile.presetFlags, (std::array<int32_t, 4>{1, 0, 1, 1}));
        } else {
            EXPECT_EQ(base.stepMode, 2);
            EXPECT_EQ(base.altGainScaleCode, 3);
            // The base and the tile set carry the same masks, so checking this mask here and
            // updatedFields on the tile set covers both parts of the mask syntax.
            EXPECT_EQ(base.updatableFields, (1u << 5) | (1u << 12));
            EXPECT_EQ(tile.secondRangeBands, 4);
            EXPECT_EQ(tile.secondStartHz, 22050 - 3000);
            EXPECT_EQ(tile.secondRangeMode, 3);
            EXPECT_EQ(tile.stepMode, 0) << "the tile set has no field 19";
            EXPECT_EQ(tile.updatedFields, 1u << 12);
        }
        for (size_t bytes = 0; bytes * 8 < w.bitCount(); ++bytes) {
            WmaBitWriter cut;
            for (size_t i = 0; i < bytes * 8; ++i) cut.putBit(static_cast<uint32_t>(bitAt(w, i)));
            // Each cut starts from a fresh rig. With the earlier one, tiledFexActive would still
            // be set from the full header and the check for a half-read set would be meaningless.
            HeaderRig c(version, cut);
            // A cut is refused, or (where it ends exactly before an optional part) stops before the
            // tile set: never a half-read set.
            const int32_t rc = wma_ext_read_frame_header(c.rig.context());
            EXPECT_TRUE(rc == kFexTilesBad || (rc == kWmaOk && c.rig.audio().tiledFexActive == 0))
                << "cut at " << bytes << " bytes: " << rc;
        }
    }
}

// ---- The ring's tile hook and a tile channel, on a real decoder.

// Mode 2 or 3 with the tiled frequency extension, four tiles a frame; stand-in tables for the layers
// this mode asks for (none of them is read here).
constexpr uint16_t kTiled = 0x2 | (7u << 3);

// Adds the tables the tiled mode asks for to the built-in ones. The set points at the fex and
// peaks members of this same object, so an instance must not be copied: the copy would still refer
// to the first one.
struct StandIns {
    StandInCode gainAbsolute{test::flatLengths(18)};
    StandInCode gainDifferential{test::flatLengths(64)};
    StandInCode plainFirst{test::flatLengths(128)};
    StandInCode plainNegated{test::flatLengths(32)};
    StandInCode plainOffset{test::flatLengths(32)};
    WmaFexCodeTables fex;
    // Only its address is used, to make the spectral-peaks entry non-null.
    int peaks = 0;
    WmaTableSet set = wma_builtin_tables();
    StandIns() {
        fex.gainAbsolute = gainAbsolute.table();
        fex.gainDifferential = gainDifferential.table();
        fex.plainFirst = plainFirst.table();
        fex.plainNegated = plainNegated.table();
        fex.plainOffset = plainOffset.table();
        set.frequencyExtension = &fex;
        set.spectralPeaks = &peaks;
    }
};

// One instance, created on first use and kept until the program ends. Each Decoder is given the
// address of its set, which therefore has to outlive every decoder built from it.
const StandIns& fexTilesStandIns() {
    static const StandIns s;
    return s;
}

// A noise table for tests: 1024 values of a fixed pseudo-random sequence in Q27, within +-2.
std::vector<int32_t> fexTilesTestNoise() {
    std::vector<int32_t> t(1024);
    uint32_t s = 12345;
    for (int32_t& v : t) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is well defined and the same on
        // each run; results computed from it can be compared between two rigs.
        s = s * 1103515245u + 12345u;
        // The mask leaves 28 bits, 0 to 268435455. Subtracting 1 << 27 centres them, giving values
        // from -134217728 to 134217727.
        v = static_cast<int32_t>((s >> 4) & 0x0FFFFFFF) - (1 << 27);
    }
    return t;
}

// A real decoder built through the normal set-up, with short cuts to its extension state and ring.
// The rig owns everything and the other three pointers only refer into it.
struct Decoder {
    // The mode selects the version: 0x2000 builds version 2 and 0x4000 version 3. A constructor
    // cannot use the fatal assertions of GoogleTest, so a failed build is only recorded and leaves
    // the pointers null; tests must check them before the first use.
    explicit Decoder(uint16_t mode) {
        test::ProStreamParams params;
        test::FormatParams format = test::proFormat(params);
        // The tiled-mode bits are combined with the caller's version bits here, so every decoder
        // of these tests has the tiled form switched on and a caller passes just 0x2000 or 0x4000.
        format.advancedOptions = static_cast<uint16_t>(mode | kTiled);
        rig = std::make_unique<test::CoreRig>(format, &fexTilesStandIns().set);
        EXPECT_EQ(rig->build(), kWmaOk);
        audio = rig->audio();
        if (audio == nullptr) return;
        fex = wma_ext(*audio).fex.get();
        ring = wma_ext(*audio).extTileRing.get();
    }
    std::unique_ptr<test::CoreRig> rig;
    WmaAudioObject* audio = nullptr;
    WmaFexState* fex = nullptr;
    WmaExtTileRing* ring = nullptr;
};

TEST(WmaFexTilesHook, EverySubframeChannelStandsInForTheTile) {
    // The flags describe the tile, flag is the value passed to the call, and decodeRc is what the
    // decoding is told to return. Keeping rc separate from decodeRc allows for cases in which the
    // decoding does not run at all.
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t flag;
        int32_t decodeRc;
        int32_t rc;
        int calls;
        bool cleared;
    };
    const std::vector<Case> cases = {
        {"a tile with parameters", kExtTileFilled | kExtTileFexPresent, 0, kWmaOk, kWmaOk, 1, false},
        {"a carried tile that was skipped", kExtTileFilled | kExtTileFexSkipped | kExtTileFexCarried, 0,
         kWmaOk, kWmaOk, 1, false},
        {"a skipped tile is only cleared", kExtTileFilled | kExtTileFexSkipped, 0, kWmaOk, kWmaOk, 0, true},
        {"the hook's flag returns at once", kExtTileFilled | kExtTileFexPresent, 1, kWmaOk, kWmaOk, 0, false},
        {"a failed decoding is returned, the channels put back", kExtTileFilled | kExtTileFexPresent, 0,
         kFexTilesBad, kFexTilesBad, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the hook clears records and the checks below depend on
        // the exact values set before the call.
        Decoder d(0x2000);
        ASSERT_NE(d.ring, nullptr);
        ASSERT_NE(d.fex, nullptr);
        // The set-up hands the ring the hook and the layer its slots.
        EXPECT_EQ(d.ring->fexTileHook, &wma_fex_tile_hook);
        EXPECT_EQ(wma_ext(*d.audio).extSlots.fexReadTiles, &wma_read_fex_tiles);
        EXPECT_EQ(wma_ext(*d.audio).extSlots.fexTileChannel, &wma_fex_tile_channel);
        // Installed only after the slots of the normal set-up have been checked, since it
        // overwrites one of them.
        wma_ext(*d.audio).extSlots.fexDecodeTile = standInDecode;
        // Slot 1 rather than 0, so that the tile index the decoding sees (1, from fexCurrent)
        // cannot be mistaken for a zero left by default.
        WmaExtTile& tile = d.ring->tiles[1];
        tile.flags = c.flags;
        tile.size = 256;
        tile.channelMask = 3;
        tile.fexParams = &d.ring->fexPool[0];
        tile.fexParams->bandCount = 3;
        d.audio->subframeChannelCount = 2;
        // The values given to the channels here (512, 0, 100), the coded limit of 77 and the tile
        // index of 3 all differ from what the decoding must see (256, 1, 0, 0 and 1). One run can
        // thus show both that they were replaced and that they were put back.
        for (int ch = 0; ch < 2; ++ch) {
            d.audio->channelStates[ch].subframeSize = 512;
            d.audio->channelStates[ch].coded = 0;
            d.audio->channelStates[ch].codedLength = 100;
        }
        d.audio->codedLimit = 77;
        d.audio->tileIndex = 3;
        d.ring->fexCurrent = 1;
        gLog = DecodeLog{};
        gLog.rc = c.decodeRc;
        gLog.readPayload = false;
        EXPECT_EQ(wma_decode_fex_tile(*d.audio, tile, c.flag), c.rc);
        EXPECT_EQ(gLog.calls, c.calls);
        if (c.calls > 0) {
            for (int ch = 0; ch < 2; ++ch) {
                EXPECT_EQ(gLog.sizes[ch], 256);
                EXPECT_EQ(gLog.coded[ch], 1);
                EXPECT_EQ(gLog.codedLengths[ch], 0);
            }
            EXPECT_EQ(gLog.codedLimit, 0);
            EXPECT_EQ(gLog.tileIndex, 1);
            EXPECT_EQ(gLog.tile, &tile);
            // standInDecode leaves this at 1, so the zero comes from the hook. It is expected
            // after a failed decoding too.
            EXPECT_EQ(d.fex->fexSubframeDone, 0);
        }
        // Outside the condition above on purpose: the channels must be unchanged whether the
        // decoding ran, failed or was never called.
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(d.audio->channelStates[ch].subframeSize, 512);
            EXPECT_EQ(d.audio->channelStates[ch].coded, 0);
            EXPECT_EQ(d.audio->channelStates[ch].codedLength, 100);
        }
        EXPECT_EQ(d.audio->codedLimit, 77);
        EXPECT_EQ(d.audio->tileIndex, 3);
        // A skipped tile that is not carried loses its bands, so the band count set to 3 above
        // becomes 0. In the other cases the record stays as it was.
        EXPECT_EQ(tile.fexParams->bandCount == 0, c.cleared);
    }
}

// A decoder of the tiled form in the middle of a frame step: `count` waiting tiles of 256 coefficients
// from the ring's first slot on, or from its last (`wrap`: they wrap), each with its pool entry and both
// channels; both channels in the subframe at 512 coefficients; the frame's extension bits fed to the
// second reader.
struct TiledFrame {
    // Returns early when the decoder could not be built, which leaves the pointer to the audio
    // object null. That is what ready() reports, and each test has to assert it before touching a
    // tile.
    TiledFrame(int32_t count, bool wrap) : d(0x2000) {
        if (d.ring == nullptr || d.fex == nullptr) return;
        a = d.audio;
        context = d.rig->context();
        // Normally a result of the frame header. It is set directly, as these tests start in the
        // middle of a frame and read no header.
        a->tiledFexActive = 1;
        // Starting in the last slot puts the second waiting tile into slot 0, so two tiles are
        // enough to make the run wrap.
        d.ring->fexIndex = wrap ? d.ring->capacity - 1 : 0;
        d.ring->fexAssignedPending = count;
        for (int32_t i = 0; i < count; ++i) {
            WmaExtTile& t = waiting(i);
            t.flags = kExtTileFilled;
            t.size = 256;
            t.channelMask = 3;
            t.fexParams = &d.ring->fexPool[i];
        }
        // The frame's last subframe was longer than the tiles.
        a->subframeChannelCount = 2;
        for (int32_t ch = 0; ch < 2; ++ch) {
            a->subframeChannels.data()[ch] = static_cast<int16_t>(ch);
            // Twice the tile size, so that a step which laid out the bands for the subframe
            // instead of the tile would give visibly different positions.
            a->channelStates[ch].subframeSize = 512;
        }
    }
    bool ready() const { return a != nullptr; }
    WmaExtTile& waiting(int32_t i) { return d.ring->tiles[(d.ring->fexIndex + i) % d.ring->capacity]; }
    // Does what the end of a subframe would leave behind: the bytes in the extension buffer, their
    // length in bits, and the reader set to them. The reader is pointed last, when both bytes and
    // length are in place. Call it before the step. An empty stream sets a length of zero, the
    // case in which no tile gets parameters.
    void feed(const WmaBitWriter& w) {
        ASSERT_LE(w.bytes().size(), wma_ext(*a).extensionBitBuffer.size());
        std::copy(w.bytes().begin(), w.bytes().end(), wma_ext(*a).extensionBitBuffer.data());
        a->extensionBitLength = static_cast<int32_t>(w.bitCount());
        wma_ext_point_reader(*context);
    }

    Decoder d;
    WmaAudioObject* a = nullptr;
    WmaDecoderContext* context = nullptr;
};

// The tiled step of the control layer on a real decoder: the taking-part channels of the ring's first
// waiting tile, then the frame's tile step reading the extension bits the subframe stored.
TEST(WmaFexTilesHook, TiledStepThroughTheControlLayer) {
    struct Case {
        const char* name;
        const char* bits;  // flags, update (with the shared-parameters bit of two channels), payload
        int32_t flag;      // the step's result flag: 1 when the frame coded no tile flags
        const char* present;
        int calls;
    };
    // In "1 11 10  0 0 1" the mode 11 brings one bit per tile, so the first takes parameters and
    // the second does not. Then come two zeros for an update without changes, the
    // shared-parameters bit, and the 16 payload bits, which equal 0xA5C3.
    const std::vector<Case> cases = {
        {"flags and parameters", "1 01  0 0 1  1010010111000011", 0, "11", 1},
        {"the second tile skipped", "1 11 10  0 0 1  1010010111000011", 0, "10", 1},
        {"no extension bits left", "", 1, "00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiledFrame f(2, true);
        ASSERT_TRUE(f.ready());
        Decoder& d = f.d;
        WmaAudioObject& a = *f.a;
        wma_ext(a).extSlots.fexDecodeTile = standInDecode;
        f.feed(fexTilesBitsOf(c.bits));
        gLog = DecodeLog{};
        // Starts at 1 so that the zero expected from the first two cases must have been written by
        // the step.
        int32_t flag = 1;
        ASSERT_EQ(wma_tiled_fex_step(*f.context, &flag), kWmaOk);
        EXPECT_EQ(flag, c.flag);
        // Both channels are in the first waiting tile's mask of 3, and this count is what makes
        // the update carry its shared-parameters bit.
        EXPECT_EQ(d.fex->takingPartCount, 2);
        EXPECT_EQ(gLog.calls, c.calls);
        // The step lends the channels the tile's size while the parameters are read, as the logged
        // sizes of 256 show, and must return them to 512 for the subframe.
        for (int32_t ch = 0; ch < 2; ++ch) EXPECT_EQ(a.channelStates[ch].subframeSize, 512);
        if (c.calls > 0) {
            EXPECT_EQ(gLog.sizes[0], 256) << "the parameters are laid out for the tile";
            EXPECT_EQ(gLog.sizes[1], 256);
            EXPECT_EQ(gLog.payload, 0xA5C3u);
            EXPECT_EQ(gLog.tile, &d.ring->tiles[d.ring->fexIndex]);
            EXPECT_EQ(d.fex->config.sets[kWmaFexTileSet].sharedChannelParams, 1);
        }
        std::string present;
        for (int32_t i = 0; i < 2; ++i) present += (f.waiting(i).flags & kExtTileFexPresent) != 0 ? '1' : '0';
        EXPECT_EQ(present, c.present);
    }
}

// The frame step with the decoder's own tile decoding, on the first waiting tile of a frame: its tile
// set lays out two bands from bin 128 of the tile's 256; the bits say every tile has parameters, with
// no update of the set and the shared-parameters bit last.
struct FirstWaitingTile : TiledFrame {
    // Replaces whatever the tile set held with a small layout that can be checked by hand. With
    // 256 coefficients spanning 22050 Hz, a start of 11025 Hz falls on bin 128, and the two bands
    // share the rest. Both modes are set to 1, the plain coder that the writers below produce.
    FirstWaitingTile() : TiledFrame(1, false) {
        if (!ready()) return;
        WmaFexParamSet& set = d.fex->config.sets[kWmaFexTileSet];
        set.bandCount = set.bandCountAlt = 2;
        set.startHz = 11025;  // bin 128 of 256
        set.endHz = 22050;
        set.valueCodingMode = 1;
        set.secondRangeMode = 1;
    }
    WmaExtTile& tile() { return waiting(0); }
    // The last bit is the shared-parameters bit and decides how much a test must write after it:
    // with 0 each channel has values and bands, with 1 the second channel has values only.
    static WmaBitWriter flags(int32_t shared) {
        return fexTilesBitsOf(shared != 0 ? "1 01  0 0 1" : "1 01  0 0 0");
    }
    // Band values in the plain coder (a later channel first says "no offsets"), no first values.
    static void values(WmaBitWriter& w, int32_t position, const int32_t (&gains)[2]) {
        const StandInCode& first = fexTilesStandIns().plainFirst;
        // The bit that offers offsets exists only for a later channel. Writing it for the first
        // one would move all following symbols by one bit.
        if (position > 0) w.putBit(0);
        w.putBit(0);
        // Symbols are centred on 32, so a value of 3 is written as symbol 35 and -2 as symbol 30.
        for (int32_t v : gains) w.put(first.code(32 + v), first.length(32 + v));
    }
    // The channel counter (the longest age), then a mode bit and a 4-bit source per band.
    static void bands(WmaBitWriter& w, const int32_t (&modes)[2]) {
        w.putBit(0);
        for (int32_t l = 0; l < 2; ++l) {
            w.putBit(modes[l] == 1 ? 1u : 0u);
            // The sources are 5 for the first band and 6 for the second, different from each other
            // so that the bands cannot be swapped unseen.
            w.put(static_cast<uint32_t>(5 + l), 4);
        }
    }
};

// The first waiting tile's parameters (band values, channel counters, modes and sources) land in its
// record, laid out for the tile; the ring then rebuilds the tile from the record.
TEST(WmaFexTilesHook, FrameStepStoresTheParametersInTheFirstWaitingTile) {
    FirstWaitingTile f;
    ASSERT_TRUE(f.ready());
    Decoder& d = f.d;
    WmaAudioObject& a = *f.a;
    WmaExtTile& tile = f.tile();
    // Not shared, so the loop below writes the full block of values and bands for each channel,
    // one channel after the other. The reader expects this order and not all values first.
    WmaBitWriter w = FirstWaitingTile::flags(0);
    // All four values differ, so that a value stored for the wrong band or the wrong channel shows
    // up in the comparison.
    const int32_t gains[2][2] = {{3, -2}, {1, 4}};
    const int32_t modes[2][2] = {{0, 1}, {1, 1}};
    for (int32_t c = 0; c < 2; ++c) {
        FirstWaitingTile::values(w, c, gains[c]);
        FirstWaitingTile::bands(w, modes[c]);
    }
    f.feed(w);
    int32_t flag = 1;
    ASSERT_EQ(wma_tiled_fex_step(*f.context, &flag), kWmaOk);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(wma_ext_bits_left(*f.context), 0) << "every bit was read";
    EXPECT_NE(tile.flags & kExtTileFexPresent, 0u);
    const WmaFexTileParams& p = *tile.fexParams;
    EXPECT_EQ(p.bandCount, 2);
    EXPECT_EQ(p.rangeStart, 128) << "the tile's 256 coefficients, not the subframe's 512, lay out the bands";
    for (int32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(p.channels[c].fexGainIndex[0], gains[c][0]);
        EXPECT_EQ(p.channels[c].fexGainIndex[1], gains[c][1]);
        // Zero stands for values coded without a first value, which is what the writer chose. The
        // second channel has the same mode because it declined the offsets.
        EXPECT_EQ(p.channels[c].fexGainMode, 0);
        EXPECT_EQ(p.channels[c].fexBandMode[0], modes[c][0]);
        EXPECT_EQ(p.channels[c].fexBandMode[1], modes[c][1]);
        EXPECT_EQ(a.channelStates[c].subframeSize, 512);
    }

    // The ring rebuilds the tile from its record: the hook reads nothing more (the counters still run).
    const std::vector<int32_t> noise = fexTilesTestNoise();
    // The state keeps a bare pointer to the table, so the vector has to stay alive until the
    // reconstruction below has finished.
    d.fex->noiseTable = noise.data();
    a.coefficientGuardBits = 12;
    // The slot before the first one serves as the previous tile that the reconstruction needs. The
    // sequence of -1 places it ahead of the tile being rebuilt.
    WmaExtTile& prev = d.ring->tiles[d.ring->capacity - 1];
    prev.size = 256;
    prev.sequence = -1;
    tile.flags |= kExtTileLast;
    tile.start = 128;
    tile.prevSize = tile.nextSize = 256;
    tile.validEnd = 256;
    for (int32_t c = 0; c < 2; ++c) {
        d.ring->channelBufferPos[c] = d.ring->channelInputPos[c] = 0;
        // The inputs are silenced first, so that anything other than zero found afterwards can
        // only have come from the rebuilt bands.
        std::fill(wma_ext(a).channels[c].extInput, wma_ext(a).channels[c].extInput + d.ring->inputWords, 0);
    }
    d.ring->outputPos = 0;
    ASSERT_EQ(wma_ext_reconstruct_tile(a, tile, prev), kWmaOk);
    // Channel 1 is the one to look at, since both of its bands are noise. The first band of
    // channel 0 is a copy, and copying from a silent spectrum adds nothing.
    const int32_t* out = wma_ext(a).channels[1].extInput;
    EXPECT_FALSE(std::all_of(out, out + 256, [](int32_t v) { return v == 0; })) << "channel 1's noise bands";
}

// With the update's shared-parameters bit set, one set serves both channels of the tile: the second
// channel reads its band values and nothing else, and its record takes the modes, sources, scales and
// signs the first channel stored in its record.
TEST(WmaFexTilesHook, FrameStepSharesTheFirstChannelsRecord) {
    FirstWaitingTile f;
    ASSERT_TRUE(f.ready());
    // Set to the value that would suit the other path, to show that the tile step does not depend
    // on it: the second channel's values 1 and 4 must still be read.
    f.d.fex->limits.allChannelsTakePart = 0;  // the base path's last choice
    WmaBitWriter w = FirstWaitingTile::flags(1);
    FirstWaitingTile::values(w, 0, {3, -2});
    FirstWaitingTile::bands(w, {0, 1});
    // Nothing but values is written for the second channel. If the step tried to read modes or
    // sources for it as well, the stream would run out and the step would fail.
    FirstWaitingTile::values(w, 1, {1, 4});
    f.feed(w);
    int32_t flag = 1;
    ASSERT_EQ(wma_tiled_fex_step(*f.context, &flag), kWmaOk);
    EXPECT_EQ(wma_ext_bits_left(*f.context), 0) << "every bit was read, and no more";
    EXPECT_EQ(f.d.fex->config.sets[kWmaFexTileSet].sharedChannelParams, 1);
    const WmaFexTileParams& p = *f.tile().fexParams;
    const WmaFexTileChannel& first = p.channels[0];
    const WmaFexTileChannel& second = p.channels[1];
    EXPECT_EQ(second.fexGainIndex[0], 1);
    EXPECT_EQ(second.fexGainIndex[1], 4);
    EXPECT_EQ(first.fexBandMode[0], 0);
    EXPECT_EQ(first.fexBandMode[1], 1);
    // Compared with the first record and not with literals, because the point is that both
    // channels hold the same parameters, whatever the reader made of the bits.
    for (int32_t l = 0; l < 2; ++l) {
        SCOPED_TRACE(l);
        EXPECT_EQ(second.fexBandMode[l], first.fexBandMode[l]);
        EXPECT_EQ(second.fexValuesA[l], first.fexValuesA[l]);
        EXPECT_EQ(second.fexValuesB[l], first.fexValuesB[l]);
        EXPECT_EQ(second.fexBandParam1[l], first.fexBandParam1[l]);
        EXPECT_EQ(second.fexBandParam2[l], first.fexBandParam2[l]);
    }
    // The source of the copied bands is shared as well. It is kept in the state and not in the
    // record, so it needs its own check.
    EXPECT_EQ(f.d.fex->channelSourceTiles[1], f.d.fex->channelSourceTiles[0]);
}

// Channel 0 of a 256-coefficient tile whose record holds a version-2 band set: three first-list bands
// (16, 16, 32) under two walk bands (16, 48) from 128, a copy band and a noise band, the third list at
// -3 and +2 dB.
struct TileChannelRig {
    // Fills the tile's record directly, so the rebuild is tested without any reading of bits. If
    // the decoder could not be built the tile pointer stays null, and tests assert on it.
    explicit TileChannelRig(uint16_t mode) : d(mode), noise(fexTilesTestNoise()), spectrum(256) {
        if (d.ring == nullptr || d.fex == nullptr) return;
        tile = &d.ring->tiles[0];
        tile->size = 256;
        tile->flags = kExtTileFilled | kExtTileFexPresent;
        tile->sequence = 0;
        tile->channelMask = 3;
        tile->fexParams = &d.ring->fexPool[0];
        WmaFexTileParams& p = *tile->fexParams;
        p.final = 1;
        // The widths add up to 64, as do the two walk bands of 16 and 48, so both lists cover bins
        // 128 to 191. The third list spans 64 and 64, up to the end of the tile at 256. A change
        // to one list has to keep these sums in step.
        const int32_t widths[3] = {16, 16, 32};
        std::copy(widths, widths + 3, p.bandWidths);
        p.bandCount = 3;
        p.subBandWidths[0] = 16;
        p.subBandWidths[1] = 48;
        p.subBandCount = 2;
        p.thirdWidths[0] = 64;
        p.thirdWidths[1] = 64;
        p.thirdCount = 2;
        p.rangeStart = 128;
        for (int32_t c = 0; c < 2; ++c) fillRecord(p.channels[c]);
        d.audio->coefficientGuardBits = 12;
        d.fex->noiseTable = noise.data();
        d.fex->bands.fixedBandCount = 0;
        d.fex->channelSourceTiles[0] = d.fex->channelSourceTiles[1] = tile;
        d.fex->channelPosition = 0;
        WmaChannelState& ch = d.audio->channelStates[0];
        EXPECT_EQ(wma_fex_channel_slices(*d.audio, ch, 0), kWmaOk);
        static_cast<int32_t*>(wma_ext_channel(*d.audio, ch).fexBandBytes)[1] = 0;
        // A fixed seed gives each rig the same spectrum, which is what allows the result of one
        // rig to be compared with that of another. The values lie between -262144 and 262143.
        uint32_t s = 99;
        for (int32_t& v : spectrum) {
            s = s * 1664525u + 1013904223u;
            v = static_cast<int32_t>(s >> 13) - (1 << 18);
        }
    }

    static void fillRecord(WmaFexTileChannel& r) {
        r.fexGainMode = 1;
        r.fexGainIndex[0] = 4;
        r.fexGainIndex[1] = -2;
        r.fexGainIndex[2] = 3;
        // Mode 5 means that each index stands on its own, while the gain mode 1 above makes the
        // later values differences that follow a first one. The two lists thus go through
        // different decoding rules in the same rebuild.
        r.fexNormMode = 5;
        r.fexNormIndex[0] = -3;
        r.fexNormIndex[1] = 2;
        r.fexBandMode[0] = 0;
        // Mode 0 copies: the first walk band of 16 takes bins 40 to 55, which lie below the range
        // start of 128. Mode 1 on the second band fills it with noise instead.
        r.fexValuesA[0] = 40;
        r.fexBandParam1[0] = kWmaFexNormP2;
        r.fexBandParam2[0] = -1;
        r.fexBandMode[1] = 1;
        r.fexValuesA[1] = 100;
        r.fexBandParam1[1] = kWmaFexNormP2;
        r.fexBandParam2[1] = 1;
        r.fexGainB[0] = {31, 1 << 30};
    }

    // The same walk set up by hand on the state, as the tile channel should set it up.
    std::vector<int32_t> byHand() {
        std::vector<int32_t> buffer = spectrum;
        // The rebuild starts from an empty upper part. Bins 192 to 255 are not covered by any walk
        // band, so they keep this zero in the result.
        std::fill(buffer.begin() + 128, buffer.end(), 0);
        WmaFexTileParams& p = *tile->fexParams;
        WmaChannelState& ch = d.audio->channelStates[0];
        EXPECT_EQ(wma_fex_tile_slices(p, wma_ext_channel(*d.audio, ch), 0), kWmaOk);
        WmaFexState& fex = *d.fex;
        fex.bandWidths = p.bandWidths;
        fex.subBandWidths = p.subBandWidths;
        fex.thirdWidths = p.thirdWidths;
        fex.bandCount = p.bandCount;
        fex.subBandCount = p.subBandCount;
        fex.thirdCount = p.thirdCount;
        fex.rangeStart = p.rangeStart;
        fex.fromBase = 1;
        fex.fexTile = tile;
        fex.blockSize = fex.extensionEnd = 256;
        fex.blockCoefficients = buffer.data();
        fex.baseCoefficients = buffer.data();
        // The copy source is the untouched spectrum and not the buffer, whose upper half has just
        // been cleared and is being written during the walk.
        fex.spectrumCopy = spectrum.data();
        const WmaFexParamSet& set = fex.config.sets[kWmaFexTileSet];
        EXPECT_EQ(fex_rebuild_channel(*d.audio, ch, 0, WmaFraction{30, 0x40000000},
                                      WmaFexGainSteps{set.valueCodingMode, set.secondRangeMode, 0}),
                  kWmaOk);
        return buffer;
    }

    Decoder d;
    WmaExtTile* tile = nullptr;
    std::vector<int32_t> noise, spectrum;
};

int gHookCalls = 0;
// Counts the calls and leaves the tile alone, so the record filled by the rig stays in use and the
// comparison is not disturbed.
int32_t countingHook(WmaAudioObject*, WmaExtTile*) {
    ++gHookCalls;
    return kWmaOk;
}

TEST(WmaFexTilesChannel, RebuildsFromTheTileRecordAndPutsTheChannelBack) {
    for (uint16_t mode : {uint16_t{0x2000}, uint16_t{0x4000}}) {
        SCOPED_TRACE(mode == 0x2000 ? "version 2" : "version 3");
        // Two separate rigs are used, because byHand() overwrites the state whose restoration the
        // second rig has to prove. Their spectra, records and noise are equal.
        TileChannelRig want(mode);
        ASSERT_NE(want.tile, nullptr);
        want.tile->flags |= kExtTileFexCarried;  // version 3 keeps the third list of carried tiles only
        const std::vector<int32_t> expected = want.byHand();

        TileChannelRig got(mode);
        ASSERT_NE(got.tile, nullptr);
        got.tile->flags |= kExtTileFexCarried;
        // Replaces the hook the decoder's set-up installed, which would otherwise go to the real
        // decoding with no bits to read.
        got.d.ring->fexTileHook = countingHook;
        gHookCalls = 0;
        WmaChannelState& ch = got.d.audio->channelStates[0];
        ch.subframeSize = 512;
        // Both pointers are remembered before the call. The tile channel redirects them to the
        // tile's record for the walk, and leaving them there would make later base-path work write
        // into the ring.
        int32_t* ownGainIndex = wma_ext_channel(*got.d.audio, ch).fexGainIndex;
        int32_t* ownWidths = got.d.fex->bandWidths;
        std::vector<int32_t> buffer = got.spectrum;
        std::vector<int32_t> copy(256, 0);
        ASSERT_EQ(
            wma_fex_tile_channel(ch, *got.d.audio, 0, *got.tile, buffer.data(), buffer.data(), copy.data()),
            kWmaOk);
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(copy, got.spectrum) << "the copy holds the tile's spectrum as it came";
        // Bins 128 to 191 must hold something and the rest of the tile nothing, in line with the
        // 64 bins the walk bands cover. This guards against both results being empty and therefore
        // equal.
        EXPECT_NE(std::vector<int32_t>(buffer.begin() + 128, buffer.begin() + 192),
                  std::vector<int32_t>(64, 0));
        EXPECT_EQ(std::vector<int32_t>(buffer.begin() + 192, buffer.end()), std::vector<int32_t>(64, 0));
        // The channel and the state are as they were.
        EXPECT_EQ(ch.subframeSize, 512);
        EXPECT_EQ(wma_ext_channel(*got.d.audio, ch).fexGainIndex, ownGainIndex);
        EXPECT_EQ(got.d.fex->bandWidths, ownWidths);
        EXPECT_EQ(got.d.fex->fromBase, 0);
        // The hook runs once per tile, however many channels it has.
        WmaChannelState& second = got.d.audio->channelStates[1];
        // A silent second channel is enough here, since only the number of hook calls matters from
        // this point on.
        std::vector<int32_t> other(256, 0);
        EXPECT_EQ(
            wma_fex_tile_channel(second, *got.d.audio, 1, *got.tile, other.data(), other.data(), copy.data()),
            kWmaOk);
        EXPECT_EQ(gHookCalls, 1);
        // A new frame forgets the tile: a slot may hold another tile of the same sequence after a reset.
        fex_frame_reset(*got.d.audio);
        EXPECT_EQ(
            wma_fex_tile_channel(second, *got.d.audio, 1, *got.tile, other.data(), other.data(), copy.data()),
            kWmaOk);
        EXPECT_EQ(gHookCalls, 2);
    }
}

// The ring's reconstruction of a silent tile: the hook decodes its parameters once, each channel's
// noise bands are rebuilt above the range and reach the channel's output through the inverse
// transform; with the rebuild skipped the output stays silent.
TEST(WmaFexTilesChannel, RingReconstructionRunsTheHookAndRebuildsEveryChannel) {
    for (int32_t skip : {0, 1}) {
        SCOPED_TRACE(skip != 0 ? "rebuild skipped" : "rebuilt");
        TileChannelRig r(0x2000);
        ASSERT_NE(r.tile, nullptr);
        WmaAudioObject& a = *r.d.audio;
        WmaExtTileRing& ring = *r.d.ring;
        // The ring's own hook stays installed and ends in this slot, so the log counts how often
        // the hook asks for a decoding.
        wma_ext(a).extSlots.fexDecodeTile = standInDecode;
        a.tiledFexActive = 1;
        // The same set-up runs both ways. With the rebuild skipped the hook must still run once,
        // and only the output differs.
        a.skipFexRebuild = skip;
        a.subframeChannelCount = 2;
        // Both bands are noise: a silent tile has no copy source.
        for (int32_t c = 0; c < 2; ++c) r.tile->fexParams->channels[c].fexBandMode[0] = 1;
        WmaExtTile& prev = ring.tiles[ring.capacity - 1];
        prev.size = 256;
        prev.sequence = -1;
        WmaExtTile& t = *r.tile;
        t.flags |= kExtTileLast;
        t.start = 128;
        t.prevSize = t.nextSize = 256;
        t.validStart = 0;
        t.validEnd = 256;
        ring.outputPos = 0;
        for (int32_t c = 0; c < 2; ++c) {
            ring.channelBufferPos[c] = 0;
            ring.channelInputPos[c] = 0;
            ASSERT_NE(wma_ext(a).channels[c].extInput, nullptr);
            // Clears the words the output is later read from, so the skipped run can be told from
            // the rebuilt one by silence alone.
            std::fill(wma_ext(a).channels[c].extInput, wma_ext(a).channels[c].extInput + ring.inputWords, 0);
        }
        gLog = DecodeLog{};
        gLog.readPayload = false;
        ASSERT_EQ(wma_ext_reconstruct_tile(a, t, prev), kWmaOk);
        EXPECT_EQ(gLog.calls, 1) << "one decoding for the tile's two channels";
        for (int32_t c = 0; c < 2; ++c) {
            const int32_t* out = wma_ext(a).channels[c].extInput;
            const bool silent = std::all_of(out, out + 256, [](int32_t v) { return v == 0; });
            EXPECT_EQ(silent, skip != 0) << "channel " << c;
        }
    }
}

// Without the carried flag there is nothing to rebuild from, so the call succeeds and leaves the
// spectrum alone. The record is reset to an empty layout, where the range starts at the tile's end
// of 256 and the band lists have no entries.
TEST(WmaFexTilesChannel, SkippedTileOfVersion3RebuildsNothing) {
    TileChannelRig r(0x4000);
    ASSERT_NE(r.tile, nullptr);
    r.tile->flags = kExtTileFilled | kExtTileFexSkipped;
    // With no hook to run, any change to the record must come from the tile channel itself.
    r.d.ring->fexTileHook = nullptr;
    std::vector<int32_t> buffer = r.spectrum;
    std::vector<int32_t> copy(256, 0);
    WmaChannelState& ch = r.d.audio->channelStates[0];
    ASSERT_EQ(wma_fex_tile_channel(ch, *r.d.audio, 0, *r.tile, buffer.data(), buffer.data(), copy.data()),
              kWmaOk);
    EXPECT_EQ(buffer, r.spectrum);
    const WmaFexTileParams& p = *r.tile->fexParams;
    EXPECT_EQ(p.rangeStart, 256);
    EXPECT_EQ(p.bandCount, 0);
    EXPECT_EQ(p.subBandCount, 0);
    EXPECT_EQ(p.thirdCount, 0);
    // The gain mode of a reset record. The rig had set 1, so the 6 shows that the channel entries
    // are reset along with the counts.
    EXPECT_EQ(p.channels[0].fexGainMode, 6);
}

TEST(WmaFexTilesChannel, TilesThatCannotBeRebuiltAsCoded) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything; each
        // receives the rig it has to change.
        void (*spoil)(TileChannelRig&);
        int32_t index;
        int32_t rc;
    };
    // Each entry spoils one thing in a record that otherwise rebuilds. A start of 300 lies beyond
    // 256 coefficients, and a copy from bin 250 would need bins up to 265 for its 16-wide band. An
    // unknown gain mode is the one case that returns kWmaFail instead of the bad-data code.
    const std::vector<Case> cases = {
        {"a range start past the tile", [](TileChannelRig& r) { r.tile->fexParams->rangeStart = 300; }, 0,
         kFexTilesBad},
        {"a channel past the groups", [](TileChannelRig&) {}, 2, kFexTilesBad},
        {"a tile without a parameter record", [](TileChannelRig& r) { r.tile->fexParams = nullptr; }, 0,
         kFexTilesBad},
        {"a tile longer than the ring's tiles",
         [](TileChannelRig& r) { r.tile->size = r.d.ring->maxTileSize + 1; }, 0, kFexTilesBad},
        {"more bands than the capacity",
         [](TileChannelRig& r) { r.tile->fexParams->bandCount = r.d.fex->maxBands + 1; }, 0, kFexTilesBad},
        {"an unknown gain mode", [](TileChannelRig& r) { r.tile->fexParams->channels[0].fexGainMode = 9; }, 0,
         kWmaFail},
        {"a copy source that does not hold the band",
         [](TileChannelRig& r) { r.tile->fexParams->channels[0].fexValuesA[0] = 250; }, 0, kFexTilesBad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileChannelRig r(0x2000);
        ASSERT_NE(r.tile, nullptr);
        r.d.ring->fexTileHook = nullptr;
        c.spoil(r);
        // Channel index 2 has no state of its own, so the second channel's state is passed with
        // it. The refusal then has to come from the index and not from the state.
        WmaChannelState& ch = r.d.audio->channelStates[c.index == 2 ? 1 : 0];
        ch.subframeSize = 512;
        int32_t* own = wma_ext_channel(*r.d.audio, ch).fexGainIndex;
        int32_t* ownWidths = r.d.fex->bandWidths;
        // Sized after the tile has been spoiled, so even the oversized tile comes with buffers of
        // its full length.
        std::vector<int32_t> buffer(std::max(r.tile->size, 256), 0);
        std::vector<int32_t> copy(buffer.size(), 0);
        EXPECT_EQ(
            wma_fex_tile_channel(ch, *r.d.audio, c.index, *r.tile, buffer.data(), buffer.data(), copy.data()),
            c.rc);
        // Restoration is checked after a refusal as well: an early return that left the channel on
        // the tile's size or slices would damage the next subframe.
        EXPECT_EQ(ch.subframeSize, 512);
        EXPECT_EQ(wma_ext_channel(*r.d.audio, ch).fexGainIndex, own);
        EXPECT_EQ(r.d.fex->bandWidths, ownWidths);
        EXPECT_EQ(r.d.fex->fromBase, 0);
    }
}

// ---- Scale values a tile stores.

struct PlainTables {
    // Built from the same code lengths in the writer and in the reader's rig, so a symbol written
    // with one instance is understood by the other. The codes are kept as members next to the
    // tables taken from them.
    PlainTables()
        : first(test::flatLengths(128)), negated(test::flatLengths(32)), offset(test::flatLengths(32)) {
        t.plainFirst = first.table();
        t.plainNegated = negated.table();
        t.plainOffset = offset.table();
    }
    StandInCode first, negated, offset;
    WmaFexCodeTables t;
};

// The length comes from the code and not from the caller, so the cases below give symbols only.
void putSymbol(WmaBitWriter& w, const StandInCode& code, int symbol) {
    w.put(code.code(symbol), code.length(symbol));
}

// The least state the value readers need: one tile with two records and a single channel state.
// Many of its pointers lead to its own members, so an instance must stay where it was built and
// not be copied or moved.
struct ValuesRig {
    explicit ValuesRig(const WmaBitWriter& w) : rig(w.bytes(), static_cast<int32_t>(w.bitCount())) {
        rig.tables().frequencyExtension = &tables.t;
        WmaAudioObject& a = rig.audio();
        wma_ext(a).fex = std::make_unique<WmaFexState>();
        WmaFexState& fex = *wma_ext(a).fex;
        fex.maxBands = 16;
        // The capacity that the refused cases measure against: a count of 17 or two groups of 10
        // go past these 16 words.
        fex.tileParamWords = 16;
        // This and the next line open the way to the reading. Clearing either one makes both value
        // readers return successfully without taking a bit, as the last two tests check.
        fex.fromBase = 1;
        fex.tileValuesCoded = 1;
        fex.fexTile = &tile;
        fex.config.sets[kWmaFexTileSet].secondRangeMode = 1;
        tile.fexParams = &params;
        params.channels = records;
        params.channelCount = 2;
        params.thirdCount = 3;
        params.bandCount = 3;
        // The modes start at -1, which no successful case stores, so a test can tell a mode that
        // was written from one that was left alone.
        for (int i = 0; i < 2; ++i) {
            records[i].fexNormIndex = normIndex[i];
            records[i].fexNormMode = -1;
            records[i].fexGainIndex = gainIndex[i];
            records[i].fexGainMode = -1;
        }
        a.channelStates = &channel;
        EXPECT_EQ(wma_ext_make_channels(a, 1), kWmaOk);
        // The readers report the mode in the channel as well as in the record. These two members
        // give the channel's pointers somewhere to write.
        wma_ext(a).channels[0].fexNormMode = &channelNormMode;
        wma_ext(a).channels[0].fexGainMode = &channelGainMode;
    }
    // Returns as many values as the tile has bands, so a tile without bands compares equal to an
    // empty list.
    std::vector<int32_t> gains(int position) const {
        return std::vector<int32_t>(gainIndex[position], gainIndex[position] + params.bandCount);
    }
    std::vector<int32_t> values(int position) const {
        return std::vector<int32_t>(normIndex[position], normIndex[position] + params.thirdCount);
    }
    PlainTables tables;
    ExtReaderRig rig;
    WmaExtTile tile;
    WmaFexTileParams params;
    WmaFexTileChannel records[2];
    int32_t normIndex[2][16] = {};
    int32_t gainIndex[2][16] = {};
    WmaChannelState channel;
    int32_t channelNormMode = -1;
    int32_t channelGainMode = -1;
};

TEST(WmaFexTilesValues, ScaleValuesGoIntoTheTileRecord) {
    struct Case {
        const char* name;
        std::vector<int32_t> groups;  // empty: one group of the tile's third-list bands
        int position;
        void (*write)(WmaBitWriter&, const PlainTables&);
        std::vector<int32_t> values;
        int32_t normMode;
    };
    const std::vector<Case> cases = {
        {"one group led by a first value runs on from it",
         {},
         0,
         [](WmaBitWriter& w, const PlainTables& t) {
             // The zero selects the form led by a first value, 9 in seven bits. The symbols that
             // follow are centred on 32: 35 gives 3 and 30 gives -2, so the record holds {9, 3,
             // -2}. The first value is stored as it is and the rest as differences.
             w.putBit(0);
             w.put(9, 7);
             putSymbol(w, t.first, 35);
             putSymbol(w, t.first, 30);
         },
         {9, 3, -2},
         1},
        {"a negated group gives each band's index directly",
         {},
         1,
         [](WmaBitWriter& w, const PlainTables& t) {
             // The negated form has no first value, and its symbols are centred on 16: 10 becomes
             // -6, 20 becomes 4 and 16 becomes 0.
             w.putBit(1);
             putSymbol(w, t.negated, 10);
             putSymbol(w, t.negated, 20);
             putSymbol(w, t.negated, 16);
         },
         {-6, 4, 0},
         5},
        {"the tile's own groups: negated, then a first value",
         {1, 2},
         0,
         [](WmaBitWriter& w, const PlainTables& t) {
             // The bits for all groups come first, then the first values, and the symbols last.
             // Group one (one band) is negated and gives -6 from symbol 10. Group two (two bands)
             // starts at 9 and adds the difference 3 from symbol 35, so the record reads {-6, 9,
             // 3}.
             w.putBit(1);
             w.putBit(0);
             w.put(9, 7);
             putSymbol(w, t.negated, 10);
             putSymbol(w, t.first, 35);
         },
         {-6, 9, 3},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainTables t;
        WmaBitWriter w;
        c.write(w, t);
        ValuesRig r(w);
        WmaFexState& fex = *wma_ext(r.rig.audio()).fex;
        // Zero for a case without groups, which the reader takes as one group over all bands of
        // the third list.
        fex.tileGroupCount = static_cast<int32_t>(c.groups.size());
        std::copy(c.groups.begin(), c.groups.end(), fex.tileGroupSizes);
        ASSERT_EQ(wma_fex_tile_scale_values(r.rig.context(), r.channel, c.position), kWmaOk);
        EXPECT_EQ(r.rig.consumed(), static_cast<int32_t>(w.bitCount()));
        EXPECT_EQ(r.values(c.position), c.values);
        EXPECT_EQ(r.records[c.position].fexNormMode, c.normMode);
        EXPECT_EQ(r.channelNormMode, c.normMode);
        EXPECT_EQ(r.records[1 - c.position].fexNormMode, -1) << "the other record is untouched";
        for (size_t bytes = 0; bytes * 8 < w.bitCount(); ++bytes) {
            WmaBitWriter cut;
            for (size_t i = 0; i < bytes * 8; ++i) cut.putBit(static_cast<uint32_t>(bitAt(w, i)));
            ValuesRig rc(cut);
            // The cut stream needs the same groups as the full one; with other groups the refusal
            // could have a different cause than the missing bits.
            wma_ext(rc.rig.audio()).fex->tileGroupCount = fex.tileGroupCount;
            std::copy(c.groups.begin(), c.groups.end(), wma_ext(rc.rig.audio()).fex->tileGroupSizes);
            EXPECT_EQ(wma_fex_tile_scale_values(rc.rig.context(), rc.channel, c.position), kFexTilesBad)
                << "cut at " << bytes;
        }
    }
}

TEST(WmaFexTilesValues, BandValuesGoIntoTheTileRecordWithTheirGainMode) {
    struct Case {
        const char* name;
        int position;
        uint32_t tileFlags;
        int32_t bandCount;
        void (*write)(WmaBitWriter&, const PlainTables&);
        std::vector<int32_t> values;
        int32_t gainMode;
    };
    const std::vector<Case> cases = {
        {"differences from the base index",
         0,
         0,
         3,
         [](WmaBitWriter& w, const PlainTables& t) {
             // Without a first value all three symbols are differences centred on 32: 33, 30 and
             // 34 give 1, -2 and 2, and the gain mode becomes 0.
             w.putBit(0);  // no first values
             putSymbol(w, t.first, 33);
             putSymbol(w, t.first, 30);
             putSymbol(w, t.first, 34);
         },
         {1, -2, 2},
         0},
        {"differences from a first value",
         0,
         0,
         3,
         [](WmaBitWriter& w, const PlainTables& t) {
             // The first band is sent as the plain number 20, so only two symbols follow for the
             // other two bands.
             w.putBit(1);
             w.put(20, 7);
             putSymbol(w, t.first, 35);
             putSymbol(w, t.first, 30);
         },
         {20, 3, -2},
         1},
        {"a later channel's offsets against the first record",
         1,
         0,
         3,
         [](WmaBitWriter& w, const PlainTables& t) {
             // Offsets use their own code, centred on 16: 17, 15 and 16 give 1, -1 and 0. They
             // bring the gain mode 4 and are open only to a later channel, hence position 1.
             w.putBit(1);  // offsets
             w.putBit(0);  // no common offset
             putSymbol(w, t.offset, 17);
             putSymbol(w, t.offset, 15);
             putSymbol(w, t.offset, 16);
         },
         {1, -1, 0},
         4},
        {"a skipped tile keeps its gain mode",
         0,
         kExtTileFexSkipped,
         3,
         [](WmaBitWriter& w, const PlainTables& t) {
             // The same bits as in the first case, and the values are stored in the same way. Only
             // the mode differs: for a skipped tile it keeps the -1 it had before.
             w.putBit(0);
             putSymbol(w, t.first, 33);
             putSymbol(w, t.first, 30);
             putSymbol(w, t.first, 34);
         },
         {1, -2, 2},
         -1},
        {"a tile without bands reads nothing", 0, 0, 0, [](WmaBitWriter&, const PlainTables&) {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainTables t;
        WmaBitWriter w;
        c.write(w, t);
        // Applied to the full rig and to each cut one, so that a refusal in the loop below is due
        // to the shortened stream alone.
        auto prepare = [&](ValuesRig& r) {
            r.tile.flags = c.tileFlags;
            r.params.bandCount = c.bandCount;
        };
        ValuesRig r(w);
        prepare(r);
        ASSERT_EQ(wma_fex_tile_gain_values(r.rig.context(), r.channel, c.position), kWmaOk);
        EXPECT_EQ(r.rig.consumed(), static_cast<int32_t>(w.bitCount()));
        EXPECT_EQ(r.gains(c.position), c.values);
        EXPECT_EQ(r.records[c.position].fexGainMode, c.gainMode);
        EXPECT_EQ(r.channelGainMode, c.gainMode);
        for (size_t bytes = 0; bytes * 8 < w.bitCount(); ++bytes) {
            WmaBitWriter cut;
            for (size_t i = 0; i < bytes * 8; ++i) cut.putBit(static_cast<uint32_t>(bitAt(w, i)));
            ValuesRig rc(cut);
            prepare(rc);
            EXPECT_EQ(wma_fex_tile_gain_values(rc.rig.context(), rc.channel, c.position), kFexTilesBad)
                << "cut at " << bytes;
        }
    }
}

TEST(WmaFexTilesValues, NothingOffTheTilePathAndRefusedCounts) {
    struct Case {
        const char* name;
        void (*spoil)(ValuesRig&);
        int position;
        int32_t rc;
        // False where the refusal must come before the first bit is read. With the tables missing,
        // some bits may already have been taken, so that case makes no claim about the position.
        bool reads;
    };
    const std::vector<Case> cases = {
        {"off the tile path nothing is read", [](ValuesRig& r) { wma_ext(r.rig.audio()).fex->fromBase = 0; },
         0, kWmaOk, false},
        {"a tile that stores no values", [](ValuesRig& r) { r.params.thirdCount = 0; }, 0, kWmaOk, false},
        {"a record that already holds them (the ring's hook)",
         [](ValuesRig& r) { wma_ext(r.rig.audio()).fex->tileValuesCoded = 0; }, 0, kWmaOk, false},
        {"a record the tile does not hold", [](ValuesRig&) {}, 2, kFexTilesBad, false},
        {"more values than the record holds", [](ValuesRig& r) { r.params.thirdCount = 17; }, 0, kFexTilesBad,
         false},
        {"groups past the record",
         [](ValuesRig& r) {
             // Two groups of ten bands make 20 values, more than the 16 the record can hold,
             // although each group would fit by itself.
             wma_ext(r.rig.audio()).fex->tileGroupCount = 2;
             wma_ext(r.rig.audio()).fex->tileGroupSizes[0] = 10;
             wma_ext(r.rig.audio()).fex->tileGroupSizes[1] = 10;
         },
         0, kFexTilesBad, false},
        {"an unknown coder",
         [](ValuesRig& r) { wma_ext(r.rig.audio()).fex->config.sets[kWmaFexTileSet].secondRangeMode = 2; }, 0,
         kWmaFail, false},
        {"no code tables (the production set)",
         [](ValuesRig& r) { r.rig.tables().frequencyExtension = nullptr; }, 0, kFexTilesBad, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stream with enough bits for the three values of the plain form, starting with the
        // first value 9. The refusals can therefore not be explained by a lack of bits.
        const WmaBitWriter w = fexTilesBitsOf("0 0001001 0000 0000 0000 0000");
        ValuesRig r(w);
        c.spoil(r);
        EXPECT_EQ(wma_fex_tile_scale_values(r.rig.context(), r.channel, c.position), c.rc);
        if (!c.reads) {
            EXPECT_EQ(r.rig.consumed(), 0);
        }
        // Holds for all cases, including the one that had begun to read: the mode is not written
        // unless the values were decoded.
        EXPECT_EQ(r.records[0].fexNormMode, -1);
    }
}

TEST(WmaFexTilesValues, BandValuesRefusedBeforeTheyAreRead) {
    struct Case {
        const char* name;
        void (*spoil)(ValuesRig&);
        int position;
        int32_t rc;
    };
    const std::vector<Case> cases = {
        {"off the tile path nothing is read", [](ValuesRig& r) { wma_ext(r.rig.audio()).fex->fromBase = 0; },
         0, kWmaOk},
        {"a record that already holds them (the ring's hook)",
         [](ValuesRig& r) { wma_ext(r.rig.audio()).fex->tileValuesCoded = 0; }, 0, kWmaOk},
        {"a record the tile does not hold", [](ValuesRig&) {}, 2, kFexTilesBad},
        {"more bands than the record holds", [](ValuesRig& r) { r.params.bandCount = 17; }, 0, kFexTilesBad},
        {"an unknown coder",
         [](ValuesRig& r) { wma_ext(r.rig.audio()).fex->config.sets[kWmaFexTileSet].valueCodingMode = 2; }, 0,
         kWmaFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One bit for "no first values" and three symbols of seven bits, which would decode if
        // nothing were spoiled.
        const WmaBitWriter w = fexTilesBitsOf("0 0000000 0000000 0000000");
        ValuesRig r(w);
        c.spoil(r);
        EXPECT_EQ(wma_fex_tile_gain_values(r.rig.context(), r.channel, c.position), c.rc);
        // Unlike in the scale-value test, this holds for all cases, since each of them is decided
        // from the state before the stream is touched.
        EXPECT_EQ(r.rig.consumed(), 0);
        EXPECT_EQ(r.records[0].fexGainMode, -1);
    }
}

}  // namespace
}  // namespace codecpack::wma
