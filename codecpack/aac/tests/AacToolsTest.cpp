// The spectral tools and the transform on an in-process decoder: inverse quantisation and its
// overflow, intensity positions and signs, shared noise of correlated noise bands, the transform's
// headroom guard and the PCM conversion limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "AacDecoder.h"
#include "AacElement.h"
#include "AacKernels.h"
#include "AacTransform.h"
#include "VectorLevels.h"
#include "decoder_api.h"

using namespace codecpack::aac;
using aac_test::Element;
using codecpack::VectorLevel;

namespace {

struct IqCase {
    int32_t q;
    int32_t sf;
    int32_t expected;  // coefficient, or 0 with overflow
    bool overflow;
};

void PrintTo(const IqCase& c, std::ostream* os) { *os << "q" << c.q << "_sf" << c.sf; }

class AacInverseQuantisation : public ::testing::TestWithParam<IqCase> {};

TEST_P(AacInverseQuantisation, ScalesToThirtyTwoTimesTheStandardValue) {
    const IqCase& c = GetParam();
    Element e;
    e.d()->ch[0].sect_cb[0] = 1;
    e.d()->ch[0].scalefactor[0] = static_cast<int16_t>(c.sf);
    e.x(0)[0] = c.q;
    const int32_t r = aac_inverse_quantise(e.d(), 1);
    if (c.overflow) {
        EXPECT_EQ(r, AAC_ERR_FRAME);
    } else {
        EXPECT_EQ(r, DEC_OK);
        EXPECT_EQ(e.x(0)[0], c.expected);
    }
}

// T[8191 >> 3] interpolated: 2 * (8 * T[1023] + (T[1024] - T[1023]) * 7) >> 6 at sf 100.
int32_t magnitude8191AtSf100() {
    const int64_t t1023 = std::llround(2048.0 * std::pow(1023.0, 4.0 / 3.0));
    return static_cast<int32_t>((2 * (8 * t1023 + (21137919 - t1023) * 7)) >> 6);
}

INSTANTIATE_TEST_SUITE_P(Cases, AacInverseQuantisation,
                         ::testing::Values(IqCase{1, 100, 32, false}, IqCase{-8, 100, -512, false},
                                           IqCase{9000, 100, magnitude8191AtSf100(), false},
                                           IqCase{8191, 100, magnitude8191AtSf100(), false},
                                           IqCase{1, 200, 2048 << 19, false}, IqCase{2, 200, 0, true},
                                           IqCase{1, 101, 38, false}));  // 32 * 2^(1/4) = 38.05

struct IntensityCase {
    int32_t position;
    int32_t codebook;
    int32_t msMaskPresent;
    uint8_t msUsed;
    int32_t expected;  // channel 1 from channel 0 = 1024
};

void PrintTo(const IntensityCase& c, std::ostream* os) {
    *os << "position" << c.position << "_book" << c.codebook << "_msmask" << c.msMaskPresent << "_msused"
        << static_cast<int>(c.msUsed);
}

class AacIntensity : public ::testing::TestWithParam<IntensityCase> {};

TEST_P(AacIntensity, ChannelOneFollowsChannelZero) {
    const IntensityCase& c = GetParam();
    Element e;
    AacDecoder* d = e.d();
    d->common_window = 1;
    d->ms_mask_present = c.msMaskPresent;
    d->ms_used[0][0] = c.msUsed;
    d->ch[0].sect_cb[0] = 1;
    d->ch[1].sect_cb[0] = static_cast<uint8_t>(c.codebook);
    d->ch[1].scalefactor[0] = static_cast<int16_t>(c.position);
    d->intensity_flag = 1;
    for (int i = 0; i < 4; ++i) e.x(0)[i] = 1024;
    aac_stereo_tools(d);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.x(1)[i], c.expected) << i;
    EXPECT_EQ(e.x(0)[0], 1024);
}

INSTANTIATE_TEST_SUITE_P(Cases, AacIntensity,
                         ::testing::Values(IntensityCase{0, 15, 0, 0, 1024}, IntensityCase{4, 15, 0, 0, 512},
                                           IntensityCase{-4, 15, 0, 0, 2048},
                                           IntensityCase{0, 14, 0, 0, -1024},
                                           IntensityCase{0, 14, 1, 1, 1024},
                                           IntensityCase{0, 15, 1, 1, -1024},
                                           IntensityCase{2, 15, 0, 0, 724}));  // 1024 * 2^(-1/2)

