// Huffman decoding of scale-factor differences and quantised spectral values over the multi-level
// 16-bit lookup tables, with sign bits, escape sequences and pulse data.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "AacBands.h"
#include "AacDecoder.h"
#include "AacKernels.h"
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

// loadBytes within 8 bytes of the end: kept out of line, so that the common load inlines into the
// decoding loops.
[[gnu::noinline]] uint64_t loadBytesNearEnd(const uint8_t* data, int64_t size, int64_t byte) {
    if (byte >= size) return 0;
    uint64_t w = 0;
    if (size >= 8) {
        // The last eight bytes, those before `byte` shifted out (by 8 to 56 bits).
        std::memcpy(&w, data + size - 8, 8);
        return __builtin_bswap64(w) << (8 * (byte + 8 - size));
    }
    for (int64_t i = 0; i < 8; ++i) {
        w <<= 8;
        if (byte + i < size) w |= data[byte + i];
    }
    return w;
}

// The 64 bits at `byte` (not negative), most significant first, zeros past the end.
__attribute__((always_inline)) inline uint64_t loadBytes(const uint8_t* data, int64_t size, int64_t byte) {
    if (byte + 8 <= size) [[likely]] {
        uint64_t w = 0;
        std::memcpy(&w, data + byte, 8);
        return __builtin_bswap64(w);
    }
    return loadBytesNearEnd(data, size, byte);
}

// Spectral decoding reads through a local copy of the reader's position with a 64-bit window whose
// top `count_` bits (at least 56 after a top-up) are the stream from the position on. A top-up
// loads the 8 bytes that follow the valid bits: that address depends only on the previous top-up,
// so the load runs ahead of the codewords decoded in between and only a shift and an or wait for
// them. Bits below the valid ones are either those same stream bits or zeros shifted in, so or-ing
// the stream over them gives the stream. Past the end the window reads zeros, as the reader does.
// Every member a decoding loop reaches is inlined, also on the rare paths (escapes, long
// codewords): one out-of-line call takes the window's address, and the compiler then keeps it in
// memory with a store at every codeword instead of in registers.
class BitWindow {
public:
    BitWindow(const uint8_t* data, int64_t size, int64_t pos) : data_(data), size_(size) { seek(pos); }

    __attribute__((always_inline)) void seek(int64_t pos) {
        window_ = load(pos >> 3) << (pos & 7);
        count_ = 56 - static_cast<int>(pos & 7);
        next_ = (pos >> 3) + 7;
    }
    __attribute__((always_inline)) void refill() {
        window_ |= load(next_) >> count_;
        next_ += (63 - count_) >> 3;
        count_ |= 56;
    }
    uint64_t window() const { return window_; }
    // n must not exceed the valid bits.
    __attribute__((always_inline)) void skip(int n) {
        window_ <<= n;
        count_ -= n;
    }
    int64_t pos() const { return next_ * 8 - count_; }

    __attribute__((always_inline)) uint64_t load(int64_t byte) const { return loadBytes(data_, size_, byte); }
    const uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }

private:
    const uint8_t* data_;
    int64_t size_;
    uint64_t window_ = 0;
    int count_ = 0;
    int64_t next_ = 0;  // byte after the valid bits: next_ * 8 == position + count_
};

// A direct table over the first kDirectBits bits of a codeword for every spectral codebook, derived
// from the multi-level tables at first use: length and leaf value, or 0 when the codeword is longer
// (those take the multi-level walk). The general path of the spectral decoder starts here.
constexpr int kDirectBits = 10;

// Length << 12 | value of the codeword at the top of `w`.
inline uint32_t codeword(uint64_t w, const uint16_t* direct, const uint16_t* table, int peek) {
    const uint32_t e = direct[w >> (64 - kDirectBits)];
    if (e != 0) return e;
    int consumed = 0;
    const uint16_t leaf = walkWord(static_cast<uint32_t>(w >> (64 - peek)) << (32 - peek), table, &consumed);
    return static_cast<uint32_t>((consumed + ((leaf >> 12) & 7)) << 12 | (leaf & 0xFFF));
}

