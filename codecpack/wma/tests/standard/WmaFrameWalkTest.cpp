// Every version-1 and version-2 stream walks frame by frame to its end, and the side information the
// observer sees is what the stream holds: each frame ends where the next begins, the packet headers'
// frame counts and offsets agree with the frames read, the envelope takes the way the encoder chose,
// the steady tones of the fixtures stand out at their frequencies and their silence lies far below.
// The same holds however the input is cut into portions, and after a flush or a lost packet the
// decoder takes up the stream again at the next frame start without refusing a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitWriter.h"
#include "WmaCodes.h"
#include "WmaContextSetup.h"
#include "WmaCoreRig.h"
#include "WmaLspReference.h"
#include "WmaStreamWalk.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

using test::Walk;
using test::WmaMedia;

// What a stream is known to reach.
struct WalkCase {
    WmaMedia media;
    bool lpc = false;    // its envelope is sent as LSP (else exponents)
    bool noise = false;  // noise substitution
    bool superframes = false;
    bool knownContent = false;  // a fixture: tone, noise and silence as the build made them

    friend std::ostream& operator<<(std::ostream& os, const WalkCase& c) { return os << c.media.name; }
};

const WmaMedia& media(const char* name) {
    for (const std::vector<WmaMedia>* list : {&test::wmaFixtures(), &test::wmaRealFiles()}) {
        for (const WmaMedia& m : *list) {
            if (std::string(m.name) == name) return m;
        }
    }
    throw std::runtime_error(name);
}

std::vector<WalkCase> allCases() {
    const std::set<std::string> noisy = {"v2_44k_stereo_32k", "v2_22k_mono_24k", "v2_16k_mono_24k",
                                         "v2_11k_mono_24k", "v1_22k_mono_24k"};
    std::vector<WalkCase> cases;
    for (const WmaMedia& m : test::wmaFixtures()) {
        cases.push_back(WalkCase{m, false, noisy.count(m.name) != 0, false, true});
    }
    cases.push_back(WalkCase{media("v2_22k_stereo_32k_superframes"), false, false, true, false});
    cases.push_back(WalkCase{media("v2_44k_stereo_vbr"), false, false, true, false});
    cases.push_back(WalkCase{media("v2_16k_mono_lpc_stream1"), true, true, true, false});
    cases.push_back(WalkCase{media("v2_8k_mono_lpc_stream2"), true, false, true, false});
    cases.push_back(WalkCase{media("v2_32k_stereo_beside_video"), false, true, true, false});
    cases.push_back(WalkCase{media("v2_48k_stereo_silence"), false, false, true, false});
    return cases;
}

template <typename Keep>
std::vector<WalkCase> casesWhere(Keep keep) {
    std::vector<WalkCase> out;
    for (const WalkCase& c : allCases()) {
        if (keep(c)) out.push_back(c);
    }
    return out;
}

// The stream's head record and payload bytes; false (with the test skipped or failed) without them.
bool load(const WmaMedia& m, WmaHeadData& head, std::vector<uint8_t>& bytes) {
    test::AsfFile file;
    std::string error;
    if (!test::loadMedia(m, file, error)) return false;
    const test::AsfAudioStream* stream = file.stream(m.stream);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return false;
    head = test::headRecordFor(file, *stream);
    bytes = test::streamBytes(file, m.stream);
    return true;
}

class WmaStreamWalk : public ::testing::TestWithParam<WalkCase> {
protected:
    void SetUp() override {
        const WalkCase& c = GetParam();
        if (!test::mediaPath(c.media)) GTEST_SKIP() << c.media.name << " not fetched";
        ASSERT_TRUE(load(c.media, head_, bytes_));
        std::string error;
        ASSERT_TRUE(test::walkStream(head_, bytes_, walk_, error)) << error;
    }
    WmaHeadData head_{};
    std::vector<uint8_t> bytes_;
    Walk walk_;
};

