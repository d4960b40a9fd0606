// MSB-first bit writer for handmade WMA bitstreams: the first bit written is the top bit of the
// first byte, as the decoder's bit reader reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecpack::wma::test {

class WmaBitWriter {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) putBit((value >> i) & 1u);
    }
    void putBit(uint32_t bit) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (bit != 0) bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
        ++count_;
    }
    void align() {
        while (count_ % 8 != 0) putBit(0);
    }
    size_t bitCount() const { return count_; }
    // The bytes written, the last one padded with zero bits.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

}  // namespace codecpack::wma::test
