// Frame header derivation and CRC-16 of the MPEG audio decoder.
#include "MpaHeader.h"

#include <array>

#include "MpaTables.h"

namespace codecpack::mpeg {
namespace {

// Turns the leading bytes of a frame into the fields the layer decoders work from, and computes
// the CRC-16 checksum used to verify protected frames. A table built at compile time lets the
// checksum advance a whole byte at a time. The parser runs it over part of the header and keeps
// the result, from which the layer II decoder continues over its side information.
constexpr std::array<uint16_t, 256> makeCrcTable() {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
        t[i] = static_cast<uint16_t>(c);
    }
    return t;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

}  // namespace

uint16_t mpaCrc16(uint16_t crc, const uint8_t* data, uint32_t bits) {
    uint32_t c = crc;
    uint32_t whole = bits >> 3;
    for (uint32_t i = 0; i < whole; ++i) c = ((c << 8) ^ kCrcTable[((c >> 8) ^ data[i]) & 0xFF]) & 0xFFFF;
    uint32_t rest = bits & 7;
    // Leftover bits are taken from the top of the next byte: 20 bits use two table steps, then the
    // upper four bits of data[2].
    if (rest) {
        uint32_t byte = data[whole];
        for (uint32_t k = 0; k < rest; ++k) {
            uint32_t bit = (byte >> (7 - k)) & 1;
            uint32_t top = (c >> 15) & 1;
            c = (c << 1) & 0xFFFF;
            if (top ^ bit) c ^= 0x8005;
        }
    }
    return static_cast<uint16_t>(c);
}

int32_t mpaParseHeader(const uint8_t* b, MpaFrameHeader* h) {
    int32_t versionField = (b[1] >> 3) & 3;
    int32_t layerField = (b[1] >> 1) & 3;
    int32_t bitRateIndex = (b[2] >> 4) & 15;
    int32_t sampleRateIndex = (b[2] >> 2) & 3;
    // Refused before anything is written, so `h` keeps its old contents on -1.
    if (sampleRateIndex == 3 || bitRateIndex == 15 || versionField == 1) return -1;

    h->version = versionField == 3 ? 0 : versionField == 2 ? 1 : 2;
    // The reserved layer value is taken as layer III.
    h->layer = layerField == 0 ? 3 : 4 - layerField;
    h->crcPresent = (b[1] & 1) ? 0 : 1;
    h->bitRateIndex = bitRateIndex;
    h->sampleRateIndex = sampleRateIndex;
    h->padding = (b[2] >> 1) & 1;
    h->mode = 3 - ((b[3] >> 6) & 3);
    h->modeExtension = (b[3] >> 4) & 3;
    h->channels = h->mode == 0 ? 1 : 2;
    h->rateIndex = sampleRateIndex + 3 * h->version;
    h->sampleRate = kSampleRates[h->rateIndex];
    // Version 0 uses rows 0 to 2, one per layer; versions 1 and 2 share rows 3 to 5.
    int32_t row = (h->version == 0 ? 0 : 3) + h->layer - 1;
    h->bitRate = kBitRateKbps[row * 16 + bitRateIndex] * 1000;
    h->frameLength = 0;
    if (h->bitRate != 0) {
        if (h->layer == 1) {
            // Padding counts in units of four bytes here, so it is added before the
            // multiplication: 384000 bit/s at 44100 Hz gives 104 units, 416 bytes, or 420 padded.
            h->frameLength = (h->bitRate * 12 / h->sampleRate + h->padding) * 4;
        } else {
            int32_t n = (h->layer == 3 && h->version != 0) ? 72 : 144;
            // The division truncates: 128000 bit/s at 44100 Hz with n = 144 gives 417 bytes, or
            // 418 padded.
            h->frameLength = h->bitRate * n / h->sampleRate + h->padding;
        }
    }
    if (h->crcPresent) {
        h->storedCrc = static_cast<uint16_t>((b[4] << 8) | b[5]);
        h->headerCrc = mpaCrc16(0xFFFF, b + 2, 16);
        h->headerLength = 6;
    } else {
        h->storedCrc = 0;
        h->headerCrc = 0;
        h->headerLength = 4;
    }
    return h->headerLength;
}

}  // namespace codecpack::mpeg
