// The APE adapter's contract: calls per frame, output capacity, seeking by time, special frames,
// damaged frames and the answers to bad arguments and head data.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "ApeClient.h"
#include "ApeFileReader.h"
#include "ApeReference.h"
#include "ApeSignals.h"
#include "ApeTestEncoder.h"
#include "TempDir.h"

namespace codecpack::ape::test {
namespace {

constexpr uint32_t kFrame = 4608;

struct Stream {
    std::vector<int32_t> source;
    std::vector<uint8_t> bytes;
    ApeFileInfo info;
    int channels = 2;
};

// Encodes `source` and insists that libavcodec decodes the file back to it.
Stream makeStream(std::vector<int32_t> source, int channels, uint16_t level = 2000) {
    Stream s;
    s.source = std::move(source);
    s.channels = channels;
    ApeEncodeOptions o;
    o.level = level;
    o.channels = channels;
    o.blocksPerFrame = kFrame;
    s.bytes = encodeApeFile(s.source, o);
    testsupport::TempDir dir;
    {
        std::ofstream out(dir / "s.ape", std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.bytes.data()),
                  static_cast<std::streamsize>(s.bytes.size()));
    }
    const ReferenceResult ref = decodeWithLibavcodec(dir / "s.ape", 16);
    EXPECT_TRUE(ref.ok) << ref.error;
    EXPECT_TRUE(ref.samples == s.source) << "libavcodec disagrees with the encoder";
    std::string error;
    EXPECT_TRUE(readApeFile(s.bytes, s.info, error)) << error;
    return s;
}

// Three whole frames and a short last one of music.
const Stream& music() {
    static const Stream s = makeStream(makeSignal(Signal::Music, 2, 16, kFrame * 3 + 512), 2);
    return s;
}

std::vector<int16_t> sourceSlice(const Stream& s, size_t firstBlock, size_t blocks) {
    std::vector<int16_t> out;
    for (size_t i = firstBlock * s.channels; i < (firstBlock + blocks) * s.channels && i < s.source.size();
         ++i) {
        out.push_back(static_cast<int16_t>(s.source[i]));
    }
    return out;
}

// One decoder handle with the stream's head data, fed by hand.
class Decoder {
public:
    explicit Decoder(const ApeFileInfo& info) : api_(apeApi()) {
        EXPECT_EQ(api_.create(&h_), 0);
        EXPECT_EQ(api_.set_param(h_, PARAM_HEAD_DATA, info.context.data()), 0);
    }
    Decoder() : api_(apeApi()) { EXPECT_EQ(api_.create(&h_), 0); }
    ~Decoder() { api_.destroy(h_); }

    // Copies the bytes into a buffer of exactly their size and makes it the input.
    int32_t input(const uint8_t* data, size_t size, int64_t timeMs, int firstByteIndex) {
        bytes_.assign(data, data + size);
        if (bytes_.empty()) bytes_.reserve(1);
        DecBuffer in{};
        in.data = bytes_.data();
        in.length = static_cast<int32_t>(size);
        in.time_ms = timeMs;
        in.first_byte_index = firstByteIndex;
        return api_.set_input(h_, &in);
    }
    int32_t frame(const Stream& s, size_t index, std::optional<int64_t> timeMs = std::nullopt) {
        const ApeFrameInput& f = s.info.frames[index];
        return input(s.bytes.data() + f.offset, f.length, timeMs.value_or(f.timeMs), f.firstByteIndex);
    }
    // One decode call into a buffer of `capacity` bytes; the delivered samples are appended to `pcm`.
    int32_t decode(int capacity = 1 << 14) {
        out_.assign(static_cast<size_t>(capacity) + 8, 0xEE);
        DecBuffer o{};
        o.data = out_.data();
        o.length = capacity;
        const int32_t rc = api_.decode(h_, &o, &format);
        lastLength = o.length;
        if (rc == 0) {
            const int16_t* p = reinterpret_cast<const int16_t*>(out_.data());
            pcm.insert(pcm.end(), p, p + o.length / 2);
        }
        return rc;
    }
    // Decodes until the input is used up; returns the codes other than 0 and -10.
    std::vector<int32_t> drain() {
        std::vector<int32_t> errors;
        for (int i = 0; i < 10000; ++i) {
            const int32_t rc = decode();
            if (rc == ERR_NEED_INPUT) break;
            if (rc != 0) errors.push_back(rc);
        }
        return errors;
    }
    DecoderHandle handle() const { return h_; }

