// Channel modes as exact functions of the full-layout (mode 0) output, the format each mode
// reports for the bytes it delivers, and saturation of full-scale output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "AacStreams.h"
#include "AacWholeFile.h"
#include "BitWriter.h"
#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "ReferenceDecoder.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;

namespace {

constexpr int32_t kRoomy = 8 * 2 * 2048 * 2;

struct Output {
    std::vector<int16_t> pcm;
    int channels = 0;
};

Output decode(const std::string& fixture, int32_t mode, int32_t mask = 0) {
    const aac_test::WholeFile f = aac_test::decodeWholeFile(fixture, mode, mask);
    EXPECT_TRUE(f.errors.empty()) << fixture << " mode " << mode;
    return Output{f.pcm, f.channels};
}

using Mix = std::vector<int16_t> (*)(const Output& full);

struct ModeCase {
    const char* fixture;
    int32_t mode;
    int channels;  // delivered under the mode
    Mix expected;  // from the mode-0 output
};

std::vector<int16_t> perFrame(const Output& full, int outChannels, void (*f)(const int16_t*, int16_t*)) {
    std::vector<int16_t> out;
    const size_t frames = full.pcm.size() / full.channels;
    out.resize(frames * outChannels);
    for (size_t k = 0; k < frames; ++k) f(&full.pcm[k * full.channels], &out[k * outChannels]);
    return out;
}

std::vector<int16_t> leftTwice(const Output& o) {
    return perFrame(o, 2, [](const int16_t* s, int16_t* d) { d[0] = d[1] = s[0]; });
}
std::vector<int16_t> rightTwice(const Output& o) {
    return perFrame(o, 2, [](const int16_t* s, int16_t* d) { d[0] = d[1] = s[1]; });
}
std::vector<int16_t> monoMix(const Output& o) {
    return perFrame(o, 1,
                    [](const int16_t* s, int16_t* d) { d[0] = static_cast<int16_t>((s[0] + s[1]) / 2); });
}
std::vector<int16_t> same(const Output& o) { return o.pcm; }
std::vector<int16_t> monoTwice(const Output& o) {
    return perFrame(o, 2, [](const int16_t* s, int16_t* d) { d[0] = d[1] = s[0]; });
}
std::vector<int16_t> downmix51(const Output& o) {
    return perFrame(o, 2, [](const int16_t* s, int16_t* d) {
        const int32_t c = s[1] * 5818 / 8192;
        d[0] = static_cast<int16_t>((s[0] + c + s[3] * 5818 / 8192) * 5248 / 16384);
        d[1] = static_cast<int16_t>((s[2] + c + s[4] * 5818 / 8192) * 5248 / 16384);
    });
}
std::vector<int16_t> frontPair(const Output& o) {
    return perFrame(o, 2, [](const int16_t* s, int16_t* d) {
        d[0] = s[0];
        d[1] = s[2];
    });
}

std::vector<int16_t> frontLeft(const Output& o) {
    return perFrame(o, 1, [](const int16_t* s, int16_t* d) { d[0] = s[0]; });
}

std::vector<int16_t> frontRight(const Output& o) {
    return perFrame(o, 1, [](const int16_t* s, int16_t* d) { d[0] = s[2]; });
}

void PrintTo(const ModeCase& c, std::ostream* os) {
    std::string n = c.fixture;
    n = n.substr(0, n.find('.')) + "_mode" + std::to_string(c.mode);
    *os << n;
}

class AacChannelModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AacChannelModes, AreExactFunctionsOfTheFullLayout) {
    const ModeCase& c = GetParam();
    const Output full = decode(c.fixture, 0);
    const Output got = decode(c.fixture, c.mode);
    ASSERT_EQ(got.channels, c.channels);
    const std::vector<int16_t> want = c.expected(full);
    ASSERT_EQ(got.pcm.size(), want.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < want.size(); ++i) mismatches += got.pcm[i] != want[i];
    EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AacChannelModes,
    ::testing::Values(
        ModeCase{"exact_stereo_44k.aac", 17, 2, leftTwice},
        ModeCase{"exact_stereo_44k.aac", 18, 2, rightTwice}, ModeCase{"exact_stereo_44k.aac", 33, 1, monoMix},
        ModeCase{"exact_stereo_44k.aac", 2, 2, same}, ModeCase{"exact_stereo_44k.aac", 49, 2, same},
        ModeCase{"exact_mono_22k.aac", 2, 2, monoTwice}, ModeCase{"exact_mono_22k.aac", 49, 1, same},
        ModeCase{"exact_51_48k.aac", 49, 2, downmix51}, ModeCase{"exact_3ch_32k.aac", 49, 2, frontPair},
        ModeCase{"exact_71_48k.aac", 49, 2, frontPair},
        // One side only on 5.1: that front channel alone, packed as the mono format says.
        ModeCase{"exact_51_48k.aac", 17, 1, frontLeft}, ModeCase{"exact_51_48k.aac", 18, 1, frontRight},
        ModeCase{"exact_71_48k.aac", 18, 1, frontRight}, ModeCase{"exact_51_48k.aac", 33, 6, same},
        ModeCase{"exact_51_48k.aac", 2, 6, same}));

