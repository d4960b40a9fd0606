// Decoding of one frequency-extension tile on a real decoder's state, with hand-built extension bits
// and stand-in gain codes: the first-form header field by field, its powers at the limit, the band
// walk of version 1 against a double-precision model, a band too loud for its block, the rebuild left
// out, the second form refusing half blocks, and every cut and flipped bit of a tile refused cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaExtTestRig.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexApply.h"
#include "WmaFexConfig.h"
#include "WmaFexInit.h"
#include "WmaFexMasks.h"
#include "WmaFexPrepare.h"
#include "WmaFexTile.h"
#include "WmaFexWalk.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

using test::StandInCode;
using test::WmaBitWriter;

constexpr int32_t kSize = 256;         // subframe size
constexpr int32_t kCoded = 128;        // coded coefficients
constexpr int32_t kShift = 12;         // fraction bits of the decoded coefficients
constexpr int32_t kFexTileGuard = 64;  // words on each side of a channel's spectrum that must stay untouched
constexpr int32_t kCanary = 0x5A5A5A5A;
// Extension modes by the top bits of the advanced options.
constexpr uint16_t kMode1 = 0x8000;
constexpr uint16_t kMode2 = 0x2000;

// A decoder in an extension mode with two channels in one subframe of kSize coefficients, kCoded of
// them decoded, stand-in gain codes and a test noise table; the tile's bits go to the second reader.
struct TileRig {
    explicit TileRig(uint16_t options = kMode1)
        : gainAbsolute(test::flatLengths(160)),
          gainDifferential(test::flatLengths(112)),
          noise(test::fexTestNoise()) {
        test::ProStreamParams params;
        test::FormatParams format = test::proFormat(params);
        format.advancedOptions = options;
        rig = std::make_unique<test::CoreRig>(format);
        EXPECT_EQ(rig->build(), kWmaOk);
        context = rig->context();
        audio = rig->audio();
        fex = wma_ext(*audio).fex.get();
        tables = *context->tables;
        fexTables.gainAbsolute = gainAbsolute.table();
        fexTables.gainDifferential = gainDifferential.table();
        tables.frequencyExtension = &fexTables;
        context->tables = &tables;
        fex->noiseTable = noise.data();
        for (int32_t c = 0; c < 2; ++c) {
            store[c].assign(kSize + 2 * kFexTileGuard, kCanary);
            uint32_t s = 77u + static_cast<uint32_t>(c);
            for (int32_t i = 0; i < kSize; ++i) {
                s = s * 1664525u + 1013904223u;
                spectrum(c)[i] = i < kCoded ? static_cast<int32_t>(s >> 12) - (1 << 19) : 0;
            }
        }
        original[0] = std::vector<int32_t>(spectrum(0), spectrum(0) + kSize);
        original[1] = std::vector<int32_t>(spectrum(1), spectrum(1) + kSize);
        audio->subframeChannelCount = 2;
        audio->highCutoff = kSize;
        audio->codedLimit = kCoded;
        for (int32_t c = 0; c < 2; ++c) {
            audio->subframeChannels.data()[c] = static_cast<int16_t>(c);
            WmaChannelState& ch = audio->channelStates[c];
            ch.subframeSize = kSize;
            ch.coded = 1;
            ch.codedLength = kCoded;
            ch.coefficients = spectrum(c);
            ch.accumulatedShift = kShift;
            ch.stepHeadroom = 0;
        }
        fex_frame_reset(*audio);
        fex->layoutVersion = 0;
        fex_list_coded_channels(*audio);
    }

    int32_t* spectrum(int32_t c) { return store[c].data() + kFexTileGuard; }

    void feed(const std::vector<uint8_t>& data, int32_t bits) {
        bytes = data;
        bytes.resize(bytes.size() + 8, 0);
        context->secondBitReader = std::make_unique<WmaBitReader>();
        WmaBitReader& r = *context->secondBitReader;
        wma_bits_init(r, context, *audio);
        r.cursor = r.dataStart = bytes.data();
        r.bytesLeft = r.dataLength = static_cast<uint32_t>(data.size());
        r.endOfInput = 1;
        audio->extensionBitLength = bits;
    }
    void feed(const WmaBitWriter& w) { feed(w.bytes(), static_cast<int32_t>(w.bitCount())); }
    int32_t decode(const WmaBitWriter& w) {
        feed(w);
        return wma_fex_decode_tile(*context);
    }
    int32_t consumed() const {
        const WmaBitReader& r = *context->secondBitReader;
        return static_cast<int32_t>(8 * (r.cursor - r.dataStart)) - static_cast<int32_t>(r.cacheBits);
    }
    bool guardsIntact() const {
        for (const auto& s : store)
            for (int32_t i = 0; i < kFexTileGuard; ++i)
                if (s[static_cast<size_t>(i)] != kCanary ||
                    s[s.size() - 1 - static_cast<size_t>(i)] != kCanary)
                    return false;
        return true;
    }
    int32_t* record(int32_t c) {
        return audio->channelExtRecords.data() + static_cast<size_t>(c) * kWmaExtRecordWords;
    }

    // Gain codes as the stand-in tables spell them: the absolute index 2v + 1, and a step of `delta`
    // (2 modulo 4) from the previous index; each value a raw field or a symbol, then the extra bits.
    void absoluteGain(WmaBitWriter& w, int32_t index) const {
        gainCode(w, gainAbsolute, 16, 4, (index - 1) / 2);
    }
    void gainStep(WmaBitWriter& w, int32_t delta) const {
        gainCode(w, gainDifferential, 64, 6, ((delta - 2) / 2 + fex->gainIndexLimit) / 2);
    }
    void gainCode(WmaBitWriter& w, const StandInCode& code, int32_t a, int32_t raw, int32_t value) const {
        const int32_t e = fex->gainExtraBits;
        const int32_t v = value >> e;
        if (v < (1 << raw)) {
            w.put(code.code(0), code.length(0));
            w.put(static_cast<uint32_t>(v), raw);
        } else if (v >= 170) {
            // The escape: 170 plus six bits.
            w.put(code.code(170 - (a - 1)), code.length(170 - (a - 1)));
            w.put(static_cast<uint32_t>(v - 170), 6);
        } else {
            w.put(code.code(v - (a - 1)), code.length(v - (a - 1)));
        }
        if (e > 0) w.put(static_cast<uint32_t>(value & ((1 << e) - 1)), e);
    }