    std::vector<int16_t> pcm;
    AudioFormat format{};
    int32_t lastLength = 0;

private:
    const DecoderApi& api_;
    DecoderHandle h_ = nullptr;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> out_;
};

TEST(ApeAdapterCalls, AFrameOf4608BlocksComesIn1024BlockCallsAndThenAsksForInput) {
    const Stream& s = music();
    Decoder d(s.info);
    ASSERT_EQ(d.frame(s, 0), 0);
    std::vector<int32_t> lengths;
    int32_t rc;
    while ((rc = d.decode()) == 0) lengths.push_back(d.lastLength);
    EXPECT_EQ(rc, ERR_NEED_INPUT);
    EXPECT_EQ(d.lastLength, 0);
    EXPECT_EQ(lengths, (std::vector<int32_t>{4096, 4096, 4096, 4096, 2048}));
    EXPECT_EQ(d.pcm, sourceSlice(s, 0, kFrame));
    EXPECT_EQ(d.format.sample_rate, 44100);
    EXPECT_EQ(d.format.channels, 2);
    EXPECT_EQ(d.format.bits_per_sample, 16);
}

// A frame whose last call needs no byte beyond those its earlier calls consumed: its input is used up
// before its last block is decoded, yet the frame must still be finished and checked.
TEST(ApeAdapterCalls, LastCallOfAFrameNeedsNoFurtherInputBytes) {
    // Found by search: with this quiet signal the 1025th block is decoded from the range decoder's
    // window alone, and the frame ends on a word boundary.
    std::vector<int32_t> quiet(1025);
    uint32_t state = 5u * 2654435761u;
    for (int32_t& v : quiet) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<int32_t>((state >> 16) % 3) - 1;
    }
    ApeEncodeOptions o;
    o.channels = 1;
    o.level = 1000;
    o.blocksPerFrame = 1025;
    o.specialFrames = false;
    Stream s;
    s.channels = 1;
    s.source = quiet;
    s.bytes = encodeApeFile(quiet, o);
    std::string error;
    ASSERT_TRUE(readApeFile(s.bytes, s.info, error)) << error;
    ASSERT_EQ(s.info.frames[0].length % 4, 0u);

    Decoder d(s.info);
    ASSERT_EQ(d.frame(s, 0), 0);
    std::vector<int32_t> lengths;
    int32_t rc;
    while ((rc = d.decode()) == 0) lengths.push_back(d.lastLength);
    EXPECT_EQ(rc, ERR_NEED_INPUT);
    EXPECT_EQ(lengths, (std::vector<int32_t>{2048, 2}));
    EXPECT_EQ(d.pcm, sourceSlice(s, 0, 1025));
}

