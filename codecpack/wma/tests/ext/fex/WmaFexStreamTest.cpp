// Hand-built frequency-extension streams through the decoder's core entry points. The Pro writer makes
// a stream of one coded channel in extension mode 2 (version 2) or 3 (version 3); every frame's first
// subframe carries the extension's frame header with the base parameter set (written whole by the
// frequency-extension writer) and the tile header, and each subframe its tile step. With the stand-in
// code tables the decoder keeps the extension on; with the built-in tables (and through the exported
// adapter, whose getter has only those) the extension data are passed over and the base layer plays.
// Over 1,000 lines: every case drives the same hand-built stream maker through the decoder; split,
// the maker would be copied or exported for tests only.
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
#include "WmaAudioObject.h"
#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCore.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaExtCoreRig.h"
#include "WmaExtDataWriter.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexStreamWriter.h"
#include "WmaFexTile.h"
#include "WmaFexTiles.h"
#include "WmaPeaks.h"
#include "WmaProWriter.h"
#include "WmaStreamWalk.h"
#include "WmaTables.h"
#include "WmaTestMedia.h"
#include "decoder_api.h"

namespace codecpack::wma {
namespace {

using test::WmaBitWriter;

const test::FexStandInSet& fexStreamStandIns() { return test::fexStandIns(); }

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

std::vector<uint8_t> fexStreamBitsOf(const WmaBitWriter& w) {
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
    p.tables = &fexStreamStandIns().set;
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
            f.subframes[k].extensionData = fexStreamBitsOf(w);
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
    ASSERT_TRUE(decodeOwn(stream, &fexStreamStandIns().set, ours, results, error)) << error;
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
    test::CoreRig rig(test::proFormat(p), &fexStreamStandIns().set);
    if (rig.build() != kWmaOk || rig.audio() == nullptr || !wma_ext(*rig.audio()).fex) return false;
    const WmaFexState& fex = *wma_ext(*rig.audio()).fex;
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
    const test::StandInFexTables& t = fexStreamStandIns().fex;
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
            sub.extensionData = fexStreamBitsOf(w);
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

    const Decoded skipped = decodeWith(stream, &fexStreamStandIns().set, 1);
    for (int32_t rc : skipped.results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    EXPECT_EQ(skipped.pcm.samples, base.pcm.samples);

    const Decoded ours = decodeWith(stream, &fexStreamStandIns().set);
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
    const Decoded alone16 = decodeWith(s16, &fexStreamStandIns().set);
    const Decoded alone32 = decodeWith(s32, &fexStreamStandIns().set);
    ASSERT_GT(alone16.pcm.frames(), 0);
    ASSERT_GT(alone32.pcm.frames(), 0);

    std::vector<std::unique_ptr<test::CoreRig>> rigs;
    Decoded together[2];
    const test::ProStream* streams[2] = {&s16, &s32};
    for (const test::ProStream* s : streams) {
        test::FormatParams format = test::proFormat(s->params);
        format.outputChannelMask = s->params.channelMask;
        rigs.push_back(std::make_unique<test::CoreRig>(format, &fexStreamStandIns().set));
        ASSERT_EQ(rigs.back()->build(), kWmaOk);
        rigs.back()->source.bytes = s->bytes;
    }
    ASSERT_NE(wma_ext(*rigs[0]->audio()).fex->maxBands, wma_ext(*rigs[1]->audio()).fex->maxBands);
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
        ASSERT_TRUE(wma_ext(*rig.audio()).fex);
        WmaFexState& fex = *wma_ext(*rig.audio()).fex;
        EXPECT_EQ(fex.noiseTable, fexStreamStandIns().fex.noise.data())
            << "the noise comes from the table set";
        fex.fexSkipValueOne = 1;
        fex.random.next = draw;
    };
    EXPECT_TRUE(test::decodeCore(stream, &fexStreamStandIns().set, d.pcm, d.results, error, {true, prepare}))
        << error;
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

// Mode 2 (version 2) or 3 (version 3): the frame header with the base set (copy bands from 6 kHz to
// 19.5 or 20 kHz, preset row 12: every band a copy with one source parameter), steps done; every
// subframe then "tile data", the update header (no new parts at the frame's first tile; version 2: not
// a holes-only subframe, the frame's layout 4/4), the scale values in the plain coder (one group: 6,
// -2, -2, -2 steps from the base energy index) and each band's source in its window's code. The base
// layer is left empty from the range's start. Rebuilt, the output is the base layer plus the copies in
// the range; left out, the base layer exactly.

// The layout of the base set's four bands in a subframe of S bins, and the copy source each band
// takes: the nearest the band's window can name to a fixed fraction of it.
WmaFexParamSet pathBSetOf(int32_t version) {
    WmaFexParamSet set = baseSetOf(version);
    set.startHz = 6000;  // even a subframe of 64 has room below for the widest band's source
    return set;
}

test::FexBandLayout pathBLayoutOf(int32_t version, int32_t S) {
    const WmaFexParamSet set = pathBSetOf(version);
    return test::fexBandLayout(S, set.startHz, set.endHz, 44100, set.bandCount);
}

constexpr double kSourceFractions[4] = {0.6, 0.25, 0.9, 0.1};

std::vector<int32_t> sourcesOf(const test::FexBandLayout& layout, int32_t widthRule) {
    std::vector<int32_t> sources;
    for (size_t l = 0; l < layout.widths.size(); ++l)
        sources.push_back(
            test::reachableSource(test::fexSourceCode(layout.rangeStart, layout.widths[l], 32, widthRule),
                                  kSourceFractions[l % 4]));
    return sources;
}

bool writePathBStream(int32_t version, uint32_t seed, test::ProStream& out, std::string& error,
                      int32_t firstValue = 6) {
    const StreamCase c{"path_b", version, seed};
    const test::ProStreamParams p = paramsOf(c);
    test::ProStream plain;
    if (!test::writeProStream(p, plain, error)) return false;
    std::vector<test::ProFrame> frames = plain.frames;
    const WmaFexHeaderInputs in = inputsOf(version);
    const WmaFexParamSet set = pathBSetOf(version);
    const test::StandInFexTables& t = fexStreamStandIns().fex;
    try {
        for (test::ProFrame& f : frames) {
            for (size_t k = 0; k < f.subframes.size(); ++k) {
                test::ProSubframe& sub = f.subframes[k];
                const test::FexBandLayout layout = pathBLayoutOf(version, sub.size);
                for (test::ProChannel& ch : sub.channels)
                    for (size_t i = static_cast<size_t>(layout.rangeStart); i < ch.levels.size(); ++i)
                        ch.levels[i] = 0;
                WmaBitWriter w;
                if (k == 0) {
                    test::ExtFrameHeader header;
                    header.fex = true;
                    header.pendingA = version >= 3 ? 0 : -1;
                    test::putFrameHeader(w, header);
                    if (version >= 3)
                        test::putFullSetV3(w, in, false, set);
                    else
                        test::putBaseSetV2(w, in, set);
                    test::ExtTileHeader tile;
                    tile.stepsDone = true;
                    test::putTileHeader(w, tile);
                }
                w.putBit(1);              // tile data
                if (k == 0) w.putBit(0);  // no new parts this frame
                if (version < 3) {
                    w.putBit(0);  // not a holes-only subframe
                    test::putPairCode(w, in, 4, 4);
                }
                test::putScaleValuesPlain(w, t, {{kWmaFexGroupFirstTable, {firstValue, -2, -2, -2}}}, false);
                const std::vector<int32_t> sources = sourcesOf(layout, set.channelOptionB);
                for (size_t l = 0; l < sources.size(); ++l)
                    test::putSource(
                        w, test::fexSourceCode(layout.rangeStart, layout.widths[l], 32, set.channelOptionB),
                        sources[l]);
                sub.extensionData = fexStreamBitsOf(w);
                sub.extensionBits = static_cast<int32_t>(sub.extensionData.size());
            }
        }
    } catch (const test::FexWriteError& e) {
        error = e.what();
        return false;
    }
    return test::writeProFrames(p, std::move(frames), out, error);
}

// A double-precision model of copy bands rebuilt from `before` (fraction bits `fracBits`): the base
// energy index is the level in dB of the bins just below the range (the first band's width repeated up
// to at least 10 bins), rounded, 0 when negative; band m's level is that index plus the running sum of
// the written values up to m, in dB; each band copies its source scaled to that RMS. Returns the
// largest error of a band relative to its level; `why` names the first band off by more than `limit`.
double copyBandError(const std::vector<int32_t>& before, const std::vector<int32_t>& after,
                     const test::FexBandLayout& layout, const std::vector<int32_t>& sources,
                     const std::vector<int32_t>& values, int32_t fracBits, double limit, std::string& why) {
    const double unit = std::ldexp(1.0, fracBits);
    const auto rmsOf = [&](int32_t from, int32_t n) {
        double e = 0;
        for (int32_t i = 0; i < n; ++i)
            e += static_cast<double>(before[static_cast<size_t>(from + i)]) *
                 before[static_cast<size_t>(from + i)];
        return std::sqrt(e / std::max(n, 1));
    };
    const int32_t w0 = layout.widths.at(0);
    const int32_t n = std::min(w0 >= 10 ? w0 : (10 + w0 - 1) / w0 * w0, layout.rangeStart);
    const double r = rmsOf(layout.rangeStart - n, n) / unit;
    const double level = r > 0 ? 20 * std::log10(r) : 0;
    int32_t index = level >= 0 ? static_cast<int32_t>(std::floor(level + 0.5)) : 0;
    double worst = 0;
    for (size_t m = 0; m < layout.widths.size(); ++m) {
        index += values.at(m);
        const double target = std::pow(10.0, index / 20.0) * unit;
        const int32_t start = layout.startOf(m);
        const int32_t width = layout.widths[m];
        const double sourceRms = rmsOf(sources.at(m), width);
        double e = 0;
        for (int32_t i = 0; i < width; ++i) {
            const double want = before[static_cast<size_t>(sources[m] + i)] * target / sourceRms;
            const double d = after[static_cast<size_t>(start + i)] - want;
            e += d * d;
        }
        const double error = std::sqrt(e / width) / target;
        if (error > limit && why.empty())
            why = "band " + std::to_string(m) + " at " + std::to_string(start) + " off by " +
                  std::to_string(error);
        worst = std::max(worst, error);
    }
    return worst;
}

// The base path's tile decoding with each channel's spectrum kept before and after it, and the
// spectrum's fraction bits before and after (a band too loud for them lowers the whole channel).
struct BaseRebuild {
    int32_t size = 0;
    int32_t fracBits = 0;
    int32_t fracBitsAfter = 0;
    int32_t rc = 0;
    std::vector<int32_t> before, after;
};
std::vector<BaseRebuild>* gBaseRebuilds = nullptr;

int32_t recordingDecodeTile(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    if (wma_ext(audio).fex == nullptr || wma_ext(audio).fex->fromBase != 0 || audio.subframeChannelCount < 1)
        return wma_fex_decode_tile(context);
    const WmaChannelState& ch = audio.channelStates[audio.subframeChannels.data()[0]];
    BaseRebuild r;
    r.size = ch.subframeSize;
    r.fracBits = ch.accumulatedShift - ch.stepHeadroom;
    r.before.assign(ch.coefficients, ch.coefficients + r.size);
    r.rc = wma_fex_decode_tile(context);
    r.after.assign(ch.coefficients, ch.coefficients + r.size);
    r.fracBitsAfter = ch.accumulatedShift - ch.stepHeadroom;
    const int32_t rc = r.rc;
    if (gBaseRebuilds != nullptr) gBaseRebuilds->push_back(std::move(r));
    return rc;
}

class WmaFexPathBStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(WmaFexPathBStream, ScaleValuesAndCopyBandsRebuildTheRange) {
    const int32_t version = GetParam().version;
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writePathBStream(version, GetParam().seed, stream, error)) << error;
    const Decoded base = decodeWith(stream, nullptr);
    for (int32_t rc : base.results) ASSERT_EQ(rc, kWmaOk);
    ASSERT_GT(base.pcm.frames(), 6 * 2048);
    const Decoded skipped = decodeWith(stream, &fexStreamStandIns().set, 1);
    for (int32_t rc : skipped.results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    EXPECT_EQ(skipped.pcm.samples, base.pcm.samples);
    const Decoded ours = decodeWith(stream, &fexStreamStandIns().set);
    for (int32_t rc : ours.results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    ASSERT_EQ(ours.pcm.frames(), base.pcm.frames());
    std::vector<double> added(base.pcm.samples.size()), low(base.pcm.samples.size());
    for (size_t i = 0; i < added.size(); ++i) {
        added[i] = ours.pcm.samples[i] - base.pcm.samples[i];
        low[i] = base.pcm.samples[i];
    }
    // The copies land between the start (5 kHz) and the end (19.5 kHz): nothing above 0.9 Nyquist.
    EXPECT_GT(energyAbove(added, 0.26), 0.99);
    EXPECT_LT(energyAbove(added, 0.93), 0.001);
    EXPECT_LT(energyAbove(low, 0.28), 0.001);

    // Scale values in 1 dB steps: a first value 6 higher makes every band 6 dB louder.
    test::ProStream louder;
    ASSERT_TRUE(writePathBStream(version, GetParam().seed, louder, error, 12)) << error;
    const Decoded loud = decodeWith(louder, &fexStreamStandIns().set);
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

// Every subframe's bands against the model: the base set's layout in the subframe, each band's copy
// source from its window, its level from the scale values on from the base energy index.
TEST_P(WmaFexPathBStream, EveryBandIsTheCopyItNames) {
    const int32_t version = GetParam().version;
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writePathBStream(version, GetParam().seed, stream, error)) << error;
    std::vector<BaseRebuild> rebuilds;
    gBaseRebuilds = &rebuilds;
    Decoded d;
    const auto prepare = [](test::CoreRig& rig) {
        wma_ext(*rig.audio()).extSlots.fexDecodeTile = recordingDecodeTile;
    };
    EXPECT_TRUE(test::decodeCore(stream, &fexStreamStandIns().set, d.pcm, d.results, error, {true, prepare}))
        << error;
    gBaseRebuilds = nullptr;
    for (int32_t rc : d.results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    ASSERT_GE(rebuilds.size(), 10u);
    for (const BaseRebuild& r : rebuilds) {
        SCOPED_TRACE("subframe of " + std::to_string(r.size));
        ASSERT_EQ(r.rc, kWmaOk);
        const test::FexBandLayout layout = pathBLayoutOf(version, r.size);
        // A lowered channel is compared in the fraction bits it had.
        const int32_t lowered = r.fracBits - r.fracBitsAfter;
        ASSERT_GE(lowered, 0);
        ASSERT_LT(lowered, 8);
        std::vector<int32_t> after = r.after, below(r.before.begin(), r.before.begin() + layout.rangeStart);
        for (int32_t& v : after) v *= 1 << lowered;
        for (int32_t& v : below) v >>= lowered;
        std::string why;
        EXPECT_LT(
            copyBandError(r.before, after, layout, sourcesOf(layout, pathBSetOf(version).channelOptionB),
                          {6, -2, -2, -2}, r.fracBits, 0.01, why),
            0.01)
            << why;
        EXPECT_TRUE(std::equal(below.begin(), below.end(), r.after.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, WmaFexPathBStream,
                         ::testing::Values(StreamCase{"version2", 2, 96}, StreamCase{"version3", 3, 97}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

// --- The tiled form (parameters per extension tile, from the tile ring)
// -------------------------------------

// Mode 2 or 3 with the tiled frequency extension and the ring of four equal tiles a frame: the frame
// header in the first subframe (no base-path extension), the tile header with the whole tile set in
// the last, whose tile flags then say that no tile of the frame carries parameters ("1 00": the range
// form skipping every waiting tile).
constexpr uint16_t kRingOptions = 0x2 | (7u << 3) | (2u << 10);

// Parameters the first waiting tile of some frames carries (the frame's other tiles, and every tile of
// the other frames, are skipped): per band of the tile set's layout where its copy source lies in its
// window, and per carrying frame the band values (steps on from the base energy index, 1 dB each).
struct RingTileParams {
    std::vector<double> sources;               // where in each band's window the copy lies
    std::vector<std::vector<int32_t>> values;  // per carrying frame, in order
    std::vector<size_t> carrying{0};           // the frames whose first waiting tile has parameters
    int32_t carryIndex(size_t frame) const {
        for (size_t i = 0; i < carrying.size(); ++i)
            if (carrying[i] == frame) return static_cast<int32_t>(i);
        return -1;
    }
};

// The ring's largest parameter age for these options.
constexpr int32_t kRingMaxAge = 16;

// The tile set's layout in a tile of S bins.
test::FexBandLayout ringLayoutOf(int32_t version, int32_t S) {
    const WmaFexParamSet set = baseSetOf(version);
    return test::fexBandLayout(S, 6000, set.endHz, 44100, set.bandCount);
}

test::FexSourceCode ringSourceCode(int32_t version, const test::FexBandLayout& layout, size_t band) {
    return test::fexSourceCode(layout.rangeStart, layout.widths.at(band), 32,
                               baseSetOf(version).channelOptionB);
}

// The copy sources of a tile of S bins: the nearest each band's window can name to the fraction the
// case gives.
std::vector<int32_t> ringSourcesOf(int32_t version, int32_t S, const RingTileParams& t) {
    const test::FexBandLayout layout = ringLayoutOf(version, S);
    std::vector<int32_t> out;
    for (size_t l = 0; l < layout.widths.size(); ++l)
        out.push_back(test::reachableSource(ringSourceCode(version, layout, l), t.sources.at(l)));
    return out;
}

// After the tile flags: the tile set's update (nothing new; version 2: no start delta), then the first
// waiting tile's one channel: its band values (no first values), its counter (2: the frame's step and
// the ring's rebuild of the tile each count one, so that a later frame with parameters codes them
// anew) and each band's source (every band a copy by the preset row, no other field sent).
void putRingTileParams(WmaBitWriter& w, int32_t version, int32_t S, const RingTileParams& t,
                       const std::vector<int32_t>& values) {
    w.putBit(0);
    if (version < 3) w.putBit(0);
    test::putScaleValuesPlain(w, fexStreamStandIns().fex, {{kWmaFexGroupFirstTable, values}}, false);
    test::putChannelCounter(w, 2, kRingMaxAge);
    const test::FexBandLayout layout = ringLayoutOf(version, S);
    const std::vector<int32_t> sources = ringSourcesOf(version, S, t);
    for (size_t l = 0; l < sources.size(); ++l)
        test::putSource(w, ringSourceCode(version, layout, l), sources[l]);
}

bool writeTiledStream(const StreamCase& c, test::ProStream& out, std::string& error, int32_t endHz = 0,
                      const RingTileParams* tileParams = nullptr, int32_t tileSize = 0) {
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
    for (size_t j = 0; j < frames.size(); ++j) {
        test::ProFrame& f = frames[j];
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
        const int32_t carried = tileParams != nullptr ? tileParams->carryIndex(j) : -1;
        const bool carries = carried >= 0;
        if (carries) {
            flags.form = test::FexTileFlagsCode::Form::kCounted;
            flags.e = 1;
            flags.d = 1;
        }
        test::putTileFlags(last, flags);
        if (carries) {
            try {
                putRingTileParams(last, c.version, tileSize, *tileParams,
                                  tileParams->values.at(static_cast<size_t>(carried)));
            } catch (const test::FexWriteError& e) {
                error = e.what();
                return false;
            }
        }
        for (test::ProSubframe& s : f.subframes) s.extensionData.clear();
        if (f.subframes.size() == 1) {
            const std::vector<uint8_t> tail = fexStreamBitsOf(last);
            std::vector<uint8_t> bits = fexStreamBitsOf(first);
            bits.insert(bits.end(), tail.begin(), tail.end());
            f.subframes.front().extensionData = bits;
        } else {
            f.subframes.front().extensionData = fexStreamBitsOf(first);
            f.subframes.back().extensionData = fexStreamBitsOf(last);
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
    const Decoded ours = decodeWith(stream, &fexStreamStandIns().set);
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
    ASSERT_TRUE(test::walkStream(damaged.head, damaged.bytes, walk, error, &fexStreamStandIns().set))
        << error;
    EXPECT_FALSE(walk.refused.empty());
    for (int32_t rc : walk.refused) EXPECT_TRUE(rc == kWmaFail || rc == kWmaBadData) << std::hex << rc;
}

// What the ring's rebuild of each tile channel saw and made: the tile's spectrum as it came, the same
// after the rebuild, and the layout stored in the tile's record.
struct TileRebuild {
    int32_t size = 0;
    int32_t start = 0;
    int32_t indexInFrame = 0;
    uint32_t flags = 0;
    int32_t rc = 0;
    int32_t rangeStart = 0;
    std::vector<int32_t> widths;
    std::vector<int32_t> before, after;
};
std::vector<TileRebuild>* gRebuilds = nullptr;

int32_t recordingTileChannel(WmaChannelState& channel, WmaAudioObject& audio, int32_t index, WmaExtTile& tile,
                             int32_t* buffer, int32_t* base, int32_t* copy) {
    TileRebuild r;
    r.size = tile.size;
    r.start = tile.start;
    r.indexInFrame = tile.indexInFrame;
    r.before.assign(buffer, buffer + std::max(tile.size, 0));
    r.rc = wma_fex_tile_channel(channel, audio, index, tile, buffer, base, copy);
    r.flags = tile.flags;
    r.after.assign(buffer, buffer + std::max(tile.size, 0));
    if (tile.fexParams != nullptr) {
        r.rangeStart = tile.fexParams->rangeStart;
        if (tile.fexParams->subBandWidths != nullptr)
            r.widths.assign(tile.fexParams->subBandWidths,
                            tile.fexParams->subBandWidths + std::max(tile.fexParams->subBandCount, 0));
    }
    if (gRebuilds != nullptr) gRebuilds->push_back(std::move(r));
    return r.rc;
}

struct RingDecoded {
    Decoded decoded;
    std::vector<TileRebuild> rebuilds;
    test::Walk walk;
    int32_t guardBits = 0;
};

RingDecoded decodeRing(const test::ProStream& stream) {
    RingDecoded r;
    std::string error;
    EXPECT_TRUE(test::walkStream(stream.head, stream.bytes, r.walk, error, &fexStreamStandIns().set))
        << error;
    gRebuilds = &r.rebuilds;
    int32_t* guard = &r.guardBits;
    const auto prepare = [guard](test::CoreRig& rig) {
        wma_ext(*rig.audio()).extSlots.fexTileChannel = recordingTileChannel;
        *guard = rig.audio()->coefficientGuardBits;
    };
    EXPECT_TRUE(test::decodeCore(stream, &fexStreamStandIns().set, r.decoded.pcm, r.decoded.results, error,
                                 {true, prepare}))
        << error;
    gRebuilds = nullptr;
    return r;
}

RingTileParams ringParams() {
    RingTileParams t;
    t.sources = {0.6, 0.25, 0.9, 0.1};
    t.values = {{6, -2, -3, -1}, {9, -1, -3, -2}};
    return t;
}

constexpr int32_t kRingTileSize = 512;  // four equal tiles a frame of 2048

class WmaFexRingStream : public ::testing::TestWithParam<StreamCase> {};

// The first frame's flags give its first waiting tile parameters and skip the rest; later frames skip
// every tile. The ring rebuilds exactly that tile (the stream's first, which reaches before the first
// frame), with the tile set's layout in the tile's 512 bins, and each band is its copy source scaled to
// the level its value names (1 dB steps on from the base energy index below the range): the model's
// bands within 1%, nothing above the range's end, the bins below the range as they came.
TEST_P(WmaFexRingStream, TheTileWithParametersRebuildsTheBandsTheyName) {
    const StreamCase& c = GetParam();
    const RingTileParams t = ringParams();
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeTiledStream(c, stream, error, 0, &t, kRingTileSize)) << error;
    const RingDecoded r = decodeRing(stream);
    EXPECT_TRUE(r.walk.refused.empty());
    for (int32_t rc : r.decoded.results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    ASSERT_EQ(r.rebuilds.size(), 1u) << "only the tile with parameters is rebuilt";
    const TileRebuild& tile = r.rebuilds.front();
    EXPECT_EQ(tile.rc, kWmaOk);
    EXPECT_EQ(tile.indexInFrame, 0);
    EXPECT_LT(tile.start, 0) << "the stream's first tile";
    ASSERT_EQ(tile.size, kRingTileSize);
    const test::FexBandLayout layout = ringLayoutOf(c.version, kRingTileSize);
    EXPECT_EQ(tile.rangeStart, layout.rangeStart);
    EXPECT_EQ(tile.widths, layout.widths);
    std::string why;
    EXPECT_LT(copyBandError(tile.before, tile.after, layout, ringSourcesOf(c.version, kRingTileSize, t),
                            t.values[0], r.guardBits, 0.01, why),
              0.01)
        << why;
    EXPECT_TRUE(std::equal(tile.before.begin(), tile.before.begin() + layout.rangeStart, tile.after.begin()));
    EXPECT_TRUE(std::all_of(tile.after.begin() + layout.rangeEnd, tile.after.end(),
                            [](int32_t v) { return v == 0; }));
}

// Writes a ring stream whose tiles carry the given parameters and decodes it: every frame decodes,
// no tile is refused, and nothing is lost against the base layer.
void expectEveryTileTaken(const StreamCase& c, const RingTileParams& t) {
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeTiledStream(c, stream, error, 0, &t, kRingTileSize)) << error;
    const RingDecoded r = decodeRing(stream);
    EXPECT_TRUE(r.walk.refused.empty());
    for (int32_t rc : r.decoded.results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    ASSERT_FALSE(r.rebuilds.empty());
    for (const TileRebuild& tile : r.rebuilds) EXPECT_EQ(tile.rc, kWmaOk);
    const Decoded base = decodeWith(stream, nullptr);
    EXPECT_GE(r.decoded.pcm.frames(), base.pcm.frames() - 64);
}

// Parameters again two frames later, after a frame whose tiles were all skipped (and cleared): the
// later tile still finds its band values' store, every frame decodes and nothing is refused.
TEST_P(WmaFexRingStream, ParametersAfterSkippedTilesAreTaken) {
    RingTileParams t = ringParams();
    t.carrying = {0, 2};
    expectEveryTileTaken(GetParam(), t);
}

// Parameters in four frames running: each frame's update header starts every channel's counter
// anew, so each carrying tile codes its counter and the decode stays in step with the bits.
TEST_P(WmaFexRingStream, ParametersInConsecutiveFramesAreTaken) {
    RingTileParams t = ringParams();
    t.carrying = {0, 1, 2, 3};
    t.values = {{6, -2, -3, -1}, {9, -1, -3, -2}, {4, 1, -2, -1}, {7, -3, 2, -2}};
    expectEveryTileTaken(GetParam(), t);
}

INSTANTIATE_TEST_SUITE_P(Versions, WmaFexRingStream,
                         ::testing::Values(StreamCase{"version2", 2, 84}, StreamCase{"version3", 3, 85}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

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
    {"path_b_tiles", [](test::ProStream& o, std::string& e) { return writePathBStream(2, 97, o, e); }},
    {"path_b_tiles_v3", [](test::ProStream& o, std::string& e) { return writePathBStream(3, 99, o, e); }},
    {"ring_tile_parameters_v2",
     [](test::ProStream& o, std::string& e) {
         RingTileParams t = ringParams();
         t.carrying = {0, 2};
         return writeTiledStream({"v2", 2, 88}, o, e, 0, &t, kRingTileSize);
     }},
    {"ring_tile_parameters_v3",
     [](test::ProStream& o, std::string& e) {
         RingTileParams t = ringParams();
         t.carrying = {0, 2};
         return writeTiledStream({"v3", 3, 89}, o, e, 0, &t, kRingTileSize);
     }},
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
        ASSERT_TRUE(decodeOwn(mutated, &fexStreamStandIns().set, out, results, error))
            << error << " round " << round;
        for (int32_t rc : results) EXPECT_TRUE(rc == kWmaOk || rc < 0) << std::hex << rc;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaFexStreamMutation, ::testing::ValuesIn(kMutationCases),
                         [](const ::testing::TestParamInfo<MutationCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace codecpack::wma
