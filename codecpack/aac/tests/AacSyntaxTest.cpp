// The syntax layer on the in-process decoder: every access unit of the generated streams parses to
// the end of its bytes, and handcrafted elements exercise window grouping, band limits, section
// escapes, noise-band scale factors and fill elements.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AacDecoder.h"
#include "AacStreams.h"
#include "BitWriter.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "decoder_api.h"

// Runs the AAC decoder through its function table and then looks into its record to check how the
// bitstream was parsed. The stream tests split or demux fixture files and feed them frame by frame
// to one decoder per file. The unit tests write single access units bit by bit, mostly through
// Unit, which configures, feeds and decodes in its constructor. In both, the stream format or head
// data is set first, then input comes before each decode, and the record's fields are read
// afterwards.
extern "C" int32_t rbGetAACDecAPI(DecoderApi* api);

using namespace codecpack::aac;
using namespace aac_test;

namespace {

// A decoder of the in-process copy; its handle is the decoder record.
class LocalDecoder {
public:
    // The table must be filled before create can be called through it. The output buffer is sized
    // once and reused by each decode, so a later call overwrites earlier samples.
    LocalDecoder() {
        rbGetAACDecAPI(&api_);
        api_.create(&handle_);
        out_.resize(kMaxPcmBytes);
    }
    ~LocalDecoder() { api_.destroy(handle_); }
    AacDecoder* d() const { return static_cast<AacDecoder*>(handle_); }
    // A failed ASSERT leaves just this helper; the calling test carries on with the failure
    // recorded.
    void setInt(int32_t id, int32_t v) { ASSERT_EQ(api_.set_param(handle_, id, &v), DEC_OK); }
    int32_t setHead(const Bytes& head) {
        AacHeadData h{head.data(), static_cast<uint32_t>(head.size())};
        return api_.set_param(handle_, PARAM_HEAD_DATA, &h);
    }
    // The cast is needed because DecBuffer takes a non-const pointer. Callers keep b alive until
    // decode has returned.
    void input(const Bytes& b) {
        DecBuffer in{};
        in.data = const_cast<uint8_t*>(b.data());
        in.length = static_cast<int32_t>(b.size());
        ASSERT_EQ(api_.set_input(handle_, &in), DEC_OK);
    }
    // The length field goes in as the buffer's capacity and is read back after the call as the
    // number of bytes delivered.
    int32_t decode(int32_t* length = nullptr) {
        DecBuffer out{};
        out.data = out_.data();
        out.length = static_cast<int32_t>(out_.size());
        const int32_t r = api_.decode(handle_, &out, nullptr);
        if (length) *length = out.length;
        return r;
    }

private:
    DecoderApi api_{};
    DecoderHandle handle_ = nullptr;
    std::vector<uint8_t> out_;
};

// Bits of the frame the parse did not reach: the byte padding after END, nothing more.
void expectParsedToEnd(const AacDecoder* d, int64_t frameBytes, size_t index) {
    // A negative rest means the parser ran past the unit, and 8 or more means it stopped early.
    // With 100 bytes, 795 bits consumed leaves 5 and passes, while 792 leaves 8 and fails.
    const int64_t left = frameBytes * 8 - d->reader.bitsConsumed();
    ASSERT_GE(left, 0) << "unit " << index;
    ASSERT_LT(left, 8) << "unit " << index;
}

TEST(AacSyntaxStreams, EveryAdtsUnitParsesToItsEnd) {
    for (const char* name : {"lc_stereo_44k.aac", "lc_stereo_44k_tools.aac", "lc_mono_22k.aac",
                             "lc_51_48k.aac", "lc_71_48k.aac", "lc_3ch_32k.aac", "lc_noise_16k.aac",
                             "lc_8k.aac", "lc_96k.aac", "main_stereo_44k.aac", "ltp_stereo_44k.aac"}) {
        SCOPED_TRACE(name);
        const std::vector<Bytes> frames = splitAdts(readFile(name));
        // An unreadable fixture gives no frames, and without this check the loop below would pass
        // without testing anything.
        ASSERT_FALSE(frames.empty());
        LocalDecoder dec;
        dec.setInt(PARAM_AAC_STREAM_FORMAT, 1);
        for (size_t i = 0; i < frames.size(); ++i) {
            dec.input(frames[i]);
            ASSERT_EQ(dec.decode(), DEC_OK) << "unit " << i;
            // The frame size includes the ADTS header, so the reader's count has to cover the
            // header as well as the raw data.
            expectParsedToEnd(dec.d(), static_cast<int64_t>(frames[i].size()), i);
            EXPECT_EQ(dec.d()->element_id, kEnd);
        }
    }
}

TEST(AacSyntaxStreams, EveryMp4AndLoasUnitParsesToItsEnd) {
    for (const char* name :
         {"lc_stereo_44k.m4a", "lc_51_48k.m4a", "lc_71_48k.m4a", "lc_mono_22k.m4a", "lc_3ch_32k.m4a"}) {
        SCOPED_TRACE(name);
        testsupport::MediaStream stream;
        ASSERT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath(name), stream));
        LocalDecoder dec;
        // MP4 packets carry no header of their own, so the decoder needs the configuration from
        // the container before the first one.
        ASSERT_EQ(dec.setHead(stream.extradata), DEC_OK);
        for (size_t i = 0; i < stream.packets.size(); ++i) {
            dec.input(stream.packets[i]);
            ASSERT_EQ(dec.decode(), DEC_OK) << "unit " << i;
            expectParsedToEnd(dec.d(), static_cast<int64_t>(stream.packets[i].size()), i);
        }
    }
    for (const char* name : {"lc_stereo_44k.latm", "lc_51_48k.latm"}) {
        SCOPED_TRACE(name);
        const std::vector<Bytes> frames = splitLoas(readFile(name));
        LocalDecoder dec;
        dec.setInt(PARAM_AAC_STREAM_FORMAT, 4);
        size_t checked = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            dec.input(frames[i]);
            ASSERT_EQ(dec.decode(), DEC_OK) << "unit " << i;
            // Frames that reuse the mux configuration: the payload length follows bit 25, the
            // unit follows its length bytes, and the frame is padded to a byte after it.
            const Bytes& f = frames[i];
            // Reads eight bits from any bit position, high bit first, since the LATM fields after
            // bit 24 are not byte aligned.
            auto bitsAt = [&](int64_t bit) {
                uint32_t v = 0;
                for (int k = 0; k < 8; ++k) {
                    const int64_t b = bit + k;
                    v = (v << 1) | ((f[static_cast<size_t>(b / 8)] >> (7 - b % 8)) & 1);
                }
                return v;
            };
            // Bit 24, the first after the three LOAS header bytes, is 0 when a new mux
            // configuration follows. The payload then starts at a position that depends on that
            // configuration, so such frames are decoded but not measured.
            if (((f[3] >> 7) & 1) == 0) continue;
            int64_t bit = 25;
            int64_t length = 0;
            uint32_t b = 0;
            // Mirrors the length prefix of latmPayload. Bytes 255 and 45 give 300; bit then stands
            // at 41 and the unit ends at bit 2441.
            do {
                b = bitsAt(bit);
                length += b;
                bit += 8;
            } while (b == 255);
            const int64_t left = bit + 8 * length - dec.d()->reader.bitsConsumed();
            ASSERT_GE(left, 0) << "unit " << i;
            ASSERT_LT(left, 8) << "unit " << i;
            ++checked;
        }
        // Guards against the skip above hollowing out the test; it also fails when no frames were
        // found, as 0 is not greater than 0.
        EXPECT_GT(checked, frames.size() / 2);
    }
}