TEST_P(WmaStreamWalk, EveryFrameEndsWhereTheNextBegins) {
    const WalkCase& c = GetParam();
    EXPECT_TRUE(walk_.refused.empty())
        << walk_.refused.size() << " refused, the first " << std::hex << walk_.refused[0];
    EXPECT_TRUE(walk_.decodeResults.empty());
    EXPECT_FALSE(walk_.stalled);
    ASSERT_FALSE(walk_.frames.empty());
    // Each frame's subframes were all seen, and their sizes fill the frame.
    std::vector<int32_t> seen(walk_.frames.size());
    std::vector<int32_t> filled(walk_.frames.size());
    for (const test::SeenSubframe& s : walk_.subframes) {
        if (static_cast<size_t>(s.frame) >= seen.size()) continue;
        ++seen[static_cast<size_t>(s.frame)];
        filled[static_cast<size_t>(s.frame)] += s.size;
    }
    for (size_t f = 0; f < walk_.frames.size(); ++f) {
        EXPECT_EQ(seen[f], walk_.frames[f].subframes) << "frame " << f;
        EXPECT_EQ(filled[f], walk_.frameSize) << "frame " << f;
    }
    const int32_t blocks = static_cast<int32_t>(bytes_.size() / head_.block_align);
    if (!c.superframes) {
        // One frame a packet, inside it (a last code near the packet's end is looked up with the next
        // packet's first bits in hand).
        EXPECT_EQ(static_cast<int32_t>(walk_.frames.size()), blocks);
        for (size_t f = 0; f < walk_.frames.size(); ++f) {
            EXPECT_LE(walk_.frames[f].bits, walk_.packetBits) << "frame " << f;
            EXPECT_GE(walk_.frames[f].packet, f + 1) << "frame " << f;
            EXPECT_LE(walk_.frames[f].packet, f + 2) << "frame " << f;
        }
        return;
    }
    // Frames run on across packets: at every packet header the reader stands exactly where the header
    // says the packet's first frame starts, and as many frames end before the next header as this one
    // counts.
    ASSERT_EQ(static_cast<int32_t>(walk_.syncs.size()), blocks);
    int32_t counted = 0;
    for (size_t k = 0; k < walk_.syncs.size(); ++k) {
        const test::SeenSync& s = walk_.syncs[k];
        EXPECT_EQ(s.packet, k + 1);
        EXPECT_EQ(s.sync.position, walk_.headerBits + s.sync.skipBits) << "packet " << k;
        const size_t next =
            k + 1 < walk_.syncs.size() ? walk_.syncs[k + 1].framesBefore : walk_.frames.size();
        EXPECT_EQ(next - s.framesBefore, static_cast<size_t>(s.sync.framesStarting)) << "packet " << k;
        counted += s.sync.framesStarting;
    }
    EXPECT_EQ(static_cast<int32_t>(walk_.frames.size()), counted);
}

TEST_P(WmaStreamWalk, TheEnvelopeTakesTheWayTheEncoderChose) {
    const WalkCase& c = GetParam();
    ASSERT_FALSE(walk_.subframes.empty());
    bool flagged = false;
    for (const test::SeenSubframe& s : walk_.subframes) {
        EXPECT_EQ(s.lpc, c.lpc);
        EXPECT_EQ(s.noise, c.noise);
        for (const test::SeenChannel& ch : s.channels) {
            EXPECT_EQ(ch.envelopeSent, c.lpc && !ch.lspIndices.empty());
            if (!c.lpc) {
                EXPECT_TRUE(ch.weights.empty());
            }
            for (uint8_t f : ch.noiseFlags) flagged = flagged || f != 0;
            EXPECT_EQ(static_cast<size_t>(std::count(ch.noiseFlags.begin(), ch.noiseFlags.end(), 1)),
                      ch.noisePowers.size());
        }
    }
    // The build's encoder flags no noise band; the real streams with noise substitution flag some,
    // so their powers come through the noise-power code.
    EXPECT_EQ(flagged, c.noise && !c.knownContent);
}