    StandInCode gainAbsolute;
    StandInCode gainDifferential;
    std::vector<int32_t> noise;
    std::unique_ptr<test::CoreRig> rig;
    WmaDecoderContext* context = nullptr;
    WmaAudioObject* audio = nullptr;
    WmaFexState* fex = nullptr;
    WmaTableSet tables;
    WmaFexCodeTables fexTables;
    std::vector<int32_t> store[2];
    std::vector<int32_t> original[2];
    std::vector<uint8_t> bytes;
};

// The version-1 tile header of the worked stream: the last range code (21769 Hz at 44.1 kHz), channels apart,
// powers 1 and 1, no half blocks, channel 0 with a coded sign, both starts coded (3-bit code 4: band 64 of
// 128, bin 128), region code 0, one group of two bands that both channels join.
void header(WmaBitWriter& w, const WmaFexState& fex, const std::string& gainPower = "0", int32_t split = 0) {
    w.put((1u << fex.fexStartCodeBits) - 1, fex.fexStartCodeBits);
    w.put(0, 1);  // each channel its own parameters
    for (char c : gainPower) w.put(c == '1' ? 1u : 0u, 1);
    w.put(0, 1);  // range power 1
    w.put(static_cast<uint32_t>(split), 1);
    w.put(0b001, 3);                 // channel 0: scale, mode, sign flags
    w.put(0b000, 3);                 // channel 1
    w.put(0, 2);                     // option A
    w.put(0, 2);                     // the two tile options
    w.put(0, 1);                     // channel 0 start coded
    w.put(0, 1);                     // channel 1 start coded
    w.put(4, 3);                     // start band
    w.put(0, 2);                     // region code
    w.put(0, 2);                     // group: layout flags
    w.put(1, fex.fexBandCountBits);  // two bands
    w.put(1, 1);                     // all channels join
}

// Source positions of kinds 0 (copy, window [0, 128 - width]) and 1 (noise, [0, 255]) as 5-bit indexes
// of 16 levels (4 bits).
struct Bands {
    int32_t copyIndex = 5;
    int32_t noiseIndex = 9;
    int32_t noiseIndex1 = 3;
    // Gain indexes: the tile's first, then steps to channel 0's band 1 (7), channel 1's band 0 (0:
    // below the significance threshold, so no mode) and its band 1 (10).
    int32_t firstIndex = 9;
    int32_t steps[3] = {-2, -10, 10};
};

// A tile header for two bands from bin 128 (with the one-set-for-all bit when `sharedBit`; a tile
// with one channel taking part has none), then the first channel's bands: a copy band (mode 0,
// sign -1) at gain index 9 and a noise band (mode 1, sign +1) at 7.
void putTwoBandTile(TileRig& r, WmaBitWriter& w, const Bands& b, bool sharedBit) {
    w.put((1u << r.fex->fexStartCodeBits) - 1, r.fex->fexStartCodeBits);
    if (sharedBit) w.put(1, 1);  // one set for all
    w.put(0, 2);                 // powers 1 and 1
    w.put(0, 1);                 // whole block
    w.put(0b001, 3);             // the sign is coded
    w.put(0, 4);                 // option A, tile options
    w.put(0, 1);                 // start coded
    w.put(4, 3);                 // start band: bin 128
    w.put(0, 2);                 // region code
    w.put(0, 2);                 // layout flags
    w.put(1, r.fex->fexBandCountBits);
    r.absoluteGain(w, 9);
    w.put(0, 1);  // mode 0
    w.put(0, 2);  // shared option
    w.put(1, 1);  // sign -1
    w.put(static_cast<uint32_t>(b.copyIndex), 4);
    r.gainStep(w, -2);  // 7
    w.put(1, 1);        // mode 1
    w.put(0, 1);        // sign +1
    w.put(static_cast<uint32_t>(b.noiseIndex), 4);
}

// The tile's bands after the header: channel 0 copies band 0 (sign flipped) and fills band 1 with
// noise; channel 1's band 0 is too quiet to carry a mode, its band 1 is noise.
void bands(const TileRig& r, WmaBitWriter& w, const Bands& b) {
    r.absoluteGain(w, b.firstIndex);
    w.put(0, 1);  // mode 0
    w.put(0, 2);  // the shared option of the first copy band
    w.put(1, 1);  // sign -1
    w.put(static_cast<uint32_t>(b.copyIndex), 4);
    r.gainStep(w, b.steps[0]);
    w.put(1, 1);  // mode 1
    w.put(0, 1);  // sign +1
    w.put(static_cast<uint32_t>(b.noiseIndex), 4);
    r.gainStep(w, b.steps[1]);  // channel 1 steps from the tile's first index
    r.gainStep(w, b.steps[2]);
    w.put(1, 1);  // mode 1
    w.put(static_cast<uint32_t>(b.noiseIndex1), 4);
}

double gainOf(WmaFraction f) { return std::ldexp(static_cast<double>(f.mantissa), -f.fracBits); }

// The model of a band fill: the source scaled so the band's level (RMS, in real units) is the band's
// gain, with its sign.
std::vector<double> modelBand(const int32_t* source, int32_t sourceBits, int32_t width, double gain,
                              int32_t sign, int32_t destBits) {
    double energy = 0;
    for (int32_t i = 0; i < width; ++i)
        energy += std::ldexp(static_cast<double>(source[i]), -sourceBits) *
                  std::ldexp(static_cast<double>(source[i]), -sourceBits);
    const double rms = std::sqrt(energy / width);
    std::vector<double> out(static_cast<size_t>(width));
    for (int32_t i = 0; i < width; ++i)
        out[static_cast<size_t>(i)] =
            std::ldexp(sign * std::ldexp(static_cast<double>(source[i]), -sourceBits) * gain / rms, destBits);
    return out;
}

void expectBand(const int32_t* got, const std::vector<double>& want, const std::string& what) {
    double level = 0;
    for (double v : want) level = std::max(level, std::fabs(v));
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 2.0 + 2e-3 * level) << what << " at " << i;
}