// The values of the codeword of book cb at the top of `w` with its sign bits applied (escape values
// stay 16). Returns the bits of codeword and sign bits.
inline int decodeCodeword(int cb, uint64_t w, const uint16_t* direct, int32_t* q) {
    const uint32_t e = codeword(w, direct, kSpectralBooks[cb], kSpectralPeekBits[cb]);
    const int length = static_cast<int>(e >> 12);
    const uint32_t v = e & 0xFFF;
    w <<= length;
    int used = length;
    if (cb <= 4) {
        q[0] = static_cast<int32_t>((v >> 9) & 7);
        q[1] = static_cast<int32_t>((v >> 6) & 7);
        q[2] = static_cast<int32_t>((v >> 3) & 7);
        q[3] = static_cast<int32_t>(v & 7);
        if (cb <= 2) {
            for (int i = 0; i < 4; ++i) q[i] = signExtend(static_cast<uint32_t>(q[i]), 3);
            return used;
        }
    } else if (cb <= 6) {
        q[0] = signExtend((v >> 5) & 31, 5);
        q[1] = signExtend(v & 31, 5);
        return used;
    } else if (cb <= 10) {
        q[0] = static_cast<int32_t>((v >> 5) & 31);
        q[1] = static_cast<int32_t>(v & 31);
    } else {
        q[0] = static_cast<int32_t>((v >> 6) & 63);
        q[1] = static_cast<int32_t>(v & 63);
    }
    // One sign bit per nonzero value, in order.
    for (int i = 0; i < (cb <= 4 ? 4 : 2); ++i) {
        if (q[i] == 0) continue;
        if (w >> 63) q[i] = -q[i];
        w <<= 1;
        ++used;
    }
    return used;
}

// The codewords whose bits, sign bits included, fit the first kFastBits bits of the window, looked
// up in one step: the signed values as int8 (first value in the low byte), and a step that gives
// both the bits taken and where the next codeword's index sits in the window before they are
// taken. A step of 0 sends the codeword to the general path (longer codewords, escapes).
constexpr int kFastBits = 11;
constexpr uint32_t kFastMask = (1u << kFastBits) - 1;
// A step is kFastBits << 8 | (kFastShift - bits taken): the low byte is the right shift that brings
// the next index to the bottom of the untaken window, the whole step a bit-field extract's control.
constexpr int kFastShift = 64 - kFastBits;

struct FastBook {
    uint16_t step[1 << kFastBits];
    uint32_t values[1 << kFastBits];
};

inline int stepBits(uint64_t step) { return kFastShift - static_cast<int>(step & 0xFF); }

// The index of the codeword that follows the one at the top of `w`, from the untaken window: the
// next lookup then waits on one extract after the step's load, not on a shift of the window and a
// shift of the index. WithExtract uses the single-instruction field extract (callers check the
// processor has it).
template <bool WithExtract>
__attribute__((always_inline)) inline uint64_t nextIndex(uint64_t w, uint64_t step) {
#if defined(__x86_64__)
    if constexpr (WithExtract) {
        uint64_t index;
        asm("bextrq %2, %1, %0" : "=r"(index) : "r"(w), "r"(step) : "cc");
        return index;
    }
#endif
    return (w >> (step & 63)) & kFastMask;
}

struct DirectTables {
    uint16_t entry[12][1 << kDirectBits];  // length << 12 | value, or 0
    FastBook fast[12];
    // Scale-factor codewords of at most kFastBits bits: length (0 for longer ones) and difference.
    uint8_t scalefactorLength[1 << kFastBits];
    int8_t scalefactorDiff[1 << kFastBits];