// The peak of a channel's coefficients below the noise start, each level weighted by its band's
// exponent, in Hz; and the peak's level in dB (levels, exponents and the step together).
struct Peak {
    double hz = 0;
    double db = -1e9;
};

Peak peakOf(const test::SeenSubframe& s, const test::SeenChannel& ch, int32_t rate) {
    Peak p;
    const int32_t limit = std::min<int32_t>(static_cast<int32_t>(ch.levels.size()),
                                            s.noise ? s.noiseStartBin - s.lowCutoff : INT32_MAX);
    double best = 0;
    int32_t band = 0;
    for (int32_t i = 0; i < limit; ++i) {
        const int32_t bin = s.lowCutoff + i;
        while (band + 1 < s.bandCount && s.bandEdges[static_cast<size_t>(band) + 1] <= bin) ++band;
        const double magnitude = std::abs(ch.levels[static_cast<size_t>(i)]) *
                                 std::pow(10.0, ch.exponents[static_cast<size_t>(band)] / 16.0);
        if (magnitude > best) {
            best = magnitude;
            p.hz = (bin + 0.5) * rate / 2.0 / s.size;
        }
    }
    if (best > 0) p.db = 20 * std::log10(best) + s.quantStep;
    return p;
}

TEST_P(WmaStreamWalk, AStreamCutInsideAFrameEndsWithItsInput) {
    // The input ends inside the last frame, with the end flagged: the decoder reads no further than
    // the data, nothing hangs, and every earlier frame is what it was.
    const size_t cut = bytes_.size() - head_.block_align / 3;
    Walk part;
    std::string error;
    ASSERT_TRUE(test::walkInPortions(head_, bytes_, {300}, part, error, cut)) << error;
    EXPECT_FALSE(part.stalled);
    ASSERT_LE(part.frames.size(), walk_.frames.size());
    EXPECT_GE(part.frames.size() + 2, walk_.frames.size());
    for (size_t f = 0; f + 1 < part.frames.size(); ++f)
        EXPECT_EQ(part.frames[f], walk_.frames[f]) << "frame " << f;
    for (int32_t code : part.refused) EXPECT_EQ(code, kWmaBadData);
}

// The fixtures, whose content the build made.
class WmaKnownContent : public WmaStreamWalk {};

TEST_P(WmaKnownContent, TonesStandOutAndSilenceLiesFarBelow) {
    const WalkCase& c = GetParam();
    const int32_t rate = c.media.sampleRate;
    double toneDb = -1e9;
    double silenceDb = -1e9;
    int32_t toneFrames = 0;
    int32_t silentFrames = 0;
    for (const test::SeenSubframe& s : walk_.subframes) {
        // Every subframe is a whole frame here; two frames of margin around each part of the source.
        const double start = static_cast<double>(s.frame) * s.size / rate;
        const double margin = 2.0 * s.size / rate;
        const bool tone = start >= margin && start + s.size / static_cast<double>(rate) <= 1.2 - margin;
        const bool silent =
            start >= 1.7 + margin && start + s.size / static_cast<double>(rate) <= 2.2 - margin;
        if (!tone && !silent) continue;
        for (const test::SeenChannel& ch : s.channels) {
            if (ch.coded == 0 || ch.exponents.empty()) continue;
            const Peak p = peakOf(s, ch, rate);
            const double binHz = rate / 2.0 / s.size;
            if (tone) {
                const double off = std::min(std::abs(p.hz - 440.0), std::abs(p.hz - 1000.0));
                EXPECT_LE(off, 2 * binHz) << "frame " << s.frame << " peaks at " << p.hz << " Hz";
                toneDb = std::max(toneDb, p.db);
                ++toneFrames;
            } else {
                silenceDb = std::max(silenceDb, p.db);
                ++silentFrames;
            }
        }
    }
    EXPECT_GT(toneFrames, 10);
    EXPECT_GT(silentFrames, 2);
    EXPECT_LT(silenceDb, toneDb - 60) << "tone " << toneDb << " dB, silence " << silenceDb << " dB";
}

