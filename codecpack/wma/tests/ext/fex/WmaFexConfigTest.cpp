// Frequency-extension configuration headers: the version-2 groups and full headers, the update part
// selection, the version-3 field mask reader, the update headers and the per-channel flags, read from
// headers that a writer builds bit by bit.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "WmaCodes.h"
#include "WmaExtTestRig.h"
#include "WmaFexConfig.h"
#include "WmaFexConfigWriter.h"
#include "WmaFexMasks.h"
#include "WmaFexWalk.h"

namespace codecpack::wma {
namespace {

using test::ExtReaderRig;
using test::WmaBitWriter;

ExtReaderRig fexConfigRigOf(const WmaBitWriter& w) {
    return ExtReaderRig(w.bytes(), static_cast<int32_t>(w.bitCount()));
}

WmaBitWriter fexConfigBitsOf(const std::string& text) {
    WmaBitWriter w;
    for (char c : text)
        if (c == '0' || c == '1') w.putBit(c == '1' ? 1u : 0u);
    return w;
}

WmaFexHeaderInputs inputs(int32_t version) {
    WmaFexHeaderInputs in;
    in.version = version;
    in.sampleRate = 44100;
    in.maxBands = 16;
    in.countBits = 4;
    return in;
}

// Every prefix of whole bytes shorter than the header must be refused as damaged data, never read
// past the buffer or answer a half-read set.
template <typename Read>
void expectEveryCutRefused(const WmaBitWriter& w, Read read) {
    const size_t full = w.bitCount();
    for (size_t bytes = 0; bytes * 8 < full; ++bytes) {
        std::vector<uint8_t> cut(w.bytes().begin(), w.bytes().begin() + static_cast<long>(bytes));
        ExtReaderRig rig(cut, static_cast<int32_t>(bytes * 8));
        EXPECT_EQ(read(rig), kWmaBadData) << "cut at " << bytes << " bytes of " << full << " bits";
    }
}

// A configuration with room for 16 bands a set, both sets pointed at their halves of the list buffer.
class WmaFexConfigHeaders : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(wma_fex_alloc(config, 16), kWmaOk); }

    WmaFexConfig config;
};

TEST_F(WmaFexConfigHeaders, Version2BaseSetReadsItsGroupsInOrder) {
    WmaFexParamSet want;
    want.altGainScale = 1;
    want.noiseOn = 1;
    want.noiseLevel = 3;
    want.channelOptionA = 2;
    want.channelOptionB = 1;
    want.presetTableSelect = 1;
    want.channelOptionC = 1;
    want.channelOptionD = 2;
    WmaBitWriter w;
    w.putBit(1);                  // alternative gain scale
    test::putGroupA(w, want, 7);  // end 22050 - 7000 - 499
    w.putBit(1);                  // band table select
    w.putBit(0);                  // pair-coded bands
    w.putBit(0);                  // start from base: no
    test::putFrequency(w, 5250);
    w.put(2, 2);                    // step code
    w.put(5, 3);                    // alternative gain scale code
    w.putBit(1);                    // value coding mode 3
    w.put(4, 3);                    // scale code
    test::putPresetCode(w, 1, 14);  // row 6

    const WmaFexHeaderInputs in = inputs(2);
    ExtReaderRig rig = fexConfigRigOf(w);
    WmaFexParamSet& s = config.sets[kWmaFexBaseSet];
    ASSERT_EQ(wma_fex_read_base_v2(rig.context(), in, s), kWmaOk);
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
    EXPECT_EQ(s.altGainScale, 1);
    EXPECT_EQ(s.noiseOn, 1);
    EXPECT_EQ(s.noiseLevel, 3);
    EXPECT_EQ(s.channelOptionA, 2);
    EXPECT_EQ(s.channelOptionB, 1);
    EXPECT_EQ(s.presetTableSelect, 1);
    EXPECT_EQ(s.channelOptionC, 1);
    EXPECT_EQ(s.channelOptionD, 2);
    EXPECT_EQ(s.endHz, 14551);
    EXPECT_EQ(s.bandTableSelect, 1);
    EXPECT_EQ(s.pairCodedBands, 1);
    EXPECT_EQ(s.startFromBase, 0);
    EXPECT_EQ(s.startHz, 5250);
    EXPECT_EQ(s.stepCode, 2);
    EXPECT_EQ(s.altGainScaleCode, 5);
    EXPECT_EQ(s.valueCodingMode, 3);
    EXPECT_EQ(s.scaleCode, 4);
    EXPECT_EQ(s.presetIndex, 6);

    expectEveryCutRefused(w, [&](ExtReaderRig& r) {
        WmaFexParamSet t;
        return wma_fex_read_base_v2(r.context(), in, t);
    });
}

