// Bit reader and packet input.
#include "WmaBitReader.h"

#include <cstring>

#include "WmaAudioObject.h"
#include "WmaCodes.h"

namespace codecpack::wma {
namespace {

// A shift by 32 is undefined for a 32-bit value, so full width is a case of its own.
uint32_t mask(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }

void topUp(WmaBitReader& r, int n) { wma_bits_top_up(r, n); }

// Counts the cache and the unread bytes of the portion, but not bytes parked in the carry.
uint64_t available(const WmaBitReader& r) { return r.cacheBits + 8ull * r.bytesLeft; }

// The same shortage is an error once the input has ended, and a request for another portion before
// that.
int32_t shortOfData(const WmaBitReader& r) { return r.endOfInput != 0 ? kWmaBadData : kWmaNoMoreData; }

void consume(WmaBitReader& r, int n) { wma_bits_consume(r, n); }

uint32_t heldLeftAligned(const WmaBitReader& r) { return wma_bits_held(r); }

// Appends the low k bits of the header's tail byte behind the carried bytes (or straight into the
// cache without a carry).
void appendHeaderTail(WmaBitReader& r, int k) {
    const uint8_t tail = static_cast<uint8_t>(r.headerTailByte & mask(k));
    if (r.carryCount == 0) {
        r.cache = (r.cache << k) | tail;
        r.cacheBits += static_cast<uint32_t>(k);
        return;
    }
    uint8_t* c = r.carryPtr;
    // The carried bytes precede the tail in the stream, so the tail cannot go straight into the
    // cache. With k = 5, the first carried byte's top 5 bits enter the cache, every byte moves up
    // 5 bits, and the tail fills the gap at the end. The carry keeps its length and now ends where
    // the new packet's whole bytes begin.
    r.cache = (r.cache << k) | (c[0] >> (8 - k));
    r.cacheBits += static_cast<uint32_t>(k);
    for (uint32_t j = 0; j + 1 < r.carryCount; ++j) {
        c[j] = static_cast<uint8_t>((c[j] << k) | (c[j + 1] >> (8 - k)));
    }
    c[r.carryCount - 1] = static_cast<uint8_t>((c[r.carryCount - 1] << k) | tail);
}

}  // namespace

// The length is in bits and need not be a whole number of bytes: a packetOffsetBits of 13 gives 19
// with the short version 3 header. wma_bits_load_portion refuses anything above 32.
int32_t wma_packet_header_bits(const WmaAudioObject& audio) {
    if (audio.version >= 3) return audio.packetOffsetBits + (audio.longPacketHeader != 0 ? 17 : 6);
    return audio.superframes != 0 ? audio.packetOffsetBits + 11 : 0;
}

int32_t wma_bits_get_checked(WmaBitReader& r, int n, uint32_t* out) {
    if (n < 0 || n > 24) return kWmaInvalidArg;
    topUp(r, n);
    // Nothing is consumed and out is not written on a shortage, so the caller can repeat the same
    // read later.
    if (r.cacheBits < static_cast<uint32_t>(n)) return shortOfData(r);
    const uint32_t v = static_cast<uint32_t>(r.cache >> (r.cacheBits - static_cast<uint32_t>(n))) & mask(n);
    consume(r, n);
    if (out != nullptr) *out = v;
    return kWmaOk;
}

// Does not consume, and hands back the held bits left-aligned instead of as an n-bit number. At
// the end of input it succeeds even with fewer than n bits, so the caller must check how many are
// real through cacheBits.
int32_t wma_bits_peek_checked(WmaBitReader& r, int n, uint32_t* out) {
    if (n < 0 || n > 32) return kWmaInvalidArg;
    topUp(r, n);
    if (r.cacheBits < static_cast<uint32_t>(n) && r.endOfInput == 0) return kWmaNoMoreData;
    if (out != nullptr) *out = heldLeftAligned(r);
    return kWmaOk;
}

// Skips all n bits or none, which lets the caller repeat the call with the same n after a
// shortage.
int32_t wma_bits_skip_checked(WmaBitReader& r, int n) {
    if (n < 0) return kWmaInvalidArg;
    if (available(r) < static_cast<uint64_t>(n)) {
        if (r.endOfInput != 0) return kWmaBadData;
        // The portion's last bits stay for the repeated call: in the cache when they fit, else in
        // the carry (the next portion replaces this one's bytes).
        topUp(r, n);
        if (r.bytesLeft > 0) return wma_bits_ensure(r, n);
        return kWmaNoMoreData;
    }
    while (n > 0) {
        // Goes in steps of at most 24 bits, so 60 is skipped as 24, 24 and 12.
        const int step = n > 24 ? 24 : n;
        topUp(r, step);
        consume(r, step);
        n -= step;
    }
    return kWmaOk;
}

// Success means either that n bits are at hand or that the input has ended, in which case the
// later read reports the shortage. Otherwise the unread bytes are parked in the carry until
// wma_bits_load_portion puts them in front of the next portion.
int32_t wma_bits_ensure(WmaBitReader& r, int n) {
    if (n < 0) return kWmaInvalidArg;
    if (static_cast<uint64_t>(n) <= available(r) || r.endOfInput != 0) return kWmaOk;
    const uint32_t fromCache = r.cacheBits > 24 ? 1u : 0u;
    // Checked before anything moves, so a carry that would overflow leaves the reader unchanged.
    if (r.carryCount + fromCache + r.bytesLeft > static_cast<uint32_t>(kWmaPortionRoom)) return kWmaBadData;
    if (fromCache != 0) {
        // The cache's low byte is the last of it to be read, so it directly precedes the portion's
        // unread bytes and must enter the carry before them.
        r.carryPtr[r.carryCount++] = static_cast<uint8_t>(r.cache);
        r.cache >>= 8;
        r.cacheBits -= 8;
    }
    std::memcpy(r.carryPtr + r.carryCount, r.cursor, r.bytesLeft);
    r.carryCount += r.bytesLeft;
    r.cursor += r.bytesLeft;
    r.bytesLeft = 0;
    return kWmaNoMoreData;
}

// Adds to count without clearing it. Ones seen before a shortage are already consumed and counted,
// so a repeated call with the same count carries on the run.
int32_t wma_bits_count_ones(WmaBitReader& r, int32_t& count) {
    for (;;) {
        if (r.cacheBits == 0) {
            topUp(r, 32);
            if (r.cacheBits == 0) return shortOfData(r);
        }
        const uint32_t held = heldLeftAligned(r);
        const uint32_t width = r.cacheBits > 32 ? 32 : r.cacheBits;
        uint32_t ones = 0;
        while (ones < width && (held & (0x80000000u >> ones)) != 0) ++ones;
        if (ones < width) {
            count += static_cast<int32_t>(ones);
            // The extra bit is the zero that ends the run: 1110 adds 3 and consumes 4.
            consume(r, static_cast<int>(ones + 1));
            return kWmaOk;
        }
        count += static_cast<int32_t>(width);
        consume(r, static_cast<int>(width));
    }
}

// Reports kWmaOk only when the input has ended and the cache holds n bits. Before the end it asks
// for more data even if n bits are held.
int32_t wma_bits_refill(WmaBitReader& r, int n) {
    topUp(r, n);
    if (r.endOfInput != 0 && r.cacheBits >= static_cast<uint32_t>(n)) return kWmaOk;
    return kWmaNoMoreData;
}

int32_t wma_bits_after_header(WmaBitReader& r) {
    // Past the packet's first portion its bytes are gone (the portions share the caller's buffer):
    // the reader can only move forward, over what is left of an earlier packet.
    if (r.packetOffsetBytes != 0) {
        const int64_t position = wma_bits_packet_position(r);
        if (position > r.headerBits) return kWmaBadData;
        return wma_bits_skip(r, static_cast<int>(r.headerBits - position));
    }
    const uint32_t h = static_cast<uint32_t>(r.headerBits);
    const uint32_t skip = h / 8 + (h % 8 != 0 ? 1 : 0);
    if (r.packetStart == nullptr || r.packetLength < skip) return kWmaBadData;
    // Restarting at the header's end discards whatever was carried over from the previous packet.
    r.carryCount = 0;
    r.cursor = r.packetStart + skip;
    r.bytesLeft = r.packetLength - skip;
    if (h % 8 != 0) {
        // A 19-bit header occupies 3 bytes and leaves 5 payload bits in the third. They come from
        // the saved headerTailByte because prepending the carry may have overwritten the header
        // bytes in the buffer.
        r.cacheBits = 8 - h % 8;
        r.cache = r.headerTailByte & mask(static_cast<int>(r.cacheBits));
    } else {
        r.cache = 0;
        r.cacheBits = 0;
    }
    return kWmaOk;
}

// The data behind the cache starts on a byte boundary, so the remainder is the distance to the
// next one: with 13 bits held, 5 are dropped.
void wma_bits_align_byte(WmaBitReader& r) { consume(r, static_cast<int>(r.cacheBits % 8)); }

// Bits already in the cache have been fetched but not read, so they are subtracted. With the
// cursor 3 bytes in and 5 bits cached the position is 24 - 5 = 19. Carried bytes can put the
// cursor before dataStart, which is why the arithmetic is signed.
int64_t wma_bits_packet_position(const WmaBitReader& r) {
    const int64_t bytes = static_cast<int64_t>(r.packetOffsetBytes) + (r.cursor - r.dataStart);
    return 8 * bytes - static_cast<int64_t>(r.cacheBits);
}

void wma_bits_init(WmaBitReader& r, WmaDecoderContext* owner, const WmaAudioObject& audio) {
    r.owner = owner;
    r.packetCounter = 0;
    r.headerWord = 0;
    r.packetCounterFresh = 0;
    r.headerWordFresh = 0;
    r.packetOffsetBytes = 0;
    r.packetIndex = 0;
    r.bitsConsumed = 0;
    r.endOfInput = 0;
    r.lastSequence = 15;
    r.hasPacketHeader = static_cast<uint32_t>(audio.superframes);
    r.headerBits = wma_packet_header_bits(audio);
    r.firstPacket = 1;
    wma_bits_restart(r);
}

// Drops the buffered bits only. The packet counters, the last sequence number and endOfInput
// survive, so a caller that wants those reset needs wma_bits_init.
void wma_bits_restart(WmaBitReader& r) {
    r.cache = 0;
    r.cacheBits = 0;
    r.bytesLeft = 0;
    r.carryCount = 0;
    r.headerTailByte = 0;
    r.carryPtr = r.carry;
}

int32_t wma_bits_load_portion(WmaBitReader& r, const WmaInputPacket& packet, int32_t version,
                              int32_t& discontinuity) {
    if (packet.length == 0 || packet.endOfData != 0) r.endOfInput = 1;
    if (packet.length == 0) return kWmaOk;
    if (packet.newPacket != 0) {
        r.packetOffsetBytes = 0;
        ++r.packetIndex;
    } else {
        // Adds the previous portion's length, so it must run before dataLength is replaced below.
        r.packetOffsetBytes += r.dataLength;
    }
    r.cursor = r.dataStart = packet.data;
    r.bytesLeft = r.dataLength = packet.length;
    if (packet.newPacket != 0) {
        r.packetStart = packet.data;
        r.packetLength = packet.length;
    }
    int32_t result = kWmaOk;
    if (r.hasPacketHeader == 0) {
        if (packet.newPacket != 0) r.packetCounter = (r.packetCounter + 1) % 1024;
    } else if (packet.newPacket != 0) {
        const int32_t h = r.headerBits;
        const uint32_t b = static_cast<uint32_t>(h + 7) / 8;
        // The whole header has to lie in the packet's first portion and fit the 32-bit word
        // assembled below.
        if (h <= 0 || b > 4 || packet.length < b) return kWmaBadData;
        // The current word moves down before being replaced, so packetCounter holds the header of
        // the packet before this one.
        r.packetCounter = r.headerWord;
        r.packetCounterFresh = r.headerWordFresh;
        uint32_t word = 0;
        // Bytes beyond the header are filled with ones, which keeps the header's first bit at bit
        // 31 whatever its length.
        for (uint32_t i = 0; i < 4; ++i) word = (word << 8) | (i < b ? packet.data[i] : 0xFFu);
        r.headerWord = word;
        r.headerWordFresh = 1;
        r.headerTailByte = packet.data[b - 1];
        r.cursor += b;
        r.bytesLeft -= b;
        const int32_t seq = static_cast<int32_t>(word >> 28);
        const int32_t prev = r.lastSequence;
        r.lastSequence = seq;
        bool continues;
        const bool first = r.firstPacket != 0;
        if (first) {
            r.firstPacket = 0;
            continues = true;
        } else {
            // The sequence number has 4 bits, so 15 followed by 0 gives -15 and still continues.
            // From version 3 on, a set bit 26 forces a break even when the numbers follow on.
            continues = (seq - prev == 1 || seq - prev == -15) && (version < 3 || (word & (1u << 26)) == 0);
        }
        if (continues) {
            // The first packet after a start or a reset is taken as it comes, but what precedes its
            // first frame start still belongs to a frame the decoder never saw: the discontinuity
            // a reset set stays until the synchronisation has skipped it.
            if (!first) discontinuity = 0;
            if (h % 8 != 0) appendHeaderTail(r, 8 - h % 8);
        } else {
            // For a 19-bit header b is 3, so 5 bits are valid and the word is shifted down by 8 to
            // bring them to the bottom. Header bits remain above them, and cacheBits keeps readers
            // from taking them as data.
            r.cacheBits = 8 * b - static_cast<uint32_t>(h);
            r.cache = word >> (8 * (4 - b));
            discontinuity = 1;
            r.carryCount = 0;
            // The header before the break belongs to a stream position that is gone.
            r.packetCounterFresh = 0;
            // The break is reported only after loading completes, so the new packet is ready to
            // read despite the result.
            result = kWmaPacketBreak;
        }
    }
    if (r.carryCount > 0) {
        // Carried bytes are written directly before the unread ones to make one contiguous run.
        // They overwrite the header and, when longer than it, memory before packet.data, so the
        // caller's buffer needs writable room there.
        r.cursor -= r.carryCount;
        std::memmove(r.cursor, r.carryPtr, r.carryCount);
        r.bytesLeft += r.carryCount;
        r.carryCount = 0;
    }
    return result;
}

}  // namespace codecpack::wma
