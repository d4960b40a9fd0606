// The enhancement layer's reconstruction driver against a double-precision model: for each mode
// the band scaling, range scaling and inverse channel transform run in the mode's order (the
// orders give different results, so a step out of place shows), positions below the start index
// or at the transform length stay, and the bitmaps mark where the layer holds values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaEnhDriver.h"
#include "WmaEnhLayer.h"
#include "WmaEnhTile.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

// Runs wma_enh_reconstruct on a small stereo subframe and compares the coefficients with a
// floating-point model. Rig owns the buffers that the context and layer point into and fills them
// from a fixed seed, so two rigs of the same case start out equal. Model copies the coefficients
// when it is built, which must happen before the driver rewrites them in place, and reads gains,
// ranges and the matrix from the rig. A test applies the model's steps in the expected order, runs
// the driver and compares; the grouping tests alter the group or the extension flags first.
constexpr int32_t kSize = 256;
// Sixteen positions short of the buffers, so a step that runs past it shows up as changed
// coefficients.
constexpr int32_t kLimit = 240;  // the subframe's transform length
const int32_t kMainEdges[5] = {0, 32, 64, 128, 256};
// These edges differ from the main layer's on purpose. Position 50 is in band 2 here but in band 1
// of kMainEdges, so scaling by the wrong layout gives a wrong gain.
const int16_t kLayerEdges[6] = {0, 16, 48, 96, 160, 256};
// Band 2, positions 64 to 127, is off and must not be rotated.
const int32_t kMainOn[4] = {1, 1, 0, 1};

// extraFlag matters in mode 0, where it moves the band gains ahead of the transform;
// rangesPerChannel matters in mode 1, where it moves the range gains to the front.
struct DriverCase {
    const char* name;
    uint32_t mode;
    int32_t extraFlag;
    uint32_t rangesPerChannel;
};
void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

// Decibels to an amplitude factor: 20 gives 10, and 6 gives about 2.
double gainOf(int64_t x) { return std::pow(10.0, static_cast<double>(x) / 20.0); }

// A stereo subframe of 256 with one rotation group of both channels.
struct Rig {
    WmaDecoderContext context;
    WmaEnhancementLayer layer;
    std::vector<int32_t> coefs[2];
    std::vector<uint8_t> masks[2];
    std::vector<int16_t> pairs[2];
    std::vector<int32_t> rangeLists[2];
    std::vector<int32_t> values[2];
    int32_t matrix[4];