TEST_F(WmaFexConfigHeaders, Version2TileSetWithSecondRangeAndExplicitBandList) {
    WmaFexParamSet want;
    want.presetTableSelect = 0;
    WmaBitWriter w;
    test::putGroupA(w, want, 2);  // end 22050 - 2000 - 499
    w.putBit(0);                  // band table select
    w.putBit(1);                  // band-list form
    w.putBit(0);                  // band list flag
    w.putBit(1);                  // explicit band list
    w.put(2, 5);                  // count - 1 (one bit more with a flag set)
    w.put(0b10, 2);               // band step 2
    // Defaults with step 2 and multipliers 1, 2, 4, 8: 2 2 4 4 8 8 8 8 16 ...
    w.putBit(0);  // band 0: the default, 2
    w.putBit(1);  // band 1: remaining 2, c = -1, v = 5 -> delta 5, width 7
    w.put(5, 4);
    w.putBit(1);  // band 2: remaining 3, c = -2, v = 15 -> delta 14 = c + 16: extended
    w.put(15, 4);
    w.put(0b001, 3);  // two zero bits, then 2 bits 3: delta 14 + 3 + 4 = 21, width 24
    w.put(3, 2);
    w.putBit(1);  // second range
    w.putBit(1);  // band table select 2
    w.put(2, 4);  // second range bands 3
    test::putFrequency(w, 3000);
    w.putBit(1);  // second range mode 3
    test::putFrequency(w, 6000);
    w.putBit(0);       // value coding mode 1
    w.put(2, 3);       // scale code
    w.put(0b1011, 4);  // preset flags

    const WmaFexHeaderInputs in = inputs(2);
    ExtReaderRig rig = fexConfigRigOf(w);
    WmaFexParamSet& s = config.sets[kWmaFexTileSet];
    ASSERT_EQ(wma_fex_read_tile_v2(rig.context(), in, s), kWmaOk);
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
    EXPECT_EQ(s.endHz, 19551);
    EXPECT_EQ(s.explicitBandList, 1);
    EXPECT_EQ(s.pairCodedBands, 0);
    EXPECT_EQ(s.bandCount, 3);
    EXPECT_EQ(s.bandCountAlt, 3);
    EXPECT_EQ(s.bandListParam, 2);
    EXPECT_EQ(std::vector<int32_t>(s.bandList, s.bandList + 3), (std::vector<int32_t>{2, 7, 24}));
    EXPECT_EQ(s.bandList, config.bandListBuffer.data() + 16) << "the tile set's list is the second half";
    EXPECT_EQ(s.bandTableSelect2, 1);
    EXPECT_EQ(s.secondRangeBands, 3);
    EXPECT_EQ(s.secondStartHz, 3000);
    EXPECT_EQ(s.secondRangeMode, 3);
    EXPECT_EQ(s.startHz, 6000);
    EXPECT_EQ(s.valueCodingMode, 1);
    EXPECT_EQ(s.scaleCode, 2);
    EXPECT_EQ(s.presetIndex, -1);
    EXPECT_EQ(s.presetFlags, (std::array<int32_t, 4>{1, 0, 1, 1}));

    expectEveryCutRefused(w, [&](ExtReaderRig& r) {
        WmaFexConfig c;
        wma_fex_alloc(c, 16);
        return wma_fex_read_tile_v2(r.context(), in, c.sets[kWmaFexTileSet]);
    });
}

