// The frequency extension's rebuild of one channel of an extension tile, on a real decoder's state,
// against a double-precision model: the tile's gains from their indexes, a copy band and a noise band
// over two target bands, the version-3 add-back of a measured copy, the third list's normalisation,
// the base energy index, an untouched spectrum when the rebuild is skipped, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexBandParams.h"
#include "WmaFexInit.h"
#include "WmaFexMasks.h"
#include "WmaFexWalk.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

// Drives fex_rebuild_channel through a fixture, Walk, which builds a decoder and then points its
// extension state at buffers, band widths and a tile ring held by the fixture. A test makes a
// Walk, alters what its case needs, calls run() and checks the return code, or the spectrum and
// state left behind. The expected spectrum is worked out in doubles from copy and noise, while
// buffer is what the rebuild writes. Bins 0..127 hold the coded part, 128..191 are rebuilt, and
// 192..255 start at zero and must stay so.
constexpr int32_t kFexWalkBad = static_cast<int32_t>(0x80040002u);
constexpr int32_t kFexWalkFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kFexWalkGuard = 12;  // fraction bits of the tile's spectrum

// A noise table for tests: 1024 values of a fixed pseudo-random sequence in Q27, within +-2.
std::vector<int32_t> fexWalkTestNoise() {
    std::vector<int32_t> t(1024);
    uint32_t s = 12345;
    for (int32_t& v : t) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each run and
        // platform.
        s = s * 1103515245u + 12345u;
        // The mask keeps 28 bits, so after the subtraction an entry lies between -2^27 and 2^27 -
        // 1.
        v = static_cast<int32_t>((s >> 4) & 0x0FFFFFFF) - (1 << 27);
    }
    return t;
}

// Root mean square, the level by which the models normalise a band. The vector must not be empty,
// since the sum is divided by its size.
double rms(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return std::sqrt(s / static_cast<double>(v.size()));
}

// The state holds raw pointers into this object's own members, such as tiles, records and the
// vectors, so a Walk has to stay where it was built and outlive the calls to run(). Its unique_ptr
// members and declared destructor rule out copying and moving.
struct Walk {
    explicit Walk(uint16_t options) : noise(fexWalkTestNoise()), copy(256), buffer(256) {
        test::ProStreamParams params;
        test::FormatParams format = test::proFormat(params);
        format.advancedOptions = options;
        rig = std::make_unique<test::CoreRig>(format);
        EXPECT_EQ(rig->build(), kWmaOk);
        audio = rig->audio();
        fex = wma_ext(*audio).fex.get();
        channel = &audio->channelStates[0];
        slots = &wma_ext_channel(*audio, *channel);
        EXPECT_EQ(wma_fex_channel_slices(*audio, *channel, 0), 0);
        audio->coefficientGuardBits = kFexWalkGuard;
        // The decoder's own ring is set aside so that the gains are looked up in the two tiles
        // below; the destructor puts it back.
        savedRing = std::move(wma_ext(*audio).extTileRing);
        wma_ext(*audio).extTileRing = std::make_unique<WmaExtTileRing>();
        tiles[0].size = 256;
        tiles[0].flags = kExtTileFilled;
        tiles[0].sequence = 0;
        tiles[0].fexParams = &tileParams;
        tiles[1].sequence = -8;
        tileParams.channels = records;
        tileParams.channelCount = 2;
        wma_ext(*audio).extTileRing->tiles = tiles;
        wma_ext(*audio).extTileRing->capacity = 2;

        uint32_t s = 99;
        for (size_t i = 0; i < copy.size(); ++i) {
            s = s * 1664525u + 1013904223u;
            // 19 random bits less 2^18 give -2^18..2^18 - 1, which with 12 fraction bits is a
            // range of -64 up to just under 64.
            copy[i] = static_cast<int32_t>(s >> 13) - (1 << 18);
        }
        buffer = copy;
        // The rebuilt range starts at zero here while copy keeps its values there, so whatever
        // appears from bin 128 on was put there by the rebuild.
        std::fill(buffer.begin() + 128, buffer.end(), 0);

        fex->fromBase = 1;
        fex->fexTile = &tiles[0];
        fex->channelSourceTiles[0] = &tiles[0];
        fex->channelPosition = 0;
        fex->extensionEnd = 256;
        fex->blockSize = 256;
        fex->rangeStart = 128;
        fex->bands.fixedBandCount = 0;
        fex->noiseTable = noise.data();
        fex->blockCoefficients = buffer.data();
        fex->baseCoefficients = copy.data();
        // The sources are kept apart from blockCoefficients, so scaling or writing buffer cannot
        // change what a band copies from.
        fex->spectrumCopy = copy.data();
        // The three target widths add up to 64, as do the two group widths 16 and 48 below. The
        // first group spans target 0 and the second spans targets 1 and 2, so one noise band has
        // to change gain partway through.
        const int32_t widths[3] = {16, 16, 32};
        std::copy(widths, widths + 3, fex->bandWidths);
        fex->bandCount = 3;
        fex->subBandWidths[0] = 16;
        fex->subBandWidths[1] = 48;
        fex->subBandCount = 2;
        // These widths cover bins 0..127, the coded part, and not the rebuilt range.
        fex->thirdWidths[0] = 64;
        fex->thirdWidths[1] = 64;
        fex->thirdCount = 2;

        // Gains: differential from 0, indexes 4, -2, 3 -> 4, 2, 5 steps.
        *slots->fexGainMode = 1;
        slots->fexGainIndex[0] = 4;
        slots->fexGainIndex[1] = -2;
        slots->fexGainIndex[2] = 3;
        *slots->fexNormMode = 5;
        slots->fexNormIndex[0] = -3;
        slots->fexNormIndex[1] = 2;
        // Band 0 copies from 40 with its sign flipped; band 1 is noise from entry 100.
        slots->fexBandMode[0] = 0;
        slots->fexValuesA[0] = 40;
        slots->fexBandParam1[0] = kWmaFexNormP2;
        slots->fexBandParam2[0] = -1;
        slots->fexBandMode[1] = 1;
        slots->fexValuesA[1] = 100;
        slots->fexBandParam1[1] = kWmaFexNormP2;
        slots->fexBandParam2[1] = 1;
        static_cast<int32_t*>(slots->fexBandBytes)[1] = 0;
        // Fraction bits come first, then the mantissa: 2^30 / 2^31 = 0.5. The model uses this gain
        // only for band mode 4.
        slots->fexGainB[0] = {31, 1 << 30};  // one half
    }
    // The body runs before the members are destroyed, so the decoder in rig has its own ring back
    // by the time it is torn down.
    ~Walk() { wma_ext(*audio).extTileRing = std::move(savedRing); }

