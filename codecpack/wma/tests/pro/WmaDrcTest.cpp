// Dynamic range control against double-precision formulas: its tables, the gain codes, the set-up's
// refusals, the smoothing of the gain across blocks, the per-sample ceiling, and a decoder set up with
// a side value through the core entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDrc.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

TEST(WmaDrcTables, GainCodesAndConversionsFollowTheirFormulas) {
    EXPECT_EQ(wma_drc_gain_code(0), 0x100000) << "1.0";
    EXPECT_EQ(wma_drc_gain_code(0x80), 0x10000) << "1/16";
    EXPECT_EQ(wma_drc_gain_code(0x7F), static_cast<int32_t>(15.75 * 1048576)) << "1.96875 x 8";
    for (int i = 0; i < 256; ++i) {
        const int e = static_cast<int8_t>(i) >> 5;
        EXPECT_EQ(wma_drc_gain_code(static_cast<uint8_t>(i)), std::ldexp(1 + (i & 31) / 32.0, e) * 1048576)
            << i;
    }
    for (double db : {-64.0, -20.0, -6.0, 0.0, 0.3, 12.5, 63.9}) {
        const double expected = std::pow(10.0, db / 20) * 1048576;
        EXPECT_NEAR(wma_drc_db_to_gain(static_cast<int32_t>(db * kDrcDb)), expected, expected * 2e-4 + 1)
            << db;
    }
    // Outside +-64 dB the value is held at the ends.
    EXPECT_EQ(wma_drc_db_to_gain(200 * kDrcDb), wma_drc_db_to_gain(64 * kDrcDb - 1));
    EXPECT_EQ(wma_drc_db_to_gain(-200 * kDrcDb), wma_drc_db_to_gain(-64 * kDrcDb));
    int32_t db = 0;
    ASSERT_TRUE(wma_drc_level_to_db(3, 0x4000, 16, &db));  // half of full scale, 16-bit
    EXPECT_NEAR(db / static_cast<double>(kDrcDb), 20 * std::log10(0.5), 0.01);
    ASSERT_TRUE(wma_drc_level_to_db(2, 0x200000, 24, &db));
    EXPECT_NEAR(db / static_cast<double>(kDrcDb), 20 * std::log10(0.25), 0.01);
    EXPECT_FALSE(wma_drc_level_to_db(4, 1, 16, &db));
    // The decay over n samples; times past the table's end are held at its last entry.
    EXPECT_EQ(wma_drc_decay(0), 0);
    for (int k : {1, 2, 17, 64})
        EXPECT_NEAR(wma_drc_decay(4096 * k), std::exp(-2.2 / (4096.0 * k)) * 1073741824.0, 1.0) << k;
    EXPECT_EQ(wma_drc_decay(1 << 20), wma_drc_decay(64 * 4096));
    EXPECT_EQ(wma_drc_decay(-5), 0);
}

// The settings the decoder's retrieval uses, with the four option levels given.
WmaDrcSettings retrievalSettings(int32_t targetPeak, int32_t targetAverage) {
    WmaDrcSettings s;
    wma_drc_settings_defaults(s);
    s.peakType = s.averageType = 3;
    s.levelControl = 1;
    s.useGainCodes = 1;
    s.smoothingPreset = 1;
    s.targetPeak = targetPeak;
    s.targetAverage = targetAverage;
    return s;
}

WmaDrcSource source(int32_t channels, int32_t bits, int32_t peak, int32_t average) {
    WmaDrcSource s;
    s.peakType = s.averageType = 3;
    s.peak = peak;
    s.average = average;
    s.valid = 1;
    s.sampleRate = 44100;
    s.channels = channels;
    s.containerBytes = (bits + 7) / 8;
    s.bitsPerSample = bits;
    return s;
}

