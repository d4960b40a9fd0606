// Applying a frequency-extension parameter set on a real decoder's audio object: what the set gives the
// state and the channel records, the limits of the rebuilt range, the start taken from the coefficient
// mask, the band lists of a channel and the third list, the significance test and the mask count.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexApply.h"
#include "WmaFexMaskRows.h"
#include "WmaFexMasks.h"
#include "WmaFexPrepare.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

// Extension modes by the top bits of the advanced options: 0x2000 mode 2, 0x4000 mode 3.
std::unique_ptr<test::CoreRig> fexApplyDecoder(uint16_t options, uint16_t channels = 2) {
    // Builds a complete decoder for each caller, so no state leaks from one case to the next. A
    // failed build is reported with EXPECT, since ASSERT cannot be used in a function that returns
    // a value, and the rig is returned all the same.
    test::ProStreamParams params;
    params.channels = channels;
    params.channelMask = channels == 2 ? 3 : 4;
    test::FormatParams format = test::proFormat(params);
    format.advancedOptions = options;
    auto rig = std::make_unique<test::CoreRig>(format);
    EXPECT_EQ(rig->build(), kWmaOk);
    return rig;
}

// The records of all channels lie in one array, kWmaExtRecordWords apart. The pointer goes into
// the decoder's own storage, so writes through it are what the tested functions read; the channel
// number is not checked.
int32_t* record(WmaAudioObject& audio, int32_t c) {
    return audio.channelExtRecords.data() + static_cast<size_t>(c) * kWmaExtRecordWords;
}

// Both channels in the subframe, taking part, with subframes of `size`.
void subframe(WmaAudioObject& audio, int32_t size, std::vector<int32_t> coded = {1, 1}) {
    // Always lists two channels, so `coded` needs two entries. An entry of 0 keeps the channel in
    // the subframe but out of the frequency extension.
    audio.subframeChannelCount = 2;
    for (int32_t ch = 0; ch < 2; ++ch) {
        audio.subframeChannels.data()[ch] = static_cast<int16_t>(ch);
        wma_ext(audio).channels[ch].fexCoded = coded[static_cast<size_t>(ch)];
        audio.channelStates[ch].subframeSize = static_cast<int16_t>(size);
    }
}

