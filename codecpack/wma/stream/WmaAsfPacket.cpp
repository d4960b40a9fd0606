// ASF data-packet parser.
#include "WmaAsfPacket.h"

namespace codecpack::wma {
namespace {

// Takes one ASF data packet apart in place and reports a span that points into the caller's
// buffer, with nothing copied. Both public functions run the same walk, which reads the header
// through a cursor, then steps from payload to payload and asks a callback whether to stop. One
// callback stops at a wanted index, the other at the first payload of a stream. Payloads behind
// the stopping point are not checked, so a damaged tail shows only when a later call gets that
// far.
constexpr uint32_t fieldSize(uint32_t type) { return type == 3 ? 4 : type; }

// Reads little-endian fields inside [0, end) of the packet; any read past `end` marks it failed.
struct Cursor {
    const uint8_t* p;
    uint32_t pos;
    uint32_t end;
    bool failed = false;

    // pos never passes end, so end - pos cannot wrap, whereas pos + n could with a large n taken
    // from the packet.
    bool has(uint32_t n) const { return !failed && n <= end - pos; }
    // A failed read yields 0 and the failure sticks, so a caller may read several fields and test
    // once.
    uint32_t read(uint32_t size) {
        if (!has(size)) {
            failed = true;
            return 0;
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < size; ++i) v |= static_cast<uint32_t>(p[pos + i]) << (8 * i);
        pos += size;
        return v;
    }
    void skip(uint32_t n) {
        if (!has(n)) {
            failed = true;
            return;
        }
        pos += n;
    }
};

// Walks the payloads; for each one `visit(stream, span)` says whether to stop there.
template <typename Visit>
int32_t walk(const uint8_t* packet, uint32_t inputLength, uint32_t packetSize, int32_t* payloadCount,
             Visit visit) {
    if (payloadCount != nullptr) *payloadCount = 0;
    if (packet == nullptr || inputLength < packetSize || packetSize < 1) return kAsfOutOfPacket;
    Cursor c{packet, 0, packetSize};
    if (c.read(1) != 0x82) return kAsfBadErrorCorrection;
    c.skip(2);
    const uint32_t flags = c.read(1);
    const uint32_t props = c.read(1);
    // The two-bit types give field sizes, with 3 meaning four bytes: flags 0x08 announces a
    // one-byte padding field and no length or sequence. The reads must keep this order, since each
    // one moves the cursor.
    const uint32_t explicitLength = c.read(fieldSize((flags >> 5) & 3));
    c.read(fieldSize((flags >> 1) & 3));  // sequence
    uint32_t padding = c.read(fieldSize((flags >> 3) & 3));
    c.skip(4 + 2);  // send time, duration
    if (c.failed) return kAsfBadLayout;

    uint32_t packetLength = packetSize;
    if (((flags >> 5) & 3) != 0) {
        if (explicitLength > packetSize) return kAsfLengthAboveSize;
        // Bytes between the stated length and the packet size count as padding: size 1000, length
        // 900 and padding 10 make 110, so a single payload ends at 890.
        padding += packetSize - explicitLength;
    }
    const bool multiple = (flags & 1) != 0;
    int32_t count = 1;
    uint32_t lengthType = 0;
    if (multiple) {
        const uint32_t b = c.read(1);
        if (c.failed) return kAsfBadLayout;
        // 0x83 means three payloads with length type 2.
        count = static_cast<int32_t>(b & 0x3F);
        lengthType = b >> 6;
    }
    if (packetLength < c.pos) return kAsfBadLayout;
    if (payloadCount != nullptr) *payloadCount = count;
    if (count == 0) return 0;

    const uint32_t objectType = (props >> 4) & 3;
    const uint32_t offsetType = (props >> 2) & 3;
    const uint32_t replicatedType = props & 3;
    if (fieldSize(objectType) + fieldSize(offsetType) + fieldSize(replicatedType) > 18)
        return kAsfFieldsTooLong;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t stream = c.read(1) & 0x7F;
        c.skip(fieldSize(objectType) + fieldSize(offsetType));
        const uint32_t replicated = c.read(fieldSize(replicatedType));
        c.skip(replicated);
        uint32_t length;
        if (multiple) {
            if (lengthType != 2) return kAsfBadLayout;
            length = c.read(2);
        } else {
            // The sum is taken in 64 bits because a four-byte padding field could wrap it in 32.
            if (c.failed || static_cast<uint64_t>(padding) + c.pos > packetLength) return kAsfOutOfPacket;
            length = packetLength - padding - c.pos;
        }
        if (c.failed) return kAsfOutOfPacket;
        // A compressed payload (one byte of replicated data) starts one byte further on.
        const uint32_t start = c.pos + (replicated == 1 ? 1 : 0);
        // start is checked first so that packetSize - start cannot wrap.
        if (start > packetSize || length > packetSize - start) return kAsfOutOfPacket;
        AsfPayloadSpan span{packet + start, length, i};
        if (visit(stream, span)) return 1;
        c.pos += length;
    }
    return 0;
}

}  // namespace

int32_t wma_parse_data_packet(const uint8_t* packet, uint32_t inputLength, uint32_t packetSize,
                              uint32_t streamNumber, int32_t wantedIndex, AsfPayloadSpan* span,
                              int32_t* payloadCount) {
    bool belongs = false;
    const int32_t rc =
        walk(packet, inputLength, packetSize, payloadCount, [&](uint32_t stream, const AsfPayloadSpan& s) {
            if (s.index != wantedIndex) return false;
            // The walk stops at the wanted index whatever its stream, so ownership is kept apart
            // from the walk's result.
            belongs = stream == (streamNumber & 0x7F);
            if (belongs && span != nullptr) *span = s;
            return true;
        });
    return rc == 1 ? (belongs ? 1 : 0) : rc;
}

int32_t wma_find_stream_payload(const uint8_t* packet, uint32_t inputLength, uint32_t packetSize,
                                uint32_t streamNumber, int32_t fromIndex, AsfPayloadSpan* span,
                                int32_t* payloadCount) {
    return walk(packet, inputLength, packetSize, payloadCount, [&](uint32_t stream, const AsfPayloadSpan& s) {
        // With payloads of streams 1, 2, 2, a search for stream 2 from index 0 finds index 1, and
        // the next from index 2 finds the last.
        if (s.index < fromIndex || stream != (streamNumber & 0x7F)) return false;
        if (span != nullptr) *span = s;
        return true;
    });
}

}  // namespace codecpack::wma
