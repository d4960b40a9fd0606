// Walk of the layer III Huffman lookup tables (16-bit entries, see tables/gen_mpa_tables.py): look up
// the first bits, follow pointers to sub-tables, and consume only the bits the leaf says it used.
#pragma once

#include <cstdint>

#include "MpaBitReader.h"

namespace mpa {

// Returns the leaf's value bits (entry >> 4): x | y << 4 for big values, the v, w, x, y flags for count1.
inline uint32_t mpaHuffDecode(const uint16_t* table, int firstBits, MpaBitReader& br) {
    int w = firstBits;
    uint32_t e = table[br.peek(w)];
    while (!(e & 1)) {
        br.skip(static_cast<uint32_t>(w));
        w = static_cast<int>((e >> 1) & 7);
        e = table[(e >> 4) + br.peek(w)];
    }
    br.skip((e >> 1) & 7);
    return e >> 4;
}

}  // namespace mpa
