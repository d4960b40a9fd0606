// The rules of Lossless tiles on hand-made bits: the tile header's range limits, what a raw tile and
// a coded tile need, and the residue code's edge values; and the prediction filters' own edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitWriter.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaKernelLevels.h"
#include "WmaLossless.h"
#include "WmaLosslessWriter.h"

namespace codecpack::wma {
namespace {

using test::WmaBitWriter;

// A Lossless decoder whose main reader holds the given bits, every channel at the start of a frame
// of one subframe.
struct Bench {
    explicit Bench(uint16_t channels = 2, uint32_t mask = 3, uint16_t bits = 16) {
        test::LosslessStreamParams params;
        params.channels = channels;
        params.channelMask = mask;
        params.bitsPerSample = bits;
        params.encodeOptions = 0x1A0;
        rig = std::make_unique<test::CoreRig>(test::losslessFormat(params));
        built = rig->build() == kWmaOk;
    }
    void load(const WmaBitWriter& w) {
        bytes = w.bytes();
        bytes.resize(bytes.size() + 8, 0);
        test::pointReaderAt(context().bitReader, bytes);
        for (int32_t c = 0; c < audio().channels; ++c) {
            WmaTileRecord& tile = *audio().channelStates[c].tile;
            tile.count = 1;
            tile.sizes[0] = static_cast<int16_t>(audio().frameSize);
            *tile.position = 0;
            audio().channelStates[c].subframeIndex = 0;
        }
        context().tileHeaderState = 0;
        context().subframeState = 0;
    }
    WmaDecoderContext& context() { return *rig->context(); }
    WmaAudioObject& audio() { return *rig->audio(); }
    std::unique_ptr<test::CoreRig> rig;
    bool built = false;
    std::vector<uint8_t> bytes;
};

// What a seekable header is made of; each case changes one field.
struct SeekableHeader {
    bool ac = false;
    uint32_t acOrderField = 0;
    uint32_t acScaling = 0;
    bool mclms = false;
    uint32_t mclmsOrderField = 0;
    uint32_t cdlmsOrderField = 3;
    uint32_t padding = 0;  // 0: none
    bool raw = false;
};

void putSeekable(WmaBitWriter& w, const SeekableHeader& h, int channels) {
    w.put(1, 1);  // seekable
    w.put(0, 1);  // no arithmetic coding
    w.put(h.ac, 1);
    w.put(0, 1);  // no decorrelation
    w.put(h.mclms, 1);
    if (h.ac) {
        w.put(h.acOrderField, 4);
        w.put(h.acScaling, 4);
        for (uint32_t k = 0; k <= h.acOrderField; ++k) w.put(0, static_cast<int>(h.acScaling));
    }
    if (h.mclms) {
        w.put(h.mclmsOrderField, 4);
        w.put(12, 4);
        w.put(0, 1);  // coefficients not sent
    }
    w.put(0, 1);  // CDLMS coefficients not sent
    for (int c = 0; c < channels; ++c) {
        w.put(0, 3);  // one filter
        w.put(h.cdlmsOrderField, 7);
        w.put(12, 4);
    }
    w.put(0, 3);  // moving-average scaling
    w.put(0, 8);  // step 1
    w.put(h.raw, 1);
    if (!h.raw) {
        for (int c = 0; c < channels; ++c) w.put(1, 1);  // coded
        w.put(0, 1);                                     // no LPC
    }
    w.put(h.padding > 0, 1);
    if (h.padding > 0) w.put(h.padding, 5);
}

struct HeaderCase {
    const char* name;
    SeekableHeader header;
    int32_t expected;
};

class WmaLosslessTileHeaderRules : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WmaLosslessTileHeaderRules, AcceptWhatTheRangesAllowAndRefuseTheRest) {
    Bench b;
    ASSERT_TRUE(b.built);
    WmaBitWriter w;
    putSeekable(w, GetParam().header, 2);
    b.load(w);
    EXPECT_EQ(wma_lossless_read_tile_header(b.context()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WmaLosslessTileHeaderRules,
    ::testing::Values(HeaderCase{"plain", {}, kWmaOk},
                      HeaderCase{"mclms_order_8", {.mclms = true, .mclmsOrderField = 3}, kWmaOk},
                      HeaderCase{"mclms_order_10", {.mclms = true, .mclmsOrderField = 4}, kWmaBadData},
                      HeaderCase{"cdlms_order_256", {.cdlmsOrderField = 31}, kWmaOk},
                      HeaderCase{"cdlms_order_264", {.cdlmsOrderField = 32}, kWmaBadData},
                      HeaderCase{"ac_order_4", {.ac = true, .acOrderField = 3, .acScaling = 2}, kWmaOk},
                      HeaderCase{"ac_order_5", {.ac = true, .acOrderField = 4, .acScaling = 2}, kWmaBadData},
                      HeaderCase{
                          "ac_scaling_13", {.ac = true, .acOrderField = 0, .acScaling = 13}, kWmaBadData},
                      HeaderCase{"padding_15_of_16", {.padding = 15}, kWmaOk},
                      HeaderCase{"padding_16_of_16", {.padding = 16}, kWmaBadData},
                      HeaderCase{"raw_tile", {.raw = true}, kWmaOk}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(WmaLosslessTileHeader, AnAcCoefficientOfScalingZeroTakesNoBitsAndIsOne) {
    Bench b;
    ASSERT_TRUE(b.built);
    WmaBitWriter w;
    putSeekable(w, {.ac = true, .acOrderField = 1, .acScaling = 0}, 2);
    b.load(w);
    ASSERT_EQ(wma_lossless_read_tile_header(b.context()), kWmaOk);
    EXPECT_EQ(wma_lossless_state(b.audio()).acFilterOrder, 2);
    EXPECT_EQ(wma_lossless_state(b.audio()).acFilterCoefs[0], 1);
    EXPECT_EQ(wma_lossless_state(b.audio()).acFilterCoefs[1], 1);
    EXPECT_EQ(b.context().seekableSeen, 1);
    EXPECT_EQ(b.context().lastTileOfFrame, 1) << "one subframe covers the frame";
}

TEST(WmaLosslessTileHeader, TheMultichannelRingHoldsSixteenChannelsAtOrderEight) {
    // 17 channels at order 8 would need 136 of the ring's 128 entries.
    for (const auto& [channels, expected] : {std::pair{16, kWmaOk}, std::pair{17, kWmaBadData}}) {
        Bench b(static_cast<uint16_t>(channels), (1u << channels) - 1u);
        if (!b.built) GTEST_SKIP() << "no decoder for " << channels << " channels";
        WmaBitWriter w;
        putSeekable(w, {.mclms = true, .mclmsOrderField = 3}, channels);
        b.load(w);
        EXPECT_EQ(wma_lossless_read_tile_header(b.context()), expected) << channels << " channels";
    }
}

TEST(WmaLosslessTileHeader, ANonSeekableTileKeepsTheFilterParameters) {
    Bench b;
    ASSERT_TRUE(b.built);
    WmaBitWriter w;
    putSeekable(w, {.ac = true, .acOrderField = 2, .acScaling = 3, .cdlmsOrderField = 15}, 2);
    b.load(w);
    ASSERT_EQ(wma_lossless_read_tile_header(b.context()), kWmaOk);
    // The next tile, not seekable: raw flag, coded flags, LPC flag, padding flag only.
    WmaBitWriter next;
    next.put(0, 1);
    next.put(0, 1);
    next.put(1, 1);
    next.put(0, 1);
    next.put(0, 1);
    next.put(0, 1);
    b.load(next);
    ASSERT_EQ(wma_lossless_read_tile_header(b.context()), kWmaOk);
    EXPECT_EQ(b.context().bitReader.bitsConsumed, 6);
    EXPECT_EQ(wma_lossless_state(b.audio()).acFilterOrder, 3);
    EXPECT_EQ(wma_lossless_state(b.audio()).acFilterScaling, 3);
    EXPECT_EQ(wma_lossless_channel(wma_lossless_state(b.audio()), b.audio(), b.audio().channelStates[0])
                  .cdlms[0]
                  .order,
              128);
    EXPECT_EQ(b.audio().channelStates[1].coded, 0);
}

// A whole tile: header, then each channel's residues.
TEST(WmaLosslessTiles, ACodedTileNeedsASeekableOneFirstARawTileDoesNot) {
    {
        Bench b;
        ASSERT_TRUE(b.built);
        WmaBitWriter w;
        w.put(0, 1);  // not seekable
        w.put(0, 1);  // not raw
        w.put(3, 2);  // both coded
        w.put(0, 1);  // no LPC
        w.put(0, 1);  // no padding
        b.load(w);
        EXPECT_EQ(wma_lossless_decode_subframe(b.context()), kWmaBadData);
    }
    Bench b;
    ASSERT_TRUE(b.built);
    WmaBitWriter w;
    w.put(0, 1);  // not seekable
    w.put(1, 1);  // raw
    w.put(1, 1);  // padding
    w.put(2, 5);  // two zero bits
    const int32_t n = b.audio().frameSize;
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < n; ++i) w.put(static_cast<uint32_t>(i % 7 == 0 ? -3 : i) & 0x3FFFu, 14);
    }
    b.load(w);
    ASSERT_EQ(wma_lossless_decode_subframe(b.context()), kWmaOk);
    const int32_t* x = b.audio().channelStates[1].samples;
    EXPECT_EQ(x[0], -12) << "-3 shifted by the two padding bits";
    EXPECT_EQ(x[1], 4);
    EXPECT_EQ(x[8], 32);
    EXPECT_EQ(b.audio().channelSamplesDecoded.data()[0], n);
}

TEST(WmaLosslessResidues, TheRiceCodeItsMapAndItsEscape) {
    // Moving-average scaling 0 from 0: the Rice parameter stays 0 for the first four residues, each
    // its unary count alone (u = 0, 1, 2, 3 -> 0, -1, 1, -2); then k = 1 and a run of 32 ones, the
    // escape length 0 (one bit) and the bit 1 give q = 33, u = 67 -> -34. The filter's coefficients
    // are still too small to move these samples.
    Bench b(1, 4);
    ASSERT_TRUE(b.built);
    WmaBitWriter w;
    putSeekable(w, {}, 1);
    w.put(0, 1);   // no transient
    w.put(0, 16);  // moving average 0
    w.put(5, 16);  // raw first sample
    const auto unary = [&](int q) {
        for (int i = 0; i < q; ++i) w.put(1, 1);
        w.put(0, 1);
    };
    for (int q = 0; q < 4; ++q) unary(q);
    unary(32);
    w.put(0, 5);  // escape of one bit
    w.put(1, 1);
    w.put(1, 1);  // remainder
    b.load(w);
    ASSERT_EQ(wma_lossless_read_tile_header(b.context()), kWmaOk);
    WmaChannelState& ch = b.audio().channelStates[0];
    b.context().channelParseState = 0;
    // The rest of the tile is missing: the reader stops there, with the first six samples placed.
    EXPECT_NE(wma_lossless_read_residues(b.audio(), b.context(), ch), kWmaOk);
    const std::vector<int32_t> expected = {5, 0, -1, 1, -2, -34};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ch.samples[i], expected[i]) << "sample " << i;
}

// ---- The filters on their own.

TEST(WmaLosslessFilters, TheCascadeRunsFastAroundTransients) {
    // L = 256 with nothing carried: a transient at 100 runs [100, 228) fast and carries nothing; at
    // 200 it runs [200, 256) fast and carries 72 fast samples into the next subframe.
    for (const auto& [t, carried] : {std::pair{100, 0}, std::pair{200, 72}, std::pair{-1, 0}}) {
        Bench b(1, 4);
        ASSERT_TRUE(b.built);
        WmaLosslessChannel& ch = wma_lossless_state(b.audio()).channels[0];
        ch.cdlmsCount = 1;
        ch.cdlms[0].order = 16;
        ch.cdlms[0].scaling = 12;
        cdlms_reset(b.audio(), ch.cdlms[0]);
        ch.highSpeedRemaining = 0;
        ch.transientPosition = t;
        std::vector<int32_t> x(256, 1);
        wma_cdlms_cascade(b.context(), ch, x.data(), 256);
        EXPECT_EQ(ch.highSpeedRemaining, carried) << "transient at " << t;
        EXPECT_EQ(ch.cdlms[0].speed, 8) << "back at normal speed";
    }
}

TEST(WmaLosslessFilters, ACdlmsHistoryIsClippedButItsOutputIsNot) {
    CdlmsFilter f;
    ASSERT_EQ(cdlms_alloc(f), kWmaOk);
    f.order = 16;
    f.scaling = 0;
    Bench b(1, 4);
    ASSERT_TRUE(b.built);
    cdlms_reset(b.audio(), f);
    EXPECT_EQ(f.position, 16);
    EXPECT_EQ(f.speed, 8);
    EXPECT_EQ(f.rounding, 0) << "scaling 0 has no rounding term";
    int32_t x[1] = {40000};
    wma_cdlms_run(wmaKernels(VectorLevel::plain), f, x, 1, true);
    EXPECT_EQ(x[0], 40000);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(f.history.data())[f.position], 32767);
    EXPECT_EQ(f.updates.data()[f.position], 8);
}

TEST(WmaLosslessFilters, TheMultichannelResetAndTheStepScaling) {
    Bench b;
    ASSERT_TRUE(b.built);
    MclmsState& mclms = wma_lossless_state(b.audio()).mclms;
    mclms.order = 8;
    mclms.scaling = 5;
    mclms_reset(b.audio(), mclms);
    EXPECT_EQ(mclms.taps, 16);
    EXPECT_EQ(mclms.rounding, 16);
    mclms.scaling = 0;
    mclms_reset(b.audio(), mclms);
    EXPECT_EQ(mclms.rounding, 0);
    std::vector<int32_t> v = {1, -2, 3, 0, 2147483647, -2147483647 - 1, 7, 9, 11};
    EXPECT_EQ(scale_by_step(wmaKernels(VectorLevel::plain), v.data(), static_cast<int32_t>(v.size()), -1), 9);
    EXPECT_EQ(v, (std::vector<int32_t>{-1, 2, -3, 0, -2147483647, -2147483647 - 1, -7, -9, -11}));
}

TEST(WmaLosslessFilters, AnAcFilterOfOneFullCoefficientIsAnIntegratorAndShortLpcKeepsItsHistory) {
    Bench b(1, 4);
    ASSERT_TRUE(b.built);
    WmaAudioObject& a = b.audio();
    WmaChannelState& ch = a.channelStates[0];
    a.subframeChannelCount = 1;
    a.subframeChannels.data()[0] = 0;
    ch.subframeSize = 5;
    *ch.tile->position = 0;
    WmaLosslessState& lossless = wma_lossless_state(a);
    lossless.acFilterOrder = 1;
    lossless.acFilterScaling = 3;
    lossless.acFilterCoefs[0] = 8;
    const int32_t in[5] = {1, 2, 3, 4, 5};
    std::copy(in, in + 5, ch.samples);
    wma_ac_filter(a);
    EXPECT_EQ(std::vector<int32_t>(ch.samples, ch.samples + 5), (std::vector<int32_t>{1, 3, 6, 10, 15}));
    EXPECT_EQ(wma_lossless_channel(lossless, a, ch).acFilterHistory[0], 15);
    // LPC over 5 samples of a seekable tile: the history keeps them newest first, the rest zero.
    lossless.seekableTile = 1;
    lossless.lpcScaling = 0;
    int32_t history[40];
    std::fill(history, history + 40, 99);
    int32_t x[5] = {1, 1, 1, 1, 1};
    const int32_t coefs[2] = {0, 0};
    wma_lpc_reconstruct(a, x, history, coefs, 5, 2);
    EXPECT_EQ(std::vector<int32_t>(x, x + 5), (std::vector<int32_t>{1, 2, 1, 1, 1}));
    EXPECT_EQ(history[0], 1);
    EXPECT_EQ(history[4], 1);
    EXPECT_EQ(history[5], 0);
    EXPECT_EQ(history[39], 0);
}

}  // namespace
}  // namespace codecpack::wma