TEST(WmaFexApply, ParameterSetReachesTheStateAndTheTakingPartRecords) {
    auto rig = fexApplyDecoder(0x4000);
    WmaAudioObject& audio = *rig->audio();
    // The state exists only if the options asked for the extension, and the next line dereferences
    // it, hence an assertion that stops the test.
    ASSERT_NE(wma_ext(audio).fex, nullptr);
    WmaFexState& fex = *wma_ext(audio).fex;
    ASSERT_EQ(fex.maxBands, 16);
    // This is also the length of one multiplier row, which the offset of 16 further down depends
    // on.
    subframe(audio, 1024, {1, 0});
    fex.extensionEnd = 1024;
    // Sends channel 0's explicit list to the second row. Using row 0 would not show whether the
    // row number is honoured.
    record(audio, 0)[kWmaExtWordMultiplierRow] = 1;
    WmaFexParamSet& s = fex.config.sets[kWmaFexBaseSet];
    s.explicitBandList = 1;
    s.bandListFlag = 0;
    s.bandCount = 3;
    s.bandCountAlt = 2;
    s.bandList[0] = 2;
    s.bandList[1] = 7;
    s.bandList[2] = 24;
    s.bandTableSelect = 1;
    s.scaleCode = 2;
    s.noiseOn = 1;
    s.noiseLevel = 2;
    s.endHz = 11025;
    s.secondStartHz = 6000;
    s.channelOptionA = 3;
    s.channelOptionB = 1;
    s.channelOptionC = 1;
    s.channelOptionD = 2;
    s.startKeep = 1;
    s.stepCode = 1;
    s.secondStepCode = 0;
    s.stepMode = 1;
    s.secondRangeBands = 5;
    s.valueCodingMode = 3;
    // All inputs have to be in place before this call: it reads the set, the subframe list, the
    // fexCoded flags and extensionEnd, and the checks below look only at what it left behind.
    ASSERT_EQ(wma_fex_apply_config(audio, kWmaFexBaseSet), kWmaOk);

    const int32_t* r0 = record(audio, 0);
    EXPECT_EQ(r0[kWmaExtWordExplicitList], 1);
    EXPECT_EQ(r0[kWmaExtWordOptionA], 3);
    EXPECT_EQ(r0[kWmaExtWordOptionB], 1);
    EXPECT_EQ(r0[kWmaExtWordOptionC], 1);
    EXPECT_EQ(r0[kWmaExtWordOptionD], 2);
    EXPECT_EQ(r0[kWmaExtWordBandCount], 3);
    EXPECT_EQ(r0[kWmaExtWordBandCountAlt], 2);
    EXPECT_EQ(record(audio, 1)[kWmaExtWordBandCount], 0) << "channel 1 does not take part";
    // Row 1 starts 16 entries in, one row of maxBands. Only the first three entries are compared,
    // as bandCount is 3.
    const int32_t* row1 = fex.config.multiplierRows.data() + 16;
    EXPECT_EQ(std::vector<int32_t>(row1, row1 + 3), (std::vector<int32_t>{2, 7, 24}));
    EXPECT_EQ(fex.limits.multipliersB, (std::array<int32_t, 4>{2, 3, 4, 5}));
    EXPECT_EQ(fex.limits.multipliersC, (std::array<int32_t, 4>{1, 2, 4, 8}));
    EXPECT_EQ(fex.rangeUnit, 64);
    EXPECT_EQ(fex.rangeLevels, 64);
    EXPECT_EQ(fex.allowShortSource, 1);
    EXPECT_EQ(fex.limits.sourceShiftKHz, 2);
    // The start given in Hz is passed on unchanged; it is turned into a bin only when the third
    // list is laid out.
    EXPECT_EQ(fex.limits.thirdRangeHz, 6000);
    EXPECT_EQ(fex.ownStartMode, 1);
    EXPECT_EQ(fex.mirrorMode, 1);
    EXPECT_EQ(fex.holesOnlyB, 1);
    // Version 3 regions: 150 * 2 Hz and 150 Hz over 1024 bins of 22050 Hz, at least 2.
    EXPECT_EQ(fex.regionRunSet, 1);
    // Both results are cut down, not rounded: 300 * 1024 / 22050 = 13.9 gives 13, and 150 * 1024 /
    // 22050 = 6.97 gives 6.
    EXPECT_EQ(fex.bands.regionMinRun, 13);
    EXPECT_EQ(fex.bands.regionMaxWidth, 6);
    EXPECT_EQ(fex.bands.regionPolicy, 1);
    // 11025 Hz is half of the 22050 Hz that 1024 bins cover, so the range ends at bin 512.
    EXPECT_EQ(fex.bands.rangeEnd, 512);
    EXPECT_EQ(fex.limits.thirdCountRequest, 5);
    EXPECT_EQ(fex.limits.valueCodingMode, 3);
}

