// Huffman decoding of scale-factor differences and quantised spectral values over the multi-level
// 16-bit lookup tables, with sign bits, escape sequences and pulse data.
#include <cstring>

#include "AacDecoder.h"
#include "AacTables.h"
#include "decoder_api.h"

namespace codecpack::aac {
namespace {

// Follows one codeword from `word` (its first bit at bit 31): pointer entries level by level up to
// the leaf. Returns the leaf entry; `consumed` gets the bits of the levels above it.
inline uint16_t walkWord(uint32_t word, const uint16_t* table, int* consumed) {
    int width = 4;
    int used = 0;
    uint16_t entry = table[word >> 28];
    while (entry & 0x8000) {
        word <<= width;
        used += width;
        width = (entry >> 12) & 7;
        entry = table[(entry & 0xFFF) + (word >> (32 - width))];
    }
    *consumed = used;
    return entry;
}

// Walks one codeword: peeks `peek` bits, follows pointer entries level by level and consumes exactly
// the codeword's bits. Returns the leaf's packed value.
inline uint32_t walk(AacBitReader& br, const uint16_t* table, int peek) {
    int consumed = 0;
    const uint16_t entry = walkWord(br.peekbits(peek) << (32 - peek), table, &consumed);
    br.skipbits(consumed + ((entry >> 12) & 7));
    return entry & 0xFFF;
}

inline int32_t signExtend(uint32_t v, int bits) {
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((v ^ m) - m);
}

// Spectral decoding reads through a local copy of the reader's position: one 64-bit window per
// codeword serves the codeword, its sign bits and (mostly) its escapes, and the reader is advanced
// once per band. Past the end the window reads zeros, as the reader does.
class BitWindow {
public:
    explicit BitWindow(const AacBitReader& br) : data_(br.data()), size_(br.size()), pos_(br.bitsConsumed()) {}

    // The next 64 bits left-aligned; at least 57 of them belong to the stream position.
    uint64_t load() const {
        const int64_t byte = pos_ >> 3;
        uint64_t w = 0;
        if (byte >= 0 && byte + 8 <= size_) {
            std::memcpy(&w, data_ + byte, 8);
            w = __builtin_bswap64(w);
        } else {
            for (int64_t i = 0; i < 8; ++i) {
                w <<= 8;
                if (byte + i < size_ && byte + i >= 0) w |= data_[byte + i];
            }
        }
        return w << (pos_ & 7);
    }
    void skip(int n) { pos_ += n; }
    int64_t pos() const { return pos_; }

private:
    const uint8_t* data_;
    int64_t size_;
    int64_t pos_;
};

// A direct table over the first kDirectBits bits of a codeword for every spectral codebook, derived
// from the multi-level tables at first use: length and leaf value, or 0 when the codeword is longer
// (those take the multi-level walk).
constexpr int kDirectBits = 10;

struct DirectTables {
    uint16_t entry[12][1 << kDirectBits];  // length << 12 | value, or 0
    uint16_t scalefactor[1 << kDirectBits];

    DirectTables() {
        for (int cb = 1; cb <= 11; ++cb)
            for (uint32_t p = 0; p < (1u << kDirectBits); ++p) entry[cb][p] = directEntry(kSpectralBooks[cb], p);
        for (uint32_t p = 0; p < (1u << kDirectBits); ++p) scalefactor[p] = directEntry(kHuffScalefactor, p);
    }

