// Streams made by ffmpeg's native encoder, driven through the exported interface as an outside
// client would: framing of raw, ADTS, ADIF, LOAS and length-prefixed LATM input, the formats
// reported, cut-anywhere input, and the adapter's documented corner cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "AacStreams.h"
#include "BitWriter.h"
#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"

using namespace aac_test;
using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;

namespace {

// The codes have the top bit set and do not fit a positive int32_t, hence the unsigned literal and
// the cast. Written as numbers, they pin what a client sees at the interface.
constexpr int32_t AAC_ERR_OBJECT_TYPE = static_cast<int32_t>(0x82020011u);
constexpr int32_t AAC_ERR_FRAME = static_cast<int32_t>(0x82020013u);
constexpr int32_t AAC_ERR_CHANNELS = static_cast<int32_t>(0x82020027u);
constexpr int32_t AAC_ERR_SAMPLE_RATE = static_cast<int32_t>(0x82020028u);
// 65536 bytes. Eight channels of 2048 16-bit samples take 8 * 2 * 2048 = 32768, and this is twice
// that.
constexpr int32_t kRoomy = 8 * 2 * 2048 * 2;

// Gets the function table by its exported name, so these tests reach the decoder only through the
// interface.
DecoderApi aacApi() { return CodecLibrary::instance().table("rbGetAACDecAPI"); }

// Collects what several feed calls on a session return; nothing is cleared between them. A length
// can be 0, as for the first unit after a flush, and format is that of the last delivered unit.
struct Result {
    std::vector<int32_t> lengths;  // one per delivered access unit (code 0)
    std::vector<int32_t> errors;   // codes other than 0, -10
    AudioFormat format{};
};

// Every input in turn, decode until -10. A -9 is recorded and answered with a buffer that fits.
void feed(DecoderSession& s, const Bytes& input, Result& r, int32_t capacity = kRoomy) {
    ASSERT_EQ(s.setInput(input.data(), input.size()), DEC_OK);
    // Allocated with at least kRoomy bytes even when the caller asks for a smaller capacity,
    // because the capacity is raised to kRoomy after a -9 and the buffer must already hold that
    // much.
    std::vector<uint8_t> out(static_cast<size_t>(std::max(capacity, kRoomy)));
    // The bound turns a decoder that neither finishes nor asks for input into a failure instead of
    // a hang.
    for (int guard = 0; guard < 100000; ++guard) {
        DecBuffer buf{};
        buf.data = out.data();
        // The length goes in as capacity and comes back as bytes of PCM, so it is set anew for
        // each call. Reusing the returned value would shrink the buffer the decoder believes it
        // has.
        buf.length = capacity;
        AudioFormat fmt{};
        const int32_t code = s.api().decode(s.handle(), &buf, &fmt);
        if (code == ERR_NEED_INPUT) return;
        if (code == DEC_OK) {
            r.lengths.push_back(buf.length);
            r.format = fmt;
            capacity = std::max(capacity, buf.length);
            continue;
        }
        r.errors.push_back(code);
        // The raised capacity lasts for this call only. The parameter is a copy, so the next feed
        // starts again from the caller's value.
        if (code == ERR_OUTPUT_TOO_SMALL) capacity = kRoomy;
    }
    FAIL() << "decode never asked for input";
}

// Feeds the inputs in order to one session and joins the outcome. A fatal failure inside feed
// leaves just that feed, so the remaining inputs are still given.
Result feedAll(DecoderSession& s, const std::vector<Bytes>& inputs, int32_t capacity = kRoomy) {
    Result r;
    for (const Bytes& in : inputs) feed(s, in, r, capacity);
    return r;
}

std::vector<Bytes> cutRandomly(const Bytes& whole, uint32_t seed, size_t maxPiece) {
    std::mt19937 rng(seed);
    // Pieces have 1 to maxPiece bytes and the last is clipped to what is left, so joined together
    // they are the whole input again. The same seed gives the same cuts.
    std::uniform_int_distribution<size_t> size(1, maxPiece);
    std::vector<Bytes> pieces;
    for (size_t pos = 0; pos < whole.size();) {
        const size_t n = std::min(size(rng), whole.size() - pos);
        pieces.emplace_back(whole.begin() + static_cast<long>(pos),
                            whole.begin() + static_cast<long>(pos + n));
        pos += n;
    }
    return pieces;
}

// Returns void because ASSERT_EQ needs that. A failure ends this helper and is recorded, but the
// calling test goes on.
void setInt(DecoderSession& s, int32_t id, int32_t v) {
    ASSERT_EQ(s.setParam(id, &v), DEC_OK) << std::hex << id;
}

// Passes the code back instead of asserting, since some tests expect a refusal. The structure only
// points at the bytes of head, which therefore must live through the call.
int32_t setHead(DecoderSession& s, const Bytes& head) {
    AacHeadData h{head.data(), static_cast<uint32_t>(head.size())};
    return s.setParam(PARAM_HEAD_DATA, &h);
}

struct AdtsCase {
    const char* file;
    int rate;
    // Channels expected under mode 49, which gives at most two here, while mode 0 keeps the
    // stream's own layout: the 5.1 file gives 2 and 6, a mono file 1 and 1.
    int channelsMode49;
    int channelsMode0;
};

void PrintTo(const AdtsCase& c, std::ostream* os) {
    std::string n = c.file;
    // Turns lc_51_48k.aac into lc_51_48k_aac.
    std::replace_if(
        n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    *os << n;
}

class AacAdtsStreams : public ::testing::TestWithParam<AdtsCase> {};

// Each ADTS frame given alone yields exactly one access unit and then asks for input, so the
// decoder consumed exactly the frame; the whole file and random cuts of it yield the same units.
TEST_P(AacAdtsStreams, FramesOneByOneWholeAndCutAnywhere) {
    const AdtsCase& c = GetParam();
    const Bytes file = readFile(c.file);
    const std::vector<Bytes> frames = splitAdts(file);
    ASSERT_GT(frames.size(), 5u);
    size_t total = 0;
    for (const Bytes& f : frames) total += f.size();
    // If splitAdts had stepped over bytes, the sum would fall short, and the frame by frame run
    // would no longer stand for the whole file.
    ASSERT_EQ(total, file.size()) << "fixture is not pure ADTS";

    // The demuxer's packet list agrees with the frames.
    testsupport::MediaStream stream;
    ASSERT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath(c.file), stream));
    // A second, independent parser has to count the same frames; otherwise a mistake in splitAdts
    // would be built into the expectations below.
    ASSERT_EQ(stream.packets.size(), frames.size());