TEST(WmaFexApply, RegionRunsFollowTheVersionAndThePath) {
    // The last two fields tell apart a run length that was set from one left alone: with runSet 0
    // the minimum stays 0, as on the tile path or when the start comes from the base. Setting
    // startKeep brings the stream's step code back into force, with 13 again.
    struct Case {
        const char* name;
        uint16_t options;
        int32_t stepCode;
        int32_t fromBase;
        int32_t startFromBase;
        int32_t startKeep;
        int32_t minRun;
        int32_t runSet;
    };
    for (const Case& c :
         {Case{"v2 code 2", 0x2000, 2, 0, 0, 0, 13, 1}, Case{"v2 code 0", 0x2000, 0, 0, 0, 0, 1, 1},
          Case{"v2 code 5", 0x2000, 5, 0, 0, 0, 2, 1}, Case{"tile path", 0x2000, 2, 1, 0, 0, 0, 0},
          Case{"start from the base", 0x2000, 2, 0, 1, 0, 0, 0},
          Case{"kept start", 0x2000, 2, 0, 1, 1, 13, 1}}) {
        // A new decoder for every case matters here, because a run length left by an earlier case
        // would hide that the call did not set one.
        auto rig = fexApplyDecoder(c.options);
        WmaAudioObject& audio = *rig->audio();
        WmaFexState& fex = *wma_ext(audio).fex;
        subframe(audio, 1024);
        fex.extensionEnd = 1024;
        // fromBase belongs to the state and is set directly, while startFromBase is part of the
        // parameter set and reaches the state through the call.
        fex.fromBase = c.fromBase;
        WmaFexParamSet& s = fex.config.sets[kWmaFexBaseSet];
        s.stepCode = c.stepCode;
        s.startFromBase = c.startFromBase;
        s.startKeep = c.startKeep;
        ASSERT_EQ(wma_fex_apply_config(audio, kWmaFexBaseSet), kWmaOk) << c.name;
        EXPECT_EQ(fex.bands.regionMinRun, c.minRun) << c.name;
        EXPECT_EQ(fex.regionRunSet, c.runSet) << c.name;
    }
}

TEST(WmaFexApply, RefusedSetsAndThirdListClips) {
    // With the channel extension only the subframe's first channel may take part.
    {
        auto rig = fexApplyDecoder(0x4000);
        WmaAudioObject& audio = *rig->audio();
        subframe(audio, 1024);
        // Both channels take part, so the second one breaks the rule as soon as the channel
        // extension is on.
        audio.chexOn = 1;
        EXPECT_EQ(wma_fex_apply_config(audio, kWmaFexBaseSet), kWmaBadData);
        audio.chexOn = 0;
    }
    // An explicit list for a row the decoder does not hold, or longer than the band capacity.
    for (const auto& [row, count] : {std::pair{2, 3}, std::pair{-1, 3}, std::pair{0, 17}}) {
        auto rig = fexApplyDecoder(0x4000);
        WmaAudioObject& audio = *rig->audio();
        subframe(audio, 1024);
        // Each case breaks one limit only. Two channels have rows 0 and 1, so rows 2 and -1 fail
        // with a good count of 3, and row 0 fails with 17 bands against a capacity of 16.
        record(audio, 0)[kWmaExtWordMultiplierRow] = row;
        WmaFexParamSet& s = wma_ext(audio).fex->config.sets[kWmaFexTileSet];
        s.explicitBandList = 1;
        s.bandCount = count;
        EXPECT_EQ(wma_fex_apply_config(audio, kWmaFexTileSet), kWmaBadData) << row << " " << count;
    }
    // Carried tiles of a frame with a skipped carried tile clip the third list.
    struct Case {
        uint32_t flags;
        int32_t clipA;
        int32_t clipB;
    };
    // Bit 0x2000 is needed for either clip, and 0x100 beside it selects clip A instead of B. On
    // its own 0x100 clips nothing.
    for (const Case& c : {Case{0x2000 | 0x100, 1, 0}, Case{0x2000, 0, 1}, Case{0x100, 0, 0}}) {
        auto rig = fexApplyDecoder(0x4000);
        WmaAudioObject& audio = *rig->audio();
        subframe(audio, 1024);
        WmaExtTile tile;
        tile.flags = c.flags;
        // The tile lives on the stack and is destroyed before the rig, so the pointer is reset at
        // the end of the loop body; otherwise the decoder would be torn down while pointing at a
        // dead object.
        wma_ext(audio).fex->fexTile = &tile;
        wma_ext(audio).fex->fromBase = 1;
        // The same in all three cases, so the difference in the results comes from the tile's
        // flags alone.
        wma_ext(audio).fex->limits.fexCarrySkipped = 1;
        ASSERT_EQ(wma_fex_apply_config(audio, kWmaFexTileSet), kWmaOk);
        EXPECT_EQ(wma_ext(audio).fex->limits.thirdClipA, c.clipA) << c.flags;
        EXPECT_EQ(wma_ext(audio).fex->limits.thirdClipB, c.clipB) << c.flags;
        wma_ext(audio).fex->fexTile = nullptr;
    }
}

