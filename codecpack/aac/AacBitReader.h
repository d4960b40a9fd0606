// MSB-first bit reader over one access unit. Reading past the end never fails by itself: it yields
// zero bits and counts the overrun, which the access-unit layer turns into "need more input".
#pragma once

#include <cstdint>
#include <cstring>

namespace codecpack::aac {

class AacBitReader {
public:
    void init(const uint8_t* data, int32_t size) {
        data_ = data;
        size_ = size < 0 ? 0 : size;
        pos_ = 0;
        overrun_ = 0;
    }

    // Up to 32 bits without consuming them; bits past the end read as zero.
    uint32_t peekbits(int n) const {
        if (n == 0) return 0;
        return static_cast<uint32_t>(window() >> (64 - n));
    }

    uint32_t getbits(int n) {
        const uint32_t v = peekbits(n);
        skipbits(n);
        return v;
    }

    void skipbits(int64_t n) {
        pos_ += n;
        const int64_t total = static_cast<int64_t>(size_) * 8;
        if (pos_ > total) {
            overrun_ += 4;
        }
    }

    void byteAlign() { skipbits((8 - (pos_ & 7)) & 7); }

    bool overrun() const { return overrun_ != 0 || pos_ > static_cast<int64_t>(size_) * 8; }
    int64_t bitsConsumed() const { return pos_; }
    // Whole bytes touched by the bits consumed so far (rounded up).
    int32_t bytesConsumed() const { return static_cast<int32_t>((pos_ + 7) / 8); }
    int64_t bitsLeft() const { return static_cast<int64_t>(size_) * 8 - pos_; }
    const uint8_t* data() const { return data_; }
    int32_t size() const { return size_; }

private:
    // The next 64 bits left-aligned (at least 57 of them valid), zeros past the end.
    uint64_t window() const {
        const int64_t byte = pos_ >> 3;
        const int shift = static_cast<int>(pos_ & 7);
        uint64_t w = 0;
        if (byte + 8 <= size_) {
            std::memcpy(&w, data_ + byte, 8);
            w = __builtin_bswap64(w);
        } else {
            for (int i = 0; i < 8; ++i) {
                w <<= 8;
                if (byte + i < size_ && byte + i >= 0) w |= data_[byte + i];
            }
        }
        return w << shift;
    }

    const uint8_t* data_ = nullptr;
    int32_t size_ = 0;
    int64_t pos_ = 0;
    int32_t overrun_ = 0;
};

}  // namespace codecpack::aac