TEST_F(WmaFexConfigHeaders, ExplicitListCountsAndWidthsAreCheckedBeforeUse) {
    const WmaFexHeaderInputs in = inputs(2);
    // A band-list count above the band capacity would write past the set's half of the buffer.
    {
        WmaBitWriter w = fexConfigBitsOf("1 0 1 11111");  // form, flags 0/1, count 32
        for (int i = 0; i < 64; ++i) w.putBit(0);
        ExtReaderRig rig = fexConfigRigOf(w);
        EXPECT_EQ(wma_fex_read_layout_code_into(rig.context(), in, config.sets[0]), kWmaBadData);
        EXPECT_EQ(config.bandListBuffer[16], 0) << "nothing written into the other set's list";
    }
    // A run of zeros in the extended delta longer than any width: refused, not read on.
    {
        WmaBitWriter w = fexConfigBitsOf("1 1111");  // delta c + 16 with c = 0 (remaining 1)
        for (int i = 0; i < 30; ++i) w.putBit(0);
        w.putBit(1);
        ExtReaderRig rig = fexConfigRigOf(w);
        WmaFexSegments seg;
        int32_t widths[16] = {};
        int32_t any = 0;
        EXPECT_EQ(wma_fex_read_widths(rig.context(), seg, {1, 2, 4, 8}, 1, 1, 1, widths, any), kWmaBadData);
    }
    // Counts beyond the capacity of the segments.
    {
        ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf("0000"));
        WmaFexSegments seg;
        int32_t widths[17] = {};
        int32_t any = 0;
        EXPECT_EQ(wma_fex_read_widths(rig.context(), seg, {1, 2, 4, 8}, 1, 1, 17, widths, any), kWmaBadData);
    }
    // A negative delta: remaining 8 (step 1, plain multipliers 8 from band 8 on), c = -7, v = 0 -> -7.
    {
        WmaFexSegments seg;
        int32_t widths[16] = {};
        int32_t any = 0;
        WmaBitWriter w;
        for (int i = 0; i < 8; ++i) w.putBit(0);  // bands 0-7 at their defaults 1 1 2 2 4 4 4 4
        w.putBit(1);
        w.put(0, 4);
        ExtReaderRig rig = fexConfigRigOf(w);
        ASSERT_EQ(wma_fex_read_widths(rig.context(), seg, {1, 2, 4, 8}, 1, 0, 9, widths, any), kWmaOk);
        EXPECT_EQ(std::vector<int32_t>(widths, widths + 9),
                  (std::vector<int32_t>{1, 1, 2, 2, 4, 4, 4, 4, 1}));
        EXPECT_EQ(any, 1);
    }
}

TEST_F(WmaFexConfigHeaders, BandStepCodes) {
    struct Case {
        const char* bits;
        int32_t step;
        int32_t consumed;
    };
    for (const Case& c : {Case{"0", 1, 1}, Case{"10", 2, 2}, Case{"110", 3, 3}, Case{"111", 4, 3}}) {
        ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf(c.bits));
        int32_t step = 0;
        ASSERT_EQ(wma_fex_read_band_step(rig.context(), step), kWmaOk) << c.bits;
        EXPECT_EQ(step, c.step) << c.bits;
        EXPECT_EQ(rig.consumed(), c.consumed) << c.bits;
    }
}

TEST_F(WmaFexConfigHeaders, UpdatePartSelection) {
    struct Case {
        const char* bits;
        WmaFexParts parts;
        int32_t consumed;
    };
    for (const Case& c :
         {Case{"00", {true, true, true, true}, 2}, Case{"01", {false, true, false, false}, 2},
          Case{"101", {false, false, false, true}, 3}, Case{"100", {false, false, true, false}, 3},
          Case{"110", {false, true, true, false}, 3}, Case{"111", {false, true, true, true}, 3}}) {
        ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf(c.bits));
        WmaFexParts p;
        ASSERT_EQ(wma_fex_read_part_selection(rig.context(), p), kWmaOk) << c.bits;
        EXPECT_EQ(p.groupA, c.parts.groupA) << c.bits;
        EXPECT_EQ(p.layout, c.parts.layout) << c.bits;
        EXPECT_EQ(p.startRange, c.parts.startRange) << c.bits;
        EXPECT_EQ(p.values, c.parts.values) << c.bits;
        EXPECT_EQ(rig.consumed(), c.consumed) << c.bits;
    }
}

