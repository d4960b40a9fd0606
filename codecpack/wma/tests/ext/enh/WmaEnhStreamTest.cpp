// Band-adaptive Pro streams (encode option 0x2000) made by the Pro writer with stand-in tables:
// through the core every subframe's coefficients are the written ones; through the adapter, whose
// built-in tables lack the band-adaptive sets, such a stream is refused; damaged, it never crashes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaEnhBandWriter.h"
#include "WmaEnhStandIns.h"
#include "WmaProWriter.h"
#include "WmaStreamWalk.h"

namespace codecpack::wma {
namespace {

using test::BandAdaptiveStandIns;
using test::BandAdaptiveWriter;

const BandAdaptiveStandIns& enhStreamStandIns() {
    static const BandAdaptiveStandIns tables;
    return tables;
}

struct StreamCase {
    const char* name;
    uint16_t channels;
    uint32_t mask;
    bool spectra;
    uint32_t seed;
};

// Found by gtest through the argument's namespace, so it must stay beside StreamCase.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class WmaBandAdaptiveStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(WmaBandAdaptiveStreams, EverySubframeDecodesToTheWrittenCoefficients) {
    const StreamCase& c = GetParam();
    test::ProStreamParams p;
    p.name = c.name;
    p.channels = c.channels;
    p.channelMask = c.mask;
    p.encodeOptions = 0xE0 | 0x2000;
    p.seed = c.seed;
    p.spectra = c.spectra;
    p.extension = false;
    p.vectorCounts = false;
    p.tables = &enhStreamStandIns().tableSet;
    int32_t policy = 0;
    int32_t partial = 0;
    // The callback captures the two counters by reference, so they must live until writeProStream
    // returns. Each call takes the next policy number, so successive calls do not all use the same
    // one.
    p.bandAdaptiveCoefficients = [&](std::vector<uint8_t>& bits, const std::vector<int32_t>& levels,
                                     const std::vector<int32_t>& edges, int32_t runBits) {
        test::WmaBitWriter w;
        BandAdaptiveWriter writer(enhStreamStandIns(), edges, runBits, policy++);
        // write returns the levels it really put into the stream. Any difference from the request
        // is counted and stops the test below, as the later comparison would otherwise blame the
        // decoder.
        if (writer.write(w, levels) != levels) ++partial;
        w.appendBitsTo(bits);
    };
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(test::writeProStream(p, stream, error)) << error;
    ASSERT_EQ(partial, 0) << "every channel is written in full";
    test::Walk walk;
    ASSERT_TRUE(test::walkStream(stream.head, stream.bytes, walk, error, &enhStreamStandIns().tableSet))
        << error;
    EXPECT_TRUE(walk.refused.empty()) << std::hex << (walk.refused.empty() ? 0 : walk.refused[0]);
    EXPECT_TRUE(walk.decodeResults.empty());
    EXPECT_EQ(walk.frames.size(), stream.frames.size());
    std::vector<std::vector<int32_t>> written;
    for (const test::ProFrame& f : stream.frames) {
        for (const test::ProSubframe& s : f.subframes) {
            for (const test::ProChannel& ch : s.channels) {
                if (!ch.coded) continue;
                std::vector<int32_t> shifted;
                // The walk reports levels after the stream's shift, so the written ones are
                // shifted too: -3 with a shift of 2 is expected as -12. Going through uint32_t
                // keeps the left shift of negative values well defined.
                for (int32_t v : ch.levels)
                    shifted.push_back(static_cast<int32_t>(static_cast<uint32_t>(v) << stream.levelShift));
                written.push_back(shifted);
            }
        }
    }
    std::vector<std::vector<int32_t>> seen;
    for (const test::SeenSubframe& s : walk.subframes) {
        for (const test::SeenChannel& ch : s.channels) {
            // Uncoded channels are skipped here as on the written side, so the two lists pair up
            // by position.
            if (ch.coded != 0) seen.push_back(ch.levels);
        }
    }
    // Must be an ASSERT, since the loop after it indexes both lists with one counter.
    ASSERT_EQ(seen.size(), written.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], written[i]) << "coded channel " << i;
    // The built-in tables have no band-adaptive sets: the same stream is refused at set-up.
    test::Walk refused;
    // Leaving out the last argument is the only change from the walk above, so the refusal comes
    // from the tables and not from the stream.
    EXPECT_FALSE(test::walkStream(stream.head, stream.bytes, refused, error));
}

// The bounded mutation run over these streams: seeded bit flips and cuts through the core entry end
// in a result, never a crash, a hang or a sanitizer report.
TEST_P(WmaBandAdaptiveStreams, MutatedStreamsNeverCrash) {
    const StreamCase& c = GetParam();
    test::ProStreamParams p;
    p.name = c.name;
    p.channels = c.channels;
    p.channelMask = c.mask;
    p.encodeOptions = 0xE0 | 0x2000;
    // The offset gives other content than the first test, while the damage below is seeded from
    // the case itself and so repeats on every run.
    p.seed = c.seed + 100;
    p.spectra = c.spectra;
    p.extension = false;
    p.tables = &enhStreamStandIns().tableSet;
    int32_t policy = 0;
    p.bandAdaptiveCoefficients = [&](std::vector<uint8_t>& bits, const std::vector<int32_t>& levels,
                                     const std::vector<int32_t>& edges, int32_t runBits) {
        test::WmaBitWriter w;
        BandAdaptiveWriter(enhStreamStandIns(), edges, runBits, policy++).write(w, levels);
        w.appendBitsTo(bits);
    };
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(test::writeProStream(p, stream, error)) << error;
    std::mt19937 random(c.seed);
    for (int round = 0; round < 25; ++round) {
        std::vector<uint8_t> damaged = stream.bytes;
        test::flipSeededBits(damaged, random, 6);
        // Every third round, 9 of the 25, also cuts the stream to between half its size and one
        // byte short of it: 1000 bytes become 500..999. The stream must hold at least two bytes,
        // or the modulo would divide by zero.
        if (round % 3 == 0) damaged.resize(damaged.size() / 2 + random() % (damaged.size() / 2));
        test::Walk walk;
        // Even a damaged stream must make walkStream return true; decoding errors belong in the
        // walk, and a false here means the set-up failed.
        ASSERT_TRUE(test::walkStream(stream.head, damaged, walk, error, &enhStreamStandIns().tableSet))
            << error;
        EXPECT_FALSE(walk.stalled) << "round " << round;
    }
}

// Each mask has as many bits set as the case has channels, and a new case should keep to that. The
// names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WmaBandAdaptiveStreams,
    ::testing::Values(StreamCase{"Stereo", 2, 3, false, 11}, StreamCase{"StereoSpectra", 2, 3, true, 12},
                      StreamCase{"Mono", 1, 4, false, 13}, StreamCase{"FiveOne", 6, 0x3F, true, 14}),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace codecpack::wma