// Noise bands of both channels under full M/S share their random values, so with equal noise
// energies the two channels come out equal; each band carries the energy its scale factor asks.
TEST(AacNoiseSubstitution, CorrelatedBandsShareValuesAndHaveTheirEnergy) {
    Element e;
    AacDecoder* d = e.d();
    d->common_window = 1;
    d->ms_mask_present = 2;
    d->noise_flag[0] = d->noise_flag[1] = 1;
    for (auto& ch : d->ch) {
        ch.sect_cb[0] = 13;
        ch.scalefactor[0] = 40;  // energy 2^(40/2) in the standard's unit
    }
    aac_noise_substitution(d, 2);
    double energy = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e.x(1)[i], e.x(0)[i]) << i;
        const double v = e.x(0)[i] / 32.0;
        energy += v * v;
    }
    EXPECT_NEAR(10 * std::log10(energy), 10 * std::log10(std::pow(2.0, 20)), 0.01);
}

// Main prediction of one bin over six frames, against values worked by hand from the fixed-point
// formulas: factors from COR/VAR in Q15 scaled by 0.953125, rounded estimates, the state decayed by
// 29696/32768 and fed with values shifted right by 11 (arithmetic on negatives), r0/r1 scaled by
// 0.953125 in Q30 with rounding. The fourth frame predicts a silent bin; the fifth updates the state
// without adding the estimate (no predictor data).
TEST(AacMainPrediction, FollowsTheFixedPointFormulasStepByStep) {
    struct Step {
        int32_t in;
        bool predictorData;
        int32_t out;
        AacPredictor after;  // r0, r1, cor0, cor1, var0, var1
    };
    const Step steps[] = {
        {1 << 20, true, 1 << 20, {999424, 0, 0, 0, 131072, 131072}},
        {1 << 20, true, 1 << 20, {999424, 952576, 249856, 0, 368928, 249856}},
        {1 << 20, true, 1693712, {1614319, -89479, 630008, 238080, 795377, 465616}},
        {0, true, 1175111, {1120028, 693090, 1022468, 216728, 1195446, 423174}},
        {-300000, false, -300000, {-285937, 1300619, 846349, -4025, 1243234, 616447}},
        {-300000, true, -493583, {-470446, 32708, 800883, -99533, 1165762, 771668}},
    };
    Element e;
    AacDecoder* d = e.d();
    d->object_type = 1;
    d->state_index[0] = 0;
    AacIcsInfo& ics = d->ch[0].ics;
    ics.prediction_used[0] = 1;
    d->ch[0].sect_cb[0] = 1;
    int frame = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(frame++);
        std::fill(e.x(0), e.x(0) + 1024, 0);
        e.x(0)[0] = s.in;
        ics.predictor_data_present = s.predictorData;
        ASSERT_EQ(aac_main_prediction(d, 1), DEC_OK);
        EXPECT_EQ(e.x(0)[0], s.out);
        const AacPredictor& p = d->predictors[0][0];
        EXPECT_EQ(p.r0, s.after.r0);
        EXPECT_EQ(p.r1, s.after.r1);
        EXPECT_EQ(p.cor0, s.after.cor0);
        EXPECT_EQ(p.cor1, s.after.cor1);
        EXPECT_EQ(p.var0, s.after.var0);
        EXPECT_EQ(p.var1, s.after.var1);
    }
}

struct PredictorResetCase {
    const char* name;
    uint8_t windowSequence;
    int32_t resetGroup;  // 0: no reset signalled
    uint8_t noiseBand;   // band 0 coded as noise
    std::vector<int> reset;
    std::vector<int> kept;
};

void PrintTo(const PredictorResetCase& c, std::ostream* os) {
    for (const char* p = c.name; *p != '\0'; ++p) *os << (*p == ' ' ? '_' : *p);
}

class AacPredictorReset : public ::testing::TestWithParam<PredictorResetCase> {};