TEST(WmaFexTile, FirstFormHeaderFieldByField) {
    TileRig r;
    WmaBitWriter w;
    header(w, *r.fex);
    r.feed(w);
    ASSERT_EQ(wma_fex_read_tile_header(*r.context, kSize), kWmaOk);
    EXPECT_EQ(r.consumed(), static_cast<int32_t>(w.bitCount()));
    const WmaFexState& fex = *r.fex;
    EXPECT_EQ(fex.fexStartCodeBits, 5);
    // The last of 32 steps from 4 kHz: 4000 + (63 x 18051 + 32) / 64.
    EXPECT_EQ(fex.limits.rangeEndHz, 21769);
    EXPECT_EQ(fex.tile.rangeEnd, 252);  // 256 x 21769 / 22050
    EXPECT_EQ(fex.tile.rangeEndFull, 252);
    EXPECT_EQ(fex.bands.rangeEnd, 252);
    EXPECT_EQ(fex.limits.allChannelsTakePart, 0);
    EXPECT_EQ(fex.tile.codedChannels, 2);
    EXPECT_EQ(fex.gainCount, 1);
    EXPECT_EQ(fex.rangeCount, 1);
    EXPECT_EQ(fex.splitTransform, 0);
    EXPECT_EQ(fex.tile.blockCount, 1);
    EXPECT_EQ(fex.extensionEnd, kSize);
    EXPECT_EQ(fex.limits.defaultStart, 128);  // band 64 of 128 over 256 bins
    EXPECT_EQ(fex.regionRunSet, 1);
    EXPECT_EQ(fex.bands.regionMinRun, 1);
    EXPECT_EQ(fex.fexConfigPending, 0);
    EXPECT_EQ(r.record(0)[kWmaExtWordSignFlag], 1);
    EXPECT_EQ(r.record(1)[kWmaExtWordSignFlag], 0);
    EXPECT_EQ(r.record(0)[kWmaExtWordStartFromBase], 0);
    EXPECT_EQ(r.record(0)[kWmaExtWordBandCount], 2);
    EXPECT_EQ(r.record(1)[kWmaExtWordBandCount], 2);
    EXPECT_EQ(r.record(1)[kWmaExtWordMultiplierRow], 0);
}

// One set of flags for all channels, a start kept from the base with the holes-only switch, option
// A 2 (own start), and the half blocks: the shared fields land in every record and the range end halves.
TEST(WmaFexTile, SharedHeaderWithHalfBlocks) {
    TileRig r;
    WmaBitWriter w;
    w.put((1u << r.fex->fexStartCodeBits) - 1, r.fex->fexStartCodeBits);
    w.put(1, 1);                            // one set for all
    w.put(0b10, 2);                         // gain power 2
    w.put(0b110, 3);                        // range power 4
    w.put(1, 1);                            // half blocks
    w.put(0b110, 3);                        // scale and mode flags
    w.put(1, 1);                            // option C
    w.put(2, 2);                            // option D
    w.put(2, 2);                            // option A: own start
    w.put(0b01, 2);                         // tile options
    w.put(1, 1);                            // start from the base (own start mode: no holes bit)
    w.put(3, 2);                            // region code (option A 2)
    w.put(0b10, 2);                         // group: band-list flag
    w.put(4, r.fex->fexBandCountBits + 1);  // five bands
    r.feed(w);
    ASSERT_EQ(wma_fex_read_tile_header(*r.context, kSize), kWmaOk);
    EXPECT_EQ(r.consumed(), static_cast<int32_t>(w.bitCount()));
    const WmaFexState& fex = *r.fex;
    EXPECT_EQ(fex.limits.allChannelsTakePart, 1);
    EXPECT_EQ(fex.tile.codedChannels, 1);
    EXPECT_EQ(fex.gainCount, 2);
    EXPECT_EQ(fex.rangeCount, 4);
    EXPECT_EQ(fex.rangeLevels, 4 * 16);
    EXPECT_EQ(fex.tile.blockCount, 2);
    EXPECT_EQ(fex.extensionEnd, kSize / 2);
    EXPECT_EQ(fex.blockSize, kSize);
    EXPECT_EQ(fex.tile.rangeEndFull, 252);
    EXPECT_EQ(fex.tile.rangeEnd, 126);
    EXPECT_EQ(fex.ownStartMode, 1);
    EXPECT_EQ(fex.mirrorMode, 0);
    EXPECT_EQ(fex.tile.optionB, 1);
    EXPECT_EQ(fex.limits.regionRunCode, 3);
    // 450 Hz over 128 bins of 22050 Hz, at least 2.
    EXPECT_EQ(fex.bands.regionMinRun, 2);
    for (int32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(r.record(c)[kWmaExtWordScaleFlag], 1);
        EXPECT_EQ(r.record(c)[kWmaExtWordModeFlag], 1);
        EXPECT_EQ(r.record(c)[kWmaExtWordSignFlag], 0);
        EXPECT_EQ(r.record(c)[kWmaExtWordOptionC], 1);
        EXPECT_EQ(r.record(c)[kWmaExtWordOptionD], 2);
        EXPECT_EQ(r.record(c)[kWmaExtWordOptionA], 2);
        EXPECT_EQ(r.record(c)[kWmaExtWordStartFromBase], 1);
        EXPECT_EQ(r.record(c)[kWmaExtWordBandCount], 5);
    }
}

