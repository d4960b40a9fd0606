// The stereo fold-down design for callers that ask for it (output option 0x100): a mixing matrix from
// the speakers' positions, its reduction to left, right and a surround sum, an 81-tap 90-degree
// phase-shift filter for the surround sum, two delay lines matching the filter's delay and the
// constants of an output limiter. The output stage takes the three rows; the rest is designed for a
// run-time fold-down this decoder does not apply.
#pragma once

#include <cstdint>
#include <vector>

namespace codecpack::wma {

struct WmaFoldDown {
    static constexpr int32_t kTaps = 81;
    static constexpr int32_t kDelay = 40;
    std::vector<float> taps;     // reversed, room for 84
    std::vector<float> history;  // block size + 81 + 6
    int32_t historyPosition = 80;
    int32_t startOffset = -40;
    std::vector<float> delayLeft[2];
    std::vector<float> delayRight[2];
    // Limiter constants.
    float peak = 0, threshold = 0, knee = 0, ceiling = 0, curve = 0;
    float attack = 0, attackRest = 0, release = 0, releaseRest = 0, unityGain = 1.0f;
    int32_t blockSize = 0;
    std::vector<float> block;  // 3 x block size
    // Six rows (front left, front right, centre, LFE, back left, back right) of N inputs, reduced by
    // the design to three: left, right and the surround sum.
    std::vector<float> matrix;
    int32_t inputs = 0;
    float frontGain = 1, centreGain = 1, surroundGain = 1, lfeGain = 1;
    int32_t noSurround = 0;
    int32_t ready = 1;
    float tapSum = 0;  // sum of the windowed taps' magnitudes before scaling
};

// Designs the fold-down of `channels` inputs with speaker mask `mask` for samples of `bits` bits at
// `rate` Hz, in blocks of `blockSize`. 0, 0x80070057 (channel count outside 2..32, more mask bits than
// channels, coincident neighbour angles, block size outside 1..100000) or 0x8007000E.
int32_t wma_fold_down_design(WmaFoldDown& state, int32_t channels, uint32_t mask, int32_t bits, int32_t rate,
                             int32_t blockSize);
// The six-row matrix before the reduction (for the design's checks): the panning alone.
int32_t wma_fold_down_pan(int32_t channels, uint32_t mask, std::vector<float>& rows);
// The phase-shift filter over `count` samples in place, the history carried between calls.
void wma_fold_down_filter(WmaFoldDown& state, float* samples, int32_t count);

}  // namespace codecpack::wma