    explicit Rig(const DriverCase& c) {
        context.audio = test::proAudioObject();
        WmaAudioObject& audio = *context.audio;
        audio.version = 3;
        audio.frameSize = kSize;
        audio.sampleRate = 44100;
        audio.sizeLevelCount = 1;
        audio.channels = 2;
        EXPECT_EQ(wma_enh_setup(audio, &layer), kWmaOk);
        context.channels = std::make_unique<WmaChannelState[]>(2);
        context.channelArrayCount = 2;
        audio.channelStates = context.channels.get();
        EXPECT_EQ(wma_ext_make_channels(audio, 2), kWmaOk);
        EXPECT_EQ(wmaAllocate(audio.subframeChannels, 2), kWmaOk);
        audio.subframeChannels.data()[0] = 0;
        audio.subframeChannels.data()[1] = 1;
        audio.subframeChannelCount = 2;
        audio.bandEdges = kMainEdges;
        audio.bandCount = 4;
        audio.codedLimit = 200;
        layer.enhMode = c.mode;
        layer.extraFlag = c.extraFlag;
        layer.rangesPerChannel = c.rangesPerChannel;
        layer.rangesAsBits = 0;
        layer.rangeStep = 2;
        layer.valueStep = 3;
        layer.layerQuantStep = 4;
        // Falls inside main band 1 (32 to 63) and layer band 1 (16 to 47), so both the transform
        // and the gains have to begin in the middle of a band.
        layer.startIndex = 40;
        if (c.mode == 1) {
            wma_enh_band_starts(audio, layer);
        } else {
            layer.bandEdges = kLayerEdges;
            layer.valueCount = 5;
        }
        const double angle = 0.6;
        // A rotation in Q30, row by row, where 1 << 30 stands for 1.0. The two channels get
        // different gains, so rotating before scaling and scaling before rotating give different
        // results.
        matrix[0] = static_cast<int32_t>(std::lround(std::cos(angle) * (1 << 30)));
        matrix[1] = static_cast<int32_t>(std::lround(-std::sin(angle) * (1 << 30)));
        matrix[2] = static_cast<int32_t>(std::lround(std::sin(angle) * (1 << 30)));
        matrix[3] = matrix[0];
        WmaChannelGroup& g = layer.groups.data()[0];
        g.groupChannelCount = 2;
        g.membership[0] = g.membership[1] = 1;
        std::memcpy(g.matrix, matrix, sizeof matrix);
        for (int32_t b = 0; b < 4; ++b) g.bandOn[b] = kMainOn[b];
        layer.groupCount = 1;

        // The fixed seed makes every rig start with the same coefficients; the unchanged-position
        // check below relies on it.
        std::mt19937 rng(11);
        // Start and end pairs, both ends included, closed by -1. The first channel has 10 to 30,
        // 70 to 100 and 200 to 239, the last position below the transform length.
        const std::vector<std::vector<int16_t>> ranges{{10, 30, 70, 100, 200, 239, -1, -1},
                                                       {0, 5, 130, 180, -1, -1}};
        for (int32_t ch = 0; ch < 2; ++ch) {
            WmaChannelState& s = context.channels[static_cast<size_t>(ch)];
            WmaExtChannel& part = wma_ext_channel(audio, s);
            coefs[ch].resize(kSize);
            for (int32_t& v : coefs[ch]) v = static_cast<int32_t>(rng() % 200001) - 100000;
            masks[ch].assign(kSize / 8, 0);
            pairs[ch] = ranges[static_cast<size_t>(ch)];
            // Filling up with -1 keeps the list terminated at its full capacity.
            pairs[ch].resize(2 * kWmaEnhMaxRanges, -1);
            // One entry per range pair. The -1 raises its range instead of lowering it, so the
            // sign is covered too.
            rangeLists[ch] = ch == 0 ? std::vector<int32_t>{2, -1, 3} : std::vector<int32_t>{0, 4};
            rangeLists[ch].resize(kWmaEnhMaxRanges, 0);
            values[ch] = ch == 0 ? std::vector<int32_t>{3, 5, 1, 0, 2} : std::vector<int32_t>{6, 2, 2, 4, 1};
            values[ch].resize(kWmaEnhMaxValues, 0);
            s.subframeSize = kSize;
            s.transformLength = kLimit;
            part.extensionCoefficients = coefs[ch].data();
            // Both pointers name the same buffer, so the result is found in coefs whichever of
            // them a step uses.
            s.coefficients = coefs[ch].data();
            part.occupiedMask = masks[ch].data();
            part.rangePairs = pairs[ch].data();
            part.rangeList = rangeLists[ch].data();
            part.layerValues = values[ch].data();
            part.layerValueMax = 6;
            part.stepModifierLayer = ch == 0 ? 1 : 2;
            // The second channel has one bit of headroom, so each gain step also halves it.
            s.stepHeadroom = ch;
            s.coded = 1;
            // Mode 1 takes these in place of the layer's.
            s.scaleStep = ch == 0 ? 2 : 1;
            s.maxScaleFactor = 5;
            s.stepModifier = static_cast<uint8_t>(ch == 0 ? 0 : 3);
            s.codedLength = 200;
        }
        // The first member's occupied positions: the masked transform passes them over.
        for (int32_t k = 100; k < 140; ++k)
            masks[0][static_cast<size_t>(k >> 3)] |= static_cast<uint8_t>(1u << (k & 7));
        // Bits count from the lowest, so this is position 7, a single gap inside band 0. The
        // second channel's mask stays empty, which exposes a transform that consults the wrong
        // one.
        masks[0][0] |= 1u << 7;
    }
};

