// The frequency extension's stream writer against the decoder's readers: whole parameter sets of both
// versions, band layout codes, per-frame tile flags, tile-header groups and scale values written from
// what they should say read back to exactly that, every bit consumed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaExtTestRig.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexApply.h"
#include "WmaFexBandParams.h"
#include "WmaFexConfig.h"
#include "WmaFexHeaders.h"
#include "WmaFexMasks.h"
#include "WmaFexScale.h"
#include "WmaFexStreamWriter.h"
#include "WmaFexTileFlags.h"
#include "WmaFexTileHeader.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

using test::ExtReaderRig;
using test::WmaBitWriter;

// The reader gets the exact bit count, not the byte count rounded up, so a field that reads past
// the written bits runs into the end instead of into padding.
ExtReaderRig fexStreamWriterRigOf(const WmaBitWriter& w) {
    return ExtReaderRig(w.bytes(), static_cast<int32_t>(w.bitCount()));
}

// Both sides of a round trip take these same inputs, since the count width and the sample rate
// shape the code. 44100 Hz puts the top of the spectrum at 22050 Hz, from which the cases below
// derive their end frequencies. Only 16 and 32 bands are told apart; any other limit gets 6 count
// bits, which is meant for 64.
WmaFexHeaderInputs inputsFor(int32_t version, int32_t maxBands = 16) {
    WmaFexHeaderInputs in;
    in.version = version;
    in.sampleRate = 44100;
    in.maxBands = maxBands;
    in.countBits = maxBands == 16 ? 4 : maxBands == 32 ? 5 : 6;
    return in;
}

// --- Parameter sets --------------------------------------------------------------------------------

enum class Header { kBaseV2, kTileV2, kBaseV3, kTileV3 };

// One header to write and read back. The explicit widths sit beside the set because the set holds
// its band list as a bare pointer; the test copies them into allocated storage before writing.
struct SetCase {
    const char* name;
    Header header;
    WmaFexParamSet set;
    std::vector<int32_t> list;  // explicit band list
};

// GoogleTest picks this up by overload and prints the case name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

// Common starting point with mostly nonzero fields, so that a field the reader leaves at zero
// shows up as a mismatch. Each case changes just what it is about.
WmaFexParamSet fexStreamWriterBaseSet() {
    WmaFexParamSet s;
    s.noiseOn = 1;
    s.noiseLevel = 2;
    s.channelOptionA = 1;
    s.channelOptionB = 2;
    s.channelOptionC = 1;
    s.channelOptionD = 3;
    // 17551 Hz, 4499 below the top. The version-3 cases each set an end frequency of their own
    // instead, at 5000, 7125 and 3375 Hz below the top.
    s.endHz = 22050 - 4000 - 499;
    s.bandTableSelect = 1;
    s.pairCodedBands = 1;
    s.bandCount = 7;
    s.bandCountAlt = 5;
    s.startHz = 6250;
    s.stepCode = 2;
    s.valueCodingMode = 3;
    s.scaleCode = 5;
    s.presetFlags = {1, 0, 1, 1};
    return s;
}

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores. The cases are chosen to reach the different branches of the field comparison in the
// test below, so a new conditional field needs a case on either side of its condition.
std::vector<SetCase> setCases() {
    std::vector<SetCase> out;
    {
        WmaFexParamSet s = fexStreamWriterBaseSet();
        s.altGainScale = 1;
        s.altGainScaleCode = 6;
        out.push_back({"v2_base_own_start_alt_gains", Header::kBaseV2, s, {}});
    }
    {
        WmaFexParamSet s = fexStreamWriterBaseSet();
        // With the start taken from the base a version-2 header is not expected to return startHz,
        // so the 6250 of the starting set goes unchecked here, while startKeep and stepCode are
        // compared.
        s.startFromBase = 1;
        s.startKeep = 1;
        s.presetTableSelect = 1;
        s.presetIndex = 6;  // code 14
        s.pairCodedBands = 0;
        out.push_back({"v2_base_start_from_base_kept_preset", Header::kBaseV2, s, {}});
    }
    {
        WmaFexParamSet s = fexStreamWriterBaseSet();
        s.startFromBase = 1;
        // Together with startFromBase this is the one combination in which a version-2 base header
        // is not expected to return a step code.
        s.startKeep = 0;
        s.noiseOn = 0;
        // Cleared along with the switch because the test compares noiseLevel in every case, and
        // the reader is expected to give 0 when the noise is off.
        s.noiseLevel = 0;
        s.presetTableSelect = 2;
        s.presetIndex = 5;  // code 24
        out.push_back({"v2_base_start_from_base_no_step", Header::kBaseV2, s, {}});
    }
    {
        // The pair of 7 and 5 bands has to be a row of the pair tables for 16 bands, or the writer
        // has no code for it. The second range stays unset, so its table, start and mode are not
        // compared.
        WmaFexParamSet s = fexStreamWriterBaseSet();
        out.push_back({"v2_tile_pair_code_no_second_range", Header::kTileV2, s, {}});
    }
    {
        WmaFexParamSet s = fexStreamWriterBaseSet();
        s.pairCodedBands = 0;
        s.explicitBandList = 1;
        // Both counts equal the length of the explicit list, here five widths. The list is
        // compared over the count that was read, so the two have to agree.
        s.bandCount = s.bandCountAlt = 5;
        s.bandListParam = 3;
        // A nonzero band count is what makes a version-2 tile header carry the second range, and
        // with it the three fields set next.
        s.secondRangeBands = 4;
        s.bandTableSelect2 = 1;
        s.secondStartHz = 3000;
        s.secondRangeMode = 3;
        out.push_back({"v2_tile_explicit_list_second_range", Header::kTileV2, s, {2, 9, 40, 300, 6}});
    }
    {
        WmaFexParamSet s = fexStreamWriterBaseSet();
        s.pairCodedBands = 0;
        s.bandListFlag = 1;
        s.bandCount = s.bandCountAlt = 12;
        s.extraFlag = 1;
        s.sharedChannelParams = 1;
        s.startFromBase = 1;
        s.secondStepCode = 5;
        s.startKeep = 1;
        s.stepMode = 2;
        s.altGainScale = 1;
        s.altGainScaleCode = 2;
        s.endHz = 17050;  // from the top: 5000 Hz
        // Bits 0, 9, 12, 13 and 20 give 0x103201. The fields marked updated are bits 9 and 13, or
        // 0x2200, a subset of these; the other version-3 cases keep to the same rule.
        s.updatableFields = (1u << 0) | (1u << 9) | (1u << 12) | (1u << 13) | (1u << 20);
        s.updatedFields = (1u << 9) | (1u << 13);
        out.push_back({"v3_base_every_field", Header::kBaseV3, s, {}});
    }
    {
        WmaFexParamSet s = fexStreamWriterBaseSet();
        s.presetTableSelect = 2;
        s.presetIndex = 13;  // code 31
        s.stepMode = 1;
        s.endHz = 22050 - 7125;
        // Both masks empty: the full header still has to carry its other fields, and the masks
        // have to come back as zero.
        s.updatableFields = 0;
        s.updatedFields = 0;
        out.push_back({"v3_base_preset_nothing_updatable", Header::kBaseV3, s, {}});
    }
    {
        WmaFexParamSet s = fexStreamWriterBaseSet();
        s.pairCodedBands = 0;
        s.explicitBandList = 1;
        s.bandListFlag = 1;
        s.bandCount = s.bandCountAlt = 4;
        s.bandListParam = 4;
        s.bandTableSelect2 = 1;
        s.secondRangeBands = 9;
        // 2550 Hz, written as its distance of 19500 Hz from the top, in the same way as the end
        // frequency below it.
        s.secondStartHz = 22050 - 19500;
        s.endHz = 22050 - 3375;
        s.secondRangeMode = 3;
        s.updatableFields = (1u << 11) | (1u << 16) | (1u << 17);
        s.updatedFields = 1u << 16;
        out.push_back({"v3_tile_plain_explicit_list", Header::kTileV3, s, {1, 4, 8, 17}});
    }
    return out;
}

