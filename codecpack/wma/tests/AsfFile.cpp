// ASF reading and writing for the tests.
#include "AsfFile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>

namespace codecpack::wma::test {
namespace {

using Guid = std::array<uint8_t, 16>;

// A GUID in its text form, stored the way ASF stores it (first three fields little-endian).
Guid guid(const char* text) {
    // Setting bit 0x20 folds upper-case letters to lower case, so both spellings of a hex digit
    // give the same value.
    auto hex = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
    uint8_t raw[16];
    int n = 0;
    for (const char* p = text; *p != '\0' && n < 16; ++p) {
        if (*p == '-') continue;
        raw[n++] = static_cast<uint8_t>(hex(p[0]) << 4 | hex(p[1]));
        // Two characters make one byte, so p moves once here and once in the loop header.
        ++p;
    }
    // Reverses the 4-byte field and the two 2-byte fields and leaves the last eight bytes in text
    // order: a leading 75B22630 is stored as 30 26 B2 75.
    return Guid{raw[3], raw[2], raw[1],  raw[0],  raw[5],  raw[4],  raw[7],  raw[6],
                raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
}

const Guid kHeader = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
const Guid kFileProperties = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
const Guid kStreamProperties = guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
const Guid kHeaderExtension = guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
const Guid kHeaderExtensionReserved = guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
const Guid kExtendedStreamProperties = guid("14E6A5CB-C672-4332-8399-A96952065B5A");
const Guid kAudioMedia = guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
const Guid kNoErrorCorrection = guid("20FB5700-5B55-11CF-A8FD-00805F5C442B");
const Guid kData = guid("75B22636-668E-11CF-A6D9-00AA0062CE6C");

// With bytes == 0 this returns 0 without touching p, which payloadsOf uses for absent fields. The
// result has 32 bits, so bytes must not exceed 4; le64 joins two halves for that reason.
uint32_t le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}
uint64_t le64(const uint8_t* p) { return le(p, 4) | static_cast<uint64_t>(le(p + 4, 4)) << 32; }
bool isGuid(const uint8_t* p, const Guid& g) { return std::memcmp(p, g.data(), 16) == 0; }

struct Out {
    std::vector<uint8_t> b;
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    // Writes the low bytes of v in little-endian order. A count of 0 writes nothing, so a packet
    // field whose length type is 0 drops out without a special case.
    void n(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) u8(static_cast<uint32_t>(v >> (8 * i)));
    }
    void g(const Guid& id) { b.insert(b.end(), id.begin(), id.end()); }
    void bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
};

// Turns a two-bit ASF length type into a byte count: 0, 1 and 2 stand for themselves and 3 means 4
// bytes.
int fieldBytes(int type) { return type == 3 ? 4 : type; }

// body points past the 24-byte object header and size excludes that header. False means malformed
// and makes readAsf fail; a stream of another media type returns true and adds nothing.
bool parseStreamProperties(const uint8_t* body, uint64_t size, AsfFile& file) {
    if (size < 54) return false;
    if (!isGuid(body, kAudioMedia)) return true;  // not audio: ignored
    const uint32_t tsd = le(body + 40, 4);
    // The sum is done in 64 bits so that a huge tsd cannot wrap below size. The audio format takes
    // 18 bytes before its extradata, hence the lower limit.
    if (54 + static_cast<uint64_t>(tsd) > size || tsd < 18) return false;
    const uint8_t* w = body + 54;
    AsfAudioStream s;
    // The low seven bits hold the stream number; the other bits of this word are flags.
    s.number = static_cast<int>(le(body + 48, 2) & 0x7F);
    s.formatTag = static_cast<uint16_t>(le(w, 2));
    s.channels = static_cast<uint16_t>(le(w + 2, 2));
    s.sampleRate = le(w + 4, 4);
    s.avgBytesPerSec = le(w + 8, 4);
    s.blockAlign = static_cast<uint16_t>(le(w + 12, 2));
    s.bitsPerSample = static_cast<uint16_t>(le(w + 14, 2));
    const uint32_t cb = le(w + 16, 2);
    if (18 + cb > tsd) return false;
    s.extradata.assign(w + 18, w + 18 + cb);
    file.streams.push_back(s);
    return true;
}

// Objects inside the header extension: extended stream properties may carry a stream's properties.
bool parseHeaderExtension(const uint8_t* body, uint64_t size, AsfFile& file) {
    // The fixed part is a 16-byte reserved GUID, a 2-byte field and the 4-byte size of the nested
    // objects, which is why that size is read at offset 18.
    if (size < 22) return false;
    const uint64_t dataSize = le(body + 18, 4);
    if (22 + dataSize > size) return false;
    uint64_t pos = 0;
    const uint8_t* data = body + 22;
    while (pos + 24 <= dataSize) {
        const uint8_t* obj = data + pos;
        const uint64_t objSize = le64(obj + 16);
        // An object is at least its own 24-byte header. Refusing smaller sizes also keeps the loop
        // moving, since a size of 0 would leave pos where it is.
        if (objSize < 24 || pos + objSize > dataSize) return false;
        if (isGuid(obj, kExtendedStreamProperties) && objSize >= 24 + 64) {
            const uint8_t* esp = obj + 24;
            const uint64_t espSize = objSize - 24;
            const uint32_t names = le(esp + 60, 2);
            const uint32_t systems = le(esp + 62, 2);
            // Two variable-length lists lie between the 64 fixed bytes and the optional nested
            // object. A name entry is 4 bytes plus the length at its offset 2; a payload extension
            // entry is 22 bytes plus the length at its offset 18. A nested object that is absent
            // is no error.
            uint64_t p = 64;
            for (uint32_t i = 0; i < names && p + 4 <= espSize; ++i) p += 4 + le(esp + p + 2, 2);
            for (uint32_t i = 0; i < systems && p + 22 <= espSize; ++i) p += 22 + le(esp + p + 18, 4);
            if (p + 24 <= espSize && isGuid(esp + p, kStreamProperties)) {
                const uint64_t spSize = le64(esp + p + 16);
                if (p + spSize <= espSize && !parseStreamProperties(esp + p + 24, spSize - 24, file))
                    return false;
            }
        }
        pos += objSize;
    }
    return true;
}

}  // namespace

