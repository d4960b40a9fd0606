// DTS adapter: stereo and 5.1 streams equal to libavcodec's DCA decoder plus libswresample run
// directly, the format reported being the one delivered, and no frame lost to a small output.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "PcmComparison.h"
#include "ReferenceDecoder.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;
using testsupport::MediaStream;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs DTS packets through the adapter, compares the PCM with a direct libavcodec decode, and
// checks what becomes of frames that do not fit, are cut or are flushed. load() supplies the
// packets and DtsSession an open decoder, which needs no head data. A packet is set as input and
// decode is called until it answers ERR_NEED_INPUT. The delivered PCM is 16-bit stereo for both
// the stereo and the 5.1 fixture, so a client must go by the reported format, not by the
// container's.
MediaStream load(const std::string& name) {
    MediaStream s;
    std::string error;
    EXPECT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath(name), s, &error)) << error;
    return s;
}

struct DtsSession : DecoderSession {
    DtsSession() : DecoderSession(CodecLibrary::instance().table("rbGetDTSDecAPI")) {
        EXPECT_EQ(createResult(), DEC_OK);
    }
};

struct DtsCase {
    const char* file;
    int channels;
    int rate;
};

void PrintTo(const DtsCase& c, std::ostream* os) { *os << c.file; }

class DtsStreams : public testing::TestWithParam<DtsCase> {};

