// The bit reader's position in registers, for the version-3 decoders' stretches of reads that the
// portion in hand is known to hold.
#pragma once

#include <cstdint>
#include <cstring>

#include "WmaBitReader.h"

namespace codecpack::wma {

// The reader's position in registers for a stretch of codes whose bits are all held or in the
// portion, loaded as the reader's own steps load them; `store` writes it back.
struct LocalBits {
    uint64_t cache;
    uint32_t held;
    uint8_t* cursor;
    uint32_t left;
    uint32_t loaded = 0;  // bytes loaded here (store gives back what the reader would not hold)

    explicit LocalBits(const WmaBitReader& r)
        : cache(r.cache), held(r.cacheBits), cursor(r.cursor), left(r.bytesLeft) {}
    uint64_t available() const { return held + 8ull * left; }
    void topUp(uint32_t n) {
        if (held >= n) return;
        if (left >= 8) {
            // As many whole bytes as the 64 bits take, from one eight-byte load (at least 56 held
            // after it).
            uint64_t word = 0;
            std::memcpy(&word, cursor, sizeof(word));
            word = __builtin_bswap64(word);
            const uint32_t bytes = (63 - held) >> 3;
            cache = (cache << (8 * bytes)) | ((word >> 1) >> (63 - 8 * bytes));
            cursor += bytes;
            left -= bytes;
            loaded += bytes;
            held += 8 * bytes;
            return;
        }
        while (held <= 24 && left > 0) {
            cache = (cache << 8) | *cursor++;
            --left;
            held += 8;
        }
    }
    uint32_t peek() const {
        if (held == 0) return 0;
        if (held >= 32) return static_cast<uint32_t>(cache >> (held - 32));
        return static_cast<uint32_t>(cache << (32 - held));
    }
    // The next 32 bits, the first on top, topped up first.
    uint32_t peek32() {
        topUp(32);
        return peek();
    }
    void skip(uint32_t n) { held -= n; }
    // n (1..24) bits as wma_bits_get reads them.
    uint32_t take(int32_t n) {
        topUp(static_cast<uint32_t>(n));
        held -= static_cast<uint32_t>(n);
        return static_cast<uint32_t>(cache >> held) & ((1u << n) - 1u);
    }
    void store(WmaBitReader& r) {
        // The reader holds at most 32 bits: whole bytes loaded here beyond that go back.
        while (held > 32 && loaded > 0) {
            cache >>= 8;
            held -= 8;
            --cursor;
            ++left;
            --loaded;
        }
        // Every bit loaded and no longer held was read.
        const uint32_t consumed = 8 * (r.bytesLeft - left) + r.cacheBits - held;
        r.cache = cache;
        r.cacheBits = held;
        r.cursor = cursor;
        r.bytesLeft = left;
        r.bitsConsumed = static_cast<int32_t>(static_cast<uint32_t>(r.bitsConsumed) + consumed);
    }
};

}  // namespace codecpack::wma