// Scale factors of the generated streams stay in the range the encoder can produce; the streams
// made with noise substitution and intensity stereo carry such bands.
TEST(AacSyntaxStreams, ScaleFactorsAreInRangeAndToolBandsOccur) {
    int noiseBands = 0;
    int intensityBands = 0;
    for (const char* name :
         {"lc_stereo_44k.aac", "lc_stereo_44k_tools.aac", "lc_noise_16k.aac", "lc_51_48k.aac"}) {
        const std::vector<Bytes> frames = splitAdts(readFile(name));
        LocalDecoder dec;
        dec.setInt(PARAM_AAC_STREAM_FORMAT, 1);
        for (const Bytes& f : frames) {
            dec.input(f);
            ASSERT_EQ(dec.decode(), DEC_OK);
            const AacDecoder* d = dec.d();
            for (int c = 0; c < 2; ++c) {
                const AacChannelInfo& ch = d->ch[c];
                for (int g = 0; g < ch.ics.num_window_groups; ++g) {
                    for (int sfb = 0; sfb < ch.ics.max_sfb; ++sfb) {
                        // Bands are packed with max_sfb as the stride, not a fixed width: with
                        // max_sfb 14, band 3 of group 2 is entry 31.
                        const int i = g * ch.ics.max_sfb + sfb;
                        // Codebooks 1 to 11 carry spectral data and have true scale factors. The
                        // noise and intensity books keep energies or positions in the same array,
                        // which may be negative, so they are left out of the range check.
                        if (ch.sect_cb[i] >= 1 && ch.sect_cb[i] <= 11) {
                            ASSERT_GE(ch.scalefactor[i], 0);
                            ASSERT_LE(ch.scalefactor[i], 255);
                        }
                        noiseBands += ch.sect_cb[i] == 13;
                        intensityBands += ch.sect_cb[i] == 14 || ch.sect_cb[i] == 15;
                    }
                }
            }
        }
    }
    // The counts run over the four streams together, so a single stream without such bands does
    // not fail the test.
    EXPECT_GT(noiseBands, 0);
    EXPECT_GT(intensityBands, 0);
}

