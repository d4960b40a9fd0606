// Adaptive filters of the APE cascade.
#include "ApeFilter.h"

#include <algorithm>
#include <cstring>

namespace codecpack::ape {
namespace {

// Adds to each value a prediction made from the filter's own saturated outputs, in place. One
// kernel call yields the dot product and then moves the coefficients by the sign of the input, so
// a prediction uses the coefficients from before its own update. configure has to succeed before
// apply does anything; pos_ and average_ carry the state over, so a frame may be split across
// several apply calls.
int16_t saturate16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

}  // namespace

bool ApeFilter::configure(int order, int shift, const ApeKernels& kernels) {
    // The order stays 0 until all three buffers exist, so after a failed allocation apply returns
    // at once.
    order_ = 0;
    shift_ = shift;
    // Every order of the format is a multiple of 16; another one takes the plain form.
    dot_ = order % 32 == 0   ? kernels.dotAndAdapt32
           : order % 16 == 0 ? kernels.dotAndAdapt16
                             : dotAndAdaptPlain;
    runs_ = order == 16 ? kernels.run16 : order == 32 ? kernels.run32 : nullptr;
    coeffs_.reset();
    history_.reset();
    steps_.reset();
    if (order > 0) {
        const size_t window = static_cast<size_t>(order + kWindow);
        if (coeffs_.allocate(static_cast<size_t>(order)) == nullptr || history_.allocate(window) == nullptr ||
            steps_.allocate(window) == nullptr)
            return false;
    }
    order_ = order;
    reset();
    return true;
}

void ApeFilter::reset() {
    coeffs_.clear();
    history_.clear();
    steps_.clear();
    // Starting at order_ puts the first sample's look-back, pos - order, at index 0.
    pos_ = order_;
    average_ = 0;
}

void ApeFilter::apply(int32_t* data, int count, bool runningAverage) {
    if (order_ == 0) return;
    if (runs_ != nullptr && runs_[runningAverage ? 1 : 0] != nullptr) {
        runs_[runningAverage ? 1 : 0](coeffs_.data(), history_.data(), steps_.data(), pos_, average_, shift_,
                                      data, count);
        return;
    }
    if (runningAverage) {
        run<true>(data, count);
    } else {
        run<false>(data, count);
    }
}

// The state lives in locals during the loop: the stores of samples and histories could otherwise
// alias the members and force them through memory on every sample.
template <bool kRunningAverage>
void ApeFilter::run(int32_t* data, int count) {
    const int order = order_;
    const int shift = shift_;
    // Half of the divisor, for rounding: with shift 11 it is 1024, so a sum of 1024 predicts 1 and
    // 1023 predicts 0. The shift must be at least 1.
    const int64_t round = int64_t{1} << (shift - 1);
    const DotAndAdaptFn dot = dot_;
    int16_t* const coeffs = coeffs_.data();
    int16_t* const history = history_.data();
    int16_t* const steps = steps_.data();
    int pos = pos_;
    int32_t average = average_;
    for (int i = 0; i < count; ++i) {
        const int32_t x = data[i];
        int16_t* h = history + pos;
        int16_t* d = steps + pos;
        const int sign = x < 0 ? 1 : (x > 0 ? -1 : 0);
        const int32_t sum = dot(coeffs, h - order, d - order, order, sign);
        const int32_t prediction = static_cast<int32_t>((static_cast<int64_t>(sum) + round) >> shift);
        const int32_t y = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(prediction));
        data[i] = y;
        h[0] = saturate16(y);
        if constexpr (kRunningAverage) {
            const uint32_t a = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
            int16_t step = 0;
            if (a != 0) {
                // 64 bits keep the products below from overflowing. With an average of 100, a
                // magnitude of 301 gives 32, 134 gives 16 and 133 gives 8.
                const int64_t avg = average;
                const int16_t magnitude =
                    static_cast<int64_t>(a) > 3 * avg ? 32 : (3 * static_cast<int64_t>(a) > 4 * avg ? 16 : 8);
                step = y < 0 ? magnitude : static_cast<int16_t>(-magnitude);
            }
            d[0] = step;
            // The division truncates toward zero, which a right shift would not: a difference of
            // -15 leaves the average unchanged.
            average += static_cast<int32_t>(a - static_cast<uint32_t>(average)) / 16;
            // Steps fade with age: a 32 serves the next sample whole, then counts as 16, as 8, and
            // after eight samples as 4.
            d[-1] = static_cast<int16_t>(d[-1] >> 1);
            d[-2] = static_cast<int16_t>(d[-2] >> 1);
            d[-8] = static_cast<int16_t>(d[-8] >> 1);
        } else {
            d[0] = y == 0 ? 0 : (y < 0 ? 4 : -4);
            d[-4] = static_cast<int16_t>(d[-4] >> 1);
            d[-8] = static_cast<int16_t>(d[-8] >> 1);
        }
        // At the window's end the newest `order` entries move to the front. For orders above
        // kWindow, such as 1280, the two ranges overlap, hence memmove.
        if (++pos == order + kWindow) {
            std::memmove(history, history + kWindow, sizeof(int16_t) * static_cast<size_t>(order));
            std::memmove(steps, steps + kWindow, sizeof(int16_t) * static_cast<size_t>(order));
            pos = order;
        }
    }
    pos_ = pos;
    average_ = average;
}

}  // namespace codecpack::ape
