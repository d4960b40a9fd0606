// AMR-NB adapter: PCM bit-exact with opencore-amrnb called directly, frame by frame, for every mode
// and for comfort-noise and no-data frames; the answers to short, cut and unknown frames.
#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cmath>
#include <cstring>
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
using Bytes = std::vector<uint8_t>;

namespace {

// Feeds storage-format AMR-NB frames to the adapter and compares its PCM mainly with what
// opencore-amrnb gives for the same frames, so the expected bytes are computed during the run.
// splitFrames() cuts a file by the type in each header byte, AmrSession is a decoder with accepted
// head data, and decodeDirect() is the reference. Speech decoding carries state from frame to
// frame, so both sides must start fresh and see the same frames in the same order. One frame is
// 160 samples of 16 bits, hence 320 bytes.
constexpr int kFrameBytes = 320;
// Whole frame sizes by frame type, header byte included: type 7 has 244 speech bits, 31 bytes,
// plus the header makes 32. Type 8 is comfort noise, type 15 is a header with no data, and 0 marks
// types that splitFrames() cannot step over.
constexpr int kSizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};

// The type sits in bits 3 to 6 of the header byte: 0x3C >> 3 is 7, mode 7. The frame must not be
// empty.
int frameType(const Bytes& f) { return (f[0] >> 3) & 0x0F; }

// Storage-format frames of an AMR file (behind its "#!AMR\n" magic).
std::vector<Bytes> splitFrames(const Bytes& file) {
    std::vector<Bytes> frames;
    size_t pos = 6;
    while (pos < file.size()) {
        const int size = kSizes[(file[pos] >> 3) & 0x0F];
        // A size of 0 would leave pos where it is and loop forever. A frame running past the end
        // is left out too, and the frames found so far are returned.
        if (size == 0 || pos + static_cast<size_t>(size) > file.size()) break;
        frames.emplace_back(file.begin() + static_cast<long>(pos),
                            file.begin() + static_cast<long>(pos + size));
        pos += static_cast<size_t>(size);
    }
    return frames;
}

// The same frames through opencore-amrnb directly.
Bytes decodeDirect(const std::vector<Bytes>& frames) {
    // A new state on every call, to match a session that has decoded nothing yet.
    void* st = Decoder_Interface_init();
    Bytes pcm;
    for (const Bytes& f : frames) {
        short out[160];
        // The library gets no length and reads as many bytes as the header's type calls for, so
        // the frames passed here must be whole. The final 0 says the frame is not a bad one.
        Decoder_Interface_Decode(st, f.data(), out, 0);
        const auto* b = reinterpret_cast<const uint8_t*>(out);
        pcm.insert(pcm.end(), b, b + sizeof(out));
    }
    Decoder_Interface_exit(st);
    return pcm;
}

// Sets 160 samples per frame, the count the adapter accepts; the test without head data shows 320
// being refused.
struct AmrSession : DecoderSession {
    AmrSession() : DecoderSession(CodecLibrary::instance().table("rbGetAMRDecAPI")) {
        AmrHeadData head{};
        head.samples_per_frame = 160;
        EXPECT_EQ(createResult(), DEC_OK);
        EXPECT_EQ(setParam(PARAM_HEAD_DATA, &head), DEC_OK);
    }
};

class AmrModes : public testing::TestWithParam<int> {};

TEST_P(AmrModes, FrameByFrameEqualsTheLibraryCalledDirectly) {
    const std::vector<Bytes> frames = splitFrames(testsupport::readFileBytes(
        codecpack_test::fixturePath("amr_mode" + std::to_string(GetParam()) + ".amr")));
    // splitFrames() stops quietly at a byte it cannot interpret, so a damaged fixture would
    // otherwise pass with just a few frames compared.
    ASSERT_GT(frames.size(), 40u);
    // Pauses may be coded as type 8 or 15 in any mode; another speech type would mean the fixture
    // does not exercise the mode it is listed for.
    for (const Bytes& f : frames)
        ASSERT_TRUE(frameType(f) == GetParam() || frameType(f) == 8 || frameType(f) == 15);
    AmrSession s;
    Bytes pcm;
    for (const Bytes& f : frames)
        EXPECT_EQ(s.feed(f, 4096, pcm), (std::vector<int32_t>{DEC_OK, ERR_NEED_INPUT}));
    const Bytes direct = decodeDirect(frames);
    EXPECT_EQ(pcm.size(), frames.size() * kFrameBytes);
    EXPECT_TRUE(pcm == direct);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, AmrModes, testing::Range(0, 8));

