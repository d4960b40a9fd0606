// Huffman decoding of scale-factor differences and quantised spectral values over the multi-level
// 16-bit lookup tables, with sign bits, escape sequences and pulse data.
#include <cstring>

#include "AacDecoder.h"
#include "AacTables.h"
#include "decoder_api.h"

namespace codecpack::aac {
namespace {

// Walks one codeword: peeks `peek` bits, follows pointer entries level by level and consumes exactly
// the codeword's bits. Returns the leaf's packed value.
inline uint32_t walk(AacBitReader& br, const uint16_t* table, int peek) {
    uint32_t word = br.peekbits(peek) << (32 - peek);
    int width = 4;
    int consumed = 0;
    uint16_t entry = table[word >> 28];
    while (entry & 0x8000) {
        word <<= width;
        consumed += width;
        width = (entry >> 12) & 7;
        entry = table[(entry & 0xFFF) + (word >> (32 - width))];
    }
    br.skipbits(consumed + ((entry >> 12) & 7));
    return entry & 0xFFF;
}

inline int32_t signExtend(uint32_t v, int bits) {
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((v ^ m) - m);
}

// Magnitude after an escape value of 16: N ones, a zero, then N + 4 bits. A valid stream has at
// most 8 ones (magnitudes up to 8191); a longer prefix is a corrupt stream and fails the element.
inline bool readEscape(AacBitReader& br, int32_t* value) {
    int n = 0;
    while (br.getbits(1) == 1) {
        if (++n > 8) return false;
    }
    *value = (1 << (n + 4)) + static_cast<int32_t>(br.getbits(n + 4));
    return true;
}

// Decodes `width` values of codebook cb (1..11) into out.
int32_t decodeBand(AacBitReader& br, int32_t cb, int32_t* out, int32_t width) {
    const uint16_t* table = kSpectralBooks[cb];
    const int peek = kSpectralPeekBits[cb];
    if (cb <= 4) {
        for (int32_t k = 0; k < width; k += 4) {
            const uint32_t v = walk(br, table, peek);
            int32_t q[4] = {static_cast<int32_t>((v >> 9) & 7), static_cast<int32_t>((v >> 6) & 7),
                            static_cast<int32_t>((v >> 3) & 7), static_cast<int32_t>(v & 7)};
            if (cb <= 2) {
                for (auto& x : q) x = signExtend(static_cast<uint32_t>(x), 3);
            } else {
                for (auto& x : q) {
                    if (x != 0 && br.getbits(1)) x = -x;
                }
            }
            std::memcpy(out + k, q, sizeof(q));
        }
        return DEC_OK;
    }
    for (int32_t k = 0; k < width; k += 2) {
        const uint32_t v = walk(br, table, peek);
        int32_t a = 0;
        int32_t b = 0;
        if (cb <= 6) {
            a = signExtend((v >> 5) & 31, 5);
            b = signExtend(v & 31, 5);
        } else if (cb <= 10) {
            a = static_cast<int32_t>((v >> 5) & 31);
            b = static_cast<int32_t>(v & 31);
        } else {
            a = static_cast<int32_t>((v >> 6) & 63);
            b = static_cast<int32_t>(v & 63);
        }
        if (cb >= 7) {
            const bool negA = a != 0 && br.getbits(1);
            const bool negB = b != 0 && br.getbits(1);
            if (cb == 11) {
                if (a == 16 && !readEscape(br, &a)) return AAC_ERR_FRAME;
                if (b == 16 && !readEscape(br, &b)) return AAC_ERR_FRAME;
            }
            if (negA) a = -a;
            if (negB) b = -b;
        }
        out[k] = a;
        out[k + 1] = b;
    }
    return DEC_OK;
}

}  // namespace

int32_t aac_decode_scalefactor_diff(AacBitReader& br) {
    return signExtend(walk(br, kHuffScalefactor, kScalefactorPeekBits), 12);
}

int32_t aac_decode_spectral_data(AacDecoder* d, int32_t c, int32_t* out) {
    AacBitReader& br = d->reader;
    const AacChannelInfo& ch = d->ch[c];
    const AacIcsInfo& ics = ch.ics;
    const int32_t rate = d->rate_index < 12 ? d->rate_index : 4;
    std::memset(out, 0, 1024 * sizeof(int32_t));
    if (ics.window_sequence != kEightShort) {
        const uint16_t* edge = kSwbLong[rate];
        for (int32_t sfb = 0; sfb < ics.max_sfb; ++sfb) {
            const int32_t cb = ch.sect_cb[sfb];
            if (cb < 1 || cb > 11) continue;
            if (decodeBand(br, cb, out + edge[sfb], edge[sfb + 1] - edge[sfb]) != DEC_OK) return AAC_ERR_FRAME;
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
                if (decodeBand(br, cb, dst, width) != DEC_OK) return AAC_ERR_FRAME;
            }
        }
        window += ics.window_group_length[g];
    }
    return DEC_OK;
}

}  // namespace codecpack::aac