// Returns the first stream with this number, or null. The pointer refers into streams, so it must
// not be used after that vector is changed.
const AsfAudioStream* AsfFile::stream(int number) const {
    for (const AsfAudioStream& s : streams) {
        if (s.number == number) return &s;
    }
    return nullptr;
}

bool readAsf(const std::vector<uint8_t>& bytes, AsfFile& file, std::string& error) {
    // Clears old results first. After a failure file may still hold the streams and packet size
    // read up to that point, so callers must go by the return value.
    file = AsfFile{};
    // The header object opens with 30 bytes: GUID 16, size 8, child count 4 and two reserved
    // bytes. The children are walked by their sizes from there, and the count is not used.
    if (bytes.size() < 30 || !isGuid(bytes.data(), kHeader)) {
        error = "no ASF header object";
        return false;
    }
    const uint64_t headerSize = le64(bytes.data() + 16);
    if (headerSize > bytes.size() || headerSize < 30) {
        error = "header object larger than the file";
        return false;
    }
    uint64_t pos = 30;
    while (pos + 24 <= headerSize) {
        const uint8_t* obj = bytes.data() + pos;
        const uint64_t size = le64(obj + 16);
        if (size < 24 || pos + size > headerSize) {
            error = "header child object out of bounds";
            return false;
        }
        bool ok = true;
        if (isGuid(obj, kFileProperties) && size >= 24 + 80) {
            // Offset 68 is the minimum packet size. The maximum follows it and is not compared, so
            // packets are taken to have one fixed size.
            file.packetSize = le(obj + 24 + 68, 4);
        } else if (isGuid(obj, kStreamProperties)) {
            ok = parseStreamProperties(obj + 24, size - 24, file);
        } else if (isGuid(obj, kHeaderExtension)) {
            ok = parseHeaderExtension(obj + 24, size - 24, file);
        }
        if (!ok) {
            error = "malformed header object";
            return false;
        }
        pos += size;
    }
    // The data object must follow the header directly, and its own fixed part is 50 bytes. A
    // packet size of 0 has to be refused because the packet loop below advances by it.
    if (headerSize + 50 > bytes.size() || !isGuid(bytes.data() + headerSize, kData) || file.packetSize == 0) {
        error = "no data object or no packet size";
        return false;
    }
    const uint64_t dataSize = le64(bytes.data() + headerSize + 16);
    // The data ends at the declared size or at the end of the file, whichever comes first. A
    // declared size under 50 counts as 50, which means no packets.
    const uint64_t end = std::min<uint64_t>(bytes.size(), headerSize + (dataSize < 50 ? 50 : dataSize));
    for (uint64_t p = headerSize + 50; p + file.packetSize <= end; p += file.packetSize) {
        file.packets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(p),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(p + file.packetSize));
    }
    // A file cut inside a packet: its remaining bytes, shorter than the packet size.
    const uint64_t done = headerSize + 50 + file.packets.size() * static_cast<uint64_t>(file.packetSize);
    // This short last entry stays in packets, so its size can differ from packetSize; payloadsOf
    // returns no payloads for it.
    if (done < end) file.packets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
    return true;
}

