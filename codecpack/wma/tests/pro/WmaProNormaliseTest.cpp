// The version-3 normalise, shift and band-gain passes stop at the subframe's coded extent: past it
// every coefficient must be zero when the reconstruction starts, in every kind of stream. The band
// scaling's one pass per channel gives the separate steps' words and shifts on every subframe.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaObserver.h"
#include "WmaProKernels.h"
#include "WmaProReconstruct.h"
#include "WmaProStreamCases.h"
#include "WmaProWriter.h"
#include "WmaStreamWalk.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

using ExtentCase = test::ProStreamCase;

// What the check saw over the stream.
struct ExtentSeen {
    size_t channels = 0;     // subframe channels checked
    size_t shortened = 0;    // of them, with an extent below the transform length
    size_t nonZeroPast = 0;  // coefficients past the extent that were not zero
    std::string firstFailure;
};

void checkExtent(void* user, const WmaDecoderContext& context) {
    auto& seen = *static_cast<ExtentSeen*>(user);
    const WmaAudioObject& audio = *context.audio;
    const int32_t extent = wma_pro_coded_extent(audio);
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        const WmaChannelState& ch = audio.channelStates[audio.subframeChannels.data()[k]];
        if (ch.derivedChannel != 0 || ch.coefficients == nullptr || ch.coded == 0) continue;
        ++seen.channels;
        if (extent < ch.transformLength) ++seen.shortened;
        for (int32_t i = extent; i < ch.transformLength; ++i) {
            if (ch.coefficients[i] == 0) continue;
            if (seen.nonZeroPast++ == 0)
                seen.firstFailure = "channel " + std::to_string(audio.subframeChannels.data()[k]) + " bin " +
                                    std::to_string(i) + " past extent " + std::to_string(extent);
        }
    }
}

// Decodes the stream through the rig with `check` shown every subframe before its reconstruction.
test::Walk decodeWatching(test::CoreRig& rig, const std::vector<uint8_t>& bytes, void* user,
                          void (*check)(void*, const WmaDecoderContext&)) {
    WmaObserver observer;
    observer.user = user;
    observer.subframeDecoded = check;
    rig.context()->observer = &observer;
    test::Walk walk;
    test::feed(rig, bytes, walk);
    test::endInput(rig, walk);
    rig.context()->observer = nullptr;
    return walk;
}

class WmaProCodedExtent : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(WmaProCodedExtent, HoldsOnlyZerosPastIt) {
    std::string error;
    WmaHeadData head{};
    std::vector<uint8_t> bytes;
    bool skipped = false;
    if (!test::proCaseStream(GetParam(), head, bytes, skipped, error)) {
        if (skipped) GTEST_SKIP() << error;
        FAIL() << error;
    }
    test::CoreRig rig(test::formatOf(head));
    ASSERT_EQ(rig.build(), kWmaOk);
    ExtentSeen seen;
    EXPECT_TRUE(decodeWatching(rig, bytes, &seen, checkExtent).decodeResults.empty());
    ASSERT_GT(seen.channels, 10u);
    EXPECT_GT(seen.shortened, 0u) << "no subframe ends its coded values early: the check says nothing";
    EXPECT_EQ(seen.nonZeroPast, 0u) << seen.firstFailure;
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaProCodedExtent,
                         ::testing::ValuesIn(test::proCoefficientCases(12, 301, true)),
                         [](const ::testing::TestParamInfo<ExtentCase>& info) { return info.param.name; });

// What a subframe's reconstruction steps change, for every channel of the subframe.
struct ChannelSnapshot {
    std::vector<int32_t> words;
    int32_t accumulatedShift = 0;
    int32_t stepHeadroom = 0;
    WmaFraction stepMax;
    int32_t hasNonZero = 0;
};

std::vector<ChannelSnapshot> snapshot(const WmaAudioObject& audio) {
    std::vector<ChannelSnapshot> out;
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        const WmaChannelState& ch = audio.channelStates[audio.subframeChannels.data()[k]];
        ChannelSnapshot s;
        if (ch.coefficients != nullptr)
            s.words.assign(ch.coefficients, ch.coefficients + std::max<int32_t>(ch.transformLength, 0));
        s.accumulatedShift = ch.accumulatedShift;
        s.stepHeadroom = ch.stepHeadroom;
        s.stepMax = ch.stepMax;
        s.hasNonZero = ch.hasNonZero;
        out.push_back(std::move(s));
    }
    return out;
}

