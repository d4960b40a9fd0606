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
        : data_(data), size_(size), byteIndex_(byteIndex) {}

    uint8_t readByte() {
        const size_t at = wordPos_ + static_cast<size_t>(byteIndex_);
        uint8_t value = 0;
        if (at < size_) {
            value = data_[at];
        } else {
            overrun_ = true;
        }
        step();
        return value;
    }

    // Moves over one byte position without reading it.
    void skipByte() { step(); }

    // Bytes consumed: the distance the word pointer moved, always a multiple of 4.
    size_t wordBytesUsed() const { return wordPos_; }
    int byteIndex() const { return byteIndex_; }
    bool overrun() const { return overrun_; }

private:
    void step() {
        if (byteIndex_ == 0) {
            byteIndex_ = 3;
            wordPos_ += 4;
        } else {
            --byteIndex_;
        }
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t wordPos_ = 0;
    int byteIndex_ = 3;
    bool overrun_ = false;
};

}  // namespace codecpack::ape