// A full version-3 base header: every field of the mask, in field order.
WmaBitWriter fullV3Base() {
    WmaBitWriter w;
    w.put(5, 3);                  // 0 scale code
    w.put(0b11, 2);               // 1 preset select 2
    w.put(0b11000, 5);            // 2 preset code 24 -> row 5
    w.putBit(1);                  // 3 option C
    w.put(3, 2);                  // 4 option D
    w.put(1, 2);                  // 5 option A
    w.put(2, 2);                  // 6 option B
    w.put(0b110, 3);              // 7 noise on, level 3
    w.putBit(1);                  // 8 shared channel parameters
    w.putBit(1);                  // 9 coding mode 3
    w.putBit(0);                  // 10 band table select
    w.put(0b0, 1);                // 11 pair code ...
    w.put(13, 4);                 //    ... 13 switches to pair table 1
    w.put(2, 3);                  //    row 2 of it: 3/3
    test::putFrequency(w, 4500);  // 12 start
    test::putFrequency(w, 4000);  // 13 end = 22050 - 4000
    w.putBit(1);                  // 14 extra flag
    w.putBit(0);                  // 15 start from base
    w.put(6, 3);                  // 16 step code
    w.put(3, 3);                  // 17 second step code
    w.putBit(1);                  // 18 start keep
    w.put(0b11, 2);               // 19 step mode 2
    w.put(0b1011, 4);             // 20 alternative gain scale, code 3
    // 21: updatable fields 5, 12, 13 (bit k read k-th)
    for (int k = 0; k < 21; ++k) w.putBit(k == 5 || k == 12 || k == 13);
    w.put(0b010, 3);  // 22: of 5, 12, 13 only 12 comes with every update
    return w;
}

TEST(WmaFexConfigFields, FullVersion3HeaderReadsEveryFieldInOrder) {
    const WmaBitWriter w = fullV3Base();
    const WmaFexHeaderInputs in = inputs(3);
    ExtReaderRig rig = fexConfigRigOf(w);
    WmaFexParamSet s;
    ASSERT_EQ(wma_fex_read_fields(rig.context(), in, false, WmaFexFieldKind::kFull, s), kWmaOk);
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
    EXPECT_EQ(s.scaleCode, 5);
    EXPECT_EQ(s.presetTableSelect, 2);
    EXPECT_EQ(s.presetIndex, 5);
    EXPECT_EQ(s.channelOptionC, 1);
    EXPECT_EQ(s.channelOptionD, 3);
    EXPECT_EQ(s.channelOptionA, 1);
    EXPECT_EQ(s.channelOptionB, 2);
    EXPECT_EQ(s.noiseOn, 1);
    EXPECT_EQ(s.noiseLevel, 3);
    EXPECT_EQ(s.sharedChannelParams, 1);
    EXPECT_EQ(s.valueCodingMode, 3);
    EXPECT_EQ(s.pairCodedBands, 1);
    EXPECT_EQ(s.bandCount, 3);
    EXPECT_EQ(s.bandCountAlt, 3);
    EXPECT_EQ(s.startHz, 4500);
    EXPECT_EQ(s.endHz, 22050 - 4000);
    EXPECT_EQ(s.extraFlag, 1);
    EXPECT_EQ(s.startFromBase, 0);
    EXPECT_EQ(s.stepCode, 6);
    EXPECT_EQ(s.secondStepCode, 3);
    EXPECT_EQ(s.startKeep, 1);
    EXPECT_EQ(s.stepMode, 2);
    EXPECT_EQ(s.altGainScale, 1);
    EXPECT_EQ(s.altGainScaleCode, 3);
    EXPECT_EQ(s.updatableFields, (1u << 5) | (1u << 12) | (1u << 13));
    EXPECT_EQ(s.updatedFields, 1u << 12);

    expectEveryCutRefused(w, [&](ExtReaderRig& r) {
        WmaFexParamSet t;
        return wma_fex_read_fields(r.context(), in, false, WmaFexFieldKind::kFull, t);
    });
}

