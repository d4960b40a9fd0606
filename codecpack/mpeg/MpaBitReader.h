// Most-significant-first bit reader over a bounded byte range: reading past the end yields zero bits
// and never touches memory beyond it, so a truncated or corrupt frame can never cause a read past
// its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codecpack::mpeg {

class MpaBitReader {
public:
    MpaBitReader() = default;
    MpaBitReader(const uint8_t* data, int32_t bytes) { reset(data, bytes); }

    void reset(const uint8_t* data, int32_t bytes) {
        data_ = data;
        bytes_ = bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
        bit_ = 0;
    }

    // Up to 32 bits, most significant first.
    uint32_t read(int n) {
        if (n <= 0) return 0;
        uint32_t v = peek(n);
        bit_ += static_cast<uint32_t>(n);
        return v;
    }

    uint32_t peek(int n) const {
        if (n <= 0) return 0;
        uint64_t w = load64(bit_ >> 3) << (bit_ & 7);
        return static_cast<uint32_t>(w >> (64 - n));
    }

    // Skips n bits; a skip beyond the end stops at the end and reports only the bits actually skipped.
    uint32_t skip(uint32_t n) {
        uint32_t room = bitsLeft();
        if (n > room) n = room;
        bit_ += n;
        return n;
    }

    uint32_t consumed() const { return bit_; }
    uint32_t bitsLeft() const {
        uint64_t total = static_cast<uint64_t>(bytes_) * 8;
        return bit_ >= total ? 0 : static_cast<uint32_t>(total - bit_);
    }

private:
    uint64_t load64(uint32_t byte) const {
        if (static_cast<uint64_t>(byte) + 8 <= bytes_) {
            const uint8_t* p = data_ + byte;
            return (static_cast<uint64_t>(p[0]) << 56) | (static_cast<uint64_t>(p[1]) << 48) |
                   (static_cast<uint64_t>(p[2]) << 40) | (static_cast<uint64_t>(p[3]) << 32) |
                   (static_cast<uint64_t>(p[4]) << 24) | (static_cast<uint64_t>(p[5]) << 16) |
                   (static_cast<uint64_t>(p[6]) << 8) | static_cast<uint64_t>(p[7]);
        }
        uint64_t w = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            uint64_t b = (static_cast<uint64_t>(byte) + i < bytes_) ? data_[byte + i] : 0;
            w |= b << (56 - 8 * i);
        }
        return w;
    }

    const uint8_t* data_ = nullptr;
    uint32_t bytes_ = 0;
    uint32_t bit_ = 0;
};

}  // namespace codecpack::mpeg