TEST(WmaDrcSetup, RefusesInvalidSettingsAndLeavesTheStateCleared) {
    WmaDrcState state;
    WmaDrcSettings s = retrievalSettings(0, 0);
    s.attackMs = -1;
    s.smoothingPreset = 0;
    EXPECT_EQ(wma_drc_setup(state, source(2, 16, 0, 0), s), kWmaInvalidArg);
    EXPECT_EQ(state.ready, 0);
    WmaDrcSource invalid = source(2, 16, 0, 0);
    invalid.valid = 0;
    EXPECT_EQ(wma_drc_setup(state, invalid, retrievalSettings(0, 0)), kWmaInvalidArg);
    WmaDrcSettings restricted = retrievalSettings(0, 0);
    restricted.restrictChannels = 1;
    EXPECT_EQ(wma_drc_setup(state, source(3, 16, 0, 0), restricted), kWmaInvalidArg);
    EXPECT_EQ(wma_drc_setup(state, source(6, 16, 0, 0), restricted), kWmaOk);
    WmaDrcSettings curve = retrievalSettings(0, 0);
    curve.curveA = 1;
    curve.curvePoints = {-100, -100, 0, 0};  // must start at -200
    EXPECT_EQ(wma_drc_setup(state, source(2, 16, 0, 0), curve), kWmaInvalidArg);
    std::vector<int32_t> x(16, 100);
    int32_t* channels[2] = {x.data(), x.data()};
    ASSERT_EQ(wma_drc_setup(state, source(2, 16, 0, 0), retrievalSettings(0, 0)), kWmaOk);
    EXPECT_EQ(wma_drc_apply(state, channels, 0, 3, 8, kDrcOne), kWmaInvalidArg) << "side values are 1 and 2";
}

// With every option level 0 only the gain code, the smoothing and the ceiling act.
TEST(WmaDrcApply, DefaultLevelsApplyTheGainCodeSmoothed) {
    WmaDrcState state;
    ASSERT_EQ(wma_drc_setup(state, source(1, 16, 0, 0), retrievalSettings(0, 0)), kWmaOk);
    EXPECT_EQ(state.settings.levelControl, 0);
    EXPECT_EQ(state.gainCodes, 1);
    EXPECT_EQ(state.settings.smoothing, 1);
    EXPECT_EQ(state.ceiling[0], 0x7FFFFE);

    // Code 0 is 1.0: samples pass unchanged.
    std::vector<int32_t> x(1024);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int32_t>(i * 13 % 20000) - 10000;
    std::vector<int32_t> y = x;
    int32_t* ch[1] = {y.data()};
    ASSERT_EQ(wma_drc_apply(state, ch, 0, 1, static_cast<int32_t>(y.size()), kDrcOne), kWmaOk);
    EXPECT_EQ(y, x);
    EXPECT_EQ(state.currentGain, kDrcOne);

    // Code 0x80 (1/16): a block shorter than the attack span moves the gain part of the way.
    const int32_t count = 512;  // two blocks of 256
    std::vector<int32_t> z(static_cast<size_t>(count), 1000);
    ch[0] = z.data();
    ASSERT_LT(256, state.attackSpan);
    ASSERT_EQ(wma_drc_apply(state, ch, 0x80, 1, count, kDrcOne), kWmaOk);
    int64_t g = kDrcOne;
    const int64_t target = 0x10000;
    for (int b = 0; b < 2; ++b) {
        const int64_t w = int64_t{256} * state.attackCoef;
        g = (((int64_t{1} << 30) - w) * g + w * target) >> 30;
        EXPECT_EQ(z[static_cast<size_t>(b * 256)], (1000 * g) >> 20) << "block " << b;
    }
    EXPECT_EQ(state.currentGain, g);
    EXPECT_GT(state.currentGain, target);

    // Blocks longer than the attack span jump to the target.
    const int32_t longCount = 16 * static_cast<int32_t>(state.attackSpan + 1);
    std::vector<int32_t> w(static_cast<size_t>(longCount), 1000);
    ch[0] = w.data();
    ASSERT_EQ(wma_drc_apply(state, ch, 0x80, 1, longCount, kDrcOne), kWmaOk);
    EXPECT_EQ(state.currentGain, target);
    EXPECT_EQ(w.back(), (1000 * target) >> 20);
}