    DirectTables() {
        for (int cb = 1; cb <= 11; ++cb)
            for (uint32_t p = 0; p < (1u << kDirectBits); ++p)
                entry[cb][p] = directEntry(kSpectralBooks[cb], p);
        std::memset(fast, 0, sizeof(fast));
        for (int cb = 1; cb <= 11; ++cb) {
            for (uint32_t p = 0; p < (1u << kFastBits); ++p) {
                int32_t q[4] = {};
                const int used =
                    decodeCodeword(cb, static_cast<uint64_t>(p) << (64 - kFastBits), entry[cb], q);
                const bool escape = cb == 11 && (q[0] == 16 || q[0] == -16 || q[1] == 16 || q[1] == -16);
                if (used > kFastBits || escape) continue;
                uint32_t packed = 0;
                for (int i = 0; i < (cb <= 4 ? 4 : 2); ++i)
                    packed |= static_cast<uint32_t>(q[i] & 0xFF) << (8 * i);
                fast[cb].step[p] = static_cast<uint16_t>(kFastBits << 8 | (kFastShift - used));
                fast[cb].values[p] = packed;
            }
        }
        for (uint32_t p = 0; p < (1u << kFastBits); ++p) {
            int consumed = 0;
            const uint16_t leaf = walkWord(p << (32 - kFastBits), kHuffScalefactor, &consumed);
            const int length = consumed + ((leaf >> 12) & 7);
            const bool fits = length <= kFastBits;
            scalefactorLength[p] = static_cast<uint8_t>(fits ? length : 0);
            scalefactorDiff[p] = static_cast<int8_t>(fits ? signExtend(leaf & 0xFFF, 12) : 0);
        }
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

// Magnitude after an escape value of 16: N ones, a zero, then N + 4 bits. A valid stream has at
// most 8 ones (magnitudes up to 8191); a longer prefix is a corrupt stream and fails the element.
inline bool readEscape(const uint8_t* data, int64_t size, int64_t* pos, int32_t* value) {
    const int64_t p = *pos;
    const uint64_t w = loadBytes(data, size, p >> 3) << (p & 7);
    if ((w >> 55) == 0x1FF) return false;  // nine leading ones
    const int n = __builtin_clzll(~w);     // leading ones, at most 8 here
    const uint64_t rest = w << (n + 1);
    *value = (1 << (n + 4)) + static_cast<int32_t>(rest >> (64 - (n + 4)));
    *pos = p + 2 * n + 5;
    return true;
}

// Four int8 (first in the low byte) widened to int32: each byte copied into all four bytes of its
// lane, then shifted down with its sign (baseline SSE2, so no level check).
inline void storeQuad(int32_t* out, uint32_t v) {
#if defined(__SSE2__)
    __m128i x = _mm_cvtsi32_si128(static_cast<int>(v));
    x = _mm_unpacklo_epi8(x, x);
    x = _mm_unpacklo_epi16(x, x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_srai_epi32(x, 24));
#else
    for (int j = 0; j < 4; ++j) out[j] = static_cast<int8_t>(v >> (8 * j));
#endif
}

// Decodes one codeword of book CB (with its sign bits and escapes) into out; false for a corrupt
// escape. Most codewords take the one-step table, the rest the general path. `index` is the
// window's top kFastBits bits on entry, and the next codeword's on return. Needs 31 valid bits (a
// codeword and the index after it).
template <int CB, bool WithExtract>
__attribute__((always_inline)) inline bool decodeOne(BitWindow& bits, const DirectTables& t, int32_t* out,
                                                     uint64_t& index) {
    constexpr int kDim = CB <= 4 ? 4 : 2;
    const FastBook& fast = t.fast[CB];
    const uint64_t w = bits.window();
    const uint64_t i = index;
    const uint64_t step = fast.step[i];
    if (step != 0) [[likely]] {
        const uint32_t v = fast.values[i];
        if constexpr (kDim == 4) {
            storeQuad(out, v);
        } else {
            out[0] = static_cast<int8_t>(v);
            out[1] = static_cast<int8_t>(v >> 8);
        }
        index = nextIndex<WithExtract>(w, step);
        bits.skip(stepBits(step));
        return true;
    }
    int32_t q[4];
    bits.skip(decodeCodeword(CB, w, t.entry[CB], q));
    if constexpr (CB == 11) {
        if (q[0] == 16 || q[0] == -16 || q[1] == 16 || q[1] == -16) {
            int64_t pos = bits.pos();
            for (int j = 0; j < 2; ++j) {
                if (q[j] != 16 && q[j] != -16) continue;
                int32_t m = 0;
                if (!readEscape(bits.data(), bits.size(), &pos, &m)) {
                    bits.seek(pos);
                    return false;
                }
                q[j] = q[j] < 0 ? -m : m;
            }
            bits.seek(pos);
        }
    }
    for (int j = 0; j < kDim; ++j) out[j] = q[j];
    index = bits.window() >> kFastShift;
    return true;
}

// Decodes `width` values of book CB into out. A top-up leaves at least 56 valid bits, enough for two
// codewords with their sign bits (20 bits at most each; an escape re-seeks the window) and the
// index after the second, so the window is topped up once per two codewords, which keeps the top-up
// mostly off the chain of codeword lengths that bounds the speed. The window holds at least 16
// valid bits between bands, which covers the first index.
template <int CB, bool WithExtract>
__attribute__((always_inline)) inline int32_t decodeBand(BitWindow& bits, const DirectTables& t, int32_t* out,
                                                         int32_t width) {
    constexpr int kDim = CB <= 4 ? 4 : 2;
    int32_t k = 0;
    uint64_t index = bits.window() >> kFastShift;
    for (; k + 2 * kDim <= width; k += 2 * kDim) {
        bits.refill();
        if (!decodeOne<CB, WithExtract>(bits, t, out + k, index) ||
            !decodeOne<CB, WithExtract>(bits, t, out + k + kDim, index))
            return AAC_ERR_FRAME;
    }
    if (k < width) {
        bits.refill();
        if (!decodeOne<CB, WithExtract>(bits, t, out + k, index)) return AAC_ERR_FRAME;
    }
    return DEC_OK;
}

template <bool WithExtract>
__attribute__((always_inline)) inline int32_t decodeAnyBand(BitWindow& bits, const DirectTables& t,
                                                            int32_t cb, int32_t* out, int32_t width) {
    switch (cb) {
        case 1:
            return decodeBand<1, WithExtract>(bits, t, out, width);
        case 2:
            return decodeBand<2, WithExtract>(bits, t, out, width);
        case 3:
            return decodeBand<3, WithExtract>(bits, t, out, width);
        case 4:
            return decodeBand<4, WithExtract>(bits, t, out, width);
        case 5:
            return decodeBand<5, WithExtract>(bits, t, out, width);
        case 6:
            return decodeBand<6, WithExtract>(bits, t, out, width);
        case 7:
            return decodeBand<7, WithExtract>(bits, t, out, width);
        case 8:
            return decodeBand<8, WithExtract>(bits, t, out, width);
        case 9:
            return decodeBand<9, WithExtract>(bits, t, out, width);
        case 10:
            return decodeBand<10, WithExtract>(bits, t, out, width);
        case 11:
            return decodeBand<11, WithExtract>(bits, t, out, width);
        default:
            // Reserved, noise and intensity bands carry no spectral values.
            std::memset(out, 0, static_cast<size_t>(width) * sizeof(int32_t));
            return DEC_OK;
    }
}

}  // namespace

int32_t aac_decode_scalefactor_diff(AacBitReader& br) {
    // Most codewords (the small differences) fit the one-step table.
    const DirectTables& t = directTables();
    const uint32_t p = br.peekbits(kFastBits);
    if (const int n = t.scalefactorLength[p]; n != 0) {
        br.skipbits(n);
        return t.scalefactorDiff[p];
    }
    return signExtend(walk(br, kHuffScalefactor, kScalefactorPeekBits), 12);
}

int32_t aac_decode_scale_factors(AacDecoder* d, int32_t c) {
    AacBitReader& br = d->reader;
    AacChannelInfo& ch = d->ch[c];
    const AacIcsInfo& ics = ch.ics;
    const DirectTables& t = directTables();
    BitWindow bits(br.data(), br.size(), br.bitsConsumed());
    int32_t sf = ch.global_gain;
    int32_t noise = ch.global_gain - 90 - 256;
    int32_t position = 0;
    bool firstNoise = true;
    int32_t result = DEC_OK;
    // Bands of all groups in order (group g starts at g * max_sfb). A top-up every other band covers
    // two of the longest codewords (19 bits): it waits on the codeword before it, so each one taken
    // out of the chain shortens it.
    const int32_t bands = ics.num_window_groups * ics.max_sfb;
    for (int32_t i = 0; i < bands; ++i) {
        const int32_t cb = ch.sect_cb[i];
        int32_t value = 0;
        if ((i & 1) == 0) bits.refill();
        if (cb != 0) {
            const uint64_t w = bits.window();
            if (cb == 13 && firstNoise) {
                noise += static_cast<int32_t>(w >> (64 - 9));
                bits.skip(9);
                firstNoise = false;
                value = noise;
            } else {
                const uint32_t p = static_cast<uint32_t>(w >> (64 - kFastBits));
                int32_t diff = t.scalefactorDiff[p];
                if (const int n = t.scalefactorLength[p]; n != 0) [[likely]] {
                    bits.skip(n);
                } else {
                    int consumed = 0;
                    const uint32_t word = static_cast<uint32_t>(w >> (64 - kScalefactorPeekBits))
                                          << (32 - kScalefactorPeekBits);
                    const uint16_t leaf = walkWord(word, kHuffScalefactor, &consumed);
                    bits.skip(consumed + ((leaf >> 12) & 7));
                    diff = signExtend(leaf & 0xFFF, 12);
                }
                if (cb == 13) {
                    value = noise += diff;
                } else if (cb == 14 || cb == 15) {
                    value = position += diff;
                } else {
                    sf += diff;
                    if (sf < 0) {
                        result = -1;
                        break;
                    }
                    value = sf;
                }
            }
        }
        // 128 bands of at most +-60 each stay far inside 16 bits; clamp anyway against garbage.
        ch.scalefactor[i] = static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
    }
    br.skipbits(bits.pos() - br.bitsConsumed());
    return result;
}

namespace {

template <bool WithExtract>
__attribute__((always_inline)) inline int32_t decodeSpectral(AacDecoder* d, int32_t c, int32_t* out,
                                                             bool scale) {
    AacBitReader& br = d->reader;
    const AacChannelInfo& ch = d->ch[c];
    const AacIcsInfo& ics = ch.ics;
    const int32_t rate = aac_table_rate(d);
    const DirectTables& tables = directTables();
    BitWindow bits(br.data(), br.size(), br.bitsConsumed());
    // Every value is written once: decoded, or zero for bands without spectral values and above
    // max_sfb. The reader moves on by what the bands consumed, also when a band fails; a failed
    // element leaves zeros rather than a mix with the previous frame's values.
    int32_t result = DEC_OK;
    // Pulses change values after decoding, so their windows are dequantised afterwards.
    scale = scale && ics.window_sequence != kEightShort && !ch.pulse.present;
    bool overflow = false;
    if (ics.window_sequence != kEightShort) {
        const uint16_t* edge = kSwbLong[rate];
        // Long-window bands follow one another in the spectrum: a run of bands of one codebook
        // (a section, mostly) decodes as one span, with one dispatch on the codebook.
        for (int32_t sfb = 0; sfb < ics.max_sfb && result == DEC_OK;) {
            const int32_t cb = ch.sect_cb[sfb];
            int32_t end = sfb + 1;
            while (end < ics.max_sfb && ch.sect_cb[end] == cb) ++end;
            result = decodeAnyBand<WithExtract>(bits, tables, cb, out + edge[sfb], edge[end] - edge[sfb]);
            // The run's arithmetic does not wait on the codeword chain, which goes on with the next run.
            if (scale && cb >= 1 && cb <= 11 && result == DEC_OK)
                overflow |= d->kernels->dequantiseSpan(out, edge, sfb, end, ch.scalefactor, cb);
            sfb = end;
        }
        std::memset(out + edge[ics.max_sfb], 0, (1024 - edge[ics.max_sfb]) * sizeof(int32_t));
    } else {
        const uint16_t* edge = kSwbShort[rate];
        int32_t window = 0;
        for (int32_t g = 0; g < ics.num_window_groups && result == DEC_OK; ++g) {
            for (int32_t sfb = 0; sfb < ics.max_sfb && result == DEC_OK; ++sfb) {
                const int32_t cb = ch.sect_cb[g * ics.max_sfb + sfb];
                const int32_t width = edge[sfb + 1] - edge[sfb];
                for (int32_t w = 0; w < ics.window_group_length[g] && result == DEC_OK; ++w) {
                    result = decodeAnyBand<WithExtract>(bits, tables, cb,
                                                        out + 128 * (window + w) + edge[sfb], width);
                }
            }
            window += ics.window_group_length[g];
        }
        for (int32_t w = 0; w < 8; ++w) {
            const int32_t from = w < window ? edge[ics.max_sfb] : 0;
            std::memset(out + 128 * w + from, 0, (128 - from) * sizeof(int32_t));
        }
    }
    br.skipbits(bits.pos() - br.bitsConsumed());
    d->scaled[c & 1] = scale && result == DEC_OK;
    d->scaled_overflow[c & 1] = overflow;
    if (result != DEC_OK) {
        std::memset(out, 0, 1024 * sizeof(int32_t));
        return result;
    }
    if (ics.window_sequence != kEightShort && ch.pulse.present) {
        int32_t pos = kSwbLong[rate][ch.pulse.pulse_start_sfb];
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

// The field extract comes with every processor of the vector levels above plain; asked anyway. A
// decoder with the plain kernels keeps the portable form, so that both stay exercised.
bool useFieldExtract(const AacDecoder* d) {
#if defined(__x86_64__)
    static const bool available = __builtin_cpu_supports("bmi");
    return available && d->kernels != &aacKernels(VectorLevel::plain);
#else
    (void)d;
    return false;
#endif
}

}  // namespace

int32_t aac_decode_spectral_data(AacDecoder* d, int32_t c, int32_t* out, bool scale) {
    return useFieldExtract(d) ? decodeSpectral<true>(d, c, out, scale)
                              : decodeSpectral<false>(d, c, out, scale);
}

}  // namespace codecpack::aac
