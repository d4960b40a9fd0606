// Walk of the layer III Huffman lookup tables (16-bit entries, see tables/gen_mpa_tables.py): look up
// the first bits, follow pointers to sub-tables, and consume only the bits the leaf says it used.
// Sub-tables are up to 7 bits wide, so most codes take one or two lookups.
#pragma once

#include <cstdint>

#include "MpaBitReader.h"

namespace codecpack::mpeg {

// Bit window for the spectral data: a 64-bit cache, most significant bit first. `fill` tops it up to
// at least 56 bits (eight bytes at once while they lie inside the data), so a whole value pair, at
// most 47 bits, is decoded with shifts alone. Bytes past the end read as zeros; `consumed` counts
// every bit taken, past the end too, so that the caller can tell when a code ran beyond its
// granule's bits.
class MpaBitWindow {
public:
    MpaBitWindow(const uint8_t* data, uint32_t bytes, uint32_t startBit) : data_(data), bytes_(bytes) {
        next_ = startBit >> 3;
        refill();
        skip(startBit & 7);
    }
    void fill() {
        // Inside the data, the eight-byte refill runs whatever the fill: with 56 bits or more it takes no
        // byte and ORs over the window's bits behind its valid ones only the true bits they hold. A
        // test of the fill would follow the codes' lengths, which no branch predictor can.
        if (static_cast<uint64_t>(next_) + 8 <= bytes_) [[likely]]
            refillWhole();
        else if (valid_ < 56)
            refill();
    }
    // Up to 32 of the bits `fill` made valid; 0 bits give 0.
    uint32_t peek(int n) const { return static_cast<uint32_t>((cache_ >> 1) >> (63 - n)); }
    void skip(uint32_t n) {
        cache_ <<= n;
        valid_ -= static_cast<int>(n);
    }
    // Skips the count in bits 0-3 of a lookup entry whose bits 4 and 5 are clear: the shift takes the
    // entry as it stands, a 64-bit shift reading only the low six bits of its count, so that no mask
    // lies between the lookup and the next.
    void skipEntry(uint32_t entry) {
        cache_ <<= (entry & 63);
        valid_ -= static_cast<int>(entry & 15);
    }
    uint32_t read(int n) {
        uint32_t v = peek(n);
        skip(static_cast<uint32_t>(n));
        return v;
    }
    uint32_t consumed() const { return 8 * next_ - static_cast<uint32_t>(valid_); }

private:
    // Eight bytes at once (next_ + 8 <= bytes_); the bits behind the whole bytes taken are the true next
    // bits too, so the next refill ORs the same values over them.
    void refillWhole() {
        const uint8_t* p = data_ + next_;
        uint64_t w = (static_cast<uint64_t>(p[0]) << 56) | (static_cast<uint64_t>(p[1]) << 48) |
                     (static_cast<uint64_t>(p[2]) << 40) | (static_cast<uint64_t>(p[3]) << 32) |
                     (static_cast<uint64_t>(p[4]) << 24) | (static_cast<uint64_t>(p[5]) << 16) |
                     (static_cast<uint64_t>(p[6]) << 8) | static_cast<uint64_t>(p[7]);
        cache_ |= w >> valid_;
        int take = (63 - valid_) >> 3;
        next_ += static_cast<uint32_t>(take);
        valid_ += 8 * take;
    }
    void refill() {
        if (static_cast<uint64_t>(next_) + 8 <= bytes_) {
            refillWhole();
            return;
        }
        while (valid_ <= 56) {
            uint64_t b = next_ < bytes_ ? data_[next_] : 0;
            ++next_;
            cache_ |= b << (56 - valid_);
            valid_ += 8;
        }
    }

    const uint8_t* data_;
    uint32_t bytes_;
    uint32_t next_ = 0;
    uint64_t cache_ = 0;
    int valid_ = 0;
};

// Returns the leaf's value bits (entry >> 4): x | y << 4 for big values, the v, w, x, y flags for count1.
template <class Reader>
inline uint32_t mpaHuffDecode(const uint16_t* table, int firstBits, Reader& br) {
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

}  // namespace codecpack::mpeg