// The powers are unary: 19 ones give 2^19 and the header goes on; 20 ones are refused.
TEST(WmaFexTile, PowersAtTheirLimit) {
    struct Case {
        const char* name;
        std::string gainPower;
        int32_t rc;
        int32_t gainCount;
    };
    const Case cases[] = {
        {"2^19 accepted", std::string(19, '1') + "0", kWmaOk, 1 << 19},
        {"2^20 refused", std::string(20, '1') + "0", kWmaBadData, 0},
        {"2^1", "10", kWmaOk, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileRig r;
        WmaBitWriter w;
        header(w, *r.fex, c.gainPower);
        r.feed(w);
        EXPECT_EQ(wma_fex_read_tile_header(*r.context, kSize), c.rc);
        if (c.rc == kWmaOk) {
            EXPECT_EQ(r.fex->gainCount, c.gainCount);
            EXPECT_EQ(r.fex->gainIndexLimit, c.gainCount * 234);
            EXPECT_EQ(r.consumed(), static_cast<int32_t>(w.bitCount()));
        }
    }
}

// A version-1 tile end to end: every band of both channels against the double model of its fill,
// the coded coefficients and everything past the range left alone.
TEST(WmaFexTile, VersionOneTileMatchesTheModel) {
    TileRig r;
    WmaBitWriter w;
    header(w, *r.fex);
    const Bands b;
    bands(r, w, b);
    ASSERT_EQ(r.decode(w), kWmaOk);
    EXPECT_EQ(r.consumed(), static_cast<int32_t>(w.bitCount()));
    EXPECT_TRUE(r.guardsIntact());
    const WmaFexState& fex = *r.fex;
    ASSERT_EQ(fex.subBandCount, 2);
    ASSERT_EQ(fex.rangeStart, 128);
    const int32_t w0 = fex.subBandWidths[0];
    const int32_t w1 = fex.subBandWidths[1];
    ASSERT_EQ(128 + w0 + w1, 252);

    for (int32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const int32_t* s = r.spectrum(c);
        for (int32_t i = 0; i < kCoded; ++i) ASSERT_EQ(s[i], r.original[c][static_cast<size_t>(i)]) << i;
        for (int32_t i = 252; i < kSize; ++i) EXPECT_EQ(s[i], 0) << i;
    }
    // Slices of position 0 and 1 hold the decoded gains and fields.
    WmaChannelState& c0 = r.audio->channelStates[0];
    WmaChannelState& c1 = r.audio->channelStates[1];
    ASSERT_EQ(wma_fex_channel_slices(*r.audio, c0, 0), kWmaOk);
    ASSERT_EQ(wma_fex_channel_slices(*r.audio, c1, 1), kWmaOk);
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexGainIndex[0], 9);
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexGainIndex[1], 7);
    EXPECT_EQ(wma_ext_channel(*r.audio, c1).fexGainIndex[0], 0);
    EXPECT_EQ(wma_ext_channel(*r.audio, c1).fexGainIndex[1], 10);
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexBandMode[0], 0);
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexBandMode[1], 1);
    EXPECT_EQ(wma_ext_channel(*r.audio, c1).fexBandMode[1], 1);
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexBandParam2[0], -1);
    // Plain indexes: the middle of the i-th of 16 parts of the window.
    const int32_t copyWindow = 128 - w0 + 1;
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexValuesA[0], (16 + copyWindow * (2 * b.copyIndex + 1)) / 32);
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexValuesA[1], 16 * b.noiseIndex + 8);
    EXPECT_EQ(wma_ext_channel(*r.audio, c1).fexValuesA[1], 16 * b.noiseIndex1 + 8);

    const int32_t* s0 = r.spectrum(0);
    const int32_t* s1 = r.spectrum(1);
    expectBand(s0 + 128,
               modelBand(r.original[0].data() + wma_ext_channel(*r.audio, c0).fexValuesA[0], kShift, w0,
                         gainOf(wma_ext_channel(*r.audio, c0).fexGain[0]), -1, kShift),
               "channel 0 copy band");
    expectBand(s0 + 128 + w0,
               modelBand(r.noise.data() + wma_ext_channel(*r.audio, c0).fexValuesA[1], 27, w1,
                         gainOf(wma_ext_channel(*r.audio, c0).fexGain[1]), 1, kShift),
               "channel 0 noise band");
    // A band without a mode is noise from the table's start at the band's gain.
    expectBand(s1 + 128,
               modelBand(r.noise.data(), 27, w0, gainOf(wma_ext_channel(*r.audio, c1).fexGain[0]), 1, kShift),
               "channel 1 quiet band");
    expectBand(s1 + 128 + w0,
               modelBand(r.noise.data() + wma_ext_channel(*r.audio, c1).fexValuesA[1], 27, w1,
                         gainOf(wma_ext_channel(*r.audio, c1).fexGain[1]), 1, kShift),
               "channel 1 noise band");
}

// One parameter set for both channels: the second channel reads its gains but no band bits, and
// takes the first channel's modes, signs and sources for bands the first channel read.
TEST(WmaFexTile, SharedParametersAreReadOnce) {
    TileRig r;
    WmaBitWriter w;
    const Bands b;
    putTwoBandTile(r, w, b, true);
    r.gainStep(w, 2);   // channel 1: 11, nothing more
    r.gainStep(w, -6);  // 5, nothing more
    ASSERT_EQ(r.decode(w), kWmaOk);
    EXPECT_EQ(r.consumed(), static_cast<int32_t>(w.bitCount()));
    EXPECT_TRUE(r.guardsIntact());
    WmaChannelState& c0 = r.audio->channelStates[0];
    WmaChannelState& c1 = r.audio->channelStates[1];
    ASSERT_EQ(wma_fex_channel_slices(*r.audio, c0, 0), kWmaOk);
    ASSERT_EQ(wma_fex_channel_slices(*r.audio, c1, 1), kWmaOk);
    EXPECT_EQ(wma_ext_channel(*r.audio, c1).fexGainIndex[0], 11);
    EXPECT_EQ(wma_ext_channel(*r.audio, c1).fexGainIndex[1], 5);
    for (int32_t l = 0; l < 2; ++l) {
        SCOPED_TRACE(l);
        EXPECT_EQ(wma_ext_channel(*r.audio, c1).fexBandMode[l], wma_ext_channel(*r.audio, c0).fexBandMode[l]);
        EXPECT_EQ(wma_ext_channel(*r.audio, c1).fexValuesA[l], wma_ext_channel(*r.audio, c0).fexValuesA[l]);
        EXPECT_EQ(wma_ext_channel(*r.audio, c1).fexBandParam2[l],
                  wma_ext_channel(*r.audio, c0).fexBandParam2[l]);
    }
    // The second channel's copy band copies its own spectrum with the shared source and sign.
    const int32_t w0 = r.fex->subBandWidths[0];
    expectBand(r.spectrum(1) + 128,
               modelBand(r.original[1].data() + wma_ext_channel(*r.audio, c1).fexValuesA[0], kShift, w0,
                         gainOf(wma_ext_channel(*r.audio, c1).fexGain[0]), -1, kShift),
               "channel 1 copy band");
}

