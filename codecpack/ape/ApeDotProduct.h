// The dot product and coefficient update at the heart of the APE filters, in scalar and vector forms.
#pragma once

#include <cstdint>

#include "cpu.h"

namespace codecpack::ape {

// Returns the 32-bit wrapping sum of c[i] * h[i] over n taps, then adds sign * d[i] (sign -1, 0 or 1)
// to every c[i], wrapping at 16 bits.
using DotAndAdaptFn = int32_t (*)(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign);

int32_t dotAndAdaptScalar(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign);
#if defined(__SSE2__)
// n a multiple of 8.
int32_t dotAndAdaptSse2(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign);
#endif
#if defined(CODECPACK_X86)
// n a multiple of 16; only where the processor has AVX2.
int32_t dotAndAdaptAvx2(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign);
#endif

// The fastest form this processor runs for `order` taps.
DotAndAdaptFn pickDotAndAdapt(int order);

}  // namespace codecpack::ape
