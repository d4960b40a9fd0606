// FLAC adapter: 16- and 24-bit streams bit-exact with their source PCM however the output is sized,
// blocks kept across calls without loss, and the answers to cut, empty and undecodable input.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "PcmComparison.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;
using testsupport::MediaStream;
using Bytes = std::vector<uint8_t>;

namespace {

// A FLAC file as a client hands it over: signature and metadata first, then one frame per input.
struct FlacFile {
    std::vector<Bytes> inputs;
    Bytes source;  // the PCM it was made from
    FlacHeadData head{};
    int frame_bytes = 0;  // bytes of one sample frame
};

FlacFile loadFlac(const std::string& flac, const std::string& wav) {
    FlacFile f;
    MediaStream stream, src;
    std::string error;
    EXPECT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath(flac), stream, &error)) << error;
    EXPECT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath(wav), src, &error)) << error;
    const Bytes file = testsupport::readFileBytes(codecpack_test::fixturePath(flac));
    EXPECT_GT(stream.positions.at(0), 0);
    f.inputs.emplace_back(file.begin(), file.begin() + stream.positions[0]);
    for (const Bytes& p : stream.packets) f.inputs.push_back(p);
    f.source = src.joined();
    f.head.sample_rate = stream.sample_rate;
    f.head.channels = stream.channels;
    f.head.bits_per_sample = stream.bits_per_raw_sample;
    f.frame_bytes = stream.channels * ((stream.bits_per_raw_sample + 7) / 8);
    return f;
}

struct FlacSession : DecoderSession {
    explicit FlacSession(const FlacHeadData* head)
        : DecoderSession(CodecLibrary::instance().table("rbGetFLACDecAPI")) {
        EXPECT_EQ(createResult(), DEC_OK);
        if (head != nullptr) {
            EXPECT_EQ(setParam(PARAM_HEAD_DATA, head), DEC_OK);
        }
    }
};

struct FlacCase {
    const char* flac;
    const char* wav;
    int bits;
};

void PrintTo(const FlacCase& c, std::ostream* os) { *os << c.flac; }

class FlacStreams : public testing::TestWithParam<FlacCase> {};

TEST_P(FlacStreams, BitExactWithTheSourceAtEveryOutputSize) {
    const FlacFile f = loadFlac(GetParam().flac, GetParam().wav);
    ASSERT_EQ(f.head.bits_per_sample, GetParam().bits);
    // A whole block, part of a block (kept rests handed out later), an odd byte count.
    for (int32_t capacity : {1 << 20, 4096 * f.frame_bytes, 1000 * f.frame_bytes, 1001}) {
        SCOPED_TRACE(capacity);
        FlacSession s(&f.head);
        Bytes pcm;
        EXPECT_TRUE(s.feedAll(f.inputs, capacity, pcm).empty());
        const testsupport::PcmDiff d =
            testsupport::comparePcm(f.source, pcm, f.frame_bytes / f.head.channels);
        EXPECT_TRUE(d.bit_exact) << testsupport::describe(d);
    }
    FlacSession s(&f.head);
    AudioFormat fmt{};
    ASSERT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    EXPECT_EQ(fmt.bits_per_sample, GetParam().bits);
    EXPECT_EQ(fmt.channels, 2);
}

INSTANTIATE_TEST_SUITE_P(Widths, FlacStreams,
                         testing::Values(FlacCase{"flac16.flac", "src_s16_44k.wav", 16},
                                         FlacCase{"flac24.flac", "src_s24_48k.wav", 24}));

TEST(FlacAdapter, WholeFileInOneInputGivesEveryFrame) {
    const FlacFile f = loadFlac("flac16.flac", "src_s16_44k.wav");
    Bytes all;
    for (const Bytes& in : f.inputs) all.insert(all.end(), in.begin(), in.end());
    FlacSession s(&f.head);
    Bytes pcm;
    const std::vector<int32_t> codes = s.feed(all, 1 << 20, pcm);
    EXPECT_EQ(codes.size(), f.inputs.size());  // one call per frame, then -10
    EXPECT_TRUE(pcm == f.source);
}

// Without head data the kept rest is still cut by its own block's frame size.
TEST(FlacAdapter, NoHeadDataStillSplitsBlocks) {
    const FlacFile f = loadFlac("flac24.flac", "src_s24_48k.wav");
    FlacSession s(nullptr);
    Bytes pcm;
    EXPECT_TRUE(s.feedAll(f.inputs, 777 * f.frame_bytes, pcm).empty());
    EXPECT_TRUE(pcm == f.source);
}

