// Writer streams of Lossless coding: the writer encodes known PCM with drawn tile configurations;
// libavcodec's decoder and ours must both give that PCM back exactly (ours through the core at the
// source's own width and channel count), and the same frames cut into other packets decode alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "MediaDemuxer.h"
#include "ReferenceDecoder.h"
#include "TempDir.h"
#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaLosslessWriter.h"
#include "WmaTestMedia.h"
#include "decoder_api.h"

namespace codecpack::wma {
namespace {

using test::LosslessStream;
using test::LosslessStreamParams;

// The source interleaved, as a decoder delivers it.
std::vector<int32_t> losslessWriterInterleaved(const LosslessStream& s) {
    std::vector<int32_t> out;
    // The first channel's length sets the frame count, so the other channels must hold at least as
    // many samples. A stream with no channels gives an empty result instead of indexing
    // `source[0]`.
    const size_t frames = s.source.empty() ? 0 : s.source[0].size();
    for (size_t i = 0; i < frames; ++i) {
        // Channels go in source order within a frame: with six channels, frame 2 fills `out[12]`
        // to `out[17]`. The mismatch report relies on this layout to turn an index back into frame
        // and channel.
        for (const auto& channel : s.source) out.push_back(channel[i]);
    }
    return out;
}

// Through the core entry points at the source's width (3-byte containers above 16 bits) and channels.
bool losslessWriterDecodeCore(const LosslessStream& stream, std::vector<int32_t>& out, std::string& error) {
    test::FormatParams format = test::losslessFormat(stream.params);
    format.outputOptions = 0x1;
    test::CoreRig rig(format);
    if (const int32_t rc = rig.build(); rc != kWmaOk) {
        error = "not built: " + std::to_string(rc);
        return false;
    }
    // The rig takes the blocks back to back, without the ASF wrapping that the two other decode
    // paths go through.
    rig.source.bytes = stream.bytes;
    // Samples keep the source's scale, so a 24-bit stream, read as 3-byte samples, compares with
    // the source without any shift.
    return test::decodeSource(rig, stream.params.channels, stream.params.bitsPerSample <= 16 ? 2 : 3, out,
                              error);
}

// Decodes through libavcodec by way of a real file, since the demuxer takes a path. Samples are
// appended to `out`, so the caller passes an empty vector.
bool reference(const LosslessStream& stream, std::vector<int32_t>& out, std::string& error) {
    testsupport::TempDir dir;
    const std::string path = (dir / "stream.wma").string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // demuxer below finds the whole file. A named stream would still be open then, perhaps with
    // unwritten bytes.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.asf.data()),
               static_cast<std::streamsize>(stream.asf.size()));
    testsupport::MediaStream media;
    if (!testsupport::MediaDemuxer::read(path, media, &error)) return false;
    testsupport::ReferenceOptions options;
    options.decoder = "wmalossless";
    const int bytes = stream.params.bitsPerSample <= 16 ? 2 : 3;
    options.packed_bytes = bytes;
    std::vector<uint8_t> pcm;
    if (!testsupport::ReferenceDecoder::decode(media, options, pcm, &error)) return false;
    // The bound is on the end of the sample, so an incomplete one at the tail is never read: with
    // 3-byte samples and 7 bytes, the loop takes offsets 0 and 3 and stops at 6.
    for (size_t i = 0; i + static_cast<size_t>(bytes) <= pcm.size(); i += static_cast<size_t>(bytes))
        out.push_back(test::pcmSample(pcm.data() + i, bytes));
    return true;
}

// Where two sample sequences first differ, as "frame f channel c", or "" when they are equal.
std::string losslessWriterFirstDifference(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                                          int channels) {
    // Lengths are settled first, which lets the loop index both vectors by the size of `a`.
    if (a.size() != b.size())
        return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            // With two channels, index 7 is reported as frame 3, channel 1.
            return "frame " + std::to_string(i / static_cast<size_t>(channels)) + " channel " +
                   std::to_string(i % static_cast<size_t>(channels)) + ": " + std::to_string(a[i]) + " vs " +
                   std::to_string(b[i]);
        }
    }
    return "";
}

// Fills in the basics and leaves everything else at the struct's defaults (four frames, option
// word 0x1A0, AC filter and decorrelation on), so each case below shows just what it changes.
LosslessStreamParams make(const char* name, uint16_t channels, uint32_t mask, uint16_t bits, uint32_t seed) {
    LosslessStreamParams p;
    p.name = name;
    p.channels = channels;
    p.channelMask = mask;
    p.bitsPerSample = bits;
    p.seed = seed;
    return p;
}