// Speech followed by silence through the encoder with DTX on gives comfort-noise (SID) frames and
// no-data frames, which must decode exactly as the library decodes them.
TEST(AmrAdapter, SidAndNoDataFramesEqualTheLibrary) {
    // The argument 1 turns DTX on; without it silence would be coded as ordinary speech frames.
    void* enc = Encoder_Interface_init(1);
    std::vector<Bytes> frames;
    for (int n = 0; n < 60; ++n) {
        // Ten frames of a tone of about 89 Hz, then fifty of zeros, one second at 8000 Hz.
        // Counting the phase over n * 160 + i keeps the sine continuous across frames.
        short speech[160];
        for (int i = 0; i < 160; ++i)
            speech[i] = n < 10 ? static_cast<short>(8000 * std::sin((n * 160 + i) * 0.07)) : 0;
        uint8_t out[64];
        const int size = Encoder_Interface_Encode(enc, MR122, speech, out, 0);
        ASSERT_GT(size, 0);
        frames.emplace_back(out, out + size);
    }
    Encoder_Interface_exit(enc);
    int sid = 0, noData = 0;
    for (const Bytes& f : frames) {
        sid += frameType(f) == 8;
        noData += frameType(f) == 15;
    }
    // Without these two checks the comparison could pass on speech frames alone.
    ASSERT_GT(sid, 0);
    ASSERT_GT(noData, 0);
    AmrSession s;
    Bytes pcm;
    // All frames go through one session, because what a no-data frame sounds like depends on the
    // frames before it.
    for (const Bytes& f : frames) s.feed(f, kFrameBytes, pcm);
    EXPECT_TRUE(pcm == decodeDirect(frames));
}

TEST(AmrAdapter, SeveralFramesInOneInputComeOutOnePerCall) {
    const std::vector<Bytes> frames =
        splitFrames(testsupport::readFileBytes(codecpack_test::fixturePath("amr_mode7.amr")));
    Bytes both = frames[0];
    both.insert(both.end(), frames[1].begin(), frames[1].end());
    AmrSession s;
    Bytes pcm;
    // The room holds a single frame, and the second one waits in the input for the next call: one
    // DEC_OK for each frame, then the request for more.
    EXPECT_EQ(s.feed(both, kFrameBytes, pcm), (std::vector<int32_t>{DEC_OK, DEC_OK, ERR_NEED_INPUT}));
    EXPECT_TRUE(pcm == decodeDirect({frames[0], frames[1]}));
}

TEST(AmrAdapter, OutputOneByteShortKeepsTheFrame) {
    const std::vector<Bytes> frames =
        splitFrames(testsupport::readFileBytes(codecpack_test::fixturePath("amr_mode4.amr")));
    AmrSession s;
    ASSERT_EQ(s.setInput(frames[0]), DEC_OK);
    Bytes out;
    // With 319 bytes of room nothing is written and the frame stays. The decoder's state must not
    // have advanced either, or the retry would differ from a fresh direct decode.
    EXPECT_EQ(s.decode(kFrameBytes - 1, out), ERR_OUTPUT_TOO_SMALL);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(s.decode(kFrameBytes, out), DEC_OK);
    EXPECT_TRUE(out == decodeDirect({frames[0]}));
    EXPECT_EQ(s.decode(kFrameBytes, out), ERR_NEED_INPUT);
}

TEST(AmrAdapter, RefusedInputLeavesThePreviousOneCurrent) {
    const std::vector<Bytes> frames =
        splitFrames(testsupport::readFileBytes(codecpack_test::fixturePath("amr_mode5.amr")));
    AmrSession s;
    ASSERT_EQ(s.setInput(frames[0]), DEC_OK);
    // Goes through the raw function table to pass a length and a pointer that no byte vector could
    // produce.
    DecBuffer negative{};
    negative.data = const_cast<uint8_t*>(frames[1].data());
    negative.length = -4;
    EXPECT_EQ(s.api().set_input(s.handle(), &negative), ERR_INVALID_ARG);
    // The pointer is null here while the length claims 10 bytes.
    DecBuffer noData{};
    noData.length = 10;
    EXPECT_EQ(s.api().set_input(s.handle(), &noData), ERR_INVALID_ARG);
    Bytes out;
    EXPECT_EQ(s.decode(kFrameBytes, out), DEC_OK);
    EXPECT_TRUE(out == decodeDirect({frames[0]}));
}