// Holds no state; it exists to bind the case type to the parameterised test. Its instances run
// under the prefix Sets/, which keeps them apart from the plain test of the same suite name
// further down.
class WmaFexWriterSets : public ::testing::TestWithParam<SetCase> {};

// The fields a header carries read back as written; everything written is consumed.
TEST_P(WmaFexWriterSets, ReadBackAsWritten) {
    const SetCase& c = GetParam();
    const bool v3 = c.header == Header::kBaseV3 || c.header == Header::kTileV3;
    const bool tile = c.header == Header::kTileV2 || c.header == Header::kTileV3;
    const WmaFexHeaderInputs in = inputsFor(v3 ? 3 : 2);
    // Serves as storage for the band list of the wanted set, so it has to outlive the writing and
    // the comparison. The reader fills a second configuration, and a list it failed to store can't
    // be mistaken for the written one.
    WmaFexConfig written;
    ASSERT_EQ(wma_fex_alloc(written, in.maxBands), kWmaOk);
    WmaFexParamSet want = c.set;
    // The copied case set has no list storage of its own. The pointer is borrowed from the
    // allocated configuration, and the widths are then copied through it.
    want.bandList = written.sets[1].bandList;
    for (size_t i = 0; i < c.list.size(); ++i) want.bandList[i] = c.list[i];

    WmaBitWriter w;
    switch (c.header) {
        case Header::kBaseV2:
            test::putBaseSetV2(w, in, want);
            break;
        case Header::kTileV2:
            test::putTileSetV2(w, in, want);
            break;
        // Both version-3 headers share one writer and one reader, with the tile argument telling
        // them apart. In version 2 the base and tile headers have separate functions.
        default:
            test::putFullSetV3(w, in, tile, want);
            break;
    }
    ExtReaderRig rig = fexStreamWriterRigOf(w);
    WmaFexConfig config;
    ASSERT_EQ(wma_fex_alloc(config, in.maxBands), kWmaOk);
    // The tile and base headers fill different sets of the configuration, so the result is looked
    // up in the one that matches the header.
    WmaFexParamSet& got = config.sets[tile ? kWmaFexTileSet : kWmaFexBaseSet];
    switch (c.header) {
        case Header::kBaseV2:
            ASSERT_EQ(wma_fex_read_base_v2(rig.context(), in, got), kWmaOk);
            break;
        case Header::kTileV2:
            ASSERT_EQ(wma_fex_read_tile_v2(rig.context(), in, got), kWmaOk);
            break;
        default:
            ASSERT_EQ(wma_fex_read_fields(rig.context(), in, tile, WmaFexFieldKind::kFull, got), kWmaOk);
            break;
    }
    // Equal values alone don't prove the layout: a trailing field the reader skips, or one it
    // reads twice, would show only in this count.
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));

    const bool v2Base = c.header == Header::kBaseV2;