TEST(WmaFexConfigFields, UpdateKindsReadOnlyTheirFieldsWithTheUpdateSyntax) {
    const WmaFexHeaderInputs in = inputs(3);
    WmaFexParamSet base;
    base.updatableFields = (1u << 5) | (1u << 12) | (1u << 13);
    base.updatedFields = 1u << 12;
    base.startHz = 4500;
    base.endHz = 18050;
    struct Case {
        const char* name;
        WmaFexFieldKind kind;
        std::string bits;
        int32_t startHz;
        int32_t endHz;
        int32_t optionA;
    };
    const Case cases[] = {
        // Every update: only the start, 01 + d 1 + sign 1 -> -500 Hz.
        {"every update, delta", WmaFexFieldKind::kEveryUpdate, "01 01 1", 4000, 18050, 0},
        {"every update, unchanged", WmaFexFieldKind::kEveryUpdate, "00", 4500, 18050, 0},
        // Updatable but not every time: option A, then the end: 1 + a new code (5000 -> 22050 - 5000).
        {"updatable", WmaFexFieldKind::kUpdatable, "11 1 101 0", 4500, 17050, 3},
        {"updatable, end delta up", WmaFexFieldKind::kUpdatable, "00 01 11 0", 4500, 19050, 0},
    };
    for (const Case& c : cases) {
        ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf(c.bits));
        WmaFexParamSet s = base;
        ASSERT_EQ(wma_fex_read_fields(rig.context(), in, false, c.kind, s), kWmaOk) << c.name;
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(fexConfigBitsOf(c.bits).bitCount())) << c.name;
        EXPECT_EQ(s.startHz, c.startHz) << c.name;
        EXPECT_EQ(s.endHz, c.endHz) << c.name;
        EXPECT_EQ(s.channelOptionA, c.optionA) << c.name;
    }
    // With no updatable field the per-update mask takes no bit at all.
    {
        ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf("1111"));
        WmaFexParamSet s;
        ASSERT_EQ(wma_fex_read_fields(rig.context(), in, false, WmaFexFieldKind::kUpdated, s), kWmaOk);
        EXPECT_EQ(rig.consumed(), 0);
    }
    // A start moved below 0 is damaged data.
    {
        ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf("01 11 1"));
        WmaFexParamSet s = base;
        s.startHz = 500;
        EXPECT_EQ(wma_fex_read_fields(rig.context(), in, false, WmaFexFieldKind::kEveryUpdate, s),
                  kWmaBadData);
    }
    // The layout in update mode: 1 -> band-list form; 01 -> the pair code; 00 -> unchanged.
    {
        WmaFexParamSet s;
        s.updatableFields = s.updatedFields = 1u << 11;
        s.bandCount = s.bandCountAlt = 9;
        for (const auto& [bits, count, alt] :
             {std::tuple{"00", 9, 9}, std::tuple{"01 0011", 5, 5}, std::tuple{"1 00 0100", 5, 5}}) {
            ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf(bits));
            WmaFexParamSet t = s;
            ASSERT_EQ(wma_fex_read_fields(rig.context(), in, false, WmaFexFieldKind::kEveryUpdate, t), kWmaOk)
                << bits;
            EXPECT_EQ(t.bandCount, count) << bits;
            EXPECT_EQ(t.bandCountAlt, alt) << bits;
            EXPECT_EQ(rig.consumed(), static_cast<int32_t>(fexConfigBitsOf(bits).bitCount())) << bits;
        }
    }
}