// The same steps in double precision.
struct Model {
    std::vector<double> x[2];
    const DriverCase& c;
    const Rig& rig;
    // Takes the starting values now; the steps below then change only x.
    Model(const DriverCase& cs, const Rig& r) : c(cs), rig(r) {
        for (int32_t ch = 0; ch < 2; ++ch) x[ch].assign(r.coefs[ch].begin(), r.coefs[ch].end());
    }
    bool occupied(int32_t k) const {
        return ((rig.masks[0][static_cast<size_t>(k >> 3)] >> (k & 7)) & 1) != 0;
    }
    void transform(bool masked) {
        for (int32_t b = 0; b < 4; ++b) {
            if (kMainOn[b] == 0) continue;
            // The last band runs to 256 and is clipped to 240.
            for (int32_t k = kMainEdges[b]; k < std::min(kMainEdges[b + 1], kLimit); ++k) {
                // The masked form ignores the start index and begins at position 0; the plain form
                // ignores the mask.
                if (masked ? occupied(k) : k < rig.layer.startIndex) continue;
                // Both inputs are saved first, because each output needs both of them.
                const double a = x[0][static_cast<size_t>(k)];
                const double d = x[1][static_cast<size_t>(k)];
                x[0][static_cast<size_t>(k)] = (rig.matrix[0] * a + rig.matrix[1] * d) / (1 << 30);
                x[1][static_cast<size_t>(k)] = (rig.matrix[2] * a + rig.matrix[3] * d) / (1 << 30);
            }
        }
    }
    void bandGains() {
        for (int32_t ch = 0; ch < 2; ++ch) {
            const WmaChannelState& s = rig.context.channels[static_cast<size_t>(ch)];
            const WmaExtChannel& part = wma_ext_channel(*rig.context.audio, s);
            const double h = std::ldexp(1.0, -s.stepHeadroom);
            if (c.mode == 0) {
                for (int32_t b = 0; b < 5; ++b) {
                    // Band 0 ends at 16, below the start index of 40. The clipping further down
                    // would leave its loop empty as well.
                    if (kLayerEdges[b + 1] < rig.layer.startIndex) continue;
                    // For the first channel and band 1 the exponent is 1 + (5 - 6) * 3 + 4 = 2 dB,
                    // a factor of about 1.26. The 6, 3 and 4 are the rig's layerValueMax,
                    // valueStep and layerQuantStep.
                    const double g =
                        gainOf(part.stepModifierLayer + (rig.values[ch][static_cast<size_t>(b)] - 6) * 3 + 4);
                    for (int32_t k = std::max<int32_t>(kLayerEdges[b], rig.layer.startIndex);
                         k < std::min<int32_t>(kLayerEdges[b + 1], kLimit); ++k)
                        x[ch][static_cast<size_t>(k)] *= g * h;
                }
                continue;
            }
            forRanges(ch, [&](int32_t k, int32_t) {
                // Mode 1 takes its gains by the main layer's bands: position 100 ends at b = 2.
                int32_t b = 0;
                while (b + 1 < 4 && k >= kMainEdges[b + 1]) ++b;
                // At position 100 of the first channel this is 0 + (1 - 5) * 2 + 4 = -4 dB, a
                // factor of about 0.63.
                const double g =
                    gainOf(s.stepModifier + (rig.values[ch][static_cast<size_t>(b)] - 5) * s.scaleStep + 4);
                x[ch][static_cast<size_t>(k)] *= g * h;
            });
        }
    }
    template <typename F>
    void forRanges(int32_t ch, F f) {
        // Stops at the first negative start. The callback also gets the range's index, which
        // selects its entry in the range list.
        for (int32_t j = 0; rig.pairs[ch][static_cast<size_t>(2 * j)] >= 0; ++j)
            for (int32_t k = rig.pairs[ch][static_cast<size_t>(2 * j)];
                 k <= rig.pairs[ch][static_cast<size_t>(2 * j + 1)]; ++k)
                f(k, j);
    }
    void rangeGains() {
        // With ranges per channel the gains are lifted by 16 dB: the list entry -1 then gives 16 +
        // 2 = 18 dB instead of 2 dB.
        const int32_t base = c.rangesPerChannel != 0 ? 16 : 0;
        for (int32_t ch = 0; ch < 2; ++ch) {
            const double h = std::ldexp(1.0, -rig.context.channels[static_cast<size_t>(ch)].stepHeadroom);
            forRanges(ch, [&](int32_t k, int32_t j) {
                x[ch][static_cast<size_t>(k)] *=
                    gainOf(base - rig.rangeLists[ch][static_cast<size_t>(j)] * 2) * h;
            });
        }
    }
    void rangeScale() {
        for (int32_t ch = 0; ch < 2; ++ch) {
            const double h = std::ldexp(1.0, -rig.context.channels[static_cast<size_t>(ch)].stepHeadroom);
            forRanges(ch, [&](int32_t k, int32_t) {
                // About 0.1585, or -16 dB as a fraction of 2^33. It takes back the lift that
                // rangeGains applied, and the headroom shift is applied once more.
                x[ch][static_cast<size_t>(k)] *= 1361412608.0 / 8589934592.0 * h;
            });
        }
    }
};

class WmaEnhDriver : public testing::TestWithParam<DriverCase> {};