// Which predictors restart after a frame: every one after short windows, every 30th from the
// signalled group, and those of a band coded as noise.
TEST_P(AacPredictorReset, RestartsExactlyTheNamedPredictors) {
    const PredictorResetCase& c = GetParam();
    Element e;
    AacDecoder* d = e.d();
    d->object_type = 1;
    d->state_index[0] = 0;
    AacIcsInfo& ics = d->ch[0].ics;
    ics.predictor_data_present = 1;
    // Two frames of signal in every predicted bin give every predictor a non-reset state.
    for (int frame = 0; frame < 2; ++frame) {
        for (int i = 0; i < 1024; ++i) e.x(0)[i] = (i + 1) * 1000;
        ASSERT_EQ(aac_main_prediction(d, 1), DEC_OK);
    }
    ics.window_sequence = c.windowSequence;
    ics.predictor_reset = c.resetGroup != 0;
    ics.predictor_reset_group_number = static_cast<uint8_t>(c.resetGroup);
    d->ch[0].sect_cb[0] = c.noiseBand ? 13 : 1;
    for (int i = 0; i < 1024; ++i) e.x(0)[i] = (i + 1) * 1000;
    ASSERT_EQ(aac_main_prediction(d, 1), DEC_OK);
    const auto isReset = [&](int i) {
        const AacPredictor& p = d->predictors[0][i];
        return p.r0 == 0 && p.r1 == 0 && p.cor0 == 0 && p.cor1 == 0 && p.var0 == 1 && p.var1 == 1;
    };
    for (int i : c.reset) EXPECT_TRUE(isReset(i)) << c.name << " predictor " << i;
    for (int i : c.kept) EXPECT_FALSE(isReset(i)) << c.name << " predictor " << i;
}

// At 44.1 kHz band 0 holds bins 0-3 and prediction stops at band 40 (bin 672).
INSTANTIATE_TEST_SUITE_P(
    Cases, AacPredictorReset,
    ::testing::Values(
        PredictorResetCase{"none", kOnlyLong, 0, 0, {672, 1000}, {0, 29, 30, 59, 60, 671}},
        PredictorResetCase{"group 1", kOnlyLong, 1, 0, {0, 30, 60, 660}, {1, 29, 31, 59, 61, 671}},
        PredictorResetCase{"group 30", kOnlyLong, 30, 0, {29, 59, 659}, {0, 28, 30, 58, 60, 671}},
        PredictorResetCase{"noise band", kOnlyLong, 0, 1, {0, 1, 2, 3}, {4, 5, 30, 671}},
        PredictorResetCase{"short windows", kEightShort, 0, 0, {0, 1, 30, 500, 671}, {}}));

// The vector transform (where the CPU has one) and the plain one give the same values, for both
// lengths, inputs from silence to full scale (every guard) and every explicit guard a caller passes.
TEST(AacTransform, VectorAndPlainPathsAgree) {
    std::mt19937 rng(11);
    const int32_t magnitudes[] = {0, 1, 1000, 1 << 20, (1 << 27) - 1, 1 << 28, 1 << 30, INT32_MAX};
    for (int32_t n : {2048, 256}) {
        for (int32_t magnitude : magnitudes) {
            for (int32_t guard : {0, 2}) {
                std::vector<int32_t> in(static_cast<size_t>(n / 2));
                std::uniform_int_distribution<int64_t> value(-int64_t{magnitude}, magnitude);
                for (auto& v : in) v = static_cast<int32_t>(value(rng));
                if (magnitude == INT32_MAX) in[3] = INT32_MIN;
                std::vector<int32_t> plain(static_cast<size_t>(n)), vector(static_cast<size_t>(n));
                aacSetVectorLevel(VectorLevel::plain);
                aac_imdct(in.data(), plain.data(), n, guard);
                if (aacBestVectorLevel() == VectorLevel::plain)
                    GTEST_SKIP() << "no vector transform on this CPU";
                for (VectorLevel level : codecpack_test::levelsAbovePlain(aacBestVectorLevel())) {
                    aacSetVectorLevel(level);
                    aac_imdct(in.data(), vector.data(), n, guard);
                    EXPECT_EQ(plain, vector) << "n " << n << ", magnitude " << magnitude << ", guard "
                                             << guard << ", level " << level;
                }
                aacSetVectorLevel(VectorLevel::avx512);
            }
        }
    }
}

// A frame with little headroom goes through the guard shifts and matches the same frame scaled
// down by 16 (no guard), scaled back up.
TEST(AacTransform, HeadroomGuardKeepsTheScale) {
    std::vector<int32_t> big(1024, 0), small(1024, 0);
    for (int k = 0; k < 1024; k += 37) {
        small[k] = ((k * 7919) % 2001 - 1000) * 60000;  // below 2^27: no guard
        big[k] = small[k] * 16;                         // headroom 1 or 2: guard 2 or 3
    }
    std::vector<int32_t> a(2048), b(2048);
    aac_imdct(small.data(), a.data(), 2048, 0);
    aac_imdct(big.data(), b.data(), 2048, 3);
    double worst = 0;
    for (int n = 0; n < 2048; ++n) worst = std::max(worst, std::fabs(b[n] - 16.0 * a[n]));
    EXPECT_LT(worst, 64.0);
    // A cosine of one bin at the standard's scale: 2^-11 of the sum.
    std::vector<int32_t> one(1024, 0);
    one[10] = 1 << 26;
    aac_imdct(one.data(), a.data(), 2048, 0);
    const double n0 = (1024 + 1) / 2.0;
    for (int n = 0; n < 2048; n += 97) {
        const double want = std::ldexp(1.0, 26 - 11) * std::cos(2 * M_PI / 2048 * (n + n0) * 10.5);
        EXPECT_NEAR(a[n], want, 4.0) << n;
    }
}