    for (int mode : {49, 0}) {
        SCOPED_TRACE(mode);
        const int32_t expectChannels = mode == 49 ? c.channelsMode49 : c.channelsMode0;
        DecoderSession one(aacApi());
        setInt(one, PARAM_AAC_STREAM_FORMAT, 1);
        setInt(one, PARAM_AAC_CHANNEL_MODE, mode);
        Result r;
        for (const Bytes& f : frames) {
            const size_t before = r.lengths.size();
            feed(one, f, r);
            // Checked after each frame and not at the end, so that one frame giving none and
            // another giving two cannot cancel out.
            ASSERT_EQ(r.lengths.size(), before + 1)
                << "frame " << before << ::testing::PrintToString(r.errors);
        }
        // One -9 is tolerated, because feed answers it and the unit still arrives, but nothing may
        // stand beside it.
        EXPECT_TRUE(r.errors.empty() || (r.errors.size() == 1 && r.errors[0] == ERR_OUTPUT_TOO_SMALL));
        // A unit has 1024 samples per channel of 2 bytes each: 4096 bytes for stereo, 12288 for
        // six channels.
        for (int32_t len : r.lengths) ASSERT_EQ(len, 1024 * expectChannels * 2);
        EXPECT_EQ(r.format.sample_rate, c.rate);
        EXPECT_EQ(r.format.channels, expectChannels);
        EXPECT_EQ(r.format.bits_per_sample, 16);

        DecoderSession whole(aacApi());
        setInt(whole, PARAM_AAC_STREAM_FORMAT, 1);
        setInt(whole, PARAM_AAC_CHANNEL_MODE, mode);
        const Result w = feedAll(whole, {file});
        EXPECT_EQ(w.lengths, r.lengths);

        for (uint32_t seed : {1u, 2u}) {
            DecoderSession cut(aacApi());
            setInt(cut, PARAM_AAC_STREAM_FORMAT, 1);
            setInt(cut, PARAM_AAC_CHANNEL_MODE, mode);
            // Seed 1 cuts into pieces of at most 97 bytes, which can split even the 7-byte header.
            // Seed 2 allows up to 1500, so a piece can hold the end of one frame and the start of
            // another.
            const Result k = feedAll(cut, cutRandomly(file, seed, seed == 1 ? 97 : 1500));
            EXPECT_EQ(k.lengths, r.lengths) << "seed " << seed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, AacAdtsStreams,
    ::testing::Values(AdtsCase{"lc_stereo_44k.aac", 44100, 2, 2},
                      AdtsCase{"lc_stereo_44k_tools.aac", 44100, 2, 2},
                      AdtsCase{"lc_mono_22k.aac", 22050, 1, 1}, AdtsCase{"lc_51_48k.aac", 48000, 2, 6},
                      AdtsCase{"lc_71_48k.aac", 48000, 2, 8}, AdtsCase{"lc_3ch_32k.aac", 32000, 2, 3},
                      AdtsCase{"lc_noise_16k.aac", 16000, 2, 2}, AdtsCase{"lc_8k.aac", 8000, 1, 1},
                      AdtsCase{"lc_96k.aac", 96000, 2, 2}, AdtsCase{"main_stereo_44k.aac", 44100, 2, 2},
                      AdtsCase{"ltp_stereo_44k.aac", 44100, 2, 2}));

// Has a single channel count because the raw test runs under mode 0 alone.
struct RawCase {
    const char* file;
    int rate;
    int channelsMode0;
};

void PrintTo(const RawCase& c, std::ostream* os) {
    std::string n = c.file;
    std::replace_if(
        n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    *os << n;
}

class AacRawStreams : public ::testing::TestWithParam<RawCase> {};

// Access units cut from MP4 with the AudioSpecificConfig as head data: one unit per input.
TEST_P(AacRawStreams, AccessUnitsWithHeadData) {
    const RawCase& c = GetParam();
    testsupport::MediaStream stream;
    ASSERT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath(c.file), stream));
    // An AudioSpecificConfig takes at least two bytes: object type, rate index and channel
    // configuration are 5 + 4 + 4 = 13 bits.
    ASSERT_GE(stream.extradata.size(), 2u);
    DecoderSession s(aacApi());
    // Raw access units carry no header, so the rate and the layout are known only from this
    // configuration, and it has to come before the first unit.
    ASSERT_EQ(setHead(s, stream.extradata), DEC_OK);
    int32_t channels = 0;
    ASSERT_EQ(s.getParam(PARAM_CHANNELS, &channels), DEC_OK);
    // The count is already right before anything has been decoded, and before the channel mode is
    // set.
    EXPECT_EQ(channels, c.channelsMode0);
    setInt(s, PARAM_AAC_CHANNEL_MODE, 0);
    Result r;
    for (const Bytes& p : stream.packets) {
        const size_t before = r.lengths.size();
        feed(s, p, r);
        // The packets are whole units, so each input must give exactly one.
        ASSERT_EQ(r.lengths.size(), before + 1);
    }
    EXPECT_TRUE(r.errors.empty() || (r.errors.size() == 1 && r.errors[0] == ERR_OUTPUT_TOO_SMALL));
    EXPECT_EQ(r.format.sample_rate, c.rate);
    EXPECT_EQ(r.format.channels, c.channelsMode0);
    for (int32_t len : r.lengths) ASSERT_EQ(len, 1024 * c.channelsMode0 * 2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AacRawStreams,
                         ::testing::Values(RawCase{"lc_stereo_44k.m4a", 44100, 2},
                                           RawCase{"lc_mono_22k.m4a", 22050, 1},
                                           RawCase{"lc_51_48k.m4a", 48000, 6},
                                           RawCase{"lc_71_48k.m4a", 48000, 8},
                                           RawCase{"lc_3ch_32k.m4a", 32000, 3}));

TEST(AacFraming, LoasStreamsWholeFrameByFrameAndCut) {
    for (const char* name : {"lc_stereo_44k.latm", "lc_51_48k.latm"}) {
        SCOPED_TRACE(name);
        const Bytes file = readFile(name);
        const std::vector<Bytes> frames = splitLoas(file);
        ASSERT_GT(frames.size(), 10u);
        DecoderSession one(aacApi());
        setInt(one, PARAM_AAC_STREAM_FORMAT, 4);
        // One LOAS frame per input, compared with the frame count and without a single error,
        // gives the reference for the cut run.
        const Result r = feedAll(one, frames);
        EXPECT_TRUE(r.errors.empty());
        EXPECT_EQ(r.lengths.size(), frames.size());
        DecoderSession cut(aacApi());
        setInt(cut, PARAM_AAC_STREAM_FORMAT, 4);
        const Result k = feedAll(cut, cutRandomly(file, 7, 300));
        EXPECT_EQ(k.lengths, r.lengths);
        // This holds for the 5.1 stream too: no channel mode is set in this test, and the default
        // delivers two channels.
        EXPECT_EQ(r.format.channels, 2);
    }
}

// ADIF made from the ADTS frames' raw data blocks, and the same blocks as length-prefixed LATM
// payloads and as ADTS frames carrying a CRC field.
TEST(AacFraming, AdifLatmPayloadsAndCrcFramesFromAdts) {
    const std::vector<Bytes> frames = splitAdts(readFile("lc_51_48k.aac"));
    ASSERT_FALSE(frames.empty());
    std::vector<Bytes> blocks;
    for (const Bytes& f : frames) blocks.push_back(adtsPayload(f));
    const AdtsFrameInfo h = parseAdtsHeader(frames[0].data());

    // ADTS stores the object type less one, so LC appears there as 1 and needs the + 1 to become 2
    // in the other headers.
    Bytes adif = adifHeader(h.profile + 1, h.rate_index, 1, 1, 1, 1);
    // ADIF has one header and then the blocks end to end with no lengths between them. The decoder
    // finds where a block ends only by decoding it.
    for (const Bytes& b : blocks) adif.insert(adif.end(), b.begin(), b.end());
    for (bool asHead : {false, true}) {
        SCOPED_TRACE(asHead ? "ADIF as head data" : "ADIF in the stream");
        DecoderSession s(aacApi());
        setInt(s, PARAM_AAC_CHANNEL_MODE, 0);
        if (asHead) {
            const Bytes head = adifHeader(h.profile + 1, h.rate_index, 1, 1, 1, 1);
            ASSERT_EQ(setHead(s, head), DEC_OK);
            int32_t format = -1;
            ASSERT_EQ(s.getParam(PARAM_AAC_STREAM_FORMAT, &format), DEC_OK);
            // Nobody set format 2: the decoder took it from the ADIF identifier in the head data.
            EXPECT_EQ(format, 2);
            const Result r = feedAll(
                s, cutRandomly(Bytes(adif.begin() + static_cast<long>(head.size()), adif.end()), 3, 400));
            EXPECT_EQ(r.lengths.size(), blocks.size());
        } else {
            const Result r = feedAll(s, cutRandomly(adif, 3, 400));
            EXPECT_EQ(r.lengths.size(), blocks.size());
            EXPECT_TRUE(r.errors.empty() || r.errors == std::vector<int32_t>{ERR_OUTPUT_TOO_SMALL});
            EXPECT_EQ(r.format.channels, 6);
            EXPECT_EQ(r.format.sample_rate, 48000);
        }
    }

    std::vector<Bytes> payloads;
    for (const Bytes& b : blocks) payloads.push_back(latmPayload(b));
    DecoderSession latm(aacApi());
    // Length-prefixed payloads carry no configuration of their own, so it is supplied here. The
    // format follows, since head data can change it, as the ADIF case above shows.
    ASSERT_EQ(setHead(latm, audioSpecificConfig(h.profile + 1, h.rate_index, h.channel_configuration)),
              DEC_OK);
    setInt(latm, PARAM_AAC_STREAM_FORMAT, 3);
    const Result lr = feedAll(latm, payloads);
    EXPECT_EQ(lr.lengths.size(), blocks.size());
    EXPECT_TRUE(lr.errors.empty());

    std::vector<Bytes> crcFrames;
    for (size_t i = 0; i < frames.size(); ++i)
        crcFrames.push_back(withCrc(frames[i], static_cast<uint16_t>(i * 7919)));
    DecoderSession crc(aacApi());
    setInt(crc, PARAM_AAC_STREAM_FORMAT, 1);
    const Result cr = feedAll(crc, cutRandomly(concat(crcFrames), 5, 700));
    EXPECT_EQ(cr.lengths.size(), frames.size());
}

// Decode before input, capacity checks, the first unit after a flush.
TEST(AacAdapter, CapacityInputAndFlush) {
    const std::vector<Bytes> frames = splitAdts(readFile("lc_stereo_44k.aac"));
    DecoderSession s(aacApi());
    std::vector<uint8_t> room(kRoomy);
    DecBuffer out{};
    out.data = room.data();
    out.length = 4096;
    // A null format pointer is accepted. 4096 bytes hold one stereo unit, 1024 * 2 * 2, and are
    // the least capacity the decoder takes, even before it knows the stream.
    EXPECT_EQ(s.api().decode(s.handle(), &out, nullptr), ERR_NEED_INPUT);
    EXPECT_EQ(out.length, 0);  // no PCM written: no length a client could take for PCM
    out.length = 4095;
    // With no input and too little room, the answer is about the room: the capacity check comes
    // before the one for input.
    EXPECT_EQ(s.api().decode(s.handle(), &out, nullptr), ERR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(out.length, 0);

    setInt(s, PARAM_AAC_STREAM_FORMAT, 1);
    ASSERT_EQ(s.setInput(frames[0]), DEC_OK);
    out.length = 4095;
    // The refusal must not use up the frame. No new input is given before the next call, which
    // still has to deliver this one.
    EXPECT_EQ(s.api().decode(s.handle(), &out, nullptr), ERR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(out.length, 0);
    out.length = 4096;
    AudioFormat fmt{};
    EXPECT_EQ(s.api().decode(s.handle(), &out, &fmt), DEC_OK);
    EXPECT_EQ(out.length, 4096);
    EXPECT_EQ(fmt.sample_rate, 44100);
    EXPECT_EQ(fmt.channels, 2);

    // After a flush the first unit is decoded but delivered empty; the next is delivered.
    EXPECT_EQ(s.flush(), DEC_OK);
    Result r;
    feed(s, frames[1], r);
    feed(s, frames[2], r);
    // The empty unit is reported as DEC_OK with length 0, so feed records it as a 0 and not as an
    // error.
    EXPECT_EQ(r.lengths, (std::vector<int32_t>{0, 4096}));
}

// A multichannel unit under mode 0 needs more than the check before decoding knew: it is refused
// with -9 and delivered whole by the next call with room, nothing lost.
TEST(AacAdapter, UnitLargerThanTheFirstCheckIsKeptNotLost) {
    const std::vector<Bytes> frames = splitAdts(readFile("lc_51_48k.aac"));
    DecoderSession s(aacApi());
    setInt(s, PARAM_AAC_STREAM_FORMAT, 1);
    setInt(s, PARAM_AAC_CHANNEL_MODE, 0);
    ASSERT_EQ(s.setInput(frames[0]), DEC_OK);
    // The fill value shows whether a refused call wrote to the buffer.
    std::vector<uint8_t> room(kRoomy, 0xAA);
    DecBuffer out{};
    out.data = room.data();
    out.length = 4096;
    // 4096 passes the check made before decoding, which does not know the layout yet; the six
    // channels need 6 * 2048 = 12288 bytes.
    EXPECT_EQ(s.api().decode(s.handle(), &out, nullptr), ERR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(room[0], 0xAA);  // nothing written past the check
    out.length = 4096;
    // Asking again with the same room and no new input must repeat the refusal. An answer of -10
    // here would mean that the unit was dropped.
    EXPECT_EQ(s.api().decode(s.handle(), &out, nullptr), ERR_OUTPUT_TOO_SMALL);
    out.length = 6 * 2048;
    EXPECT_EQ(s.api().decode(s.handle(), &out, nullptr), DEC_OK);
    EXPECT_EQ(out.length, 6 * 2048);
    out.length = 6 * 2048;
    // The unit that was held back is delivered once and not a second time.
    EXPECT_EQ(s.api().decode(s.handle(), &out, nullptr), ERR_NEED_INPUT);
}

TEST(AacAdapter, HeadDataAndParameters) {
    struct Case {
        Bytes head;
        int32_t setRate;  // PARAM_SAMPLE_RATE before, 0: none
        int32_t rate;
        int32_t channels;
        int32_t result;
    };
    // Arguments are object type, rate index and channel configuration. Index 13 names no rate, so
    // the one set earlier stays, or 44100 if none was. For the ADIF bytes, 0x41 0x44 reads as
    // 01000 0010 1000: type 8, rate index 2 for 64 kHz, configuration 8.
    const std::vector<Case> cases = {
        {audioSpecificConfig(2, 7, 2), 0, 22050, 2, DEC_OK},
        {audioSpecificConfig(2, 13, 1), 32000, 32000, 1, DEC_OK},
        {audioSpecificConfig(2, 13, 1), 0, 44100, 1, DEC_OK},
        {audioSpecificConfig(2, 3, 4), 0, 48000, 4, DEC_OK},  // four channels are four
        {audioSpecificConfig(2, 3, 3), 0, 48000, 3, DEC_OK},
        {audioSpecificConfig(2, 3, 5), 0, 48000, 5, DEC_OK},
        {audioSpecificConfig(2, 3, 6), 0, 48000, 6, DEC_OK},
        {audioSpecificConfig(2, 3, 7), 0, 48000, 8, DEC_OK},  // 7.1
        {audioSpecificConfig(2, 3, 0), 0, 48000, 2, DEC_OK},  // keeps the count
        {Bytes{'A', 'D', 'I', 'F'}, 0, 64000, 8,
         DEC_OK},  // four bytes: a config (type 8, 64 kHz, 8), not ADIF
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        DecoderSession s(aacApi());
        // Has to precede the head data, because a configuration without a usable rate falls back
        // on what is set at that moment.
        if (c.setRate) setInt(s, PARAM_SAMPLE_RATE, c.setRate);
        EXPECT_EQ(setHead(s, c.head), c.result);
        int32_t rate = 0;
        int32_t channels = 0;
        EXPECT_EQ(s.getParam(PARAM_SAMPLE_RATE, &rate), DEC_OK);
        EXPECT_EQ(s.getParam(PARAM_CHANNELS, &channels), DEC_OK);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(channels, c.channels);
        // The combined format must agree with the separate parameters, so a setter that updates
        // only one of them is caught.
        AudioFormat fmt{};
        EXPECT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
        EXPECT_EQ(fmt.channels, c.channels);
        EXPECT_EQ(fmt.bits_per_sample, 16);
    }

    DecoderSession s(aacApi());
    int32_t v = 0;
    v = 12345;
    // Values outside what the decoder supports are refused, each with the code of its own
    // parameter: a rate that AAC does not have, a ninth channel, object type 3.
    EXPECT_EQ(s.setParam(PARAM_SAMPLE_RATE, &v), AAC_ERR_SAMPLE_RATE);
    v = 9;
    EXPECT_EQ(s.setParam(PARAM_CHANNELS, &v), AAC_ERR_CHANNELS);
    v = 3;
    EXPECT_EQ(s.setParam(PARAM_AAC_OBJECT_TYPE, &v), AAC_ERR_OBJECT_TYPE);
    setInt(s, PARAM_AAC_CHANNEL_MODE, 18);
    EXPECT_EQ(s.getParam(PARAM_AAC_CHANNEL_MODE, &v), DEC_OK);
    EXPECT_EQ(v, 18);
    // Not everything can be both read and written: reading the mask is refused here although the
    // next test sets one, and the stream's channel mode refuses to be set.
    EXPECT_EQ(s.getParam(PARAM_AAC_CHANNEL_MASK, &v), ERR_INVALID_ARG);
    EXPECT_EQ(s.setParam(PARAM_AAC_STREAM_CHANNEL_MODE, &v), ERR_INVALID_ARG);
    EXPECT_EQ(s.getParam(PARAM_AAC_IGNORED_8, &v), DEC_OK);
    EXPECT_EQ(s.getParam(PARAM_BIT_RATE, &v), ERR_INVALID_ARG);
    EXPECT_EQ(s.getParam(0x2020004, &v), ERR_INVALID_ARG);
    AudioFormat zero{0, 0, 0};
    // A zero format is accepted with DEC_OK and yet leaves the rate at its default, so the code
    // alone does not tell a client that anything changed.
    EXPECT_EQ(s.setParam(PARAM_AUDIO_FORMAT, &zero), DEC_OK);
    AudioFormat got{};
    EXPECT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &got), DEC_OK);
    EXPECT_EQ(got.sample_rate, 44100);  // a zero rate is ignored
}

// The channel mask picks output positions of a multichannel stream: mode 18 leaves the front
// right channel alone, a mask set afterwards overrides it without changing the mode.
TEST(AacAdapter, ChannelModeAndMaskSelectPositions) {
    const std::vector<Bytes> frames = splitAdts(readFile("lc_51_48k.aac"));
    struct Case {
        int32_t mode;
        // Each set bit asks for one output position, so the expected count is the number of bits:
        // 0x107 is bits 0, 1, 2 and 8, which gives 4, and 0x60 gives 2.
        int32_t mask;  // -1: none set
        int32_t channels;
    };
    for (const Case& c : {Case{18, -1, 1}, Case{17, -1, 1}, Case{18, 0x6, 2}, Case{0, 0x107, 4},
                          Case{0, 0x60, 2}, Case{49, 0x1, 1}, Case{0, -1, 6}}) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int32_t>{c.mode, c.mask}));
        DecoderSession s(aacApi());
        setInt(s, PARAM_AAC_STREAM_FORMAT, 1);
        setInt(s, PARAM_AAC_CHANNEL_MODE, c.mode);
        // The mask goes after the mode because the later setting is the one that decides: mode 18
        // alone gives one channel, and with mask 0x6 it gives two.
        if (c.mask >= 0) setInt(s, PARAM_AAC_CHANNEL_MASK, c.mask);
        int32_t mode = 0;
        ASSERT_EQ(s.getParam(PARAM_AAC_CHANNEL_MODE, &mode), DEC_OK);
        // The mode reads back as it was set even when a mask now determines the output.
        EXPECT_EQ(mode, c.mode);
        const Result r = feedAll(s, {concat({frames[0], frames[1], frames[2]})});
        ASSERT_EQ(r.lengths.size(), 3u);
        EXPECT_EQ(r.format.channels, c.channels);
        // The last length is checked along with the reported format, so the count of channels
        // announced and the PCM really written have to agree.
        EXPECT_EQ(r.lengths.back(), 2048 * c.channels);
    }
}

