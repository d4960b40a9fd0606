// Hand-built frequency-extension streams through the decoder's core entry points. The Pro writer makes
// a stream of one coded channel in extension mode 2 (version 2) or 3 (version 3); every frame's first
// subframe carries the extension's frame header with the base parameter set (written whole by the
// frequency-extension writer) and the tile header, and each subframe its tile step. With the stand-in
// code tables the decoder keeps the extension on; with the built-in tables (and through the exported
// adapter, whose getter has only those) the extension data are passed over and the base layer plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaBitWriter.h"
#include "WmaCodes.h"
#include "WmaCore.h"
#include "WmaCoreRig.h"
#include "WmaExtCoreRig.h"
#include "WmaExtDataWriter.h"
#include "WmaExtTypes.h"
#include "WmaPeaks.h"
#include "WmaProWriter.h"
#include "WmaStreamWalk.h"
#include "WmaTables.h"
#include "WmaTestMedia.h"
#include "decoder_api.h"
#include "tests/WmaFexStreamWriter.h"

namespace codecpack::wma {
namespace {

using test::WmaBitWriter;

const test::FexStandInSet& standIns() { return test::fexStandIns(); }

struct StreamCase {
    const char* name;
    int32_t version;  // 2: extension mode 2, 3: mode 3
    uint32_t seed;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

WmaFexHeaderInputs inputsOf(int32_t version) {
    WmaFexHeaderInputs in;
    in.version = version;
    in.sampleRate = 44100;
    in.maxBands = 16;
    in.countBits = 4;
    return in;
}

// The base parameter set every frame announces: copy bands from 5 kHz (version 2: to the kHz code's
// end; version 3: 2 kHz below the top), pair-coded 4/4 bands, preset row 12 (every band a copy).
WmaFexParamSet baseSetOf(int32_t version) {
    WmaFexParamSet s;
    s.channelOptionA = 0;
    s.channelOptionB = 1;
    s.presetTableSelect = 2;
    s.presetIndex = 12;
    s.endHz = version >= 3 ? 22050 - 2000 : 22050 - 2000 - 499;
    s.pairCodedBands = 1;
    s.bandCount = s.bandCountAlt = 4;
    s.startHz = 5000;
    s.stepCode = 1;
    s.valueCodingMode = 1;
    s.scaleCode = 1;
    return s;
}

std::vector<uint8_t> bitsOf(const WmaBitWriter& w) {
    std::vector<uint8_t> bits;
    for (size_t i = 0; i < w.bitCount(); ++i)
        bits.push_back(static_cast<uint8_t>((w.bytes()[i / 8] >> (7 - i % 8)) & 1u));
    return bits;
}

test::ProStreamParams paramsOf(const StreamCase& c) {
    test::ProStreamParams p;
    p.name = c.name;
    p.channels = 1;
    p.channelMask = 0x4;
    p.seed = c.seed;
    p.frames = 10;
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.postMatrix = false;
    p.bytesPerSecond = 8000;
    p.blockAlign = 4096;
    p.advancedOptions = c.version >= 3 ? 0x4000 : 0x2000;  // extension mode 3 or 2, band capacity 16
    p.tables = &standIns().set;
    return p;
}

// Every frame: the frame header announcing the frequency extension with the whole base set, the tile
// header (no channel extension, no tiled form, steps done: each subframe says whether it has data),
// then per subframe a 0 (no tile data in this subframe).
bool writeFexStream(const StreamCase& c, test::ProStream& out, std::string& error) {
    const test::ProStreamParams p = paramsOf(c);
    test::ProStream plain;
    if (!test::writeProStream(p, plain, error)) return false;
    std::vector<test::ProFrame> frames = plain.frames;
    const WmaFexHeaderInputs in = inputsOf(c.version);
    const WmaFexParamSet set = baseSetOf(c.version);
    for (test::ProFrame& f : frames) {
        for (size_t k = 0; k < f.subframes.size(); ++k) {
            WmaBitWriter w;
            if (k == 0) {
                test::ExtFrameHeader header;
                header.fex = true;
                header.pendingA = c.version >= 3 ? 0 : -1;
                test::putFrameHeader(w, header);
                if (c.version >= 3)
                    test::putFullSetV3(w, in, false, set);
                else
                    test::putBaseSetV2(w, in, set);
                test::ExtTileHeader tile;
                tile.stepsDone = true;
                test::putTileHeader(w, tile);
            }
            w.putBit(0);
            f.subframes[k].extensionData = bitsOf(w);
            f.subframes[k].extensionBits = static_cast<int32_t>(f.subframes[k].extensionData.size());
        }
    }
    return test::writeProFrames(p, std::move(frames), out, error);
}

using test::decodeAdapter;
using test::Pcm;

// Through the core in the stream's own channels.
bool decodeOwn(const test::ProStream& stream, const WmaTableSet* tables, Pcm& out,
               std::vector<int32_t>& results, std::string& error) {
    return test::decodeCore(stream, tables, out, results, error, {true, {}});
}

class WmaFexStream : public ::testing::TestWithParam<StreamCase> {};

// With the extension on and no tile data, every frame decodes and the spectrum stays as the base layer
// decoded it: the output equals the base layer's sample for sample.
TEST_P(WmaFexStream, ConfigurationWithoutTileDataLeavesTheBaseLayer) {
    const StreamCase& c = GetParam();
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeFexStream(c, stream, error)) << error;
    Pcm base;
    std::vector<int32_t> baseResults;
    ASSERT_TRUE(decodeOwn(stream, nullptr, base, baseResults, error)) << error;
    for (int32_t rc : baseResults) EXPECT_EQ(rc, kWmaOk);
    ASSERT_GT(base.frames(), 6 * 2048);
    Pcm ours;
    std::vector<int32_t> results;
    ASSERT_TRUE(decodeOwn(stream, &standIns().set, ours, results, error)) << error;
    for (int32_t rc : results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    EXPECT_EQ(ours.samples, base.samples);
}

// Through the exported table (built-in tables only) the same streams play their base layer.
TEST_P(WmaFexStream, TheAdapterPlaysTheBaseLayer) {
    const StreamCase& c = GetParam();
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeFexStream(c, stream, error)) << error;
    Pcm base;
    std::vector<int32_t> results;
    ASSERT_TRUE(decodeOwn(stream, nullptr, base, results, error)) << error;
    Pcm played;
    ASSERT_TRUE(decodeAdapter(stream.asf, played, error)) << error;
    ASSERT_EQ(played.channels, 1);
    EXPECT_EQ(played.samples, base.samples);
}

INSTANTIATE_TEST_SUITE_P(Versions, WmaFexStream,
                         ::testing::Values(StreamCase{"version2", 2, 81}, StreamCase{"version3", 3, 82}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Tiles of the first form (extension mode 1, from the base) ------------------------------------------

// The sizes the decoder derives for a mode-1 stream (start code and band count widths, gain-code
// sizes), read from a decoder made for it.
struct ModeOneSizes {
    int32_t startCodeBits = 0;
    int32_t bandCountBits = 0;
    int32_t gainIndexLimit = 0;
    int32_t gainExtraBits = 0;
};

// Mode 1 with band capacity 16 (options bits 6-8 = 0) or 32 (bits 6-8 = 1).
uint16_t modeOneOptions(int32_t maxBands) {
    return static_cast<uint16_t>(0x8000u | (maxBands == 32 ? 1u << 6 : 0u));
}

test::ProStreamParams modeOneParams(uint32_t seed, int32_t maxBands) {
    test::ProStreamParams p = paramsOf(StreamCase{"mode1", 1, seed});
    p.advancedOptions = modeOneOptions(maxBands);
    return p;
}

bool sizesOf(const test::ProStreamParams& p, ModeOneSizes& s) {
    test::CoreRig rig(test::proFormat(p), &standIns().set);
    if (rig.build() != kWmaOk || rig.audio() == nullptr || !rig.audio()->fex) return false;
    const WmaFexState& fex = *rig.audio()->fex;
    s.startCodeBits = fex.fexStartCodeBits;
    s.bandCountBits = fex.fexBandCountBits;
    // One gain unit (the header's power 1): the index range and its extra bits.
    s.gainIndexLimit = fex.gainIndexLimit;
    s.gainExtraBits = fex.gainExtraBits;
    return s.startCodeBits > 0 && s.bandCountBits > 0;
}

// Every subframe: the mode-1 bit (0), "tile data follows", the first-form header (the whole range code
// and powers 1 at the frame's first tile; no half blocks, no channel flags, the start band at half the
// subframe, the region code at the frame's first tile, one group of two bands), then two copy bands:
// the absolute gain index 201 and a step of -2, source indexes 5 and 3. The base layer is left empty
// above 3/8 of each subframe, where the extension rebuilds.
bool writeModeOneStream(uint32_t seed, int32_t maxBands, test::ProStream& out, std::string& error,
                        bool noiseSecond = false) {
    const test::ProStreamParams p = modeOneParams(seed, maxBands);
    ModeOneSizes sizes;
    if (!sizesOf(p, sizes)) {
        error = "no mode-1 decoder";
        return false;
    }
    test::ProStream plain;
    if (!test::writeProStream(p, plain, error)) return false;
    std::vector<test::ProFrame> frames = plain.frames;
    const test::StandInFexTables& t = standIns().fex;
    for (test::ProFrame& f : frames) {
        for (size_t k = 0; k < f.subframes.size(); ++k) {
            test::ProSubframe& sub = f.subframes[k];
            for (test::ProChannel& ch : sub.channels)
                for (size_t i = static_cast<size_t>(sub.size) * 3 / 8; i < ch.levels.size(); ++i)
                    ch.levels[i] = 0;
            WmaBitWriter w;
            w.putBit(0);  // the mode-1 bit
            w.putBit(1);  // tile data
            if (k == 0) {
                w.put((1u << sizes.startCodeBits) - 1, sizes.startCodeBits);  // the whole range
                w.putBit(0);                                                  // gain power 1
                w.putBit(0);                                                  // range power 1
            }
            w.putBit(0);                    // no half blocks
            w.put(0, 3);                    // scale, mode, sign flags
            w.put(0, 2);                    // option A
            w.put(0, 2);                    // the two tile options
            w.putBit(0);                    // start coded
            w.put(4, 3);                    // start band 64 of 128: half the subframe
            if (k == 0) w.put(0, 2);        // region code
            w.put(0, 2);                    // the group's layout flags
            w.put(1, sizes.bandCountBits);  // two bands
            test::putAbsoluteGain(w, t, 201, sizes.gainExtraBits);
            w.putBit(0);  // mode 0
            w.put(0, 2);  // the shared option of the tile's first copy band
            w.put(5, 4);  // source index
            test::putGainStep(w, t, -2, sizes.gainIndexLimit, sizes.gainExtraBits);
            if (noiseSecond) {
                w.putBit(1);  // mode 1: noise from a drawn position, no value sent
            } else {
                w.putBit(0);  // mode 0
                w.put(3, 4);  // source index
            }
            sub.extensionData = bitsOf(w);
            sub.extensionBits = static_cast<int32_t>(sub.extensionData.size());
        }
    }
    return test::writeProFrames(p, std::move(frames), out, error);
}

// The share of a signal's energy above `fraction` of the Nyquist frequency: Hann-windowed blocks of 256
// samples (half overlapping), each bin's energy summed over the blocks.
double energyAbove(const std::vector<double>& x, double fraction) {
    constexpr int kN = 256;
    const double pi = std::acos(-1.0);
    double above = 0, total = 0;
    std::vector<double> window(kN);
    for (int i = 0; i < kN; ++i) window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2 * pi * i / kN);
    for (size_t at = 0; at + kN <= x.size(); at += kN / 2) {
        for (int k = 0; k <= kN / 2; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < kN; ++i) {
                const double v = x[at + static_cast<size_t>(i)] * window[static_cast<size_t>(i)];
                re += v * std::cos(2 * pi * k * i / kN);
                im -= v * std::sin(2 * pi * k * i / kN);
            }
            const double e = re * re + im * im;
            total += e;
            if (k >= fraction * kN / 2) above += e;
        }
    }
    return total > 0 ? above / total : 0;
}

struct Decoded {
    Pcm pcm;
    std::vector<int32_t> results;
};

Decoded decodeWith(const test::ProStream& stream, const WmaTableSet* tables, int32_t skipRebuild = 0) {
    Decoded d;
    std::string error;
    const auto prepare = [skipRebuild](test::CoreRig& rig) { rig.audio()->skipFexRebuild = skipRebuild; };
    EXPECT_TRUE(test::decodeCore(stream, tables, d.pcm, d.results, error, {true, prepare})) << error;
    return d;
}

// The tiles rebuild the spectrum above the start from the copies: the output is the base layer plus
// content above a quarter of the rate (the bands lie in the upper half); with the rebuild left out the
// same bits are read and the output is the base layer's, sample for sample.
TEST(WmaFexModeOneStream, CopyBandsAddTheUpperSpectrumOnlyWhenRebuilt) {
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeModeOneStream(91, 16, stream, error)) << error;
    const Decoded base = decodeWith(stream, nullptr);
    for (int32_t rc : base.results) ASSERT_EQ(rc, kWmaOk);
    ASSERT_GT(base.pcm.frames(), 6 * 2048);