TEST(ApeAdapterCalls, CapacityOfExactly1024StereoBlocksSufficesAndOneSampleLessIsRefused) {
    const Stream& s = music();
    {
        Decoder d(s.info);
        ASSERT_EQ(d.frame(s, 0), 0);
        EXPECT_EQ(d.decode(4096), 0);
        EXPECT_EQ(d.lastLength, 4096);
    }
    Decoder d(s.info);
    ASSERT_EQ(d.frame(s, 0), 0);
    EXPECT_EQ(d.decode(4092), ERR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(d.lastLength, 0);
    EXPECT_TRUE(d.pcm.empty());
}

TEST(ApeAdapterCalls, DecodeBeforeAnyInputAsksForInput) {
    Decoder d(music().info);
    EXPECT_EQ(d.decode(), ERR_NEED_INPUT);
    EXPECT_EQ(d.lastLength, 0);
}

TEST(ApeAdapterSeek, EveryFrameDecodesOnItsOwnFromItsTime) {
    const Stream& s = music();
    for (size_t k = 0; k < s.info.frames.size(); ++k) {
        Decoder d(s.info);
        for (size_t f = k; f < s.info.frames.size(); ++f) {
            ASSERT_EQ(d.frame(s, f), 0);
            EXPECT_TRUE(d.drain().empty()) << "frame " << f << " after a start at " << k;
        }
        EXPECT_EQ(d.pcm, sourceSlice(s, k * kFrame, s.source.size())) << "start at frame " << k;
    }
}

TEST(ApeAdapterSeek, FlushMidFrameThenFrameFromItsTime) {
    const Stream& s = music();
    Decoder d(s.info);
    ASSERT_EQ(d.frame(s, 0), 0);
    ASSERT_EQ(d.decode(), 0);
    const int32_t keep = 0;
    const int32_t flush = 1;
    DecoderApi api = apeApi();
    EXPECT_EQ(api.set_param(d.handle(), PARAM_FLUSH, &keep), 0);  // a zero flag changes nothing
    ASSERT_EQ(d.decode(), 0);
    EXPECT_EQ(d.pcm, sourceSlice(s, 0, 2048));
    EXPECT_EQ(api.set_param(d.handle(), PARAM_FLUSH, &flush), 0);
    EXPECT_EQ(d.decode(), ERR_NEED_INPUT);
    d.pcm.clear();
    ASSERT_EQ(d.frame(s, 2), 0);
    EXPECT_TRUE(d.drain().empty());
    EXPECT_EQ(d.pcm, sourceSlice(s, 2 * kFrame, kFrame));
}

TEST(ApeAdapterSeek, TimeWithinTheFinalFrameSelectsTheFinalFrame) {
    const Stream& s = music();
    const size_t last = s.info.frames.size() - 1;
    Decoder d(s.info);
    // 3 frames and 500 of the final 512 blocks in: inside the final frame's span.
    ASSERT_EQ(d.frame(s, last, static_cast<int64_t>((kFrame * 3 + 500) * 1000 / 44100)), 0);
    EXPECT_TRUE(d.drain().empty());
    EXPECT_EQ(d.pcm, sourceSlice(s, kFrame * 3, 512));
}

TEST(ApeAdapterSeek, FarOffOrNegativeTimesStillDecodeTheGivenFrame) {
    const Stream& s = music();
    for (int64_t t : {int64_t{-1}, int64_t{-100000}, int64_t{1} << 40, INT64_MAX, INT64_MIN}) {
        Decoder d(s.info);
        ASSERT_EQ(d.frame(s, 0, t), 0);
        // Only the block count may come out wrong, which the frame's CRC then reports.
        for (int32_t code : d.drain()) EXPECT_EQ(code, ERR_STREAM) << t;
    }
}

// Reading-order byte `n` of frame `f` as a file offset (frames are stored as little-endian words).
size_t fileOffsetOf(const Stream& s, size_t f, size_t n) {
    const ApeFrameInput& in = s.info.frames[f];
    const size_t reading = static_cast<size_t>(3 - in.firstByteIndex) + n;
    return in.offset + 4 * (reading / 4) + (3 - reading % 4);
}

TEST(ApeAdapterSpecialFrames, SilentAndPseudoStereoFramesAreWrittenAsSuchAndDecode) {
    struct Row {
        const char* name;
        int channels;
        std::vector<int32_t> source;
        uint32_t flags;
    };
    std::vector<int32_t> silence2 = makeSignal(Signal::Silence, 2, 16, kFrame);
    std::vector<int32_t> identical = makeSignal(Signal::Identical, 2, 16, kFrame);
    std::vector<int32_t> music2 = makeSignal(Signal::Music, 2, 16, kFrame);
    std::vector<int32_t> mixed;
    for (const auto* part : {&silence2, &identical, &music2})
        mixed.insert(mixed.end(), part->begin(), part->end());
    std::vector<int32_t> mono = makeSignal(Signal::Silence, 1, 16, kFrame);
    const std::vector<int32_t> monoMusic = makeSignal(Signal::Music, 1, 16, 700);
    mono.insert(mono.end(), monoMusic.begin(), monoMusic.end());

    const Stream stereo = makeStream(mixed, 2, 3000);
    const Stream monoStream = makeStream(mono, 1, 3000);
    struct Expect {
        const Stream* s;
        std::vector<uint32_t> flags;
    } expects[] = {{&stereo, {3, 4, 0}}, {&monoStream, {1, 0}}};
    for (const Expect& e : expects) {
        ASSERT_EQ(e.s->info.frames.size(), e.flags.size());
        for (size_t f = 0; f < e.flags.size(); ++f) {
            const bool flagged = (e.s->bytes[fileOffsetOf(*e.s, f, 0)] & 0x80) != 0;
            uint32_t flags = 0;
            if (flagged) {
                for (size_t n = 4; n < 8; ++n) flags = (flags << 8) | e.s->bytes[fileOffsetOf(*e.s, f, n)];
            }
            EXPECT_EQ(flags, e.flags[f]) << "frame " << f;
        }
        Decoder d(e.s->info);
        for (size_t f = 0; f < e.s->info.frames.size(); ++f) {
            ASSERT_EQ(d.frame(*e.s, f), 0);
            EXPECT_TRUE(d.drain().empty());
        }
        EXPECT_EQ(d.pcm, sourceSlice(*e.s, 0, e.s->source.size()));
    }
}

// A frame is delivered only once its CRC holds: a damaged frame gives none of its blocks, however
// they would have been split into calls, and the frames after it decode in full.
TEST(ApeAdapterDamage, CrcMismatchDeliversNothingOfTheFrameAndTheNextFrameDecodes) {
    Stream s = music();
    s.bytes[fileOffsetOf(s, 1, 3)] ^= 0x01;  // lowest bit of frame 1's stored CRC
    Decoder d(s.info);
    std::vector<int32_t> errors;
    for (size_t f = 0; f < s.info.frames.size(); ++f) {
        ASSERT_EQ(d.frame(s, f), 0);
        const std::vector<int32_t> e = d.drain();
        errors.insert(errors.end(), e.begin(), e.end());
    }
    EXPECT_EQ(errors, std::vector<int32_t>{ERR_STREAM});
    std::vector<int16_t> want = sourceSlice(s, 0, kFrame);
    const std::vector<int16_t> rest = sourceSlice(s, 2 * kFrame, s.source.size());
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(d.pcm, want);
}

// Too little room for a call's blocks: nothing of that call goes out, yet the frame is not lost. A
// client that offers more room gets the rest of the frame; one that repositions by time and gives the
// frame again gets it whole. Never a block that the frame's CRC has not vouched for.
TEST(ApeAdapterCalls, OutputTooSmallLeavesTheFrameIntact) {
    const Stream& s = music();
    for (const bool refeed : {false, true}) {
        SCOPED_TRACE(refeed ? "frame given again" : "more room");
        Decoder d(s.info);
        ASSERT_EQ(d.frame(s, 1), 0);
        ASSERT_EQ(d.decode(), 0);
        EXPECT_EQ(d.pcm, sourceSlice(s, kFrame, 1024));
        EXPECT_EQ(d.decode(100), ERR_OUTPUT_TOO_SMALL);
        EXPECT_EQ(d.lastLength, 0);
        d.pcm.clear();
        if (refeed) {
            ASSERT_EQ(d.frame(s, 1), 0);
        }
        EXPECT_TRUE(d.drain().empty());
        EXPECT_EQ(d.pcm,
                  refeed ? sourceSlice(s, kFrame, kFrame) : sourceSlice(s, kFrame + 1024, kFrame - 1024));
        // The stream goes on with the next frame.
        d.pcm.clear();
        ASSERT_EQ(d.frame(s, 2), 0);
        EXPECT_TRUE(d.drain().empty());
        EXPECT_EQ(d.pcm, sourceSlice(s, 2 * kFrame, kFrame));
    }
}

TEST(ApeAdapterDamage, TruncatedFrameIsRefusedWithoutReadingPastTheInputAndTheHandleRecovers) {
    const Stream& s = music();
    const ApeFrameInput& f1 = s.info.frames[1];
    for (size_t cut : {size_t{3}, size_t{9}, f1.length / 2, f1.length - 40}) {
        Decoder d(s.info);
        ASSERT_EQ(d.frame(s, 0), 0);
        EXPECT_TRUE(d.drain().empty());
        ASSERT_EQ(d.input(s.bytes.data() + f1.offset, cut, f1.timeMs, f1.firstByteIndex), 0);
        EXPECT_EQ(d.drain(), std::vector<int32_t>{ERR_STREAM}) << "cut at " << cut;
        d.pcm.clear();
        ASSERT_EQ(d.frame(s, 2), 0);
        EXPECT_TRUE(d.drain().empty()) << "cut at " << cut;
        EXPECT_EQ(d.pcm, sourceSlice(s, 2 * kFrame, kFrame)) << "cut at " << cut;
    }
}

TEST(ApeAdapterDamage, RandomlyDamagedFramesNeverCrashAndAnswerOnlyKnownCodes) {
    const Stream& s = music();
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> bytes = s.bytes;
        const ApeFrameInput& f = s.info.frames[static_cast<size_t>(round) % s.info.frames.size()];
        const int flips = 1 + round % 6;
        for (int i = 0; i < flips; ++i)
            bytes[f.offset + rng() % f.length] ^= static_cast<uint8_t>(1u << (rng() % 8));
        Decoder d(s.info);
        ASSERT_EQ(d.input(bytes.data() + f.offset, f.length, f.timeMs, f.firstByteIndex), 0);
        for (int32_t code : d.drain()) EXPECT_EQ(code, ERR_STREAM);
    }
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> garbage(1 + rng() % 3000);
        for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng());
        Decoder d(s.info);
        ASSERT_EQ(d.input(garbage.data(), garbage.size(), 0, static_cast<int>(rng() % 4)), 0);
        for (int32_t code : d.drain()) EXPECT_EQ(code, ERR_STREAM);
    }
}

