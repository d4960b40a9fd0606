// What the frame search makes of the bytes around the audio: tags at the start, between frames and at
// the end, junk holding bytes that look like headers, free-format candidates; and that a stream
// decodes to the same PCM however its inputs are cut.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>

#include "Fixtures.h"
#include "MpaTestSupport.h"

namespace mpatest {
namespace {

using Bytes = std::vector<uint8_t>;

// Input sizes every stream is cut into besides the whole: single bytes, a few, a few hundred, a block.
const size_t kCuts[] = {1, 7, 333, 4096};

Bytes firstFrames(const std::string& file, size_t count) {
    Bytes bytes = readFile(mediaPath(file));
    const std::vector<size_t> offs = frameOffsets(bytes);
    EXPECT_GT(offs.size(), count) << file;
    bytes.resize(offs[count]);
    return bytes;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes syncsafe(size_t n) {
    return {static_cast<uint8_t>(n >> 21 & 0x7F), static_cast<uint8_t>(n >> 14 & 0x7F),
            static_cast<uint8_t>(n >> 7 & 0x7F), static_cast<uint8_t>(n & 0x7F)};
}

// An ID3v2 tag of major version `version` around `payload`; version 4 with flag 0x10 ends in a footer.
Bytes id3v2(uint8_t version, uint8_t flags, const Bytes& payload) {
    Bytes tag = {'I', 'D', '3', version, 0, flags};
    const Bytes size = syncsafe(payload.size());
    tag.insert(tag.end(), size.begin(), size.end());
    tag.insert(tag.end(), payload.begin(), payload.end());
    if (version == 4 && (flags & 0x10) != 0) {
        const Bytes footer = {'3', 'D', 'I', version, 0, flags};
        tag.insert(tag.end(), footer.begin(), footer.end());
        tag.insert(tag.end(), size.begin(), size.end());
    }
    return tag;
}

// `n` bytes of a picture-like pattern with `header` written at `at`.
Bytes junk(size_t n, const Bytes& header = {}, size_t at = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 37 + 11) & 0x7F);
    std::copy(header.begin(), header.end(), b.begin() + static_cast<long>(at));
    return b;
}

// Headers that bytes in a tag or junk happen to form: free format (bit-rate index 0), 44.1 kHz.
const Bytes kFreeFormatLayer1 = {0xFF, 0xFF, 0x00, 0x00};
const Bytes kFreeFormatLayer2 = {0xFF, 0xFD, 0x00, 0x00};

struct AroundCase {
    const char* name;
    Bytes (*make)(const Bytes& audio, const Bytes& layer2Audio);
    bool layer2 = false;  // the case wraps the layer II audio rather than the layer III one
};

void PrintTo(const AroundCase& c, std::ostream* os) { *os << c.name; }

const AroundCase kAroundCases[] = {
    {"FalseFreeFormatHeaderInAnUnsynchronisedPictureTag",
     [](const Bytes& a, const Bytes&) {
         return cat({id3v2(3, 0x80, cat({{'A', 'P', 'I', 'C'}, junk(3000, kFreeFormatLayer1, 1700)})), a});
     }},
    // Without a tag header to pass it over by, the candidate itself must not stall the search: no
    // follower lies within the longest frame the layer allows.
    {"FalseFreeFormatHeaderInJunkBeforeTheAudio",
     [](const Bytes& a, const Bytes&) {
         return cat({junk(600, kFreeFormatLayer1, 100), a});
     }},
    // The audio's first header lies 3000 bytes on: a layer II "frame" of 920 kbit/s, above the
    // layer's 384.
    {"FreeFormatFollowerBeyondTheLayersTopRate",
     [](const Bytes&, const Bytes& l2) {
         return cat({kFreeFormatLayer2, junk(2996), l2});
     },
     true},
    {"FramesOfAnotherStreamInsideATagWithFooter",
     [](const Bytes& a, const Bytes&) {
         return cat({id3v2(4, 0x10, firstFrames("l2_32_d.mp2", 3)), a});
     }},
    {"TwoTagsInARow",
     [](const Bytes& a, const Bytes&) {
         return cat({id3v2(2, 0, junk(700, kFreeFormatLayer1, 50)), id3v2(3, 0, junk(300)), a});
     }},
    // Main data of the frames before the tag still serves the frames behind it.
    {"TagBetweenFramesWithFramesInside",
     [](const Bytes& a, const Bytes&) {
         const std::vector<size_t> offs = frameOffsets(a);
         const long half = static_cast<long>(offs[offs.size() / 2]);
         return cat({Bytes(a.begin(), a.begin() + half), id3v2(4, 0, firstFrames("l2_32_d.mp2", 2)),
                     Bytes(a.begin() + half, a.end())});
     }},
    {"Id3v1BlockBehindTheLastFrame",
     [](const Bytes& a, const Bytes&) {
         Bytes v1 = junk(128);
         std::memcpy(v1.data(), "TAG", 3);
         return cat({a, v1});
     }},
    {"ApeTagBehindTheLastFrame",
     [](const Bytes& a, const Bytes&) {
         Bytes ape(32, 0);
         std::memcpy(ape.data(), "APETAGEX", 8);
         return cat({a, ape});
     }},
    {"TagWithFooterBehindTheLastFrame",
     [](const Bytes& a, const Bytes&) {
         return cat({a, id3v2(4, 0x10, junk(500))});
     }},
};

class MpaAroundTheAudio : public ::testing::TestWithParam<AroundCase> {
protected:
    void SetUp() override { ASSERT_TRUE(lib_.ok()); }
    MpaLibrary lib_;
};

// Whatever surrounds the audio, the decoder delivers exactly the audio's frames, whole or cut.
TEST_P(MpaAroundTheAudio, GivesExactlyTheAudiosFramesAtEveryCut) {
    const Bytes audio = firstFrames("l3_44_joint_128.mp3", 10);
    const Bytes layer2 = firstFrames("l2_44_b.mp2", 10);
    const Decoded alone = decodeStream(lib_.api(), GetParam().layer2 ? layer2 : audio);
    ASSERT_EQ(alone.frames, 10);
    const Bytes stream = GetParam().make(audio, layer2);
    std::vector<std::vector<size_t>> cuts = {{}};
    for (size_t c : kCuts) cuts.push_back({c});
    for (const std::vector<size_t>& cut : cuts) {
        const std::string how = cut.empty() ? "whole" : "cut every " + std::to_string(cut[0]) + " bytes";
        const Decoded d = decodeStream(lib_.api(), stream, cut);
        EXPECT_EQ(d.frames, alone.frames) << how;
        EXPECT_EQ(d.sampleRate, alone.sampleRate) << how;
        EXPECT_EQ(d.otherErrors, 0) << how;
        EXPECT_TRUE(d.pcm == alone.pcm) << how;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, MpaAroundTheAudio, ::testing::ValuesIn(kAroundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream by file name: a fixture, or a real file in the media cache (empty when not fetched).
struct StreamCase {
    std::string name;
    bool cached;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::vector<StreamCase> everyStream() {
    std::vector<StreamCase> cases;
    for (const std::string& f : kFixtureStreams) cases.push_back({f, false});
    for (const std::string& f : kRealFiles) cases.push_back({f, true});
    return cases;
}

class MpaEveryCut : public ::testing::TestWithParam<StreamCase> {};

TEST_P(MpaEveryCut, DecodesLikeTheWholeStream) {
    MpaLibrary lib;
    ASSERT_TRUE(lib.ok());
    const StreamCase& c = GetParam();
    const std::string path = c.cached ? codecpack_test::cachedMediaPath(c.name) : mediaPath(c.name);
    if (path.empty())
        GTEST_SKIP() << c.name << " not fetched (run scripts/fetch-media.sh, set CORVO_MEDIA_CACHE)";
    const Bytes bytes = readFile(path);
    const Decoded whole = decodeStream(lib.api(), bytes);
    ASSERT_GT(whole.frames, 0);
    for (size_t cut : kCuts) {
        const Decoded d = decodeStream(lib.api(), bytes, {cut});
        EXPECT_EQ(d.frames, whole.frames) << "cut every " << cut << " bytes";
        EXPECT_EQ(d.frameErrors, whole.frameErrors) << "cut every " << cut << " bytes";
        EXPECT_TRUE(d.pcm == whole.pcm) << "cut every " << cut << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, MpaEveryCut, ::testing::ValuesIn(everyStream()),
                         [](const auto& info) { return testNameOf(info.param.name); });

// Real files whose tags once cost their audio: every frame the file holds, at one format.
TEST(MpaRealFileTags, GiveEveryFrameOfTheAudioAndNothingOfTheTags) {
    MpaLibrary lib;
    ASSERT_TRUE(lib.ok());
    const struct {
        const char* file;
        int32_t frames;  // frames chained from the end of the file's ID3v2 tag
        int32_t sampleRate;
    } cases[] = {
        // A picture in an unsynchronised tag holds a free-format layer I header.
        {"libaudio-scan-perl/t/mp3/v2.3-unsync-apic-bad-offset.mp3", 7, 44100},
        // The tag's payload holds two 32 kHz frames.
        {"libaudio-scan-perl/t/mp3/v2.4-corrupt-frame.mp3", 4, 44100},
        // The last frame stands in front of an ID3v1 tag.
        {"libaudio-scan-perl/t/mp3/v1.mp3", 30, 32000},
    };
    int fetched = 0;
    for (const auto& c : cases) {
        const std::string path = codecpack_test::cachedMediaPath(c.file);
        if (path.empty()) continue;
        ++fetched;
        const Bytes bytes = readFile(path);
        std::set<int32_t> rates;
        DecoderHandle h = nullptr;
        ASSERT_EQ(lib.api().create(&h), 0);
        DecBuffer in{};
        in.data = const_cast<uint8_t*>(bytes.data());
        in.length = static_cast<int32_t>(bytes.size());
        ASSERT_EQ(lib.api().set_input(h, &in), 0);
        std::vector<uint8_t> out(4608);
        int32_t frames = 0;
        for (int calls = 0; calls < 1000; ++calls) {
            DecBuffer o{};
            o.data = out.data();
            o.length = static_cast<int32_t>(out.size());
            AudioFormat f{};
            const int32_t rc = lib.api().decode(h, &o, &f);
            if (rc == ERR_NEED_INPUT) break;
            if (rc != 0) continue;
            ++frames;
            rates.insert(f.sample_rate);
        }
        lib.api().destroy(h);
        EXPECT_EQ(frames, c.frames) << c.file;
        EXPECT_EQ(rates, std::set<int32_t>{c.sampleRate}) << c.file;
    }
    if (fetched == 0)
        GTEST_SKIP() << "real files not fetched (run scripts/fetch-media.sh, set CORVO_MEDIA_CACHE)";
}

}  // namespace
}  // namespace mpatest
