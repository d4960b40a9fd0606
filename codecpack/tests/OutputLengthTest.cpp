// What a decode answer says about the output it wrote, for every getter: success gives the bytes of
// PCM written; any other answer leaves a length of 0, so that a client trusting `length` never takes
// the capacity it offered (stale bytes) for PCM. Only -9 may report a size (ALAC's partial copy) and
// -6 leaves the record as it came.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int32_t kCapacity = 1 << 17;

// Sets the head data a client would and gives the inputs; `keep` holds what head records point to.
using Prepare = std::function<std::vector<Bytes>(DecoderSession&, Bytes& keep)>;

struct LengthCase {
    const char* name;
    const char* getter;
    Prepare prepare;
    std::set<int32_t> mustAnswer;  // answers the inputs are made to draw
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

std::vector<Bytes> packetsOf(const std::string& fixture, testsupport::MediaStream* stream = nullptr) {
    testsupport::MediaStream s;
    std::string error;
    EXPECT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath(fixture), s, &error)) << error;
    if (stream != nullptr) *stream = s;
    return s.packets;
}

Bytes fileOf(const std::string& fixture) {
    return testsupport::readFileBytes(codecpack_test::fixturePath(fixture));
}

// The first `count` ADTS frames of an AAC fixture.
std::vector<Bytes> adtsFrames(const std::string& fixture, size_t count) {
    const Bytes file = fileOf(fixture);
    std::vector<Bytes> frames;
    for (size_t pos = 0; pos + 7 <= file.size() && frames.size() < count;) {
        const size_t n = (file[pos + 3] & 3u) << 11 | file[pos + 4] << 3 | file[pos + 5] >> 5;
        if (n < 7 || pos + n > file.size()) break;
        frames.emplace_back(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + n));
        pos += n;
    }
    return frames;
}

