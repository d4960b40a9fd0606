// Parametric stereo end to end: HE-AAC v2 streams written over ffmpeg's mono LC frames decode to two
// channels whose level difference per band is the coded IID, and whose channels match libavcodec's
// decoding of the same streams per band and sample by sample below the SBR crossover.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "HeAacComparison.h"

using namespace aac_test;

namespace {

// IID index per parameter band (20-band map) as the fixtures in CMakeLists.txt code them.
struct LevelCase {
    const char* fixture;
    bool fine;
    std::vector<int> iid;  // 20 values
    double toleranceDb;
};

// The parameter bands QMF band q feeds: its hybrid bands below band 3, else one.
std::vector<int> parameterBands(int q) {
    if (q == 0) return {0, 1, 2, 3};
    if (q == 1) return {4, 5};
    if (q == 2) return {6, 7};
    return {psParameterBand20(q)};
}

void PrintTo(const LevelCase& c, std::ostream* os) {
    std::string n = c.fixture;
    n = n.substr(0, n.find('.'));
    *os << n;
}

class PsStreamLevels : public ::testing::TestWithParam<LevelCase> {};

// Level of left over right per QMF band below the crossover, in the bands whose neighbours carry the
// same IID (a band's measured energy includes the overlap with its neighbours).
TEST_P(PsStreamLevels, ChannelLevelsFollowTheCodedIid) {
    const LevelCase& c = GetParam();
    const HeDecoded ours = decodeOursAdts(readFile(c.fixture));
    ASSERT_TRUE(ours.errors.empty()) << c.fixture;
    ASSERT_EQ(ours.channels, 2);
    ASSERT_GT(ours.kx, 4);
    const std::vector<double> level = channelLevelDb(ours.channel(0), ours.channel(1), 4096);
    auto iidOf = [&](int q, double* db) {
        const std::vector<int> bands = parameterBands(q);
        for (int b : bands)
            if (c.iid[static_cast<size_t>(b)] != c.iid[static_cast<size_t>(bands[0])]) return false;
        *db = psIidDb(c.iid[static_cast<size_t>(bands[0])], c.fine);
        return true;
    };
    int checked = 0;
    double worst = 0;
    for (int q = 0; q < ours.kx - 1; ++q) {
        double here = 0, below = 0, above = 0;
        if (!iidOf(q, &here) || !iidOf(q + 1, &above)) continue;
        if (q > 0 && (!iidOf(q - 1, &below) || below != here)) continue;
        if (above != here) continue;
        ++checked;
        worst = std::max(worst, std::fabs(level[static_cast<size_t>(q)] - here));
        EXPECT_NEAR(level[static_cast<size_t>(q)], here, c.toleranceDb) << c.fixture << " QMF band " << q;
    }
    std::printf("%s: %d bands, level difference within %.2f dB of the coded IID\n", c.fixture, checked,
                worst);
    EXPECT_GE(checked, 5);
}

std::vector<int> blocks(int a, int b, int c, int d, int e) {
    std::vector<int> v(20);
    for (int i = 0; i < 20; ++i)
        v[static_cast<size_t>(i)] = i < 6 ? a : i < 10 ? b : i < 14 ? c : i < 16 ? d : e;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PsStreamLevels,
    // Fully coherent bands carry exactly the coded difference. With a decorrelated part the level
    // also depends on that part's power, which the transient gain lowers when the noise's power
    // falls: measured up to 1.6 dB off, the same per band in libavcodec's output.
    ::testing::Values(LevelCase{"hev2_noise_coherent.aac", false, blocks(3, -5, 6, -2, 1), 0.1},
                      LevelCase{"hev2_noise_decorrelated.aac", false, blocks(3, -5, 6, -2, 1), 2.0},
                      LevelCase{"hev2_noise_fine_b.aac", true, blocks(5, -7, 9, -3, 2), 2.0},
                      LevelCase{"hev2_noise_ten_bands.aac", false, blocks(4, -6, 5, -1, 0), 2.0}));

struct PsReferenceCase {
    const char* fixture;
    // Parameters coded for 34 bands: libavcodec then runs the 34-band configuration (finer hybrid
    // split, other decorrelator bands) where we map to 20 bands, so only energies compare.
    bool bands34;
};

void PrintTo(const PsReferenceCase& c, std::ostream* os) {
    std::string n = c.fixture;
    *os << n.substr(0, n.find('.'));
}

class PsStreamReference : public ::testing::TestWithParam<PsReferenceCase> {};

// libavcodec takes the written streams as HE-AAC v2. Below the crossover (where the high band,
// rebuilt differently, does not reach) each channel matches its channel per QMF band and sample by
// sample: the decorrelator and the mixing follow the same rules. Measured: energies within 0.002 dB
// and PSNR 83-91 dB for 20-band streams; energies within 0.96 dB for the 34-band one.
TEST_P(PsStreamReference, ChannelsMatchTheReferenceBelowTheCrossover) {
    const PsReferenceCase& c = GetParam();
    const HeDecoded ours = decodeOursAdts(readFile(c.fixture));
    const HeDecoded ref = decodeReference(codecpack_test::fixturePath(c.fixture));
    ASSERT_TRUE(ref.errors.empty()) << c.fixture;
    ASSERT_EQ(ours.channels, 2);
    ASSERT_EQ(ref.channels, 2);
    ASSERT_GT(ours.kx, 4);
    // The stereo stage's 6 slots of hybrid delay equal the reference's SBR look-ahead.
    const int lag = alignmentLag(ours.channel(0), ref.channel(0), 1024);
    EXPECT_EQ(lag, 0) << c.fixture;
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<double> a = qmfBandEnergies(ours.channel(ch), ours.rate);
        const std::vector<double> b = qmfBandEnergies(ref.channel(ch), ref.rate, lag);
        double strongest = 0;
        for (int k = 0; k < ours.kx - 1; ++k) strongest = std::max(strongest, b[static_cast<size_t>(k)]);
        const std::vector<double> db = bandDiffDb(a, b, strongest * 1e-4);
        double worst = 0;
        for (int k = 0; k < ours.kx - 1; ++k) worst = std::max(worst, std::fabs(db[static_cast<size_t>(k)]));
        const LowBandDiff d = compareLowBand(ours.channel(ch), ref.channel(ch), ours.rate, ours.kx, lag);
        std::printf(
            "%s channel %d: lag %d, kx %d, energy per QMF band within %.3f dB, below %.0f Hz PSNR %.1f dB "
            "(RMS %.3f LSB, signal %.0f)\n",
            c.fixture, ch, lag, ours.kx, worst, d.cutoff_hz, d.psnr_db, d.rms, d.signal_rms);
        EXPECT_LE(worst, c.bands34 ? 1.5 : 0.05) << c.fixture << " channel " << ch;
        if (!c.bands34) {
            EXPECT_GE(d.psnr_db, 80.0) << c.fixture << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PsStreamReference,
                         ::testing::Values(PsReferenceCase{"hev2_noise_coherent.aac", false},
                                           PsReferenceCase{"hev2_noise_decorrelated.aac", false},
                                           PsReferenceCase{"hev2_noise_fine_b.aac", false},
                                           PsReferenceCase{"hev2_noise_ten_bands.aac", false},
                                           PsReferenceCase{"hev2_mono_24k.aac", false},
                                           PsReferenceCase{"hev2_mono_22k_fine.aac", true}));

}  // namespace