std::vector<LosslessStreamParams> writerCases() {
    std::vector<LosslessStreamParams> cases;
    cases.push_back(make("stereo_16", 2, 3, 16, 1));
    // Same format as the case above; the seed alone differs, giving another source and other tile
    // configurations.
    cases.push_back(make("stereo_16_other_draws", 2, 3, 16, 7));
    LosslessStreamParams p = make("mono_16", 1, 4, 16, 2);
    cases.push_back(p);
    p = make("stereo_24", 2, 3, 24, 3);
    cases.push_back(p);
    p = make("stereo_scaling_0", 2, 3, 16, 4);
    p.scalingZero = true;
    cases.push_back(p);
    p = make("stereo_step_and_padding", 2, 3, 16, 5);
    // Both options make the source a multiple of 4, so steps above 1 and dropped low bits still
    // lose nothing.
    p.quantStep = true;
    p.padding = true;
    cases.push_back(p);
    p = make("six_16", 6, 0x3F, 16, 8);
    p.frames = 2;
    cases.push_back(p);
    p = make("eight_24", 8, 0x63F, 24, 9);
    p.frames = 2;
    cases.push_back(p);
    // Checked by their round trip only.
    p = make("stereo_mclms", 2, 3, 16, 6);
    p.mclms = true;
    cases.push_back(p);
    // Repeats the seed, layout and frame count of `six_16` with the multichannel filter allowed.
    // That flag makes `referenceAgrees` false, so libavcodec is left out.
    p = make("six_mclms", 6, 0x3F, 16, 8);
    p.mclms = true;
    p.frames = 2;
    cases.push_back(p);
    p = make("eight_24_mclms", 8, 0x63F, 24, 9);
    p.mclms = true;
    p.frames = 2;
    cases.push_back(p);
    p = make("stereo_sent_transients_average", 2, 3, 16, 14);
    p.cdlmsSent = true;
    p.transients = true;
    p.averageStart = true;
    cases.push_back(p);
    p = make("stereo_24_odd_orders_everything", 2, 3, 24, 15);
    p.oddOrders = true;
    p.cdlmsSent = p.transients = p.averageStart = p.mclms = p.lpc = p.quantStep = p.padding = true;
    cases.push_back(p);
    p = make("stereo_silent_channel", 2, 3, 16, 10);
    // None of the flags that rule out libavcodec is set here, so the uncoded channel is normally
    // checked against both decoders.
    p.silentChannel = true;
    p.acFilter = false;
    p.decorrelation = false;
    cases.push_back(p);
    p = make("stereo_lpc", 2, 3, 16, 11);
    // The flag allows LPC tiles; whether libavcodec is compared depends on `usesLpc`, which tells
    // if some tile really has one.
    p.lpc = true;
    cases.push_back(p);
    p = make("stereo_24_lpc", 2, 3, 24, 12);
    p.lpc = true;
    cases.push_back(p);
    p = make("stereo_no_option_100", 2, 3, 16, 13);
    // The default 0x1A0 without bit 0x100, the one that allows LPC; `lpc` therefore stays false in
    // this case.
    p.encodeOptions = 0xA0;
    cases.push_back(p);
    return cases;
}

class WmaLosslessWriterStreams : public ::testing::TestWithParam<LosslessStreamParams> {};

TEST_P(WmaLosslessWriterStreams, DecodeToTheSourcePcm) {
    LosslessStream stream;
    std::string error;
    ASSERT_TRUE(test::writeLosslessStream(GetParam(), stream, error)) << error;
    // Seeds for the fuzz entry, as the Pro writer's streams give theirs (codecpack/fuzz/make_seeds.py).
    if (const char* seeds = std::getenv("CODECPACK_WMA_PRO_SEEDS"); seeds != nullptr) {
        // Written before any decoding, so the seed file exists even when a check below fails. The
        // directory must already exist, as `ofstream` creates only the file.
        std::ofstream(std::string(seeds) + "/lossless_" + GetParam().name + ".wma", std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.asf.data()),
                   static_cast<std::streamsize>(stream.asf.size()));
    }
    const std::vector<int32_t> source = losslessWriterInterleaved(stream);
    std::vector<int32_t> ours;
    ASSERT_TRUE(losslessWriterDecodeCore(stream, ours, error)) << error;
    // A mismatch here doesn't end the test, so the libavcodec comparison still runs and helps tell
    // a writer error from a decoder error.
    EXPECT_EQ(losslessWriterFirstDifference(ours, source, GetParam().channels), "")
        << "ours against the source";
    // libavcodec's inverse LPC (and a few other stages, see the writer) differ from the format's:
    // for those streams the source is the only reference.
    if (stream.referenceAgrees()) {
        std::vector<int32_t> ref;
        ASSERT_TRUE(reference(stream, ref, error)) << error;
        EXPECT_EQ(losslessWriterFirstDifference(ref, source, GetParam().channels), "")
            << "libavcodec against the source";
    }
}