bool readAsfFile(const std::string& path, AsfFile& file, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return readAsf(bytes, file, error);
}

WmaHeadData headRecordFor(const AsfFile& file, const AsfAudioStream& s) {
    WmaHeadData h{};
    h.packet_size = file.packetSize;
    h.stream_number = static_cast<uint32_t>(s.number);
    h.format_tag = s.formatTag;
    h.channels = s.channels;
    h.sample_rate = s.sampleRate;
    h.bit_rate = s.avgBytesPerSec * 8;
    h.block_align = s.blockAlign;
    h.bits_per_sample = s.bitsPerSample;
    const std::vector<uint8_t>& x = s.extradata;
    // Both readers give 0 when the field would run past the extradata, so a short or empty
    // extradata yields zero options instead of a failure.
    auto word = [&](size_t at) {
        return at + 2 <= x.size() ? static_cast<uint16_t>(le(x.data() + at, 2)) : 0;
    };
    auto dword = [&](size_t at) { return at + 4 <= x.size() ? le(x.data() + at, 4) : 0u; };
    switch (s.formatTag) {
        case 0x160:
            h.version = 1;
            // These two formats take their mask from the channel count: 0x4, front centre, for
            // mono and 0x3, front left and right, otherwise. The default branch reads it from the
            // extradata.
            h.channel_mask = s.channels == 1 ? 0x4 : 0x3;
            h.encode_options = word(2);
            break;
        case 0x161:
            h.version = 2;
            h.channel_mask = s.channels == 1 ? 0x4 : 0x3;
            h.encode_options = word(4);
            break;
        default:
            h.version = 3;
            h.channel_mask = dword(2);
            h.encode_options = word(14);
            h.advanced_encode_options2 = dword(10);
            h.advanced_encode_options = word(16);
            break;
    }
    return h;
}

std::vector<AsfPayloadBytes> payloadsOf(const std::vector<uint8_t>& packet, uint32_t packetSize) {
    std::vector<AsfPayloadBytes> out;
    // Handles packets that start with the byte 0x82, which announces two bytes of error-correction
    // data; parsing therefore resumes at offset 3. Other packets, and ones cut short, give an
    // empty list.
    if (packet.size() < packetSize || packetSize < 5 || packet[0] != 0x82) return out;
    const uint8_t* p = packet.data();
    size_t pos = 3;
    // From bit 0 upwards: multiple-payloads flag, then two-bit length types for the sequence,
    // padding and packet length fields. The fields themselves follow in the order packet length,
    // sequence, padding.
    const uint32_t flags = p[pos++];
    const uint32_t props = p[pos++];
    const uint32_t lengthField = le(p + pos, fieldBytes((flags >> 5) & 3));
    pos += fieldBytes((flags >> 5) & 3);
    pos += fieldBytes((flags >> 1) & 3);
    uint32_t padding = le(p + pos, fieldBytes((flags >> 3) & 3));
    pos += fieldBytes((flags >> 3) & 3);
    // Skips the 4-byte send time and the 2-byte duration.
    pos += 6;
    // A packet length below packetSize leaves unused bytes at the end, which are counted as
    // padding. With packetSize 1000, length 900 and padding 20, padding becomes 120 and a single
    // payload ends at 880.
    if (((flags >> 5) & 3) != 0 && lengthField < packetSize) padding += packetSize - lengthField;
    int count = 1;
    int lengthType = 0;
    if ((flags & 1) != 0) {
        // One byte holds the payload count in its low six bits and the type of the per-payload
        // length fields in its top two.
        count = p[pos] & 0x3F;
        lengthType = p[pos] >> 6;
        ++pos;
    }
    for (int i = 0; i < count; ++i) {
        AsfPayloadBytes payload;
        payload.stream = p[pos++] & 0x7F;
        pos += fieldBytes((props >> 4) & 3) + fieldBytes((props >> 2) & 3);
        const uint32_t replicated = le(p + pos, fieldBytes(props & 3));
        // Replicated data is skipped by its stated length, whether it is the 8 bytes of object
        // size and time or the single byte of a compressed payload.
        pos += fieldBytes(props & 3) + replicated;
        size_t length;
        if ((flags & 1) != 0) {
            length = le(p + pos, fieldBytes(lengthType));
            pos += fieldBytes(lengthType);
        } else {
            length = packetSize - padding - pos;
        }
        // A payload that would run past the packet ends the walk; the ones collected before it are
        // still returned.
        if (pos + length > packetSize) break;
        payload.bytes.assign(p + pos, p + pos + length);
        out.push_back(payload);
        pos += length;
    }
    return out;
}