TEST(WmaFexConfigFields, TileSetsUseTheirOwnFieldsAndSkipTheBaseOnes) {
    WmaFexHeaderInputs in = inputs(3);
    // Fields 15-18 of a tile set, then the masks (19 and 20 do not exist there).
    WmaFexParamSet s;
    s.updatableFields = s.updatedFields = 0x7FFFF;  // fields 0-18
    s.updatableFields |= (1u << 19) | (1u << 20);
    s.updatedFields = (1u << 15) | (1u << 16) | (1u << 17) | (1u << 18) | (1u << 19) | (1u << 20);
    s.secondRangeBands = 4;
    s.secondStartHz = 16050;
    // Without carried tiles coded the band count update reads nothing and clears the count.
    {
        ExtReaderRig rig =
            fexConfigRigOf(fexConfigBitsOf("1 00 1"));  // select 2, second start unchanged, mode 3
        WmaFexParamSet t = s;
        in.fexCarryCoded = 0;
        ASSERT_EQ(wma_fex_read_fields(rig.context(), in, true, WmaFexFieldKind::kEveryUpdate, t), kWmaOk);
        EXPECT_EQ(rig.consumed(), 4);
        EXPECT_EQ(t.bandTableSelect2, 1);
        EXPECT_EQ(t.secondRangeBands, 0);
        EXPECT_EQ(t.secondStartHz, 16050);
        EXPECT_EQ(t.secondRangeMode, 3);
    }
    // With them: 0 keeps the count, 1 and 4 bits give a new one.
    for (const auto& [bits, bands] : {std::tuple{"0 0 00 0", 4}, std::tuple{"0 1 0101 00 0", 6}}) {
        ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf(bits));
        WmaFexParamSet t = s;
        in.fexCarryCoded = 1;
        ASSERT_EQ(wma_fex_read_fields(rig.context(), in, true, WmaFexFieldKind::kEveryUpdate, t), kWmaOk)
            << bits;
        EXPECT_EQ(t.secondRangeBands, bands) << bits;
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(fexConfigBitsOf(bits).bitCount())) << bits;
    }
}

TEST(WmaFexConfigChannels, FlagsAreReadForTheFirstChannelAndCopied) {
    int32_t records[3 * kWmaExtRecordWords] = {};
    const int32_t list[2] = {2, 0};
    struct Case {
        const char* name;
        int32_t select;
        std::array<int32_t, 4> announce;
        const char* bits;
        std::array<int32_t, 4> flags;  // mode, scale, sign, param
    };
    for (const Case& c : {Case{"mode and sign", 0, {1, 0, 1, 0}, "10", {1, 0, 0, 0}},
                          Case{"all four", 0, {1, 1, 1, 1}, "0110", {0, 1, 1, 0}},
                          Case{"none", 0, {0, 0, 0, 0}, "", {0, 0, 0, 0}},
                          Case{"preset", 1, {0, 0, 0, 0}, "", {1, 1, 1, 1}}}) {
        WmaFexParamSet s;
        s.presetTableSelect = c.select;
        s.presetFlags = c.announce;
        for (int32_t& r : records) r = 7;
        ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf(c.bits));
        ASSERT_EQ(wma_fex_read_channel_flags(rig.context(), s, records, list, 2, 3), kWmaOk) << c.name;
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(std::string(c.bits).size())) << c.name;
        for (int32_t ch : {2, 0}) {
            const int32_t* r = records + kWmaExtRecordWords * ch;
            EXPECT_EQ(r[kWmaExtWordModeFlag], c.flags[0]) << c.name;
            EXPECT_EQ(r[kWmaExtWordScaleFlag], c.flags[1]) << c.name;
            EXPECT_EQ(r[kWmaExtWordSignFlag], c.flags[2]) << c.name;
            EXPECT_EQ(r[kWmaExtWordParamFlag], c.flags[3]) << c.name;
        }
        EXPECT_EQ(records[kWmaExtRecordWords * 1 + kWmaExtWordModeFlag], 7) << "channel 1 is not listed";
    }
    const int32_t bad[1] = {3};
    ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf("1111"));
    EXPECT_EQ(wma_fex_read_channel_flags(rig.context(), WmaFexParamSet{}, records, bad, 1, 3), kWmaBadData);
}

// The update of a configuration's sets: besides the configuration, the header state kept across
// frames, the records of two channels (both taking part) and what the update hands on.
class WmaFexConfigUpdates : public WmaFexConfigHeaders {
protected:
    // The base set's update read from `rig` for a subframe of `size`, with the first `channels`
    // channels taking part.
    int32_t updateBase(ExtReaderRig& rig, int32_t version, int32_t size, int32_t channels) {
        return wma_fex_update_base(rig.context(), inputs(version), config, state, size, records, list,
                                   channels, channels, out);
    }

    WmaFexParamSet& fexConfigBaseSet() { return config.sets[kWmaFexBaseSet]; }

    WmaFexUpdateState state;
    int32_t records[2 * kWmaExtRecordWords] = {};
    const int32_t list[2] = {0, 1};
    WmaFexUpdate out;
};

