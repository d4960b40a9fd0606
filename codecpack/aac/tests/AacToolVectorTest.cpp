// The spectral tools' vector paths against their plain ones on element states set by hand: random
// bands that reach what the test streams rarely do (magnitudes at the lookup limits and beyond
// 8191, scale factors around every shift and overflow limit, short windows, bands wider than 32).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "AacDecoder.h"
#include "AacElement.h"
#include "AacKernels.h"
#include "AacTables.h"
#include "VectorLevels.h"
#include "decoder_api.h"

using namespace codecpack::aac;
using aac_test::Element;
using codecpack::VectorLevel;

namespace {

// Copies what the tools read and write, so one random state runs once per level.
struct ToolState {
    std::vector<int32_t> spectral;
    AacChannelInfo ch[2];
    int32_t noiseFlag[2];
    int32_t intensityFlag;
    uint32_t noiseState;

    static ToolState of(const AacDecoder* d) {
        ToolState s;
        s.spectral.assign(d->spectral, d->spectral + 2048);
        std::memcpy(s.ch, d->ch, sizeof(s.ch));
        s.noiseFlag[0] = d->noise_flag[0];
        s.noiseFlag[1] = d->noise_flag[1];
        s.intensityFlag = d->intensity_flag;
        s.noiseState = d->noise_state;
        return s;
    }
    void to(AacDecoder* d) const {
        std::copy(spectral.begin(), spectral.end(), d->spectral);
        std::memcpy(d->ch, ch, sizeof(ch));
        d->noise_flag[0] = noiseFlag[0];
        d->noise_flag[1] = noiseFlag[1];
        d->intensity_flag = intensityFlag;
        d->noise_state = noiseState;
    }
};

// Runs `tool` on the state from the plain level and from every vector level the CPU has and
// expects the same coefficients, flags, generator state and result.
template <typename Tool>
void expectLevelsAgree(AacDecoder* d, const ToolState& start, Tool&& tool, const std::string& what) {
    const VectorLevel before = aacVectorLevel();
    aacSetVectorLevel(VectorLevel::plain);
    d->kernels = &aacKernels(aacVectorLevel());
    start.to(d);
    const int32_t plainResult = tool();
    const ToolState plain = ToolState::of(d);
    for (VectorLevel level : codecpack_test::levelsUpTo(aacBestVectorLevel())) {
        ASSERT_EQ(aacSetVectorLevel(level), level);
        d->kernels = &aacKernels(aacVectorLevel());
        start.to(d);
        const int32_t result = tool();
        const ToolState vector = ToolState::of(d);
        EXPECT_EQ(result, plainResult) << what << ", level " << level;
        EXPECT_EQ(vector.noiseFlag[0], plain.noiseFlag[0]) << what << ", level " << level;
        EXPECT_EQ(vector.noiseFlag[1], plain.noiseFlag[1]) << what << ", level " << level;
        EXPECT_EQ(vector.intensityFlag, plain.intensityFlag) << what << ", level " << level;
        EXPECT_EQ(vector.noiseState, plain.noiseState) << what << ", level " << level;
        EXPECT_EQ(std::memcmp(vector.ch, plain.ch, sizeof(plain.ch)), 0) << what << ", level " << level;
        for (size_t i = 0; i < plain.spectral.size(); ++i) {
            if (vector.spectral[i] != plain.spectral[i]) {
                ADD_FAILURE() << what << ", level " << level << ": coefficient " << i << " is "
                              << vector.spectral[i] << ", plain " << plain.spectral[i] << " (quantised "
                              << start.spectral[i] << ")";
                break;
            }
        }
    }
    aacSetVectorLevel(before);
    d->kernels = &aacKernels(aacVectorLevel());
}

// Window side information for both channels: one long window or eight short ones in three groups.
void setWindows(AacDecoder* d, bool shortWindows, int32_t rate, int32_t maxSfb) {
    d->rate_index = rate;
    for (auto& ch : d->ch) {
        ch.ics = AacIcsInfo{};
        ch.ics.window_sequence = shortWindows ? kEightShort : kOnlyLong;
        ch.ics.max_sfb = static_cast<uint8_t>(maxSfb);
        if (shortWindows) {
            ch.ics.num_window_groups = 3;
            ch.ics.window_group_length[0] = 2;
            ch.ics.window_group_length[1] = 5;
            ch.ics.window_group_length[2] = 1;
        } else {
            ch.ics.num_window_groups = 1;
            ch.ics.window_group_length[0] = 1;
        }
    }
}

struct QuantCase {
    const char* name;
    bool shortWindows;
    int32_t rate;
    int32_t maxSfb;
    int32_t sfLow, sfHigh;    // scale factors drawn from this range
    uint32_t magnitudeLimit;  // quantised magnitudes up to this, with a few special values
};

void PrintTo(const QuantCase& c, std::ostream* os) {
    for (const char* p = c.name; *p != '\0'; ++p)
        *os << (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
}

class AacSpectralVectorQuantisation : public testing::TestWithParam<QuantCase> {};

// Codebooks 1..11 mostly, with uncoded, noise and intensity bands between them (their values stay).
TEST_P(AacSpectralVectorQuantisation, GivesThePlainValuesFlagsAndOverflow) {
    const QuantCase& c = GetParam();
    if (aacBestVectorLevel() == VectorLevel::plain) GTEST_SKIP() << "no vector paths on this CPU";
    Element e;
    AacDecoder* d = e.d();
    std::mt19937 rng(7);
    const int32_t specials[] = {0, 1, 15, 16, 31, 32, 1023, 1024, 8191, 9000, INT32_MAX};
    for (int32_t trial = 0; trial < 40; ++trial) {
        setWindows(d, c.shortWindows, c.rate, c.maxSfb);
        d->common_window = 0;
        for (int32_t j = 0; j < 2; ++j) {
            AacChannelInfo& ch = d->ch[j];
            for (int32_t b = 0; b < 128; ++b) {
                const uint32_t pick = rng() % 20;
                ch.sect_cb[b] = static_cast<uint8_t>(pick < 16    ? 1 + pick % 11
                                                     : pick == 16 ? 0
                                                                  : 13 + pick % 3);
                ch.scalefactor[b] =
                    static_cast<int16_t>(c.sfLow + static_cast<int32_t>(rng() % (c.sfHigh - c.sfLow + 1)));
            }
        }
        for (int32_t i = 0; i < 2048; ++i) {
            int64_t m = rng() % (c.magnitudeLimit + 1);
            if (rng() % 64 == 0) m = std::min<int64_t>(specials[rng() % std::size(specials)], INT32_MAX);
            int32_t q = static_cast<int32_t>(m);
            if (rng() % 2 != 0) q = m == INT32_MAX ? INT32_MIN : -q;
            d->spectral[i] = q;
        }
        expectLevelsAgree(
            d, ToolState::of(d), [&] { return aac_inverse_quantise(d, 2); },
            std::string(c.name) + ", trial " + std::to_string(trial));
        if (HasFailure()) return;
    }
}

// Scale factor 100 is the unit scale, 124 the first left shift, 176..179 the last shift every
// magnitude up to 31 survives, 200..203 allow magnitude 1 only
// (2048 << 19), 248 on overflows every nonzero value; rate 11 (8 kHz) has long bands of 48 and 64.
INSTANTIATE_TEST_SUITE_P(Cases, AacSpectralVectorQuantisation,
                         testing::Values(QuantCase{"long, usual", false, 4, 49, 60, 140, 15},
                                         QuantCase{"long, escapes", false, 4, 49, 60, 123, 8191},
                                         QuantCase{"short, usual", true, 4, 14, 80, 130, 31},
                                         QuantCase{"short, 48 kHz", true, 3, 14, 90, 127, 1100},
                                         QuantCase{"left shifts", false, 4, 49, 120, 131, 20},
                                         QuantCase{"shift 13", false, 4, 49, 176, 179, 31},
                                         QuantCase{"shift 14", true, 4, 14, 180, 183, 31},
                                         QuantCase{"last shifts that fit", false, 6, 47, 196, 203, 1},
                                         QuantCase{"overflow", false, 4, 40, 200, 300, 2},
                                         QuantCase{"every shift", true, 0, 12, -300, 400, 1},
                                         QuantCase{"low scale factors", false, 4, 49, -60, 40, 8191},
                                         QuantCase{"wide bands", false, 11, 40, 90, 120, 63},
                                         QuantCase{"no bands", false, 4, 0, 90, 120, 63}));

// M/S and intensity bands of a common-window pair, long and short windows, under every M/S mode:
// values up to full scale (the sums and differences saturate) and intensity positions whose shifts
// run from far left (saturating) to far right (nothing left), with either sign.
TEST(AacSpectralVectorStereo, BandsGiveThePlainValues) {
    if (aacBestVectorLevel() == VectorLevel::plain) GTEST_SKIP() << "no vector paths on this CPU";
    Element e;
    AacDecoder* d = e.d();
    std::mt19937 rng(17);
    const int32_t extremes[] = {INT32_MIN,     INT32_MIN + 1, -1,      0,         1,
                                INT32_MAX - 1, INT32_MAX,     1 << 30, -(1 << 30)};
    for (int32_t trial = 0; trial < 90; ++trial) {
        const bool shortWindows = trial % 3 == 1;
        setWindows(d, shortWindows, trial % 5 == 4 ? 11 : 4, shortWindows ? 13 : 45);
        d->common_window = 1;
        d->ms_mask_present = trial % 3;
        d->intensity_flag = 1;
        for (auto& group : d->ms_used) {
            for (auto& used : group) used = static_cast<uint8_t>(rng() % 2);
        }
        for (int32_t b = 0; b < 128; ++b) {
            const uint32_t pick = rng() % 8;
            d->ch[1].sect_cb[b] = static_cast<uint8_t>(pick < 4    ? 1 + rng() % 11
                                                       : pick < 6  ? 14 + pick % 2
                                                       : pick == 6 ? 13
                                                                   : 0);
            const int32_t position = rng() % 4 == 0 ? static_cast<int32_t>(rng() % 600) - 300
                                                    : static_cast<int32_t>(rng() % 40) - 20;
            d->ch[1].scalefactor[b] = static_cast<int16_t>(position);
        }
        const int32_t scale = trial % 2 == 0 ? 1 << 20 : INT32_MAX;
        for (int32_t i = 0; i < 2048; ++i) {
            d->spectral[i] =
                rng() % 16 == 0
                    ? extremes[rng() % std::size(extremes)]
                    : static_cast<int32_t>(static_cast<int64_t>(rng()) % (2 * int64_t{scale} + 1) - scale);
        }
        expectLevelsAgree(
            d, ToolState::of(d),
            [&] {
                aac_stereo_tools(d);
                return 0;
            },
            "trial " + std::to_string(trial));
        if (HasFailure()) return;
    }
}

// Noise bands in pairs under every M/S mode, long and short windows, bands up to 96 wide, noise
// energies from every exponent range (saturation, the shifts, nothing left) and any generator state.
TEST(AacSpectralVectorNoise, GeneratedBandsGiveThePlainValuesAndGeneratorState) {
    if (aacBestVectorLevel() == VectorLevel::plain) GTEST_SKIP() << "no vector paths on this CPU";
    Element e;
    AacDecoder* d = e.d();
    std::mt19937 rng(13);
    for (int32_t trial = 0; trial < 120; ++trial) {
        const bool shortWindows = trial % 3 == 2;
        const int32_t rate = trial % 5 == 4 ? 11 : 4;
        setWindows(d, shortWindows, rate, shortWindows ? 12 : 49);
        d->common_window = static_cast<int32_t>(rng() % 2);
        d->ms_mask_present = static_cast<int32_t>(rng() % 3);
        for (auto& group : d->ms_used) {
            for (auto& used : group) used = static_cast<uint8_t>(rng() % 2);
        }
        d->noise_state = static_cast<uint32_t>(rng());
        for (int32_t j = 0; j < 2; ++j) {
            AacChannelInfo& ch = d->ch[j];
            d->noise_flag[j] = 0;
            for (int32_t b = 0; b < 128; ++b) {
                ch.sect_cb[b] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 12 : 13);
                d->noise_flag[j] |= ch.sect_cb[b] == 13 ? 1 : 0;
                // Mostly the shifts' range, sometimes saturation (e >= 0) or nothing (-e >= 64).
                const int32_t pick = static_cast<int32_t>(rng() % 16);
                ch.scalefactor[b] = static_cast<int16_t>(pick == 0   ? 228 + rng() % 40
                                                         : pick == 1 ? -40 - rng() % 40
                                                                     : rng() % 300 - 30);
            }
            std::memset(ch.ltp.long_used, 1, sizeof(ch.ltp.long_used));
            std::memset(ch.ics.prediction_used, 1, sizeof(ch.ics.prediction_used));
        }
        for (int32_t i = 0; i < 2048; ++i) d->spectral[i] = static_cast<int32_t>(rng() % 2001) - 1000;
        expectLevelsAgree(
            d, ToolState::of(d),
            [&] {
                aac_noise_substitution(d, 2);
                return 0;
            },
            "trial " + std::to_string(trial));
        if (HasFailure()) return;
    }
}

// Noise scaling as its fixed-point definition states it, in 128 bits: v t 2^40 / root with
// root = floor(sqrt(sum v^2) * 256), rounded down, shifted right by 57 - (nrg >> 2) (a left shift
// saturates), saturated to 32 bits.
int32_t scaledNoise(int32_t v, int32_t nrg, uint64_t sumSquares) {
    static const int64_t t[4] = {1073741824, 1276901417, 1518500250, 1805811301};
    const unsigned __int128 target = static_cast<unsigned __int128>(sumSquares) << 16;
    uint64_t root = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const uint64_t r = root | (uint64_t{1} << bit);
        if (static_cast<unsigned __int128>(r) * r <= target) root = r;
    }
    const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    const unsigned __int128 mag =
        (static_cast<unsigned __int128>(m) * static_cast<uint64_t>(t[nrg & 3]) << 40) / root;
    const int32_t k = 57 - (nrg >> 2);
    __int128 r = 0;
    if (mag == 0) {
        r = 0;
    } else if (k <= 0) {
        r = v < 0 ? INT32_MIN : INT32_MAX;
    } else if (k >= 64) {
        r = v < 0 ? -1 : 0;
    } else {
        // Rounding toward minus infinity for both signs.
        r = v < 0 ? -static_cast<__int128>((mag - 1) >> k) - 1 : static_cast<__int128>(mag >> k);
    }
    return static_cast<int32_t>(std::clamp<__int128>(r, INT32_MIN, INT32_MAX));
}