    const Decoded skipped = decodeWith(stream, &standIns().set, 1);
    for (int32_t rc : skipped.results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    EXPECT_EQ(skipped.pcm.samples, base.pcm.samples);

    const Decoded ours = decodeWith(stream, &standIns().set);
    for (int32_t rc : ours.results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    ASSERT_EQ(ours.pcm.frames(), base.pcm.frames());
    std::vector<double> added(base.pcm.samples.size()), low(base.pcm.samples.size());
    for (size_t i = 0; i < added.size(); ++i) {
        added[i] = ours.pcm.samples[i] - base.pcm.samples[i];
        low[i] = base.pcm.samples[i];
    }
    double addedEnergy = 0;
    for (double v : added) addedEnergy += v * v;
    EXPECT_GT(addedEnergy, 0.0);
    // The bands start at half of each subframe's band (11 kHz); the base layer keeps below 3/8 of it.
    const double addedAbove = energyAbove(added, 0.45);
    const double baseAbove = energyAbove(low, 0.45);
    EXPECT_GT(addedAbove, 0.95) << "the rebuilt content lies in the upper half";
    EXPECT_LT(baseAbove, 0.05) << "the base layer keeps below";
    // Nothing past the range's end (21769 Hz of 22050).
    EXPECT_LT(energyAbove(added, 0.995), 0.01);
    // Both bands are there: about as much above 16.4 kHz (the second band) as below it.
    const double second = energyAbove(added, 0.75);
    EXPECT_GT(second, 0.3);
    EXPECT_LT(second, 0.7);
}

// Two decoders of different band capacities (16 and 32), their decode calls interleaved, give what
// each gives alone: the band layouts and segment edges are each decoder's own.
TEST(WmaFexModeOneStream, DecodersOfDifferentBandCapacitiesStayApart) {
    test::ProStream s16, s32;
    std::string error;
    ASSERT_TRUE(writeModeOneStream(92, 16, s16, error)) << error;
    ASSERT_TRUE(writeModeOneStream(92, 32, s32, error)) << error;
    const Decoded alone16 = decodeWith(s16, &standIns().set);
    const Decoded alone32 = decodeWith(s32, &standIns().set);
    ASSERT_GT(alone16.pcm.frames(), 0);
    ASSERT_GT(alone32.pcm.frames(), 0);

    std::vector<std::unique_ptr<test::CoreRig>> rigs;
    Decoded together[2];
    const test::ProStream* streams[2] = {&s16, &s32};
    for (const test::ProStream* s : streams) {
        test::FormatParams format = test::proFormat(s->params);
        format.outputChannelMask = s->params.channelMask;
        rigs.push_back(std::make_unique<test::CoreRig>(format, &standIns().set));
        ASSERT_EQ(rigs.back()->build(), kWmaOk);
        rigs.back()->source.bytes = s->bytes;
    }
    ASSERT_NE(rigs[0]->audio()->fex->maxBands, rigs[1]->audio()->fex->maxBands);
    std::vector<uint8_t> pcm(1 << 18);
    bool done[2] = {false, false};
    for (int calls = 0; calls < 20000 && !(done[0] && done[1]); ++calls) {
        for (int r = 0; r < 2; ++r) {
            if (done[r]) continue;
            test::CoreRig& rig = *rigs[static_cast<size_t>(r)];
            const int32_t rc =
                wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size()));
            if (rc == kWmaNoInput) {
                done[r] = true;
                continue;
            }
            together[r].results.push_back(rc);
            if (rc != kWmaOk) continue;
            for (size_t i = 0; i < rig.format.lastOutputFrames; ++i)
                together[r].pcm.samples.push_back(static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
        }
    }
    EXPECT_EQ(together[0].results, alone16.results);
    EXPECT_EQ(together[1].results, alone32.results);
    EXPECT_EQ(together[0].pcm.samples, alone16.pcm.samples);
    EXPECT_EQ(together[1].pcm.samples, alone32.pcm.samples);
}

// Noise bands whose table position the decoder draws: its generator is the decoder's own (reset with
// it) and can be replaced. Two decoders with the same generator give the same output, a different
// generator changes only the noise band (above 16.4 kHz); the noise table and the drawn positions are
// set on the decoder as a test hook (no stream switch turns the drawing on).
int32_t fixedDraw(WmaFexRandom& self) {
    self.state = self.state * 69069u + 1u;
    return static_cast<int32_t>((self.state >> 8) & 0x7FFF);
}
int32_t otherDraw(WmaFexRandom& self) {
    self.state += 7919u;
    return static_cast<int32_t>(self.state & 0x7FFF);
}

Decoded decodeNoise(const test::ProStream& stream, int32_t (*draw)(WmaFexRandom&)) {
    Decoded d;
    std::string error;
    const auto prepare = [draw](test::CoreRig& rig) {
        ASSERT_TRUE(rig.audio()->fex);
        WmaFexState& fex = *rig.audio()->fex;
        EXPECT_EQ(fex.noiseTable, standIns().fex.noise.data()) << "the noise comes from the table set";
        fex.fexSkipValueOne = 1;
        fex.random.next = draw;
    };
    EXPECT_TRUE(test::decodeCore(stream, &standIns().set, d.pcm, d.results, error, {true, prepare})) << error;
    return d;
}

TEST(WmaFexModeOneStream, NoiseBandsFollowTheDecodersGenerator) {
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeModeOneStream(94, 16, stream, error, true)) << error;
    const Decoded base = decodeWith(stream, nullptr);
    const Decoded ownA = decodeNoise(stream, nullptr);  // the decoder's own generator, reset with it
    const Decoded ownB = decodeNoise(stream, nullptr);
    const Decoded fixedA = decodeNoise(stream, fixedDraw);
    const Decoded fixedB = decodeNoise(stream, fixedDraw);
    const Decoded other = decodeNoise(stream, otherDraw);
    for (const Decoded* d : {&ownA, &fixedA, &other}) {
        for (int32_t rc : d->results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
        ASSERT_EQ(d->pcm.frames(), base.pcm.frames());
    }
    EXPECT_EQ(ownA.pcm.samples, ownB.pcm.samples);
    EXPECT_EQ(fixedA.pcm.samples, fixedB.pcm.samples);
    EXPECT_NE(fixedA.pcm.samples, other.pcm.samples);
    EXPECT_NE(fixedA.pcm.samples, base.pcm.samples);
    std::vector<double> change(fixedA.pcm.samples.size());
    for (size_t i = 0; i < change.size(); ++i) change[i] = fixedA.pcm.samples[i] - other.pcm.samples[i];
    EXPECT_GT(energyAbove(change, 0.72), 0.95) << "only the noise band differs";
}

// --- Tiles of the second form (versions 2 and 3 from the base) ---------------------------------------------

// Mode 2 (version 2): the frame header with the base set (copy bands from 5 kHz to 19.5 kHz, preset row
// 12: every band a copy with one source parameter), steps done; every subframe then "tile data", the
// update header (no new parts at the frame's first tile, not a holes-only subframe, the frame's layout
// 4/4), the scale values in the plain coder (one group: 6, -2, -2, -2 steps from the base energy
// index) and each band's source index. The base layer is left empty above a fifth of each subframe.
// Rebuilt, the output is the base layer plus the copies in the range; left out, the base layer exactly.
bool writePathBStream(uint32_t seed, test::ProStream& out, std::string& error, int32_t firstValue = 6) {
    const StreamCase c{"path_b", 2, seed};
    const test::ProStreamParams p = paramsOf(c);
    test::ProStream plain;
    if (!test::writeProStream(p, plain, error)) return false;
    std::vector<test::ProFrame> frames = plain.frames;
    const WmaFexHeaderInputs in = inputsOf(2);
    const WmaFexParamSet set = baseSetOf(2);
    const test::StandInFexTables& t = standIns().fex;
    for (test::ProFrame& f : frames) {
        for (size_t k = 0; k < f.subframes.size(); ++k) {
            test::ProSubframe& sub = f.subframes[k];
            for (test::ProChannel& ch : sub.channels)
                for (size_t i = static_cast<size_t>(sub.size) / 5; i < ch.levels.size(); ++i)
                    ch.levels[i] = 0;
            WmaBitWriter w;
            if (k == 0) {
                test::ExtFrameHeader header;
                header.fex = true;
                test::putFrameHeader(w, header);
                test::putBaseSetV2(w, in, set);
                test::ExtTileHeader tile;
                tile.stepsDone = true;
                test::putTileHeader(w, tile);
            }
            w.putBit(1);              // tile data
            if (k == 0) w.putBit(0);  // no new parts this frame
            w.putBit(0);              // not a holes-only subframe
            test::putPairCode(w, in, 4, 4);
            test::putScaleValuesPlain(w, t, {{kWmaFexGroupFirstTable, {firstValue, -2, -2, -2}}}, false);
            for (int32_t source : {9, 4, 12, 1}) w.put(static_cast<uint32_t>(source), 4);
            sub.extensionData = bitsOf(w);
            sub.extensionBits = static_cast<int32_t>(sub.extensionData.size());
        }
    }
    return test::writeProFrames(p, std::move(frames), out, error);
}

TEST(WmaFexPathBStream, ScaleValuesAndCopyBandsRebuildTheRange) {
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writePathBStream(96, stream, error)) << error;
    const Decoded base = decodeWith(stream, nullptr);
    for (int32_t rc : base.results) ASSERT_EQ(rc, kWmaOk);
    ASSERT_GT(base.pcm.frames(), 6 * 2048);
    const Decoded skipped = decodeWith(stream, &standIns().set, 1);
    for (int32_t rc : skipped.results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    EXPECT_EQ(skipped.pcm.samples, base.pcm.samples);
    const Decoded ours = decodeWith(stream, &standIns().set);
    for (int32_t rc : ours.results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    ASSERT_EQ(ours.pcm.frames(), base.pcm.frames());
    std::vector<double> added(base.pcm.samples.size()), low(base.pcm.samples.size());
    for (size_t i = 0; i < added.size(); ++i) {
        added[i] = ours.pcm.samples[i] - base.pcm.samples[i];
        low[i] = base.pcm.samples[i];
    }
    // The copies land between the start (5 kHz) and the end (19.5 kHz): nothing above 0.9 Nyquist.
    EXPECT_GT(energyAbove(added, 0.22), 0.99);
    EXPECT_LT(energyAbove(added, 0.9), 0.001);
    EXPECT_LT(energyAbove(low, 0.22), 0.001);

    // Scale values in 1 dB steps: a first value 6 higher makes every band 6 dB louder.
    test::ProStream louder;
    ASSERT_TRUE(writePathBStream(96, louder, error, 12)) << error;
    const Decoded loud = decodeWith(louder, &standIns().set);
    ASSERT_EQ(loud.pcm.frames(), base.pcm.frames());
    double e6 = 0, e0 = 0;
    for (size_t i = 0; i < added.size(); ++i) {
        const double d = loud.pcm.samples[i] - base.pcm.samples[i];
        e6 += d * d;
        e0 += added[i] * added[i];
    }
    ASSERT_GT(e0, 0.0);
    EXPECT_NEAR(std::sqrt(e6 / e0), std::pow(10.0, 6 / 20.0), 0.05);
}

// --- The tiled form (parameters per extension tile, from the tile ring)
// -------------------------------------

// Mode 2 or 3 with the tiled frequency extension and the ring of four equal tiles a frame: the frame
// header in the first subframe (no base-path extension), the tile header with the whole tile set in
// the last, whose tile flags then say that no tile of the frame carries parameters ("1 00": the range
// form skipping every waiting tile).
constexpr uint16_t kRingOptions = 0x2 | (7u << 3) | (2u << 10);

bool writeTiledStream(const StreamCase& c, test::ProStream& out, std::string& error, int32_t endHz = 0) {
    test::ProStreamParams p = paramsOf(c);
    p.advancedOptions = static_cast<uint16_t>(p.advancedOptions | kRingOptions);
    test::ProStream plain;
    if (!test::writeProStream(p, plain, error)) return false;
    std::vector<test::ProFrame> frames = plain.frames;
    const WmaFexHeaderInputs in = inputsOf(c.version);
    WmaFexParamSet set = baseSetOf(c.version);
    set.startHz = 6000;
    set.secondStartHz = 22050 - 19000;  // coded from the top in version 3
    if (endHz != 0) set.endHz = endHz;
    for (test::ProFrame& f : frames) {
        if (f.subframes.empty()) continue;
        WmaBitWriter first;
        test::ExtFrameHeader header;
        header.pendingA = c.version >= 3 ? 0 : -1;
        test::putFrameHeader(first, header);
        WmaBitWriter last;
        test::ExtTileHeader tile;
        tile.tiledFex = true;
        tile.tilingMode = 0;
        tile.stepsDone = true;
        // The tile header with the tile set between the layer bits and the tiling mode.
        last.putBit(0);  // no channel extension
        last.putBit(1);  // the tiled frequency extension
        if (c.version >= 3)
            test::putFullSetV3(last, in, true, set);
        else
            test::putTileSetV2(last, in, set);
        test::putTileHeader(last, tile, false);
        test::FexTileFlagsCode flags;
        flags.version = c.version;
        flags.form = test::FexTileFlagsCode::Form::kSkipFirst;
        test::putTileFlags(last, flags);
        for (test::ProSubframe& s : f.subframes) s.extensionData.clear();
        if (f.subframes.size() == 1) {
            const std::vector<uint8_t> tail = bitsOf(last);
            std::vector<uint8_t> bits = bitsOf(first);
            bits.insert(bits.end(), tail.begin(), tail.end());
            f.subframes.front().extensionData = bits;
        } else {
            f.subframes.front().extensionData = bitsOf(first);
            f.subframes.back().extensionData = bitsOf(last);
        }
        for (test::ProSubframe& s : f.subframes)
            s.extensionBits = static_cast<int32_t>(s.extensionData.size());
    }
    return test::writeProFrames(p, std::move(frames), out, error);
}

class WmaFexTiledStream : public ::testing::TestWithParam<StreamCase> {};

// The tile set is read and every tile's flags say "skipped": the ring rebuilds nothing and the output
// is the base layer's (through the ring's windows).
TEST_P(WmaFexTiledStream, TilesWithoutParametersPlayTheBaseLayer) {
    const StreamCase& c = GetParam();
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeTiledStream(c, stream, error)) << error;
    const Decoded base = decodeWith(stream, nullptr);
    for (int32_t rc : base.results) ASSERT_EQ(rc, kWmaOk);
    ASSERT_GT(base.pcm.frames(), 6 * 2048);
    const Decoded ours = decodeWith(stream, &standIns().set);
    for (int32_t rc : ours.results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    // The ring hands out the same samples, short of at most the end of its last tile.
    EXPECT_LE(ours.pcm.frames(), base.pcm.frames());
    EXPECT_GE(ours.pcm.frames(), base.pcm.frames() - 64);
    const long n = std::min(base.pcm.frames(), ours.pcm.frames());
    double diff = 0, level = 0;
    for (long i = 2 * 2048; i < n; ++i) {
        const double d = ours.pcm.samples[static_cast<size_t>(i)] - base.pcm.samples[static_cast<size_t>(i)];
        diff += d * d;
        level += static_cast<double>(base.pcm.samples[static_cast<size_t>(i)]) *
                 base.pcm.samples[static_cast<size_t>(i)];
    }
    // Once the first tiles (whose overlap starts from silence) are out, the base layer through the ring.
    EXPECT_LT(std::sqrt(diff / std::max(level, 1.0)), 0.005);

    // The tile set is read on this path: one whose version-2 end falls below 0 Hz makes every frame
    // that carries it refused as damaged data.
    if (c.version != 2) return;
    test::ProStream damaged;
    ASSERT_TRUE(writeTiledStream(c, damaged, error, 22050 - 22000 - 499)) << error;
    test::Walk walk;
    ASSERT_TRUE(test::walkStream(damaged.head, damaged.bytes, walk, error, &standIns().set)) << error;
    EXPECT_FALSE(walk.refused.empty());
    for (int32_t rc : walk.refused) EXPECT_TRUE(rc == kWmaFail || rc == kWmaBadData) << std::hex << rc;
}

INSTANTIATE_TEST_SUITE_P(Versions, WmaFexTiledStream,
                         ::testing::Values(StreamCase{"version2", 2, 84}, StreamCase{"version3", 3, 85}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Damaged streams
// ----------------------------------------------------------------------------------------

struct MutationCase {
    const char* name;
    bool (*write)(test::ProStream& out, std::string& error);
};

void PrintTo(const MutationCase& c, std::ostream* os) { *os << c.name; }

const MutationCase kMutationCases[] = {
    {"base_config_v2",
     [](test::ProStream& o, std::string& e) {
         return writeFexStream({"v2", 2, 81}, o, e);
     }},
    {"base_config_v3",
     [](test::ProStream& o, std::string& e) {
         return writeFexStream({"v3", 3, 82}, o, e);
     }},
    {"mode1_copy_tiles", [](test::ProStream& o, std::string& e) { return writeModeOneStream(93, 16, o, e); }},
    {"mode1_noise_tiles",
     [](test::ProStream& o, std::string& e) { return writeModeOneStream(95, 32, o, e, true); }},
    {"path_b_tiles", [](test::ProStream& o, std::string& e) { return writePathBStream(97, o, e); }},
    {"tiled_v2",
     [](test::ProStream& o, std::string& e) {
         return writeTiledStream({"v2", 2, 86}, o, e);
     }},
    {"tiled_v3",
     [](test::ProStream& o, std::string& e) {
         return writeTiledStream({"v3", 3, 87}, o, e);
     }},
};

class WmaFexStreamMutation : public ::testing::TestWithParam<MutationCase> {};

// Seeded flips and truncations of every subframe's extension bits (a fixed number of rounds), through
// the core with the stand-ins: every run ends asking for input, every result is a decode or an error
// code, ASan/UBSan see no fault.
TEST_P(WmaFexStreamMutation, DamagedExtensionDataNeverCrashes) {
    test::ProStream clean;
    std::string error;
    ASSERT_TRUE(GetParam().write(clean, error)) << error;
    std::mt19937 gen(static_cast<uint32_t>(clean.params.seed));
    for (int round = 0; round < 30; ++round) {
        test::ProStream mutated;
        ASSERT_TRUE(test::writeDamagedExtension(clean, gen, mutated, error)) << error;
        Pcm out;
        std::vector<int32_t> results;
        ASSERT_TRUE(decodeOwn(mutated, &standIns().set, out, results, error)) << error << " round " << round;
        for (int32_t rc : results) EXPECT_TRUE(rc == kWmaOk || rc < 0) << std::hex << rc;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaFexStreamMutation, ::testing::ValuesIn(kMutationCases),
                         [](const ::testing::TestParamInfo<MutationCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace codecpack::wma