// The do-while makes the macro a single statement, which lets it follow an unbraced if below. The
// streamed name tells which field differed, and the checks are non-fatal, so one run lists all the
// differing fields.
#define FIELD(f)                        \
    do {                                \
        EXPECT_EQ(got.f, want.f) << #f; \
    } while (false)
    FIELD(noiseOn);
    FIELD(noiseLevel);
    FIELD(channelOptionA);
    FIELD(channelOptionB);
    FIELD(presetTableSelect);
    // A version-2 header that uses the second preset table is not expected to return these two
    // options. The case with preset code 24 takes that path; version 3 carries them whatever the
    // table.
    if (v3 || want.presetTableSelect <= 1) {
        FIELD(channelOptionC);
        FIELD(channelOptionD);
    }
    FIELD(endHz);
    FIELD(bandTableSelect);
    FIELD(valueCodingMode);
    FIELD(scaleCode);
    FIELD(presetIndex);
    // The preset flags are compared only when no preset table is selected; with a table the preset
    // index stands in for them.
    if (want.presetTableSelect == 0) FIELD(presetFlags);
    // The band list and the counts are not compared for a version-2 base header, though the
    // pair-coding switch further down is compared for all four headers.
    if (!v2Base) {
        FIELD(bandListFlag);
        FIELD(explicitBandList);
        FIELD(bandCount);
        FIELD(bandCountAlt);
        if (want.explicitBandList != 0) {
            FIELD(bandListParam);
            EXPECT_EQ(std::vector<int32_t>(got.bandList, got.bandList + got.bandCount), c.list);
        }
    }
    FIELD(pairCodedBands);
    if (tile) {
        FIELD(secondRangeBands);
        FIELD(startHz);
        // Version 3 carries the second-range fields even when there are no bands in it. Version 2
        // carries them only with a nonzero band count.
        if (v3 || want.secondRangeBands != 0) {
            FIELD(bandTableSelect2);
            FIELD(secondStartHz);
            FIELD(secondRangeMode);
        }
    } else {
        FIELD(startFromBase);
        // These three conditions follow the version-2 base syntax. With startFromBase 0 the start
        // and the step code are carried; with 1 and startKeep 1, startKeep and the step code; with
        // 1 and startKeep 0, startKeep alone. Version 3 carries all three whatever the switches
        // say.
        if (v3 || want.startFromBase == 0) FIELD(startHz);
        if (v3 || want.startFromBase != 0) FIELD(startKeep);
        if (v3 || !(want.startFromBase == 1 && want.startKeep == 0)) FIELD(stepCode);
        FIELD(altGainScale);
        // The code is meaningful only with the alternative scale switched on. The first case sets
        // 1 and code 6; the cases that leave the switch off don't look at the code.
        if (want.altGainScale != 0) FIELD(altGainScaleCode);
    }
    // Fields that only version 3 has; the second step code and the step mode belong to its base
    // header and are left out for a tile.
    if (v3) {
        FIELD(sharedChannelParams);
        FIELD(extraFlag);
        FIELD(updatableFields);
        FIELD(updatedFields);
        if (!tile) {
            FIELD(secondStepCode);
            FIELD(stepMode);
        }
    }
#undef FIELD
}

// The cases are built once when the tests are registered, and the name function replaces the
// default numeric suffix, so a filter can select a case by its name.
INSTANTIATE_TEST_SUITE_P(Sets, WmaFexWriterSets, ::testing::ValuesIn(setCases()),
                         [](const ::testing::TestParamInfo<SetCase>& info) {
                             return std::string(info.param.name);
                         });

// A version-3 update of kind 4 after a full header carries the updatable fields not sent every time,
// in update syntax; written with the full syntax's frequency code behind a "new value" bit.
TEST(WmaFexWriterSets, Version3UpdateOfTheUpdatableFields) {
    const WmaFexHeaderInputs in = inputsFor(3);
    WmaFexConfig config;
    ASSERT_EQ(wma_fex_alloc(config, in.maxBands), kWmaOk);
    // Stands in for the state a full header would have left. Of the updatable bits 0, 12 and 13,
    // bit 13 is marked as sent already, which leaves fields 0 and 12 for the update: the scale
    // code and the start frequency.
    WmaFexParamSet& s = config.sets[kWmaFexBaseSet];
    s.updatableFields = (1u << 0) | (1u << 12) | (1u << 13);
    s.updatedFields = 1u << 13;
    // Differs from the 7250 written below, so the last check fails if the update leaves the old
    // start in place.
    s.startHz = 5000;
    WmaBitWriter w;
    // Field 0 goes through the writer of the full syntax, from a temporary set in which just the
    // scale code matters. It comes before the start because the reader takes the fields in
    // ascending order.
    test::putFieldV3(w, in, false, 0, WmaFexParamSet{.scaleCode = 6});
    w.putBit(1);  // start: a new value
    test::putFrequency(w, 7250);
    ExtReaderRig rig = fexStreamWriterRigOf(w);
    ASSERT_EQ(wma_fex_read_fields(rig.context(), in, false, WmaFexFieldKind::kUpdatable, s), kWmaOk);
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
    EXPECT_EQ(s.scaleCode, 6);
    EXPECT_EQ(s.startHz, 7250);
}