Bytes garbage(size_t n, uint32_t seed) {
    Bytes b(n);
    for (uint8_t& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    return b;
}

const LengthCase kCases[] = {
    {"AacAdtsStream",
     "rbGetAACDecAPI",
     [](DecoderSession& s, Bytes&) {
         const int32_t adts = 1;
         s.setParam(PARAM_AAC_STREAM_FORMAT, &adts);
         Bytes stream;
         for (const Bytes& f : adtsFrames("lc_stereo_44k.aac", 6))
             stream.insert(stream.end(), f.begin(), f.end());
         return std::vector<Bytes>{stream};
     },
     {DEC_OK, ERR_NEED_INPUT}},
    // Access units that are no AAC: each refused with a stream error of the codec.
    {"AacDamagedUnits",
     "rbGetAACDecAPI",
     [](DecoderSession& s, Bytes& keep) {
         keep = {0x12, 0x10};  // AAC-LC, 44.1 kHz, two channels
         const AacHeadData head{keep.data(), static_cast<uint32_t>(keep.size())};
         s.setParam(PARAM_HEAD_DATA, &head);
         return std::vector<Bytes>{garbage(300, 1), garbage(500, 2), garbage(90, 3)};
     },
     {}},
    {"AlacPackets",
     "rbGetALACDecAPI",
     [](DecoderSession& s, Bytes& keep) {
         testsupport::MediaStream stream;
         std::vector<Bytes> packets = packetsOf("alac16.m4a", &stream);
         keep = stream.extradata;
         AlacHeadData head{};
         head.cookie = keep.data();
         head.cookie_size = static_cast<uint32_t>(keep.size());
         s.setParam(PARAM_HEAD_DATA, &head);
         packets.resize(3);
         return packets;
     },
     {DEC_OK, ERR_NEED_INPUT}},
    {"AmrFrames",
     "rbGetAMRDecAPI",
     [](DecoderSession& s, Bytes&) {
         AmrHeadData head{};
         head.samples_per_frame = 160;
         s.setParam(PARAM_HEAD_DATA, &head);
         std::vector<Bytes> packets = packetsOf("amr_mode0.amr");
         packets.resize(3);
         return packets;
     },
     {DEC_OK, ERR_NEED_INPUT}},
    // A frame that is no APE frame: refused when its reading runs past the input or its CRC fails.
    {"ApeDamagedFrame",
     "rbGetAPEDecAPI",
     [](DecoderSession& s, Bytes& keep) {
         keep.assign(27652, 0);
         const auto put = [&keep](size_t at, uint32_t v, int bytes) {
             for (int i = 0; i < bytes; ++i)
                 keep[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
         };
         put(8, 4608, 4);    // total blocks
         put(16, 3990, 2);   // version
         put(64, 2000, 2);   // compression level
         put(68, 4608, 4);   // blocks per frame
         put(72, 4608, 4);   // blocks in the final frame
         put(76, 1, 4);      // frames
         put(80, 16, 2);     // bits per sample
         put(82, 2, 2);      // channels
         put(84, 44100, 4);  // sample rate
         s.setParam(PARAM_HEAD_DATA, keep.data());
         return std::vector<Bytes>{garbage(3000, 5)};
     },
     {ERR_STREAM}},
    {"DtsFrames",
     "rbGetDTSDecAPI",
     [](DecoderSession&, Bytes&) {
         std::vector<Bytes> packets = packetsOf("dts_stereo.dts");
         packets.resize(3);
         return packets;
     },
     {DEC_OK, ERR_NEED_INPUT}},
    {"FlacFrames",
     "rbGetFLACDecAPI",
     [](DecoderSession& s, Bytes&) {
         testsupport::MediaStream stream;
         std::vector<Bytes> packets = packetsOf("flac16.flac", &stream);
         FlacHeadData head{};
         head.sample_rate = stream.sample_rate;
         head.channels = stream.channels;
         head.bits_per_sample = stream.bits_per_raw_sample;
         s.setParam(PARAM_HEAD_DATA, &head);
         const Bytes file = fileOf("flac16.flac");
         std::vector<Bytes> inputs = {Bytes(file.begin(), file.begin() + stream.positions.at(0))};
         inputs.insert(inputs.end(), packets.begin(), packets.begin() + 3);
         return inputs;
     },
     {DEC_OK, ERR_NEED_INPUT}},
    {"FlacUndecodableInput",
     "rbGetFLACDecAPI",
     [](DecoderSession&, Bytes&) { return std::vector<Bytes>{garbage(4000, 9)}; },
     {}},
    // Joined mid-stream: the first frames' main data lies before the input, so they are refused.
    {"Mp3JoinedMidStream",
     "rbGetMP3DecAPI",
     [](DecoderSession&, Bytes&) {
         const Bytes file = fileOf("mp3_stereo.mp3");
         return std::vector<Bytes>{Bytes(file.begin() + 5000, file.end())};
     },
     {DEC_OK, ERR_MPA_FRAME, ERR_NEED_INPUT}},
    // Real packets behind the head record the client builds from the ASF header. The decoder's later
    // stages are still to come, so payloads give no PCM yet: what matters is each answer's length.
    {"WmaPackets",
     "rbGetWMADecAPI",
     [](DecoderSession& s, Bytes& keep) {
         codecpack::wma::test::AsfFile file;
         std::string error;
         EXPECT_TRUE(codecpack::wma::test::readAsfFile(codecpack_test::fixturePath("v2_44k_stereo_128k.wma"),
                                                       file, error))
             << error;
         if (file.firstAudio() == nullptr) return std::vector<Bytes>{};
         const WmaHeadData head = codecpack::wma::test::headRecordFor(file, *file.firstAudio());
         keep.assign(reinterpret_cast<const uint8_t*>(&head), reinterpret_cast<const uint8_t*>(&head + 1));
         EXPECT_EQ(s.setParam(PARAM_HEAD_DATA, keep.data()), DEC_OK);
         file.packets.resize(std::min<size_t>(file.packets.size(), 4));
         return file.packets;
     },
     {ERR_NEED_INPUT}},
    {"WmaWithoutHeadData",
     "rbGetWMADecAPI",
     [](DecoderSession&, Bytes&) { return std::vector<Bytes>{garbage(2000, 3)}; },
     {}},
};

class OutputLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(OutputLength, IsZeroOnEveryAnswerThatWroteNoPcm) {
    const LengthCase& c = GetParam();
    DecoderSession s(CodecLibrary::instance().table(c.getter));
    if (s.createResult() == ERR_NO_MEMORY) GTEST_SKIP() << c.getter << " has no decoder in this build";
    ASSERT_EQ(s.createResult(), DEC_OK);
    Bytes keep;
    const std::vector<Bytes> inputs = c.prepare(s, keep);
    Bytes room(kCapacity);
    std::set<int32_t> answers;
    // One decode into room full of stale bytes, the whole capacity offered.
    const auto decodeOnce = [&]() {
        std::fill(room.begin(), room.end(), 0xA5);
        DecBuffer out{};
        out.data = room.data();
        out.length = kCapacity;
        const int32_t rc = s.api().decode(s.handle(), &out, nullptr);
        answers.insert(rc);
        const bool sizeMayStand = rc == DEC_OK || rc == ERR_INVALID_ARG ||
                                  (rc == ERR_OUTPUT_TOO_SMALL && std::string(c.getter) == "rbGetALACDecAPI");
        if (!sizeMayStand) {
            EXPECT_EQ(out.length, 0) << "answer " << std::hex << rc;
        }
        EXPECT_GE(out.length, 0);
        EXPECT_LE(out.length, kCapacity);
        return rc;
    };
    // Before any input.
    EXPECT_EQ(decodeOnce(), ERR_NEED_INPUT);
    for (const Bytes& input : inputs) {
        // A codec may refuse input before its head data (WMA): nothing to decode then.
        if (s.setInput(input) != DEC_OK) continue;
        for (int calls = 0; calls < 200; ++calls) {
            const int32_t rc = decodeOnce();
            if (rc == ERR_NEED_INPUT || rc == ERR_NO_FRAMES || rc == ERR_INVALID_ARG) break;
        }
    }
    std::string all;
    for (int32_t code : answers) all += " " + std::to_string(code);
    for (int32_t code : c.mustAnswer)
        EXPECT_TRUE(answers.count(code)) << "never answered " << code << ", only" << all;
}

INSTANTIATE_TEST_SUITE_P(EveryGetter, OutputLength, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
