// Reads APE frame bytes: little-endian 32-bit words taken from their top byte down, never past the
// input. A byte past the input reads as 0 and marks the reader overrun, so a truncated or corrupt
// frame is refused by the caller instead of reading foreign memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codecpack::ape {

class ApeWordReader {
public:
    ApeWordReader() = default;
    // `byteIndex` is the byte of the first word to start at: 3 reads the word whole.
    ApeWordReader(const uint8_t* data, size_t size, int byteIndex)
        : data_(data), size_(size), pos_(static_cast<size_t>(3 - byteIndex)) {}

    // Reading position p counts bytes in reading order; the byte lies at p ^ 3 (the same word, its
    // bytes from the top down).
    uint8_t readByte() {
        const size_t at = pos_ ^ 3u;
        uint8_t value = 0;
        if (at < size_) {
            value = data_[at];
        } else {
            overrun_ = true;
        }
        ++pos_;
        return value;
    }

    // Moves over one byte position without reading it.
    void skipByte() { ++pos_; }

    // Bytes consumed: the distance the word pointer moved, always a multiple of 4.
    size_t wordBytesUsed() const { return pos_ & ~size_t{3}; }
    int byteIndex() const { return 3 - static_cast<int>(pos_ & 3u); }
    bool overrun() const { return overrun_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool overrun_ = false;
};

}  // namespace codecpack::ape