TEST_P(WmaEnhDriver, StepsRunInTheModesOrder) {
    const DriverCase& c = GetParam();
    Rig rig(c);
    Model model(c, rig);
    if (c.mode == 0 && c.extraFlag != 0) {
        model.bandGains();
        model.transform(false);
    } else if (c.mode == 0) {
        model.transform(false);
        model.bandGains();
    } else if (c.rangesPerChannel != 0) {
        model.rangeGains();
        model.transform(true);
        model.bandGains();
        model.rangeScale();
    } else {
        model.transform(true);
        model.bandGains();
        model.rangeGains();
    }
    // The last argument is 1 for a coded main layer; the bitmap test below passes 0.
    ASSERT_EQ(wma_enh_reconstruct(rig.context, rig.layer, 1), kWmaOk);
    for (int32_t ch = 0; ch < 2; ++ch) {
        for (int32_t k = 0; k < kSize; ++k) {
            const double want = model.x[ch][static_cast<size_t>(k)];
            // The constant part allows for rounding in the integer steps, the relative part for
            // large values: 100000 may be off by about 24.1.
            ASSERT_NEAR(rig.coefs[ch][static_cast<size_t>(k)], want, 24 + 1e-6 * std::fabs(want))
                << "channel " << ch << " position " << k;
        }
    }
    if (c.mode == 0) {
        // Below the start index and from the transform length on nothing changes.
        Rig fresh(c);
        // Compared exactly, since the tolerance above would let a change of a few units through.
        // Mode 1 is left out because its ranges and transform reach below position 40.
        for (int32_t ch = 0; ch < 2; ++ch) {
            for (int32_t k = 0; k < 40; ++k)
                EXPECT_EQ(rig.coefs[ch][static_cast<size_t>(k)], fresh.coefs[ch][static_cast<size_t>(k)]);
            for (int32_t k = kLimit; k < kSize; ++k)
                EXPECT_EQ(rig.coefs[ch][static_cast<size_t>(k)], fresh.coefs[ch][static_cast<size_t>(k)]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, WmaEnhDriver,
                         testing::Values(DriverCase{"TransformThenBandGains", 0, 0, 0},
                                         DriverCase{"BandGainsThenTransform", 0, 1, 0},
                                         DriverCase{"RangesFirstThenMaskedTransform", 1, 0, 1},
                                         DriverCase{"MaskedTransformThenRanges", 1, 0, 0}),
                         [](const testing::TestParamInfo<DriverCase>& info) {
                             return std::string(info.param.name);
                         });

// A predefined sum/difference pair takes its shortcut (a - b, a + b where the band is on, 362/256
// where it is off) only when both channels are coded; with a silent channel the pair's matrix applies
// as for any group, and bands turned off stay as they are.
TEST(WmaEnhDriverGrouping, SumDifferenceNeedsBothChannelsCoded) {
    const DriverCase c{"", 0, 0, 0};
    for (const bool bothCoded : {true, false}) {
        Rig rig(c);
        WmaChannelGroup& g = rig.layer.groups.data()[0];
        g.predefined = 1;
        g.transformType = 1;
        // 0x2D400000 / 2^30 is 181/256, about 0.70703.
        rig.matrix[0] = rig.matrix[2] = rig.matrix[3] = 0x2D400000;  // 1/sqrt(2) in Q30
        // The negative of the same number in two's complement, written as unsigned because the
        // literal does not fit a signed 32-bit value.
        rig.matrix[1] = static_cast<int32_t>(0xD2C00000u);
        // The model reads rig.matrix and the driver reads the group's copy, so both have to change
        // together.
        std::memcpy(g.matrix, rig.matrix, sizeof rig.matrix);
        // Only the flag changes. The channel keeps its nonzero coefficients, and the matrix still
        // mixes them in.
        if (!bothCoded) rig.context.channels[1].coded = 0;
        Model model(c, rig);
        if (bothCoded) {
            for (int32_t b = 0; b < 4; ++b) {
                for (int32_t k = std::max(kMainEdges[b], 40); k < std::min(kMainEdges[b + 1], kLimit); ++k) {
                    const double a = model.x[0][static_cast<size_t>(k)];
                    const double d = model.x[1][static_cast<size_t>(k)];
                    // The shortcut leaves out the factor 1/sqrt(2), so bands that are on come out
                    // sqrt(2) too large, and bands that are off are scaled by 362/256, about
                    // 1.414, to match. Rounding is downwards: 100 becomes 141 and -100 becomes
                    // -142.
                    model.x[0][static_cast<size_t>(k)] = kMainOn[b] != 0 ? a - d : std::floor(a * 362 / 256);
                    model.x[1][static_cast<size_t>(k)] = kMainOn[b] != 0 ? a + d : std::floor(d * 362 / 256);
                }
            }
        } else {
            model.transform(false);
        }
        model.bandGains();
        ASSERT_EQ(wma_enh_reconstruct(rig.context, rig.layer, 1), kWmaOk);
        for (int32_t ch = 0; ch < 2; ++ch) {
            for (int32_t k = 0; k < kSize; ++k) {
                const double want = model.x[ch][static_cast<size_t>(k)];
                ASSERT_NEAR(rig.coefs[ch][static_cast<size_t>(k)], want, 24 + 1e-6 * std::fabs(want))
                    << (bothCoded ? "both coded, " : "one coded, ") << "channel " << ch << " position " << k;
            }
        }
    }
}

// Under the channel extension the layer may carry only one predefined group of every channel; then
// no transform runs, only the gains.
TEST(WmaEnhDriverGrouping, ChannelExtensionNeedsOnePredefinedGroup) {
    const DriverCase c{"", 0, 0, 0};
    {
        Rig rig(c);
        rig.context.audio->chexOn = 1;
        // The rig's group covers both channels but is not marked predefined, which is enough for a
        // refusal.
        EXPECT_EQ(wma_enh_reconstruct(rig.context, rig.layer, 1), kWmaBadData);
    }
    {
        Rig rig(c);
        rig.context.audio->chexOn = 1;
        rig.layer.groups.data()[0].predefined = 1;
        Model model(c, rig);
        // Gains alone: had the rotation run, the second channel would contain part of the first
        // and miss the comparison below.
        model.bandGains();
        ASSERT_EQ(wma_enh_reconstruct(rig.context, rig.layer, 1), kWmaOk);
        for (int32_t k = 0; k < kSize; ++k)
            ASSERT_NEAR(rig.coefs[1][static_cast<size_t>(k)], model.x[1][static_cast<size_t>(k)],
                        24 + 1e-6 * std::fabs(model.x[1][static_cast<size_t>(k)]));
    }
    {
        // A group that leaves a channel out is not the channel extension's grouping.
        Rig rig(c);
        rig.context.audio->chexOn = 1;
        rig.layer.groups.data()[0].predefined = 1;
        // groupChannelCount still says 2, so the refusal has to come from the membership entry.
        rig.layer.groups.data()[0].membership[1] = 0;
        EXPECT_EQ(wma_enh_reconstruct(rig.context, rig.layer, 1), kWmaBadData);
    }
}

// With the frequency extension present, the layer's nonzero values are marked in each channel's
// bitmap row (modes 2 and 3: the row of the channel) and raise the coded lengths; without a
// coded main layer the coded lengths start from 1.
TEST(WmaEnhDriverGrouping, NonzeroValuesAreMarkedInTheChannelsRows) {
    const DriverCase c{"", 0, 1, 0};
    Rig rig(c);
    WmaAudioObject& audio = *rig.context.audio;
    audio.fexPresent = 1;
    audio.fexMode23 = 1;
    wma_ext(audio).fexMaskCount = 2;
    // Two rows of 256 / 8 = 32 bytes, one for each channel.
    ASSERT_EQ(wmaAllocate(wma_ext(audio).fexMasks, 2 * kSize / 8), kWmaOk);
    for (int32_t ch = 0; ch < 2; ++ch) {
        std::fill(rig.coefs[ch].begin(), rig.coefs[ch].end(), 0);
        rig.coefs[ch][10] = 5;  // below the start index: not the layer's
    }
    rig.coefs[0][41] = 7;
    rig.coefs[0][203] = -2;
    rig.coefs[1][77] = 1;
    ASSERT_EQ(wma_enh_reconstruct(rig.context, rig.layer, 0), kWmaOk);
    auto bit = [&](int32_t row, int32_t k) {
        // Position 77 of row 1 is byte 32 + 9 = 41, bit 5.
        return ((wma_ext(audio).fexMasks.data()[row * kSize / 8 + (k >> 3)] >> (k & 7)) & 1) != 0;
    };
    EXPECT_TRUE(bit(0, 41));
    EXPECT_TRUE(bit(0, 203));
    EXPECT_FALSE(bit(0, 10));
    EXPECT_FALSE(bit(0, 77));
    EXPECT_TRUE(bit(1, 77));
    // Position 41 lies in a band that is on, so the rotation would spread the first channel's 7
    // into this one. The clear bit shows that marks are taken from the values before the
    // transform.
    EXPECT_FALSE(bit(1, 41));
    EXPECT_EQ(rig.context.channels[0].codedLength, 204);
    // One past the last nonzero value, 77 + 1. The 200 set by the rig does not count here, because
    // the call passed 0 for the main layer.
    EXPECT_EQ(rig.context.channels[1].codedLength, 78);
    // The larger of the two coded lengths, which also replaces the rig's 200.
    EXPECT_EQ(audio.codedLimit, 204);
}

}  // namespace
}  // namespace codecpack::wma