// A sample whose gained value would pass the ceiling is scaled onto it.
TEST(WmaDrcApply, ALoudSampleLandsOnTheCeiling) {
    WmaDrcState state;
    ASSERT_EQ(wma_drc_setup(state, source(2, 24, 0, 0), retrievalSettings(0, 0)), kWmaOk);
    std::vector<int32_t> a(512, 1000);
    std::vector<int32_t> b(512, -1000);
    a[300] = 0x600000;  // three quarters of full scale at 24 bits
    int32_t* ch[2] = {a.data(), b.data()};
    ASSERT_EQ(wma_drc_apply(state, ch, 0x7F, 1, 512, kDrcOne), kWmaOk);  // 15.75
    EXPECT_LE(a[300], 0x7FFFFE);
    EXPECT_GE(a[300], 0x7FFFFE - 1);
    for (int32_t v : a) EXPECT_LE(v, 0x7FFFFE);
}

// With loudness levels the compressor's table is looked up at the gained peak, which stays inside
// the table however large the frame's gain code.
TEST(WmaDrcApply, LevelControlKeepsItsLookupInsideTheTable) {
    WmaDrcState state;
    // Source: peak at full scale, average at -18 dB; targets: peak -12 dB, average -24 dB (16-bit values).
    ASSERT_EQ(wma_drc_setup(state, source(2, 16, 0x7FFF, 0x1000), retrievalSettings(0x2000, 0x800)), kWmaOk);
    EXPECT_EQ(state.settings.levelControl, 1);
    EXPECT_EQ(state.curveCount, 2);
    EXPECT_EQ(state.gainTable[0].size(), 1025u);
    for (int32_t level : {0, 0x1FFF, 0x400000, 0x7FFFFF, 0x7FFFFFFF})
        EXPECT_GT(wma_drc_lookup(state, 0, level), 0) << level;
    std::vector<int32_t> a(1024, 32767);
    std::vector<int32_t> b(1024, -32768);
    int32_t* ch[2] = {a.data(), b.data()};
    for (int mode : {1, 2}) ASSERT_EQ(wma_drc_apply(state, ch, 0x7F, mode, 1024, kDrcOne), kWmaOk);
    for (int32_t v : a) EXPECT_LE(v, state.ceiling[1] >> 8);
}

// Through the core entry points with side value 1 (the adapter never sets one): the decoder builds,
// and the frames' range bytes change the output.
TEST(WmaDrcDecoder, ASideValueAppliesTheFramesRangeBytes) {
    test::ProStreamParams p;
    p.name = "drc";
    p.channels = 2;
    p.channelMask = 0x3;
    p.frames = 8;
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.postMatrix = false;
    p.blockAlign = 4096;
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(test::writeProStream(p, stream, error)) << error;
    const auto decode = [&](uint16_t options, int16_t side, std::vector<int16_t>& out) {
        test::FormatParams format = test::proFormat(p);
        format.outputOptions = options;
        test::CoreRig rig(format);
        rig.format.sideValue = side;
        if (rig.build() != kWmaOk) return false;
        rig.source.bytes = stream.bytes;
        std::vector<uint8_t> pcm(1 << 18);
        for (int calls = 0; calls < 1000; ++calls) {
            if (wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size())) ==
                kWmaNoInput)
                break;
            const size_t n = rig.format.lastOutputFrames * 2u;
            const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
            out.insert(out.end(), s, s + n);
        }
        return true;
    };
    std::vector<int16_t> plain;
    std::vector<int16_t> ranged;
    ASSERT_TRUE(decode(0x41, 0, plain));
    ASSERT_TRUE(decode(0x43, 1, ranged));
    ASSERT_EQ(plain.size(), ranged.size());
    ASSERT_GT(plain.size(), 4096u);
    EXPECT_NE(plain, ranged);
}

}  // namespace
}  // namespace codecpack::wma
