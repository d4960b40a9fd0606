// The value codes of the extension data: truncated binary, the two table-plus-escape codes, the
// 125 Hz frequency code and the frequency extension's gain code with its fixed-point power of ten.
// All read the second bit reader, which holds one frame's extension bits: they are complete in the
// payload, so a shortage is damaged data (0x80040002), never a wait for input.
#include <algorithm>
#include <cmath>

#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaExtension.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// Other results, kWmaOk included, pass through unchanged, so a reader's return value can be handed
// straight through it.
int32_t shortage(int32_t rc) { return rc == kWmaNoMoreData ? kWmaBadData : rc; }

WmaBitReader* second(WmaDecoderContext& context) { return context.secondBitReader.get(); }

// Peeks the leaf first, because the code's length is known only from the leaf, then consumes that
// many bits. *symbol is written only on success. A missing reader or table is refused here, so
// callers can pass a null table without checking it themselves.
int32_t readSymbol(WmaDecoderContext& context, const WmaCodeTable* table, int32_t* symbol) {
    WmaBitReader* r = second(context);
    if (r == nullptr || table == nullptr || table->words == nullptr) return kWmaBadData;
    uint32_t leaf = 0;
    if (const int32_t rc = wma_huff_peek_leaf(*table, *r, &leaf); rc != kWmaOk) return shortage(rc);
    uint32_t ignored = 0;
    const int32_t length = wma_leaf_length(leaf);
    if (length > 0) {
        if (const int32_t rc = wma_bits_get(*r, length, &ignored); rc != kWmaOk) return shortage(rc);
    }
    *symbol = static_cast<int32_t>(wma_leaf_symbol(leaf));
    return kWmaOk;
}

const WmaFexCodeTables* fexTables(const WmaDecoderContext& context) {
    return context.tables != nullptr
               ? static_cast<const WmaFexCodeTables*>(context.tables->frequencyExtension)
               : nullptr;
}

// Mantissas of 2^(i/1024) with 30 fraction bits, rounded down. They run from 2^30 at i = 0 to just
// under 2^31, so an entry also fits a signed 32-bit mantissa.
struct Exp2Table {
    uint32_t t[1024];
    Exp2Table() {
        for (int i = 0; i < 1024; ++i) {
            t[i] = static_cast<uint32_t>(std::floor(std::ldexp(std::exp2(i / 1024.0), 30)));
        }
    }
};

// The gain is 10^(9 * index / 512) when gainExtraBits is 0; each extra bit halves the exponent's
// step. Index 41 gives 10^(369/512), about 5.26. Lowering fracBits by gainFracAdjust then
// multiplies the gain by 2^gainFracAdjust without touching the mantissa.
WmaFraction gainOfIndex(const WmaFexState& fex, int32_t index) {
    const int32_t shift = 18 - fex.gainExtraBits;
    uint32_t x = static_cast<uint32_t>(9 * index);
    // Both shift counts are capped at 31, since shifting a 32-bit word by 32 or more is undefined.
    x = shift >= 0 ? x << std::min(shift, 31) : x >> std::min(-shift, 31);
    WmaFraction g = wma_fixed_exp10(x);
    g.fracBits -= fex.gainFracAdjust;
    return g;
}

// Reads a step relative to `from`. The state is dereferenced unchecked, so a caller must first
// make sure that the frequency extension exists.
int32_t readDifferentialIndex(WmaDecoderContext& context, int32_t from, int32_t* index) {
    WmaFexState& fex = *wma_ext(*context.audio).fex;
    const WmaFexCodeTables* tables = fexTables(context);
    int32_t v = 0;
    if (const int32_t rc = wma_read_escaped_value(
            context, tables != nullptr ? tables->gainDifferential : nullptr, 64, 6, fex.gainExtraBits, &v);
        rc != kWmaOk)
        return rc;
    // The coded value is centred on the index limit and moves the index by an even amount. With a
    // limit of 100 and from = 101, v = 49 gives 99 and v = 50 gives 103. The sum is 64-bit so that
    // it cannot wrap before the clamp to 0..2 * limit.
    const int64_t i = static_cast<int64_t>(from) + 2 + 2 * (2 * static_cast<int64_t>(v) - fex.gainIndexLimit);
    *index = static_cast<int32_t>(std::clamp<int64_t>(i, 0, 2 * static_cast<int64_t>(fex.gainIndexLimit)));
    return kWmaOk;
}

}  // namespace

