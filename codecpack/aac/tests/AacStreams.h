// Test-side container work for AAC streams: splitting ADTS and LOAS files into frames, and writing
// the forms ffmpeg does not (ADIF, length-prefixed LATM payloads, ADTS with a CRC field).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aac_test {

using Bytes = std::vector<uint8_t>;

struct AdtsFrameInfo {
    int profile = 0;  // object type - 1
    int rate_index = 0;
    int channel_configuration = 0;
    int frame_length = 0;
    bool protection_absent = true;
};

AdtsFrameInfo parseAdtsHeader(const uint8_t* p);
// Whole ADTS frames in file order (the file must hold ADTS only).
std::vector<Bytes> splitAdts(const Bytes& file);
// The raw data block(s) of an ADTS frame: what follows its header (and CRC).
Bytes adtsPayload(const Bytes& frame);
// A two-byte AudioSpecificConfig matching an ADTS header.
Bytes audioSpecificConfig(int objectType, int rateIndex, int channelConfiguration);
// The same frame with a CRC field (protection_absent 0) of the given value.
Bytes withCrc(const Bytes& frame, uint16_t crc);
// LOAS frames (sync 0x2B7 and 13-bit length) in file order.
std::vector<Bytes> splitLoas(const Bytes& file);
// An ADIF header with one program config element of `front`/`back`/`lfe` elements
// (frontCpe: the front elements are channel pairs after one single channel element when more than one).
Bytes adifHeader(int objectType, int rateIndex, int frontSce, int frontCpe, int backCpe, int lfe);
// A length-prefixed LATM payload: bytes of 255 and the rest, then the payload.
Bytes latmPayload(const Bytes& au);
Bytes concat(const std::vector<Bytes>& parts);
Bytes readFile(const std::string& fixtureName);

}  // namespace aac_test