void fexApplySetBits(uint8_t* row, int32_t from, int32_t to) {
    // Bit i is bit i % 8 of byte i / 8, lowest first, and `to` is excluded: 0 to 10 gives the
    // bytes 0xFF and 0x03. Bits are only added, so the row has to be cleared beforehand.
    for (int32_t i = from; i < to; ++i) row[i / 8] = static_cast<uint8_t>(row[i / 8] | (1u << (i % 8)));
}

TEST(WmaFexApply, Version3StartFollowsTheFilteredMaskWithAFloor) {
    // The start is the first hole in the mask, raised to the floor if it lies below it. With 400
    // coded bins the floor is min(185, 200) = 185, with 300 it is min(185, 150) = 150, and with 0
    // it has no effect. In mirror mode the hole at 700 is not used and the result is 100 / 2 = 50.
    struct Case {
        const char* name;
        int32_t presentTo;  // coefficients present at 0..presentTo-1
        int32_t maxCodedBin;
        int32_t mirror;
        int32_t start;
    };
    // Floor: min(1024 * 4000 / 22050 = 185, maxCodedBin / 2).
    for (const Case& c : {Case{"first hole", 100, 0, 0, 100}, Case{"floor above the hole", 100, 400, 0, 185},
                          Case{"half the coded bins", 100, 300, 0, 150}, Case{"no hole", 1024, 0, 0, 1024},
                          Case{"mirror mode", 700, 100, 1, 50}}) {
        auto rig = fexApplyDecoder(0x4000);
        WmaAudioObject& audio = *rig->audio();
        WmaFexState& fex = *wma_ext(audio).fex;
        subframe(audio, 1024);
        ASSERT_NE(audio.channelStates[0].coefficients, nullptr);
        // The masks must be cleared first, since the helper below cannot remove bits that are
        // already set.
        wma_fex_clear_masks(audio);
        fexApplySetBits(wma_ext(audio).fexMasks.data(), 0, c.presentTo);
        record(audio, 0)[kWmaExtWordGroupId] = -1;
        fex.blockSize = 1024;
        fex.bands.regionMinRun = 13;
        fex.limits.maxCodedBin = c.maxCodedBin;
        fex.mirrorMode = c.mirror;
        fex.maskedMode = 0;
        // An arbitrary value that is easy to recognise. Together with the mask mode and the
        // minimum run it is checked after the call, which must hand all three back as it found
        // them.
        fex.noGroup = 5;
        EXPECT_EQ(wma_fex_start_v3(audio, 0), c.start) << c.name;
        EXPECT_EQ(fex.maskedMode, 0) << c.name;
        EXPECT_EQ(fex.noGroup, 5) << c.name;
        EXPECT_EQ(fex.bands.regionMinRun, 13) << c.name;
    }
}