int32_t wma_ext_bits_left(const WmaDecoderContext& context) {
    const WmaBitReader* r = context.secondBitReader.get();
    if (r == nullptr || context.audio == nullptr) return 0;
    const int64_t loaded = r->cursor != nullptr && r->dataStart != nullptr ? r->cursor - r->dataStart : 0;
    // Bytes already loaded count as used, except for the bits still in the cache: 100 bits with 4
    // bytes loaded and 12 bits cached leave 100 - 32 + 12 = 80.
    const int64_t left = context.audio->extensionBitLength - 8 * loaded + r->cacheBits;
    // However far the reader has run past the end, the result is -1, which keeps an overrun
    // distinct from exactly 0 bits left.
    return static_cast<int32_t>(std::clamp<int64_t>(left, -1, 0x7FFFFFFF));
}

int32_t wma_ext_read_bits(WmaDecoderContext& context, int32_t n, uint32_t* value) {
    *value = 0;
    // A zero-width field succeeds even without a reader; callers rely on this for optional widths.
    if (n == 0) return kWmaOk;
    WmaBitReader* r = second(context);
    if (r == nullptr) return kWmaBadData;
    return shortage(wma_bits_get(*r, n, value));
}

// Values below u take k - 1 bits, the others k bits with u subtracted. For k = 3 and u = 3, the
// codes 00, 01, 10 give 0, 1, 2, and 110, 111 give 3 and 4.
int32_t wma_read_truncated(WmaDecoderContext& context, int32_t k, int32_t u, int32_t* value) {
    *value = 0;
    if (k <= 0) return kWmaOk;
    WmaBitReader* r = second(context);
    if (r == nullptr || k > 24) return kWmaBadData;
    // The short form's k - 1 bits decide; the k-th is read only when the long form applies.
    uint32_t shortCode = 0;
    // With k = 1 there is nothing to peek, and the shift below would be by 32. The short code
    // stays 0, so a positive u yields 0 without consuming a bit.
    if (k > 1) {
        uint32_t held = 0;
        if (const int32_t rc = wma_bits_peek(*r, k - 1, &held); rc != kWmaOk) return shortage(rc);
        // The peeked word holds the next bits at its top; this keeps the upper k - 1.
        shortCode = held >> (33 - k);
    }
    uint32_t c = 0;
    if (static_cast<int64_t>(shortCode) < u) {
        if (const int32_t rc = wma_ext_read_bits(context, k - 1, &c); rc != kWmaOk) return rc;
        *value = static_cast<int32_t>(c);
        return kWmaOk;
    }
    if (const int32_t rc = wma_ext_read_bits(context, k, &c); rc != kWmaOk) return rc;
    *value = static_cast<int32_t>(c) - u;
    return kWmaOk;
}

// Reads a value in 0..n-1. Of the 2^k codes of k bits, 2^k - n are spare, and that many values get
// the shorter form. A range of one value or none costs no bits.
int32_t wma_read_uniform(WmaDecoderContext& context, int32_t n, int32_t* value) {
    *value = 0;
    if (n <= 1) return kWmaOk;
    const int32_t k = wma_bit_length(static_cast<uint32_t>(n - 1)) + 1;
    return wma_read_truncated(context, k, (1 << k) - n, value);
}