    static uint16_t directEntry(const uint16_t* table, uint32_t p) {
        const uint32_t word = p << (32 - kDirectBits);
        // Re-walk, tracking the widest span of bits a level looked at.
        int width = 4, used = 0;
        uint32_t w = word;
        uint16_t e = table[w >> 28];
        int seen = 4;
        while (e & 0x8000) {
            w <<= width;
            used += width;
            width = (e >> 12) & 7;
            seen = used + width;
            e = table[(e & 0xFFF) + (w >> (32 - width))];
        }
        const int length = used + ((e >> 12) & 7);
        return seen <= kDirectBits && length > 0 ? static_cast<uint16_t>(length << 12 | (e & 0xFFF)) : 0;
    }
};

const DirectTables& directTables() {
    static const DirectTables t;
    return t;
}

// Length << 12 | value of the codeword at the top of `w`.
inline uint32_t codeword(uint64_t w, const uint16_t* direct, const uint16_t* table, int peek) {
    const uint32_t e = direct[w >> (64 - kDirectBits)];
    if (e != 0) return e;
    int consumed = 0;
    const uint16_t leaf = walkWord(static_cast<uint32_t>(w >> (64 - peek)) << (32 - peek), table, &consumed);
    return static_cast<uint32_t>((consumed + ((leaf >> 12) & 7)) << 12 | (leaf & 0xFFF));
}

// Magnitude after an escape value of 16: N ones, a zero, then N + 4 bits. A valid stream has at
// most 8 ones (magnitudes up to 8191); a longer prefix is a corrupt stream and fails the element.
inline bool readEscape(BitWindow& bits, int32_t* value) {
    const uint64_t w = bits.load();
    if ((w >> 55) == 0x1FF) return false;  // nine leading ones
    const int n = __builtin_clzll(~w);    // leading ones, at most 8 here
    bits.skip(n + 1);
    const uint64_t rest = w << (n + 1);
    *value = (1 << (n + 4)) + static_cast<int32_t>(rest >> (64 - (n + 4)));
    bits.skip(n + 4);
    return true;
}

// Decodes `width` values of codebook cb (1..11) into out. One 64-bit load serves several codewords:
// a codeword with its sign bits takes at most 23 bits, so the window is reloaded only when fewer
// than 32 of its bits remain (and after an escape, which reads the stream itself).
int32_t decodeBand(BitWindow& bits, int32_t cb, int32_t* out, int32_t width) {
    const uint16_t* table = kSpectralBooks[cb];
    const uint16_t* direct = directTables().entry[cb];
    const int peek = kSpectralPeekBits[cb];
    uint64_t window = 0;
    int avail = 0;
    auto refill = [&] {
        if (avail < 32) {
            window = bits.load();
            avail = 64 - static_cast<int>(bits.pos() & 7);
        }
    };
    if (cb <= 4) {
        for (int32_t k = 0; k < width; k += 4) {
            refill();
            uint64_t w = window;
            const uint32_t e = codeword(w, direct, table, peek);
            const int length = static_cast<int>(e >> 12);
            const uint32_t v = e & 0xFFF;
            w <<= length;
            int32_t q[4] = {static_cast<int32_t>((v >> 9) & 7), static_cast<int32_t>((v >> 6) & 7),
                            static_cast<int32_t>((v >> 3) & 7), static_cast<int32_t>(v & 7)};
            int used = length;
            if (cb <= 2) {
                for (auto& x : q) x = signExtend(static_cast<uint32_t>(x), 3);
            } else {
                // One sign bit per nonzero value, in order; no branch on the values.
                for (auto& x : q) {
                    const int nonzero = x != 0;
                    const int32_t sign = -static_cast<int32_t>((w >> 63) & static_cast<uint64_t>(nonzero));
                    x = (x ^ sign) - sign;
                    w <<= nonzero;
                    used += nonzero;
                }
            }
            bits.skip(used);
            window <<= used;
            avail -= used;
            std::memcpy(out + k, q, sizeof(q));
        }
        return DEC_OK;
    }
    for (int32_t k = 0; k < width; k += 2) {
        refill();
        uint64_t w = window;
        const uint32_t e = codeword(w, direct, table, peek);
        const int length = static_cast<int>(e >> 12);
        const uint32_t v = e & 0xFFF;
        int32_t a = 0;
        int32_t b = 0;
        if (cb <= 6) {
            bits.skip(length);
            window <<= length;
            avail -= length;
            out[k] = signExtend((v >> 5) & 31, 5);
            out[k + 1] = signExtend(v & 31, 5);
            continue;
        }
        if (cb <= 10) {
            a = static_cast<int32_t>((v >> 5) & 31);
            b = static_cast<int32_t>(v & 31);
        } else {
            a = static_cast<int32_t>((v >> 6) & 63);
            b = static_cast<int32_t>(v & 63);
        }
        w <<= length;
        const int nonzeroA = a != 0;
        const int nonzeroB = b != 0;
        const int32_t signA = -static_cast<int32_t>((w >> 63) & static_cast<uint64_t>(nonzeroA));
        w <<= nonzeroA;
        const int32_t signB = -static_cast<int32_t>((w >> 63) & static_cast<uint64_t>(nonzeroB));
        const int used = length + nonzeroA + nonzeroB;
        bits.skip(used);
        window <<= used;
        avail -= used;
        if (cb == 11 && (a == 16 || b == 16)) {
            if (a == 16 && !readEscape(bits, &a)) return AAC_ERR_FRAME;
            if (b == 16 && !readEscape(bits, &b)) return AAC_ERR_FRAME;
            avail = 0;
        }
        out[k] = (a ^ signA) - signA;
        out[k + 1] = (b ^ signB) - signB;
    }
    return DEC_OK;
}

}  // namespace

int32_t aac_decode_scalefactor_diff(AacBitReader& br) {
    // Most codewords (the small differences) fit the direct table.
    const uint16_t e = directTables().scalefactor[br.peekbits(kDirectBits)];
    if (e != 0) {
        br.skipbits(e >> 12);
        return signExtend(e & 0xFFF, 12);
    }
    return signExtend(walk(br, kHuffScalefactor, kScalefactorPeekBits), 12);
}

int32_t aac_decode_spectral_data(AacDecoder* d, int32_t c, int32_t* out) {
    AacBitReader& br = d->reader;
    const AacChannelInfo& ch = d->ch[c];
    const AacIcsInfo& ics = ch.ics;
    const int32_t rate = d->rate_index < 12 ? d->rate_index : 4;
    std::memset(out, 0, 1024 * sizeof(int32_t));
    BitWindow bits(br);
    // The reader moves on by what the bands consumed, also when a band fails.
    struct Commit {
        AacBitReader& br;
        BitWindow& bits;
        ~Commit() { br.skipbits(bits.pos() - br.bitsConsumed()); }
    } commit{br, bits};
    if (ics.window_sequence != kEightShort) {
        const uint16_t* edge = kSwbLong[rate];
        for (int32_t sfb = 0; sfb < ics.max_sfb; ++sfb) {
            const int32_t cb = ch.sect_cb[sfb];
            if (cb < 1 || cb > 11) continue;
            if (decodeBand(bits, cb, out + edge[sfb], edge[sfb + 1] - edge[sfb]) != DEC_OK) return AAC_ERR_FRAME;
        }
        if (ch.pulse.present) {
            int32_t pos = edge[ch.pulse.pulse_start_sfb];
            for (int32_t i = 0; i <= ch.pulse.number_pulse; ++i) {
                pos += ch.pulse.pulse_offset[i];
                if (pos > 1023) return AAC_ERR_FRAME;
                if (out[pos] > 0) {
                    out[pos] += ch.pulse.pulse_amp[i];
                } else {
                    out[pos] -= ch.pulse.pulse_amp[i];
                }
            }
        }
        return DEC_OK;
    }
    const uint16_t* edge = kSwbShort[rate];
    int32_t window = 0;
    for (int32_t g = 0; g < ics.num_window_groups; ++g) {
        for (int32_t sfb = 0; sfb < ics.max_sfb; ++sfb) {
            const int32_t cb = ch.sect_cb[g * ics.max_sfb + sfb];
            if (cb < 1 || cb > 11) continue;
            const int32_t width = edge[sfb + 1] - edge[sfb];
            for (int32_t w = 0; w < ics.window_group_length[g]; ++w) {
                int32_t* dst = out + 128 * (window + w) + edge[sfb];
                if (decodeBand(bits, cb, dst, width) != DEC_OK) return AAC_ERR_FRAME;
            }
        }
        window += ics.window_group_length[g];
    }
    return DEC_OK;
}

}  // namespace codecpack::aac