void restore(WmaAudioObject& audio, const std::vector<ChannelSnapshot>& saved) {
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& ch = audio.channelStates[audio.subframeChannels.data()[k]];
        const ChannelSnapshot& s = saved[static_cast<size_t>(k)];
        std::copy(s.words.begin(), s.words.end(), ch.coefficients);
        ch.accumulatedShift = s.accumulatedShift;
        ch.stepHeadroom = s.stepHeadroom;
        ch.stepMax = s.stepMax;
        ch.hasNonZero = s.hasNonZero;
    }
}

struct OnePassSeen {
    WmaDecoderContext* context = nullptr;  // the rig's, the one the observer is shown
    size_t onePass = 0;                    // subframes that took the one pass
    size_t lowFrequencyCut = 0;            // of them, with the low-frequency channel among the channels
    size_t differing = 0;
    std::string firstFailure;
};

bool sameResult(const std::vector<ChannelSnapshot>& a, const std::vector<ChannelSnapshot>& b) {
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].words != b[k].words || a[k].accumulatedShift != b[k].accumulatedShift) return false;
    }
    return true;
}

// Runs the steps up to the band gains, then the scaling step by step and in one pass from the same
// words, and compares what they leave; then puts back everything the steps changed, so the decoder
// goes on from the words it read.
void compareScalings(void* user, const WmaDecoderContext&) {
    auto& seen = *static_cast<OnePassSeen*>(user);
    WmaDecoderContext& context = *seen.context;
    WmaAudioObject& audio = *context.audio;
    const int32_t sampleIndex = audio.sampleIndex;
    const std::vector<ChannelSnapshot> read = snapshot(audio);
    if (wma_pro_prepare_subframe(context) != kWmaOk) {
        restore(audio, read);
        return;
    }
    const std::vector<ChannelSnapshot> prepared = snapshot(audio);
    const int32_t stepwiseRc = wma_pro_scale_subframe(context, 0);
    const std::vector<ChannelSnapshot> stepwise = snapshot(audio);
    restore(audio, prepared);
    bool tookOnePass = false;
    const int32_t onePassRc = wma_pro_scale_subframe(context, 1, &tookOnePass);
    const std::vector<ChannelSnapshot> onePass = snapshot(audio);
    if (tookOnePass) {
        ++seen.onePass;
        for (int32_t k = 0; k < audio.subframeChannelCount; ++k)
            if (audio.subframeChannels.data()[k] == audio.lfeChannel) ++seen.lowFrequencyCut;
        if (onePassRc != stepwiseRc || !sameResult(stepwise, onePass)) {
            if (seen.differing++ == 0)
                seen.firstFailure = "subframe " + std::to_string(seen.onePass) + " of " +
                                    std::to_string(audio.subframeChannelCount) + " channels";
        }
    }
    restore(audio, read);
    audio.sampleIndex = sampleIndex;
}

class WmaProOnePassScaling : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(WmaProOnePassScaling, GivesTheStepwiseWordsAndShifts) {
    std::string error;
    WmaHeadData head{};
    std::vector<uint8_t> bytes;
    bool skipped = false;
    ASSERT_TRUE(test::proCaseStream(GetParam(), head, bytes, skipped, error)) << error;
    test::CoreRig rig(test::formatOf(head));
    ASSERT_EQ(rig.build(), kWmaOk);
    OnePassSeen seen;
    seen.context = rig.context();
    EXPECT_TRUE(decodeWatching(rig, bytes, &seen, compareScalings).decodeResults.empty());
    ASSERT_GT(seen.onePass, 10u);
    if (head.channels == 6) {
        EXPECT_GT(seen.lowFrequencyCut, 0u) << "the low-frequency channel's cut is not checked";
    }
    EXPECT_EQ(seen.differing, 0u) << seen.firstFailure;
}