// --- Band layout codes ------------------------------------------------------------------------------

// Every row of every pair table of B = 16 and B = 32, and plain counts of B = 64, read back.
TEST(WmaFexWriterLayout, EveryPairRowAndPlainCountReadsBack) {
    for (int32_t maxBands : {16, 32}) {
        const WmaFexHeaderInputs in = inputsFor(2, maxBands);
        int32_t rows = 0;
        for (int32_t table = 0; table < 4; ++table) {
            // The row count isn't known here: the lookup returns false past the last row, and that
            // ends the table.
            for (int32_t row = 0;; ++row) {
                int32_t count = 0, alt = 0;
                if (!wma_fex_pair_row(maxBands, table, row, count, alt)) break;
                ++rows;
                // The writer is given the pair and no table or row number, so it has to find a
                // code for the pair itself. The checks compare the counts, not the table the code
                // came from.
                WmaFexParamSet s;
                s.pairCodedBands = 1;
                s.bandCount = count;
                s.bandCountAlt = alt;
                WmaBitWriter w;
                test::putLayoutCode(w, in, s);
                ExtReaderRig rig = fexStreamWriterRigOf(w);
                WmaFexLayoutCode code;
                ASSERT_EQ(
                    wma_fex_read_layout_code(*rig.context().secondBitReader, maxBands, in.countBits, code),
                    kWmaOk);
                EXPECT_EQ(code.bandCount, count) << maxBands << " table " << table << " row " << row;
                EXPECT_EQ(code.bandCountAlt, alt) << maxBands << " table " << table << " row " << row;
                EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
            }
        }
        // Pins the number of rows walked. Without it a lookup that returned false at once would
        // leave the loops empty and the test would still pass.
        EXPECT_EQ(rows, maxBands == 16 ? 36 : 136);
    }
    const WmaFexHeaderInputs in = inputsFor(2, 64);
    // The lowest count, one in between and the highest. 64 itself needs seven bits, one more than
    // the count field has, so it is the value that shows whether both sides store the count in the
    // same way. The two counts are equal because one plain count serves for both.
    for (int32_t count : {1, 17, 64}) {
        WmaBitWriter w;
        test::putPairCode(w, in, count, count);
        ExtReaderRig rig = fexStreamWriterRigOf(w);
        WmaFexLayoutCode code;
        ASSERT_EQ(wma_fex_read_pair_code(*rig.context().secondBitReader, 64, in.countBits, code), kWmaOk);
        EXPECT_EQ(code.bandCount, count);
        EXPECT_EQ(code.bandCountAlt, count);
    }
}

// Explicit lists whose widths sit below, on and far above the defaults (the extended delta with its
// unary length), with both multiplier tables and the plain flag.
TEST(WmaFexWriterLayout, ExplicitWidthListsReadBack) {
    // The members go to bandTableSelect, bandListFlag and bandListParam in that order. The length
    // of the width list gives the band count.
    struct Case {
        int32_t select, plain, step;
        std::vector<int32_t> widths;
    };
    // The lengths run from 7 widths to 16, the band limit of this test. Widths such as 700 and
    // 1000 force the extended form, while the run of ones and the flat list of fives stay small.
    const Case cases[] = {
        {0, 0, 1, {1, 1, 2, 2, 4, 4, 4, 4, 8}},       {0, 0, 2, {1, 30, 3, 17, 18, 19, 2}},
        {1, 0, 4, {8, 8, 5, 700, 2, 33, 34, 12}},     {0, 1, 3, {3, 3, 3, 1, 9, 25, 26, 27}},
        {1, 1, 1, {2, 3, 4, 1000, 1, 1, 1, 1, 1, 1}}, {0, 0, 1, std::vector<int32_t>(16, 5)}};
    const WmaFexHeaderInputs in = inputsFor(2, 16);
    for (const Case& c : cases) {
        WmaFexConfig config;
        ASSERT_EQ(wma_fex_alloc(config, 16), kWmaOk);
        WmaFexParamSet want;
        want.bandTableSelect = c.select;
        want.bandListFlag = c.plain;
        want.explicitBandList = 1;
        want.bandListParam = c.step;
        want.bandCount = want.bandCountAlt = static_cast<int32_t>(c.widths.size());
        // The set wants a mutable pointer while the cases are const. The cast holds only as long
        // as the writer just reads the widths, since the array itself is const.
        want.bandList = const_cast<int32_t*>(c.widths.data());
        WmaBitWriter w;
        test::putLayoutCode(w, in, want);
        ExtReaderRig rig = fexStreamWriterRigOf(w);
        WmaFexParamSet& got = config.sets[kWmaFexTileSet];
        // The table select isn't part of the layout code, so it has to be in place before the
        // read, and the reader needs it to reach the same default widths as the writer. The plain
        // flag, the step and the count come from the bits.
        got.bandTableSelect = c.select;
        ASSERT_EQ(wma_fex_read_layout_code_into(rig.context(), in, got), kWmaOk);
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
        EXPECT_EQ(std::vector<int32_t>(got.bandList, got.bandList + got.bandCount), c.widths);
        EXPECT_EQ(got.bandListParam, c.step);
    }
}

