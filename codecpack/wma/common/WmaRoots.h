// The decoder's shared numeric tools: the Q28 square root behind the fraction arithmetic and the
// leading-zero table. Both tables are process-wide, built once before their first use (threads that
// arrive meanwhile wait) and only read afterwards.
#pragma once

#include <cstdint>

namespace codecpack::wma {

inline constexpr int kWmaSqrtTableSize = 194;

// Square root of a Q28 value meant to lie in [0x0FE00000, 0x40800000) (callers normalise into
// [1, 4) first), result in Q28; 0 for 0. Values outside the table's range are clamped to it.
uint32_t sqrt_q28(uint32_t a);

// The 194 reciprocal square roots that sqrt_q28 interpolates from.
const uint16_t* wma_sqrt_table();

// 128 bytes: entry i holds the leading zeros of the byte 2i in its low four bits and those of 2i + 1
// in its high four bits (8 for a zero byte).
const uint8_t* wma_leading_zero_table();

// Makes sure the leading-zero table exists; set-up calls it, and it never rewrites a built table.
void build_leading_zero_table();

}  // namespace codecpack::wma