std::vector<uint8_t> writeDataPacket(const AsfPacketShape& shape,
                                     const std::vector<AsfPayloadParams>& payloads, uint32_t packetSize) {
    // Payload headers and data first; the packet header's size depends only on the shape.
    Out body;
    // The count shares its byte with the length type, so at most 63 payloads fit in one packet.
    if (shape.multiple)
        body.u8(static_cast<uint32_t>(payloads.size()) | static_cast<uint32_t>(shape.payloadLengthType) << 6);
    for (const AsfPayloadParams& s : payloads) {
        body.u8(static_cast<uint32_t>(s.stream) | 0x80u);
        body.n(s.objectNumber, fieldBytes(shape.objectNumberType));
        body.n(s.objectOffset, fieldBytes(shape.objectOffsetType));
        if (s.compressed) {
            // In ASF a replicated length of 1 marks a compressed payload. Its one byte here takes
            // the low 8 bits of presentationTime.
            body.n(1, fieldBytes(shape.replicatedLengthType));
            body.u8(s.presentationTime & 0xFF);
        } else {
            body.n(8, fieldBytes(shape.replicatedLengthType));
            body.n(s.objectSize, 4);
            body.n(s.presentationTime, 4);
        }
        // A single payload carries no length field; payloadsOf works it out from the packet size
        // and the padding.
        if (shape.multiple) body.n(s.data.size(), fieldBytes(shape.payloadLengthType));
        body.bytes(s.data);
    }
    // Three bytes of error-correction flag and data, two flag bytes, the optional fields, then six
    // bytes of send time and duration. This must match what is written to out below.
    const int headerBytes = 3 + 2 + fieldBytes(shape.packetLengthType) + fieldBytes(shape.sequenceType) +
                            fieldBytes(shape.paddingLengthType) + 6;
    const uint64_t used = static_cast<uint64_t>(headerBytes) + body.b.size();
    const uint32_t length =
        shape.packetLengthType != 0 && shape.explicitLength != 0 ? shape.explicitLength : packetSize;
    // An empty result tells the caller that the shape cannot hold these payloads. The check must
    // come before the subtraction, which would wrap if used were larger than length.
    if (used > length || length > packetSize) return {};
    const uint64_t padding = length - used;
    // Without a padding field spare bytes cannot be recorded. A single payload may still leave
    // some, and payloadsOf then returns them as zeros at the end of its data.
    if (shape.paddingLengthType == 0 && padding != 0 && shape.multiple) return {};
    // The padding must fit its field: 300 in a one-byte field gives 300 >> 8 = 1 and is refused.
    if (shape.paddingLengthType != 0 && padding >> (8 * fieldBytes(shape.paddingLengthType)) != 0) return {};

    Out out;
    out.u8(shape.errorCorrection);
    out.u8(0);
    out.u8(0);
    out.u8(static_cast<uint32_t>(shape.multiple ? 1 : 0) | static_cast<uint32_t>(shape.sequenceType) << 1 |
           static_cast<uint32_t>(shape.paddingLengthType) << 3 |
           static_cast<uint32_t>(shape.packetLengthType) << 5);
    out.u8(static_cast<uint32_t>(shape.replicatedLengthType) |
           static_cast<uint32_t>(shape.objectOffsetType) << 2 |
           static_cast<uint32_t>(shape.objectNumberType) << 4 | 1u << 6);
    out.n(length, fieldBytes(shape.packetLengthType));
    out.n(0, fieldBytes(shape.sequenceType));
    out.n(shape.paddingLengthType != 0 ? padding : 0, fieldBytes(shape.paddingLengthType));
    out.n(payloads.empty() ? 0 : payloads.front().presentationTime, 4);  // send time
    out.n(0, 2);                                                         // duration
    out.bytes(body.b);
    // Supplies the padding bytes and, when explicitLength is below packetSize, the unused tail
    // too, so the packets of a file keep one stride.
    out.b.resize(packetSize, 0);
    return out.b;
}