TEST(WmaFexApply, BandLimitsByStartRule) {
    // The first seven fields are inputs and the last five are the expected range and region. The
    // region fields stay 0 whenever no separate region is split off below the range.
    struct Case {
        const char* name;
        int32_t version;
        int32_t layoutVersion;
        int32_t startFromBase;
        int32_t ownStartMode;
        int32_t holesOnlyB;
        int32_t split;
        int32_t defaultStart;
        int32_t start;
        int32_t startFull;
        int32_t regionSplit;
        int32_t regionFrom;
        int32_t regionTo;
    };
    // Coded lengths 300 and 200 (largest 300); range end 512 (11025 Hz of 1024 bins).
    const Case cases[] = {
        {"layout 1: the coded start", 3, 1, 1, 0, 0, 0, 77, 77, 77, 0, 0, 0},
        {"coded start below the coded bins", 3, 3, 0, 0, 0, 0, 100, 300, 300, 1, 100, 300},
        {"coded start above them", 3, 3, 0, 0, 0, 0, 400, 400, 400, 0, 0, 0},
        {"coded start, version 2", 2, 3, 0, 0, 0, 0, 100, 100, 100, 0, 0, 0},
        {"own start", 3, 3, 1, 1, 0, 0, 100, 0, 0, 0, 0, 0},
        {"from the base, version 2", 2, 3, 1, 0, 0, 0, 100, 300, 300, 0, 0, 0},
        {"from the base, holes", 3, 3, 1, 0, 1, 0, 100, 300, 300, 1, 0, 300},
        {"split transform halves it", 3, 3, 1, 0, 0, 1, 100, 150, 300, 0, 0, 0},
    };
    // A coded start of 100 lies below the 300 coded bins, so version 3 moves the start to 300 and
    // makes 100 to 300 a region of its own; a start of 400 is kept. Version 2 keeps 100 as it is.
    // With the split transform the start becomes 300 / 2 = 150, while rangeStartFull still holds
    // 300.
    for (const Case& c : cases) {
        auto rig = fexApplyDecoder(c.version == 3 ? 0x4000 : 0x2000);
        WmaAudioObject& audio = *rig->audio();
        WmaFexState& fex = *wma_ext(audio).fex;
        subframe(audio, 1024);
        audio.channelStates[0].codedLength = 300;
        audio.channelStates[1].codedLength = 200;
        audio.channelStates[0].coded = 1;
        // Has to equal the largest coded length of the linked channels. A different limit would
        // raise pendingError, which the last check of the loop expects to be 0.
        audio.codedLimit = 300;
        // One bit per channel, so 3 links channels 0 and 1 and makes both coded lengths count.
        record(audio, 0)[kWmaExtWordLinks] = 3;
        record(audio, 0)[kWmaExtWordStartFromBase] = c.startFromBase;
        fex.bands.layoutVersion = c.layoutVersion;
        fex.ownStartMode = c.ownStartMode;
        fex.holesOnlyB = c.holesOnlyB;
        fex.splitTransform = c.split;
        fex.blockSize = 1024;
        fex.limits.rangeEndHz = 11025;
        fex.limits.defaultStart = c.defaultStart;
        wma_fex_band_limits(audio, 0, 0);
        EXPECT_EQ(fex.rangeStart, c.start) << c.name;
        EXPECT_EQ(fex.bands.rangeStart, c.start) << c.name;
        EXPECT_EQ(fex.rangeStartFull, c.startFull) << c.name;
        EXPECT_EQ(fex.regionSplit, c.regionSplit) << c.name;
        EXPECT_EQ(fex.limits.regionFrom, c.regionFrom) << c.name;
        EXPECT_EQ(fex.bands.regionTo, c.regionTo) << c.name;
        EXPECT_EQ(fex.limits.pendingError, 0) << c.name;
    }
}

