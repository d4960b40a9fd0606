// The APE decoder's kernels: the dot product and coefficient update of the adaptive filters and the
// whole runs of the short filters with their window in registers, as a table of pointers that each
// handle takes once, in open(), for its vector level. The plain forms live in ApeDotProduct.cpp and
// ApeFilter.cpp (the general run), the SSE2, AVX2 and AVX-512 forms in x86/; every form gives the
// plain form's exact bits, and the kernel tests run each level the processor has against the plain one.
#pragma once

#include <cstdint>

#include "kernel_table.h"

namespace codecpack::ape {

// Returns the 32-bit wrapping sum of c[i] * h[i] over n taps, then adds sign * d[i] (sign -1, 0 or 1)
// to every c[i], wrapping at 16 bits.
using DotAndAdaptFn = int32_t (*)(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign);

// A filter of 16 or 32 taps over `count` values in place, as ApeFilter's general run: coefficients,
// the window of history and steps (their newest `order` values just below `pos`, back at the start
// with pos = order), the running average and the shift.
using FilterRunFn = void (*)(int16_t* coeffs, int16_t* history, int16_t* steps, int& pos, int32_t& average,
                             int shift, int32_t* data, int count);

struct ApeKernels {
    DotAndAdaptFn dotAndAdapt16;  // n a multiple of 16
    DotAndAdaptFn dotAndAdapt32;  // n a multiple of 32
    // Whole runs of 16 and 32 taps, [0] by the steps before 3980, [1] by the running average; null
    // where the general run over dotAndAdapt16 does it.
    FilterRunFn run16[2];
    FilterRunFn run32[2];
};

// The table of a vector level; levels the build or processor lacks give the best one below.
const ApeKernels& apeKernels(VectorLevel level);

// The level new handles take: the best this processor has, unless a test lowered it to check the
// other levels, which must give the same PCM. apeSetVectorLevel clamps to what the processor has and
// returns the level set.
VectorLevel apeVectorLevel();
VectorLevel apeSetVectorLevel(VectorLevel level);

// The plain form (any n).
int32_t dotAndAdaptPlain(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign);

#if defined(CODECPACK_X86)
// x86/ApeFilterX86.cpp. SSE2 is the baseline of x86-64, so the plain level takes its form there.
int32_t dotAndAdaptSse2(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign);    // n % 8 == 0
int32_t dotAndAdaptAvx2(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign);    // n % 16 == 0
int32_t dotAndAdaptAvx512(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign);  // n % 32 == 0
void run16Avx2(int16_t* coeffs, int16_t* history, int16_t* steps, int& pos, int32_t& average, int shift,
               int32_t* data, int count);
void run16AverageAvx2(int16_t* coeffs, int16_t* history, int16_t* steps, int& pos, int32_t& average,
                      int shift, int32_t* data, int count);
void run32Avx2(int16_t* coeffs, int16_t* history, int16_t* steps, int& pos, int32_t& average, int shift,
               int32_t* data, int count);
void run32AverageAvx2(int16_t* coeffs, int16_t* history, int16_t* steps, int& pos, int32_t& average,
                      int shift, int32_t* data, int count);
#endif

}  // namespace codecpack::ape