std::vector<uint8_t> writeAsf(const std::vector<AsfAudioStream>& streams,
                              const std::vector<std::vector<uint8_t>>& packets, uint32_t packetSize) {
    std::vector<Out> children;
    {
        Out o;
        o.g(kFileProperties);
        // 24 header bytes plus 80 bytes of fields. This object has to stay the first child,
        // because the file size is patched in at a fixed offset at the end.
        o.n(104, 8);
        o.g(guid("00000000-0000-0000-0000-000000000001"));  // file id
        o.n(0, 8);                                          // file size, filled below
        o.n(0, 8);                                          // creation date
        o.n(packets.size(), 8);
        // Counts each packet as one second: 10000000 units of 100 ns.
        o.n(packets.size() * 10000000ull, 8);  // play duration, 100-ns units
        o.n(packets.size() * 10000000ull, 8);  // send duration
        o.n(0, 8);                             // preroll, ms
        o.n(0x2, 4);                           // seekable
        o.n(packetSize, 4);
        o.n(packetSize, 4);
        uint32_t bitRate = 0;
        for (const AsfAudioStream& s : streams) bitRate += s.avgBytesPerSec * 8;
        o.n(bitRate, 4);
        children.push_back(o);
    }
    for (const AsfAudioStream& s : streams) {
        Out o;
        const uint32_t tsd = 18 + static_cast<uint32_t>(s.extradata.size());
        o.g(kStreamProperties);
        // 54 is the fixed part that parseStreamProperties expects before the audio format: two
        // GUIDs, time offset 8, two lengths of 4, flags 2 and reserved 4.
        o.n(24 + 54 + tsd, 8);
        o.g(kAudioMedia);
        o.g(kNoErrorCorrection);
        o.n(0, 8);  // time offset
        o.n(tsd, 4);
        o.n(0, 4);  // error-correction data
        o.n(static_cast<uint32_t>(s.number) & 0x7F, 2);
        o.n(0, 4);
        o.n(s.formatTag, 2);
        o.n(s.channels, 2);
        o.n(s.sampleRate, 4);
        o.n(s.avgBytesPerSec, 4);
        o.n(s.blockAlign, 2);
        o.n(s.bitsPerSample, 2);
        o.n(s.extradata.size(), 2);
        o.bytes(s.extradata);
        children.push_back(o);
    }
    {
        Out o;
        o.g(kHeaderExtension);
        o.n(24 + 22, 8);
        o.g(kHeaderExtensionReserved);
        o.n(6, 2);
        o.n(0, 4);
        children.push_back(o);
    }
    // The header object states its full size up front, so the children are built first and summed
    // here.
    uint64_t headerSize = 30;
    for (const Out& c : children) headerSize += c.b.size();
    Out file;
    file.g(kHeader);
    file.n(headerSize, 8);
    file.n(children.size(), 4);
    file.u8(1);
    file.u8(2);
    for (const Out& c : children) file.bytes(c.b);
    file.g(kData);
    // Assumes that each packet is exactly packetSize bytes; an empty one returned by
    // writeDataPacket would make this size and the packet stride wrong.
    file.n(50 + packets.size() * static_cast<uint64_t>(packetSize), 8);
    file.g(guid("00000000-0000-0000-0000-000000000001"));
    file.n(packets.size(), 8);
    file.u8(1);
    file.u8(1);
    for (const std::vector<uint8_t>& p : packets) file.bytes(p);
    // File size in File Properties: first child after the 30-byte header object start.
    const uint64_t total = file.b.size();
    // Offset 70 skips the 30-byte header start, the child's 24-byte object header and its 16-byte
    // file id.
    for (int i = 0; i < 8; ++i) file.b[30 + 24 + 16 + i] = static_cast<uint8_t>(total >> (8 * i));
    return file.b;
}