// Symbol 0 escapes to r raw bits for the small values, the symbols after it stand for a, a + 1 and
// so on up to 169, and symbol 170 - base escapes to 170 plus 6 bits. With a = 16, symbol 5 is 20
// and symbol 155 covers 170..233.
int32_t wma_read_escaped_value(WmaDecoderContext& context, const WmaCodeTable* table, int32_t a, int32_t r,
                               int32_t x, int32_t* value) {
    *value = 0;
    const int32_t base = std::max(a - 1, 0);
    int32_t s = 0;
    if (const int32_t rc = readSymbol(context, table, &s); rc != kWmaOk) return rc;
    uint32_t bits = 0;
    int32_t v;
    if (s == 0) {
        if (const int32_t rc = wma_ext_read_bits(context, r, &bits); rc != kWmaOk) return rc;
        v = static_cast<int32_t>(bits);
    } else if (s == 170 - base) {
        if (const int32_t rc = wma_ext_read_bits(context, 6, &bits); rc != kWmaOk) return rc;
        v = 170 + static_cast<int32_t>(bits);
    } else {
        v = s + base;
    }
    if (x > 0) {
        if (x > 24) return kWmaBadData;
        if (const int32_t rc = wma_ext_read_bits(context, x, &bits); rc != kWmaOk) return rc;
        // The x refinement bits go below the value: 20 with x = 2 and bits 3 becomes 83.
        v = static_cast<int32_t>((static_cast<uint32_t>(v) << x) | bits);
    }
    *value = v;
    return kWmaOk;
}

// The table covers a..b directly, with one escape on each side for the rest of 0..c-1. With a = 4,
// b = 10, c = 20, symbols 1..7 are 4..10, symbol 0 reads one of 0..3, and symbol 8 reads one of
// nine values, 11..19.
int32_t wma_read_windowed_value(WmaDecoderContext& context, const WmaCodeTable* table, int32_t a, int32_t b,
                                int32_t c, int32_t x, int32_t* value) {
    *value = 0;
    const int32_t base = std::max(a - 1, 0);
    int32_t s = 0;
    if (const int32_t rc = readSymbol(context, table, &s); rc != kWmaOk) return rc;
    int32_t v;
    if (s == 0 && a >= 2) {
        if (const int32_t rc = wma_read_uniform(context, a, &v); rc != kWmaOk) return rc;
    } else if (s == 0 && a == 1) {
        v = 0;
    } else if (s == b - base + 1) {
        if (b == c - 1) {
            v = s + base;
        } else {
            const int32_t m = c - b - 1;
            int32_t extra = 0;
            // A single value above b needs no further bits.
            if (m > 1) {
                if (const int32_t rc = wma_read_uniform(context, m, &extra); rc != kWmaOk) return rc;
            }
            v = b + 1 + extra;
        }
    } else {
        v = s + base;
    }
    if (x > 0) {
        if (x > 24) return kWmaBadData;
        uint32_t bits = 0;
        if (const int32_t rc = wma_ext_read_bits(context, x, &bits); rc != kWmaOk) return rc;
        v = static_cast<int32_t>((static_cast<uint32_t>(v) << x) | bits);
    }
    *value = v;
    return kWmaOk;
}

// Whole kHz come first, with 7 opening a run of 2-bit additions that goes on while they are 3; an
// optional fraction follows. The fields 7, 3, 1, then flag 1, 3, 2 give 7 + 3 + 1 = 11 kHz plus
// 625 Hz, so 11625.
int32_t wma_read_frequency(WmaDecoderContext& context, int32_t* hz) {
    *hz = 0;
    uint32_t d = 0;
    if (const int32_t rc = wma_ext_read_bits(context, 3, &d); rc != kWmaOk) return rc;
    int32_t f = 1000 * static_cast<int32_t>(d);
    if (d == 7) {
        uint32_t e = 0;
        // A run of 3s only ends at the data's end; the cap refuses it before any overflow.
        do {
            if (const int32_t rc = wma_ext_read_bits(context, 2, &e); rc != kWmaOk) return rc;
            f += 1000 * static_cast<int32_t>(e);
            if (f > 0x10000000) return kWmaBadData;
        } while (e == 3);
    }
    uint32_t bit = 0;
    if (const int32_t rc = wma_ext_read_bits(context, 1, &bit); rc != kWmaOk) return rc;
    if (bit != 0) {
        uint32_t q = 0;
        if (const int32_t rc = wma_ext_read_bits(context, 2, &q); rc != kWmaOk) return rc;
        // Quarter steps of 250, 500 and 750 Hz take 2 bits; the value 3 leads to the odd eighths
        // 125, 375, 625 and 875.
        if (q < 3) {
            f += 250 * static_cast<int32_t>(q + 1);
        } else {
            if (const int32_t rc = wma_ext_read_bits(context, 2, &q); rc != kWmaOk) return rc;
            f += 125 + 250 * static_cast<int32_t>(q);
        }
    }
    *hz = f;
    return kWmaOk;
}

