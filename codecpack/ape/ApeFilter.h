// One adaptive sign-LMS filter of the APE cascade: order N, shift S, 16-bit coefficients adapted by
// the sign of the input, with its output and step histories in a sliding window.
#pragma once

#include <cstdint>

#include "ApeKernels.h"
#include "aligned_buffer.h"

namespace codecpack::ape {

class ApeFilter {
public:
    // Sizes the filter and clears it, with the handle's kernels; false when memory runs out.
    bool configure(int order, int shift, const ApeKernels& kernels);
    // Clears coefficients, histories and the running average, as at every frame start.
    void reset();
    // Filters `count` values in place. `runningAverage` selects the step rule of files from 3980 on.
    void apply(int32_t* data, int count, bool runningAverage);

    int order() const { return order_; }

private:
    template <bool kRunningAverage>
    void run(int32_t* data, int count);

    // The window keeps this many steps before its newest `order_` values move to its start.
    static constexpr int kWindow = 512;

    DotAndAdaptFn dot_ = nullptr;
    const FilterRunFn* runs_ = nullptr;  // the kernels' whole runs of this order, or null for run
    int order_ = 0;
    int shift_ = 0;
    int pos_ = 0;
    int32_t average_ = 0;
    AlignedBuffer<int16_t> coeffs_;
    AlignedBuffer<int16_t> history_;  // outputs saturated to 16 bits
    AlignedBuffer<int16_t> steps_;    // adaptation steps
};

}  // namespace codecpack::ape