TEST_F(WmaFexConfigUpdates, Version2BaseUpdateReadsFlagsStartAndTheFrameLayout) {
    WmaFexParamSet& s = fexConfigBaseSet();
    s.presetFlags = {1, 0, 1, 0};
    s.startHz = 11025;
    s.pairCodedBands = 1;
    // No new parts; the subframe flag 1; mode flag 1, sign flag 0; the frame's pair code 3 -> 5/5.
    ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf("0 1 10 0011"));
    ASSERT_EQ(updateBase(rig, 2, 2048, 2), kWmaOk);
    EXPECT_EQ(rig.consumed(), 8);
    EXPECT_EQ(state.configPending, 0);
    EXPECT_EQ(out.subframeDone, 1);
    EXPECT_EQ(out.paramChannels, 2);
    EXPECT_EQ(out.startBin, 1024);
    EXPECT_EQ(s.bandCount, 5);
    EXPECT_EQ(records[kWmaExtRecordWords + kWmaExtWordModeFlag], 1);

    // A start from the base that is not kept sends no subframe flag.
    s.startFromBase = 1;
    s.startKeep = 0;
    ExtReaderRig rig2 = fexConfigRigOf(fexConfigBitsOf("10 0011"));
    ASSERT_EQ(updateBase(rig2, 2, 2048, 2), kWmaOk);
    EXPECT_EQ(rig2.consumed(), 6);
    EXPECT_EQ(out.subframeDone, -1);
}

TEST_F(WmaFexConfigUpdates, AlternativeGainsTakeOverUntilTheNextConfiguration) {
    WmaFexParamSet& s = fexConfigBaseSet();
    s.altGainScale = 1;
    s.altGainScaleCode = 2;
    s.scaleCode = 1;
    // Pending: no parts; then the alternative-gain bit.
    ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf("0 1"));
    ASSERT_EQ(updateBase(rig, 2, 1024, 1), kWmaOk);
    EXPECT_EQ(out.altGain, 1);
    EXPECT_EQ(config.altGainActive, 1);
    EXPECT_EQ(config.altGainUnit, 936);
    EXPECT_EQ(config.altRangeUnit, 32);
    EXPECT_EQ(rig.consumed(), 2);
    // Once on, later frames run the alternative form without a bit.
    ExtReaderRig rig2 = fexConfigRigOf(fexConfigBitsOf("1111"));
    ASSERT_EQ(updateBase(rig2, 2, 1024, 1), kWmaOk);
    EXPECT_EQ(out.altGain, 1);
    EXPECT_EQ(rig2.consumed(), 0);
    // A new configuration switches it off again.
    state.configPending = 1;
    s.startFromBase = 1;
    s.startKeep = 0;
    s.presetTableSelect = 1;
    ExtReaderRig rig3 = fexConfigRigOf(fexConfigBitsOf("0 0 0011"));
    ASSERT_EQ(updateBase(rig3, 2, 1024, 1), kWmaOk);
    EXPECT_EQ(out.altGain, 0);
    EXPECT_EQ(config.altGainActive, 0);
}

TEST_F(WmaFexConfigUpdates, Version3BaseUpdateReadsTheMaskedFields) {
    WmaFexParamSet& s = fexConfigBaseSet();
    s.updatableFields = (1u << 8) | (1u << 12);
    s.updatedFields = 1u << 12;
    s.presetTableSelect = 1;
    s.startHz = 5000;
    // Pending, 0 -> the updatable fields (shared parameters 1); then every update: start + 500 Hz.
    ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf("0 1 01 01 0"));
    ASSERT_EQ(updateBase(rig, 3, 1024, 2), kWmaOk);
    EXPECT_EQ(rig.consumed(), 7);
    EXPECT_EQ(s.sharedChannelParams, 1);
    EXPECT_EQ(s.startHz, 5500);
    EXPECT_EQ(out.paramChannels, 1);
    EXPECT_EQ(out.startBin, 1024 * 5500 * 2 / 44100);
    EXPECT_EQ(records[kWmaExtRecordWords + kWmaExtWordSignFlag], 1) << "a preset sets every flag";

    // A full header in the pending update: the per-update fields are not read again.
    state.configPending = 1;
    WmaBitWriter w = fexConfigBitsOf("1 1");
    const WmaBitWriter full = fullV3Base();
    for (size_t i = 0; i < full.bitCount(); ++i) w.putBit((full.bytes()[i / 8] >> (7 - i % 8)) & 1u);
    w.putBit(1);  // the alternative-gain bit (the full header switched it on)
    ExtReaderRig rig2 = fexConfigRigOf(w);
    ASSERT_EQ(updateBase(rig2, 3, 1024, 2), kWmaOk);
    EXPECT_EQ(out.fullHeader, 1);
    EXPECT_EQ(out.altGain, 1);
    EXPECT_EQ(rig2.consumed(), static_cast<int32_t>(w.bitCount()));
}

