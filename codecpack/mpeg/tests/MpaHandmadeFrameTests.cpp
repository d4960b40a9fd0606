// Streams no Debian encoder makes, written by the test: layer I frames and layer III frames with
// intensity stereo, decoded through the exported interface and checked against libavcodec.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "MpaFrameWriter.h"
#include "MpaTestSupport.h"

namespace mpatest {
namespace {

constexpr double kRmsBoundLsb = 32768.0 / 2048.0 / 3.4641016151377544;
constexpr double kMaxBoundLsb = 16.0;

// Random but valid layer I content that fits the frame's 3,552 bits.
Layer1Frame randomLayer1(std::mt19937& rng, int mode, int ext) {
    Layer1Frame f;
    f.mode = mode;
    f.modeExtension = ext;
    int nch = mode == 3 ? 1 : 2;
    int bound = mode == 1 ? 4 * ext + 4 : 32;
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            // Lower subbands carry more, as in real content.
            f.alloc[ch][sb] = static_cast<uint8_t>(
                (rng() % 32u) < static_cast<uint32_t>(32 - sb) ? 1 + rng() % (sb < 8 ? 9 : 4) : 0);
            f.scale[ch][sb] = static_cast<uint8_t>(6 + rng() % 40);
        }
    for (int sb = bound; sb < 32; ++sb) f.alloc[1][sb] = f.alloc[0][sb];
    auto bits = [&]() {
        int total = 0;
        for (int sb = 0; sb < 32; ++sb) {
            int chans = sb < bound ? nch : 1;
            total += 4 * chans;
            for (int ch = 0; ch < nch; ++ch)
                if (f.alloc[sb < bound ? ch : 0][sb]) total += 6;
            for (int ch = 0; ch < chans; ++ch)
                if (f.alloc[ch][sb]) total += 12 * (f.alloc[ch][sb] + 1);
        }
        return total;
    };
    while (bits() > 3552) {
        int sb = static_cast<int>(rng() % 32), ch = static_cast<int>(rng() % static_cast<uint32_t>(nch));
        if (f.alloc[ch][sb]) {
            --f.alloc[ch][sb];
            if (sb >= bound) f.alloc[1][sb] = f.alloc[0][sb];
        }
    }
    for (auto& blk : f.samples)
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb) {
                int a = f.alloc[sb < bound ? ch : 0][sb];
                // All ones is not a valid sample code.
                blk[ch][sb] = a ? static_cast<uint16_t>(rng() % ((1u << (a + 1)) - 1)) : 0;
            }
    return f;
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> out;
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

void expectWithinBound(const Decoded& ours, const Reference& ref, const char* what) {
    EXPECT_EQ(ours.pcm.size(), ref.pcm.size()) << what;
    Comparison cmp = comparePcm(ours.pcm, ref.pcm);
    std::printf("[ accuracy ] %-28s frames %4d  rms %.3f LSB  max %.1f LSB  psnr %.1f dB\n", what,
                ours.frames, cmp.rmsLsb, cmp.maxLsb, cmp.psnrDb);
    EXPECT_LT(cmp.rmsLsb, kRmsBoundLsb) << what;
    EXPECT_LE(cmp.maxLsb, kMaxBoundLsb) << what;
}

class MpaHandmadeFrameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lib_.ok()); }
    MpaLibrary lib_;
};

TEST_F(MpaHandmadeFrameTest, LayerOneMatchesTheReferenceInEveryMode) {
    struct Case {
        const char* what;
        int mode, ext;
    } cases[] = {{"layer I stereo", 0, 0},        {"layer I joint bound 4", 1, 0},
                 {"layer I joint bound 8", 1, 1}, {"layer I joint bound 16", 1, 3},
                 {"layer I dual channel", 2, 0},  {"layer I mono", 3, 0}};
    for (const Case& c : cases) {
        std::mt19937 rng(99);
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 24; ++i) frames.push_back(writeLayer1(randomLayer1(rng, c.mode, c.ext)));
        std::vector<uint8_t> bytes = concat(frames);
        Decoded ours = decodeStream(lib_.api(), bytes, {1000, 3});
        EXPECT_EQ(ours.frames, 24) << c.what;
        EXPECT_EQ(ours.sampleRate, 48000);
        expectWithinBound(ours, referenceDecode(bytes, "mp1float"), c.what);
    }
}

TEST_F(MpaHandmadeFrameTest, MonoAndStereoOfTheSameContentGiveTheSameLeftChannel) {
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> stereo, mono;
    for (int i = 0; i < 10; ++i) {
        Layer1Frame f = randomLayer1(rng, 0, 0);
        stereo.push_back(writeLayer1(f));
        Layer1Frame m = f;
        m.mode = 3;
        for (int sb = 0; sb < 32; ++sb) m.alloc[1][sb] = 0;
        mono.push_back(writeLayer1(m));
    }
    Decoded s = decodeStream(lib_.api(), concat(stereo));
    Decoded m = decodeStream(lib_.api(), concat(mono));
    ASSERT_EQ(s.channels, 2);
    ASSERT_EQ(m.channels, 1);
    ASSERT_EQ(s.pcm.size(), 2 * m.pcm.size());
    for (size_t i = 0; i < m.pcm.size(); ++i) ASSERT_EQ(s.pcm[2 * i], m.pcm[i]) << i;
}

