// The comparison and reference tools the decoder suites rely on: their verdicts must be right.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "PcmComparison.h"
#include "ReferenceDecoder.h"

using namespace testsupport;

namespace {

// The samples are copied in the host's byte order, so the result is little-endian PCM only on a
// little-endian machine.
std::vector<uint8_t> pack16(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

TEST(PcmComparison, MeasuresDifferencesInLsb) {
    const auto a = pack16({0, 100, -100, 32767, -32768, 5});
    EXPECT_TRUE(comparePcm(a, a, 2).bit_exact);
    // Identical streams have no error energy, so the ratio has a zero divisor and the expected
    // result is infinity, not a large finite number.
    EXPECT_TRUE(std::isinf(comparePcm(a, a, 2).psnr_db));

    // Two of the six samples differ: index 1 by 1 and index 5 by 3. The largest difference is
    // therefore 3, and the squares 1 + 9 = 10 averaged over 6 samples give the rms below.
    const auto b = pack16({0, 101, -100, 32767, -32768, 2});
    const PcmDiff d = comparePcm(a, b, 2);
    EXPECT_FALSE(d.bit_exact);
    EXPECT_EQ(d.max_abs_diff, 3);
    // The index counts single samples, not stereo frames.
    EXPECT_EQ(d.first_mismatch, 1u);
    EXPECT_NEAR(d.rms, std::sqrt(10.0 / 6.0), 1e-9);

    // A shorter stream is never bit-exact, even when its prefix matches.
    const auto shorter = pack16({0, 100, -100});
    EXPECT_FALSE(comparePcm(a, shorter, 2).bit_exact);
    // The difference covers only the three samples both streams have, so a missing tail shows in
    // bit_exact alone.
    EXPECT_EQ(comparePcm(a, shorter, 2).max_abs_diff, 0);
}

TEST(PcmComparison, UnpacksSignedWidths) {
    // The least significant byte comes first, and bit 23 must be carried up as the sign: 00 00 80
    // is 0x800000, which gives -8388608 and not 8388608.
    const std::vector<uint8_t> s24 = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(unpackPcm(s24, 3), (std::vector<int32_t>{-1, -8388608, 8388607}));
    const std::vector<uint8_t> s32 = {0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(unpackPcm(s32, 4), (std::vector<int32_t>{INT32_MIN}));
}

TEST(PcmComparison, FindsTheLagBetweenStreams) {
    std::vector<int32_t> a(4000), b(4000);
    // The two sines repeat about every 126 and 20 samples. Near a shift of 20 the weaker one lines
    // up again but the stronger one does not, so the true lag stays distinct.
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<int32_t>(1000 * std::sin(i * 0.05) + 300 * std::sin(i * 0.31));
    // b is a delayed by 7 samples with silence in front, so a positive lag means that the second
    // stream runs late.
    for (size_t i = 0; i < b.size(); ++i) b[i] = i >= 7 ? a[i - 7] : 0;
    EXPECT_EQ(bestLag(a, a, 1, 20, 2000), 0);
    EXPECT_EQ(bestLag(a, b, 1, 20, 2000), 7);
}

// The reference path on a lossless stream gives back the source PCM.
TEST(ReferenceDecoder, LosslessStreamGivesTheSourcePcm) {
    MediaStream wav, flac;
    std::string error;
    ASSERT_TRUE(MediaDemuxer::read(codecpack_test::fixturePath("src_s16_44k.wav"), wav, &error)) << error;
    ASSERT_TRUE(MediaDemuxer::read(codecpack_test::fixturePath("flac16.flac"), flac, &error)) << error;
    EXPECT_EQ(flac.codec_name, "flac");
    EXPECT_EQ(flac.sample_rate, 44100);
    EXPECT_EQ(flac.channels, 2);
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(ReferenceDecoder::decode(flac, {"flac", 0, 0, 2}, pcm, &error)) << error;
    // FLAC loses nothing, so with both fixtures holding the same 16-bit source even one differing
    // sample is an error.
    const PcmDiff d = comparePcm(wav.joined(), pcm, 2);
    EXPECT_TRUE(d.bit_exact) << describe(d);
}

TEST(MediaDemuxer, RefusesWhatIsNotMedia) {
    MediaStream s;
    std::string error;
    EXPECT_FALSE(MediaDemuxer::read(codecpack_test::fixturePath("no-such-file.wav"), s, &error));
    // A refusal must also fill in the message, since other tests print it when a read fails.
    EXPECT_FALSE(error.empty());
}

}  // namespace