// A raw-configured decoder fed ADTS frames recognises them on the third unit.
TEST(AacFraming, RawDecoderSwitchesToAdtsOnTheThirdSync) {
    const std::vector<Bytes> frames = splitAdts(readFile("lc_stereo_44k.aac"));
    DecoderSession s(aacApi());
    Result r;
    // No format is set, so the decoder starts as raw, and each frame is an input of its own. The
    // first two are tried as raw units and fail, which accounts for the two errors below.
    for (int i = 0; i < 3; ++i) feed(s, frames[static_cast<size_t>(i)], r);
    int32_t format = -1;
    ASSERT_EQ(s.getParam(PARAM_AAC_STREAM_FORMAT, &format), DEC_OK);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(r.lengths.size(), 1u);  // the third frame, decoded as ADTS
    EXPECT_EQ(r.errors.size(), 2u);
}

// After the first delivered frame one header announcing another layout is skipped; the second
// consecutive one is taken.
TEST(AacFraming, AdtsLayoutChangeNeedsTwoHeaders) {
    const std::vector<Bytes> stereo = splitAdts(readFile("lc_stereo_44k.aac"));
    // Frames without a sync pattern inside their payload: the byte-wise search through a skipped
    // frame would otherwise take such a pattern as the newest candidate header.
    std::vector<Bytes> mono;
    for (const Bytes& f : splitAdts(readFile("lc_mono_22k.aac"))) {
        bool clean = true;
        // The search starts at byte 1 because the frame's real header sits at 0. A sync pattern is
        // twelve set bits, that is 0xFF followed by 0xF0 or more.
        for (size_t i = 1; i + 1 < f.size(); ++i) clean = clean && !(f[i] == 0xFF && f[i + 1] >= 0xF0);
        if (clean) mono.push_back(f);
    }
    ASSERT_GE(mono.size(), 4u);
    DecoderSession s(aacApi());
    setInt(s, PARAM_AAC_STREAM_FORMAT, 1);
    // The first two stereo frames are delivered and mono[0] is skipped. stereo[2] is delivered and
    // breaks the run, so mono[1] is skipped as the first of a new one. mono[2] is the second in a
    // row and is taken, then mono[3] follows: five units.
    const Result r =
        feedAll(s, {concat({stereo[0], stereo[1], mono[0], stereo[2], mono[1], mono[2], mono[3]})});
    ASSERT_EQ(r.lengths.size(), 5u) << ::testing::PrintToString(r.lengths)
                                    << ::testing::PrintToString(r.errors);
    EXPECT_EQ(r.format.sample_rate, 22050);
    EXPECT_EQ(r.format.channels, 1);
}