TEST_P(WmaStreamWalk, PortionsOfAnySizeGiveTheSameSideInformation) {
    for (const std::vector<uint32_t>& sizes :
         {std::vector<uint32_t>{1}, std::vector<uint32_t>{3, 1, 7, 2, 13, 5},
          std::vector<uint32_t>{64, 17, 200}}) {
        Walk cut;
        std::string error;
        ASSERT_TRUE(test::walkInPortions(head_, bytes_, sizes, cut, error)) << error;
        EXPECT_TRUE(cut.refused.empty());
        ASSERT_EQ(cut.frames.size(), walk_.frames.size()) << "portions of " << sizes[0];
        EXPECT_TRUE(cut.frames == walk_.frames) << "portions of " << sizes[0];
        ASSERT_EQ(cut.subframes.size(), walk_.subframes.size());
        for (size_t i = 0; i < cut.subframes.size(); ++i) {
            ASSERT_TRUE(cut.subframes[i] == walk_.subframes[i])
                << "subframe " << i << ", portions of " << sizes[0];
        }
    }
}

// Frames that start in packet `packet` (0-based) or later.
size_t framesFromPacket(const Walk& walk, bool superframes, int32_t packet) {
    if (!superframes) return walk.frames.size() - static_cast<size_t>(packet);
    size_t after = 0;
    for (size_t k = static_cast<size_t>(packet); k < walk.syncs.size(); ++k) {
        after += static_cast<size_t>(walk.syncs[k].sync.framesStarting);
    }
    return after;
}

// From the last time `part` took up the stream after a discontinuity, it saw the same frames and
// subframes as `whole` saw for the frames that start in packet `packet` or later.
void expectTakenUpAt(const Walk& whole, bool superframes, int32_t packet, const Walk& part) {
    const auto resumed = std::find_if(part.syncs.rbegin(), part.syncs.rend(),
                                      [](const test::SeenSync& s) { return s.sync.discontinuity != 0; });
    ASSERT_NE(resumed, part.syncs.rend());
    const size_t frames = framesFromPacket(whole, superframes, packet);
    ASSERT_EQ(part.frames.size() - resumed->framesBefore, frames);
    const size_t first = whole.frames.size() - frames;
    for (size_t f = 0; f < frames; ++f) {
        EXPECT_EQ(part.frames[resumed->framesBefore + f].bits, whole.frames[first + f].bits)
            << "frame " << first + f;
    }
    std::vector<test::SeenSubframe> mine(
        part.subframes.begin() + static_cast<std::ptrdiff_t>(resumed->subframesBefore), part.subframes.end());
    std::vector<test::SeenSubframe> theirs;
    for (const test::SeenSubframe& s : whole.subframes) {
        if (static_cast<size_t>(s.frame) >= first) theirs.push_back(s);
    }
    for (test::SeenSubframe& s : mine) s.frame -= static_cast<int32_t>(resumed->framesBefore);
    for (test::SeenSubframe& s : theirs) s.frame -= static_cast<int32_t>(first);
    EXPECT_TRUE(mine == theirs);
    if (superframes) {
        EXPECT_EQ(resumed->sync.skipBits, whole.syncs[static_cast<size_t>(packet)].sync.skipBits);
    }
}

TEST_P(WmaStreamWalk, AFlushAtAMiddlePacketTakesUpTheStreamAtTheNextFrameStart) {
    const WalkCase& c = GetParam();
    const int32_t blocks = static_cast<int32_t>(bytes_.size() / head_.block_align);
    ASSERT_GE(blocks, 3);
    const int32_t middle = blocks / 2;
    test::CoreRig rig(test::formatOf(head_));
    ASSERT_EQ(rig.build(), kWmaOk);
    Walk part;
    const WmaObserver observer = test::observerFor(part);
    rig.context()->observer = &observer;
    const auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(middle) * head_.block_align;
    test::feed(rig, std::vector<uint8_t>(bytes_.begin(), at), part);
    wma_core_reset(rig.context());
    test::feed(rig, std::vector<uint8_t>(at, bytes_.end()), part);
    test::endInput(rig, part);
    EXPECT_TRUE(part.refused.empty());
    expectTakenUpAt(walk_, c.superframes, middle, part);
}

