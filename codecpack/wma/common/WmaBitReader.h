// The MSB-first bit reader every WMA parser reads through, fed one portion of a coded packet at a
// time (by the input-packet routine of WmaDecodeDriver.h). Reads never wait: when the portion runs
// out they answer 0x80040004 with nothing consumed, and the parser resumes once the next portion is
// in. Bits that a read could not use at a packet's end are carried over, and each packet's header is
// checked for continuity with the previous one.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaAudioObject;

inline constexpr int kWmaCarryBytes = 43;
// Room the stream layer leaves in front of every portion; the carried bytes are copied there, so no
// more than this may ever be carried.
inline constexpr int kWmaPortionRoom = 40;

struct WmaBitReader {
    WmaDecoderContext* owner = nullptr;
    uint32_t packetCounter = 0;      // previous header word; without headers a count of packets mod 1024
    uint32_t headerWord = 0;         // header bits of the current packet, left-aligned, low bytes all ones
    uint8_t* packetStart = nullptr;  // the portion that began the current packet
    uint32_t packetLength = 0;
    uint8_t* dataStart = nullptr;  // the portion last handed in
    uint32_t dataLength = 0;
    uint8_t* cursor = nullptr;  // next byte to load into the cache
    uint32_t bytesLeft = 0;
    // Held bits, the newest in the low bits. 64 bits wide: a continuing packet's header-tail bits may
    // join up to 31 bits still held from the previous packet.
    uint64_t cache = 0;
    uint32_t cacheBits = 0;
    int32_t lastSequence = 15;  // sequence number of the previous packet (15 after init, -2 after reset)
    uint32_t hasPacketHeader = 0;
    uint32_t firstPacket = 1;  // the next packet is not checked for continuity
    int32_t bitsConsumed = 0;  // running count, wraps
    int32_t endOfInput = 0;    // no more data will follow
    uint8_t headerTailByte = 0;
    uint8_t carry[kWmaCarryBytes] = {};
    uint8_t* carryPtr = nullptr;
    uint32_t carryCount = 0;
    int32_t headerBits = 0;  // H, the packet-header length in bits
    // The two newest header words (packetCounter the older, headerWord the newer) that the packet
    // synchronisation has not taken yet.
    uint8_t packetCounterFresh = 0;
    uint8_t headerWordFresh = 0;
    uint32_t packetOffsetBytes = 0;  // bytes of the current packet in the portions before this one
    uint32_t packetIndex = 0;        // packets begun since the reader was initialised
};

// One portion handed to the input-packet routine. `data` must have kWmaPortionRoom writable bytes in
// front of it (the carried bytes go there).
struct WmaInputPacket {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    int32_t newPacket = 0;  // the portion begins a coded packet
    int32_t endOfData = 0;  // the payload has ended
    int32_t hasTimeStamp = 0;
    int32_t reserved = 0;
    int64_t timeStamp = 0;  // 100-ns units
    int32_t skipBits = 0;
};

// Time stamps: a high word of 0x80000000 means none.
inline constexpr int64_t kWmaNoTimeStamp = static_cast<int64_t>(0x8000000000000000ull);

// Packet-header length H in bits for the audio object's version and options (0 without headers).
int32_t wma_packet_header_bits(const WmaAudioObject& audio);

// The reader's inner steps, inline for the coefficient loops: loads bytes while the cache holds 24
// bits or fewer, when fewer than n are held; takes n held bits as read; the held bits left-aligned in
// 32 bits (zeros past the last held one).
inline void wma_bits_top_up(WmaBitReader& r, int n) {
    if (r.cacheBits >= static_cast<uint32_t>(n)) return;
    while (r.cacheBits <= 24 && r.bytesLeft > 0) {
        r.cache = (r.cache << 8) | *r.cursor++;
        --r.bytesLeft;
        r.cacheBits += 8;
    }
}
inline void wma_bits_consume(WmaBitReader& r, int n) {
    r.cacheBits -= static_cast<uint32_t>(n);
    r.bitsConsumed = static_cast<int32_t>(static_cast<uint32_t>(r.bitsConsumed) + static_cast<uint32_t>(n));
}
inline uint32_t wma_bits_held(const WmaBitReader& r) {
    if (r.cacheBits == 0) return 0;
    if (r.cacheBits >= 32) return static_cast<uint32_t>(r.cache >> (r.cacheBits - 32));
    return static_cast<uint32_t>(r.cache << (32 - r.cacheBits));
}