// A mask naming some channels of a multichannel stream delivers exactly those channels, packed in
// decoding order (centre, front pair, back pair, LFE), each equal to its channel of the full output.
struct MaskCase {
    const char* fixture;
    int32_t mask;
    std::vector<int> slots;  // full-layout slots of the delivered channels, in order
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << "mask" + std::to_string(c.mask); }

class AacChannelMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(AacChannelMask, DeliversTheSelectedChannelsPacked) {
    const MaskCase& c = GetParam();
    const Output full = decode(c.fixture, 0);
    const Output got = decode(c.fixture, 0, c.mask);
    ASSERT_EQ(got.channels, static_cast<int>(c.slots.size()));
    const size_t frames = full.pcm.size() / full.channels;
    ASSERT_EQ(got.pcm.size(), frames * c.slots.size());
    size_t mismatches = 0;
    for (size_t k = 0; k < frames; ++k) {
        for (size_t i = 0; i < c.slots.size(); ++i) {
            mismatches += got.pcm[k * c.slots.size() + i] != full.pcm[k * full.channels + c.slots[i]];
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Position bits: centre 1, front left 2, front right 4, back left 32, back right 64, LFE 256.
INSTANTIATE_TEST_SUITE_P(Masks, AacChannelMask,
                         ::testing::Values(MaskCase{"exact_51_48k.aac", 1 | 4, {1, 2}},
                                           MaskCase{"exact_51_48k.aac", 4 | 32, {2, 3}},
                                           MaskCase{"exact_51_48k.aac", 2 | 4 | 256, {0, 2, 5}},
                                           MaskCase{"exact_51_48k.aac", 1 | 2 | 4 | 32 | 64, {1, 0, 2, 3, 4}},
                                           MaskCase{"exact_51_48k.aac", 64, {4}}));

// The mono stream's only slot is front left: mode 18 selects nothing and delivers silence.
TEST(AacChannelModes, MonoUnderRightOnlyIsSilent) {
    const Output got = decode("exact_mono_22k.aac", 18);
    ASSERT_FALSE(got.pcm.empty());
    for (int16_t v : got.pcm) ASSERT_EQ(v, 0);
}

// Full-scale square waves: wherever the float reference passes full scale, the output holds the
// limit of its sign instead of wrapping.
TEST(AacPcm, SaturatesAtFullScale) {
    const Output ours = decode("exact_loud_44k.aac", 0);
    testsupport::MediaStream stream;
    ASSERT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath("exact_loud_44k.aac"), stream));
    std::vector<float> ref;
    ASSERT_TRUE(testsupport::ReferenceDecoder::decodeFloat(stream, "aac", ref));
    ASSERT_EQ(ours.pcm.size(), ref.size());
    size_t above = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const double r = ref[i] * 32768.0;
        if (r >= 32768.5) {
            ++above;
            EXPECT_EQ(ours.pcm[i], 32767) << i;
        } else if (r <= -32769.5) {
            ++above;
            EXPECT_EQ(ours.pcm[i], -32768) << i;
        }
    }
    EXPECT_GT(above, 100u) << "the fixture no longer drives the output past full scale";
}