// With merging on, a noise band that follows a noise band joins its run: nothing is read for it, and
// its noise goes on where the run's reached, with the run's sign.
TEST(WmaFexTile, NoiseBandsJoinARun) {
    TileRig r;
    r.fex->tile.mergeAlways = 1;
    WmaBitWriter w;
    header(w, *r.fex);
    r.absoluteGain(w, 9);
    w.put(1, 1);  // mode 1
    w.put(1, 1);  // sign -1
    w.put(4, 4);  // source 72
    r.gainStep(w, -2);
    w.put(1, 1);  // mode 1: joins the run, nothing more
    r.gainStep(w, -10);
    r.gainStep(w, 10);
    w.put(1, 1);
    w.put(3, 4);
    ASSERT_EQ(r.decode(w), kWmaOk);
    EXPECT_EQ(r.consumed(), static_cast<int32_t>(w.bitCount()));
    WmaChannelState& c0 = r.audio->channelStates[0];
    ASSERT_EQ(wma_fex_channel_slices(*r.audio, c0, 0), kWmaOk);
    const int32_t w0 = r.fex->subBandWidths[0];
    const int32_t w1 = r.fex->subBandWidths[1];
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexValuesA[0], 72);
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexValuesA[1], 72 + w0);
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexBandParam2[1], -1);
    expectBand(r.spectrum(0) + 128 + w0,
               modelBand(r.noise.data() + 72 + w0, 27, w1, gainOf(wma_ext_channel(*r.audio, c0).fexGain[1]),
                         -1, kShift),
               "joined band");
}

// A copy band whose gain makes its values too large for the block's scale lowers the whole block:
// fewer fraction bits, the decoded coefficients shifted with it, and every band at its level in the
// new scale.
TEST(WmaFexTile, LoudBandLowersTheBlock) {
    TileRig r;
    WmaBitWriter w;
    header(w, *r.fex);
    Bands b;
    b.firstIndex = 351;  // about 10^6.2
    b.steps[0] = -346;   // back to 5
    b.steps[1] = -354;   // channel 1 from 351 to 0
    bands(r, w, b);
    ASSERT_EQ(r.decode(w), kWmaOk);
    EXPECT_TRUE(r.guardsIntact());
    WmaChannelState& c0 = r.audio->channelStates[0];
    const int32_t shift = c0.accumulatedShift;
    ASSERT_LT(shift, kShift);
    EXPECT_EQ(r.audio->channelStates[1].accumulatedShift, kShift) << "the other channel keeps its scale";
    const int32_t lowered = kShift - shift;
    for (int32_t i = 0; i < kCoded; ++i)
        ASSERT_EQ(r.spectrum(0)[i], r.original[0][static_cast<size_t>(i)] >> lowered) << i;
    ASSERT_EQ(wma_fex_channel_slices(*r.audio, c0, 0), kWmaOk);
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexGainIndex[0], 351);
    EXPECT_EQ(wma_ext_channel(*r.audio, c0).fexGainIndex[1], 5);
    const int32_t w0 = r.fex->subBandWidths[0];
    const int32_t w1 = r.fex->subBandWidths[1];
    expectBand(r.spectrum(0) + 128,
               modelBand(r.original[0].data() + wma_ext_channel(*r.audio, c0).fexValuesA[0], kShift, w0,
                         gainOf(wma_ext_channel(*r.audio, c0).fexGain[0]), -1, shift),
               "loud copy band");
    expectBand(r.spectrum(0) + 128 + w0,
               modelBand(r.noise.data() + wma_ext_channel(*r.audio, c0).fexValuesA[1], 27, w1,
                         gainOf(wma_ext_channel(*r.audio, c0).fexGain[1]), 1, shift),
               "noise band after it");
}

// With the rebuild left out the same bits are read and the spectrum stays exactly as decoded.
TEST(WmaFexTile, SkippedRebuildLeavesTheSpectrum) {
    TileRig r;
    r.audio->skipFexRebuild = 1;
    WmaBitWriter w;
    header(w, *r.fex);
    bands(r, w, Bands{});
    ASSERT_EQ(r.decode(w), kWmaOk);
    EXPECT_EQ(r.consumed(), static_cast<int32_t>(w.bitCount()));
    for (int32_t c = 0; c < 2; ++c)
        EXPECT_EQ(std::vector<int32_t>(r.spectrum(c), r.spectrum(c) + kSize), r.original[c]) << c;
    EXPECT_TRUE(r.guardsIntact());
}

// Channel 0 leads a channel-extension group with channel 1 and alone takes part in the tile: once its
// range is rebuilt, a member that is not derived takes the leader's coefficients from the range's
// start to the subframe's end and keeps its own below; a derived member is left to the channel
// extension.
TEST(WmaFexTile, GroupMemberTakesTheLeadersRebuiltRange) {
    for (const uint32_t derived : {0u, 1u}) {
        SCOPED_TRACE(derived != 0 ? "derived member" : "member");
        TileRig r;
        uint32_t masks[2] = {0b11, 0};
        if (!wma_ext(*r.audio).chexState) wma_ext(*r.audio).chexState = std::make_unique<WmaChexState>();
        wma_ext(*r.audio).chexState->groupMasks = masks;
        r.audio->chexActive = 1;
        wma_ext(*r.audio).channels[1].fexCoded = 0;
        r.audio->channelStates[1].derivedChannel = derived;
        r.fex->takingPartCount = 1;
        WmaBitWriter w;
        const Bands b;
        putTwoBandTile(r, w, b, false);
        ASSERT_EQ(r.decode(w), kWmaOk);
        EXPECT_EQ(r.consumed(), static_cast<int32_t>(w.bitCount()));
        EXPECT_TRUE(r.guardsIntact());
        ASSERT_EQ(r.fex->rangeStart, 128);
        const std::vector<int32_t> leader(r.spectrum(0), r.spectrum(0) + kSize);
        const std::vector<int32_t> member(r.spectrum(1), r.spectrum(1) + kSize);
        ASSERT_NE(std::vector<int32_t>(leader.begin() + 128, leader.end()),
                  std::vector<int32_t>(r.original[0].begin() + 128, r.original[0].end()))
            << "the leader's range is rebuilt";
        if (derived != 0) {
            EXPECT_EQ(member, r.original[1]);
            continue;
        }
        EXPECT_EQ(std::vector<int32_t>(member.begin(), member.begin() + 128),
                  std::vector<int32_t>(r.original[1].begin(), r.original[1].begin() + 128));
        EXPECT_EQ(std::vector<int32_t>(member.begin() + 128, member.end()),
                  std::vector<int32_t>(leader.begin() + 128, leader.end()));
    }
}