TEST_F(WmaFexConfigUpdates, TileUpdatesCheckTheBandCapacityAndTheStart) {
    struct Case {
        const char* name;
        int32_t version;
        std::string bits;
        int32_t secondRangeBands;
        int32_t startHz;
        int32_t rc;
        int32_t bandCount;
        int32_t endStartHz;
        int32_t shared;
    };
    const Case cases[] = {
        // Version 2: layout part only (band table 0, band-list form, count 16), 16 + 1 > 16 bands.
        {"v2 too many bands", 2, "1 01 0 1 00 1111", 1, 1000, kWmaBadData, 16, 1000, 0},
        {"v2 layout fits", 2, "1 01 0 1 00 1110 0 1", 1, 1000, kWmaOk, 15, 1000, 1},
        // No parts; a start delta of -1000 Hz from 500 is below 0.
        {"v2 start below 0", 2, "0 1 11 1", 0, 500, kWmaBadData, 4, 0, 0},
        {"v2 start delta", 2, "0 1 10 0 0", 0, 500, kWmaOk, 4, 1000, 0},
        // Version 3: 0 -> the updatable fields (here the shared-parameters flag).
        {"v3 updatable", 3, "0 1", 0, 500, kWmaOk, 4, 500, 1},
    };
    for (const Case& c : cases) {
        // Each case starts from a configuration of its own.
        config = WmaFexConfig{};
        ASSERT_EQ(wma_fex_alloc(config, 16), kWmaOk);
        WmaFexParamSet& s = config.sets[kWmaFexTileSet];
        s.secondRangeBands = c.secondRangeBands;
        s.startHz = c.startHz;
        s.bandCount = 4;
        s.updatableFields = 1u << 8;
        ExtReaderRig rig = fexConfigRigOf(fexConfigBitsOf(c.bits));
        out = WmaFexUpdate{};
        EXPECT_EQ(wma_fex_update_tile(rig.context(), inputs(c.version), config, 2, out), c.rc) << c.name;
        EXPECT_EQ(s.bandCount, c.bandCount) << c.name;
        if (c.rc != kWmaOk) continue;
        EXPECT_EQ(s.startHz, c.endStartHz) << c.name;
        EXPECT_EQ(s.sharedChannelParams, c.shared) << c.name;
        EXPECT_EQ(out.paramChannels, c.shared != 0 ? 1 : 2) << c.name;
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(fexConfigBitsOf(c.bits).bitCount())) << c.name;
    }
    // A tile without new parameters takes its start from the tile set and drops the alternative gains.
    config = WmaFexConfig{};
    ASSERT_EQ(wma_fex_alloc(config, 16), kWmaOk);
    config.sets[kWmaFexTileSet].startHz = 11025;
    config.altGainActive = 1;
    EXPECT_EQ(wma_fex_reuse_tile(inputs(3), config, 512), 256);
    EXPECT_EQ(config.altGainActive, 0);
}

TEST_F(WmaFexConfigUpdates, BufferHalvesAndRefusedCapacities) {
    config = WmaFexConfig{};
    ASSERT_EQ(wma_fex_alloc(config, 64), kWmaOk);
    EXPECT_EQ(config.bandListBuffer.size(), 128u);
    EXPECT_EQ(config.sets[0].bandList, config.bandListBuffer.data());
    EXPECT_EQ(config.sets[1].bandList, config.bandListBuffer.data() + 64);
    EXPECT_NE(wma_fex_alloc(config, 0), kWmaOk);
}

}  // namespace
}  // namespace codecpack::wma