// The decoder's state (overlap, window shapes, noise generator) does not depend on where the
// input is cut: random cuts give the same PCM as the whole stream.
TEST(AacPcm, CutAnywhereGivesTheSamePcm) {
    const std::vector<uint8_t> file = aac_test::readFile("lc_stereo_44k_tools.aac");
    auto run = [&](size_t maxPiece) {
        DecoderSession s(CodecLibrary::instance().table("rbGetAACDecAPI"));
        int32_t adts = 1;
        EXPECT_EQ(s.setParam(PARAM_AAC_STREAM_FORMAT, &adts), DEC_OK);
        std::vector<uint8_t> pcm;
        std::mt19937 rng(7);
        std::uniform_int_distribution<size_t> size(1, maxPiece);
        for (size_t pos = 0; pos < file.size();) {
            const size_t n = std::min(size(rng), file.size() - pos);
            const std::vector<uint8_t> piece(file.begin() + static_cast<long>(pos),
                                             file.begin() + static_cast<long>(pos + n));
            s.feed(piece, kRoomy, pcm);
            pos += n;
        }
        return pcm;
    };
    const std::vector<uint8_t> whole = run(file.size());
    ASSERT_GT(whole.size(), 100000u);
    EXPECT_TRUE(run(700) == whole);
    EXPECT_TRUE(run(3) == whole);
}

// A caller's buffer with room for the largest unit takes the PCM as the decoder makes it; a smaller
// one gets it copied from the decoder's own block. Both give the same samples, and nothing the
// caller's buffer held before (a pattern written into it before every call) reaches the output:
// not in channels the mode or the mask leaves silent, not in units whose SBR data doubles the
// frame (also where SBR starts late in the stream), not in multichannel layouts.
struct RoomCase {
    const char* fixture;
    int32_t mode;
    int32_t mask;  // 0: none
};

void PrintTo(const RoomCase& c, std::ostream* os) {
    *os << c.fixture << " mode " << c.mode << " mask " << c.mask;
}

std::vector<uint8_t> decodeStreamWithRoom(const std::vector<uint8_t>& file, const RoomCase& c, int32_t room) {
    DecoderSession s(CodecLibrary::instance().table("rbGetAACDecAPI"));
    int32_t adts = 1;
    EXPECT_EQ(s.setParam(PARAM_AAC_STREAM_FORMAT, &adts), DEC_OK);
    int32_t mode = c.mode, mask = c.mask;
    EXPECT_EQ(s.setParam(PARAM_AAC_CHANNEL_MODE, &mode), DEC_OK);
    if (mask != 0) {
        EXPECT_EQ(s.setParam(PARAM_AAC_CHANNEL_MASK, &mask), DEC_OK);
    }
    EXPECT_EQ(s.setInput(file), DEC_OK);
    std::vector<uint8_t> buffer(static_cast<size_t>(room)), pcm;
    for (int calls = 0; calls < 100000; ++calls) {
        std::fill(buffer.begin(), buffer.end(), 0xA5);
        DecBuffer out{};
        out.data = buffer.data();
        out.length = room;
        const int32_t rc = s.api().decode(s.handle(), &out, nullptr);
        if (rc == ERR_NEED_INPUT) break;
        EXPECT_EQ(rc, DEC_OK) << c.fixture;
        if (rc == DEC_OK) pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + out.length);
    }
    return pcm;
}

std::vector<uint8_t> decodeWithRoom(const RoomCase& c, int32_t room) {
    return decodeStreamWithRoom(aac_test::readFile(c.fixture), c, room);
}

class AacRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(AacRoom, GivesTheSamePcmWhateverTheCallerOffers) {
    const RoomCase& c = GetParam();
    // The largest unit: eight channels of two frames.
    constexpr int32_t kLargestUnit = 8 * 2 * 1024 * 2;
    const std::vector<uint8_t> roomy = decodeWithRoom(c, kLargestUnit);
    ASSERT_GT(roomy.size(), 10000u);
    EXPECT_TRUE(decodeWithRoom(c, kLargestUnit - 1) == roomy);
    EXPECT_TRUE(decodeWithRoom(c, 2 * kLargestUnit) == roomy);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AacRoom,
    ::testing::Values(RoomCase{"exact_stereo_44k.aac", 0, 0}, RoomCase{"exact_mono_22k.aac", 18, 0},
                      RoomCase{"exact_mono_22k.aac", 2, 0}, RoomCase{"exact_51_48k.aac", 0, 64},
                      RoomCase{"exact_51_48k.aac", 49, 0}, RoomCase{"exact_71_48k.aac", 0, 0},
                      RoomCase{"he_stereo_24k.aac", 0, 0}, RoomCase{"he_mono_24k_late.aac", 0, 0},
                      RoomCase{"hev2_mono_24k.aac", 0, 0}));

