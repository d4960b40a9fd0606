// What the processor offers the decoders' vector code, asked in one place. A decoder picks its
// kernels once, when a handle is created (kernel_table.h); kernels carry the target attributes below,
// so the rest of the library stays at the baseline instruction set.
#pragma once

#include <cstdint>

namespace codecpack {

// Vector instruction levels, each including the ones below it.
enum class VectorLevel : int32_t {
    plain = 0,   // baseline x86-64 (SSE2) or any other processor
    avx2 = 1,    // AVX2
    avx512 = 2,  // AVX-512 F, BW, DQ, VL and CD together
};

// The best level this processor and build run; plain on processors other than x86-64.
VectorLevel cpuVectorLevel();

}  // namespace codecpack

#if defined(__x86_64__)
#define CODECPACK_X86 1
// The instruction sets of each level, and the target attributes of its kernels (inline helpers of a
// kernel add always_inline to the same target).
#define CODECPACK_AVX2_FEATURES "avx2"
#define CODECPACK_AVX512_FEATURES "avx512f,avx512bw,avx512dq,avx512vl,avx512cd"
#define CODECPACK_TARGET_AVX2 __attribute__((target(CODECPACK_AVX2_FEATURES)))
#define CODECPACK_TARGET_AVX512 __attribute__((target(CODECPACK_AVX512_FEATURES)))
#endif
