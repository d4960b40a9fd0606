// Q28 square root and leading-zero table, built once per process.
#include "WmaRoots.h"

#include <array>
#include <cstddef>

namespace codecpack::wma {
namespace {

// Integer square root, one result bit per step over 16 steps.
uint32_t isqrt32(uint32_t x) {
    uint32_t root = 0;
    uint32_t rem = 0;
    for (int i = 0; i < 16; ++i) {
        // Each step brings down the next two bits of x, so 16 steps use up all 32 bits and root
        // ends as the truncated square root.
        rem = (rem << 2) | (x >> 30);
        x <<= 2;
        root <<= 1;
        // With root already doubled to 2r, 4r + 1 is what (2r + 1) squared adds over (2r) squared,
        // so the new bit is set exactly when the remainder covers it.
        const uint32_t trial = (root << 1) | 1u;
        if (rem >= trial) {
            rem -= trial;
            root |= 1u;
        }
    }
    return root;
}

const std::array<uint16_t, kWmaSqrtTableSize>& sqrtTable() {
    static const std::array<uint16_t, kWmaSqrtTableSize> table = [] {
        std::array<uint16_t, kWmaSqrtTableSize> t{};
        for (int k = 0; k < kWmaSqrtTableSize; ++k) {
            // The knots run upward from 1.0 in Q28 in steps of 1/64. Knot 0 has the root 16384 and
            // so the entry 16384.
            const uint32_t x = 0x10000000u + static_cast<uint32_t>(k) * 0x400000u;
            t[static_cast<std::size_t>(k)] = static_cast<uint16_t>(0x10000000u / isqrt32(x));
        }
        return t;
    }();
    return table;
}

int leadingZeros8(unsigned v) {
    int n = 0;
    // A zero byte shifts the probe bit out completely, which ends the loop with n at 8.
    for (unsigned bit = 0x80; bit != 0 && (v & bit) == 0; bit >>= 1) ++n;
    return n;
}

const std::array<uint8_t, 128>& leadingZeroTable() {
    static const std::array<uint8_t, 128> table = [] {
        std::array<uint8_t, 128> t{};
        for (unsigned i = 0; i < 128; ++i) {
            // Entry 0 covers the bytes 0 and 1, with 8 and 7 leading zeros, and is therefore 0x78.
            t[i] = static_cast<uint8_t>(leadingZeros8(2 * i) | leadingZeros8(2 * i + 1) << 4);
        }
        return t;
    }();
    return table;
}

}  // namespace

uint32_t sqrt_q28(uint32_t a) {
    if (a == 0) return 0;
    // The lower bound lies half a step below the first knot, so the index taken below rounds to
    // the nearest knot.
    if (a < 0x0FE00000u) a = 0x0FE00000u;
    if (a > 0x407FFFFFu) a = 0x407FFFFFu;
    uint32_t i = ((a - 0x0FE00000u) >> 22) & 0x3FFu;
    // Inputs from 0x40600000 up give index 194, one past the last entry.
    if (i >= kWmaSqrtTableSize) i = kWmaSqrtTableSize - 1;
    // This is the tangent to the root at knot x, (x + a) / (2 * sqrt(x)), with 128 * i + 8192
    // standing for x >> 15. For a = 0x40000000 (4.0), i is 192 and the entry 8192, so 65536 * 8192
    // = 0x20000000, which is 2.0.
    return (128u * i + (a >> 15) + 8192u) * sqrtTable()[i];
}

const uint16_t* wma_sqrt_table() { return sqrtTable().data(); }

const uint8_t* wma_leading_zero_table() { return leadingZeroTable().data(); }

void build_leading_zero_table() { (void)leadingZeroTable(); }

}  // namespace codecpack::wma
