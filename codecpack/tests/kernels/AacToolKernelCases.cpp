// The AAC spectral tools in the harness, on element states set by hand: random bands that reach what
// the test streams rarely do (magnitudes at the lookup limits and beyond 8191, scale factors around
// every shift and overflow limit, short windows, bands wider than 32), M/S and intensity bands, noise
// bands, and the noise scaling against its fixed-point definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "AacDecoder.h"
#include "AacElement.h"
#include "AacKernels.h"
#include "AacTables.h"
#include "KernelHarness.h"

namespace codecpack_test {
namespace {

using namespace codecpack::aac;
using aac_test::Element;
using codecpack::VectorLevel;

// What the tools read and write, set up once per case and put into a fresh element at each level.
struct ToolState {
    std::vector<int32_t> spectral;
    AacChannelInfo ch[2];
    int32_t noiseFlag[2];
    int32_t intensityFlag;
    uint32_t noiseState;
    int32_t rateIndex;
    int32_t commonWindow;
    int32_t msMaskPresent;
    uint8_t msUsed[8][64];

    static ToolState of(const AacDecoder* d) {
        ToolState s;
        s.spectral.assign(d->spectral, d->spectral + 2048);
        std::memcpy(s.ch, d->ch, sizeof(s.ch));
        s.noiseFlag[0] = d->noise_flag[0];
        s.noiseFlag[1] = d->noise_flag[1];
        s.intensityFlag = d->intensity_flag;
        s.noiseState = d->noise_state;
        s.rateIndex = d->rate_index;
        s.commonWindow = d->common_window;
        s.msMaskPresent = d->ms_mask_present;
        std::memcpy(s.msUsed, d->ms_used, sizeof(s.msUsed));
        return s;
    }
    void to(AacDecoder* d) const {
        std::copy(spectral.begin(), spectral.end(), d->spectral);
        std::memcpy(d->ch, ch, sizeof(ch));
        d->noise_flag[0] = noiseFlag[0];
        d->noise_flag[1] = noiseFlag[1];
        d->intensity_flag = intensityFlag;
        d->noise_state = noiseState;
        d->rate_index = rateIndex;
        d->common_window = commonWindow;
        d->ms_mask_present = msMaskPresent;
        std::memcpy(d->ms_used, msUsed, sizeof(msUsed));
    }
};

// Runs `tool` on the state in a fresh element at `level` and answers the coefficients, the channels'
// information, the flags, the generator state and the tool's result.
KernelOutput runTool(const ToolState& start, VectorLevel level,
                     const std::function<int32_t(AacDecoder*)>& tool) {
    Element e;
    AacDecoder* d = e.d();
    EXPECT_EQ(aacSetVectorLevel(level), level);
    d->kernels = &aacKernels(aacVectorLevel());
    start.to(d);
    const int32_t result = tool(d);
    aacSetVectorLevel(VectorLevel::avx512);
    const ToolState after = ToolState::of(d);
    KernelOutput out;
    put(out, result);
    put(out, after.spectral);
    put(out, after.ch, 2);
    put(out, after.noiseFlag, 2);
    put(out, after.intensityFlag);
    put(out, after.noiseState);
    return out;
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

void addAacToolKernel(const char* kernel, std::function<std::vector<KernelCase>()> cases) {
    registerKernel({"Aac", kernel, [] { return aacBestVectorLevel(); }, std::move(cases)});
}

struct QuantCase {
    const char* name;
    bool shortWindows;
    int32_t rate;
    int32_t maxSfb;
    int32_t sfLow, sfHigh;    // scale factors drawn from this range
    uint32_t magnitudeLimit;  // quantised magnitudes up to this, with a few special values
};

// Scale factor 100 is the unit scale, 124 the first left shift, 176..179 the last shift every
// magnitude up to 31 survives, 200..203 allow magnitude 1 only (2048 << 19), 248 on overflows every
// nonzero value; rate 11 (8 kHz) has long bands of 48 and 64.
const QuantCase kQuantCases[] = {
    {"long, usual", false, 4, 49, 60, 140, 15},
    {"long, escapes", false, 4, 49, 60, 123, 8191},
    {"short, usual", true, 4, 14, 80, 130, 31},
    {"short, 48 kHz", true, 3, 14, 90, 127, 1100},
    {"left shifts", false, 4, 49, 120, 131, 20},
    {"shift 13", false, 4, 49, 176, 179, 31},
    {"shift 14", true, 4, 14, 180, 183, 31},
    {"last shifts that fit", false, 6, 47, 196, 203, 1},
    {"overflow", false, 4, 40, 200, 300, 2},
    {"every shift", true, 0, 12, -300, 400, 1},
    {"low scale factors", false, 4, 49, -60, 40, 8191},
    {"wide bands", false, 11, 40, 90, 120, 63},
    {"no bands", false, 4, 0, 90, 120, 63},
};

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

std::vector<int32_t> randomBand(uint32_t seed, int32_t width, int32_t limit) {
    std::mt19937 rng(seed);
    std::vector<int32_t> v(static_cast<size_t>(width));
    for (auto& x : v) x = static_cast<int32_t>(rng() % (2 * static_cast<uint32_t>(limit) + 1)) - limit;
    return v;
}

// The first long band (rate 4) of a width.
int32_t bandOfWidth(int32_t width) {
    int32_t sfb = 0;
    while (sfb < 49 && kSwbLong[4][sfb + 1] - kSwbLong[4][sfb] != width) ++sfb;
    EXPECT_LT(sfb, 49) << "no band " << width << " wide";
    return std::min(sfb, 48);
}

const bool kAacToolsRegistered = [] {
    // Codebooks 1..11 mostly, with uncoded, noise and intensity bands between them (their values stay).
    addAacToolKernel("InverseQuantise", [] {
        std::vector<KernelCase> cases;
        Element e;
        AacDecoder* d = e.d();
        std::mt19937 rng(7);
        const int32_t specials[] = {0, 1, 15, 16, 31, 32, 1023, 1024, 8191, 9000, INT32_MAX};
        for (const QuantCase& c : kQuantCases)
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
                        ch.scalefactor[b] = static_cast<int16_t>(
                            c.sfLow + static_cast<int32_t>(rng() % (c.sfHigh - c.sfLow + 1)));
                    }
                }
                for (int32_t i = 0; i < 2048; ++i) {
                    int64_t m = rng() % (c.magnitudeLimit + 1);
                    if (rng() % 64 == 0)
                        m = std::min<int64_t>(specials[rng() % std::size(specials)], INT32_MAX);
                    int32_t q = static_cast<int32_t>(m);
                    if (rng() % 2 != 0) q = m == INT32_MAX ? INT32_MIN : -q;
                    d->spectral[i] = q;
                }
                const ToolState start = ToolState::of(d);
                cases.push_back(
                    {std::string(c.name) + ", trial " + std::to_string(trial), [start](VectorLevel level) {
                         return runTool(start, level,
                                        [](AacDecoder* t) { return aac_inverse_quantise(t, 2); });
                     }});
            }
        return cases;
    });
    // Runs of long-window bands dequantised as they are decoded: the same cases' scale factors and
    // magnitudes, over a random run of bands of every long-window layout.
    addAacToolKernel("DequantiseSpan", [] {
        std::vector<KernelCase> cases;
        std::mt19937 rng(29);
        for (const QuantCase& c : kQuantCases) {
            if (c.shortWindows || c.maxSfb == 0) continue;
            for (int32_t trial = 0; trial < 40; ++trial) {
                const int32_t from = static_cast<int32_t>(rng() % c.maxSfb);
                const int32_t to = from + 1 + static_cast<int32_t>(rng() % (c.maxSfb - from));
                std::vector<int16_t> sf(64);
                for (auto& v : sf)
                    v = static_cast<int16_t>(c.sfLow +
                                             static_cast<int32_t>(rng() % (c.sfHigh - c.sfLow + 1)));
                std::vector<int32_t> x(1024);
                for (auto& v : x) {
                    const int64_t m = rng() % (c.magnitudeLimit + 1);
                    v = static_cast<int32_t>(rng() % 2 != 0 ? -m : m);
                }
                x[rng() % 1024] = INT32_MIN;
                const int32_t rate = c.rate;
                // The codebook is a hint that must not change the values, also when they pass it.
                const int32_t cb = 1 + static_cast<int32_t>(rng() % 11);
                cases.push_back({std::string(c.name) + ", trial " + std::to_string(trial),
                                 [x, sf, from, to, rate, cb](VectorLevel level) {
                                     std::vector<int32_t> v = x;
                                     const bool overflow = aacKernels(level).dequantiseSpan(
                                         v.data(), kSwbLong[rate], from, to, sf.data(), cb);
                                     KernelOutput out;
                                     put(out, v);
                                     put(out, overflow);
                                     return out;
                                 }});
            }
        }
        return cases;
    });
    // M/S and intensity bands of a common-window pair, long and short windows, under every M/S mode:
    // values up to full scale (the sums and differences saturate) and intensity positions whose shifts
    // run from far left (saturating) to far right (nothing left), with either sign.
    addAacToolKernel("StereoTools", [] {
        std::vector<KernelCase> cases;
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
                d->spectral[i] = rng() % 16 == 0
                                     ? extremes[rng() % std::size(extremes)]
                                     : static_cast<int32_t>(
                                           static_cast<int64_t>(rng()) % (2 * int64_t{scale} + 1) - scale);
            }
            const ToolState start = ToolState::of(d);
            cases.push_back({"trial " + std::to_string(trial), [start](VectorLevel level) {
                                 return runTool(start, level, [](AacDecoder* t) {
                                     aac_stereo_tools(t);
                                     return 0;
                                 });
                             }});
        }
        return cases;
    });
    // Noise bands in pairs under every M/S mode, long and short windows, bands up to 96 wide, noise
    // energies from every exponent range (saturation, the shifts, nothing left) and any generator state.
    addAacToolKernel("NoiseSubstitution", [] {
        std::vector<KernelCase> cases;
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
            const ToolState start = ToolState::of(d);
            cases.push_back({"trial " + std::to_string(trial), [start](VectorLevel level) {
                                 return runTool(start, level, [](AacDecoder* t) {
                                     aac_noise_substitution(t, 2);
                                     return 0;
                                 });
                             }});
        }
        return cases;
    });
    // The generator alone at every width from 0 to 40 (bands are multiples of four wide, the kernel
    // takes any width: full vector steps and every remainder) from random and edge states: the
    // values written, the bytes after them left alone, and the state handed on.
    addAacToolKernel("NoiseGenerator", [] {
        std::vector<KernelCase> cases;
        std::mt19937 rng(29);
        const uint32_t edges[] = {0u, 0xFFFFFFFFu, 0x80000000u, static_cast<uint32_t>(rng()),
                                  static_cast<uint32_t>(rng())};
        for (const uint32_t start : edges) {
            cases.push_back({"state " + std::to_string(start),
                             [start](VectorLevel level) {
                                 KernelOutput out;
                                 for (int32_t width = 0; width <= 40; ++width) {
                                     std::vector<int32_t> x(48, 0x5A5A5A5A);
                                     uint32_t state = start;
                                     aacKernels(level).generateNoise(&state, x.data(), width);
                                     put(out, x);
                                     put(out, state);
                                 }
                                 return out;
                             },
                             [start] {
                                 KernelOutput out;
                                 for (int32_t width = 0; width <= 40; ++width) {
                                     std::vector<int32_t> x(48, 0x5A5A5A5A);
                                     uint32_t state = start;
                                     for (int32_t i = 0; i < width; ++i) {
                                         state = state * 1664525u + 1013904223u;
                                         x[static_cast<size_t>(i)] = static_cast<int32_t>(state) >> 16;
                                     }
                                     put(out, x);
                                     put(out, state);
                                 }
                                 return out;
                             }});
        }
        return cases;
    });
    // One band's noise scaling against its definition at every noise energy from -60 to 300 (every
    // exponent range and quarter step). The band's values are put in place by hand: channel 1's band
    // under full M/S keeps what channel 0 would have shared, and channel 0 has no noise bands of its
    // own here. The smallest root with energy (one value of 16), magnitudes 0, 1 and 32768 of either
    // sign, the first magnitude the vector forms leave to the plain code (32769) and one whose square
    // wraps the 32-bit energy to zero (a band without energy keeps its values).
    addAacToolKernel("NoiseScaling", [] {
        struct Band {
            const char* name;
            std::vector<int32_t> values;  // one band's values (its width)
        };
        const Band bands[] = {
            {"smallest root", {16, 1, -1, 0}},
            {"negative alone", {0, -16, 0, 0}},
            {"largest values", {32768, -32768, 32768, -32768}},
            {"largest and smallest", {32768, 1, -1, 0, -32768, 0, 2, -2}},
            {"no energy", {15, -15, 3, 0}},
            {"beyond the generator", {32769, -5, 7, 100}},
            {"energy wraps to zero", {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}},
            {"twelve wide", randomBand(1, 12, 32768)},
            {"thirty-two wide", randomBand(2, 32, 32768)},
            {"ninety-six wide", randomBand(3, 96, 32768)},
            {"small values", randomBand(4, 20, 40)},
            // A lone value m has root = 256 m, so its quotient m t 2^40 / root is t 2^32 exactly: a result
            // one too low shows in every shift up to 32. For these magnitudes the product through the
            // reciprocal of root comes out a hair below the whole number at some quarter steps.
            {"whole quotient", {23, 0, 0, 0}},
            {"whole quotient, large value", {0, 0, 0, 32719}},
        };
        std::vector<KernelCase> cases;
        for (const Band& b : bands) {
            const std::vector<int32_t> values = b.values;
            cases.push_back({b.name,
                             [values](VectorLevel level) {
                                 const auto width = static_cast<int32_t>(values.size());
                                 const int32_t sfb = bandOfWidth(width);
                                 const int32_t start = kSwbLong[4][sfb];
                                 Element e;
                                 AacDecoder* d = e.d();
                                 setWindows(d, false, 4, 49);
                                 d->common_window = 1;
                                 d->ms_mask_present = 2;
                                 d->noise_flag[0] = 0;
                                 d->noise_flag[1] = 1;
                                 d->ch[0].sect_cb[sfb] = 13;
                                 d->ch[1].sect_cb[sfb] = 13;
                                 EXPECT_EQ(aacSetVectorLevel(level), level);
                                 d->kernels = &aacKernels(aacVectorLevel());
                                 KernelOutput out;
                                 for (int32_t nrg = -60; nrg <= 300; ++nrg) {
                                     d->ch[1].scalefactor[sfb] = static_cast<int16_t>(nrg);
                                     std::copy(values.begin(), values.end(), d->spectral + 1024 + start);
                                     aac_noise_substitution(d, 2);
                                     put(out, d->spectral + 1024 + start, values.size());
                                 }
                                 aacSetVectorLevel(VectorLevel::avx512);
                                 return out;
                             },
                             [values] {
                                 uint32_t energy = 0;
                                 uint64_t sumSquares = 0;
                                 for (int32_t v : values) {
                                     const uint64_t sq = static_cast<uint64_t>(static_cast<int64_t>(v) * v);
                                     energy += static_cast<uint32_t>(sq >> 8);
                                     sumSquares += sq;
                                 }
                                 KernelOutput out;
                                 for (int32_t nrg = -60; nrg <= 300; ++nrg)
                                     for (int32_t v : values) {
                                         // A band without energy keeps its values.
                                         const int32_t expected =
                                             energy == 0 ? v : scaledNoise(v, nrg, sumSquares);
                                         put(out, expected);
                                     }
                                 return out;
                             }});
        }
        return cases;
    });
    return true;
}();

}  // namespace
}  // namespace codecpack_test
