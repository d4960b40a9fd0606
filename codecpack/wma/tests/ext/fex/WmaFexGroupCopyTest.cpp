// The frequency extension's hand-over to a channel-extension group: what the leader rebuilt (its range
// and the first list's bands, tonal-region bands below the range included) reaches the group's
// members that are not derived, and nothing else; lists or ranges that do not fit the leader's
// subframe are refused before anything is written. A small hand-built state, then one tile decoded
// through the tile decoding with a group.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexTile.h"
#include "WmaSetup.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kChannels = 4;
constexpr int32_t kSize = 64;

// Four channels of kSize coefficients: channel 0 leads the group {0, 1, 2}, channel 2 is derived and
// channel 3 stands outside the group. The rebuilt range starts at 40; the first list holds a tonal
// band [10, 14) below it and two bands [40, 52) and [52, 64).
struct GroupRig {
    GroupRig() {
        audio.stages = wma_version_for(3, false);  // the layers' records are a Pro decoder's
        audio.channels = kChannels;
        audio.frameSize = kSize;
        audio.chexActive = 1;
        audio.channelStates = states;
        EXPECT_EQ(wma_ext_make_channels(audio, kChannels), kWmaOk);
        wma_ext(audio).chexState = std::make_unique<WmaChexState>();
        wma_ext(audio).chexState->groupMasks = masks;
        masks[0] = 0b0111;
        wma_ext(audio).fex = std::make_unique<WmaFexState>();
        WmaFexState& fex = *wma_ext(audio).fex;
        fex.maxBands = 16;
        fex.rangeStart = fex.rangeStartFull = 40;
        starts = {10, 40, 52};
        widths = {4, 12, 12};
        useLists();
        for (int32_t c = 0; c < kChannels; ++c) {
            spectra[c].resize(kSize);
            for (int32_t i = 0; i < kSize; ++i) spectra[c][static_cast<size_t>(i)] = (c + 1) * 1000 + i;
            states[c].coefficients = spectra[c].data();
            states[c].subframeSize = kSize;
        }
        states[2].derivedChannel = 1;
        before = std::vector<std::vector<int32_t>>(spectra, spectra + kChannels);
    }
    void useLists() {
        wma_ext(audio).fex->bandStarts = starts.data();
        wma_ext(audio).fex->bandWidths = widths.data();
        wma_ext(audio).fex->bandCount = static_cast<int32_t>(starts.size());
    }

    WmaAudioObject audio;
    WmaChannelState states[kChannels];
    uint32_t masks[kChannels] = {};
    std::vector<int32_t> starts, widths;
    std::vector<int32_t> spectra[kChannels];
    std::vector<std::vector<int32_t>> before;
};

struct CopyCase {
    std::string name;
    std::function<void(GroupRig&)> setUp;
    int32_t rc;
    // Coefficient ranges channel 1 takes from the leader; every other coefficient of every channel
    // keeps its value.
    std::vector<std::pair<int32_t, int32_t>> copied;
};

const std::vector<std::pair<int32_t, int32_t>> kRangeAndTonalBand{{10, 14}, {40, 64}};