// Compares two packetings of one param set with each other. This works because the writer's draws
// ignore the block align, so both streams carry the same frames.
TEST_P(WmaLosslessWriterStreams, GiveTheSamePcmInSmallAndLargePackets) {
    LosslessStreamParams small = GetParam();
    // A 64-byte block holds 512 bits at most, so any longer frame has to continue across packets.
    small.blockAlign = 64;
    LosslessStreamParams large = GetParam();
    large.blockAlign = 13375;
    LosslessStream a;
    LosslessStream b;
    std::string error;
    ASSERT_TRUE(test::writeLosslessStream(small, a, error)) << error;
    ASSERT_TRUE(test::writeLosslessStream(large, b, error)) << error;
    std::vector<int32_t> pcmA;
    std::vector<int32_t> pcmB;
    ASSERT_TRUE(losslessWriterDecodeCore(a, pcmA, error)) << error;
    ASSERT_TRUE(losslessWriterDecodeCore(b, pcmB, error)) << error;
    // Two empty results would compare as equal, so the comparison below needs this check to mean
    // anything.
    EXPECT_FALSE(pcmA.empty());
    EXPECT_EQ(losslessWriterFirstDifference(pcmA, pcmB, GetParam().channels), "");
}

// Through the exported table, packet by packet: 16-bit PCM of at most two channels.
bool losslessWriterDecodeTable(const LosslessStream& stream, std::vector<int32_t>& out, int& channels,
                               std::string& error) {
    test::Decoded decoded;
    if (!test::decodeAsf(stream.asf, decoded, error)) return false;
    out.insert(out.end(), decoded.pcm.begin(), decoded.pcm.end());
    channels = decoded.channels;
    return true;
}

TEST(WmaLosslessThroughTheTable, TwentyFourBitsComeOutShiftedToSixteenAndSixChannelsAsStereo) {
    LosslessStream stream;
    std::string error;
    ASSERT_TRUE(test::writeLosslessStream(make("stereo_24", 2, 3, 24, 3), stream, error)) << error;
    std::vector<int32_t> pcm;
    int channels = 0;
    ASSERT_TRUE(losslessWriterDecodeTable(stream, pcm, channels, error)) << error;
    std::vector<int32_t> expected = losslessWriterInterleaved(stream);
    // The expected value is a plain arithmetic shift with no rounding: 0x123456 becomes 0x1234,
    // and -257 becomes -2, not -1.
    for (int32_t& v : expected) v >>= 8;
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(losslessWriterFirstDifference(pcm, expected, 2), "");

    LosslessStreamParams six = make("six_16", 6, 0x3F, 16, 8);
    six.frames = 2;
    LosslessStream sixStream;
    ASSERT_TRUE(test::writeLosslessStream(six, sixStream, error)) << error;
    // The table decode appends, so the stereo samples must go before the vector is used again.
    pcm.clear();
    ASSERT_TRUE(losslessWriterDecodeTable(sixStream, pcm, channels, error)) << error;
    EXPECT_EQ(channels, 2);
    // Just the amount is checked, two samples for each source frame; the mixed values themselves
    // are not compared.
    EXPECT_EQ(pcm.size(), sixStream.source[0].size() * 2) << "every sample frame, mixed to two channels";
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaLosslessWriterStreams, ::testing::ValuesIn(writerCases()),
                         [](const ::testing::TestParamInfo<LosslessStreamParams>& info) {
                             // The case name becomes part of the test name, so it must be unique
                             // and use only letters, digits and underscores.
                             return info.param.name;
                         });

}  // namespace
}  // namespace codecpack::wma