TEST_F(MpaHandmadeFrameTest, LayerOneAllocationFifteenRefusesTheFrame) {
    std::mt19937 rng(6);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 8; ++i) {
        Layer1Frame f = randomLayer1(rng, 0, 0);
        if (i == 4) f.alloc[1][30] = 15;
        frames.push_back(writeLayer1(f));
    }
    Decoded d = decodeStream(lib_.api(), concat(frames));
    EXPECT_EQ(d.frameErrors, 1);
    EXPECT_EQ(d.frames, 7);
}

TEST_F(MpaHandmadeFrameTest, ScaleFactorSixtyThreeSilencesItsSubband) {
    std::mt19937 rng(8);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 6; ++i) {
        Layer1Frame f = randomLayer1(rng, 0, 0);
        for (auto& ch : f.scale)
            for (auto& s : ch) s = 63;
        frames.push_back(writeLayer1(f));
    }
    Decoded d = decodeStream(lib_.api(), concat(frames));
    ASSERT_EQ(d.frames, 6);
    for (int16_t s : d.pcm) ASSERT_EQ(s, 0);
}

Layer3Channel randomLines(std::mt19937& rng, size_t nonZeroLines, int gain) {
    Layer3Channel c;
    c.globalGain = gain;
    c.lines.assign(576, 0);
    for (size_t i = 0; i < nonZeroLines; ++i) {
        uint32_t r = rng() % 4;
        c.lines[i] = static_cast<int8_t>(r == 0 ? 1 : r == 1 ? -1 : 0);
    }
    return c;
}

// Intensity stereo with and without mid/side. In frames with both, the intensity bands must come out
// at the level of the mid/side bands, which the reference decoder shows.
TEST_F(MpaHandmadeFrameTest, IntensityStereoMatchesTheReference) {
    struct Case {
        const char* what;
        bool lsf;
        int modeExtension;
        int intensityScale;
    } cases[] = {{"MPEG-1 intensity", false, 1, 0},        {"MPEG-1 intensity + M/S", false, 3, 0},
                 {"MPEG-2 intensity", true, 1, 0},         {"MPEG-2 intensity + M/S", true, 3, 0},
                 {"MPEG-2 intensity scale 1", true, 1, 1}, {"MPEG-2 scale 1 + M/S", true, 3, 1}};
    for (const Case& c : cases) {
        std::mt19937 rng(11);
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 20; ++i) {
            // Left carries content up to line 120 (MPEG-2: the whole granule has few bits);
            // right only below line 36, so every band from there on is an intensity band.
            Layer3Channel left = randomLines(rng, c.lsf ? 120 : 300, 170);
            Layer3Channel right = randomLines(rng, 36, 170);
            for (int b = 0; b < 21; ++b) {
                // MPEG-1 positions 0..7, 7 being no intensity; MPEG-2 positions 0..6 (7 would be illegal).
                right.scaleFactors[b] = static_cast<int>(rng() % (c.lsf ? 7 : 8));
            }
            frames.push_back(writeLayer3Intensity(c.lsf, c.modeExtension, c.intensityScale, left, right));
        }
        std::vector<uint8_t> bytes = concat(frames);
        Decoded ours = decodeStream(lib_.api(), bytes);
        EXPECT_EQ(ours.frames, 20) << c.what;
        EXPECT_EQ(ours.frameErrors, 0) << c.what;
        expectWithinBound(ours, referenceDecode(bytes, "mp3float"), c.what);
    }
}

TEST_F(MpaHandmadeFrameTest, JointStereoGranuleWithDifferentBlockTypesIsRefused) {
    std::mt19937 rng(12);
    Layer3Channel left = randomLines(rng, 200, 170);
    Layer3Channel right = randomLines(rng, 200, 170);
    right.blockType = 1;
    std::vector<std::vector<uint8_t>> joint, plain, plainWithExtension;
    for (int i = 0; i < 6; ++i) {
        joint.push_back(writeLayer3Intensity(false, 2, 0, left, right, 1));
        plain.push_back(writeLayer3Intensity(false, 0, 0, left, right, 0));
        plainWithExtension.push_back(writeLayer3Intensity(false, 2, 0, left, right, 0));
    }
    // Every joint-stereo frame is refused, the last one too: no header follows it, but it starts
    // where the frame before it ended.
    Decoded j = decodeStream(lib_.api(), concat(joint));
    EXPECT_EQ(j.frames, 0);
    EXPECT_EQ(j.frameErrors, 6);
    // The same granules in a plain stereo frame decode.
    std::vector<uint8_t> plainBytes = concat(plain);
    Decoded p = decodeStream(lib_.api(), plainBytes);
    EXPECT_EQ(p.frames, 6);
    EXPECT_EQ(p.frameErrors, 0);
    expectWithinBound(p, referenceDecode(plainBytes, "mp3float"), "stereo with two block types");
    // A mode extension outside joint stereo means nothing: neither stereo processing nor a level change.
    Decoded e = decodeStream(lib_.api(), concat(plainWithExtension));
    EXPECT_TRUE(e.pcm == p.pcm);
}

}  // namespace
}  // namespace mpatest
