// Gains of the reconstruction: decibel levels as WmaFraction values (a table for the levels streams
// use, single precision outside it), the per-band step gains of the standard coefficients, the
// sum and difference of fractions, and the ratio of two energies as an amplitude.
#pragma once

#include <cstdint>

#include "WmaFraction.h"

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;

inline constexpr int32_t kWmaDbTableLow = -32;
inline constexpr int32_t kWmaDbTableHigh = 257;

// 10^(level / 20) as a normalised fraction, with `extra` more fraction bits.
WmaFraction wma_db_to_fraction(int32_t level, int32_t extra);
// Entry `level` of the decibel table (kWmaDbTableLow..kWmaDbTableHigh).
WmaFraction wma_db_table_entry(int32_t level);
// The decibel table's rows, the first for kWmaDbTableLow (for loops over many levels).
const WmaFraction* wma_db_table_rows();
// The band-gain word g[d], d = 0..71: g[d] * 2^-(d >> 2) = 0.125 * 10^(-d / 16) in Q31.
uint32_t wma_band_gain_word(int32_t d);
// The step gain of exponent band `band`: quantStepGain * 10^(-(maxScaleFactor - exponent) / 16),
// the difference capped at 71 steps.
WmaFraction wma_band_gain(const WmaAudioObject& audio, const WmaChannelState& channel, int32_t band);
// sqrt(x / y); a zero y gives {0, 0x7FFFFFFF}.
WmaFraction frac_sqrt_ratio(WmaFraction x, WmaFraction y);
// a - b, normalised; equal values give {0, 0}.
WmaFraction wma_frac_sub(WmaFraction a, WmaFraction b);

}  // namespace codecpack::wma
