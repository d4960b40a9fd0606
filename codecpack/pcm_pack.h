// PCM on its way to the client: little-endian packing of decoded integer samples into a byte buffer
// whose address may have any alignment (stores go through memcpy, which compiles to plain moves),
// and the PCM a decoder holds back until the client offers room for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aligned_buffer.h"
#include "decoder_api.h"

namespace codecpack {

// Bytes one sample of a stream of `bits` significant bits takes in the output: the smallest whole
// number of bytes that holds it (16 bits in two, 20 and 24 in three, 32 in four).
inline int32_t pcmBytesPerSample(uint32_t bits) { return static_cast<int32_t>((bits + 7) / 8); }

// The low 16 bits of `value` as one little-endian sample.
inline void storePcm16(uint8_t* dst, int32_t value) {
    const auto v = static_cast<int16_t>(value);
    std::memcpy(dst, &v, 2);
}

inline void storeSample(uint8_t* dst, int32_t value, int32_t bytes) {
    const uint32_t u = static_cast<uint32_t>(value);
    switch (bytes) {
        case 4:
            dst[3] = static_cast<uint8_t>(u >> 24);
            [[fallthrough]];
        case 3:
            dst[2] = static_cast<uint8_t>(u >> 16);
            [[fallthrough]];
        case 2:
            dst[1] = static_cast<uint8_t>(u >> 8);
            [[fallthrough]];
        default:
            dst[0] = static_cast<uint8_t>(u);
    }
}

// Interleaves `count` sample frames starting at frame `first` of the planar `planes` into `dst`.
template <typename Sample>
void interleavePlanes(uint8_t* dst, const Sample* const* planes, int32_t channels, int32_t first,
                      int32_t count, int32_t bytes) {
    if (bytes == 2) {
        for (int32_t i = 0; i < count; ++i)
            for (int32_t c = 0; c < channels; ++c, dst += 2)
                storePcm16(dst, static_cast<int32_t>(planes[c][first + i]));
        return;
    }
    if (bytes == 3) {
        for (int32_t i = 0; i < count; ++i)
            for (int32_t c = 0; c < channels; ++c, dst += 3) {
                const auto u = static_cast<uint32_t>(planes[c][first + i]);
                dst[0] = static_cast<uint8_t>(u);
                dst[1] = static_cast<uint8_t>(u >> 8);
                dst[2] = static_cast<uint8_t>(u >> 16);
            }
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        for (int32_t c = 0; c < channels; ++c, dst += bytes)
            storeSample(dst, static_cast<int32_t>(planes[c][first + i]), bytes);
}

// PCM decoded but not yet handed out, already in the delivered format. Writers fill it from the start
// (`reserve`, write at `start()`, then `held`) or behind what it holds (`reserveMore`, write at
// `tail()`, then `added`); the client takes it whole or in parts, oldest first.
class HeldPcm {
public:
    bool empty() const { return start_ == end_; }
    size_t size() const { return end_ - start_; }
    const uint8_t* bytes() const { return room_.data() + start_; }

    // Drops what is held; the room stays.
    void clear() { start_ = end_ = 0; }

    // Drops what is held and makes room for `capacity` bytes from the start; false when memory runs
    // out (the room is then gone too).
    bool reserve(size_t capacity) {
        clear();
        return capacity <= room_.size() || room_.allocate(capacity) != nullptr;
    }
    uint8_t* start() { return room_.data(); }
    void held(size_t bytes) {
        start_ = 0;
        end_ = bytes;
    }

    // Room for `extra` more bytes behind what is held, which stays; false when memory runs out (what
    // is held stays too).
    bool reserveMore(size_t extra) {
        if (end_ + extra <= room_.size()) return true;
        AlignedBuffer<uint8_t> grown;
        if (grown.allocate(size() + extra) == nullptr) return false;
        if (!empty()) std::memcpy(grown.data(), bytes(), size());
        room_ = std::move(grown);
        end_ = size();
        start_ = 0;
        return true;
    }
    uint8_t* tail() { return room_.data() + end_; }
    void added(size_t bytes) { end_ += bytes; }

    // Everything held, when the client's room takes it all (then the room's length is what was
    // written and the result true); else nothing moves, the length is 0 and the result false.
    bool takeAll(DecBuffer& out) {
        if (out.length < 0 || static_cast<size_t>(out.length) < size()) {
            out.length = 0;
            return false;
        }
        std::memcpy(out.data, bytes(), size());
        out.length = static_cast<int32_t>(size());
        clear();
        return true;
    }

    // As much as the client's room takes in whole units of `unit` bytes (a sample frame, or 1); the
    // room's length is what was written, 0 when not even one unit fits. A negative length counts as
    // no room.
    size_t takeUnits(DecBuffer& out, size_t unit) {
        const size_t room = out.length > 0 ? static_cast<size_t>(out.length) : 0;
        const size_t n = std::min(room / unit * unit, size());
        if (n > 0) std::memcpy(out.data, bytes(), n);
        start_ += n;
        if (empty()) clear();
        out.length = static_cast<int32_t>(n);
        return n;
    }

private:
    AlignedBuffer<uint8_t> room_;
    size_t start_ = 0;
    size_t end_ = 0;
};

}  // namespace codecpack
