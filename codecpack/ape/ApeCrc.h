// CRC-32 (IEEE 802.3, reflected, table-driven) over an APE frame's PCM bytes, eight bytes a step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace codecpack::ape {

namespace detail {
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
// Table 0 is the CRC of a single byte; table k carries that result past k zero bytes. Table 0 must
// be complete first, since every later entry is looked up through it.
constexpr CrcTables makeCrcTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    }
    return t;
}
inline constexpr CrcTables kCrcTables = makeCrcTables();
}  // namespace detail

// A check starts at kStart, runs through either update in any split of the bytes, and ends in
// frameValue; the updates themselves do no final inversion.
class ApeCrc {
public:
    static constexpr uint32_t kStart = 0xFFFFFFFFu;

    static uint32_t update(uint32_t crc, uint8_t byte) {
        return (crc >> 8) ^ detail::kCrcTables[0][(crc ^ byte) & 0xFFu];
    }

    static uint32_t update(uint32_t crc, const uint8_t* p, size_t n) {
        const auto& t = detail::kCrcTables;
        for (; n >= 8; n -= 8, p += 8) {
            // Only the first four bytes mix with the running CRC. p[0] has seven bytes after it,
            // so it goes through t[7], and p[7] through t[0].
            const uint32_t one =
                crc ^ (p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
            const uint32_t two = p[4] | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
            crc = t[7][one & 0xFFu] ^ t[6][(one >> 8) & 0xFFu] ^ t[5][(one >> 16) & 0xFFu] ^ t[4][one >> 24] ^
                  t[3][two & 0xFFu] ^ t[2][(two >> 8) & 0xFFu] ^ t[1][(two >> 16) & 0xFFu] ^ t[0][two >> 24];
        }
        // The zero to seven bytes left over: n = 20 takes two steps of eight, then four single
        // bytes.
        for (; n > 0; --n, ++p) crc = update(crc, *p);
        return crc;
    }

    // The value a frame header stores for a running CRC.
    static uint32_t frameValue(uint32_t crc) { return (~crc) >> 1; }
};

}  // namespace codecpack::ape