// The checked forms of the reads below, out of line: every argument and every shortage of data.
int32_t wma_bits_get_checked(WmaBitReader& r, int n, uint32_t* out);
int32_t wma_bits_peek_checked(WmaBitReader& r, int n, uint32_t* out);
int32_t wma_bits_skip_checked(WmaBitReader& r, int n);

// Reads; n is a bit count. get refuses n > 24 with 0x80070057. Past the end of the data: 0x80040004
// while more input may follow, 0x80040002 once endOfInput is set; nothing is consumed then.
// Each read is inline while the bits it wants are held once the cache is topped up (the top-up is the
// one the checked form makes, so the reader ends in the same state); the rest goes the checked way.
inline int32_t wma_bits_get(WmaBitReader& r, int n, uint32_t* out) {
    if (n >= 0 && n <= 24) {
        wma_bits_top_up(r, n);
        if (r.cacheBits >= static_cast<uint32_t>(n)) {
            const uint32_t v =
                static_cast<uint32_t>(r.cache >> (r.cacheBits - static_cast<uint32_t>(n))) & ((1u << n) - 1u);
            wma_bits_consume(r, n);
            if (out != nullptr) *out = v;
            return 0;
        }
    }
    return wma_bits_get_checked(r, n, out);
}
// All held bits left-aligned in 32 bits after making n of them available; consumes nothing. Once
// endOfInput is set, the bits past the data read as zeros.
inline int32_t wma_bits_peek(WmaBitReader& r, int n, uint32_t* out) {
    if (n >= 0 && n <= 32) {
        wma_bits_top_up(r, n);
        if (r.cacheBits >= static_cast<uint32_t>(n)) {
            if (out != nullptr) *out = wma_bits_held(r);
            return 0;
        }
    }
    return wma_bits_peek_checked(r, n, out);
}
// Held bits are taken as they are: no top-up (a longer skip goes the checked way, in steps).
inline int32_t wma_bits_skip(WmaBitReader& r, int n) {
    if (n >= 0 && r.cacheBits >= static_cast<uint32_t>(n)) {
        wma_bits_consume(r, n);
        return 0;
    }
    return wma_bits_skip_checked(r, n);
}
// 0 when n bits are held or loadable from the portion (or input has ended); otherwise the portion's
// unread bytes move into the carry and the result is 0x80040004. A request the carry could not hold
// is 0x80040002.
int32_t wma_bits_ensure(WmaBitReader& r, int n);
// Consumes a run of 1-bits and its ending 0-bit, adding the run's length to `count`.
int32_t wma_bits_count_ones(WmaBitReader& r, int32_t& count);
int32_t wma_bits_refill(WmaBitReader& r, int n);
// Places the reader at the first payload bit of the current packet. In the packet's first portion
// it may move back; in a later one only forward (0x80040002 when it stands past that bit already).
int32_t wma_bits_after_header(WmaBitReader& r);
// Skips to the next byte boundary (drops the held bits of a byte begun); the bits count as consumed.
void wma_bits_align_byte(WmaBitReader& r);
// The read position in bits from the first bit of the current packet (its header included); bits
// still held from an earlier packet make it smaller than the header length.
int64_t wma_bits_packet_position(const WmaBitReader& r);

// Starts a reader for `owner`, with packet headers as the audio object's format has them.
void wma_bits_init(WmaBitReader& r, WmaDecoderContext* owner, const WmaAudioObject& audio);
void wma_bits_restart(WmaBitReader& r);

// Loads one portion of a coded packet: checks a new packet's header for continuity (clearing
// `discontinuity`, or setting it when the packet breaks the sequence), joins its header-tail bits and
// the carried bytes, and places the reader at the portion's data. 0, 6 when the packet does not
// continue the previous one, or 0x80040002 for a packet shorter than its header.
int32_t wma_bits_load_portion(WmaBitReader& r, const WmaInputPacket& packet, int32_t version,
                              int32_t& discontinuity);

}  // namespace codecpack::wma
