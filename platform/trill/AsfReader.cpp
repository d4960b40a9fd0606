// ASF header objects and data-packet headers, read as far as the WMA decoder's client needs them.
#include "AsfReader.h"

#include <cstring>

namespace trill {

namespace {
using Guid = uint8_t[16];
// GUIDs as stored: the first three fields little-endian.
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kExtendedStreamProperties = {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43,
                                            0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A};
constexpr Guid kAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                              0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// A header larger than this is no audio file's.
constexpr uint64_t kMaxHeader = 16 * 1024 * 1024;
constexpr uint32_t kMaxPacket = 1024 * 1024;

// Reads up to eight bytes, lowest first: 0x34 0x12 gives 0x1234. Each byte is widened before the
// shift, since shifting an int by 32 or more is undefined. With zero bytes it reads nothing and
// returns 0, which the packet parser relies on for absent fields. Bounds are the caller's duty.
uint64_t le(const uint8_t* p, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}
bool is(const uint8_t* p, const Guid& g) { return std::memcmp(p, g, 16) == 0; }
// Turns a two-bit length code into a field width: 0, 1 and 2 stand for themselves, 3 means four
// bytes.
size_t fieldSize(int type) { return type == 3 ? 4 : static_cast<size_t>(type); }

struct Stream {
    int number = 0;
    std::vector<uint8_t> waveFormat;  // WAVEFORMATEX and its extra bytes
};

// One Stream Properties object's data (after GUID and size); an audio stream fills `out`.
bool audioStream(const uint8_t* p, uint64_t size, Stream& out) {
    if (size < 54 || !is(p, kAudioMedia)) return false;
    // The type-specific data, here the wave format, starts after 54 fixed bytes. At least 16 bytes
    // of it are required because open reads fields up to byte 15 without checking again.
    const uint64_t typeLength = le(p + 40, 4);
    if (54 + typeLength > size || typeLength < 16) return false;
    // The low seven bits hold the stream number; firstObjectTimeMs masks payload headers the same
    // way, so the two compare equal.
    out.number = static_cast<int>(le(p + 48, 2) & 0x7F);
    out.waveFormat.assign(p + 54, p + 54 + typeLength);
    return true;
}

// The audio streams of a run of objects (the header's, or the header extension's).
void findStreams(const uint8_t* p, uint64_t size, std::vector<Stream>& streams, uint32_t& packetSize,
                 int64_t& prerollMs, uint64_t& packets, bool topLevel) {
    uint64_t at = 0;
    while (at + 24 <= size) {
        const uint8_t* object = p + at;
        const uint64_t length = le(object + 16, 8);
        // An object's length includes its own 24-byte head, so a smaller one could stall the walk.
        // Comparing with what is left, rather than adding to `at`, cannot overflow. Streams found
        // before a bad object are kept.
        if (length < 24 || length > size - at) return;
        const uint8_t* data = object + 24;
        const uint64_t dataSize = length - 24;
        Stream s;
        if (is(object, kFileProperties) && dataSize >= 80) {
            packets = le(data + 32, 8);
            prerollMs = static_cast<int64_t>(le(data + 56, 8));
            packetSize = static_cast<uint32_t>(le(data + 68, 4));
        } else if (is(object, kStreamProperties) && audioStream(data, dataSize, s)) {
            streams.push_back(std::move(s));
        } else if (topLevel && is(object, kHeaderExtension) && dataSize >= 22) {
            // The nested objects follow 22 bytes of the extension's data, the last four giving
            // their total size. Passing false for topLevel stops an extension inside an extension
            // from recursing further.
            const uint64_t inner = le(data + 18, 4);
            if (22 + inner <= dataSize)
                findStreams(data + 22, inner, streams, packetSize, prerollMs, packets, false);
        } else if (is(object, kExtendedStreamProperties) && dataSize >= 64) {
            // A Stream Properties object may follow the names and payload extension systems.
            uint64_t q = 64;
            const uint64_t names = le(data + 60, 2), systems = le(data + 62, 2);
            // Each name has a four-byte head with its length in the second half: a name of 10
            // bytes moves q from 64 to 78. Each extension system has a 22-byte head ending in the
            // length of its info.
            for (uint64_t i = 0; i < names && q + 4 <= dataSize; ++i) q += 4 + le(data + q + 2, 2);
            for (uint64_t i = 0; i < systems && q + 22 <= dataSize; ++i) q += 22 + le(data + q + 18, 4);
            if (q + 24 <= dataSize && is(data + q, kStreamProperties)) {
                const uint64_t inner = le(data + q + 16, 8);
                if (inner >= 24 && q + inner <= dataSize && audioStream(data + q + 24, inner - 24, s))
                    streams.push_back(std::move(s));
            }
        }
        at += length;
    }
}
}  // namespace

// All or nothing: loops over short reads until `size` bytes have arrived, asking for at most 1 MiB
// at a time so that the count fits an int. On false, `data` may be partly overwritten.
bool AsfReader::readAt(int64_t offset, uint8_t* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        int n = source_.readAt(offset + static_cast<int64_t>(got), data + got,
                               static_cast<int>(std::min<size_t>(size - got, 1 << 20)));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool AsfReader::open(int streamNumber, std::string& error) {
    uint8_t top[30];
    if (!readAt(0, top, sizeof(top)) || !is(top, kHeaderObject)) {
        error = "no ASF header";
        return false;
    }
    const uint64_t headerSize = le(top + 16, 8);
    // The lower bound keeps the subtraction of the 30 bytes already read from wrapping; the upper
    // one limits the allocation a file can ask for.
    if (headerSize < 30 || headerSize > kMaxHeader) {
        error = "ASF header of an impossible size";
        return false;
    }
    std::vector<uint8_t> header(headerSize - 30);
    if (!readAt(30, header.data(), header.size())) {
        error = "ASF header cut short";
        return false;
    }
    std::vector<Stream> streams;
    uint64_t declaredPackets = 0;
    findStreams(header.data(), header.size(), streams, packetSize_, prerollMs_, declaredPackets, true);
    uint8_t data[50];
    const auto dataAt = static_cast<int64_t>(headerSize);
    if (!readAt(dataAt, data, sizeof(data)) || !is(data, kDataObject)) {
        error = "no ASF data object after the header";
        return false;
    }
    // The lower bound also keeps the division by packetSize_ below from being by zero.
    if (streams.empty() || packetSize_ < 16 || packetSize_ > kMaxPacket) {
        error = "no audio stream or no usable packet size";
        return false;
    }
    // An unknown stream number falls back to the first audio stream found. If several entries
    // carry the number, the last one wins.
    const Stream* chosen = &streams.front();
    for (const Stream& s : streams)
        if (s.number == streamNumber) chosen = &s;
    const std::vector<uint8_t>& w = chosen->waveFormat;
    streamNumber_ = chosen->number;
    dataStart_ = dataAt + 50;
    packetCount_ = declaredPackets;
    const int64_t size = source_.size();
    if (size > dataStart_) {
        // Only whole packets count, and the bytes present overrule a larger declared count:
        // 1,500,900 bytes after dataStart_ at 2,000 per packet give 750, even if 1,000 are
        // declared. A declared zero takes the held count.
        const auto held = static_cast<uint64_t>(size - dataStart_) / packetSize_;
        if (packetCount_ == 0 || held < packetCount_) packetCount_ = held;
    }
    head_ = WmaHeadData{};
    head_.packet_size = packetSize_;
    head_.stream_number = static_cast<uint32_t>(streamNumber_);
    head_.format_tag = static_cast<uint16_t>(le(w.data(), 2));
    head_.channels = static_cast<uint16_t>(le(w.data() + 2, 2));
    head_.sample_rate = static_cast<uint32_t>(le(w.data() + 4, 4));
    // The format stores bytes per second: 16,000 becomes 128,000 bits.
    head_.bit_rate = static_cast<uint32_t>(le(w.data() + 8, 4) * 8);
    head_.block_align = static_cast<uint16_t>(le(w.data() + 12, 2));
    head_.bits_per_sample = static_cast<uint16_t>(le(w.data() + 14, 2));
    // The codec's own bytes follow the 18 of WAVEFORMATEX.
    std::vector<uint8_t> x;
    if (w.size() > 18) x.assign(w.begin() + 18, w.end());
    // A field beyond the codec's extra bytes reads as 0, so a short format still yields a complete
    // head_.
    auto word = [&](size_t at) {
        return at + 2 <= x.size() ? static_cast<uint16_t>(le(x.data() + at, 2)) : 0;
    };
    auto dword = [&](size_t at) {
        return at + 4 <= x.size() ? static_cast<uint32_t>(le(x.data() + at, 4)) : 0u;
    };
    switch (head_.format_tag) {
        case 0x160:
            head_.version = 1;
            // No channel mask is read for this tag or the next, so one is derived: front centre
            // for mono, front left and right otherwise.
            head_.channel_mask = head_.channels == 1 ? 0x4 : 0x3;
            head_.encode_options = word(2);
            break;
        case 0x161:
            head_.version = 2;
            head_.channel_mask = head_.channels == 1 ? 0x4 : 0x3;
            head_.encode_options = word(4);
            break;
        // Any other tag is read with the version 3 layout, which carries its own channel mask.
        default:
            head_.version = 3;
            head_.channel_mask = dword(2);
            head_.encode_options = word(14);
            head_.advanced_encode_options2 = dword(10);
            head_.advanced_encode_options = word(16);
            break;
    }
    return true;
}

bool AsfReader::readPacket(uint64_t index, std::vector<uint8_t>& packet) {
    // Packets all have the same size, so a packet's place is a plain product; index 3 at 2,000
    // bytes lies 6,000 after dataStart_.
    if (index >= packetCount_) return false;
    packet.resize(packetSize_);
    return readAt(dataStart_ + static_cast<int64_t>(index * packetSize_), packet.data(), packetSize_);
}

// Walks the payload headers to the first payload of the chosen stream that carries a time, and
// returns that time less the preroll, never below 0. On -1, `damaged` tells a packet whose fields
// do not fit from one that merely holds no such time; it stays true until the walk proves
// otherwise.
int64_t AsfReader::firstObjectTimeMs(const std::vector<uint8_t>& packet, bool* damaged) const {
    if (damaged) *damaged = true;
    const uint8_t* p = packet.data();
    const size_t size = packet.size();
    size_t at = 0;
    // The WMA decoder takes only packets that open with two bytes of error correction data.
    if (size < 16 || p[0] != 0x82) return -1;
    at = 3;
    if (at + 2 > size) return -1;
    const uint8_t flags = p[at], props = p[at + 1];
    at += 2;
    const bool multiple = flags & 1;
    // Flags 0x09 mean several payloads, a one-byte padding length and no packet length or
    // sequence; props 0x5D mean one byte of replicated length, four of offset and one of object
    // number.
    const size_t lengthSize = fieldSize((flags >> 5) & 3), sequenceSize = fieldSize((flags >> 1) & 3),
                 paddingSize = fieldSize((flags >> 3) & 3);
    const size_t replicatedSize = fieldSize(props & 3), offsetSize = fieldSize((props >> 2) & 3),
                 objectSize = fieldSize((props >> 4) & 3);
    // The 6 covers the send time and duration, which are skipped. One check covers the reads up to
    // there.
    if (at + lengthSize + sequenceSize + paddingSize + 6 > size) return -1;
    at += lengthSize + sequenceSize;
    const uint64_t padding = le(p + at, paddingSize);
    at += paddingSize + 6;
    size_t count = 1, payloadLengthSize = 0;
    if (multiple) {
        if (at + 1 > size) return -1;
        // One byte holds both: 0x82 means two payloads with two-byte lengths.
        count = p[at] & 0x3F;
        payloadLengthSize = fieldSize(p[at] >> 6);
        ++at;
    }
    for (size_t i = 0; i < count; ++i) {
        if (at + 1 + objectSize + offsetSize + replicatedSize > size) return -1;
        const int stream = p[at] & 0x7F;
        at += 1 + objectSize;
        const uint64_t offset = le(p + at, offsetSize);
        at += offsetSize;
        const uint64_t replicated = le(p + at, replicatedSize);
        at += replicatedSize;
        if (at + replicated > size) return -1;
        int64_t timeMs = -1;
        if (replicated == 1) {
            timeMs = static_cast<int64_t>(offset);  // compressed payloads: the field holds the time
        } else if (replicated >= 8) {
            // The replicated data holds the object's time in its second four bytes. A payload
            // continuing an object is moved on by its offset: time 5,000 ms, offset 8,000 at
            // 16,000 bytes per second gives 5,500.
            const uint64_t bytesPerSecond = head_.bit_rate / 8;
            timeMs = static_cast<int64_t>(le(p + at + 4, 4)) +
                     (bytesPerSecond > 0 ? static_cast<int64_t>(offset * 1000 / bytesPerSecond) : 0);
        }
        at += replicated;
        uint64_t length;
        if (multiple) {
            if (at + payloadLengthSize > size) return -1;
            length = le(p + at, payloadLengthSize);
            at += payloadLengthSize;
        } else {
            // A single payload has no length field; it runs up to the padding.
            length = size > at + padding ? size - at - padding : 0;
        }
        if (stream == streamNumber_ && timeMs >= 0) {
            if (damaged) *damaged = false;
            return std::max<int64_t>(0, timeMs - prerollMs_);
        }
        at += length;
    }
    // The last payload's length is checked only here; an earlier overrun fails the check at the
    // top of the next round.
    if (damaged) *damaged = at > size;
    return -1;
}

// Binary search for the last packet whose time is not after `ms`, assuming times rise through the
// file. Gives 0 when there are no packets or none is early enough.
uint64_t AsfReader::packetAt(int64_t ms) {
    if (packetCount_ == 0) return 0;
    std::vector<uint8_t> packet;
    // The time of the first packet at or after `index` that carries one; -1 when none near.
    auto timeFrom = [&](uint64_t index) -> int64_t {
        // Looking ahead at most 16 packets bounds the reads per probe; a failed read ends the
        // probe.
        for (uint64_t i = index; i < packetCount_ && i < index + 16; ++i) {
            if (!readPacket(i, packet)) return -1;
            const int64_t t = firstObjectTimeMs(packet);
            if (t >= 0) return t;
        }
        return -1;
    };
    uint64_t lo = 0, hi = packetCount_ - 1;
    while (lo < hi) {
        // Rounding up makes mid greater than lo, so `lo = mid` always advances: with lo 4 and hi
        // 5, rounding down would try 4 forever. A probe without a time counts as too late and
        // moves the search towards the start.
        const uint64_t mid = lo + (hi - lo + 1) / 2;
        const int64_t t = timeFrom(mid);
        if (t >= 0 && t <= ms)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

}  // namespace trill