// Quiet bands (gain indexes 1, then 0: no modes, noise at the band's gain) for every block, channel
// and band of a tile: only gain codes.
void quietBands(const TileRig& r, WmaBitWriter& w, int32_t blocks) {
    bool first = true;
    for (int32_t k = 0; k < blocks; ++k)
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t l = 0; l < 2; ++l) {
                if (first)
                    r.absoluteGain(w, 1);
                else
                    r.gainStep(w, -2);
                first = false;
            }
}

// Half blocks belong to the first form of version 1: version 2 reaches that header only through the
// alternative gains, and there a tile with half blocks is refused.
TEST(WmaFexTile, HalfBlocksOnlyInVersionOne) {
    struct Case {
        const char* name;
        uint16_t options;
        int32_t split;
        int32_t rc;
    };
    const Case cases[] = {
        {"version 1 with half blocks", kMode1, 1, kWmaOk},
        {"version 2, alternative gains, whole block", kMode2, 0, kWmaOk},
        {"version 2 with half blocks refused", kMode2, 1, kWmaBadData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileRig r(c.options);
        WmaBitWriter w;
        if (r.fex->version != 1) {
            r.fex->fexUpdatePending = 0;
            r.fex->config.sets[kWmaFexBaseSet].altGainScale = 1;
            w.put(1, 1);  // the alternative gains switch on
        }
        header(w, *r.fex, "0", c.split);
        quietBands(r, w, c.split != 0 ? 2 : 1);
        ASSERT_EQ(r.decode(w), c.rc);
        EXPECT_TRUE(r.guardsIntact());
        if (c.rc != kWmaOk) continue;
        EXPECT_EQ(r.consumed(), static_cast<int32_t>(w.bitCount()));
        const int32_t start = r.fex->rangeStartFull;
        ASSERT_EQ(start, 128);
        for (int32_t ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            const int32_t* s = r.spectrum(ch);
            const std::vector<int32_t>& x = r.original[ch];
            for (int32_t i = 0; i < start; i += 2) {
                // Through the half blocks a pair comes back as sum + difference and sum - difference.
                const int32_t sum = c.split != 0 ? (x[i] + x[i + 1]) / 2 : x[i];
                const int32_t diff = c.split != 0 ? (x[i] - x[i + 1]) / 2 : 0;
                ASSERT_EQ(s[i], c.split != 0 ? sum + diff : x[i]) << i;
                ASSERT_EQ(s[i + 1], c.split != 0 ? sum - diff : x[i + 1]) << i;
            }
            int32_t nonzero = 0;
            for (int32_t i = start; i < 252; ++i) nonzero += s[i] != 0 ? 1 : 0;
            EXPECT_GT(nonzero, 0) << "the range is rebuilt";
            for (int32_t i = 252; i < kSize; ++i) EXPECT_EQ(s[i], 0) << i;
        }
    }
}

// The tile path: an extension tile's parameters, read after the frame's tile flags, go into the
// tile's record and its band lists; the spectrum is not touched (the ring rebuilds it later).
struct TileRecords {
    explicit TileRecords(WmaFexState& fex) {
        for (int32_t c = 0; c < 2; ++c) {
            for (auto* v : {&normIndex[c], &gainIndex[c], &mode[c], &valuesA[c], &valuesB[c], &param1[c],
                            &param2[c], &param3[c]})
                v->assign(16, -99);
            gain[c].assign(16, WmaFraction{});
            gainB[c].assign(16, WmaFraction{});
            normGain[c].assign(16, WmaFraction{});
            WmaFexTileChannel& r = records[c];
            r.fexNormIndex = normIndex[c].data();
            r.fexGainIndex = gainIndex[c].data();
            r.fexBandMode = mode[c].data();
            r.fexValuesA = valuesA[c].data();
            r.fexValuesB = valuesB[c].data();
            r.fexBandParam1 = param1[c].data();
            r.fexBandParam2 = param2[c].data();
            r.fexBandParam3 = param3[c].data();
            r.fexGain = gain[c].data();
            r.fexGainB = gainB[c].data();
            r.fexNormGain = normGain[c].data();
            r.fexGainMode = -1;
        }
        widths.assign(48, 0);
        params.bandWidths = widths.data();
        params.subBandWidths = widths.data() + 16;
        params.thirdWidths = widths.data() + 32;
        params.channels = records;
        params.channelCount = 2;
        tile.size = kSize;
        tile.fexParams = &params;
        fex.fromBase = 1;
        fex.tileValuesCoded = 1;  // the frame step's decoding: the values are in the stream
        fex.fexTile = &tile;
    }
    WmaExtTile tile;
    WmaFexTileParams params;
    WmaFexTileChannel records[2];
    std::vector<int32_t> normIndex[2], gainIndex[2], mode[2], valuesA[2], valuesB[2], param1[2], param2[2],
        param3[2], widths;
    std::vector<WmaFraction> gain[2], gainB[2], normGain[2];
};

// Plain scale-value codes (a value v is symbol 32 + v) for the tile's band values.
struct ValueCodes {
    ValueCodes()
        : first(test::flatLengths(128)), negated(test::flatLengths(32)), offset(test::flatLengths(32)) {}
    void value(WmaBitWriter& w, int32_t v) const { w.put(first.code(32 + v), first.length(32 + v)); }
    StandInCode first, negated, offset;
};

// Channel c's tile bits: band values (channel 1 first says "no offsets"), the channel counter (0: the
// longest age), then per band a mode bit (1 noise, 0 copy) and a 4-bit source index.
void tileChannel(WmaBitWriter& w, const ValueCodes& codes, int32_t c, const int32_t (&gains)[2],
                 const int32_t (&modes)[2], const int32_t (&indexes)[2]) {
    if (c > 0) w.put(0, 1);
    w.put(0, 1);  // no first values
    for (int32_t v : gains) codes.value(w, v);
    w.put(0, 1);
    for (int32_t l = 0; l < 2; ++l) {
        w.put(modes[l] == 1 ? 1u : 0u, 1);
        w.put(static_cast<uint32_t>(indexes[l]), 4);
    }
}

struct TilePath {
    TilePath() : records(*r.fex) {
        r.fexTables.plainFirst = codes.first.table();
        r.fexTables.plainNegated = codes.negated.table();
        r.fexTables.plainOffset = codes.offset.table();
        WmaFexParamSet& set = r.fex->config.sets[kWmaFexTileSet];
        set.bandCount = set.bandCountAlt = 2;
        set.startHz = 11025;  // bin 128 of 256
        set.endHz = 22050;
        set.valueCodingMode = 1;
        set.secondRangeMode = 1;
    }
    TileRig r{kMode2};
    ValueCodes codes;
    TileRecords records;
};

TEST(WmaFexTile, TilePathStoresParametersInTheTileRecord) {
    TilePath t;
    WmaBitWriter w;
    tileChannel(w, t.codes, 0, {3, -2}, {0, 1}, {6, 11});
    tileChannel(w, t.codes, 1, {1, 4}, {1, 1}, {2, 15});
    ASSERT_EQ(t.r.decode(w), kWmaOk);
    EXPECT_EQ(t.r.consumed(), static_cast<int32_t>(w.bitCount()));
    EXPECT_TRUE(t.r.guardsIntact());
    for (int32_t c = 0; c < 2; ++c)
        EXPECT_EQ(std::vector<int32_t>(t.r.spectrum(c), t.r.spectrum(c) + kSize), t.r.original[c]) << c;
    const WmaFexTileParams& p = t.records.params;
    ASSERT_EQ(p.bandCount, 2);
    ASSERT_EQ(p.subBandCount, 2);
    EXPECT_EQ(p.rangeStart, 128);
    EXPECT_EQ(p.subBandWidths[0] + p.subBandWidths[1], 128);
    EXPECT_EQ(t.r.fex->rangeLevels, 16);
    EXPECT_EQ(t.r.fex->bandWidths, t.r.fex->bands.bandWidths.data()) << "the state's lists are its own again";
    const int32_t w0 = p.subBandWidths[0];
    const int32_t copyWindow = 128 - w0 + 1;
    EXPECT_EQ(t.records.gainIndex[0][0], 3);
    EXPECT_EQ(t.records.gainIndex[0][1], -2);
    EXPECT_EQ(t.records.gainIndex[1][0], 1);
    EXPECT_EQ(t.records.gainIndex[1][1], 4);
    EXPECT_EQ(t.records.records[0].fexGainMode, 0) << "from the base index";
    EXPECT_EQ(t.records.mode[0][0], 0);
    EXPECT_EQ(t.records.mode[0][1], 1);
    EXPECT_EQ(t.records.mode[1][0], 1);
    EXPECT_EQ(t.records.valuesA[0][0], (16 + copyWindow * (2 * 6 + 1)) / 32);
    EXPECT_EQ(t.records.valuesA[0][1], 16 * 11 + 8);
    EXPECT_EQ(t.records.valuesA[1][0], 16 * 2 + 8);
    EXPECT_EQ(t.records.valuesA[1][1], 16 * 15 + 8);
    // Noise bands start their running position afresh; copies have none.
    WmaChannelState& c0 = t.r.audio->channelStates[0];
    ASSERT_EQ(wma_fex_channel_slices(*t.r.audio, c0, 0), kWmaOk);
    EXPECT_EQ(static_cast<int32_t*>(wma_ext_channel(*t.r.audio, c0).fexBandBytes)[0], -1);
    EXPECT_EQ(static_cast<int32_t*>(wma_ext_channel(*t.r.audio, c0).fexBandBytes)[1], 0);
    EXPECT_EQ(t.r.fex->channelSourceTiles[0], &t.records.tile);
    EXPECT_EQ(t.r.fex->channelSourceTiles[1], &t.records.tile);

    // Every cut is refused, with nothing written outside the spectra.
    for (size_t n = 0; n + 1 < w.bytes().size() + 1 && n * 8 < w.bitCount(); ++n) {
        TilePath cut;
        cut.r.feed(std::vector<uint8_t>(w.bytes().begin(), w.bytes().begin() + static_cast<ptrdiff_t>(n)),
                   static_cast<int32_t>(8 * n));
        EXPECT_EQ(wma_fex_decode_tile(*cut.r.context), kWmaBadData) << "cut at byte " << n;
        EXPECT_TRUE(cut.r.guardsIntact());
    }
}

// Whether one set serves both channels of a tile is the tile set's choice, whatever the base path
// chose last. Shared: the first channel reads its counter and band fields into its record of the
// tile; the second reads its band values only, takes the first's source tile, and its record takes the
// band fields from the first channel's record. Not shared: each channel reads its own.
TEST(WmaFexTile, TilePathSharesTheFirstChannelsRecord) {
    for (const int32_t shared : {1, 0}) {
        SCOPED_TRACE(shared != 0 ? "one set for both" : "a set per channel");
        TilePath t;
        t.r.fex->config.sets[kWmaFexTileSet].sharedChannelParams = shared;
        const int32_t baseChoice = 1 - shared;
        t.r.fex->limits.allChannelsTakePart = baseChoice;
        WmaBitWriter w;
        tileChannel(w, t.codes, 0, {3, -2}, {0, 1}, {6, 11});
        if (shared != 0) {
            w.put(0, 1);  // no offsets
            w.put(0, 1);  // no first values
            for (int32_t v : {1, 4}) t.codes.value(w, v);
        } else {
            tileChannel(w, t.codes, 1, {1, 4}, {1, 1}, {2, 15});
        }
        ASSERT_EQ(t.r.decode(w), kWmaOk);
        EXPECT_EQ(t.r.consumed(), static_cast<int32_t>(w.bitCount()));
        EXPECT_EQ(t.r.fex->limits.allChannelsTakePart, baseChoice) << "the base path's choice is kept";
        TileRecords& rec = t.records;
        EXPECT_EQ(rec.gainIndex[1][0], 1);
        EXPECT_EQ(rec.gainIndex[1][1], 4);
        EXPECT_EQ(t.r.fex->channelSourceTiles[1], &rec.tile);
        for (int32_t l = 0; l < 2; ++l) {
            SCOPED_TRACE(l);
            if (shared != 0) {
                EXPECT_EQ(rec.mode[1][l], rec.mode[0][l]);
                EXPECT_EQ(rec.valuesA[1][l], rec.valuesA[0][l]);
                EXPECT_EQ(rec.valuesB[1][l], rec.valuesB[0][l]);
                EXPECT_EQ(rec.param1[1][l], rec.param1[0][l]);
                EXPECT_EQ(rec.param2[1][l], rec.param2[0][l]);
                EXPECT_EQ(rec.param3[1][l], rec.param3[0][l]);
            } else {
                EXPECT_EQ(rec.mode[1][l], 1);
                EXPECT_EQ(rec.valuesA[1][l], 16 * (l == 0 ? 2 : 15) + 8);
            }
        }
        EXPECT_EQ(rec.mode[0][0], 0);
        EXPECT_EQ(rec.mode[0][1], 1);
    }
}

// Version 2 off the tile path without the alternative gains: the base set's update (no subframe
// flag, two bands again), each channel's scale values, then per band a mode and a source, each band
// filled at its gain as the model says.
TEST(WmaFexTile, SecondFormBaseTileMatchesTheModel) {
    TileRig r(kMode2);
    ValueCodes codes;
    r.fexTables.plainFirst = codes.first.table();
    r.fexTables.plainNegated = codes.negated.table();
    r.fexTables.plainOffset = codes.offset.table();
    r.fex->fexUpdatePending = 0;
    WmaFexParamSet& set = r.fex->config.sets[kWmaFexBaseSet];
    set.startHz = 11025;
    set.endHz = 22050;
    set.valueCodingMode = 1;
    WmaBitWriter w;
    w.put(0, 1);                        // the subframe flag
    w.put(0, 2);                        // band-list form without flags
    w.put(1, r.fex->fexBandCountBits);  // two bands
    const int32_t steps[2][2] = {{-3, 2}, {1, -1}};
    const int32_t modes[2][2] = {{0, 1}, {1, 1}};
    const int32_t indexes[2][2] = {{6, 11}, {2, 15}};
    for (int32_t c = 0; c < 2; ++c) {
        if (c > 0) w.put(0, 1);  // no offsets
        w.put(0, 1);             // no first values: from the base index
        for (int32_t v : steps[c]) codes.value(w, v);
        for (int32_t l = 0; l < 2; ++l) {
            w.put(modes[c][l] == 1 ? 1u : 0u, 1);
            w.put(static_cast<uint32_t>(indexes[c][l]), 4);
        }
    }
    ASSERT_EQ(r.decode(w), kWmaOk);
    EXPECT_EQ(r.consumed(), static_cast<int32_t>(w.bitCount()));
    EXPECT_TRUE(r.guardsIntact());
    const WmaFexState& fex = *r.fex;
    ASSERT_EQ(fex.subBandCount, 2);
    ASSERT_EQ(fex.rangeStart, 128);
    const int32_t w0 = fex.subBandWidths[0];
    const int32_t w1 = fex.subBandWidths[1];
    ASSERT_EQ(128 + w0 + w1, kSize);
    for (int32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        WmaChannelState& ch = r.audio->channelStates[c];
        ASSERT_EQ(wma_fex_channel_slices(*r.audio, ch, c), kWmaOk);
        // Scale values run on from the channel's base index.
        EXPECT_EQ(wma_ext_channel(*r.audio, ch).fexGainIndex[0],
                  *wma_ext_channel(*r.audio, ch).fexBaseIndex + steps[c][0]);
        EXPECT_EQ(wma_ext_channel(*r.audio, ch).fexGainIndex[1],
                  *wma_ext_channel(*r.audio, ch).fexBaseIndex + steps[c][0] + steps[c][1]);
        const int32_t* s = r.spectrum(c);
        for (int32_t i = 0; i < kCoded; ++i) ASSERT_EQ(s[i], r.original[c][static_cast<size_t>(i)]) << i;
        for (int32_t l = 0; l < 2; ++l) {
            SCOPED_TRACE(l);
            EXPECT_EQ(wma_ext_channel(*r.audio, ch).fexBandMode[l], modes[c][l]);
            const int32_t start = l == 0 ? 128 : 128 + w0;
            const int32_t width = l == 0 ? w0 : w1;
            const bool copy = modes[c][l] == 0;
            EXPECT_EQ(wma_ext_channel(*r.audio, ch).fexValuesA[l],
                      copy ? (16 + (128 - w0 + 1) * (2 * indexes[c][l] + 1)) / 32 : 16 * indexes[c][l] + 8);
            expectBand(
                s + start,
                copy ? modelBand(r.original[c].data() + wma_ext_channel(*r.audio, ch).fexValuesA[l], kShift,
                                 width, gainOf(wma_ext_channel(*r.audio, ch).fexGain[l]), 1, kShift)
                     : modelBand(r.noise.data() + wma_ext_channel(*r.audio, ch).fexValuesA[l], 27, width,
                                 gainOf(wma_ext_channel(*r.audio, ch).fexGain[l]), 1, kShift),
                copy ? "copy band" : "noise band");
        }
    }
}

// Every prefix of the worked tile cut at a byte, and every single flipped bit, decodes or is refused
// as damaged data, never writing outside the channels' spectra.
TEST(WmaFexTile, CutAndFlippedTilesAreRefusedCleanly) {
    WmaBitWriter w;
    {
        TileRig r;
        header(w, *r.fex);
        bands(r, w, Bands{});
    }
    const std::vector<uint8_t>& full = w.bytes();
    const int32_t bits = static_cast<int32_t>(w.bitCount());
    int32_t refused = 0;
    for (size_t n = 0; n < full.size(); ++n) {
        TileRig r;
        r.feed(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<ptrdiff_t>(n)),
               static_cast<int32_t>(8 * n));
        const int32_t rc = wma_fex_decode_tile(*r.context);
        ASSERT_TRUE(rc == kWmaOk || rc == kWmaBadData) << "cut at byte " << n << ": " << rc;
        refused += rc == kWmaBadData ? 1 : 0;
        ASSERT_TRUE(r.guardsIntact()) << "cut at byte " << n;
    }
    EXPECT_EQ(refused, static_cast<int32_t>(full.size())) << "every cut tile misses bits";
    for (int32_t b = 0; b < bits; ++b) {
        std::vector<uint8_t> flipped = full;
        flipped[static_cast<size_t>(b / 8)] ^= static_cast<uint8_t>(0x80u >> (b % 8));
        TileRig r;
        r.feed(flipped, bits);
        const int32_t rc = wma_fex_decode_tile(*r.context);
        ASSERT_TRUE(rc == kWmaOk || rc == kWmaBadData) << "bit " << b << ": " << rc;
        ASSERT_TRUE(r.guardsIntact()) << "bit " << b;
    }
}

}  // namespace
}  // namespace codecpack::wma