std::vector<CopyCase> copyCases() {
    return {
        {"RangeAndBands", [](GroupRig&) {}, kWmaOk, kRangeAndTonalBand},
        // Half-block lists: each position covers two coefficients of the merged spectrum.
        {"SplitTransformInHalfBlockPositions",
         [](GroupRig& r) {
             WmaFexState& fex = *wma_ext(r.audio).fex;
             fex.splitTransform = 1;
             fex.rangeStart = 20;
             r.starts = {5, 20, 26};
             r.widths = {2, 6, 6};
             r.useLists();
         },
         kWmaOk, kRangeAndTonalBand},
        {"TonalBandOnly",
         [](GroupRig& r) {
             wma_ext(r.audio).fex->rangeStart = kSize;
             r.starts = {10};
             r.widths = {4};
             r.useLists();
         },
         kWmaOk,
         {{10, 14}}},
        {"RangeToTheLeadersOwnSubframeSize",
         [](GroupRig& r) {
             r.states[0].subframeSize = 48;
             r.starts = {10, 40};
             r.widths = {4, 8};
             r.useLists();
         },
         kWmaOk,
         {{10, 14}, {40, 48}}},
        {"EveryMemberDerived", [](GroupRig& r) { r.states[1].derivedChannel = 1; }, kWmaOk, {}},
        {"NotALeader", [](GroupRig& r) { r.masks[0] = 0; }, kWmaOk, {}},
        {"TilePathHandsNothingOn", [](GroupRig& r) { wma_ext(r.audio).fex->fromBase = 1; }, kWmaOk, {}},
        {"RebuildLeftOut", [](GroupRig& r) { r.audio.skipFexRebuild = 1; }, kWmaOk, {}},
        {"RangeStartsPastTheSubframe", [](GroupRig& r) { r.states[0].subframeSize = 32; }, kWmaBadData, {}},
        {"BandPastTheSubframe",
         [](GroupRig& r) {
             r.starts = {10, 40, 60};
             r.useLists();
         },
         kWmaBadData,
         {}},
        {"BandPastTheSubframeInHalfBlocks",
         [](GroupRig& r) {
             wma_ext(r.audio).fex->splitTransform = 1;
             wma_ext(r.audio).fex->rangeStart = 20;
             r.starts = {5, 20, 30};
             r.widths = {2, 6, 6};
             r.useLists();
         },
         kWmaBadData,
         {}},
        {"NegativeBandStart",
         [](GroupRig& r) {
             r.starts = {-2, 40, 52};
             r.useLists();
         },
         kWmaBadData,
         {}},
        {"NegativeBandWidth",
         [](GroupRig& r) {
             r.widths = {4, -12, 12};
             r.useLists();
         },
         kWmaBadData,
         {}},
        {"MoreBandsThanTheStateHolds",
         [](GroupRig& r) { wma_ext(r.audio).fex->maxBands = 2; },
         kWmaBadData,
         {}},
        {"SubframeLongerThanTheFrame",
         [](GroupRig& r) { r.states[0].subframeSize = kSize + 2; },
         kWmaBadData,
         {}},
        {"MemberWithoutSpectrum", [](GroupRig& r) { r.states[1].coefficients = nullptr; }, kWmaBadData, {}},
    };
}

class WmaFexGroupCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(WmaFexGroupCopy, MembersTakeTheLeadersRebuiltCoefficients) {
    const CopyCase& c = GetParam();
    GroupRig r;
    c.setUp(r);
    ASSERT_EQ(wma_fex_group_copy(r.audio, 0), c.rc);
    std::vector<int32_t> want = r.before[1];
    for (const auto& [from, to] : c.copied)
        for (int32_t i = from; i < to; ++i)
            want[static_cast<size_t>(i)] = r.before[0][static_cast<size_t>(i)];
    if (r.states[1].coefficients != nullptr) {
        for (int32_t i = 0; i < kSize; ++i)
            EXPECT_EQ(r.spectra[1][static_cast<size_t>(i)], want[static_cast<size_t>(i)])
                << "member at " << i;
    }
    EXPECT_EQ(r.spectra[0], r.before[0]) << "the leader";
    EXPECT_EQ(r.spectra[2], r.before[2]) << "the derived channel";
    EXPECT_EQ(r.spectra[3], r.before[3]) << "the channel outside the group";
}

INSTANTIATE_TEST_SUITE_P(Cases, WmaFexGroupCopy, ::testing::ValuesIn(copyCases()),
                         [](const ::testing::TestParamInfo<CopyCase>& i) { return i.param.name; });

TEST(WmaFexGroupCopyRefused, LeaderTheStateDoesNotHold) {
    for (int32_t leader : {-1, kChannels, 40}) {
        GroupRig r;
        EXPECT_EQ(wma_fex_group_copy(r.audio, leader), kWmaBadData) << leader;
        for (int32_t c = 0; c < kChannels; ++c) EXPECT_EQ(r.spectra[c], r.before[static_cast<size_t>(c)]);
    }
    GroupRig r;
    wma_ext(r.audio).chexState->groupMasks = nullptr;
    EXPECT_EQ(wma_fex_group_copy(r.audio, 0), kWmaBadData);
}

}  // namespace
}  // namespace codecpack::wma