std::vector<AsfPayloadParams> blocksAsPayloads(const std::vector<std::vector<uint8_t>>& blocks, int stream) {
    std::vector<AsfPayloadParams> out;
    for (size_t i = 0; i < blocks.size(); ++i) {
        AsfPayloadParams s;
        s.stream = stream;
        // Wraps after 255 so that the number fits a one-byte field: block 256 gets 0 again. Each
        // payload holds a whole object, so its offset is 0.
        s.objectNumber = static_cast<uint32_t>(i & 0xFF);
        s.objectOffset = 0;
        s.objectSize = static_cast<uint32_t>(blocks[i].size());
        s.presentationTime = static_cast<uint32_t>(i * 10);
        s.data = blocks[i];
        out.push_back(s);
    }
    return out;
}

std::vector<std::vector<uint8_t>> packWmaFrames(std::vector<uint8_t>& bits,
                                                const std::vector<size_t>& trailer,
                                                const std::vector<size_t>& ends, uint32_t blockAlign,
                                                int32_t offsetBits) {
    // Each element of bits is one bit. A block starts with 6 fixed bits and an offset of
    // offsetBits, and the rest carries frame data: blockAlign 100 and offsetBits 10 leave 800 - 16
    // = 784.
    const size_t payloadBits = static_cast<size_t>(blockAlign) * 8 - static_cast<size_t>(6 + offsetBits);
    for (size_t k = 0; k + 1 < ends.size() && k < trailer.size(); ++k) {
        // Sets a frame's trailer bit in the caller's vector when the next frame starts in the same
        // block. With 784 payload bits, trailer 700 and end 720 both fall in block 0 and set it;
        // trailer 780 and end 784 do not.
        if (trailer[k] / payloadBits == ends[k] / payloadBits) bits[trailer[k]] = 1;
    }
    std::vector<size_t> starts = {0};
    for (size_t k = 0; k + 1 < ends.size(); ++k) starts.push_back(ends[k]);
    const size_t count = (bits.size() + payloadBits - 1) / payloadBits;
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t p = 0; p < count; ++p) {
        const size_t from = p * payloadBits, to = from + payloadBits;
        // The value to stands for no frame start in this block. The search stops at its first
        // match, so ends must be in ascending order for that to be the earliest start.
        size_t first = to;
        for (size_t s : starts) {
            if (s >= from && s < to) {
                first = s;
                break;
            }
        }
        std::vector<uint8_t> block(blockAlign, 0);
        size_t at = 0;
        // Writes the n low bits of value, highest first. The block starts zeroed, so 0 bits need
        // no write, just the step of at.
        auto put = [&](uint64_t value, int n) {
            for (int i = n - 1; i >= 0; --i, ++at)
                if ((value >> i) & 1u) block[at / 8] |= static_cast<uint8_t>(0x80u >> (at % 8));
        };
        // A four-bit block counter that returns to 0 after 15.
        put(p & 15u, 4);
        put(first < to ? 1 : 0, 1);
        put(0, 1);
        // Distance from the start of the payload bits to the first new frame. When none starts
        // here the value is payloadBits, cut to offsetBits bits.
        put(first - from, offsetBits);
        // Positions past the end of bits are written as 0, which fills the last block to its full
        // length.
        for (size_t i = from; i < to; ++i) put(i < bits.size() ? bits[i] : 0, 1);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::vector<uint8_t> asfFileOfBlocks(const AsfAudioStream& stream,
                                     const std::vector<std::vector<uint8_t>>& blocks) {
    // Each block travels alone in one packet. The 64 extra bytes must cover the packet and payload
    // headers, or writeDataPacket returns an empty packet.
    const uint32_t packetSize = stream.blockAlign + 64u;
    std::vector<std::vector<uint8_t>> packets;
    for (const AsfPayloadParams& payload : blocksAsPayloads(blocks, stream.number))
        packets.push_back(writeDataPacket(AsfPacketShape{}, {payload}, packetSize));
    return writeAsf({stream}, packets, packetSize);
}

}  // namespace codecpack::wma::test