// One raw access unit (SCE ... END) on a 48 kHz mono decoder.
struct Unit {
    LocalDecoder dec;
    int32_t result = 0;
    // Everything happens here, so a test just inspects result and the decoder record. EXPECT is
    // used because the ASSERT macros return from the function, which a constructor does not allow.
    explicit Unit(const std::function<void(BitWriter&)>& body, int rateIndex = 3, int channels = 1) {
        EXPECT_EQ(dec.setHead(audioSpecificConfig(2, rateIndex, channels)), DEC_OK);
        BitWriter w;
        body(w);
        w.put(kEnd, 3);
        w.align();
        // Kept in a member so that the data outlives the constructor and tests can compare its
        // size with what the reader consumed.
        bytes = w.bytes();
        dec.input(bytes);
        result = dec.decode();
    }
    Bytes bytes;
};

// Writes a single channel element up to the grouping bits. Short windows have a 4-bit max_sfb and
// no prediction bit, where the long form has 6 bits and that extra bit.
void shortIcs(BitWriter& w, int maxSfb, int grouping) {
    w.put(kSce, 3);
    w.put(0, 4);
    w.put(100, 8);  // global gain
    w.put(0, 1);
    w.put(kEightShort, 2);
    w.put(0, 1);
    w.put(static_cast<uint32_t>(maxSfb), 4);
    w.put(static_cast<uint32_t>(grouping), 7);
}

TEST(AacSyntaxUnits, ShortWindowGroupingAndBandLimit) {
    struct Case {
        int grouping;
        int groups;
        std::vector<int> lengths;
    };
    // Each grouping bit tells whether windows 1 to 7 join the group before them. For 1011001,
    // window 1 joins 0, window 2 opens a group that 3 and 4 join, 5 stands alone, and 7 joins 6,
    // giving 2, 3, 1, 2.
    for (const Case& c : {Case{0b1111111, 1, {8}}, Case{0b0000000, 8, {1, 1, 1, 1, 1, 1, 1, 1}},
                          Case{0b1011001, 4, {2, 3, 1, 2}}}) {
        // max_sfb 15 at 48 kHz (14 short bands) is read as 14.
        Unit u([&](BitWriter& w) {
            shortIcs(w, 15, c.grouping);
            for (int g = 0; g < c.groups; ++g) {
                // One section of codebook 0 per group, so no scale factors or spectrum follow.
                // Short sections use 3-bit lengths in which 7 means that more follows: 7 + 7 + 0 =
                // 14. Were max_sfb kept at 15, the parser would expect another section here.
                w.put(0, 4);
                w.put(7, 3);
                w.put(7, 3);
                w.put(0, 3);  // 14 bands
            }
            w.put(0, 3);
        });
        ASSERT_EQ(u.result, DEC_OK) << c.grouping;
        const AacIcsInfo& ics = u.dec.d()->ch[0].ics;
        EXPECT_EQ(ics.max_sfb, 14);
        ASSERT_EQ(ics.num_window_groups, c.groups);
        for (int g = 0; g < c.groups; ++g)
            EXPECT_EQ(ics.window_group_length[g], c.lengths[static_cast<size_t>(g)]);
    }
}

