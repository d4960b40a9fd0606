// CRC-32 (IEEE 802.3, reflected, table-driven) over an APE frame's PCM bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace codecpack::ape {

namespace detail {
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
inline constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();
}  // namespace detail

class ApeCrc {
public:
    static constexpr uint32_t kStart = 0xFFFFFFFFu;
    static uint32_t update(uint32_t crc, uint8_t byte) { return (crc >> 8) ^ detail::kCrcTable[(crc ^ byte) & 0xFFu]; }
    // The value a frame header stores for a running CRC.
    static uint32_t frameValue(uint32_t crc) { return (~crc) >> 1; }
};

}  // namespace codecpack::ape