namespace codecpack::wma {
namespace {

// A pure-lossless subframe of `length` samples on channel 0 of a Lossless decoder (the routines
// read only the audio object's subframe fields).
struct PureBench : Bench {
    explicit PureBench(int32_t length) : Bench(1, 4) {
        WmaAudioObject& a = audio();
        a.subframeChannelCount = 1;
        a.subframeChannels.data()[0] = 0;
        a.channelStates[0].subframeSize = static_cast<int16_t>(length);
        a.sampleIndex = 0;
        a.reducedTransform = 0;
        a.rateShiftUp = 0;
        context().channelParseState = 0;
        context().pureLosslessBlock = 0;
        context().lpcLoopIndex = 0;
    }
    int32_t read() { return wma_pure_lossless_read(audio(), context(), audio().channelStates[0]); }
    int32_t rebuild() { return wma_pure_lossless_reconstruct(audio(), context(), audio().channelStates[0]); }
    const int32_t* out() { return audio().channelStates[0].coefficients; }
};

TEST(WmaPureLossless, ARawSubframeIsShiftedToTheCommonScale) {
    PureBench b(2);
    ASSERT_TRUE(b.built);
    wma_lossless_state(b.audio()).rawPcmTile = 1;
    b.audio().pureLosslessShift = 2;
    WmaBitWriter w;
    w.put(static_cast<uint32_t>(-3) & 0xFFFFu, 16);
    w.put(1000, 16);
    b.load(w);
    ASSERT_EQ(b.read(), kWmaOk);
    ASSERT_EQ(b.rebuild(), kWmaOk) << "success is 0, as everywhere";
    EXPECT_EQ(b.out()[0], -24);
    EXPECT_EQ(b.out()[1], 8000);
}

TEST(WmaPureLossless, RiceResiduesThroughTheFirstOrderPredictor) {
    // k = 0: every value its unary count; the first sample of a seekable subframe stays raw (17 bits).
    PureBench b(4);
    ASSERT_TRUE(b.built);
    WmaAudioObject& a = b.audio();
    WmaLosslessState& lossless = wma_lossless_state(a);
    lossless.rawPcmTile = 0;
    lossless.seekableTile = 1;
    a.encodeOption100 = 0;
    lossless.acFilterCoefs[0] = 64;  // x[i] += x[i - 1]: an integrator
    lossless.pureLosslessStep = 2;
    a.pureLosslessShift = 0;
    WmaBitWriter w;
    w.put(0, 5);        // k = 0
    w.put(1, 1);        // high bit of the raw first sample
    w.put(0xFFFD, 16);  // -3 in 17 bits
    w.put(0b110, 3);    // u = 2 -> 1
    w.put(0b0, 1);      // u = 0 -> 0
    w.put(0b11110, 5);  // u = 4 -> 2
    b.load(w);
    ASSERT_EQ(b.read(), kWmaOk);
    ASSERT_EQ(b.rebuild(), kWmaOk);
    // Steps of 2: -6, 2, 0, 4; integrated (with the rounding of the Q6 product): -6, -4, -4, 0.
    EXPECT_EQ(std::vector<int32_t>(b.out(), b.out() + 4), (std::vector<int32_t>{-6, -4, -4, 0}));
}

TEST(WmaPureLossless, DamageIsRefused) {
    {
        PureBench b(4);
        ASSERT_TRUE(b.built);
        wma_lossless_state(b.audio()).rawPcmTile = 0;
        wma_lossless_state(b.audio()).seekableTile = 1;
        WmaBitWriter w;
        w.put(17, 5);  // k above the 16 bits of a sample
        b.load(w);
        EXPECT_EQ(b.read(), kWmaBadData);
    }
    {
        PureBench b(4);
        ASSERT_TRUE(b.built);
        wma_lossless_state(b.audio()).rawPcmTile = 0;
        wma_lossless_state(b.audio()).seekableTile = 1;
        WmaBitWriter w;
        w.put(16, 5);  // k = 16 is still allowed
        w.put(0, 17);
        for (int i = 0; i < 5500; ++i) w.put(0xFFFFFF, 24);  // then a run of ones past 2^17
        b.load(w);
        EXPECT_EQ(b.read(), kWmaBadData) << "the unary count stops at 2^17";
    }
    PureBench b(4);
    ASSERT_TRUE(b.built);
    wma_lossless_state(b.audio()).rawPcmTile = 0;
    wma_lossless_state(b.audio()).seekableTile = 0;
    EXPECT_EQ(b.rebuild(), kWmaBadData) << "a predicted subframe must start a seekable point";
}

TEST(WmaPureLossless, DoubleRateOutputRepeatsEachSampleScaled) {
    PureBench b(2);
    ASSERT_TRUE(b.built);
    wma_lossless_state(b.audio()).rawPcmTile = 1;
    b.audio().pureLosslessShift = 0;
    b.audio().rateShiftUp = 1;
    WmaBitWriter w;
    w.put(500, 16);  // (2 x 500) = 1000
    w.put(707, 16);  // 1414
    b.load(w);
    ASSERT_EQ(b.read(), kWmaOk);
    ASSERT_EQ(b.rebuild(), kWmaOk);
    EXPECT_EQ(std::vector<int32_t>(b.out(), b.out() + 4), (std::vector<int32_t>{707, 707, 1000, 1000}));
}

}  // namespace
}  // namespace codecpack::wma
