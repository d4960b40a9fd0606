// Code-table walks on the main bit reader.
#include "WmaHuffman.h"

#include "WmaBitReader.h"
#include "WmaCodes.h"

namespace codecpack::wma {

// Finds the code at the front of the bit reader by peeking a fixed window and walking the table to
// a leaf, which is then split into length and symbol. Peeking and decoding leave the code unread;
// only wma_huff_read_symbol goes on to skip it.
int32_t wma_huff_peek_leaf(const WmaCodeTable& table, WmaBitReader& reader, uint32_t* leaf) {
    uint32_t peeked = 0;
    if (const int32_t rc = wma_bits_peek(reader, kWmaCodePeekBits, &peeked); rc != kWmaOk) return rc;
    *leaf = wma_huff_walk(table, peeked);
    return kWmaOk;
}

int32_t wma_huff_decode32(const WmaCodeTable& table, WmaBitReader& reader, int32_t* length, int32_t* symbol) {
    uint32_t leaf = 0;
    if (const int32_t rc = wma_huff_peek_leaf(table, reader, &leaf); rc != kWmaOk) return rc;
    *length = wma_leaf_length(leaf);
    *symbol = static_cast<int32_t>(wma_leaf_symbol(leaf));
    return kWmaOk;
}

int32_t wma_huff_read_symbol(const WmaCodeTable& table, WmaBitReader& reader, int32_t* symbol) {
    int32_t length = 0;
    int32_t value = 0;
    if (const int32_t rc = wma_huff_decode32(table, reader, &length, &value); rc != kWmaOk) return rc;
    // The symbol is handed over only after the skip succeeds, so a failure leaves the caller's
    // value untouched.
    if (const int32_t rc = wma_bits_skip(reader, length); rc != kWmaOk) return rc;
    *symbol = value;
    return kWmaOk;
}

}  // namespace codecpack::wma