// ADTS frames of channel configuration 0 whose units open with a program config element: the
// element, not the header, says how many channels the unit has (here 5.1: a front SCE and CPE, a
// back CPE and an LFE), while each unit carries only the stereo fixture's one channel pair. The
// slots no element fills must be silent whatever the caller's buffer held, although the unit
// starts out with the header's stand-in count of two.
std::vector<uint8_t> stereoUnitsUnderAnInBandLayout() {
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t>& frame :
         aac_test::splitAdts(aac_test::readFile("exact_stereo_44k.aac"))) {
        const aac_test::AdtsFrameInfo h = aac_test::parseAdtsHeader(frame.data());
        aac_test::BitWriter body;
        body.put(5, 3);  // program config element
        body.put(0, 4);  // element_instance_tag
        body.put(static_cast<uint32_t>(h.profile), 2);
        body.put(static_cast<uint32_t>(h.rate_index), 4);
        body.put(2, 4);                  // front elements
        body.put(0, 4);                  // side
        body.put(1, 4);                  // back
        body.put(1, 2);                  // lfe
        body.put(0, 3);                  // assoc data
        body.put(0, 4);                  // valid cc
        body.put(0, 3);                  // no mixdowns
        body.put(0, 1), body.put(0, 4);  // front SCE 0
        body.put(1, 1), body.put(0, 4);  // front CPE 0: the one the unit carries
        body.put(1, 1), body.put(1, 4);  // back CPE 1
        body.put(0, 4);                  // LFE 0
        body.align();
        body.put(0, 8);  // comment length
        for (uint8_t byte : aac_test::adtsPayload(frame)) body.put(byte, 8);
        aac_test::BitWriter head;
        head.put(0xFFF, 12);
        head.put(0, 1);  // MPEG-4
        head.put(0, 2);
        head.put(1, 1);  // no CRC
        head.put(static_cast<uint32_t>(h.profile), 2);
        head.put(static_cast<uint32_t>(h.rate_index), 4);
        head.put(0, 1);
        head.put(0, 3);  // channel configuration 0
        head.put(0, 4);
        head.put(static_cast<uint32_t>(7 + body.bytes().size()), 13);
        head.put(0x7FF, 11);
        head.put(0, 2);  // one raw data block
        stream.insert(stream.end(), head.bytes().begin(), head.bytes().end());
        stream.insert(stream.end(), body.bytes().begin(), body.bytes().end());
    }
    return stream;
}

TEST(AacRoom, SlotsAnInBandLayoutAddsAreSilentWhateverTheCallerOffers) {
    const std::vector<uint8_t> stream = stereoUnitsUnderAnInBandLayout();
    const RoomCase full{"in-band 5.1", 0, 0};
    constexpr int32_t kLargestUnit = 8 * 2 * 1024 * 2;
    const std::vector<uint8_t> roomy = decodeStreamWithRoom(stream, full, kLargestUnit);
    ASSERT_GT(roomy.size(), 10000u);
    EXPECT_TRUE(decodeStreamWithRoom(stream, full, kLargestUnit - 1) == roomy);
    // Six channels a sample, the front pair first: the pair the unit carries sounds, the other four
    // are silent.
    ASSERT_EQ(roomy.size() % 12, 0u);
    std::vector<int16_t> pcm(roomy.size() / 2);
    std::memcpy(pcm.data(), roomy.data(), roomy.size());
    size_t voicedWhereSilent = 0, sounding = 0;
    for (size_t k = 0; k < pcm.size(); k += 6) {
        for (int ch = 0; ch < 6; ++ch) {
            if (pcm[k + ch] == 0) continue;
            ++sounding;
            if (ch >= 2) ++voicedWhereSilent;
        }
    }
    EXPECT_GT(sounding, pcm.size() / 12);
    EXPECT_EQ(voicedWhereSilent, 0u);
}

}  // namespace