TEST(AacFraming, IncompleteAndZeroLengthAdtsFrames) {
    const std::vector<Bytes> frames = splitAdts(readFile("lc_stereo_44k.aac"));
    const Bytes& f = frames[3];
    DecoderSession s(aacApi());
    setInt(s, PARAM_AAC_STREAM_FORMAT, 1);
    Result r;
    // One byte short: the header is valid and its length known, yet nothing may be delivered, and
    // no decoding of a partial frame may be tried. The single byte given next completes it.
    feed(s, Bytes(f.begin(), f.end() - 1), r);
    EXPECT_TRUE(r.lengths.empty());
    feed(s, Bytes(f.end() - 1, f.end()), r);
    EXPECT_EQ(r.lengths.size(), 1u);

    // frame_length 0 stops the search: only the last two bytes are kept.
    Bytes zero = frames[4];
    // The 13-bit frame length is spread over the two low bits of byte 3, all of byte 4 and the
    // three high bits of byte 5. The masks clear just those and leave the rest of the header
    // valid.
    zero[3] &= 0xFC;
    zero[4] = 0;
    zero[5] &= 0x1F;
    DecoderSession z(aacApi());
    setInt(z, PARAM_AAC_STREAM_FORMAT, 1);
    Result zr;
    // frames[5] is good but sits behind the zero length in the same input, so it is thrown away
    // with it.
    feed(z, concat({zero, frames[5]}), zr);
    EXPECT_TRUE(zr.lengths.empty());
    feed(z, concat({frames[6], frames[7]}), zr);
    // The two bytes kept from the discarded input must not disturb the frames that follow, so both
    // arrive.
    EXPECT_EQ(zr.lengths.size(), 2u);
}