// The highest bin is the largest coded length among the linked channels. When both channels take
// part it must match codedLimit: links 2 finds 200 against a limit of 300, which is an error. With
// only one of them taking part, 300 against 250 is accepted.
TEST(WmaFexApply, HighestCodedBinAndInconsistentLengths) {
    struct Case {
        const char* name;
        int32_t links;
        int32_t codedLimit;
        std::vector<int32_t> taking;
        int32_t maxCoded;
        int32_t error;
    };
    for (const Case& c :
         {Case{"both channels", 3, 300, {1, 1}, 300, 0}, Case{"only channel 1", 2, 300, {1, 1}, 200, 1},
          Case{"limit differs", 3, 250, {1, 1}, 300, 1},
          Case{"one does not take part", 3, 250, {1, 0}, 300, 0}}) {
        auto rig = fexApplyDecoder(0x4000);
        WmaAudioObject& audio = *rig->audio();
        WmaFexState& fex = *wma_ext(audio).fex;
        subframe(audio, 1024, c.taking);
        audio.channelStates[0].codedLength = 300;
        audio.channelStates[1].codedLength = 200;
        audio.channelStates[0].coded = audio.channelStates[1].coded = 1;
        audio.codedLimit = c.codedLimit;
        record(audio, 0)[kWmaExtWordLinks] = c.links;
        // Turns on the halving seen in ownStartLimit below: 300 gives 150 and 200 gives 100, while
        // maxCodedBin itself is not halved.
        fex.splitTransform = 1;
        fex_max_coded_bin(audio, 0);
        EXPECT_EQ(fex.limits.maxCodedBin, c.maxCoded) << c.name;
        EXPECT_EQ(fex.bands.ownStartLimit, c.maxCoded / 2) << c.name;
        // The function reports trouble through pendingError and still fills in the bin, so a
        // caller has to look at that field after the call.
        EXPECT_EQ(fex.limits.pendingError, c.error != 0 ? kWmaBadData : 0) << c.name;
    }
}

TEST(WmaFexApply, ChannelBandListsEqualOrGrouped) {
    // perBand has one entry per group and adds up to the number of bands: 2 + 2 + 3 + 3 = 10. With
    // equal counts each group is a single band, and both lists have widths of 100 / 4 = 25.
    struct Case {
        const char* name;
        int32_t countA;
        int32_t countB;
        std::vector<int32_t> widths;
        std::vector<int32_t> subWidths;
        std::vector<int32_t> perBand;
    };
    // Uniform widths over [100, 200): ten bands of 10; four groups of 2, 2, 3, 3 bands.
    for (const Case& c :
         {Case{"equal counts", 4, 4, {25, 25, 25, 25}, {25, 25, 25, 25}, {1, 1, 1, 1}},
          Case{"grouped", 10, 4, std::vector<int32_t>(10, 10), {20, 20, 30, 30}, {2, 2, 3, 3}}}) {
        auto rig = fexApplyDecoder(0x2000);
        WmaAudioObject& audio = *rig->audio();
        WmaFexState& fex = *wma_ext(audio).fex;
        subframe(audio, 1024);
        int32_t* rec = record(audio, 0);
        rec[kWmaExtWordBandCount] = c.countA;
        rec[kWmaExtWordBandCountAlt] = c.countB;
        rec[kWmaExtWordBandListFlag] = 1;
        rec[kWmaExtWordGroupId] = -1;
        // Layout 1 takes defaultStart as the start of the range without looking at the coded
        // lengths, which gives the fixed range of 100 bins that the widths are worked out for.
        fex.bands.layoutVersion = 1;
        fex.limits.defaultStart = 100;
        fex.bands.rangeEnd = 200;
        fex.blockSize = 1024;
        ASSERT_EQ(fex_configure_channel(audio, 0), kWmaOk) << c.name;
        EXPECT_EQ(fex.rangeStart, 100) << c.name;
        // The counts are asserted before the lists are compared, because the ranges below are cut
        // to these counts.
        ASSERT_EQ(fex.bandCount, static_cast<int32_t>(c.widths.size())) << c.name;
        ASSERT_EQ(fex.subBandCount, static_cast<int32_t>(c.subWidths.size())) << c.name;
        EXPECT_EQ(
            std::vector<int32_t>(fex.bands.bandWidths.begin(), fex.bands.bandWidths.begin() + fex.bandCount),
            c.widths)
            << c.name;
        EXPECT_EQ(std::vector<int32_t>(fex.bands.subBandWidths.begin(),
                                       fex.bands.subBandWidths.begin() + fex.subBandCount),
                  c.subWidths)
            << c.name;
        EXPECT_EQ(std::vector<int32_t>(fex.bands.subBandsPerBand.begin(),
                                       fex.bands.subBandsPerBand.begin() + fex.subBandCount),
                  c.perBand)
            << c.name;
        EXPECT_EQ(fex.thirdCount, 0) << c.name;
    }
    // Counts from the stream above the band capacity are refused before any list is built.
    auto rig = fexApplyDecoder(0x2000);
    WmaAudioObject& audio = *rig->audio();
    subframe(audio, 1024);
    record(audio, 0)[kWmaExtWordBandCount] = 17;
    record(audio, 0)[kWmaExtWordBandCountAlt] = 17;
    EXPECT_EQ(fex_configure_channel(audio, 0), kWmaBadData);
    // Channel 9 is beyond the decoder's two channels and is refused as well.
    EXPECT_EQ(fex_configure_channel(audio, 9), kWmaBadData);
}

