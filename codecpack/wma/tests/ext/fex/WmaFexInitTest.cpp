// The frequency extension's set-up inside a real decoder: capacity, stride and code sizes from the
// stream's options, per-decoder segment edges and random source (two decoders of different
// capacities side by side), channel slices that stay inside their stores, the sub-block move, the
// per-frame re-arming, and allocation failures refused cleanly.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexInit.h"
#include "WmaMemory.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kFexInitBad = static_cast<int32_t>(0x80040002u);

std::unique_ptr<test::CoreRig> proDecoder(uint16_t advancedOptions) {
    test::ProStreamParams params;
    test::FormatParams format = test::proFormat(params);
    format.advancedOptions = advancedOptions;
    auto rig = std::make_unique<test::CoreRig>(format);
    EXPECT_EQ(rig->build(), kWmaOk);
    return rig;
}

TEST(WmaFexInit, SizesFollowTheStreamOptions) {
    struct Case {
        const char* name;
        uint16_t options;
        int32_t version, maxBands, stride, countBits, rangeLevels, gainLimit;
    };
    const std::vector<Case> cases = {
        {"mode 2, k 0", 0x2000, 2, 16, 16, 3, 16, 234},
        {"mode 2, k 2", 0x2000 | (2u << 7), 2, 64, 64, 5, 16, 234},
        {"mode 1, k 2: two sub-blocks", 0x8000 | (2u << 6), 1, 64, 128, 5, 16, 234},
        {"mode 1 units", 0x8000 | (1u << 3) | 2u, 1, 16, 32, 3, 64, 468},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = proDecoder(c.options);
        ASSERT_NE(rig->audio(), nullptr);
        ASSERT_NE(wma_ext(*rig->audio()).fex, nullptr);
        const WmaFexState& fex = *wma_ext(*rig->audio()).fex;
        EXPECT_EQ(fex.version, c.version);
        EXPECT_EQ(fex.maxBands, c.maxBands);
        EXPECT_EQ(fex.stride, c.stride);
        EXPECT_EQ(fex.bands.segments.edges[4], c.maxBands);
        EXPECT_EQ(fex.fexBandCountBits, c.countBits);
        EXPECT_EQ(fex.fexStartCodeBits, 5);
        EXPECT_EQ(fex.rangeLevels, c.rangeLevels);
        EXPECT_EQ(fex.gainIndexLimit, c.gainLimit);
        EXPECT_EQ(fex.tileParamWords, c.maxBands);
        EXPECT_EQ(fex.fexMaxGroups, 2);
        EXPECT_EQ(fex.maxWidth, 769);
        EXPECT_EQ(fex.baseWidth, 1);
        EXPECT_EQ(fex.gainFracAdjust, 0);
        EXPECT_EQ(fex.fexConfigPending, 1);
        EXPECT_EQ(fex.fexUpdatePending, c.version >= 2 ? 1 : 0);
    }
    // Without an extension mode no state is made.
    auto plain = proDecoder(0);
    EXPECT_EQ(wma_ext(*plain->audio()).fex, nullptr);
}

TEST(WmaFexInit, DecodersKeepTheirOwnEdgesAndRandomSource) {
    auto small = proDecoder(0x2000);
    auto large = proDecoder(0x2000 | (3u << 7));
    WmaFexState& a = *wma_ext(*small->audio()).fex;
    WmaFexState& b = *wma_ext(*large->audio()).fex;
    EXPECT_EQ(a.bands.segments.edges[4], 16);
    EXPECT_EQ(b.bands.segments.edges[4], 128);
    EXPECT_NE(&a.bands.segments, &b.bands.segments);
    std::vector<int32_t> drawsA;
    for (int i = 0; i < 4; ++i) drawsA.push_back(wma_fex_random_next(a.random));
    // Drawing from one decoder does not move the other's sequence.
    auto fresh = proDecoder(0x2000);
    for (int i = 0; i < 4; ++i) wma_fex_random_next(b.random);
    for (int32_t want : drawsA) EXPECT_EQ(wma_fex_random_next(wma_ext(*fresh->audio()).fex->random), want);
}

