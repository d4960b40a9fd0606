// The processor's vector levels, read once.
#include "cpu.h"

namespace codecpack {

// Answers from a function-local static, so the first call runs the CPU tests and later or
// concurrent calls share its result.
VectorLevel cpuVectorLevel() {
#if defined(CODECPACK_X86)
    static const VectorLevel level = [] {
        if (!__builtin_cpu_supports("avx2")) return VectorLevel::plain;
        // All five are required because the AVX-512 target attribute enables them together; a
        // processor with only some gets avx2.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512cd"))
            return VectorLevel::avx512;
        return VectorLevel::avx2;
    }();
    return level;
#else
    return VectorLevel::plain;
#endif
}

}  // namespace codecpack
