// Fixed-point helpers of every decoder, in one place so that every stage shifts and saturates the
// same way. Shifts of signed values go through unsigned arithmetic, so no shift of a negative number
// is left to the compiler, and every narrowing saturates.
#pragma once

#include <cstdint>
#include <limits>

namespace codecpack {

// v * 2^n for 0 <= n < 32 (64), wrapping like the hardware does; callers check the range first.
inline int32_t shl32(int32_t v, int n) { return static_cast<int32_t>(static_cast<uint32_t>(v) << n); }
inline int64_t shl64(int64_t v, int n) { return static_cast<int64_t>(static_cast<uint64_t>(v) << n); }

// Arithmetic right shift (rounds toward minus infinity) for 0 <= n, without branches: a negative
// value is complemented, shifted as unsigned and complemented back. Shifts past the width give the
// sign.
inline int32_t sar32(int32_t v, int n) {
    if (n >= 32) n = 31;
    const uint32_t u = static_cast<uint32_t>(v);
    const uint32_t sign = 0u - (u >> 31);
    return static_cast<int32_t>(((u ^ sign) >> n) ^ sign);
}
inline int64_t sar64(int64_t v, int n) {
    if (n >= 64) n = 63;
    const uint64_t u = static_cast<uint64_t>(v);
    const uint64_t sign = uint64_t{0} - (u >> 63);
    return static_cast<int64_t>(((u ^ sign) >> n) ^ sign);
}

// Right shift by n >= 1 with rounding to nearest (halves upward).
inline int64_t rshr64(int64_t v, int n) { return sar64(v + (int64_t{1} << (n - 1)), n); }

// Saturation to the whole 32-bit range.
inline int32_t sat32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Saturation to +-(2^31 - 1), so that every saturated value can still be negated.
inline int32_t sat32Symmetric(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < -INT32_MAX) return -INT32_MAX;
    return static_cast<int32_t>(v);
}

inline int16_t sat16(int64_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}

// High word of the 64-bit product.
inline int32_t mulHigh(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32);
}

// a * b >> n on a 64-bit product, saturated symmetrically (sat32Symmetric).
inline int32_t mulShiftSat(int32_t a, int32_t b, int n) {
    return sat32Symmetric((static_cast<int64_t>(a) * b) >> n);
}

// Q31 product keeping the value's scale, rounded.
inline int32_t mulQ31(int32_t a, int32_t b) {
    return static_cast<int32_t>(rshr64(static_cast<int64_t>(a) * b, 31));
}

// Magnitude without overflow for INT32_MIN.
inline uint32_t magnitude(int32_t v) {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

}  // namespace codecpack