    // step is the size in dB of one gain index: index 4 means 4 dB at step 1 and 12 dB at step 3.
    int32_t run(int32_t step = 1) {
        WmaFexGainSteps steps;
        steps.valueCodingMode = step;
        steps.secondRangeMode = 1;
        return fex_rebuild_channel(*audio, *channel, 0, kWmaFracOne, steps);
    }

    std::unique_ptr<test::CoreRig> rig;
    WmaAudioObject* audio = nullptr;
    WmaFexState* fex = nullptr;
    WmaChannelState* channel = nullptr;
    WmaExtChannel* slots = nullptr;  // the channel's part of the extension
    std::unique_ptr<WmaExtTileRing> savedRing;
    WmaExtTile tiles[2];
    WmaFexTileParams tileParams;
    WmaFexTileChannel records[2];
    std::vector<int32_t> noise, copy, buffer;
};

TEST(WmaFexWalk, TileChannelMeetsTheModel) {
    struct Case {
        const char* name;
        uint16_t options;
        int32_t bandMode0;
        int32_t step;
    };
    const std::vector<Case> cases = {
        {"version 2, 1 dB steps", 0x2000, 0, 1},
        {"version 2, 3 dB steps", 0x2000, 0, 3},
        {"version 3: a measured copy adds back half the decoded band", 0x4000, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Walk w(c.options);
        ASSERT_NE(w.fex, nullptr);
        // Set after construction because the fixture gives band 0 mode 0, the plain copy.
        w.slots->fexBandMode[0] = c.bandMode0;
        ASSERT_EQ(w.run(c.step), 0);

        const double scale = std::ldexp(1.0, kFexWalkGuard);
        // Base energy index of the 16 coefficients below the range, before the third list scaled them.
        std::vector<double> below;
        for (int32_t i = 112; i < 128; ++i) below.push_back(w.copy[static_cast<size_t>(i)] / scale);
        // The level in dB is divided by the step, then rounded to the nearest index. An rms of 10
        // is 20 dB, giving index 20 at step 1 and 7 at step 3. The tolerance of 1 accepts a
        // neighbouring index.
        const double level = 20.0 * std::log10(rms(below)) / c.step;
        EXPECT_NEAR(*w.slots->fexBaseIndex, std::floor(level + 0.5), 1.0);
        EXPECT_EQ(w.records[0].fexBaseIndex, *w.slots->fexBaseIndex);

        const double target[3] = {std::pow(10.0, 4.0 * c.step / 20), std::pow(10.0, 2.0 * c.step / 20),
                                  std::pow(10.0, 5.0 * c.step / 20)};
        // Band 0: the copy, sign flipped, at the first target's level (plus half the decoded band).
        std::vector<double> src;
        for (int32_t i = 0; i < 16; ++i) src.push_back(w.copy[static_cast<size_t>(40 + i)] / scale);
        for (int32_t i = 0; i < 16; ++i) {
            // Dividing by the source's rms brings it to unit level, so the target alone sets the
            // loudness; scale then returns to the 12-bit fixed-point units of buffer.
            double model = -src[static_cast<size_t>(i)] / rms(src) * target[0] * scale;
            // The decoded band is read from copy, as buffer was zero here. floor rounds the half
            // downwards for negative values too: -3 becomes -2.
            if (c.bandMode0 == 4) model += std::floor(w.copy[static_cast<size_t>(128 + i)] / 2.0);
            // Two units allow for fixed-point rounding and the relative part for gain precision: a
            // model value of 10000 may be off by 3.
            EXPECT_NEAR(w.buffer[static_cast<size_t>(128 + i)], model, 2 + std::fabs(model) * 1e-4) << i;
        }
        // Band 1: noise from entry 100 over targets 1 (16 bins) and 2 (32 bins).
        int32_t pos = 100;
        // Band 1 starts after the 16 bins of band 0, at 128 + 16. Its noise position runs on
        // across the two targets, from 100 to 116, but each segment is normalised by its own rms.
        int32_t bin = 144;
        for (int32_t g = 1; g <= 2; ++g) {
            const int32_t n = g == 1 ? 16 : 32;
            std::vector<double> seg;
            for (int32_t i = 0; i < n; ++i)
                seg.push_back(w.noise[static_cast<size_t>(pos + i)] / std::ldexp(1.0, 27));
            for (int32_t i = 0; i < n; ++i) {
                const double model = seg[static_cast<size_t>(i)] / rms(seg) * target[g] * scale;
                EXPECT_NEAR(w.buffer[static_cast<size_t>(bin + i)], model, 2 + std::fabs(model) * 1e-4)
                    << bin + i;
            }
            pos += n;
            bin += n;
        }
        // It started at 0 and advanced by the bins filled, 16 + 32.
        EXPECT_EQ(static_cast<int32_t*>(w.slots->fexBandBytes)[1], 48);  // the running noise position grew
        // Above the range nothing is written.
        for (int32_t i = 192; i < 256; ++i) EXPECT_EQ(w.buffer[static_cast<size_t>(i)], 0);
        // The third list scaled the coded part: -3 dB over the first 64 bins, +2 dB over the next.
        for (int32_t i = 0; i < 128; ++i) {
            // The step does not enter here: indexes -3 and 2 mean -3 dB (about 0.708) and +2 dB
            // (about 1.259) in the 3 dB case as well.
            const double model = w.copy[static_cast<size_t>(i)] * std::pow(10.0, (i < 64 ? -3.0 : 2.0) / 20);
            EXPECT_NEAR(w.buffer[static_cast<size_t>(i)], model, 1 + std::fabs(model) * 1e-6) << i;
        }
    }
}

TEST(WmaFexWalk, SkippedRebuildLeavesTheSpectrumAsDecoded) {
    Walk w(0x4000);
    ASSERT_NE(w.fex, nullptr);
    // Mode 4 with these options is the case that adds back the decoded band, so an unchanged
    // buffer shows that the rebuild did not run. The comparison takes in bins 0..127 too, so the
    // third list must not have scaled them either.
    w.slots->fexBandMode[0] = 4;
    w.audio->skipFexRebuild = 1;
    const std::vector<int32_t> before = w.buffer;
    ASSERT_EQ(w.run(), 0);
    EXPECT_EQ(w.buffer, before);
}

// Each case spoils one thing in an otherwise valid fixture and checks only the return code. An
// unknown gain mode reports a different failure from the other cases.
TEST(WmaFexWalk, WalksThatCannotBeDoneAsCoded) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; they reach the
        // state through the Walk they are given.
        void (*spoil)(Walk&);
        int32_t rc;
    };
    // The copy source case starts at 250, so 16 bins would end at 266, beyond the 256
    // coefficients.
    const std::vector<Case> cases = {
        {"placed bands on the tile path", [](Walk& w) { w.fex->bands.fixedBandCount = 1; }, kFexWalkBad},
        {"more bands than the capacity", [](Walk& w) { w.fex->bandCount = w.fex->maxBands + 1; },
         kFexWalkBad},
        {"more groups than the capacity", [](Walk& w) { w.fex->subBandCount = w.fex->maxBands + 1; },
         kFexWalkBad},
        {"a negative running noise position",
         [](Walk& w) { static_cast<int32_t*>(w.slots->fexBandBytes)[1] = -1; }, kFexWalkBad},
        {"a copy source that does not hold the band", [](Walk& w) { w.slots->fexValuesA[0] = 250; },
         kFexWalkBad},
        {"no tile ring for the gains", [](Walk& w) { wma_ext(*w.audio).extTileRing.reset(); }, kFexWalkBad},
        {"an unknown gain mode", [](Walk& w) { *w.slots->fexGainMode = 9; }, kFexWalkFail},
        {"an unknown norm mode", [](Walk& w) { *w.slots->fexNormMode = 2; }, kFexWalkBad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps one case's damage out of the next.
        Walk w(0x2000);
        ASSERT_NE(w.fex, nullptr);
        c.spoil(w);
        EXPECT_EQ(w.run(), c.rc);
    }
}

}  // namespace
}  // namespace codecpack::wma