TEST(AacSyntaxUnits, SectionDataRefusals) {
    auto longIcs = [](BitWriter& w, int maxSfb) {
        w.put(kSce, 3);
        w.put(0, 4);
        w.put(100, 8);
        w.put(0, 1);
        w.put(kOnlyLong, 2);
        w.put(0, 1);
        w.put(static_cast<uint32_t>(maxSfb), 6);
        w.put(0, 1);
    };
    // Units 31, 31, 3: a section of 65 bands.
    Unit escape([&](BitWriter& w) {
        // 49 is the full number of long bands at 48 kHz, so the section of 65 exceeds the table as
        // well as max_sfb. In long windows the 5-bit value 31 is the one that continues the
        // length.
        longIcs(w, 49);
        w.put(1, 4);
        w.put(31, 5);
        w.put(31, 5);
        w.put(3, 5);
    });
    EXPECT_EQ(escape.result, AAC_ERR_FRAME);
    // Sections that overshoot max_sfb, and endless empty sections.
    Unit overshoot([&](BitWriter& w) {
        longIcs(w, 10);
        w.put(0, 4);
        w.put(11, 5);
    });
    EXPECT_EQ(overshoot.result, AAC_ERR_FRAME);
    Unit empty([&](BitWriter& w) {
        longIcs(w, 10);
        // Each 9 bits are codebook 0 with length 0, which never moves the band position on. The
        // decoder has to give up with an error, not go on waiting for band 10.
        for (int i = 0; i < 60; ++i) w.put(0, 9);
    });
    EXPECT_EQ(empty.result, AAC_ERR_FRAME);
    // A scale factor that falls below zero: global gain 0, difference -1.
    Unit negative([](BitWriter& w) {
        w.put(kSce, 3);
        w.put(0, 4);
        w.put(0, 8);
        w.put(0, 1);
        w.put(kOnlyLong, 2);
        w.put(0, 1);
        w.put(1, 6);
        w.put(0, 1);
        w.put(1, 4);
        w.put(1, 5);
        // Differences start from the global gain, so the first band lands on 0 - 1 = -1, just
        // under the lowest permitted value.
        w.put(0b100, 3);
    });
    EXPECT_EQ(negative.result, AAC_ERR_FRAME);
}

TEST(AacSyntaxUnits, NoiseBandsReadNineBitsFirstThenHuffman) {
    // Long window, max_sfb 3, all noise: first band 9 raw bits (200), then differences 0 ("0") and
    // +1 ("1010"). Noise energy starts at global gain - 90 - 256.
    Unit u([](BitWriter& w) {
        w.put(kSce, 3);
        w.put(0, 4);
        w.put(150, 8);
        w.put(0, 1);
        w.put(kOnlyLong, 2);
        w.put(0, 1);
        w.put(3, 6);
        w.put(0, 1);
        w.put(13, 4);
        w.put(3, 5);
        w.put(200, 9);
        w.put(0b0, 1);
        w.put(0b1010, 4);
        w.put(0, 3);  // pulse, tns, gain control
    });
    ASSERT_EQ(u.result, DEC_OK);
    const int16_t* sf = u.dec.d()->ch[0].scalefactor;
    // The base comes to 4, so the three bands hold 4, 4 and 5. The 9-bit value counts for the
    // first band alone, and each later band adds its difference to the one before.
    const int base = 150 - 90 - 256 + 200;
    EXPECT_EQ(sf[0], base);
    EXPECT_EQ(sf[1], base);
    EXPECT_EQ(sf[2], base + 1);
    // The element takes 52 bits and END three more, so padding to 56 makes 7 bytes. A wrong width
    // for the first noise value would shift the fields after it.
    EXPECT_EQ(u.dec.d()->reader.bytesConsumed(), static_cast<int32_t>(u.bytes.size()));
}

