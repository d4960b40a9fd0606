// MSB-first bit writer for handmade WMA bitstreams: the first bit written is the top bit of the
// first byte, as the decoder's bit reader reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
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
    // Appends the bits written to `out`, one byte (0 or 1) a bit: the form the stream writers take
    // extension data and coefficient bits in.
    void appendBitsTo(std::vector<uint8_t>& out) const {
        for (size_t i = 0; i < count_; ++i)
            out.push_back(static_cast<uint8_t>((bytes_[i / 8] >> (7 - i % 8)) & 1u));
    }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

// Flips 1 to `maxFlips` bits of `bytes`, each at a seeded position: the damage the mutation runs do.
inline void flipSeededBits(std::vector<uint8_t>& bytes, std::mt19937& random, unsigned maxFlips = 4) {
    const int flips = 1 + static_cast<int>(random() % maxFlips);
    for (int k = 0; k < flips; ++k) {
        const size_t bit = random() % (8 * bytes.size());
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] ^ (0x80u >> (bit % 8)));
    }
}

}  // namespace codecpack::wma::test