TEST_P(DtsStreams, EqualToTheDirectLibraryPipeline) {
    const MediaStream stream = load(GetParam().file);
    // Makes sure the 5.1 fixture really has six channels, so that its stereo output proves a
    // downmix took place.
    ASSERT_EQ(stream.channels, GetParam().channels);
    Bytes reference;
    std::string error;
    ASSERT_TRUE(testsupport::ReferenceDecoder::decode(stream, {"dca", 2, 48000, 2}, reference, &error))
        << error;

    DtsSession s;
    // The container's claim is not what comes out: the PCM is stereo at the stream's rate.
    const AudioFormat claimed{96000, 6, 16};
    // Deliberately wrong in rate and channels; the format that comes back with each decoded frame
    // must override it.
    ASSERT_EQ(s.setParam(PARAM_AUDIO_FORMAT, &claimed), DEC_OK);
    Bytes pcm;
    for (const Bytes& frame : stream.packets) {
        ASSERT_EQ(s.setInput(frame), DEC_OK);
        Bytes out;
        AudioFormat fmt{};
        ASSERT_EQ(s.decode(1 << 16, out, &fmt), DEC_OK);
        EXPECT_EQ(fmt.sample_rate, GetParam().rate);
        EXPECT_EQ(fmt.channels, 2);
        EXPECT_EQ(fmt.bits_per_sample, 16);
        pcm.insert(pcm.end(), out.begin(), out.end());
        // One packet gives its PCM in one call, and the next call must not repeat it.
        ASSERT_EQ(s.decode(1 << 16, out), ERR_NEED_INPUT);
    }
    const testsupport::PcmDiff d = testsupport::comparePcm(reference, pcm, 2);
    EXPECT_TRUE(d.bit_exact) << testsupport::describe(d);
    AudioFormat fmt{};
    // Asked for after decoding, the format is that of the frames delivered and no longer the claim
    // set above.
    ASSERT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    EXPECT_EQ(fmt.sample_rate, GetParam().rate);
    EXPECT_EQ(fmt.channels, 2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DtsStreams,
                         testing::Values(DtsCase{"dts_stereo.dts", 2, 44100},
                                         DtsCase{"dts_51.dts", 6, 48000}));

// A frame whose PCM does not fit is kept, not dropped: -9, then the same PCM with room for it.
TEST(DtsAdapter, SmallOutputKeepsTheFrame) {
    const MediaStream stream = load("dts_51.dts");
    // The first session finds out how many bytes the frame takes, so the second can be offered
    // exactly one byte less and then exactly enough.
    DtsSession big, small;
    Bytes whole, out;
    ASSERT_EQ(big.setInput(stream.packets[0]), DEC_OK);
    ASSERT_EQ(big.decode(1 << 16, whole), DEC_OK);
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(small.setInput(stream.packets[0]), DEC_OK);
    EXPECT_EQ(small.decode(static_cast<int32_t>(whole.size()) - 1, out), ERR_OUTPUT_TOO_SMALL);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(small.decode(static_cast<int32_t>(whole.size()), out), DEC_OK);
    // Equal to the PCM of a session that never refused: the failed call neither lost nor altered
    // samples.
    EXPECT_TRUE(out == whole);
    EXPECT_EQ(small.decode(1 << 16, out), ERR_NEED_INPUT);
}

TEST(DtsAdapter, IncompleteFrameGivesNothingAndIsConsumed) {
    const MediaStream stream = load("dts_stereo.dts");
    DtsSession s;
    const Bytes half(stream.packets[0].begin(),
                     stream.packets[0].begin() + static_cast<long>(stream.packets[0].size() / 2));
    Bytes pcm;
    // DEC_OK comes with no bytes at all, so a client cannot take that code to mean PCM was
    // written. The AMR adapter answers a cut frame with ERR_STREAM instead.
    EXPECT_EQ(s.feed(half, 1 << 16, pcm), (std::vector<int32_t>{DEC_OK, ERR_NEED_INPUT}));
    EXPECT_TRUE(pcm.empty());
    // Garbage neither.
    EXPECT_EQ(s.feed(Bytes(300, 0x5A), 1 << 16, pcm), (std::vector<int32_t>{DEC_OK, ERR_NEED_INPUT}));
    EXPECT_TRUE(pcm.empty());
    // And the decoder is still usable.
    EXPECT_EQ(s.feed(stream.packets[1], 1 << 16, pcm), (std::vector<int32_t>{DEC_OK, ERR_NEED_INPUT}));
    EXPECT_FALSE(pcm.empty());
}

TEST(DtsAdapter, ParametersItAccepts) {
    DtsSession s;
    EXPECT_EQ(s.setParam(PARAM_FLUSH, nullptr), DEC_OK);
    // Four bytes of no particular meaning: a non-null pointer is accepted, so the adapter must not
    // read a head structure through it.
    int32_t anything = 0;
    EXPECT_EQ(s.setParam(PARAM_HEAD_DATA, &anything), DEC_OK);
    EXPECT_EQ(s.setParam(PARAM_HEAD_DATA, nullptr), ERR_INVALID_ARG);
    // Before any frame the rate the container announced, as the conversion limits it.
    AudioFormat fmt{-1, -1, -1};
    ASSERT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    EXPECT_EQ(fmt.sample_rate, 0);
    EXPECT_EQ(fmt.channels, 0);
    const AudioFormat claimed{96000, 6, 16};
    ASSERT_EQ(s.setParam(PARAM_AUDIO_FORMAT, &claimed), DEC_OK);
    ASSERT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    // The claimed 96000 Hz is limited to 48000 and six channels become two, even though nothing
    // has been decoded.
    EXPECT_EQ(fmt.sample_rate, 48000);
    EXPECT_EQ(fmt.channels, 2);
    EXPECT_EQ(fmt.bits_per_sample, 16);
}

TEST(DtsAdapter, FlushDropsAFrameKeptForRoom) {
    const MediaStream stream = load("dts_stereo.dts");
    DtsSession s;
    Bytes out;
    ASSERT_EQ(s.setInput(stream.packets[0]), DEC_OK);
    // Sixteen bytes are room for four stereo sample frames, too few for the packet's PCM, which is
    // therefore kept.
    ASSERT_EQ(s.decode(16, out), ERR_OUTPUT_TOO_SMALL);
    ASSERT_EQ(s.flush(), DEC_OK);
    // Without the flush this call would have delivered the kept frame.
    EXPECT_EQ(s.decode(1 << 16, out), ERR_NEED_INPUT);
}

}  // namespace