TEST(AacSyntaxUnits, FillElementsAndSbrSignalling) {
    // With max_sfb 0 there are no sections, scale factors or spectrum, so the element ends right
    // after the three tool flags.
    auto sceZero = [](BitWriter& w) {
        w.put(kSce, 3);
        w.put(0, 4);
        w.put(100, 8);
        w.put(0, 1);
        w.put(kOnlyLong, 2);
        w.put(0, 1);
        w.put(0, 6);  // max_sfb 0
        w.put(0, 1);
        w.put(0, 3);
    };
    // Count 15 with escape 255: 269 payload bytes.
    Unit big([&](BitWriter& w) {
        sceZero(w);
        w.put(kFil, 3);
        w.put(15, 4);
        w.put(255, 8);
        // The escape adds its value less one: 15 + 255 - 1 = 269. The first half-byte, 0xA, is not
        // an SBR extension type, so sbr_flag has to stay 0.
        for (int i = 0; i < 269; ++i) w.put(0xA5, 8);
    });
    ASSERT_EQ(big.result, DEC_OK);
    EXPECT_EQ(big.dec.d()->fill_count, 269);
    EXPECT_EQ(big.dec.d()->fill_payload[268], 0xA5);
    EXPECT_EQ(big.dec.d()->sbr_flag, 0);

    for (bool disabled : {false, true}) {
        auto owner = std::make_unique<LocalDecoder>();
        LocalDecoder& dec = *owner;
        ASSERT_EQ(dec.setHead(audioSpecificConfig(2, 6, 1)), DEC_OK);
        // The switch is set after the head data and before the first unit. Both rounds then feed
        // identical bytes, so a difference in the results comes from this parameter.
        if (disabled) dec.setInt(PARAM_AAC_DISABLE_SBR, 1);
        BitWriter w;
        sceZero(w);
        w.put(kFil, 3);
        w.put(2, 4);
        // The upper four bits, 0xD, are the extension type for SBR data, which is what raises the
        // flag on a 24 kHz core.
        w.put(0xD0, 8);
        w.put(0x00, 8);
        w.put(kEnd, 3);
        w.align();
        const Bytes unit = w.bytes();
        dec.input(unit);
        int32_t length = 0;
        ASSERT_EQ(dec.decode(&length), DEC_OK);
        EXPECT_EQ(dec.d()->sbr_flag, disabled ? 0 : 1);
        // SBR doubles the output rate and the frame; a mono core is delivered as two channels.
        EXPECT_EQ(dec.d()->output_rate, disabled ? 24000 : 48000);
        EXPECT_EQ(length, (disabled ? 1 : 2) * 1024 * 2);
    }
}

TEST(AacSyntaxUnits, RequestedThirtyTwoBitsLowersGlobalGain) {
    LocalDecoder dec;
    ASSERT_EQ(dec.setHead(audioSpecificConfig(2, 3, 1)), DEC_OK);
    AudioFormat fmt{48000, 1, 32};
    DecoderApi api{};
    // LocalDecoder keeps its table private and setInt passes integers only, so a second table is
    // filled to hand the format struct to the same handle.
    rbGetAACDecAPI(&api);
    ASSERT_EQ(api.set_param(dec.d(), PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    BitWriter w;
    w.put(kSce, 3);
    w.put(0, 4);
    w.put(100, 8);
    w.put(0, 1);
    w.put(kOnlyLong, 2);
    w.put(0, 1);
    w.put(0, 6);
    w.put(0, 1);
    w.put(0, 3);
    w.put(kEnd, 3);
    w.align();
    const Bytes unit = w.bytes();
    dec.input(unit);
    ASSERT_EQ(dec.decode(), DEC_OK);
    // The gain drops from 100 to 68. Four gain steps double the amplitude, so 32 steps scale the
    // output down by 2^8 = 256.
    EXPECT_EQ(dec.d()->ch[0].global_gain, 68);
}

}  // namespace