// Streams whose packets carry headers with sequence numbers.
class WmaSuperframes : public WmaStreamWalk {};

TEST_P(WmaSuperframes, ALostPacketCostsOnlyTheFramesItHeld) {
    const int32_t blocks = static_cast<int32_t>(bytes_.size() / head_.block_align);
    ASSERT_GE(blocks, 3);
    const int32_t lost = blocks / 2;
    const auto block = [&](int32_t k) {
        return bytes_.begin() + static_cast<std::ptrdiff_t>(k) * head_.block_align;
    };
    std::vector<uint8_t> gap(bytes_.begin(), block(lost));
    gap.insert(gap.end(), block(lost + 1), bytes_.end());
    Walk part;
    std::string error;
    ASSERT_TRUE(test::walkStream(head_, gap, part, error)) << error;
    EXPECT_TRUE(part.refused.empty());
    expectTakenUpAt(walk_, true, lost + 1, part);
}

// Streams with an LPC envelope.
class WmaLpcStreams : public WmaStreamWalk {};

TEST_P(WmaLpcStreams, LspEnvelopesFollowTheirLines) {
    int32_t envelopes = 0;
    for (const test::SeenSubframe& s : walk_.subframes) {
        for (const test::SeenChannel& ch : s.channels) {
            if (!ch.envelopeSent) continue;
            ++envelopes;
            const int32_t n = static_cast<int32_t>(ch.weights.size());
            // Against the filter's magnitude taken straight from its line frequencies, at the frame's
            // resolution: a shorter subframe takes the first weights.
            const std::vector<double> ref = test::lspEnvelope(ch.lspIndices.data(), walk_.frameSize);
            const double refMax = *std::max_element(ref.begin(), ref.end());
            double worst = 0;
            for (int32_t k = 0; k < n; ++k) {
                const double mine = static_cast<double>(ch.weights[static_cast<size_t>(k)]) / ch.maxWeight;
                const double theirs = ref[static_cast<size_t>(k)] / refMax;
                worst = std::max(worst, std::abs(mine / theirs - 1));
            }
            EXPECT_LT(worst, 1e-3) << "subframe of frame " << s.frame;
        }
    }
    EXPECT_GT(envelopes, 10);
}

// Version-3 packet headers: after the sequence number, bit 27 says whether a frame starts at the
// offset that follows the first six bits. The frame header's first field (the frame length) shows
// where the synchronisation put the reader; the tile layout that follows comes with a later stage,
// so the step after it is refused as not available.
struct ProPacket {
    bool newFrame = false;
    int32_t offset = 0;  // < 0: one past the packet's last bit
};

struct ProSyncCase {
    const char* name;
    std::vector<ProPacket> packets;
    int32_t refused;       // the code every refusal the observer saw gave; 0 for none
    int32_t syncedPacket;  // packet (1-based) the reader was placed in; 0 for none
    int32_t skipBits;      // the bits skipped after its header to the frame start
};

std::ostream& operator<<(std::ostream& os, const ProSyncCase& c) { return os << c.name; }

class WmaProPacketSync : public ::testing::TestWithParam<ProSyncCase> {};

