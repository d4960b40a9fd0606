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

// Four 64-bit lanes of four vectors transposed: out[i] = (v0[i], v1[i], v2[i], v3[i]).
CODECPACK_AVX2_INLINE void transpose4x64(const __m256i* v, __m256i* out) {
    const __m256i lo01 = _mm256_unpacklo_epi64(v[0], v[1]);  // v0[0] v1[0] v0[2] v1[2]
    const __m256i hi01 = _mm256_unpackhi_epi64(v[0], v[1]);  // v0[1] v1[1] v0[3] v1[3]
    const __m256i lo23 = _mm256_unpacklo_epi64(v[2], v[3]);
    const __m256i hi23 = _mm256_unpackhi_epi64(v[2], v[3]);
    out[0] = _mm256_permute2x128_si256(lo01, lo23, 0x20);
    out[1] = _mm256_permute2x128_si256(hi01, hi23, 0x20);
    out[2] = _mm256_permute2x128_si256(lo01, lo23, 0x31);
    out[3] = _mm256_permute2x128_si256(hi01, hi23, 0x31);
}

// The words of the low halves of the 64-bit lanes (even) and of the high halves (odd) put back into
// their lanes.
CODECPACK_AVX2_INLINE __m256i joinHalves(__m256i even, __m256i odd) {
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

}  // namespace codecpack::x86

#endif
