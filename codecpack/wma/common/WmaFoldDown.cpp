// The stereo fold-down design of output option 0x100: the mixing rows, the phase-shift filter, the
// matching delays and the limiter's constants.
#include "WmaFoldDown.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "WmaCodes.h"

namespace codecpack::wma {
namespace {

// Pans each input between the two nearest of five directed output rows, then folds the six rows
// into left, right and one surround sum. The design derives its filter taps, limiter constants and
// matrix from the same row sums and a common divisor, so their scales belong together. The
// phase-shift filter then runs on the designed state and keeps its last 80 inputs there, which
// requires a successful design first and blocks passed in order.
constexpr double kFoldDownPi = 3.14159265358979323846;
constexpr float kNoDirection = -360.0f;

// Degrees run clockwise from straight ahead: 30 is front right, 135 back right, 225 back left and
// 330 front left. A negative angle means the input has no direction.
float speakerAngle(int32_t bit, uint32_t mask) {
    switch (bit) {
        case 0:
            return 330;
        case 1:
            return 30;
        case 2:
            return 0;
        case 3:
            return kNoDirection;
        case 4:
            return 225;
        case 5:
            return 135;
        case 6:
            return 345;
        case 7:
            return 15;
        case 8:
            return 180;
        case 9:
            return (mask & 0x10u) == 0 ? 225.0f : 250.0f;  // side left stands in for a missing back left
        case 10:
            return (mask & 0x20u) == 0 ? 135.0f : 110.0f;
        default:
            return kNoDirection;
    }
}

double reduce(double v) {
    while (v < 0) v += 360;
    while (v >= 360) v -= 360;
    return v;
}

}  // namespace

// Inputs take the mask bits in ascending order, and `rows` holds 6 x channels weights, row by row.
// Channels beyond the mask's bits get no direction and stay silent in each row.
int32_t wma_fold_down_pan(int32_t channels, uint32_t mask, std::vector<float>& rows) {
    if (channels < 2 || channels > 32) return kWmaInvalidArg;
    std::vector<float> inputs;
    std::vector<int32_t> lfe;
    for (int32_t bit = 0; bit < 32; ++bit) {
        if ((mask & (1u << bit)) == 0) continue;
        if (static_cast<int32_t>(inputs.size()) == channels) return kWmaInvalidArg;
        if (bit == 3) lfe.push_back(static_cast<int32_t>(inputs.size()));
        inputs.push_back(speakerAngle(bit, mask));
    }
    inputs.resize(static_cast<size_t>(channels), kNoDirection);
    rows.assign(static_cast<size_t>(6 * channels), 0.0f);
    // The directed rows sorted by angle, each with its row index.
    const float rowAngle[6] = {330, 30, 0, kNoDirection, 225, 135};
    std::vector<std::pair<float, int32_t>> sorted;
    for (int32_t r = 0; r < 6; ++r) {
        if (rowAngle[r] >= 0) sorted.emplace_back(rowAngle[r], r);
    }
    std::stable_sort(sorted.begin(), sorted.end());
    const int32_t count = static_cast<int32_t>(sorted.size());
    for (int32_t k = 0; k < channels; ++k) {
        float* column = rows.data() + k;
        if (std::find(lfe.begin(), lfe.end(), k) != lfe.end()) {
            column[3 * channels] = 1.0f;
            continue;
        }
        const float a = inputs[static_cast<size_t>(k)];
        if (a < 0) continue;
        int32_t next = 0;
        while (next < count && sorted[static_cast<size_t>(next)].first < a) ++next;
        // The circle wraps: an angle past 330 lies between front left and centre. For 345, next is
        // the 0 degree row and prev the 330 degree one.
        if (next == count) next = 0;
        const int32_t prev = (next + count - 1) % count;
        const auto& n = sorted[static_cast<size_t>(next)];
        const auto& p = sorted[static_cast<size_t>(prev)];
        if (next == prev) {
            column[n.second * channels] = 1.0f;
            continue;
        }
        const double c = reduce(static_cast<double>(n.first) - p.first);
        const double d = reduce(static_cast<double>(a) - p.first);
        if (c == 0) return kWmaInvalidArg;
        // Constant-power panning: the position between the neighbours becomes a quarter circle.
        // 345 degrees is 15 of 30, so both rows get about 0.707. An input exactly on a row's angle
        // gives that row its full weight.
        const double t = d / c * kFoldDownPi / 2;
        column[p.second * channels] += static_cast<float>(std::max(std::cos(t), 0.0));
        column[n.second * channels] += static_cast<float>(std::max(std::sin(t), 0.0));
    }
    float largest = 0;
    for (int32_t r = 0; r < 6; ++r) {
        float sum = 0;
        for (int32_t k = 0; k < channels; ++k) sum += rows[static_cast<size_t>(r * channels + k)];
        largest = std::max(largest, sum);
    }
    // Scaling by the largest row sum keeps row sums near 1 or below, then weights are rounded to
    // three decimals. With no directed or low-frequency input the matrix stays zero.
    if (largest != 0) {
        for (float& v : rows)
            v = static_cast<float>(static_cast<int32_t>(v / largest * 1000.0f + 0.5f)) / 1000.0f;
    }
    return kWmaOk;
}

int32_t wma_fold_down_design(WmaFoldDown& state, int32_t channels, uint32_t mask, int32_t bits, int32_t rate,
                             int32_t blockSize) {
    state = WmaFoldDown{};
    // ready is set on failures too, so the return code, not this field, tells whether the design
    // can be used.
    const auto done = [&](int32_t rc) {
        state.ready = 1;
        return rc;
    };
    if (channels < 2 || channels > 32) return done(kWmaInvalidArg);
    std::vector<float> rows;
    if (const int32_t rc = wma_fold_down_pan(channels, mask, rows); rc != kWmaOk) return done(rc);
    const auto rowSum = [&](int32_t r) {
        float s = 0;
        for (int32_t k = 0; k < channels; ++k) s += std::fabs(rows[static_cast<size_t>(r * channels + k)]);
        return s;
    };
    state.frontGain = std::max(rowSum(0), rowSum(1));
    state.centreGain = rowSum(2);
    state.lfeGain = rowSum(3);
    state.surroundGain = (rowSum(4) + rowSum(5)) / 2;

    if (blockSize < 1 || blockSize > 100000) return done(kWmaInvalidArg);
    const double g = std::pow(10.0, -0.15);
    const double f = std::pow(10.0, -0.75);
    // The worst-case sum of a front output: surround and centre at -3 dB, low frequency at -15 dB.
    // With all four gains at 1 it is about 2.594, which puts the front weight at 0.386 and the
    // centre at 0.273.
    const double o = state.surroundGain * g + state.centreGain * g + state.frontGain + state.lfeGain * f;
    // A low-pass sinc convolved with the ideal 90-degree response, Hamming-windowed.
    const auto s = [](int32_t i) {
        if (i == 0) return 1.0 / std::sqrt(2.0);
        const double w = 2 * kFoldDownPi * 0.35 * i;
        return std::sin(w) / w / std::sqrt(2.0);
    };
    const auto h = [](int32_t i) {
        if (i == 0) return 0.0;
        const double q = std::sin(kFoldDownPi * i / 2);
        return q * q * (2 / kFoldDownPi) / i;
    };
    std::vector<double> windowed(WmaFoldDown::kTaps);
    double magnitude = 0;
    // The response is odd (an even sinc against an odd kernel): computed for n > 0 and mirrored, so
    // the centre is exactly 0 and the taps exactly antisymmetric.
    for (int32_t n = 1; n <= 40; ++n) {
        // Convolves the two kernels over -80..80 for one output position. The magnitude adds each
        // value twice because its mirror image has the same size.
        double sum = 0;
        for (int32_t i = -80; i <= 80; ++i) {
            const int32_t j = n - i;
            if (j >= -80 && j <= 80) sum += s(i) * h(j);
        }
        const double w = sum * (0.54 + 0.46 * std::cos(2 * kFoldDownPi * n / 81));
        windowed[static_cast<size_t>(40 + n)] = w;
        windowed[static_cast<size_t>(40 - n)] = -w;
        magnitude += 2 * std::fabs(w);
    }
    state.tapSum = static_cast<float>(magnitude);
    state.taps.assign(84, 0.0f);
    // Taps are stored newest-last to match the history, and already carry the surround weight
    // 2g/o. The remaining 3 of the 84 stay zero.
    for (int32_t m = 0; m < WmaFoldDown::kTaps; ++m)
        state.taps[static_cast<size_t>(m)] =
            static_cast<float>(windowed[static_cast<size_t>(WmaFoldDown::kTaps - 1 - m)] * 2 * g / o);
    // Rounds up to a multiple of 4, so 1001 becomes 1004.
    state.blockSize = (blockSize + 3) / 4 * 4;
    state.history.assign(static_cast<size_t>(state.blockSize + WmaFoldDown::kTaps + 6), 0.0f);
    const double p = std::ldexp(1.0, bits - 1) - 1;
    state.peak = static_cast<float>(p);
    // The largest level the fold-down could reach, with the filter's gain counted through the tap
    // magnitudes and a small margin added. It is never below the sample peak.
    state.ceiling =
        static_cast<float>(std::max(p, (state.surroundGain * g * magnitude * 2 + state.centreGain * g +
                                        state.frontGain + state.lfeGain * f) /
                                               0.999 / o * p +
                                           1));
    state.threshold = static_cast<float>(p - 10);
    state.knee = static_cast<float>(0.92 * p);
    // With this factor the parabola threshold + curve * (x - ceiling)^2 equals knee at x = knee
    // and flattens out at threshold when x = ceiling.
    state.curve =
        (state.knee - state.threshold) / ((state.knee - state.ceiling) * (state.knee - state.ceiling));
    // Per-sample smoothing steps for 0.1 s and 0.5 s at the given rate.
    state.attack = static_cast<float>(1 - std::exp(-2.2 / (0.1 * rate)));
    state.release = static_cast<float>(1 - std::exp(-2.2 / (0.5 * rate)));
    state.attackRest = 1 - state.attack;
    state.releaseRest = 1 - state.release;
    for (int32_t i = 0; i < 2; ++i) {
        state.delayLeft[i].assign(WmaFoldDown::kDelay, 0.0f);
        state.delayRight[i].assign(WmaFoldDown::kDelay, 0.0f);
    }
    state.block.assign(static_cast<size_t>(3 * state.blockSize), 0.0f);

    // The three final rows: left, right, and the surround sum.
    state.inputs = channels;
    state.matrix.assign(static_cast<size_t>(3 * channels), 0.0f);
    bool surround = false;
    for (int32_t k = 0; k < channels; ++k) {
        const auto at = [&](int32_t r) {
            return static_cast<double>(rows[static_cast<size_t>(r * channels + k)]);
        };
        state.matrix[static_cast<size_t>(k)] = static_cast<float>(at(0) / o + at(2) * g / o + at(3) * f / o);
        state.matrix[static_cast<size_t>(channels + k)] =
            static_cast<float>(at(2) * g / o + at(1) / o + at(3) * f / o);
        // Not divided by o, unlike the rows above, because the filter's taps already include that
        // scale. Halving the sum here is offset by their factor 2.
        const float back = static_cast<float>((at(4) + at(5)) / 2);
        state.matrix[static_cast<size_t>(2 * channels + k)] = back;
        surround = surround || back != 0;
    }
    state.noSurround = surround ? 0 : 1;
    return done(kWmaOk);
}

// Filters in place: the input is first copied behind the 80 samples kept from the last call, so
// writing results over `samples` cannot disturb later outputs. Blocks longer than the designed
// size just enlarge the history.
void wma_fold_down_filter(WmaFoldDown& state, float* samples, int32_t count) {
    constexpr int32_t kKeep = WmaFoldDown::kTaps - 1;
    std::vector<float>& x = state.history;
    if (static_cast<int32_t>(x.size()) < kKeep + count) x.resize(static_cast<size_t>(kKeep + count), 0.0f);
    std::copy(samples, samples + count, x.begin() + kKeep);
    const float* tap = state.taps.data();  // reversed: tap[80 - k] is the k-th of the filter
    for (int32_t i = 0; i < count; ++i) {
        const float* newest = x.data() + kKeep + i;
        float y = 0;
        // The taps are antisymmetric with a zero centre, so mirrored samples share one coefficient
        // with opposite signs, and 40 multiplications do the work of 81.
        for (int32_t k = 0; k < 40; ++k) y += (newest[-80 + k] - newest[-k]) * tap[80 - k];
        samples[i] = y;
    }
    // Keeps the newest 80 inputs for the next call. With short blocks the ranges overlap, which a
    // forward copy towards the start handles correctly.
    std::copy(x.begin() + count, x.begin() + count + kKeep, x.begin());
}

}  // namespace codecpack::wma