TEST_P(WmaProPacketSync, TheNewFrameBitAndTheOffsetPlaceTheReader) {
    const ProSyncCase& c = GetParam();
    test::FormatParams params;
    params.tag = 0x162;
    params.bytesPerSecond = 6000;
    params.blockAlign = 2230;
    params.encodeOptions = 0x40;  // frames carry their length
    test::CoreRig rig(params);
    ASSERT_EQ(rig.build(), kWmaOk);
    const WmaAudioObject& audio = *rig.audio();
    ASSERT_EQ(audio.frameLengthPrefix, 1);
    const int32_t offsetBits = audio.packetOffsetBits;
    const int32_t headerBits = rig.context()->bitReader.headerBits;
    ASSERT_EQ(headerBits, offsetBits + 6);
    // Each packet: its header, ones up to its frame start, then the packet number + 100 as the
    // frame's length field.
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < c.packets.size(); ++k) {
        const ProPacket& p = c.packets[k];
        test::WmaBitWriter w;
        w.put(static_cast<uint32_t>(k) & 15u, 4);
        w.put(p.newFrame ? 1 : 0, 1);
        w.put(0, 1);
        w.put(static_cast<uint32_t>(p.offset < 0 ? audio.packetBits - headerBits : p.offset), offsetBits);
        for (int32_t i = 0; i < std::max(p.offset, 0); ++i) w.put(1, 1);
        w.put(static_cast<uint32_t>(k + 1 + 100), audio.packetBitsWidth);
        std::vector<uint8_t> packet = w.bytes();
        packet.resize(params.blockAlign, 0);
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    Walk walk;
    const WmaObserver observer = test::observerFor(walk);
    rig.context()->observer = &observer;
    test::feed(rig, bytes, walk);
    rig.context()->observer = nullptr;
    EXPECT_EQ(walk.refused.empty(), c.refused == 0);
    for (int32_t code : walk.refused) EXPECT_EQ(code, c.refused);
    EXPECT_TRUE(walk.frames.empty());
    if (c.syncedPacket == 0) {
        EXPECT_TRUE(walk.syncs.empty());
        return;
    }
    ASSERT_EQ(walk.syncs.size(), 1u);
    const test::SeenSync& s = walk.syncs[0];
    EXPECT_EQ(s.packet, static_cast<uint32_t>(c.syncedPacket));
    EXPECT_EQ(s.sync.discontinuity, 1) << "a fresh decoder skips to the frame start";
    EXPECT_EQ(s.sync.skipBits, c.skipBits);
    EXPECT_EQ(audio.frameLength, c.syncedPacket + 100) << "the frame header was read at the frame start";
}

const ProSyncCase kProSync[] = {
    // Each frame is zeros after its length field: read from where the header says, and refused as damaged.
    {"a_frame_start_right_after_the_header", {{true, 0}}, kWmaBadData, 1, 0},
    {"a_frame_start_inside_the_packet", {{true, 45}}, kWmaBadData, 1, 45},
    // A packet whose frame start lies past its end is damaged: refused, and nothing is read from it.
    {"a_frame_start_past_the_packet_is_refused", {{true, -1}}, kWmaBadData, 0, 0},
    // A fresh decoder cannot take up the tail of a frame begun before it: packets that do not start
    // a frame of their own are passed over whole until one does.
    {"packets_without_a_new_frame_are_passed_over",
     {{false, 40}, {false, 0}, {true, 12}},
     {kWmaBadData},
     3,
     12},
    {"no_packet_starts_a_frame", {{false, 40}, {false, 0}}, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, WmaProPacketSync, ::testing::ValuesIn(kProSync),
                         [](const ::testing::TestParamInfo<ProSyncCase>& info) {
                             return std::string(info.param.name);
                         });

std::string caseName(const ::testing::TestParamInfo<WalkCase>& info) { return info.param.media.name; }

INSTANTIATE_TEST_SUITE_P(Streams, WmaStreamWalk, ::testing::ValuesIn(allCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Streams, WmaKnownContent,
                         ::testing::ValuesIn(casesWhere([](const WalkCase& c) { return c.knownContent; })),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Streams, WmaSuperframes,
                         ::testing::ValuesIn(casesWhere([](const WalkCase& c) { return c.superframes; })),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Streams, WmaLpcStreams,
                         ::testing::ValuesIn(casesWhere([](const WalkCase& c) { return c.lpc; })), caseName);

}  // namespace
}  // namespace codecpack::wma
