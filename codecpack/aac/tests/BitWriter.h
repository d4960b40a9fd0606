// MSB-first bit writer for handcrafted AAC bitstreams in tests.
#pragma once

#include <cstdint>
#include <vector>

namespace aac_test {

class BitWriter {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) putBit((value >> i) & 1);
    }
    void putBit(uint32_t bit) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
        ++count_;
    }
    void align() {
        while (count_ % 8 != 0) putBit(0);
    }
    size_t bitCount() const { return count_; }
    // The bytes written, padded with zero bits to a whole byte.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

}  // namespace aac_test