// The finer core (the time values of SBR streams) of a frame whose loud lines lie some 100 dB above
// a quiet band, as a real stream's frames did where an SBR patch lifted that band into the high
// band: its output against the transform in double precision. The error must stay far below what
// the quiet band itself contributes (the plain core's per-stage rounding left it at about -5 dB).
struct QuietBandCase {
    int32_t n;          // 2048 or 256
    int32_t loud;       // magnitude of the loud lines
    int32_t guard;      // the headroom guard the filter bank would pass
    double maxErrorDb;  // error over the quiet band's contribution, RMS
};

void PrintTo(const QuietBandCase& c, std::ostream* os) { *os << "n" << c.n << "_loud" << c.loud; }

class AacFinerCore : public ::testing::TestWithParam<QuietBandCase> {};

TEST_P(AacFinerCore, KeepsAQuietBandBesideALoudOne) {
    const QuietBandCase& c = GetParam();
    const int32_t half = c.n / 2, quarter = c.n / 4;
    std::mt19937 rng(23);
    std::uniform_int_distribution<int32_t> quiet(32, 95), sign(0, 1);
    std::vector<int32_t> in(static_cast<size_t>(half), 0), quietOnly(static_cast<size_t>(half), 0);
    // A few loud lines low in the band, the quiet band (coefficients as a near-silent scale factor
    // band dequantises them) higher up.
    for (int32_t k = half / 12; k < half / 12 + 4; ++k)
        in[static_cast<size_t>(k)] = (k & 1 ? -1 : 1) * c.loud;
    for (int32_t k = half * 5 / 16; k < half * 6 / 16; ++k)
        in[static_cast<size_t>(k)] = quietOnly[static_cast<size_t>(k)] = (sign(rng) ? -1 : 1) * quiet(rng);
    std::vector<int32_t> y(static_cast<size_t>(half));
    aacKernels(codecpack::VectorLevel::plain).imdctCoreFine(in.data(), y.data(), c.n, c.guard);
    // The middle half of the transform, at the core's scale (2^-11 or 2^-8 of the sum) with the
    // finer bits.
    const double scale = std::ldexp(1.0, (c.n == 2048 ? -11 : -8) + kAacFineTimeBits);
    const double n0 = (half + 1) / 2.0;
    double error = 0, contribution = 0;
    for (int32_t j = 0; j < half; ++j) {
        double all = 0, part = 0;
        for (int32_t k = 0; k < half; ++k) {
            const double w = std::cos(2 * M_PI / c.n * (quarter + j + n0) * (k + 0.5));
            all += in[static_cast<size_t>(k)] * w;
            part += quietOnly[static_cast<size_t>(k)] * w;
        }
        error += std::pow(y[static_cast<size_t>(j)] - scale * all, 2);
        contribution += std::pow(scale * part, 2);
    }
    const double db = 10 * std::log10(error / contribution);
    std::printf("finer core, n %d, loud %d: error %.1f dB of the quiet band\n", c.n, c.loud, db);
    EXPECT_LE(db, c.maxErrorDb);
}

INSTANTIATE_TEST_SUITE_P(Frames, AacFinerCore,
                         ::testing::Values(QuietBandCase{2048, (1 << 27) - 1, 0, -30.0},
                                           QuietBandCase{2048, 1 << 24, 0, -30.0},
                                           QuietBandCase{256, (1 << 27) - 1, 0, -30.0},
                                           QuietBandCase{2048, 1 << 28, 1, -25.0}));

TEST(AacPcmConversion, RoundsAndSaturatesOutsideNineteenBits) {
    const struct {
        int32_t time;
        int16_t sample;
    } cases[] = {{0, 0},
                 {4, 1},
                 {3, 0},
                 {-4, 0},
                 {-5, -1},
                 {262139, 32767},
                 {262140, 32767},
                 {-262148, -32768},
                 {-262149, -32768},
                 {INT32_MAX, 32767},
                 {INT32_MIN, -32768}};
    for (const auto& c : cases) EXPECT_EQ(aac_time_to_pcm(c.time), c.sample) << c.time;
}

}  // namespace