// Returns 10^(x / 2^27). The exponent is turned into base 2, split into a whole power e, a table
// step i and a small remainder r, and r is applied as a second-order series. For x = 2^27, e = 3,
// i = 330 and r = -11326, giving a mantissa near 1.25 * 2^30 with 27 fraction bits, which is 10.
WmaFraction wma_fixed_exp10(uint32_t x) {
    if (x == 0) return wma_frac_from_float(1.0f);
    static const Exp2Table table;  // built once, on first use
    // The constant is log2(10) / 4 scaled by 2^32, so t is the base-2 exponent with 25 fraction
    // bits.
    const uint32_t t = static_cast<uint32_t>((static_cast<uint64_t>(x) * 0xD49A784Cull) >> 32);
    // Unsigned: powers above 10^9.6 would turn an arithmetic shift's exponent negative.
    const uint32_t b = t + 0x4000u;
    const int32_t i = static_cast<int32_t>((b >> 15) & 1023u);
    const int32_t e = static_cast<int32_t>(b >> 25);
    const int64_t r =
        static_cast<int64_t>(t) - static_cast<int64_t>(i) * 32768 - static_cast<int64_t>(e) * 33554432;
    // The constant is ln 2 scaled by 2^32; y is the remainder's natural exponent with 42 fraction
    // bits, and the next line adds y * y / 2. With r this small, the products fit in 64 bits.
    const int64_t y = (r * 0xB17217F8ll) >> 15;
    const int64_t z = y + ((y * y) >> 43);
    const int64_t ti = table.t[i];
    const int64_t mantissa = ti + ((z * ti) >> 42);
    return WmaFraction{30 - e, static_cast<int32_t>(std::min<int64_t>(mantissa, 0x7FFFFFFF))};
}

int32_t wma_read_fex_gain(WmaDecoderContext& context, WmaFraction* gain, int32_t* index) {
    *gain = WmaFraction{0, 0};
    if (!wma_ext(*context.audio).fex) return kWmaBadData;
    WmaFexState& fex = *wma_ext(*context.audio).fex;
    int32_t i = 0;
    if (fex.gainDifferential != 0) {
        if (const int32_t rc = readDifferentialIndex(context, fex.gainIndex, &i); rc != kWmaOk) return rc;
    } else {
        const WmaFexCodeTables* tables = fexTables(context);
        int32_t v = 0;
        if (const int32_t rc = wma_read_escaped_value(
                context, tables != nullptr ? tables->gainAbsolute : nullptr, 16, 4, fex.gainExtraBits, &v);
            rc != kWmaOk)
            return rc;
        // Absolute indexes are odd, and the even differential steps keep them odd until a clamp
        // intervenes.
        i = 2 * v + 1;
    }
    // The index becomes the reference for the next differential gain; a failed read returns
    // earlier and leaves it alone.
    fex.gainIndex = i;
    *index = i;
    *gain = gainOfIndex(fex, i);
    return kWmaOk;
}

