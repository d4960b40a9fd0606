// Little-endian packing of decoded integer samples into a client's byte buffer, whose address may
// have any alignment: stores go through memcpy, which compiles to plain moves.
#pragma once

#include <cstdint>
#include <cstring>

namespace codecpack {

// Bytes one sample of a stream of `bits` significant bits takes in the output: the smallest whole
// number of bytes that holds it (16 bits in two, 20 and 24 in three, 32 in four).
inline int32_t pcmBytesPerSample(uint32_t bits) { return static_cast<int32_t>((bits + 7) / 8); }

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
            for (int32_t c = 0; c < channels; ++c, dst += 2) {
                const auto v = static_cast<int16_t>(planes[c][first + i]);
                std::memcpy(dst, &v, 2);
            }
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

}  // namespace codecpack
