// Mask rows of a real decoder's audio object as the frequency extension filters them: the cache that
// filters a row once per run length and drops itself for a new one, half rows of mode 1, clearing,
// rows made from values, and rows the storage does not hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexMaskRows.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kFexMaskRowsBad = static_cast<int32_t>(0x80040002u);

std::unique_ptr<test::CoreRig> fexMaskRowsDecoder(uint16_t options) {
    test::ProStreamParams params;
    test::FormatParams format = test::proFormat(params);
    format.advancedOptions = options;
    auto rig = std::make_unique<test::CoreRig>(format);
    EXPECT_EQ(rig->build(), kWmaOk);
    return rig;
}

void fexMaskRowsSetBits(uint8_t* row, const std::string& bits) {
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') row[i / 8] = static_cast<uint8_t>(row[i / 8] | (1u << (i % 8)));
}
std::string fexMaskRowsBitsOf(const uint8_t* row, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += ((row[i / 8] >> (i % 8)) & 1) != 0 ? '1' : '0';
    return s;
}

TEST(WmaFexMaskRows, FilteredOncePerRunLength) {
    auto rig = fexMaskRowsDecoder(0x8000);  // mode 1: rows for the groups plus row 0, with half rows
    WmaAudioObject& audio = *rig->audio();
    ASSERT_NE(wma_ext(audio).fex, nullptr);
    ASSERT_GE(wma_ext(audio).fexMaskCount, 2);
    const int32_t F = audio.frameSize;
    ASSERT_EQ(wma_fex_select_mask(audio, 1, 0), 0);
    EXPECT_EQ(audio.currentMask, wma_ext(audio).fexMasks.data() + F / 8);
    EXPECT_EQ(wma_ext(audio).fex->currentMaskIndex, 1);
    fexMaskRowsSetBits(audio.currentMask, "1000010000000000");  // runs of 4 and 10 clear bits in the first 16
    ASSERT_EQ(wma_fex_build_mask(audio, 1, 5, 0, 16), 0);
    EXPECT_EQ(fexMaskRowsBitsOf(audio.currentMask, 16), "0000001111111111");
    EXPECT_EQ(wma_ext(audio).fex->fexMaskBuilt, 2u);
    EXPECT_EQ(wma_ext(audio).fex->fexMaskRun, 5);
    // The same run again: the filtered row is kept as it is (filtering it twice would invert it).
    ASSERT_EQ(wma_fex_build_mask(audio, 1, 5, 0, 16), 0);
    EXPECT_EQ(fexMaskRowsBitsOf(audio.currentMask, 16), "0000001111111111");
    // Another row, then a new run length: the whole cache goes and the row is filtered again.
    ASSERT_EQ(wma_fex_build_mask(audio, 0, 5, 0, 16), 0);
    EXPECT_EQ(wma_ext(audio).fex->fexMaskBuilt, 3u);
    wma_ext(audio).fex->fexMasksMerged = 1;
    ASSERT_EQ(wma_fex_build_mask(audio, 1, 4, 0, 16), 0);
    EXPECT_EQ(wma_ext(audio).fex->fexMaskBuilt, 2u);
    EXPECT_EQ(wma_ext(audio).fex->fexMasksMerged, 0);
    EXPECT_EQ(wma_ext(audio).fex->fexMaskRun, 4);

    // Clearing zeroes the rows and forgets the cache.
    wma_fex_clear_masks(audio);
    EXPECT_EQ(fexMaskRowsBitsOf(audio.currentMask, 16), std::string(16, '0'));
    EXPECT_EQ(wma_ext(audio).fex->fexMaskBuilt, 0u);
    EXPECT_EQ(wma_ext(audio).fex->fexMaskRun, -1);
}

TEST(WmaFexMaskRows, HalfRowsOfMode1) {
    auto rig = fexMaskRowsDecoder(0x8000);
    WmaAudioObject& audio = *rig->audio();
    ASSERT_EQ(wma_fex_select_mask(audio, 0, 0), 0);
    fexMaskRowsSetBits(audio.currentMask, "10000100000000000000000000000001");
    ASSERT_EQ(wma_fex_build_mask(audio, 0, 3, 1, 32), 0);
    ASSERT_EQ(wma_fex_select_mask(audio, 0, 1), 0);
    EXPECT_EQ(audio.currentMask,
              wma_ext(audio).fexMasks.data() + wma_ext(audio).fexMaskCount * audio.frameSize / 8);
    EXPECT_EQ(fexMaskRowsBitsOf(audio.currentMask, 16), "0001111111111110");
    // The full row took run 6.
    EXPECT_EQ(fexMaskRowsBitsOf(wma_ext(audio).fexMasks.data(), 32), "00000011111111111111111111111110");
}

TEST(WmaFexMaskRows, RowsFromValuesAndRowsThatDoNotExist) {
    auto rig = fexMaskRowsDecoder(0x2000);  // mode 2: one row per channel, no half rows
    WmaAudioObject& audio = *rig->audio();
    EXPECT_EQ(wma_fex_select_mask(audio, wma_ext(audio).fexMaskCount, 0), kFexMaskRowsBad);
    EXPECT_EQ(wma_fex_select_mask(audio, -1, 0), kFexMaskRowsBad);
    EXPECT_EQ(wma_fex_select_mask(audio, 0, 1), kFexMaskRowsBad);
    EXPECT_EQ(wma_fex_build_mask(audio, 0, 3, 1, 32), kFexMaskRowsBad);
    EXPECT_EQ(wma_fex_build_mask(audio, 0, 3, 0, audio.frameSize + 1), kFexMaskRowsBad);

    ASSERT_EQ(wma_fex_select_mask(audio, 1, 0), 0);
    fexMaskRowsSetBits(audio.currentMask, "1111");
    const std::vector<int32_t> values = {0, 5, 0, -2, 0, 0, 7};
    wma_fex_values_mask(audio, values.data(), 7);
    EXPECT_EQ(fexMaskRowsBitsOf(audio.currentMask, 8),
              "11110000");  // regions not set up for the frame: untouched
    wma_ext(audio).fex->regionRunSet = 1;
    wma_fex_values_mask(audio, values.data(), 7);
    EXPECT_EQ(fexMaskRowsBitsOf(audio.currentMask, 8), "01010010");
    wma_ext(audio).fex->fromBase = 1;  // the tile path leaves the row alone
    wma_fex_values_mask(audio, std::vector<int32_t>(7, 1).data(), 7);
    EXPECT_EQ(fexMaskRowsBitsOf(audio.currentMask, 8), "01010010");
}

}  // namespace
}  // namespace codecpack::wma
