// ALAC adapter: 16- and 24-bit streams bit-exact with their source PCM, packets larger than the
// output handed out whole over several calls, and the answers to bad cookies and packets.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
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

// Drives the ALAC decoder table with packets from M4A fixtures and compares the PCM with the WAV
// files paired with them. load() gathers the packets, the expected bytes and ready head data, and
// AlacSession turns that head data into a configured decoder. The tests then vary the output
// capacity, the cookie, the claimed format or the packet's content. They find the PCM of packet n
// at n times packet_bytes in the source, which holds because the packets before the last are full
// ones.
struct AlacFile {
    MediaStream stream;
    Bytes source;
    AlacHeadData head{};
    int sample_bytes = 0;
    uint32_t packet_bytes = 0;  // PCM of one full packet
};

AlacFile load(const std::string& m4a, const std::string& wav) {
    AlacFile f;
    MediaStream src;
    std::string error;
    EXPECT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath(m4a), f.stream, &error)) << error;
    EXPECT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath(wav), src, &error)) << error;
    f.source = src.joined();
    // Rounds up to whole bytes: 16 bits give 2, 24 bits give 3.
    f.sample_bytes = (f.stream.bits_per_raw_sample + 7) / 8;
    // A raw pointer into this AlacFile's own extradata. It survives the return because a moved
    // vector keeps its buffer, but in a copied AlacFile it would still point into the original's.
    f.head.cookie = f.stream.extradata.data();
    f.head.cookie_size = static_cast<uint32_t>(f.stream.extradata.size());
    f.head.sample_rate = f.stream.sample_rate;
    f.head.format_id = 0x616C6163;  // 'alac'
    f.head.frames_per_packet = 4096;
    f.head.channels_per_frame = static_cast<uint32_t>(f.stream.channels);
    f.head.bits_per_channel = static_cast<uint32_t>(f.stream.bits_per_raw_sample);
    // For 16-bit stereo 4096 * 2 * 2 = 16384 bytes, for 24-bit stereo 4096 * 2 * 3 = 24576. The
    // 4096 has to agree with frames_per_packet above.
    f.packet_bytes = 4096u * static_cast<uint32_t>(f.stream.channels * f.sample_bytes);
    return f;
}

// For tests whose head data must be accepted; a refusal counts as a failure here, so the cookie
// test opens a plain DecoderSession for its bad cookies.
struct AlacSession : DecoderSession {
    explicit AlacSession(const AlacHeadData& head)
        : DecoderSession(CodecLibrary::instance().table("rbGetALACDecAPI")) {
        EXPECT_EQ(createResult(), DEC_OK);
        EXPECT_EQ(setParam(PARAM_HEAD_DATA, &head), DEC_OK);
    }
};

struct AlacCase {
    const char* m4a;
    const char* wav;
    int bits;
};

void PrintTo(const AlacCase& c, std::ostream* os) { *os << c.m4a; }

class AlacStreams : public testing::TestWithParam<AlacCase> {};

TEST_P(AlacStreams, BitExactWithTheSourceWhateverTheOutputSize) {
    const AlacFile f = load(GetParam().m4a, GetParam().wav);
    ASSERT_EQ(f.stream.bits_per_raw_sample, GetParam().bits);
    // In place, one byte short (staged and handed out over two calls), a small odd capacity.
    for (int32_t capacity :
         {static_cast<int32_t>(f.packet_bytes), static_cast<int32_t>(f.packet_bytes) - 1, 999}) {
        SCOPED_TRACE(capacity);
        // A new session for each capacity, so that nothing staged under one size can come out
        // under the next.
        AlacSession s(f.head);
        Bytes pcm;
        // At 999 bytes a 16384-byte packet needs at least 17 calls, since sixteen give no more
        // than 15984. One lost or repeated byte at a seam would shift all the samples behind it.
        for (const Bytes& p : f.stream.packets) s.feed(p, capacity, pcm, false);
        const testsupport::PcmDiff d = testsupport::comparePcm(f.source, pcm, f.sample_bytes);
        EXPECT_TRUE(d.bit_exact) << testsupport::describe(d);
    }
    AlacSession s(f.head);
    AudioFormat fmt{};
    // No packet has been fed to this session: the head data alone must be enough to report the
    // format.
    ASSERT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    EXPECT_EQ(fmt.bits_per_sample, GetParam().bits);
    EXPECT_EQ(fmt.channels, 2);
    EXPECT_EQ(fmt.sample_rate, f.stream.sample_rate);
}

INSTANTIATE_TEST_SUITE_P(Widths, AlacStreams,
                         testing::Values(AlacCase{"alac16.m4a", "src_s16_44k.wav", 16},
                                         AlacCase{"alac24.m4a", "src_s24_48k.wav", 24}));

