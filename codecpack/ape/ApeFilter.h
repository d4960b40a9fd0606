// One adaptive sign-LMS filter of the APE cascade: order N, shift S, 16-bit coefficients adapted by
// the sign of the input, with its output and step histories in a sliding window.
#pragma once

#include <cstdint>

#include "ApeDotProduct.h"
#include "aligned_buffer.h"
#include "cpu.h"

namespace codecpack::ape {

class ApeFilter {
public:
    // Sizes the filter and clears it, with the forms of the vector level given (the processor's by
    // default); false when memory runs out.
    bool configure(int order, int shift, VectorLevel level = cpuVectorLevel());
    // Clears coefficients, histories and the running average, as at every frame start.
    void reset();
    // Filters `count` values in place. `runningAverage` selects the step rule of files from 3980 on.
    void apply(int32_t* data, int count, bool runningAverage);

    int order() const { return order_; }

private:
    template <bool kRunningAverage>
    void run(int32_t* data, int count);
    // The same run through the AVX2 form for 16 or 32 taps (ApeFilter.cpp), which holds the
    // coefficients and the newest history and steps in registers.
    template <bool kRunningAverage>
    void runInRegisters(int32_t* data, int count);

    // The window keeps this many steps before its newest `order_` values move to its start.
    static constexpr int kWindow = 512;

    DotAndAdaptFn dot_ = nullptr;
    int registers_ = 0;  // 1 or 2 registers of taps for runInRegisters, 0 for run
    int order_ = 0;
    int shift_ = 0;
    int pos_ = 0;
    int32_t average_ = 0;
    AlignedBuffer<int16_t> coeffs_;
    AlignedBuffer<int16_t> history_;  // outputs saturated to 16 bits
    AlignedBuffer<int16_t> steps_;    // adaptation steps
};

}  // namespace codecpack::ape
