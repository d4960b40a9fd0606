// Hand-built channel-extension streams through the decoder's core entry points: the Pro writer makes
// a stream of one coded channel laid out as stereo, whose tile extension data carry the frame and tile
// headers and the channel-extension parameters of every extension tile (written with stand-in quantiser
// codes). With the stand-ins in the table set the decoder rebuilds the second channel from the first by
// the band gains the parameters choose; with the built-in tables (and through the exported adapter,
// whose getter has only those) the extension data are passed over and the base layer plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaBitWriter.h"
#include "WmaChexWriter.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaExtDataWriter.h"
#include "WmaExtTestRig.h"
#include "WmaProWriter.h"
#include "WmaTables.h"
#include "WmaTestMedia.h"
#include "decoder_api.h"

namespace codecpack::wma {
namespace {

using test::StandInCode;
using test::WmaBitWriter;

// Stand-ins for every extension table the stream's mode asks for: the channel extension's quantiser
// codes (read), and frequency-extension and peak tables that this stream never reads.
struct StandIns {
    test::StandInChexCodes chex;
    StandInCode gainAbsolute{test::flatLengths(18)};
    StandInCode gainDifferential{test::flatLengths(64)};
    WmaFexCodeTables fex;
    int peaks = 0;
    WmaTableSet set = wma_builtin_tables();
    StandIns() {
        fex.gainAbsolute = gainAbsolute.table();
        fex.gainDifferential = gainDifferential.table();
        set.channelExtension = &chex.tables;
        set.frequencyExtension = &fex;
        set.spectralPeaks = &peaks;
    }
};

const StandIns& standIns() {
    static const StandIns s;
    return s;
}

// Mode 2 with the channel extension, four equal extension tiles a frame (e = 16, f = 4), a pool of
// nine parameter sets, 20 bands at most; the second option word lays one coded channel out as stereo.
constexpr uint16_t kChexOptions = 0x2000 | 0x4 | (7u << 3) | (2u << 10);
constexpr uint32_t kStereoLayout = 1;
constexpr int32_t kTilesPerFrame = 4;

struct StreamCase {
    const char* name;
    int32_t level;  // quantA index at resolution 2 (1 dB a step)
    int32_t ratio;  // quantB index (10 of 11: a correlation of 1.0)
    double gainFirst, gainOther;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// A band level ratio a gives channel 0 2(a + 1)/(a + 1/a + 2) and channel 1 2(1/a + 1)/(a + 1/a + 2)
// of the coded signal when the correlation is 1.0.
double gainOf(double a, bool first) { return 2 * ((first ? a : 1 / a) + 1) / (a + 1 / a + 2); }
const double kA6 = std::pow(10.0, 12 / 40.0);

test::ProStreamParams chexParams(const char* name, uint32_t seed) {
    test::ProStreamParams p;
    p.name = name;
    p.channels = 1;
    p.channelMask = 0x4;
    p.seed = seed;
    p.frames = 12;
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.postMatrix = false;
    p.bytesPerSecond = 8000;
    p.blockAlign = 4096;
    p.advancedOptions = kChexOptions;
    p.advancedOptions2 = kStereoLayout;
    p.tables = &standIns().set;
    return p;
}

std::vector<uint8_t> bitsOf(const WmaBitWriter& w) {
    std::vector<uint8_t> bits;
    for (size_t i = 0; i < w.bitCount(); ++i)
        bits.push_back(static_cast<uint8_t>((w.bytes()[i / 8] >> (7 - i % 8)) & 1u));
    return bits;
}

// The frame's tile header (channel extension on, configuration 4 = 20 bands, 100 level steps, 11 ratio
// steps, 17 phase steps, equal tiles) and the parameters of its four extension tiles, every band at
// the case's indexes (absolute levels, ratios by frequency prediction, phase steps of 0).
void writeTileData(WmaBitWriter& w, const StreamCase& c, int32_t ratioMax) {
    test::ExtTileHeader header;
    header.chex = true;
    header.config.configIndex = 4;
    header.config.bandCount = 20;
    header.config.levelResolution = 2;
    header.config.phaseIndex = 3;
    header.config.ratioIndex = 1;
    header.tilingMode = 0;
    test::putTileHeader(w, header);
    const StandInCode& absolute = standIns().chex.absolute;
    for (int tile = 0; tile < kTilesPerFrame; ++tile) {
        w.putBit(1);                // coded
        w.putBit(0);                // header bit
        test::putUniform(w, 2, 3);  // level: absolute
        w.putBit(1);                // ratio: frequency prediction
        test::putUniform(w, 2, 3);  // phase: absolute
        int32_t prediction = ratioMax;
        for (int band = 0; band < 20; ++band) {
            const int32_t magnitude = std::abs(c.level);
            test::putSymbol(w, absolute, magnitude >> 1);
            w.put(static_cast<uint32_t>(magnitude & 1), 1);
            if (magnitude != 0) w.putBit(c.level > 0);
            test::putBoundedUnary(w, -prediction, ratioMax - prediction, c.ratio - prediction);
            prediction = c.ratio;
            if (c.ratio != 0) w.putBit(0);
        }
    }
}

// quantB's largest index for the header's ratio resolution (5m + 1 levels, m = 2): 10.
constexpr int32_t kRatioMax = 10;

// Writes a stream whose every frame carries the extension: the frame header in its first subframe,
// the tile header and the parameters in its last (where the frame is cut into extension tiles).
// A start trim of 0 or more replaces the first frame's.
bool writeChexStream(const StreamCase& c, uint32_t seed, test::ProStream& out, std::string& error,
                     int32_t startTrim = -1) {
    const test::ProStreamParams p = chexParams(c.name, seed);
    test::ProStream plain;
    if (!test::writeProStream(p, plain, error)) return false;
    std::vector<test::ProFrame> frames = plain.frames;
    if (startTrim >= 0 && !frames.empty()) frames.front().startTrim = startTrim;
    for (test::ProFrame& f : frames) {
        if (f.subframes.empty()) continue;
        WmaBitWriter first;
        test::putFrameHeader(first, test::ExtFrameHeader{});
        WmaBitWriter last;
        writeTileData(last, c, kRatioMax);
        for (test::ProSubframe& s : f.subframes) s.extensionData.clear();
        if (f.subframes.size() == 1) {
            writeTileData(first, c, kRatioMax);
            f.subframes.front().extensionData = bitsOf(first);
        } else {
            f.subframes.front().extensionData = bitsOf(first);
            f.subframes.back().extensionData = bitsOf(last);
        }
        for (test::ProSubframe& s : f.subframes)
            s.extensionBits = static_cast<int32_t>(s.extensionData.size());
    }
    return test::writeProFrames(p, std::move(frames), out, error);
}

struct Pcm {
    std::vector<int32_t> samples;  // interleaved 16-bit values
    int channels = 2;
    long frames() const { return static_cast<long>(samples.size()) / channels; }
    int32_t at(long j, int c) const { return samples[static_cast<size_t>(j * channels + c)]; }
};

// Through the core entry points with the given table set; every decode result is kept.
bool decodeCore(const test::ProStream& stream, const WmaTableSet* tables, Pcm& out,
                std::vector<int32_t>& results, std::string& error) {
    test::FormatParams format = test::proFormat(stream.params);
    format.outputOptions = 0x41;
    format.outputChannelMask = 0x3;
    test::CoreRig rig(format, tables);
    if (const int32_t rc = rig.build(); rc != kWmaOk) {
        error = "not built: " + std::to_string(rc);
        return false;
    }
    rig.source.bytes = stream.bytes;
    std::vector<uint8_t> pcm(1 << 18);
    for (int calls = 0; calls < 20000; ++calls) {
        const int32_t rc =
            wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size()));
        if (rc == kWmaNoInput) return true;
        results.push_back(rc);
        if (rc != kWmaOk) continue;
        const size_t n = static_cast<size_t>(rig.format.lastOutputFrames) * 2;
        for (size_t i = 0; i < n; ++i)
            out.samples.push_back(static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    }
    error = "the decoder never asked for more input";
    return false;
}

// Through the exported table, packet by packet as a player hands them over: 16-bit PCM.
bool decodeAdapter(const std::vector<uint8_t>& asf, Pcm& out, std::string& error) {
    test::Decoded decoded;
    if (!test::decodeAsf(asf, decoded, error)) return false;
    out.samples.assign(decoded.pcm.begin(), decoded.pcm.end());
    out.channels = decoded.channels;
    return true;
}

double rms(const Pcm& p, int c, long from, long to) {
    double sum = 0;
    for (long j = from; j < to; ++j) sum += static_cast<double>(p.at(j, c)) * p.at(j, c);
    return std::sqrt(sum / static_cast<double>(std::max(1L, to - from)));
}

// The largest difference between a channel and the base layer's channel 0 scaled by a gain, relative
// to the scaled base's RMS, over [from, to).
double relativeError(const Pcm& ours, int c, const Pcm& base, double gain, long from, long to) {
    double sum = 0;
    for (long j = from; j < to; ++j) {
        const double d = ours.at(j, c) - gain * base.at(j, 0);
        sum += d * d;
    }
    const double scale = gain * rms(base, 0, from, to);
    return std::sqrt(sum / static_cast<double>(std::max(1L, to - from))) / std::max(scale, 1.0);
}

class WmaChexCoreStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(WmaChexCoreStream, TheSecondChannelIsRebuiltFromTheFirstByTheBandGains) {
    const StreamCase& c = GetParam();
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeChexStream(c, 71, stream, error)) << error;