// --- Tile flags ---------------------------------------------------------------------------------------

struct FlagCase {
    const char* name;
    test::FexTileFlagsCode code;
    const char* skipped;  // per waiting tile
    const char* carried;
    int32_t coded;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

// Sets what all the forms share and leaves the counts, bits and carry fields at their defaults,
// for a case to fill in if its form uses them.
test::FexTileFlagsCode flags(test::FexTileFlagsCode::Form form, int32_t version, int32_t step = 0) {
    test::FexTileFlagsCode f;
    f.form = form;
    f.version = version;
    f.stepTiledFex = step;
    return f;
}

std::vector<FlagCase> flagCases() {
    using Form = test::FexTileFlagsCode::Form;
    std::vector<FlagCase> out;
    out.push_back({"v2_every_tile", flags(Form::kEveryTile, 2), "00000", "00000", 5});
    out.push_back({"v2_short_code_every_tile", flags(Form::kEveryTile, 2, 1), "00000", "00000", 5});
    // Here the frame flags decide: tiles 1 and 3 have one and are skipped, which leaves 5 - 2 = 3
    // coded.
    out.push_back({"v2_all_skipped_marks_frame_tiles", flags(Form::kAllSkipped, 2), "01010", "00000", 3});
    out.push_back({"v2_skip_all_in_range", flags(Form::kSkipFirst, 2), "11111", "00000", 0});
    {
        FlagCase c{"v2_counted_first_two_skipped", flags(Form::kCounted, 2), "11000", "00000", 3};
        // The field e chooses which side of the count is coded. With e = 0 and d = 2 the first two
        // tiles are skipped and three stay coded; the next case has e = 1 and d = 3, where the
        // first three are coded and the last two skipped.
        c.code.e = 0;
        c.code.d = 2;
        out.push_back(c);
    }
    {
        FlagCase c{"v2_counted_first_three_coded", flags(Form::kCounted, 2, 1), "00011", "00000", 3};
        c.code.e = 1;
        c.code.d = 3;
        out.push_back(c);
    }
    {
        FlagCase c{"v2_per_tile", flags(Form::kPerTile, 2), "01101", "00000", 2};
        // A 1 stands for a coded tile, so the expected skip marks are the inverse: 10010 gives
        // 01101, with two tiles coded.
        c.code.tileBits = {1, 0, 0, 1, 0};
        out.push_back(c);
    }
    out.push_back({"v3_none_follow", flags(Form::kNotCoded, 3), "11111", "00000", 0});
    {
        // The tile bits 01011 leave tiles 0 and 2 skipped, and this carry mode marks exactly the
        // tiles that were not skipped, which gives 01011 again.
        FlagCase c{"v3_per_tile_counted_carry_unskipped", flags(Form::kPerTile, 3), "10100", "01011", 3};
        c.code.countCoded = 1;
        c.code.tileBits = {0, 1, 0, 1, 1};
        c.code.carryMode = 1;
        out.push_back(c);
    }
    {
        FlagCase c{"v3_carry_after_first_two", flags(Form::kEveryTile, 3), "00000", "00111", 5};
        c.code.carryMode = 2;
        // With carryFirst 0 the count says how many leading tiles are left out, so a count of 2
        // marks tiles 2, 3 and 4.
        c.code.carryFirst = 0;
        c.code.carryCount = 2;
        out.push_back(c);
    }
    {
        FlagCase c{"v3_carry_bits_with_count", flags(Form::kEveryTile, 3), "00000", "10010", 5};
        c.code.countCoded = 1;
        c.code.carryMode = 3;
        c.code.carryBits = {1, 0, 0, 1, 0};
        out.push_back(c);
    }
    // Skipped and carried are separate marks: all five tiles have both here, and none counts as
    // coded.
    out.push_back({"v3_carry_every_tile",
                   [] {
                       auto f = flags(Form::kSkipFirst, 3);
                       f.carryMode = 0;
                       return f;
                   }(),
                   "11111", "11111", 0});
    return out;
}

class WmaFexWriterTileFlags : public ::testing::TestWithParam<FlagCase> {};

// Five waiting tiles from slot 6 of an 8-slot ring; tiles 1 and 3 carry a frame flag.
TEST_P(WmaFexWriterTileFlags, MarkTheTilesTheyDescribe) {
    const FlagCase& c = GetParam();
    std::vector<WmaExtTile> tiles(8);
    WmaExtTileRing ring;
    ring.tiles = tiles.data();
    ring.capacity = 8;
    ring.fexIndex = 6;
    ring.fexAssignedPending = 5;
    // Both limits come from the code being written, because the reader derives the widths of its
    // count fields from them and has to arrive at the widths the writer used.
    ring.unitCount = c.code.unitCount;
    ring.maxTiles = c.code.maxTiles;
    // The waiting tiles occupy slots 6, 7, 0, 1 and 2, so the flagged ones are slots 7 and 1, on
    // either side of the wrap.
    for (int32_t i = 0; i < 5; ++i) tiles[static_cast<size_t>((6 + i) % 8)].frameFlag = i == 1 || i == 3;
    WmaFexTileFlagState state;
    state.version = c.code.version;
    state.stepTiledFex = c.code.stepTiledFex;
    // Fixed at 1 for all the cases. The version-3 form in which no flags follow is said by the
    // stream itself, not by this switch.
    state.flagsCoded = 1;
    state.countCoded = c.code.countCoded;
    WmaBitWriter w;
    test::putTileFlags(w, c.code);
    ExtReaderRig rig = fexStreamWriterRigOf(w);
    ASSERT_EQ(wma_read_fex_tile_flags(rig.context(), ring, state), kWmaOk);
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
    std::string skipped, carried;
    for (int32_t i = 0; i < 5; ++i) {
        const uint32_t f = tiles[static_cast<size_t>((6 + i) % 8)].flags;
        skipped += (f & kWmaTileFexSkipped) != 0 ? '1' : '0';
        carried += (f & kWmaTileFexCarried) != 0 ? '1' : '0';
    }
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(carried, c.carried);
    EXPECT_EQ(ring.fexChannelsCoded, c.coded);
}

INSTANTIATE_TEST_SUITE_P(Frames, WmaFexWriterTileFlags, ::testing::ValuesIn(flagCases()),
                         [](const ::testing::TestParamInfo<FlagCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Tile header of the first form --------------------------------------------------------------------

// Powers, plain start codes and channel groups (one with an explicit list far above its defaults)
// through the decoder's header readers on a real decoder's state.
TEST(WmaFexWriterTileHeader, PowersStartCodesAndGroupsReadBack) {
    for (int32_t power : {1, 2, 64, 1 << 19}) {
        WmaBitWriter w;
        test::putPower(w, power);
        ExtReaderRig rig = fexStreamWriterRigOf(w);
        int32_t value = 0;
        ASSERT_EQ(wma_fex_read_power(rig.context(), value), kWmaOk);
        EXPECT_EQ(value, power);
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
    }
    // The expected band is the code's share of 128 in eighths, rounded up. As 128 divides evenly
    // by 8, the rounding term has no effect: code 3 gives (384 + 7) / 8 = 48.
    for (int32_t v = 0; v < 7; ++v) {
        WmaBitWriter w;
        test::putStartBandCode(w, v);
        ExtReaderRig rig = fexStreamWriterRigOf(w);
        // Code 0 yields band 0, so the start value has to be something else for a missing write to
        // show.
        int32_t band = -1;
        ASSERT_EQ(wma_fex_read_start_band(rig.context(), 128, band), kWmaOk);
        EXPECT_EQ(band, (128 * v + 7) / 8);
    }

    // The group reader stores its results in decoder state, so a whole decoder is built here,
    // where the checks above needed just a bit reader.
    test::ProStreamParams params;
    params.channels = 2;
    params.channelMask = 3;
    test::FormatParams format = test::proFormat(params);
    format.advancedOptions = 0x2000;
    test::CoreRig core(format);
    ASSERT_EQ(core.build(), kWmaOk);
    WmaAudioObject& audio = *core.audio();
    wma_ext(audio).fex->fexMaxGroups = 2;
    // The band limit and the count width are taken from the built decoder. If the writer used
    // other values, its count fields would have a different width from the ones the reader
    // expects.
    WmaFexHeaderInputs in = inputsFor(2, wma_ext(audio).fex->maxBands);
    in.countBits = wma_ext(audio).fex->fexBandCountBits;
    test::FexGroupCode first;
    first.explicitBandList = 1;
    first.count = 4;
    first.step = 2;
    first.widths = {2, 90, 9, 7};
    // The first bit says whether all channels join, and then come the bits for the single
    // channels. With 0, 1, 0 channel 1 is left over for the second group.
    first.membership = {0, 1, 0};  // not all: channel 0 joins, channel 1 does not
    test::FexGroupCode second;
    second.bandListFlag = 1;
    second.count = 6;  // the last channel joins without a bit
    WmaBitWriter w;
    test::putGroup(w, in, first);
    test::putGroup(w, in, second);
    ExtReaderRig rig = fexStreamWriterRigOf(w);
    const int32_t list[2] = {0, 1};
    ASSERT_EQ(wma_fex_read_groups(rig.context(), audio, list, 2, 0), kWmaOk);
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
    // The records lie one after another in a flat array of words, one record per channel, so
    // channel 1 starts kWmaExtRecordWords further on.
    const int32_t* r0 = audio.channelExtRecords.data();
    const int32_t* r1 = r0 + kWmaExtRecordWords;
    EXPECT_EQ(r0[kWmaExtWordMultiplierRow], 0);
    EXPECT_EQ(r0[kWmaExtWordBandCount], 4);
    EXPECT_EQ(r1[kWmaExtWordMultiplierRow], 1);
    EXPECT_EQ(r1[kWmaExtWordBandCount], 6);
    EXPECT_EQ(r1[kWmaExtWordBandListFlag], 1);
    // Channel 0 points at multiplier row 0, so the explicit widths of the first group are expected
    // at the start of the row storage. The second group has no list and only its count and flag
    // are checked.
    const int32_t* row = wma_ext(audio).fex->config.multiplierRows.data();
    EXPECT_EQ(std::vector<int32_t>(row, row + 4), first.widths);
}

// --- Band fields ----------------------------------------------------------------------------------------

// Band modes and fields of every mode under preset rows and channel flags (rows 12 and 13 fix the mode
// without a bit), with coded parameters written as 6-bit values, read back by the band readers.
TEST(WmaFexWriterBandFields, ModesAndFieldsReadBack) {
    // Row -1 means no preset, and then the channel flags decide what is coded. From row 0 on the
    // row decides, which is why those cases pass no flags.
    struct Case {
        int32_t presetRow;
        WmaFexChannelFlags flags;
        int32_t optionC;
        WmaFexBandValues values;
    };
    const WmaFexChannelFlags allFlags{1, 1, 1, 1};
    const WmaFexChannelFlags noFlags{};
    // A field that isn't coded has to come back with its default, and the wanted values say so:
    // kWmaFexNormP2, 1 and 0. That is the case for row -1 without flags and for rows 6, 12 and 13.
    // Of the two mode 2 cases with all flags, the one with optionC 0 carries valueB 63, the
    // largest 6-bit value, and the one with optionC 1 expects valueB 0 and the defaults.
    const Case cases[] = {
        {-1, allFlags, 0, {0, 17, 0, kWmaFexNormP1, -1, 1}},
        {-1, allFlags, 0, {1, 40, 0, kWmaFexNormP4, 1, 0}},
        {-1, allFlags, 0, {2, 5, 63, kWmaFexNormP2, -1, 1}},
        {-1, allFlags, 1, {2, 5, 0, kWmaFexNormP2, 1, 0}},
        {-1, noFlags, 0, {0, 33, 0, kWmaFexNormP2, 1, 0}},
        {0, noFlags, 0, {0, 9, 0, kWmaFexNormP4, -1, 1}},
        {0, noFlags, 0, {1, 12, 0, kWmaFexNormP1, 1, 1}},
        {0, noFlags, 0, {2, 1, 2, kWmaFexNormP2, -1, 1}},
        {3, noFlags, 0, {0, 1, 0, kWmaFexNormP4, -1, 1}},
        {6, noFlags, 0, {1, 0, 0, kWmaFexNormP2, 1, 0}},
        {12, noFlags, 0, {0, 21, 0, kWmaFexNormP2, 1, 0}},
        {13, noFlags, 0, {1, 22, 0, kWmaFexNormP2, 1, 0}},
    };
    for (const Case& c : cases) {
        const std::string name =
            "row " + std::to_string(c.presetRow) + " mode " + std::to_string(c.values.mode);
        WmaBitWriter w;
        test::putBandMode(w, c.presetRow, c.flags.modeFlag, c.values.mode);
        test::putBandFields(w, c.presetRow, c.flags, c.optionC, c.values,
                            [](WmaBitWriter& out, int32_t, int32_t value) { test::putBits(out, value, 6); });
        ExtReaderRig rig = fexStreamWriterRigOf(w);
        WmaBitReader& reader = *rig.context().secondBitReader;
        WmaFexBandValues got;
        // The mode has to be read first: its bits come first, and the second reader finds the mode
        // in the same struct.
        ASSERT_EQ(wma_fex_read_band_mode(reader, c.presetRow, c.flags, 0, got.mode), kWmaOk) << name;
        EXPECT_EQ(got.mode, c.values.mode) << name;
        WmaFexParamReader params;
        // The parameter callback draws from the same bit reader as the fixed fields, because coded
        // parameters and plain fields follow each other in one stream. Its 6 bits must match the
        // width used by the writing lambda above.
        params.context = &reader;
        params.read = [](void* r, int32_t, int32_t& value) {
            uint32_t v = 0;
            const int32_t rc = wma_fex_bits(*static_cast<WmaBitReader*>(r), 6, v);
            value = static_cast<int32_t>(v);
            return rc;
        };
        ASSERT_EQ(wma_fex_read_band_params(reader, c.presetRow, c.flags, 0, c.optionC, params, got), kWmaOk)
            << name;
        EXPECT_EQ(got.valueA, c.values.valueA) << name;
        EXPECT_EQ(got.valueB, c.values.valueB) << name;
        EXPECT_EQ(got.param1, c.values.param1) << name;
        EXPECT_EQ(got.param2, c.values.param2) << name;
        EXPECT_EQ(got.param3, c.values.param3) << name;
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount())) << name;
    }
    // The maximum of 30 goes to both the writer and the reader. The counters include 7 and 8, the
    // two sides of a power of two, and the maximum itself.
    for (int32_t counter : {1, 5, 7, 8, 15, 30}) {
        WmaBitWriter w;
        test::putChannelCounter(w, counter, 30);
        ExtReaderRig rig = fexStreamWriterRigOf(w);
        int32_t got = 0;
        ASSERT_EQ(wma_fex_read_channel_counter(*rig.context().secondBitReader, 30, got), kWmaOk);
        EXPECT_EQ(got, counter);
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
    }
}

// --- Scale values -------------------------------------------------------------------------------------

struct ScaleRead {
    int32_t rc = 0;
    std::vector<int32_t> values;
    std::vector<int32_t> modes;
    int32_t valueOffset = 0;
    int32_t consumed = 0;
};

// The group sizes are passed in because the stream doesn't say them, whereas the group modes come
// back from the bits. The sizes must add up to no more than the 64 entries of the buffer. A failed
// read is returned in rc, so callers check that before they look at the values.
ScaleRead readScale(const WmaBitWriter& w, const WmaFexCodeTables& t, const std::vector<int32_t>& sizes,
                    int32_t offsetMode) {
    ExtReaderRig rig = fexStreamWriterRigOf(w);
    // No case writes -999, so an entry the reader skipped shows as a mismatch.
    std::vector<int32_t> values(64, -999), scratch(64, 0);
    WmaFexScaleValues s;
    s.groupCount = static_cast<int32_t>(sizes.size());
    for (size_t g = 0; g < sizes.size(); ++g) s.groupSizes[g] = sizes[g];
    s.capacity = 64;
    s.offsetMode = offsetMode;
    s.values = values.data();
    s.scratch = scratch.data();
    ScaleRead r;
    r.rc = wma_fex_read_scale_values(*rig.context().secondBitReader, &t, s);
    int32_t total = 0;
    for (int32_t n : sizes) total += n;
    r.values.assign(values.begin(), values.begin() + total);
    r.modes.assign(s.modes, s.modes + s.groupCount);
    r.valueOffset = s.valueOffset;
    r.consumed = rig.consumed();
    return r;
}

// Groups of every plain-coder mode, with values that need the escape both ways (130 = fields 31, 31, 3;
// the largest 5-field sum), and the offset form with a negative offset.
TEST(WmaFexWriterScaleValues, PlainCoderGroupsReadBack) {
    const test::StandInFexTables tables;
    struct Case {
        const char* name;
        bool firstValues;
        std::vector<test::FexScaleGroup> groups;
    };
    // In the first table 64 and -32 are the last values without an escape. Beyond them the 5-bit
    // fields add to a base of 65 or, for negative values, 33: 130 is 65 + 65, and -40 is -(33 +
    // 7). Five full fields make 5 * 31 = 155, so the range ends at 220 and -188. The second table
    // reaches from -16 to 15.
    const Case cases[] = {
        {"first table", false, {{kWmaFexGroupFirstTable, {0, -5, 12, 64, -32, 130, -40}}}},
        {"second table after first",
         false,
         {{kWmaFexGroupFirstTable, {3, 3}}, {kWmaFexGroupSecondTable, {-16, 15, 0}}}},
        {"first values",
         true,
         {{kWmaFexGroupFirstValue, {100, -1, 2}},
          {kWmaFexGroupFirstValue, {7, 220}},
          {kWmaFexGroupSecondTable, {4}}}},
        {"largest escape", false, {{kWmaFexGroupFirstTable, {65 + 155, -(155 + 33)}}}},
    };
    for (const Case& c : cases) {
        WmaBitWriter w;
        // The reader isn't told about firstValues, so the stream has to say it; the modes compared
        // below show that it did.
        test::putScaleValuesPlain(w, tables, c.groups, c.firstValues);
        std::vector<int32_t> sizes, want, modes;
        for (const test::FexScaleGroup& g : c.groups) {
            sizes.push_back(static_cast<int32_t>(g.values.size()));
            want.insert(want.end(), g.values.begin(), g.values.end());
            modes.push_back(g.mode);
        }
        const ScaleRead r = readScale(w, tables.tables, sizes, 0);
        ASSERT_EQ(r.rc, kWmaOk) << c.name;
        EXPECT_EQ(r.values, want) << c.name;
        EXPECT_EQ(r.modes, modes) << c.name;
        EXPECT_EQ(r.consumed, static_cast<int32_t>(w.bitCount())) << c.name;
    }
    WmaBitWriter w;
    // The values are given in their final form, not as differences: they lie 0, 3, 12 and -16 away
    // from the offset of -3, and the reader has to add the offset back.
    test::putScaleValuesOffset(w, tables, -3, {-3, 0, 9, -19});
    const ScaleRead r = readScale(w, tables.tables, {4}, 1);
    ASSERT_EQ(r.rc, kWmaOk);
    EXPECT_EQ(r.valueOffset, -3);
    EXPECT_EQ(r.values, (std::vector<int32_t>{-3, 0, 9, -19}));
    EXPECT_EQ(r.consumed, static_cast<int32_t>(w.bitCount()));
}

// What the syntax cannot say is a test error the writer names, not bits that read as something else.
TEST(WmaFexWriterScaleValues, ValuesTheCodeCannotSayAreRefusedByTheWriter) {
    const test::StandInFexTables tables;
    // Shared by the refusals below and never read back, so it doesn't matter whether a refused
    // call has already put some bits into it.
    WmaBitWriter w;
    // 221 would need 156 from the escape fields, one more than the five of them can hold. The 16
    // in the next check is likewise one above the top of the second table.
    EXPECT_THROW(test::putScaleValuesPlain(w, tables, {{kWmaFexGroupFirstTable, {65 + 156}}}, false),
                 test::FexWriteError);
    EXPECT_THROW(test::putScaleValuesPlain(w, tables, {{kWmaFexGroupSecondTable, {16}}}, false),
                 test::FexWriteError);
    EXPECT_THROW(test::endKhzOf(44100, 15000), test::FexWriteError);
    // The first preset table has a code for index 6, which is 14, but none for index 5.
    EXPECT_THROW(test::presetCodeOf(1, 5), test::FexWriteError);
    const WmaFexHeaderInputs in = inputsFor(2, 16);
    // With 16 bands the pair has to be a row of the tables, and 16 with 16 is not one. A plain
    // count, as used for 64 bands, doesn't exist here.
    EXPECT_THROW(test::putPairCode(w, in, 16, 16), test::FexWriteError);
    EXPECT_THROW(test::putPower(w, 3), test::FexWriteError);
}

}  // namespace
}  // namespace codecpack::wma