// Handles share nothing: several decode side by side on their own threads (also run under
// ThreadSanitizer).
TEST(ApeAdapterThreads, HandlesDecodeSideBySide) {
    const Stream& s = music();
    const std::vector<int16_t> want = sourceSlice(s, 0, s.source.size());
    std::vector<ApeRun> runs(4);
    std::vector<std::thread> threads;
    for (ApeRun& run : runs) threads.emplace_back([&s, &run] { run = decodeFrames(s.bytes, s.info); });
    for (std::thread& t : threads) t.join();
    for (const ApeRun& run : runs) {
        EXPECT_TRUE(run.errors.empty());
        EXPECT_EQ(run.pcm, want);
    }
}

TEST(ApeAdapterContract, NullArgumentsAndUnknownIdentifiersAreRefused) {
    const DecoderApi& api = apeApi();
    EXPECT_EQ(api.create(nullptr), ERR_INVALID_ARG);
    Decoder d(music().info);
    DecoderHandle h = d.handle();
    uint8_t byte = 0;
    DecBuffer buf{};
    buf.data = &byte;
    buf.length = 1;
    AudioFormat f{};
    EXPECT_EQ(api.set_input(nullptr, &buf), ERR_INVALID_ARG);
    EXPECT_EQ(api.set_input(h, nullptr), ERR_INVALID_ARG);
    DecBuffer noData = buf;
    noData.data = nullptr;
    EXPECT_EQ(api.set_input(h, &noData), ERR_INVALID_ARG);
    DecBuffer negative = buf;
    negative.length = -1;
    EXPECT_EQ(api.set_input(h, &negative), ERR_INVALID_ARG);
    DecBuffer badIndex = buf;
    badIndex.first_byte_index = 4;
    EXPECT_EQ(api.set_input(h, &badIndex), ERR_INVALID_ARG);
    EXPECT_EQ(api.decode(nullptr, &buf, &f), ERR_INVALID_ARG);
    EXPECT_EQ(api.decode(h, nullptr, &f), ERR_INVALID_ARG);
    EXPECT_EQ(api.decode(h, &noData, &f), ERR_INVALID_ARG);
    EXPECT_EQ(api.set_param(nullptr, PARAM_FLUSH, &byte), ERR_INVALID_ARG);
    EXPECT_EQ(api.set_param(h, PARAM_FLUSH, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(api.set_param(h, PARAM_SAMPLE_RATE, &f), ERR_INVALID_ARG);
    EXPECT_EQ(api.get_param(h, PARAM_CHANNELS, &f), ERR_INVALID_ARG);
    EXPECT_EQ(api.get_param(h, PARAM_AUDIO_FORMAT, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(api.get_param(h, PARAM_AUDIO_FORMAT, &f), 0);
    EXPECT_EQ(f.sample_rate, 44100);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.bits_per_sample, 16);
    EXPECT_EQ(api.destroy(nullptr), ERR_INVALID_ARG);
}

TEST(ApeAdapterContract, DecodeWithoutHeadDataIsRefused) {
    Decoder d;
    const Stream& s = music();
    ASSERT_EQ(d.frame(s, 0), 0);
    EXPECT_EQ(d.decode(), ERR_INVALID_ARG);
    EXPECT_EQ(d.lastLength, 0);
}

TEST(ApeAdapterContract, HeadDataThatCannotDescribeAStreamIsRefused) {
    struct Row {
        const char* what;
        void (*patch)(ApeFileInfo&);
    } rows[] = {
        {"no blocks per frame", [](ApeFileInfo& i) { i.blocksPerFrame = 0; }},
        {"absurd blocks per frame", [](ApeFileInfo& i) { i.blocksPerFrame = 0x80000000u; }},
        // A frame's PCM is held whole until its CRC holds: no more blocks than any encoder writes.
        {"more blocks per frame than an encoder writes",
         [](ApeFileInfo& i) { i.blocksPerFrame = 73728 * 64 + 1; }},
        {"no frames", [](ApeFileInfo& i) { i.totalFrames = 0; }},
        {"empty final frame", [](ApeFileInfo& i) { i.finalFrameBlocks = 0; }},
        {"final frame longer than a frame",
         [](ApeFileInfo& i) { i.finalFrameBlocks = i.blocksPerFrame + 1; }},
        {"12-bit samples", [](ApeFileInfo& i) { i.bitsPerSample = 12; }},
    };
    for (const Row& r : rows) {
        ApeFileInfo info = music().info;
        r.patch(info);
        const std::vector<uint8_t> context = makeApeContext(info);
        Decoder d;
        EXPECT_EQ(apeApi().set_param(d.handle(), PARAM_HEAD_DATA, context.data()), ERR_INVALID_ARG) << r.what;
    }
}

TEST(ApeAdapterContract, AudioFormatMendsAMissingChannelCountAndSampleRate) {
    const Stream& s = music();
    ApeFileInfo info = s.info;
    info.channels = 0;
    info.sampleRate = 0;
    const std::vector<uint8_t> context = makeApeContext(info);
    Decoder d;
    ASSERT_EQ(apeApi().set_param(d.handle(), PARAM_HEAD_DATA, context.data()), 0);
    const AudioFormat container{44100, 2, 16};
    ASSERT_EQ(apeApi().set_param(d.handle(), PARAM_AUDIO_FORMAT, &container), 0);
    ASSERT_EQ(d.frame(s, 0), 0);
    EXPECT_TRUE(d.drain().empty());
    EXPECT_EQ(d.pcm, sourceSlice(s, 0, kFrame));
    EXPECT_EQ(d.format.sample_rate, 44100);
    EXPECT_EQ(d.format.channels, 2);
}

}  // namespace
}  // namespace codecpack::ape::test