    Pcm base;
    std::vector<int32_t> baseResults;
    ASSERT_TRUE(decodeCore(stream, nullptr, base, baseResults, error)) << error;
    Pcm ours;
    std::vector<int32_t> results;
    ASSERT_TRUE(decodeCore(stream, &standIns().set, ours, results, error)) << error;
    for (int32_t rc : results) EXPECT_EQ(rc, kWmaOk);

    // The base layer alone: one coded channel, the second silent.
    ASSERT_GT(base.frames(), 8 * 2048);
    EXPECT_GT(rms(base, 0, 0, base.frames()), 100.0);
    EXPECT_EQ(rms(base, 1, 0, base.frames()), 0.0);

    // With the extension both channels follow the base layer by their gains, in step with it, once
    // the first tiles (whose overlap and history start from silence) are out.
    // The ring hands out the same samples, short of at most the end of its last tile (whose second
    // half no later tile overlaps).
    EXPECT_LE(ours.frames(), base.frames());
    EXPECT_GE(ours.frames(), base.frames() - 64);
    const long frames = std::min(ours.frames(), base.frames());
    ASSERT_GT(frames, 6 * 2048) << "ours " << ours.frames() << ", base " << base.frames();
    const long from = 2 * 2048;
    EXPECT_LT(relativeError(ours, 0, base, c.gainFirst, from, frames), 0.02) << "coded channel";
    EXPECT_LT(relativeError(ours, 1, base, c.gainOther, from, frames), 0.02) << "derived channel";
}

// A start trim that is no multiple of 16 makes the first frame's count none either: every frame's
// count is still delivered whole (none is left waiting), in step with the base layer.
TEST(WmaChexCoreTrim, AnOddStartTrimStillDeliversEveryFrame) {
    for (int32_t trim : {2047, 2500, 3001}) {
        test::ProStream stream;
        std::string error;
        ASSERT_TRUE(writeChexStream(StreamCase{"equal", 0, 10, 1, 1}, 74, stream, error, trim)) << error;
        Pcm base;
        std::vector<int32_t> baseResults;
        ASSERT_TRUE(decodeCore(stream, nullptr, base, baseResults, error)) << error;
        Pcm ours;
        std::vector<int32_t> results;
        ASSERT_TRUE(decodeCore(stream, &standIns().set, ours, results, error)) << error;
        for (int32_t rc : results) EXPECT_EQ(rc, kWmaOk) << "trim " << trim;
        EXPECT_LE(ours.frames(), base.frames()) << "trim " << trim;
        EXPECT_GE(ours.frames(), base.frames() - 64) << "trim " << trim;
        const long frames = std::min(ours.frames(), base.frames());
        ASSERT_GT(frames, 6 * 2048);
        EXPECT_LT(relativeError(ours, 0, base, 1.0, 2 * 2048, frames), 0.02) << "trim " << trim;
        EXPECT_LT(relativeError(ours, 1, base, 1.0, 2 * 2048, frames), 0.02) << "trim " << trim;
    }
}

// Through the exported table: its getter has only the built-in tables, so the extension data are passed
// over and the stream plays its base layer, as the core does with those tables.
TEST(WmaChexCoreAdapter, TheBaseLayerPlaysWithTheExtensionPassedOver) {
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeChexStream(StreamCase{"first_louder", 6, 10, 1, 1}, 72, stream, error)) << error;
    Pcm base;
    std::vector<int32_t> results;
    ASSERT_TRUE(decodeCore(stream, nullptr, base, results, error)) << error;
    Pcm played;
    ASSERT_TRUE(decodeAdapter(stream.asf, played, error)) << error;
    // The adapter lays the stream out as its source says (one channel): the base layer's channel 0.
    ASSERT_GE(played.channels, 1);
    ASSERT_GT(base.frames(), 8 * 2048);
    ASSERT_EQ(played.frames(), base.frames());
    // Its one channel is the stereo layout folded down: half the sum of the two.
    ASSERT_EQ(played.channels, 1);
    long differing = 0;
    for (long j = 0; j < base.frames(); ++j)
        differing += std::abs(2 * played.at(j, 0) - (base.at(j, 0) + base.at(j, 1))) > 2;
    EXPECT_EQ(differing, 0);
    EXPECT_GT(rms(played, 0, 0, played.frames()), 50.0);
}

