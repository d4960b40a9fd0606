// Fixed-point arithmetic of the channel extension: the level and gain tables, the phase cosine, the
// per-band mixing coefficients with their normalisation, the interpolation weight between parameter
// sets and the energy limit of the decorrelated signal. Everything here is Q22 (0x400000 = 1.0) and
// depends on nothing but its arguments, so the mixing stage and the tests share one definition.
#pragma once

#include <cstdint>

namespace codecpack::wma {

inline constexpr int32_t kChexOne = 0x400000;        // 1.0 in Q22
inline constexpr int32_t kChexPi = 13176794;         // pi in Q22
inline constexpr int32_t kChexTwoPi = 26353589;      // 2 pi in Q22
inline constexpr int32_t kChexGainMin = 8272;        // about -54 dB
inline constexpr int32_t kChexGainMax = 0x7EC00000;  // about +54 dB

// The 12-word coefficient record of one band; the words the mixing reads are named.
enum ChexCoefWord : int32_t {
    kChexGainFirst = 0,
    kChexGainOther = 4,
    kChexMixFirst = 8,
    kChexMixOther = 9,
    kChexEnergyFirst = 10,
    kChexEnergyOther = 11,
    kChexCoefWords = 12
};

// Q22 gain of a level index: resolution 1..3 steps of 0.5 dB scaled by 2^(3 - r) (index clamped to
// +-108 after the shift); resolution 0 steps of 100/33 dB (index clamped to +-17). Clamped to
// [kChexGainMin, kChexGainMax].
int32_t wma_db_index_gain(int32_t resolution, int32_t index);

// 10^(v / 2^22) as a Q22 gain. The power is clamped in floating point to the gain range before it
// becomes an integer, so a large level gives the largest gain rather than an undefined conversion.
int32_t wma_chex_level_gain(int32_t v);

// round(32768 cos(k pi / 128)) for k = 0..64.
const int32_t* wma_chex_cos_table();

// Q22 cosine of a Q22 angle through the 65-entry table with linear interpolation. The folded table
// position is kept inside [0, pi] so angles a hair short of +-pi read the table's last entry.
int32_t wma_chex_cos(int32_t angle);

// What the coefficient computation needs besides the three band values.
struct ChexCoefInputs {
    int32_t codedFlag = 1;     // the band's coded flag: 0 mirrors the correlation's sign
    int32_t phaseFlagNot = 0;  // normalisation rule: 0, 1, anything else none
    int32_t mixGain = kChexOne;
    int32_t mode0Limit = 0;
    int32_t mode1Limit = 0;
};

// Coefficients of one band from ratio a, correlation b and phase c (all Q22) into the 12 words of
// `out`. A ratio of 1.0 with a correlation of -1.0 (both channels cancel) gives an all-zero record,
// and any other zero divisor gives 0 for its quotient.
void wma_chex_band_coefs(int32_t a, int32_t b, int32_t c, const ChexCoefInputs& in, int32_t* out);

// The gain representation (two levels and a phase, Q22) turned into ratio, correlation and phase.
void wma_chex_gains_to_params(int32_t gainA1, int32_t gainA2, int32_t phase, int32_t codedFlag, int32_t* a,
                              int32_t* b, int32_t* c);

// Q22 interpolation weight (num << 22) / den; a divisor of 0 or below gives 1.0 (take the target).
int32_t wma_chex_interp_weight(int32_t num, int32_t den);

// start + ((target - start) * w >> 22).
int32_t wma_chex_interpolate(int32_t start, int32_t target, int32_t w);

// Phases are brought to within pi of each other (by 2 pi on the smaller side) before interpolating.
void wma_chex_unwrap_phase(int32_t* start, int32_t* target);

// Q22 limit on the decorrelated signal of a band: 1.0 when its energy `decorrelated` stays within the
// target (band energy `coded` x energyScale x energy term), else sqrt(target / energy). Never above 1.0
// by the rule, so the decorrelated signal is never amplified.
int32_t wma_chex_energy_limit(int64_t coded, int64_t decorrelated, int32_t energyScale, int32_t energyTerm);

// Q22 multiply, 64-bit product shifted right by 22, low 32 bits kept.
inline int32_t chex_mul(int32_t x, int32_t y) {
    return static_cast<int32_t>((static_cast<int64_t>(x) * y) >> 22);
}

}  // namespace codecpack::wma
