// What every codec's x86 kernels share: the intrinsics, the attributes of each level's inline helpers
// and unaligned whole-register loads and stores. Included only by files that build on x86-64
// alone (the codecs' x86/ files) or inside their `CODECPACK_X86` parts.
#pragma once

#include "cpu.h"

#if defined(CODECPACK_X86)

#include <cstdint>

// GCC 12 takes the AVX-512 intrinsics' deliberately undefined pass-through operand for an
// uninitialised read once they are inlined; the reports point into the header.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a GCC-only warning group, unknown to clang
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

// A kernel's helpers are inlined into it, so they carry its level's target as well.
#define CODECPACK_AVX2_INLINE __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) inline
#define CODECPACK_AVX512_INLINE __attribute__((always_inline, target(CODECPACK_AVX512_FEATURES))) inline

namespace codecpack::x86 {

// Unaligned whole registers: 256 bits at the AVX2 level, 512 at the AVX-512 level.
CODECPACK_AVX2_INLINE __m256i load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
CODECPACK_AVX2_INLINE void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
CODECPACK_AVX512_INLINE __m512i loadWide(const void* p) { return _mm512_loadu_si512(p); }
CODECPACK_AVX512_INLINE void storeWide(void* p, __m512i v) { _mm512_storeu_si512(p, v); }

// The words of the low halves of the 64-bit lanes (even) and of the high halves (odd) put back into
// their lanes.
CODECPACK_AVX2_INLINE __m256i joinHalves(__m256i even, __m256i odd) {
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

}  // namespace codecpack::x86

#endif