TEST(WmaFexInit, ChannelSlicesStayInsideTheirStores) {
    for (uint16_t options : {uint16_t{0x2000 | (1u << 7)}, uint16_t{0x8000 | (1u << 6)}}) {
        SCOPED_TRACE(options);
        auto rig = proDecoder(options);
        WmaAudioObject& audio = *rig->audio();
        WmaFexState& fex = *wma_ext(audio).fex;
        const int32_t* words = fex.wordStore.data();
        const int32_t* wordsEnd = words + fex.wordStore.size();
        const WmaFraction* fractions = fex.fractionStore.data();
        const WmaFraction* fractionsEnd = fractions + fex.fractionStore.size();
        std::set<const void*> starts;
        WmaChannelState* ch = audio.channelStates;
        ASSERT_GE(wma_ext(audio).channelCount, 2);
        const int32_t subBlocks = fex.version == 1 ? 2 : 1;
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t k = 0; k < subBlocks; ++k) {
                ASSERT_EQ(wma_fex_advance(audio, ch[c], c, k), kWmaOk);
                for (const int32_t* p :
                     {wma_ext(audio).channels[c].fexValuesA, wma_ext(audio).channels[c].fexValuesB,
                      wma_ext(audio).channels[c].fexBandMode, wma_ext(audio).channels[c].fexBandParam1,
                      wma_ext(audio).channels[c].fexBandParam2, wma_ext(audio).channels[c].fexBandParam3,
                      wma_ext(audio).channels[c].fexGainIndex}) {
                    ASSERT_GE(p, words);
                    ASSERT_LE(p + fex.maxBands, wordsEnd);
                    EXPECT_TRUE(starts.insert(p).second);
                }
                for (const WmaFraction* p :
                     {wma_ext(audio).channels[c].fexGain, wma_ext(audio).channels[c].fexGainB}) {
                    ASSERT_GE(p, fractions);
                    ASSERT_LE(p + fex.maxBands, fractionsEnd);
                    EXPECT_TRUE(starts.insert(p).second);
                }
            }
        // Only mode 1 has a second sub-block; a channel past those taking part has no slices.
        EXPECT_EQ(wma_fex_advance(audio, ch[0], 0, 1), fex.version == 1 ? kWmaOk : kFexInitBad);
        EXPECT_EQ(wma_fex_channel_slices(audio, ch[0], 2), kFexInitBad);
    }
}

TEST(WmaFexInit, FramesReArmTheHeaders) {
    auto rig = proDecoder(0x2000);
    WmaFexState& fex = *wma_ext(*rig->audio()).fex;
    fex.fexConfigPending = fex.fexUpdatePending = 0;
    fex.fexModeFieldsRead = fex.regionRunSet = fex.fexStepFlagRead = 1;
    fex_frame_reset(*rig->audio());
    EXPECT_EQ(fex.fexConfigPending, 1);
    EXPECT_EQ(fex.fexUpdatePending, 1);
    EXPECT_EQ(fex.fexModeFieldsRead + fex.regionRunSet + fex.fexStepFlagRead, 0);
}

// Every allocation of a decoder with the extension may fail: the create is refused (or, for a block
// the decoder can do without, goes on with a whole extension state), nothing leaks (the sanitizer
// build checks) and the next decoder builds.
TEST(WmaFexInit, AllocationFailuresAreRefusedCleanly) {
    test::ProStreamParams params;
    test::FormatParams format = test::proFormat(params);
    format.advancedOptions = 0x2000 | (2u << 7);
    int32_t total = 0;
    {
        WmaAllocationFaults count;
        ScopedAllocationFaults scope(count);
        test::CoreRig rig(format);
        ASSERT_EQ(rig.build(), kWmaOk);
        total = count.count;
    }
    ASSERT_GT(total, 3);
    int32_t refused = 0;
    for (int32_t failAt = 1; failAt <= total; ++failAt) {
        WmaAllocationFaults faults;
        faults.failAt = failAt;
        ScopedAllocationFaults scope(faults);
        test::CoreRig rig(format);
        // Either the create is refused or (for the few blocks the decoder can do without) the
        // extension's state is whole.
        if (rig.build() == kWmaOk) {
            ASSERT_NE(wma_ext(*rig.audio()).fex, nullptr) << failAt;
            EXPECT_NE(wma_ext(*rig.audio()).fex->wordStore.data(), nullptr) << failAt;
            EXPECT_NE(wma_ext(*rig.audio()).fex->fractionStore.data(), nullptr) << failAt;
            EXPECT_NE(wma_ext(*rig.audio()).fex->significanceStore.data(), nullptr) << failAt;
        } else {
            ++refused;
        }
    }
    EXPECT_GE(refused, total - 2);
    test::CoreRig again(format);
    EXPECT_EQ(again.build(), kWmaOk);
}

}  // namespace
}  // namespace codecpack::wma