// The streams without an extension layer: with one, the steps run one by one.
std::vector<ExtentCase> onePassCases() {
    std::vector<ExtentCase> cases;
    for (const ExtentCase& c : test::proCoefficientCases(12, 401, true))
        if (!c.realFile && !c.params.extension) cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaProOnePassScaling, ::testing::ValuesIn(onePassCases()),
                         [](const ::testing::TestParamInfo<ExtentCase>& info) { return info.param.name; });

struct KnownMagnitudeSeen {
    WmaDecoderContext* context = nullptr;
    size_t known = 0;      // channels whose magnitude the common normalisation carried forward
    size_t wrong = 0;      // of them, with a magnitude other than their words'
    size_t differing = 0;  // subframes whose one pass ends otherwise without the carried magnitudes
    std::string firstFailure;
};

// After the steps up to the band gains, a channel marked with a known magnitude must hold words of
// exactly that magnitude; and the one pass must leave the same words and shifts whether it takes the
// known magnitudes or takes its own.
void checkKnownMagnitudes(void* user, const WmaDecoderContext&) {
    auto& seen = *static_cast<KnownMagnitudeSeen*>(user);
    WmaDecoderContext& context = *seen.context;
    WmaAudioObject& audio = *context.audio;
    const int32_t sampleIndex = audio.sampleIndex;
    const std::vector<ChannelSnapshot> read = snapshot(audio);
    if (wma_pro_prepare_subframe(context) != kWmaOk) {
        restore(audio, read);
        return;
    }
    const int16_t* list = audio.subframeChannels.data();
    const int32_t n =
        std::min<int32_t>(audio.channelStates[list[0]].transformLength, wma_pro_coded_extent(audio));
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        const WmaChannelState& ch = audio.channelStates[list[k]];
        if (ch.knownMagnitudeValid == 0) continue;
        ++seen.known;
        if (ch.knownMagnitude != wma_pro_magnitude_plain(ch.coefficients, n) && seen.wrong++ == 0)
            seen.firstFailure =
                "channel " + std::to_string(list[k]) + " of " + std::to_string(audio.subframeChannelCount);
    }
    const std::vector<ChannelSnapshot> prepared = snapshot(audio);
    const int32_t knownRc = wma_pro_scale_subframe(context, 1);
    const std::vector<ChannelSnapshot> withKnown = snapshot(audio);
    restore(audio, prepared);
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k)
        audio.channelStates[list[k]].knownMagnitudeValid = 0;
    const int32_t ownRc = wma_pro_scale_subframe(context, 1);
    if (ownRc != knownRc || !sameResult(withKnown, snapshot(audio))) {
        if (seen.differing++ == 0 && seen.firstFailure.empty())
            seen.firstFailure =
                "one pass differs over " + std::to_string(audio.subframeChannelCount) + " channels";
    }
    restore(audio, read);
    audio.sampleIndex = sampleIndex;
}

class WmaProKnownMagnitude : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(WmaProKnownMagnitude, MatchesTheWordsAndLeavesTheOnePassAlone) {
    std::string error;
    WmaHeadData head{};
    std::vector<uint8_t> bytes;
    bool skipped = false;
    ASSERT_TRUE(test::proCaseStream(GetParam(), head, bytes, skipped, error)) << error;
    test::CoreRig rig(test::formatOf(head));
    ASSERT_EQ(rig.build(), kWmaOk);
    KnownMagnitudeSeen seen;
    seen.context = rig.context();
    EXPECT_TRUE(decodeWatching(rig, bytes, &seen, checkKnownMagnitudes).decodeResults.empty());
    ASSERT_GT(seen.known, 10u) << "no magnitude carried forward: the check says nothing";
    EXPECT_EQ(seen.wrong, 0u) << seen.firstFailure;
    EXPECT_EQ(seen.differing, 0u) << seen.firstFailure;
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaProKnownMagnitude, ::testing::ValuesIn(onePassCases()),
                         [](const ::testing::TestParamInfo<ExtentCase>& info) { return info.param.name; });

}  // namespace
}  // namespace codecpack::wma