TEST(AmrAdapter, WithoutHeadDataTheInputWaits) {
    const std::vector<Bytes> frames =
        splitFrames(testsupport::readFileBytes(codecpack_test::fixturePath("amr_mode2.amr")));
    DecoderSession s(CodecLibrary::instance().table("rbGetAMRDecAPI"));
    ASSERT_EQ(s.setInput(frames[0]), DEC_OK);
    Bytes out;
    // The input is accepted before the head data, and this refusal does not use it up: the later
    // decode succeeds without a second setInput.
    EXPECT_EQ(s.decode(kFrameBytes, out), ERR_INVALID_ARG);
    AmrHeadData head{};
    head.samples_per_frame = 320;
    EXPECT_EQ(s.setParam(PARAM_HEAD_DATA, &head), ERR_INVALID_ARG);
    head.samples_per_frame = 160;
    ASSERT_EQ(s.setParam(PARAM_HEAD_DATA, &head), DEC_OK);
    EXPECT_EQ(s.decode(kFrameBytes, out), DEC_OK);
    EXPECT_TRUE(out == decodeDirect({frames[0]}));
}

// Bytes the library would read past the input, or frame types it cannot take, are an error with
// no PCM; the next frame still decodes.
TEST(AmrAdapter, CutAndUnknownFramesAreStreamErrors) {
    const std::vector<Bytes> frames =
        splitFrames(testsupport::readFileBytes(codecpack_test::fixturePath("amr_mode7.amr")));
    // 31 of the 32 bytes a type 7 frame needs.
    const Bytes cut(frames[0].begin(), frames[0].end() - 1);
    // The header is 10 << 3 | 0x04 = 0x54, type 10, which has no size in kSizes. The seven bytes
    // behind it are dropped with it, as the ERR_NEED_INPUT after the error shows.
    const Bytes unknown = {static_cast<uint8_t>(10 << 3 | 0x04), 1, 2, 3, 4, 5, 6, 7};
    for (const Bytes& bad : {cut, unknown, Bytes{static_cast<uint8_t>(14 << 3)}}) {
        AmrSession s;
        Bytes pcm;
        EXPECT_EQ(s.feed(bad, kFrameBytes, pcm), (std::vector<int32_t>{ERR_STREAM, ERR_NEED_INPUT}));
        EXPECT_TRUE(pcm.empty());
        EXPECT_EQ(s.feed(frames[1], kFrameBytes, pcm), (std::vector<int32_t>{DEC_OK, ERR_NEED_INPUT}));
        EXPECT_EQ(pcm.size(), static_cast<size_t>(kFrameBytes));
    }
}

TEST(AmrAdapter, ReportsTheFormatItWasGiven) {
    AmrSession s;
    AudioFormat fmt{-1, -1, -1};
    ASSERT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    // Rate and channels read 0 until the client sets them, while the sample width is known from
    // the start.
    EXPECT_EQ(fmt.sample_rate, 0);
    EXPECT_EQ(fmt.channels, 0);
    EXPECT_EQ(fmt.bits_per_sample, 16);
    const AudioFormat given{8000, 1, 16};
    ASSERT_EQ(s.setParam(PARAM_AUDIO_FORMAT, &given), DEC_OK);
    ASSERT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    EXPECT_EQ(fmt.sample_rate, 8000);
    EXPECT_EQ(fmt.channels, 1);
    // A flush needs no value.
    EXPECT_EQ(s.setParam(PARAM_FLUSH, nullptr), DEC_OK);
}

}  // namespace

namespace {

// A second opinion from another decoder of the standard: libavcodec's floating-point AMR-NB
// decoder must line up sample for sample and agree within a bound. Speech decoders differ in
// their post-filters, so the bound is loose (measured about 29.6 dB on this sweep): it catches
// misaligned, missing or garbled frames, not rounding.
TEST(AmrAdapter, AgreesWithLibavcodecWithinABound) {
    testsupport::MediaStream stream;
    std::string error;
    ASSERT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath("amr_mode7.amr"), stream, &error))
        << error;
    Bytes reference;
    ASSERT_TRUE(testsupport::ReferenceDecoder::decode(stream, {"amrnb", 1, 0, 2}, reference, &error))
        << error;
    AmrSession s;
    Bytes pcm;
    for (const Bytes& f :
         splitFrames(testsupport::readFileBytes(codecpack_test::fixturePath("amr_mode7.amr"))))
        s.feed(f, kFrameBytes, pcm);
    const testsupport::PcmDiff d = testsupport::comparePcm(reference, pcm, 2);
    EXPECT_EQ(d.samples_a, d.samples_b);
    // Equal sample counts would not reveal a constant shift between the two outputs; a best lag of
    // 0 does rule it out.
    EXPECT_EQ(testsupport::bestLag(testsupport::unpackPcm(reference, 2), testsupport::unpackPcm(pcm, 2), 1,
                                   40, 4000),
              0);
    // About 4.6 dB below the measured value, so small differences between library builds do not
    // fail the test.
    EXPECT_GT(d.psnr_db, 25) << testsupport::describe(d);
}

}  // namespace
