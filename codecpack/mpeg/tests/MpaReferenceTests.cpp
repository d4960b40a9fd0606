// Every test stream decoded through the exported interface against libavcodec's float decoder of the
// same stream, within the ISO/IEC 11172-4 "limited accuracy" bound; the full-accuracy figures are
// reported alongside.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "MpaTestSupport.h"

namespace mpatest {
namespace {

// Limited accuracy: RMS error below 2^-11 / sqrt(12) of full scale (4.62 LSB at 16 bits), and no single
// sample more than 16 LSB off away from clipping.
constexpr double kReferenceRmsLsb = 32768.0 / 2048.0 / 3.4641016151377544;
// The bound is inclusive, so a sample exactly 16 LSB off passes. comparePcm leaves samples at full
// scale out of this maximum but still counts them in the RMS figure.
constexpr double kReferenceMaxLsb = 16.0;

struct ReferenceStream {
    const char* file;
    const char* decoder;
    int32_t sampleRate;
    int32_t channels;
};

std::ostream& operator<<(std::ostream& os, const ReferenceStream& c) { return os << c.file; }

class MpaReferenceTest : public ::testing::TestWithParam<ReferenceStream> {};

TEST_P(MpaReferenceTest, DecodesWithinLimitedAccuracyOfTheReference) {
    const ReferenceStream& c = GetParam();
    MpaLibrary lib;
    ASSERT_TRUE(lib.ok());
    std::vector<uint8_t> bytes = readFile(mediaPath(c.file));
    Decoded ours = decodeStream(lib.api(), bytes);
    Reference ref = referenceDecode(bytes, c.decoder);

    EXPECT_EQ(ours.sampleRate, c.sampleRate);
    EXPECT_EQ(ours.channels, c.channels);
    EXPECT_EQ(ref.channels, c.channels);
    EXPECT_EQ(ours.frameErrors, 0);
    EXPECT_EQ(ours.otherErrors, 0);
    // Without a frame there would be nothing to compare, and comparePcm's zero RMS and maximum
    // would pass both bounds.
    ASSERT_GT(ours.frames, 0);
    // comparePcm stops at the shorter of the two, so a lost or extra tail shows only here.
    EXPECT_EQ(ours.pcm.size(), ref.pcm.size());
    Comparison cmp = comparePcm(ours.pcm, ref.pcm);
    std::printf("[ accuracy ] %-24s frames %4d  rms %.3f LSB  max %.1f LSB  psnr %.1f dB\n", c.file,
                ours.frames, cmp.rmsLsb, cmp.maxLsb, cmp.psnrDb);
    RecordProperty("rms_lsb", std::to_string(cmp.rmsLsb));
    RecordProperty("max_lsb", std::to_string(cmp.maxLsb));
    EXPECT_LT(cmp.rmsLsb, kReferenceRmsLsb);
    EXPECT_LE(cmp.maxLsb, kReferenceMaxLsb);
}

TEST_P(MpaReferenceTest, RandomInputCutsGiveTheSamePcmAsOneInput) {
    const ReferenceStream& c = GetParam();
    MpaLibrary lib;
    ASSERT_TRUE(lib.ok());
    std::vector<uint8_t> bytes = readFile(mediaPath(c.file));
    Decoded whole = decodeStream(lib.api(), bytes);
    std::mt19937 rng(1234);
    // Sizes of 1 to 700 bytes can cut inside headers and bodies alike: a 128 kbit/s layer III
    // frame at 44.1 kHz takes 417 or 418 bytes, so an input may hold part of one frame or touch
    // several. The 97 sizes repeat until the stream ends.
    std::uniform_int_distribution<size_t> size(1, 700);
    std::vector<size_t> cuts(97);
    for (auto& n : cuts) n = size(rng);
    Decoded cut = decodeStream(lib.api(), bytes, cuts);
    EXPECT_EQ(cut.frames, whole.frames);
    // Exact equality, with no tolerance: how the bytes are cut must not change a bit of the
    // output.
    EXPECT_TRUE(cut.pcm == whole.pcm);
}

// A new row needs the name of the libavcodec decoder for its layer, since referenceDecode throws
// on a name it cannot find.
const ReferenceStream kStreams[] = {
    {"l3_44_joint_128.mp3", "mp3float", 44100, 2}, {"l3_48_stereo_320.mp3", "mp3float", 48000, 2},
    {"l3_32_forced_ms.mp3", "mp3float", 32000, 2}, {"l3_44_mono_crc.mp3", "mp3float", 44100, 1},
    {"l3_44_dual.mp3", "mp3float", 44100, 2},      {"l3_44_noise_nores.mp3", "mp3float", 44100, 2},
    {"l3_44_attacks.mp3", "mp3float", 44100, 2},   {"l3_44_vbr_xing.mp3", "mp3float", 44100, 2},
    {"l3_44_square.mp3", "mp3float", 44100, 2},    {"l3_22_joint.mp3", "mp3float", 22050, 2},
    {"l3_24_stereo.mp3", "mp3float", 24000, 2},    {"l3_16_mono.mp3", "mp3float", 16000, 1},
    {"l3_11_joint.mp3", "mp3float", 11025, 2},     {"l3_12_attacks.mp3", "mp3float", 12000, 2},
    {"l3_8_mono.mp3", "mp3float", 8000, 1},        {"l2_48_a.mp2", "mp2float", 48000, 2},
    {"l2_44_b.mp2", "mp2float", 44100, 2},         {"l2_44_c.mp2", "mp2float", 44100, 2},
    {"l2_32_d.mp2", "mp2float", 32000, 2},         {"l2_22_lsf.mp2", "mp2float", 22050, 2},
    {"l2_16_lsf_mono.mp2", "mp2float", 16000, 1},  {"l2_44_joint_crc.mp2", "mp2float", 44100, 2},
    {"l2_48_mono.mp2", "mp2float", 48000, 1},
};

// With no name generator, gtest names the cases by their index in kStreams, so a row inserted in
// the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Streams, MpaReferenceTest, ::testing::ValuesIn(kStreams));

}  // namespace
}  // namespace mpatest
