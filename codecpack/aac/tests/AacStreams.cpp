// Test-side AAC container helpers.
#include "AacStreams.h"

#include <fstream>
#include <iterator>

#include "BitWriter.h"
#include "Fixtures.h"

namespace aac_test {

// Takes ADTS and LOAS files apart into frames and builds small AAC headers and payloads for the
// decoder tests. Both splitters step through a file by the frames' own length fields and stop
// quietly where the sync pattern, the length or the remaining bytes do not fit, so a damaged tail
// shortens the result. parseAdtsHeader reads bytes 1 to 5 without checking sync or size, so its
// callers must pass the start of a real header. The builders return new vectors and leave their
// input as it was.
AdtsFrameInfo parseAdtsHeader(const uint8_t* p) {
    AdtsFrameInfo h;
    h.protection_absent = (p[1] & 1) != 0;
    h.profile = p[2] >> 6;
    h.rate_index = (p[2] >> 2) & 0xF;
    h.channel_configuration = ((p[2] & 1) << 2) | (p[3] >> 6);
    h.frame_length = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    return h;
}

std::vector<Bytes> splitAdts(const Bytes& file) {
    std::vector<Bytes> frames;
    size_t pos = 0;
    while (pos + 7 <= file.size()) {
        if (file[pos] != 0xFF || (file[pos + 1] & 0xF0) != 0xF0) break;
        const AdtsFrameInfo h = parseAdtsHeader(&file[pos]);
        // The length field counts the header too, so a value below 7 is impossible, and a value of
        // 0 would keep pos in place forever.
        if (h.frame_length < 7 || pos + h.frame_length > file.size()) break;
        frames.emplace_back(file.begin() + static_cast<long>(pos),
                            file.begin() + static_cast<long>(pos + h.frame_length));
        pos += h.frame_length;
    }
    return frames;
}

Bytes adtsPayload(const Bytes& frame) {
    const AdtsFrameInfo h = parseAdtsHeader(frame.data());
    const size_t header = h.protection_absent ? 7 : 9;
    return Bytes(frame.begin() + static_cast<long>(header), frame.end());
}

Bytes audioSpecificConfig(int objectType, int rateIndex, int channelConfiguration) {
    BitWriter w;
    w.put(static_cast<uint32_t>(objectType), 5);
    w.put(static_cast<uint32_t>(rateIndex), 4);
    w.put(static_cast<uint32_t>(channelConfiguration), 4);
    // Three zero flags fill the 16 bits; the first one selects 1024-sample frames. For (2, 3, 1)
    // the bytes are 0x11 0x88.
    w.put(0, 3);
    return w.bytes();
}

Bytes withCrc(const Bytes& frame, uint16_t crc) {
    Bytes out(frame.begin(), frame.begin() + 7);
    out[1] &= 0xFE;
    // The two CRC bytes count towards the 13-bit length, which is spread over three header bytes.
    // A 300-byte frame becomes 302: 0 in byte 3, 37 in byte 4 and 6 in the top of byte 5 (37 * 8 +
    // 6).
    const int length = static_cast<int>(frame.size()) + 2;
    out[3] = static_cast<uint8_t>((out[3] & 0xFC) | ((length >> 11) & 3));
    out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    out[5] = static_cast<uint8_t>((out[5] & 0x1F) | ((length & 7) << 5));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.insert(out.end(), frame.begin() + 7, frame.end());
    return out;
}

std::vector<Bytes> splitLoas(const Bytes& file) {
    std::vector<Bytes> frames;
    size_t pos = 0;
    while (pos + 3 <= file.size()) {
        const uint32_t head = (static_cast<uint32_t>(file[pos]) << 16) | (file[pos + 1] << 8) | file[pos + 2];
        if ((head >> 13) != 0x2B7) break;
        // Unlike the ADTS field, this length leaves out its own three header bytes.
        const size_t length = (head & 0x1FFF) + 3;
        if (pos + length > file.size()) break;
        frames.emplace_back(file.begin() + static_cast<long>(pos),
                            file.begin() + static_cast<long>(pos + length));
        pos += length;
    }
    return frames;
}

Bytes adifHeader(int objectType, int rateIndex, int frontSce, int frontCpe, int backCpe, int lfe) {
    BitWriter w;
    for (char c : std::string("ADIF")) w.put(static_cast<uint8_t>(c), 8);
    w.put(0, 1);        // copyright_id_present
    w.put(0, 1);        // original_copy
    w.put(0, 1);        // home
    w.put(1, 1);        // bitstream_type: variable rate, no buffer fullness
    w.put(128000, 23);  // bitrate
    w.put(0, 4);        // one program config element
    w.put(0, 4);        // element_instance_tag
    w.put(static_cast<uint32_t>(objectType - 1), 2);
    w.put(static_cast<uint32_t>(rateIndex), 4);
    w.put(static_cast<uint32_t>(frontSce + frontCpe), 4);
    w.put(0, 4);  // side
    w.put(static_cast<uint32_t>(backCpe), 4);
    w.put(static_cast<uint32_t>(lfe), 2);
    w.put(0, 3);  // assoc data
    w.put(0, 4);  // valid cc
    w.put(0, 3);  // no mono, stereo or matrix mixdown
    // One counter runs through the front and back elements, so their tags differ: one single, one
    // front pair and one back pair get 0, 1 and 2.
    int tag = 0;
    for (int i = 0; i < frontSce; ++i) {
        w.put(0, 1);
        w.put(static_cast<uint32_t>(tag++), 4);
    }
    for (int i = 0; i < frontCpe; ++i) {
        w.put(1, 1);
        w.put(static_cast<uint32_t>(tag++), 4);
    }
    for (int i = 0; i < backCpe; ++i) {
        w.put(1, 1);
        w.put(static_cast<uint32_t>(tag++), 4);
    }
    for (int i = 0; i < lfe; ++i) w.put(0, 4);
    w.align();
    w.put(0, 8);  // comment length
    return w.bytes();
}

Bytes latmPayload(const Bytes& au) {
    Bytes out;
    size_t n = au.size();
    // The reader stops at the first byte below 255, so an exact multiple needs a closing 0: 255
    // gives 255, 0 and 600 gives 255, 255, 90.
    while (n >= 255) {
        out.push_back(255);
        n -= 255;
    }
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), au.begin(), au.end());
    return out;
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes readFile(const std::string& fixtureName) {
    std::ifstream in(codecpack_test::fixturePath(fixtureName), std::ios::binary);
    // A file that cannot be opened yields an empty vector, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace aac_test