TEST(AlacAdapter, OnePacketPerInputThenNeedInput) {
    const AlacFile f = load("alac16.m4a", "src_s16_44k.wav");
    AlacSession s(f.head);
    Bytes pcm;
    // Room for exactly one full packet is enough to get it in a single call.
    EXPECT_EQ(s.feed(f.stream.packets[0], static_cast<int32_t>(f.packet_bytes), pcm),
              (std::vector<int32_t>{DEC_OK, ERR_NEED_INPUT}));
    EXPECT_EQ(pcm.size(), f.packet_bytes);
}

// A capacity one byte short stages the packet: -9 with the output filled, then the rest.
TEST(AlacAdapter, PacketLargerThanTheOutputComesOutOverTwoCalls) {
    const AlacFile f = load("alac16.m4a", "src_s16_44k.wav");
    AlacSession s(f.head);
    ASSERT_EQ(s.setInput(f.stream.packets[0]), DEC_OK);
    Bytes first, rest;
    // 16383 of the 16384 bytes are delivered together with the error code, so a client must take
    // the output even though the call did not return DEC_OK. The AMR and DTS adapters leave the
    // output empty with this code.
    EXPECT_EQ(s.decode(static_cast<int32_t>(f.packet_bytes) - 1, first), ERR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(first.size(), f.packet_bytes - 1);
    EXPECT_EQ(s.decode(static_cast<int32_t>(f.packet_bytes), rest), DEC_OK);
    EXPECT_EQ(rest.size(), 1u);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_TRUE(first == Bytes(f.source.begin(), f.source.begin() + f.packet_bytes));
    // Once the last staged byte is out, the packet must not be decoded a second time.
    EXPECT_EQ(s.decode(static_cast<int32_t>(f.packet_bytes), rest), ERR_NEED_INPUT);
}

TEST(AlacAdapter, LastShortPacketReportsItsTrueSize) {
    const AlacFile f = load("alac16.m4a", "src_s16_44k.wav");
    AlacSession s(f.head);
    // Byte offset in the source where the last packet's PCM begins, all packets before it being
    // full.
    const size_t full = (f.stream.packets.size() - 1) * f.packet_bytes;
    ASSERT_LT(full, f.source.size());
    Bytes pcm;
    // The room is two bytes less than a full packet takes, yet one call must do: the short packet
    // fits by its own size, and nothing is left staged.
    EXPECT_EQ(s.feed(f.stream.packets.back(), static_cast<int32_t>(f.packet_bytes) - 2, pcm),
              (std::vector<int32_t>{DEC_OK, ERR_NEED_INPUT}));
    EXPECT_TRUE(pcm == Bytes(f.source.begin() + static_cast<long>(full), f.source.end()));
}

TEST(AlacAdapter, StreamDescriptionOnlyFillsUnusableValues) {
    const AlacFile f = load("alac16.m4a", "src_s16_44k.wav");
    AlacHeadData desc = f.head;
    desc.sample_rate = 96000;
    desc.channels_per_frame = 1;
    AlacSession s(f.head);
    // Setting this parameter takes an AlacHeadData, while reading it back fills an AudioFormat.
    // The 96000 Hz mono claim must not displace the usable values of the head data.
    ASSERT_EQ(s.setParam(PARAM_AUDIO_FORMAT, &desc), DEC_OK);
    AudioFormat fmt{};
    ASSERT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    EXPECT_EQ(fmt.sample_rate, 44100);
    EXPECT_EQ(fmt.channels, 2);

    AlacHeadData zero = f.head;
    // With zero rate and channels in the head data the description's values are taken instead. The
    // cookie is still the original one, so the reported channel count does not come from there.
    zero.sample_rate = 0;
    zero.channels_per_frame = 0;
    AlacSession t(zero);
    ASSERT_EQ(t.setParam(PARAM_AUDIO_FORMAT, &desc), DEC_OK);
    ASSERT_EQ(t.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    EXPECT_EQ(fmt.sample_rate, 96000);
    EXPECT_EQ(fmt.channels, 1);
}

// The rate is the client's double; one outside any int32 is reported as unknown.
TEST(AlacAdapter, RateBeyondInt32ReadsAsUnknown) {
    const AlacFile f = load("alac16.m4a", "src_s16_44k.wav");
    // 1e30 is too large for an int32, -5 would fit but is no rate, and a NaN fails every ordered
    // comparison, so a range check must be phrased to refuse it. Converting 1e30 or a NaN to an
    // integer would be undefined behaviour.
    for (double rate : {1e30, -5.0, std::nan("")}) {
        AlacHeadData head = f.head;
        head.sample_rate = rate;
        AlacSession s(head);
        // Filled with -1 so that the expected 0 can only have been written by the call.
        AudioFormat fmt{-1, -1, -1};
        ASSERT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
        EXPECT_EQ(fmt.sample_rate, 0) << rate;
    }
}

TEST(AlacAdapter, RefusesCookiesItCannotUse) {
    const AlacFile f = load("alac16.m4a", "src_s16_44k.wav");
    const Bytes& good = f.stream.extradata;
    // Twenty bytes leave 8 of the 24 configuration bytes behind the 12-byte atom header.
    Bytes shortCookie(good.begin(), good.begin() + 20);
    Bytes badDepth = good;
    // Offsets count from the end of the atom header: byte 5 of the configuration is the bit depth,
    // byte 9 below is the channel count.
    badDepth[12 + 5] = 13;
    Bytes noChannels = good;
    noChannels[12 + 9] = 0;
    for (const Bytes& cookie : {shortCookie, badDepth, noChannels}) {
        DecoderSession s(CodecLibrary::instance().table("rbGetALACDecAPI"));
        AlacHeadData head = f.head;
        // Points into the element of the braced list, which lives until the loop ends and so
        // outlasts this session.
        head.cookie = cookie.data();
        head.cookie_size = static_cast<uint32_t>(cookie.size());
        EXPECT_EQ(s.setParam(PARAM_HEAD_DATA, &head), ERR_INVALID_ARG);
        // With no usable head data the input waits rather than being decoded blind.
        ASSERT_EQ(s.setInput(f.stream.packets[0]), DEC_OK);
        Bytes out;
        EXPECT_EQ(s.decode(1 << 20, out), ERR_INVALID_ARG);
    }
    // The bare 24-byte configuration, without the atom header, is a cookie too.
    const Bytes bare(good.begin() + 12, good.end());
    AlacHeadData head = f.head;
    head.cookie = bare.data();
    head.cookie_size = static_cast<uint32_t>(bare.size());
    AlacSession s(head);
    Bytes pcm;
    EXPECT_EQ(s.feed(f.stream.packets[0], 1 << 20, pcm), (std::vector<int32_t>{DEC_OK, ERR_NEED_INPUT}));
}

TEST(AlacAdapter, CorruptPacketIsDroppedAndTheNextDecodes) {
    const AlacFile f = load("alac16.m4a", "src_s16_44k.wav");
    AlacSession s(f.head);
    Bytes corrupt = f.stream.packets[0];
    // Overwrites every third byte from the first on, so the start of the packet is damaged as well
    // as its body.
    for (size_t i = 0; i < corrupt.size(); i += 3) corrupt[i] = 0xFF;
    Bytes pcm;
    // Just the last code is checked, because damaged data may still decode to something; for the
    // same reason the PCM is cleared before the next packet.
    EXPECT_EQ(s.feed(corrupt, 1 << 20, pcm).back(), ERR_NEED_INPUT);
    pcm.clear();
    EXPECT_EQ(s.feed(f.stream.packets[1], 1 << 20, pcm), (std::vector<int32_t>{DEC_OK, ERR_NEED_INPUT}));
    // The second packet's PCM is bytes 16384 up to 32768 of the source, unaffected by the loss of
    // the first.
    EXPECT_TRUE(pcm == Bytes(f.source.begin() + f.packet_bytes, f.source.begin() + 2 * f.packet_bytes));
}

// A packet cut short yields no PCM and asks for the next input, whatever the room.
TEST(AlacAdapter, TruncatedPacketGivesNoPcm) {
    const AlacFile f = load("alac16.m4a", "src_s16_44k.wav");
    const Bytes& p = f.stream.packets[0];
    const Bytes cut(p.begin(), p.begin() + static_cast<long>(p.size() / 3));
    for (int32_t capacity : {static_cast<int32_t>(f.packet_bytes), 100}) {
        AlacSession s(f.head);
        Bytes pcm;
        EXPECT_EQ(s.feed(cut, capacity, pcm, false), (std::vector<int32_t>{ERR_NEED_INPUT}));
        EXPECT_TRUE(pcm.empty());
    }
}

TEST(AlacAdapter, FlushDropsTheStagedRest) {
    const AlacFile f = load("alac16.m4a", "src_s16_44k.wav");
    AlacSession s(f.head);
    ASSERT_EQ(s.setInput(f.stream.packets[0]), DEC_OK);
    Bytes out;
    // Hands out 1000 of 16384 bytes; the other 15384 are staged and must be gone after the flush,
    // although the next call has ample room for them.
    ASSERT_EQ(s.decode(1000, out), ERR_OUTPUT_TOO_SMALL);
    ASSERT_EQ(s.flush(), DEC_OK);
    EXPECT_EQ(s.decode(1 << 20, out), ERR_NEED_INPUT);
}

}  // namespace