// A first header that announces more bytes than its own configuration allows is skipped; the
// frames behind it in the same large input are all decoded, none dropped for want of room to keep them.
TEST(AacFraming, RefusedFirstHeaderInALargeInputLosesNothingBehindIt) {
    const std::vector<Bytes> frames = splitAdts(readFile("lc_stereo_44k.aac"));
    Bytes bogus = {0xFF, 0xF1, 0x50, 0x40, 0x00, 0x1F, 0xFC};  // mono, 3000 bytes claimed
    const int length = 3000;
    // 3000 is written as 1 in the two low bits of byte 3, 0x77 in byte 4 and 0 in the high bits of
    // byte 5: 1 * 2048 + 119 * 8 + 0 = 3000. One AAC channel may use 6144 bits, or 768 bytes, so a
    // mono frame cannot be this long.
    bogus[3] = static_cast<uint8_t>((bogus[3] & 0xFC) | ((length >> 11) & 3));
    bogus[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    bogus[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
    std::vector<Bytes> parts = {bogus};
    parts.insert(parts.end(), frames.begin(), frames.end());
    const Bytes input = concat(parts);
    // Guards the premise of the test: with a short fixture the question of room for the remaining
    // bytes would not come up.
    ASSERT_GT(input.size(), 20000u);
    DecoderSession s(aacApi());
    setInt(s, PARAM_AAC_STREAM_FORMAT, 1);
    const Result r = feedAll(s, {input});
    EXPECT_EQ(r.lengths.size(), frames.size());
}

// Handcrafted LOAS headers: the configurations the decoder does not take are refused.
TEST(AacFraming, LoasRefusals) {
    // Writes one LOAS frame bit by bit. The program and layer counts are stored less one, so 0
    // stands for one of each, and the configuration with all arguments at 0 is the ordinary single
    // stream.
    auto loas = [](int versionA, int numProgram, int numLayer) {
        BitWriter body;
        body.put(0, 1);  // useSameStreamMux
        body.put(versionA ? 1 : 0, 1);
        // This second version bit exists in the stream only after a first one of 1; writing it
        // otherwise would shift the fields behind it.
        if (versionA) body.put(1, 1);
        body.put(1, 1);  // allStreamsSameTimeFraming
        body.put(0, 6);
        body.put(static_cast<uint32_t>(numProgram), 4);
        body.put(static_cast<uint32_t>(numLayer), 3);
        const Bytes asc = audioSpecificConfig(2, 4, 2);
        for (uint8_t b : asc) body.put(b, 8);
        body.put(0, 3);
        body.put(0xFF, 8);
        body.put(0, 2);
        // Announces a payload of four bytes, which the loop then supplies as zeros, so the frame
        // is complete and the refusal can only come from its configuration.
        body.put(4, 8);
        for (int i = 0; i < 4; ++i) body.put(0, 8);
        body.align();
        BitWriter head;
        // The sync word and the length take 11 + 13 = 24 bits, so the head ends on a byte boundary
        // and needs no padding. The length counts only the body, which is why the body is built
        // first.
        head.put(0x2B7, 11);
        head.put(static_cast<uint32_t>(body.bytes().size()), 13);
        return concat({head.bytes(), body.bytes()});
    };
    // Each case moves one field away from the ordinary value, so a refusal can be traced to that
    // field.
    for (auto [a, p, l] : {std::tuple{1, 0, 0}, std::tuple{0, 1, 0}, std::tuple{0, 0, 1}}) {
        DecoderSession s(aacApi());
        setInt(s, PARAM_AAC_STREAM_FORMAT, 4);
        const Result r = feedAll(s, {loas(a, p, l)});
        EXPECT_EQ(r.errors, std::vector<int32_t>{AAC_ERR_OBJECT_TYPE});
        EXPECT_TRUE(r.lengths.empty());
    }
}

// Handcrafted raw units: a unit of a fill element only, a section escape past the band count,
// coupling, ms_mask_present 3, a PCE in second position.
TEST(AacSyntaxThroughInterface, RefusedUnits) {
    // Closes each body with the end element and pads it to a byte, so the units are properly
    // terminated and fail for their content, not for running out of bits.
    auto raw = [](const std::function<void(BitWriter&)>& body) {
        BitWriter w;
        body(w);
        w.put(7, 3);  // END
        w.align();
        return w.bytes();
    };
    auto longIcsHead = [](BitWriter& w) {
        w.put(100, 8);  // global gain
        w.put(0, 1);
        w.put(0, 2);  // ONLY_LONG
        w.put(0, 1);
        // 49 is the full number of scale factor bands in a long window at 44.1 kHz, the rate given
        // by index 4 in the head data below.
        w.put(49, 6);  // max_sfb
        w.put(0, 1);   // no predictor data
    };
    struct Case {
        const char* what;
        Bytes unit;
    };
    const std::vector<Case> cases = {
        {"fill only", raw([](BitWriter& w) {
             w.put(6, 3);
             w.put(0, 4);
         })},
        {"section of 65 bands", raw([&](BitWriter& w) {
             w.put(0, 3);
             w.put(0, 4);
             longIcsHead(w);
             w.put(1, 4);
             // With a long window a section length of 31 means that more follows: 31 + 31 + 3 = 65
             // bands, past the 49 announced.
             w.put(31, 5);
             w.put(31, 5);
             w.put(3, 5);
         })},
        {"coupling", raw([](BitWriter& w) {
             // Element 2 is the coupling channel element. It is refused by its identifier, so the
             // bits after it are mere filler.
             w.put(2, 3);
             w.put(0, 12);
         })},
        {"ms_mask_present 3", raw([&](BitWriter& w) {
             w.put(1, 3);
             w.put(0, 4);
             // A common window puts one window description in front of both channels, and the mask
             // field that follows it has the values 0 to 2 defined; 3 is reserved.
             w.put(1, 1);
             w.put(0, 1);
             w.put(0, 2);
             w.put(0, 1);
             w.put(49, 6);
             w.put(0, 1);
             w.put(3, 2);
         })},
        {"PCE second", raw([](BitWriter& w) {
             // An empty data stream element comes first: identifier 4, tag, alignment flag and a
             // count of 0. It pushes the program configuration, identifier 5, into second place.
             w.put(4, 3);
             w.put(0, 4);
             w.put(0, 1);
             w.put(0, 8);
             w.put(5, 3);
             w.put(0, 20);
             w.put(0, 20);
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecoderSession s(aacApi());
        ASSERT_EQ(setHead(s, audioSpecificConfig(2, 4, 2)), DEC_OK);
        const Result r = feedAll(s, {c.unit});
        // Exactly one error and no unit: the decoder drops the refused input and asks for more
        // instead of trying the same bits again.
        EXPECT_EQ(r.errors, std::vector<int32_t>{AAC_ERR_FRAME});
        EXPECT_TRUE(r.lengths.empty());
    }
}

// Truncated, corrupted and random input in every format: refused with known codes, never a crash,
// and the decoder goes on with the good frames that follow.
TEST(AacMalformedInput, RefusedWithoutCrashAndRecovers) {
    const std::set<int32_t> known = {ERR_OUTPUT_TOO_SMALL,
                                     ERR_FRAME_TRUNCATED,
                                     ERR_NO_MEMORY,
                                     static_cast<int32_t>(0x82020011u),
                                     static_cast<int32_t>(0x82020013u),
                                     static_cast<int32_t>(0x82020014u),
                                     static_cast<int32_t>(0x82020015u),
                                     static_cast<int32_t>(0x82020027u),
                                     static_cast<int32_t>(0x82020028u)};
    const Bytes adts = readFile("lc_51_48k.aac");
    const std::vector<Bytes> frames = splitAdts(adts);
    // One generator with a fixed seed serves all formats below, so each gets different damage but
    // a run can be repeated. Adding a draw anywhere changes the data of all later cases.
    std::mt19937 rng(11);
    for (int format : {0, 1, 3, 4}) {
        SCOPED_TRACE(format);
        // Corrupt payload bytes of every third frame; keep the headers so framing can go on.
        std::vector<Bytes> damaged = frames;
        for (size_t i = 0; i < damaged.size(); i += 3) {
            Bytes& f = damaged[i];
            // Offsets start at 7, behind the ADTS header, so lengths and sync words stay right. A
            // byte may be overwritten by its own value or hit twice, so six is the most that
            // changes in a frame.
            for (int k = 0; k < 6; ++k) f[7 + rng() % (f.size() - 7)] = static_cast<uint8_t>(rng());
        }
        std::vector<Bytes> inputs;
        if (format == 1) {
            inputs = cutRandomly(concat(damaged), 9, 500);
        } else {
            // Apart from ADTS, the formats get one block per input with the ADTS header removed;
            // format 3 puts its length prefix in front.
            for (const Bytes& f : damaged)
                inputs.push_back(format == 3 ? latmPayload(adtsPayload(f)) : adtsPayload(f));
            if (format == 4) {
                // Garbage as LOAS: refused at the first sync.
                for (Bytes& in : inputs) in.insert(in.begin(), {0x56, 0xE0, static_cast<uint8_t>(in.size())});
            }
        }
        DecoderSession s(aacApi());
        // Formats 0 and 3 cannot decode without this configuration. The format is set afterwards
        // so that it is the setting that stands.
        ASSERT_EQ(setHead(s, audioSpecificConfig(2, 3, 6)), DEC_OK);
        setInt(s, PARAM_AAC_STREAM_FORMAT, format);
        const Result r = feedAll(s, inputs);
        for (int32_t e : r.errors) EXPECT_TRUE(known.count(e)) << std::hex << e;
        // One frame in three is damaged, so about two thirds are intact, and more than half must
        // be delivered. In format 4 the inputs hold no valid stream, and only the codes are
        // checked.
        if (format != 4) {
            EXPECT_GT(r.lengths.size(), frames.size() / 2);
        }
    }
    // Pure noise and truncations in every format.
    for (int format : {0, 1, 3, 4}) {
        for (size_t n : {1u, 5u, 7u, 64u, 3000u, 20000u}) {
            Bytes noise(n);
            for (auto& b : noise) b = static_cast<uint8_t>(rng());
            // Starts the noise with a sync word, so that the header fields are parsed from random
            // bits and the test goes further than the search for a header.
            if (n > 2 && format == 1) noise[0] = 0xFF, noise[1] = 0xF1;
            DecoderSession s(aacApi());
            setInt(s, PARAM_AAC_STREAM_FORMAT, format);
            const Result r = feedAll(s, cutRandomly(noise, static_cast<uint32_t>(n), 2000));
            for (int32_t e : r.errors) EXPECT_TRUE(known.count(e)) << std::hex << e;
        }
        DecoderSession t(aacApi());
        setInt(t, PARAM_AAC_STREAM_FORMAT, 1);
        // Half the file and three bytes more, a length chosen without regard to frame borders. The
        // units before the cut have to arrive, and an incomplete last one leaves the decoder
        // waiting for input.
        const Result r =
            feedAll(t, {Bytes(adts.begin(), adts.begin() + static_cast<long>(adts.size() / 2 + 3))});
        EXPECT_GT(r.lengths.size(), 0u);
    }
    // Head data that is too short or absurd.
    for (const Bytes& head :
         {Bytes{}, Bytes{0x12}, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes{'A', 'D', 'I', 'F', 0xFF, 0xFF}}) {
        DecoderSession s(aacApi());
        const int32_t code = setHead(s, head);
        // Acceptance counts as a pass here: what matters is that the call returns with a
        // documented outcome for empty, one-byte and cut-off head data.
        EXPECT_TRUE(code == DEC_OK || code == ERR_INVALID_ARG || known.count(code)) << std::hex << code;
    }
}

}  // namespace