// Seeded bit flips and truncations of the extension data of every frame (a fixed number of runs),
// decoded through the core with the stand-ins: every run ends (the decoder asks for more input), every
// damaged frame is refused and dropped, and ASan/UBSan see no fault.
TEST(WmaChexCoreMutation, DamagedExtensionDataNeverCrashes) {
    std::mt19937 gen(50);
    const StreamCase cases[] = {{"equal", 0, 10, 1, 1}, {"louder", 6, 4, 1, 1}};
    int damaged = 0;
    for (const StreamCase& c : cases) {
        test::ProStream clean;
        std::string error;
        ASSERT_TRUE(writeChexStream(c, 73, clean, error)) << error;
        for (int iteration = 0; iteration < 40; ++iteration) {
            std::vector<test::ProFrame> frames = clean.frames;
            for (test::ProFrame& f : frames) {
                for (test::ProSubframe& sub : f.subframes) {
                    std::vector<uint8_t>& bits = sub.extensionData;
                    if (bits.empty()) continue;
                    const int flips = static_cast<int>(gen() % 4);
                    for (int k = 0; k < flips; ++k) bits[gen() % bits.size()] ^= 1u;
                    if (gen() % 4 == 0) bits.resize(1 + gen() % bits.size());
                    sub.extensionBits = static_cast<int32_t>(bits.size());
                }
            }
            test::ProStream mutated;
            ASSERT_TRUE(test::writeProFrames(clean.params, std::move(frames), mutated, error)) << error;
            Pcm out;
            std::vector<int32_t> results;
            ASSERT_TRUE(decodeCore(mutated, &standIns().set, out, results, error))
                << error << " run " << iteration;
            for (int32_t rc : results) damaged += rc != kWmaOk;
            EXPECT_LE(out.frames(), 16 * 2048);
        }
    }
    SUCCEED() << damaged << " decode calls reported damage";
}

INSTANTIATE_TEST_SUITE_P(
    Gains, WmaChexCoreStream,
    ::testing::Values(StreamCase{"equal_levels", 0, 10, 1.0, 1.0},
                      StreamCase{"first_louder", 6, 10, gainOf(kA6, true), gainOf(kA6, false)},
                      StreamCase{"second_louder", -6, 10, gainOf(1 / kA6, true), gainOf(1 / kA6, false)}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace codecpack::wma