TEST(WmaFexApply, ThirdListBelowTheRangeAndItsClips) {
    // The third list wants to reach 6000 * 1024 / 22050, cut down to bin 278. Without a clip it
    // may not pass the range start, so it ends at 100. Clip A lets it go on to 278 with all four
    // bands, and clip B also ends at 278 but keeps two.
    struct Case {
        const char* name;
        int32_t clipA;
        int32_t clipB;
        int32_t end;
        int32_t count;
    };
    // 4 bands of 1, 1, 2, 2 (multipliers 1, 2, 4, 8 from base width 1) rescaled over [0, end).
    for (const Case& c :
         {Case{"limited to the range start", 0, 0, 100, 4}, Case{"clip A: to 6 kHz", 1, 0, 278, 4},
          Case{"clip B: the bands below the start", 0, 1, 278, 2}}) {
        auto rig = fexApplyDecoder(0x4000);
        WmaAudioObject& audio = *rig->audio();
        WmaFexState& fex = *wma_ext(audio).fex;
        fex.blockSize = 1024;
        fex.bands.rangeStart = 100;
        fex.limits.thirdRangeHz = 6000;
        fex.limits.thirdClipA = c.clipA;
        fex.limits.thirdClipB = c.clipB;
        // The return value is the number of bands kept, which can be smaller than the four
        // requested and is also stored in thirdCount.
        const int32_t n = fex_third_layout(audio, 4);
        EXPECT_EQ(fex.limits.thirdRangeEnd, c.end) << c.name;
        ASSERT_EQ(n, c.count) << c.name;
        EXPECT_EQ(fex.thirdCount, c.count) << c.name;
        const int32_t sum =
            std::accumulate(fex.bands.thirdWidths.begin(), fex.bands.thirdWidths.begin() + n, 0);
        // The widths that are kept must fill the range from 0 to its end exactly, with nothing
        // lost in rescaling, even when clip B leaves only two bands.
        EXPECT_EQ(sum, c.end) << c.name;
    }
}