TEST(FlacAdapter, OutputBelowOneSampleFrameKeepsTheBlock) {
    const FlacFile f = loadFlac("flac16.flac", "src_s16_44k.wav");
    FlacSession s(&f.head);
    Bytes pcm, out;
    s.feed(f.inputs[0], 1 << 16, pcm);
    ASSERT_EQ(s.setInput(f.inputs[1]), DEC_OK);
    EXPECT_EQ(s.decode(f.frame_bytes - 1, out), ERR_OUTPUT_TOO_SMALL);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(s.decode(f.frame_bytes - 1, out), ERR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(s.decode(1 << 20, out), DEC_OK);
    EXPECT_TRUE(Bytes(f.source.begin(), f.source.begin() + static_cast<long>(out.size())) == out);
    EXPECT_EQ(out.size(), 4096u * f.frame_bytes);
    EXPECT_EQ(s.decode(1 << 20, out), ERR_NEED_INPUT);
}

// A negative capacity is no room: the kept rest of a block stays where it is and nothing is written.
TEST(FlacAdapter, NegativeCapacityTakesNothingOfTheKeptRest) {
    const FlacFile f = loadFlac("flac16.flac", "src_s16_44k.wav");
    FlacSession s(&f.head);
    Bytes pcm, out;
    s.feed(f.inputs[0], 1 << 16, pcm);
    ASSERT_EQ(s.setInput(f.inputs[1]), DEC_OK);
    ASSERT_EQ(s.decode(100 * f.frame_bytes, out), DEC_OK);
    Bytes small(16, 0xA5);
    DecBuffer buf{};
    buf.data = small.data();
    buf.length = -8 * f.frame_bytes;
    EXPECT_EQ(s.api().decode(s.handle(), &buf, nullptr), ERR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(buf.length, 0);
    EXPECT_TRUE(small == Bytes(16, 0xA5));
    pcm = out;
    ASSERT_EQ(s.decode(1 << 20, out), DEC_OK);
    pcm.insert(pcm.end(), out.begin(), out.end());
    EXPECT_TRUE(pcm == Bytes(f.source.begin(), f.source.begin() + static_cast<long>(4096 * f.frame_bytes)));
}

TEST(FlacAdapter, EmptyInputKeepsThePreviousOne) {
    const FlacFile f = loadFlac("flac16.flac", "src_s16_44k.wav");
    FlacSession s(&f.head);
    Bytes pcm, out;
    s.feed(f.inputs[0], 1 << 16, pcm);
    ASSERT_EQ(s.setInput(f.inputs[1]), DEC_OK);
    const uint8_t none = 0;
    ASSERT_EQ(s.setInput(&none, 0), DEC_OK);
    EXPECT_EQ(s.decode(1 << 20, out), DEC_OK);
    EXPECT_EQ(out.size(), 4096u * f.frame_bytes);
}

// A frame cut by the end of its input is lost, and that is said; the next whole frame decodes.
TEST(FlacAdapter, FrameCutByTheInputEndIsAnError) {
    const FlacFile f = loadFlac("flac16.flac", "src_s16_44k.wav");
    FlacSession s(&f.head);
    Bytes pcm;
    s.feed(f.inputs[0], 1 << 16, pcm);
    const Bytes half(f.inputs[1].begin(), f.inputs[1].begin() + static_cast<long>(f.inputs[1].size() / 2));
    EXPECT_EQ(s.feed(half, 1 << 20, pcm), (std::vector<int32_t>{ERR_STREAM, ERR_NEED_INPUT}));
    EXPECT_TRUE(pcm.empty());
    EXPECT_EQ(s.feed(f.inputs[2], 1 << 20, pcm), (std::vector<int32_t>{DEC_OK, ERR_NEED_INPUT}));
    const size_t block = 4096u * static_cast<size_t>(f.frame_bytes);
    EXPECT_TRUE(pcm == Bytes(f.source.begin() + static_cast<long>(block),
                             f.source.begin() + static_cast<long>(2 * block)));
}

TEST(FlacAdapter, GivesUpAfterTwentyCallsWithoutAFrame) {
    FlacSession s(nullptr);
    const Bytes garbage(64, 0x11);
    Bytes pcm;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(s.feed(garbage, 4096, pcm), (std::vector<int32_t>{ERR_NEED_INPUT})) << i;
    EXPECT_EQ(s.feed(garbage, 4096, pcm), (std::vector<int32_t>{ERR_NO_FRAMES}));
    EXPECT_EQ(s.feed(garbage, 4096, pcm), (std::vector<int32_t>{ERR_NO_FRAMES}));
    EXPECT_EQ(s.flush(), DEC_OK);
    EXPECT_EQ(s.feed(garbage, 4096, pcm), (std::vector<int32_t>{ERR_NEED_INPUT}));
}

// After a flush nothing of the old position comes out: not the kept rest, not buffered bytes.
TEST(FlacAdapter, FlushForgetsTheOldPosition) {
    const FlacFile f = loadFlac("flac16.flac", "src_s16_44k.wav");
    FlacSession s(&f.head);
    Bytes pcm, out;
    s.feed(f.inputs[0], 1 << 16, pcm);
    Bytes two = f.inputs[1];
    two.insert(two.end(), f.inputs[2].begin(), f.inputs[2].end());
    ASSERT_EQ(s.setInput(two), DEC_OK);
    ASSERT_EQ(s.decode(100 * f.frame_bytes, out), DEC_OK);
    ASSERT_EQ(s.flush(), DEC_OK);
    pcm.clear();
    EXPECT_EQ(s.feed(f.inputs[5], 1 << 20, pcm), (std::vector<int32_t>{DEC_OK, ERR_NEED_INPUT}));
    const size_t block = 4096u * static_cast<size_t>(f.frame_bytes);
    EXPECT_TRUE(pcm == Bytes(f.source.begin() + static_cast<long>(4 * block),
                             f.source.begin() + static_cast<long>(5 * block)));
}

// Handles share nothing: two threads decoding at once each get the source back.
TEST(FlacAdapter, HandlesDecodeOnTwoThreadsAtOnce) {
    const FlacFile f = loadFlac("flac24.flac", "src_s24_48k.wav");
    Bytes results[2];
    auto run = [&](int i) {
        FlacSession s(&f.head);
        s.feedAll(f.inputs, 3000 + i * 1000, results[i]);
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_TRUE(results[0] == f.source);
    EXPECT_TRUE(results[1] == f.source);
}

}  // namespace
