// The one code-table layout of the WMA decoder and its walker. Every variable-length code is a
// multi-level lookup table of 32-bit words built by tables/gen_wma_tables.py: word 0 holds the
// root's width in bits, the root's 2^width entries follow, then the child nodes. An entry with bit 0
// clear points at a child node (bits 3..20: offset in words from the first entry of the current node
// to the child's first entry; bits 21..31: the child's width). An entry with bit 0 set is a leaf:
// bits 1..5 hold the code length, and the rest is laid out by the table's leaf kind (below).
#pragma once

#include <cstdint>

#include "WmaBitReader.h"

namespace codecpack::wma {

enum class WmaLeafKind : uint8_t {
    kSymbol,    // bits 16..31: the symbol
    kRunLevel,  // bits 6..15: level, bits 16..28: run, bits 29..31: kind (0 pair, 1 escape, 2 end)
};

struct WmaCodeTable {
    const uint32_t* words = nullptr;
    uint32_t wordCount = 0;
    WmaLeafKind leafKind = WmaLeafKind::kSymbol;
    uint8_t maxLength = 0;  // longest codeword in bits (at most 22)
    uint16_t symbolCount = 0;
};

// Run-level leaf kinds.
inline constexpr uint32_t kWmaRunLevelPair = 0;
inline constexpr uint32_t kWmaRunLevelEscape = 1;
inline constexpr uint32_t kWmaRunLevelEnd = 2;

inline constexpr int kWmaCodePeekBits = 23;

inline int32_t wma_leaf_length(uint32_t leaf) { return static_cast<int32_t>((leaf >> 1) & 31u); }
inline uint32_t wma_leaf_symbol(uint32_t leaf) { return leaf >> 16; }
inline int32_t wma_leaf_level(uint32_t leaf) { return static_cast<int32_t>((leaf >> 6) & 0x3FFu); }
inline int32_t wma_leaf_run(uint32_t leaf) { return static_cast<int32_t>((leaf >> 16) & 0x1FFFu); }
inline uint32_t wma_leaf_kind(uint32_t leaf) { return leaf >> 29; }

// Walks the table with the top bits of `peeked` (left-aligned, first code bit in bit 31) and
// returns the leaf. The table must be complete, as every generated one is.
inline uint32_t wma_huff_walk(const WmaCodeTable& table, uint32_t peeked) {
    const uint32_t* node = table.words + 1;
    uint32_t width = table.words[0];
    uint32_t entry = node[peeked >> (32 - width)];
    while ((entry & 1u) == 0) {
        peeked <<= width;
        node += (entry >> 3) & 0x3FFFFu;
        width = entry >> 21;
        entry = node[peeked >> (32 - width)];
    }
    return entry;
}

// Peeks 23 bits and walks the table; nothing is consumed (the caller skips the leaf's length).
// 0x80040004 with nothing written when fewer bits are held and the input has not ended; at the end
// of the input the bits past the data read as zeros.
inline int32_t wma_huff_peek_leaf(const WmaCodeTable& table, WmaBitReader& reader, uint32_t* leaf) {
    uint32_t peeked = 0;
    if (const int32_t rc = wma_bits_peek(reader, kWmaCodePeekBits, &peeked); rc != 0) return rc;
    *leaf = wma_huff_walk(table, peeked);
    return 0;
}

// A symbol code: the code's length and symbol, nothing consumed. Same failures as above.
inline int32_t wma_huff_decode32(const WmaCodeTable& table, WmaBitReader& reader, int32_t* length,
                                 int32_t* symbol) {
    uint32_t leaf = 0;
    if (const int32_t rc = wma_huff_peek_leaf(table, reader, &leaf); rc != 0) return rc;
    *length = wma_leaf_length(leaf);
    *symbol = static_cast<int32_t>(wma_leaf_symbol(leaf));
    return 0;
}

// Decodes one symbol and consumes its code. (A successful peek holds 23 bits, or the input has
// ended; a code is at most 22 bits, so the skip is inline whenever the code's bits are held.)
inline int32_t wma_huff_read_symbol(const WmaCodeTable& table, WmaBitReader& reader, int32_t* symbol) {
    uint32_t leaf = 0;
    if (const int32_t rc = wma_huff_peek_leaf(table, reader, &leaf); rc != 0) return rc;
    if (const int32_t rc = wma_bits_skip(reader, wma_leaf_length(leaf)); rc != 0) return rc;
    *symbol = static_cast<int32_t>(wma_leaf_symbol(leaf));
    return 0;
}

// Up to two run-level pairs (code and sign bit each) that lie wholly within the next
// kWmaPairLookupBits bits, looked up by those bits: the common short codes are then read two at a
// time. firstBits 0: the first code is longer, an escape or the end code (the table walk reads it);
// bothBits 0: only the first pair fits. Levels carry their sign.
struct WmaRunLevelPairs {
    uint8_t firstBits;
    uint8_t bothBits;
    uint8_t firstRun;
    uint8_t secondRun;
    int16_t firstLevel;
    int16_t secondLevel;
};
inline constexpr int kWmaPairLookupBits = 11;
inline constexpr int kWmaPairLookupSize = 1 << kWmaPairLookupBits;

// Bits of a coded run for `count` coefficients: floor(log2(count - 1)) + 1, and 1 for count <= 2.
int16_t wma_run_bits(int32_t count);

}  // namespace codecpack::wma
