// Fixed-point helpers of the AAC decoder. Shifts of signed values go through unsigned arithmetic so
// that no shift of a negative number is left to the compiler, and every narrowing saturates.
#pragma once

#include <cstdint>
#include <limits>

namespace codecpack::aac {

// v * 2^n for 0 <= n < 32, wrapping like the hardware does; callers check the range first.
inline int32_t shl32(int32_t v, int n) { return static_cast<int32_t>(static_cast<uint32_t>(v) << n); }
inline int64_t shl64(int64_t v, int n) { return static_cast<int64_t>(static_cast<uint64_t>(v) << n); }

// Arithmetic right shift (rounds toward minus infinity) for 0 <= n.
inline int32_t sar32(int32_t v, int n) {
    if (n >= 32) return v < 0 ? -1 : 0;
    const uint32_t u = static_cast<uint32_t>(v);
    return static_cast<int32_t>(v < 0 ? ~(~u >> n) : u >> n);
}
inline int64_t sar64(int64_t v, int n) {
    if (n >= 64) return v < 0 ? -1 : 0;
    const uint64_t u = static_cast<uint64_t>(v);
    return static_cast<int64_t>(v < 0 ? ~(~u >> n) : u >> n);
}

// Right shift by n >= 1 with rounding to nearest (halves upward).
inline int64_t rshr64(int64_t v, int n) { return sar64(v + (int64_t{1} << (n - 1)), n); }

inline int32_t sat32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Q31 product keeping the value's scale, rounded.
inline int32_t mulQ31(int32_t a, int32_t b) {
    return static_cast<int32_t>(rshr64(static_cast<int64_t>(a) * b, 31));
}

// Magnitude without overflow for INT32_MIN.
inline uint32_t magnitude(int32_t v) {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

}  // namespace codecpack::aac
