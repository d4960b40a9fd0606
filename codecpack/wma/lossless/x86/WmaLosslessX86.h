// The x86 forms of the lossless decoder's filter kernels, for the kernel tables.
#pragma once

#include <cstdint>

#include "WmaKernels.h"

namespace codecpack::wma {

#if defined(CODECPACK_X86)
// x86/WmaLosslessX86.cpp.
uint32_t cdlmsDot16Avx2(const int16_t* coefs, const int16_t* history, int32_t n);
uint32_t cdlmsDot32Avx2(const int16_t* coefs, const int32_t* history, int32_t n);
void cdlmsUpdateAvx2(int16_t* coefs, const int16_t* updates, int32_t n, int32_t sign);
void scaleByStepAvx2(int32_t* values, int32_t count, int32_t step);
void cdlmsRun16Avx2(CdlmsFilter& filter, int32_t* samples, int32_t count);
void cdlmsRun32Avx2(CdlmsFilter& filter, int32_t* samples, int32_t count);
void cdlmsCascade16Avx2(CdlmsFilter* const* filters, int32_t count, int32_t* samples, int32_t n);
#endif

}  // namespace codecpack::wma