// Takes the band's stored index as the reference instead of the last gain read. Neither that
// stored index nor fex.gainIndex is updated, but gainDifferential stays at 1 afterwards.
int32_t wma_read_fex_gain_from(WmaDecoderContext& context, WmaChannelState& channel, int32_t band,
                               WmaFraction* gain) {
    WmaExtChannel& channelExt = wma_ext_channel(*context.audio, channel);
    *gain = WmaFraction{0, 0};
    if (!wma_ext(*context.audio).fex || channelExt.fexGainIndex == nullptr) return kWmaBadData;
    WmaFexState& fex = *wma_ext(*context.audio).fex;
    fex.gainDifferential = 1;
    int32_t i = 0;
    if (const int32_t rc = readDifferentialIndex(context, channelExt.fexGainIndex[band], &i); rc != kWmaOk)
        return rc;
    *gain = gainOfIndex(fex, i);
    return kWmaOk;
}

int32_t wma_read_band_gain(WmaDecoderContext& context, WmaChannelState& channel, int32_t band,
                           int32_t coded) {
    WmaExtChannel& channelExt = wma_ext_channel(*context.audio, channel);
    if (!wma_ext(*context.audio).fex || channelExt.fexGainIndex == nullptr || channelExt.fexGain == nullptr)
        return kWmaBadData;
    WmaFexState& fex = *wma_ext(*context.audio).fex;
    // An uncoded band reads no bits and leaves both first flags and the running index alone, so
    // the next coded band still counts as the first.
    if (coded == 0) {
        channelExt.fexGainIndex[band] = 0;
        channelExt.fexGain[band] = WmaFraction{0, 0};
        return kWmaOk;
    }
    const bool f = fex.firstGainOfTile != 0;
    const bool c = fex.firstBandOfChannel != 0;
    // Only the gain that is first in both tile and channel is absolute. If it is 41 and the
    // channel ends at 39, the next channel's first gain is coded against 41, which savedGainIndex
    // keeps, and later bands against the gain read before them.
    fex.gainDifferential = (f && c) ? 0 : 1;
    if (c && !f) fex.gainIndex = fex.savedGainIndex;
    int32_t index = 0;
    const int32_t rc = wma_read_fex_gain(context, &channelExt.fexGain[band], &index);
    if (rc != kWmaOk) return rc;
    channelExt.fexGainIndex[band] = index;
    if (f && c) fex.savedGainIndex = fex.gainIndex;
    // The flags are cleared only after a successful read of a coded gain.
    fex.firstGainOfTile = 0;
    fex.firstBandOfChannel = 0;
    return kWmaOk;
}

// At 44100 Hz, k = 3 gives 22050 - 3000 - 499 = 18551.
int32_t wma_fex_end_frequency(const WmaAudioObject& audio, int32_t k) {
    return audio.sampleRate / 2 - 1000 * k - 499;
}

// Splits the span from 4000 Hz to half the rate into m equal cells and returns the rounded centre
// of cell a. At 44100 Hz with m = 128, index 0 gives 4000 + 18179 / 256 = 4071. With at least as
// many cells as whole frequencies, the index counts single Hz.
int32_t wma_fex_index_frequency(const WmaAudioObject& audio, int32_t a, int32_t m) {
    const int32_t n = audio.sampleRate / 2;
    if (m >= n - 3999) return 4000 + a;
    if (m <= 0) return 4000;
    const int64_t num = (2 * static_cast<int64_t>(a) + 1) * (n - 3999) + m;
    return static_cast<int32_t>(4000 + num / (2 * static_cast<int64_t>(m)));
}

// For kinds 1 to 3 the count grows with w as a share of half the rate, with a floor of 2. At 44100
// Hz, kind 2 gives 300 * 2000 / 22050 = 27 for w = 2000, and 2 for w = 100.
int32_t wma_fex_step_count(const WmaAudioObject& audio, int32_t kind, int32_t w) {
    if (kind == 0) return 1;
    if (kind < 1 || kind > 3) return 2;
    const int32_t n = audio.sampleRate / 2;
    if (n <= 0) return 2;
    const int64_t h = 150 * static_cast<int64_t>(kind);
    return static_cast<int32_t>(std::max<int64_t>(2, h * w / n));
}

}  // namespace codecpack::wma