struct NoiseScaleCase {
    const char* name;
    std::vector<int32_t> values;  // one band's values (its width)
};

void PrintTo(const NoiseScaleCase& c, std::ostream* os) {
    for (const char* p = c.name; *p != '\0'; ++p)
        *os << (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
}

class AacSpectralNoiseScaling : public testing::TestWithParam<NoiseScaleCase> {};

// The band's values are put in place by hand: channel 1's band under full M/S keeps what channel 0
// would have shared, and channel 0 has no noise bands of its own here. Every noise energy from
// -60 to 300 covers every exponent range and quarter step at every level.
TEST_P(AacSpectralNoiseScaling, FollowsTheFixedPointDefinitionAtEveryLevel) {
    const NoiseScaleCase& c = GetParam();
    const int32_t width = static_cast<int32_t>(c.values.size());
    Element e;
    AacDecoder* d = e.d();
    setWindows(d, false, 4, 49);
    int32_t sfb = 0, start = 0;
    while (sfb < 49 && kSwbLong[4][sfb + 1] - kSwbLong[4][sfb] != width) ++sfb;
    ASSERT_LT(sfb, 49) << "no band " << width << " wide";
    start = kSwbLong[4][sfb];
    d->common_window = 1;
    d->ms_mask_present = 2;
    d->noise_flag[0] = 0;
    d->noise_flag[1] = 1;
    d->ch[0].sect_cb[sfb] = 13;
    d->ch[1].sect_cb[sfb] = 13;
    uint32_t energy = 0;
    uint64_t sumSquares = 0;
    for (int32_t v : c.values) {
        const uint64_t sq = static_cast<uint64_t>(static_cast<int64_t>(v) * v);
        energy += static_cast<uint32_t>(sq >> 8);
        sumSquares += sq;
    }
    for (VectorLevel level : codecpack_test::levelsAbovePlain(aacBestVectorLevel())) {
        ASSERT_EQ(aacSetVectorLevel(level), level);
        d->kernels = &aacKernels(aacVectorLevel());
        for (int32_t nrg = -60; nrg <= 300; ++nrg) {
            d->ch[1].scalefactor[sfb] = static_cast<int16_t>(nrg);
            std::copy(c.values.begin(), c.values.end(), d->spectral + 1024 + start);
            aac_noise_substitution(d, 2);
            for (int32_t i = 0; i < width; ++i) {
                // A band without energy keeps its values.
                const int32_t expected =
                    energy == 0 ? c.values[i] : scaledNoise(c.values[i], nrg, sumSquares);
                ASSERT_EQ(d->spectral[1024 + start + i], expected)
                    << "value " << i << " (" << c.values[i] << "), noise energy " << nrg << ", level "
                    << level;
            }
        }
    }
    aacSetVectorLevel(VectorLevel::avx512);
}

std::vector<int32_t> randomBand(uint32_t seed, int32_t width, int32_t limit) {
    std::mt19937 rng(seed);
    std::vector<int32_t> v(static_cast<size_t>(width));
    for (auto& x : v) x = static_cast<int32_t>(rng() % (2 * static_cast<uint32_t>(limit) + 1)) - limit;
    return v;
}

// The smallest root with energy (one value of 16), magnitudes 0, 1 and 32768 of either sign, the
// first magnitude the vector paths leave to the plain code (32769) and one whose square wraps the
// 32-bit energy to zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, AacSpectralNoiseScaling,
    testing::Values(NoiseScaleCase{"smallest root", {16, 1, -1, 0}},
                    NoiseScaleCase{"negative alone", {0, -16, 0, 0}},
                    NoiseScaleCase{"largest values", {32768, -32768, 32768, -32768}},
                    NoiseScaleCase{"largest and smallest", {32768, 1, -1, 0, -32768, 0, 2, -2}},
                    NoiseScaleCase{"no energy", {15, -15, 3, 0}},
                    NoiseScaleCase{"beyond the generator", {32769, -5, 7, 100}},
                    NoiseScaleCase{"energy wraps to zero", {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}},
                    NoiseScaleCase{"twelve wide", randomBand(1, 12, 32768)},
                    NoiseScaleCase{"thirty-two wide", randomBand(2, 32, 32768)},
                    NoiseScaleCase{"ninety-six wide", randomBand(3, 96, 32768)},
                    NoiseScaleCase{"small values", randomBand(4, 20, 40)}));

}  // namespace
