// Dynamic range control of version-3 output, for callers that ask for it with a side value (the
// adapter never does): a gain from each frame's dynamic-range byte and, with loudness levels, a
// compressor curve, smoothed by attack and release times and held under a ceiling sample by sample.
// Gains are Q20 (0x100000 = 1.0), levels in dB are Q20 dB.
#pragma once

#include <cstdint>
#include <vector>

namespace codecpack::wma {

inline constexpr int32_t kDrcOne = 0x100000;
inline constexpr int32_t kDrcDb = 0x100000;  // 1 dB in Q20 dB

struct WmaDrcSettings {
    int32_t peakType = 0, averageType = 0;  // 1 dB, 2 linear at the source depth, 3 linear 16-bit
    int32_t levelControl = 0;
    int32_t targetAverage = 0, targetAverageAux = 0, targetPeak = 0, targetPeakAux = 0;
    int32_t kneeOffset = static_cast<int32_t>(0xFFA00000u);  // -6 dB
    int32_t curveA = 0, curveB = 0;
    int32_t useGainCodes = 0;
    std::vector<double> curvePoints;  // pairs (input dB, output dB)
    int32_t smoothing = 0, attackMs = 1, releaseMs = 500;
    int32_t restrictChannels = 0;
    int32_t gainTables = 1;
    int32_t smoothingPreset = 0;
};

struct WmaDrcSource {
    int32_t peakType = 0, peak = 0, peakAux = 0;
    int32_t averageType = 0, average = 0, averageAux = 0;
    int32_t valid = 0;
    int32_t sampleRate = 0, channels = 0, containerBytes = 0, bitsPerSample = 0;
};

struct WmaDrcState {
    WmaDrcSettings settings;
    int32_t ready = 0;
    int32_t levelShift = 0;
    int32_t channels = 0;
    int32_t gainCodes = 0;
    int32_t attackCoef = 0, attackRest = 0, releaseCoef = 0, releaseRest = 0;
    int64_t attackSpan = 0, releaseSpan = 0;
    int32_t currentGain = kDrcOne;
    int32_t curveCount = 0;
    int32_t staticGain[2] = {kDrcOne, kDrcOne};
    int32_t compress[2] = {};
    int32_t ceiling[2] = {0x7FFFFE, 0x7FFFFE};
    int32_t gainOffset[2] = {};
    int32_t slope[2] = {};
    int32_t threshold[2] = {};
    std::vector<int32_t> gainTable[2];
    std::vector<int32_t> slopeTable[2];
    int32_t slopeShift[2] = {};
    std::vector<double> curve;  // triples (input, output, slope to the next point), Q20 dB as doubles
};

// The fixed tables, built once.
int32_t wma_drc_db_to_gain(int32_t db);
// A level of the given type (1 dB, 2 linear at `bits`, 3 linear 16-bit) in Q20 dB; false for an
// unknown type.
bool wma_drc_level_to_db(int32_t type, int32_t value, int32_t bits, int32_t* db);
// Q30 decay over n samples (n clamped to 0..64 x 4096).
int32_t wma_drc_decay(int32_t n);
int32_t wma_drc_gain_code(uint8_t code);

void wma_drc_settings_defaults(WmaDrcSettings& settings);
// 0, 0x80070057 (invalid settings or source; the state is left cleared), 0x80040000.
int32_t wma_drc_setup(WmaDrcState& state, const WmaDrcSource& source, const WmaDrcSettings& settings);
// The gain table lookup of curve c for a 23-bit level.
int32_t wma_drc_lookup(const WmaDrcState& state, int32_t curve, int32_t level);
// Processes `count` samples of each of the state's channels in place. `outputGain` (Q20) scales the
// target when the output converts channels (1.0 otherwise). 0 or 0x80070057 for a mode not 1 or 2.
int32_t wma_drc_apply(WmaDrcState& state, int32_t* const* channels, uint8_t rangeByte, int32_t mode,
                      int32_t count, int32_t outputGain);
void wma_drc_free(WmaDrcState& state);

}  // namespace codecpack::wma