TEST(WmaFexApply, SignificanceDecidesWhetherABandCarriesModes) {
    // With coding mode 3 an index step counts three times as much as with mode 1, so index 1 in
    // mode 3 is as strong as index 3 in mode 1; both switch the band on, while 2 and 1 in mode 1
    // do not. The tile path and a coded channel without first values skip the test: they are on
    // even with index 0 and return the fallback.
    struct Case {
        const char* name;
        int32_t version;
        int32_t fromBase;
        int32_t coded;
        int32_t firstValues;
        int32_t valueCodingMode;
        int32_t gainIndex;
        int32_t perBand;  // sub-bands per band of band 0 when the lists differ; -1 equal lists
        int32_t on;
        int32_t result;
    };
    // T = 2 * 2 + 1 = 5; the fallback is 42.
    for (const Case& c :
         {Case{"v1 strong", 1, 0, 0, 0, 1, 3, -1, 1, 5}, Case{"v1 weak", 1, 0, 0, 0, 1, 2, -1, 0, 5},
          Case{"tile path", 2, 1, 0, 0, 1, 0, -1, 1, 42},
          Case{"coded without first values", 2, 0, 1, 0, 1, 0, -1, 1, 42},
          Case{"3 dB steps", 2, 0, 1, 1, 3, 1, -1, 1, 5}, Case{"1 dB steps", 2, 0, 0, 0, 1, 1, -1, 0, 5},
          Case{"grouped band", 3, 0, 0, 0, 3, 1, 2, 1, 5},
          Case{"band without sub-bands", 3, 0, 0, 0, 3, 9, 0, 0, 5}}) {
        auto rig = fexApplyDecoder(c.version == 3 ? 0x4000 : 0x2000);
        WmaAudioObject& audio = *rig->audio();
        WmaFexState& fex = *wma_ext(audio).fex;
        fex.version = c.version;
        fex.fromBase = c.fromBase;
        fex.firstValuesFlag = c.firstValues;
        fex.limits.valueCodingMode = c.valueCodingMode;
        fex.bands.bandCount = 4;
        // Equal counts make the lists the same, one gain per band. With 2 against 4,
        // subBandsPerBand decides how many gains belong to band 0, and with none the band is off
        // even at index 9.
        fex.bands.subBandCount = c.perBand < 0 ? 4 : 2;
        fex.bands.subBandsPerBand[0] = c.perBand < 0 ? 1 : c.perBand;
        // The remaining entries are zero, so in the grouped case a single gain above the limit is
        // enough to switch the band on.
        int32_t gains[16] = {c.gainIndex};
        WmaExtChannel channel;
        channel.fexGainIndex = gains;
        // Neither result is -1, so a path that never sets the output would be noticed.
        int32_t on = -1;
        EXPECT_EQ(wma_fex_significance(42, channel, fex, 0, c.coded, on), c.result) << c.name;
        EXPECT_EQ(on, c.on) << c.name;
    }
}

TEST(WmaFexApply, MaskedCountOfABand) {
    // Lowest bit first: the first byte holds bits 4 to 7 and the second holds bit 8.
    uint8_t mask[4] = {0b11110000, 0b00000001, 0, 0};  // bits 4-8
    // The values are all zero and still five bins are counted, so in these cases only the presence
    // of the pointer matters.
    int32_t coefficients[8] = {};
    struct Case {
        const char* name;
        int32_t bandStart;
        int32_t count;
        int32_t maskedMode;
        int32_t mirror;
        int32_t maskBits;
        bool coefficientsGiven;
        int32_t allowed;
    };
    // The band covers bits 2 to 9 and holds all five set bits. A row of 6 bits ends after bit 5,
    // which leaves bits 4 and 5. When the mask does not apply, the full count of 8 comes back.
    for (const Case& c :
         {Case{"bits 4-8 from 2", 2, 8, 1, 0, 32, true, 5}, Case{"masks off", 2, 8, 0, 0, 32, true, 8},
          Case{"mirror mode", 2, 8, 1, 1, 32, true, 8}, Case{"no coefficients", 2, 8, 1, 0, 32, false, 8},
          Case{"row ends at bit 6", 2, 8, 1, 0, 6, true, 2}}) {
        // A bare state is enough here, because the count depends only on these three fields and
        // the arguments.
        WmaFexState fex;
        fex.bandStart = c.bandStart;
        fex.maskedMode = c.maskedMode;
        fex.mirrorMode = c.mirror;
        EXPECT_EQ(wma_fex_masked_count(fex, mask, c.maskBits, c.coefficientsGiven ? coefficients : nullptr,
                                       c.count),
                  c.allowed)
            << c.name;
    }
}

}  // namespace
}  // namespace codecpack::wma
