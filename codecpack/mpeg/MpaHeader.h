// MPEG audio frame header parsing and the CRC-16 that protects headers and layer II side information.
#pragma once

#include <cstdint>

#include "MpaTypes.h"

namespace codecpack::mpeg {

// Parses the 4-byte header at `b` (and the CRC word behind it when the header announces one; the
// caller guarantees 6 readable bytes). Returns the header length, or -1 for a refused header.
int32_t mpaParseHeader(const uint8_t* b, MpaFrameHeader* h);

// A byte followed by one whose top three bits are set.
inline bool mpaIsSync(const uint8_t* b) { return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0; }

// Samples per channel that a frame of this header decodes to.
inline int32_t mpaSamplesPerFrame(const MpaFrameHeader& h) {
    if (h.layer == 1) return 384;
    if (h.layer == 3 && h.version != 0) return 576;
    return 1152;
}

// Continues a CRC-16 (generator 0x8005, most significant bit first) over `bits` bits at `data`.
uint16_t mpaCrc16(uint16_t crc, const uint8_t* data, uint32_t bits);

}  // namespace codecpack::mpeg
