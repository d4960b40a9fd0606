// Fixed-point helpers of the MPEG audio decoder, kept in one place so that every stage shifts and
// saturates the same way and no signed value is ever shifted left (shifts go through unsigned values).
#pragma once

#include <cstdint>

// Hot loops are compiled for AVX2 and for the baseline, chosen when the library loads. Not under
// ThreadSanitizer: its runtime is not ready when the loader runs the choosing functions.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MPA_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(MPA_THREAD_SANITIZER)
#define MPA_HOT_LOOP
#else
#define MPA_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#endif

namespace mpa {

inline int32_t shl(int32_t v, int n) { return static_cast<int32_t>(static_cast<uint32_t>(v) << n); }
inline int64_t shl64(int64_t v, int n) { return static_cast<int64_t>(static_cast<uint64_t>(v) << n); }

// High word of the 64-bit product.
inline int32_t mulHigh(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32);
}

// a * b >> n on a 64-bit product, saturated to 32 bits.
inline int32_t mulShiftSat(int32_t a, int32_t b, int n) {
    int64_t p = (static_cast<int64_t>(a) * b) >> n;
    if (p > INT32_MAX) return INT32_MAX;
    if (p < -INT32_MAX) return -INT32_MAX;
    return static_cast<int32_t>(p);
}

// Saturates symmetrically, so that every saturated value can still be negated.
inline int32_t sat32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < -INT32_MAX) return -INT32_MAX;
    return static_cast<int32_t>(v);
}

inline int16_t sat16(int64_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}

}  // namespace mpa
