// Layer III, first half: side information, the bit reservoir, scale factors, band exponents, Huffman
// decoding of the spectral values and their requantisation to 25 fraction bits.
#include "MpaLayer3.h"

#include <bit>
#include <cstring>

#include "MpaBitReader.h"
#include "MpaHuffman.h"
#include "MpaTables.h"
#include "fixed_point.h"

namespace codecpack::mpeg {
namespace {

constexpr uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
// 2^(k/4), 30 fraction bits.
constexpr int32_t kQuarterSteps[4] = {0x40000000, 0x4C1BF828, 0x5A827998, 0x6BA27E64};

bool midSide(const MpaFrameHeader& h) { return h.mode == kModeJointStereo && (h.modeExtension & 2); }
bool intensity(const MpaFrameHeader& h) { return h.mode == kModeJointStereo && (h.modeExtension & 1); }

int32_t readSideInfo(MpaDecoderState* st, MpaBitReader& br) {
    const MpaFrameHeader& h = st->header;
    bool lsf = h.version != 0;
    int32_t nch = h.channels;
    st->main_data_begin = static_cast<int32_t>(br.read(lsf ? 8 : 9));
    br.skip(lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
    if (!lsf) {
        for (int32_t ch = 0; ch < nch; ++ch)
            for (int i = 0; i < 4; ++i) st->scfsi[ch][i] = static_cast<uint8_t>(br.read(1));
    }
    for (int32_t gr = 0; gr < st->granules; ++gr) {
        for (int32_t ch = 0; ch < nch; ++ch) {
            MpaGranuleInfo& g = st->granule[gr][ch];
            g.part2_3_length = static_cast<int32_t>(br.read(12));
            g.big_values = static_cast<int32_t>(br.read(9));
            g.global_gain = static_cast<int32_t>(br.read(8));
            g.scalefac_compress = static_cast<int32_t>(br.read(lsf ? 9 : 4));
            g.window_switching_flag = static_cast<int32_t>(br.read(1));
            if (g.window_switching_flag) {
                g.block_type = static_cast<int32_t>(br.read(2));
                g.mixed_block_flag = static_cast<int32_t>(br.read(1));
                g.table_select[0] = static_cast<int32_t>(br.read(5));
                g.table_select[1] = static_cast<int32_t>(br.read(5));
                g.table_select[2] = 0;
                for (int w = 0; w < 3; ++w) g.subblock_gain[w] = static_cast<int32_t>(br.read(3));
                g.region0_count = (g.block_type == 2 && !g.mixed_block_flag) ? 8 : 7;
                g.region1_count = 36;
                if (g.block_type == 0) {
                    // Window switching with a normal block type: nothing of this granule is usable.
                    g.part2_3_length = 0;
                    g.big_values = 0;
                    g.scalefac_compress = 0;
                }
            } else {
                g.block_type = 0;
                g.mixed_block_flag = 0;
                for (int r = 0; r < 3; ++r) g.table_select[r] = static_cast<int32_t>(br.read(5));
                for (int w = 0; w < 3; ++w) g.subblock_gain[w] = 0;
                g.region0_count = static_cast<int32_t>(br.read(4));
                g.region1_count = static_cast<int32_t>(br.read(3));
            }
            g.preflag = lsf ? 0 : static_cast<int32_t>(br.read(1));
            g.scalefac_scale = static_cast<int32_t>(br.read(1));
            g.count1table_select = static_cast<int32_t>(br.read(1));
        }
    }
    return 0;
}

uint32_t readScaleFactorsMpeg1(MpaDecoderState* st, int32_t gr, int32_t ch, MpaBitReader& br) {
    MpaGranuleInfo& g = st->granule[gr][ch];
    int slen1 = kSlen[g.scalefac_compress * 2];
    int slen2 = kSlen[g.scalefac_compress * 2 + 1];
    uint32_t start = br.consumed();
    uint8_t* sf = g.scalefac;
    std::memset(sf, 0, sizeof g.scalefac);
    if (g.block_type == 2) {
        int i = 0;
        int n1 = g.mixed_block_flag ? 17 : 18;
        for (int k = 0; k < n1; ++k) sf[i++] = static_cast<uint8_t>(br.read(slen1));
        for (int k = 0; k < 18; ++k) sf[i++] = static_cast<uint8_t>(br.read(slen2));
    } else {
        static constexpr int kGroups[5] = {0, 6, 11, 16, 21};
        for (int grp = 0; grp < 4; ++grp) {
            int slen = grp < 2 ? slen1 : slen2;
            for (int b = kGroups[grp]; b < kGroups[grp + 1]; ++b) {
                if (gr == 1 && st->scfsi[ch][grp])
                    sf[b] = st->granule[0][ch].scalefac[b];
                else
                    sf[b] = static_cast<uint8_t>(br.read(slen));
            }
        }
    }
    return br.consumed() - start;
}

uint32_t readScaleFactorsLsf(MpaDecoderState* st, int32_t ch, MpaBitReader& br) {
    MpaGranuleInfo& g = st->granule[0][ch];
    int32_t sfc = g.scalefac_compress;
    int slen[4] = {0, 0, 0, 0};
    int kase;
    bool intensityChannel = ch == 1 && intensity(st->header);
    if (!intensityChannel) {
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5;
            slen[1] = (sfc >> 4) % 5;
            slen[2] = (sfc & 15) >> 2;
            slen[3] = sfc & 3;
            kase = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5;
            slen[1] = (sfc >> 2) % 5;
            slen[2] = sfc & 3;
            kase = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            kase = 2;
            g.preflag = 1;
        }
    } else {
        int32_t isc = sfc >> 1;
        if (isc < 180) {
            slen[0] = isc / 36;
            slen[1] = (isc % 36) / 6;
            slen[2] = (isc % 36) % 6;
            kase = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen[0] = (isc % 64) >> 4;
            slen[1] = (isc % 16) >> 2;
            slen[2] = isc % 4;
            kase = 4;
        } else {
            isc -= 244;
            slen[0] = isc / 3;
            slen[1] = isc % 3;
            kase = 5;
        }
    }
    int kind = g.block_type != 2 ? 0 : g.mixed_block_flag ? 2 : 1;
    const uint8_t* counts = &kLsfBandCounts[(kase * 3 + kind) * 4];
    uint32_t start = br.consumed();
    std::memset(g.scalefac, 0, sizeof g.scalefac);
    std::memset(g.illegalPosition, 0, sizeof g.illegalPosition);
    int i = 0;
    for (int p = 0; p < 4; ++p) {
        uint32_t largest = (1u << slen[p]) - 1;
        for (int k = 0; k < counts[p] && i < 39; ++k, ++i) {
            uint32_t v = br.read(slen[p]);
            g.scalefac[i] = static_cast<uint8_t>(v);
            if (intensityChannel && v == largest) g.illegalPosition[i] = 1;
        }
    }
    return br.consumed() - start;
}

// Exponent of every band of the granule, in quarter steps of 2.
void bandExponents(const MpaFrameHeader& h, const MpaGranuleInfo& g, int32_t bands, int32_t* exps) {
    // All layer III spectra carry the factor sqrt(2) (two quarter steps) except the M and S values of
    // mid/side frames, whose sum and difference give it. A mode extension in a frame that is not joint
    // stereo means nothing and must not change the level.
    int32_t base = g.global_gain - 210 + (midSide(h) ? 0 : 2);
    int shift = g.scalefac_scale ? 2 : 1;
    int32_t longBands = g.block_type != 2 ? 22 : g.mixed_block_flag ? kBands[h.rateIndex].mixedLongBands : 0;
    if (longBands > bands) longBands = bands;
    for (int32_t i = 0; i < longBands; ++i) {
        int32_t s = g.scalefac[i] + (g.preflag ? kPretab[i] : 0);
        exps[i] = base - shl32(s, shift);
    }
    for (int32_t i = longBands; i < bands; ++i) {
        int32_t w = (i - longBands) % 3;
        exps[i] = base - 8 * g.subblock_gain[w] - shl32(g.scalefac[i], shift);
    }
}

inline int32_t requantise(uint32_t x, int32_t e) {
    uint32_t te = kPow43[x];
    int32_t m = static_cast<int32_t>(te >> 5);
    int32_t b = static_cast<int32_t>(te & 31) + (e >> 2) - 3;
    int32_t v;
    if (b < 0) {
        int32_t s = -b;
        v = s >= 32 ? 0 : static_cast<int32_t>((static_cast<int64_t>(m) + (int64_t{1} << (s - 1))) >> s);
    } else if (b < 5) {
        v = shl32(m, b);
    } else {
        return INT32_MAX;
    }
    int32_t r = e & 3;
    if (r) v = sat32Symmetric((static_cast<int64_t>(v) * kQuarterSteps[r]) >> 30);
    return v;
}

// requantise(x, e) for x = 0..15 of every band exponent a stream can reach that leaves any of them
// non-zero, and their negatives at x + 16: a band's values, with their signs, are then one table read
// each. Below the first row all of them are 0.
constexpr int kRowLength = 32;
void fillRequantRow(int32_t e, int32_t* row) {
    for (uint32_t x = 0; x < 16; ++x) {
        row[x] = x ? requantise(x, e) : 0;
        row[16 + x] = -row[x];
    }
}

struct RequantRows {
    static constexpr int32_t kFirst = -128;
    static constexpr int32_t kLast = 47;  // global_gain 255 without scale factors
    int32_t rows[kLast - kFirst + 1][kRowLength];
    RequantRows() {
        for (int32_t e = kFirst; e <= kLast; ++e) fillRequantRow(e, rows[e - kFirst]);
    }
};

const RequantRows& requantRows() {
    static const RequantRows r;
    return r;
}

// The row of a band exponent; exponents outside the table's rows are computed into `spare`.
const int32_t* requantRow(int32_t e, int32_t* spare) {
    if (e >= RequantRows::kFirst && e <= RequantRows::kLast)
        return requantRows().rows[e - RequantRows::kFirst];
    fillRequantRow(e, spare);
    return spare;
}

// Whole value pairs and count1 quadruples from one lookup of the next kPeekBits bits: the code and the
// sign bits behind it taken together, so that the bit window moves once per pair and the walk of the
// multi-level lookup and the separate sign reads leave the chain each pair waits on. An entry holds
// the bits used (1..kPeekBits) in bits 0-3; a pair entry then x with its sign above it in bits 6-10 and
// y with its sign in bits 11-15, each the index of its value in a requantisation row, bits 4 and 5 clear
// so that the entry as it stands is the count of a 64-bit shift, or, with kEscape (bit 5) set, for a
// pair that holds an escape value of a table with linbits, the code's x and y alone in bits 6-9 and
// 11-14 (its escape bits and signs follow the code); a quadruple entry its flags in bits 6-9 and the
// sign of each value in bits 10-13, bits 4 and 5 clear as in a pair entry. A
// pair entry of 0 sends the pair the long way: its code or its signs run past the peeked bits. Every
// quadruple fits, codes and signs being at most 6 + 4 bits.
struct WholeCodeTables {
    static constexpr int kPeekBits = 10;
    static constexpr uint32_t kSize = 1u << kPeekBits;
    static constexpr uint32_t kEscape = 1u << 5;
    // One table per lookup array, with and without escapes (tables 16 to 31 share two arrays).
    uint16_t pairs[32][kSize];
    uint16_t quads[2][kSize];
    const uint16_t* byTable[32];
    // A quadruple of one band from its flags and signs (bits 6-13 of its entry): value k is
    // ((v & keep[k]) ^ negate[k]) - negate[k] of the band's requantised 1, four lanes at once.
    using Lanes = int32_t __attribute__((vector_size(16)));
    struct QuadMasks {
        Lanes keep;
        Lanes negate;
    };
    QuadMasks quadMasks[256];

    // The bits `bits` would decode to through `table`, walked as the decoder walks it.
    struct Peeked {
        uint64_t bits;
        uint32_t used = 0;
        uint32_t peek(int n) const { return n == 0 ? 0 : static_cast<uint32_t>((bits << used) >> (64 - n)); }
        void skip(uint32_t n) { used += n; }
    };
    static uint32_t bitAt(uint32_t index, uint32_t at) { return (index >> (kPeekBits - 1 - at)) & 1; }

    static void buildPairs(const MpaHuffDesc& d, bool escapes, uint16_t* out) {
        for (uint32_t index = 0; index < kSize; ++index) {
            Peeked br{static_cast<uint64_t>(index) << (64 - kPeekBits)};
            const uint32_t sym = mpaHuffDecode(d.code, d.firstBits, br);
            const uint32_t x = sym & 15, y = (sym >> 4) & 15;
            const uint32_t signs = (x != 0) + (y != 0);
            out[index] = 0;
            if (escapes && (x == 15 || y == 15)) {
                // The code alone: escape bits come between it and the signs.
                if (br.used <= kPeekBits)
                    out[index] = static_cast<uint16_t>(br.used | kEscape | x << 6 | y << 11);
                continue;
            }
            if (br.used + signs > kPeekBits) continue;
            const uint32_t signX = x != 0 ? bitAt(index, br.used) : 0;
            const uint32_t signY = y != 0 ? bitAt(index, br.used + (x != 0)) : 0;
            out[index] =
                static_cast<uint16_t>((br.used + signs) | (x | signX << 4) << 6 | (y | signY << 4) << 11);
        }
    }

    static void buildQuads(const uint16_t* code, uint16_t* out) {
        for (uint32_t index = 0; index < kSize; ++index) {
            Peeked br{static_cast<uint64_t>(index) << (64 - kPeekBits)};
            const uint32_t flags = mpaHuffDecode(code, 4, br);
            uint32_t signs = 0, at = br.used;
            for (uint32_t k = 0; k < 4; ++k)
                if (flags & (1u << k)) signs |= bitAt(index, at++) << k;
            out[index] = static_cast<uint16_t>(at | flags << 6 | signs << 10);
        }
    }

    WholeCodeTables() {
        const uint16_t* arrays[32] = {};
        bool arrayEscapes[32] = {};
        int32_t used = 0;
        for (int32_t t = 0; t < 32; ++t) {
            byTable[t] = nullptr;
            const MpaHuffDesc& d = kHuffBig[t];
            if (!d.code || d.firstBits == 0) continue;
            int32_t slot = 0;
            while (slot < used && (arrays[slot] != d.code || arrayEscapes[slot] != (d.linbits != 0))) ++slot;
            if (slot == used) {
                arrays[used] = d.code;
                arrayEscapes[used] = d.linbits != 0;
                buildPairs(d, d.linbits != 0, pairs[used++]);
            }
            byTable[t] = pairs[slot];
        }
        buildQuads(kHuffCount1A, quads[0]);
        buildQuads(kHuffCount1B, quads[1]);
        for (uint32_t flagsAndSigns = 0; flagsAndSigns < 256; ++flagsAndSigns)
            for (uint32_t k = 0; k < 4; ++k) {
                const bool set = (flagsAndSigns >> k) & 1;
                quadMasks[flagsAndSigns].keep[k] = set ? -1 : 0;
                quadMasks[flagsAndSigns].negate[k] = set && ((flagsAndSigns >> (4 + k)) & 1) ? -1 : 0;
            }
    }
};

const WholeCodeTables& wholeCodes() {
    static const WholeCodeTables t;
    return t;
}

// v with its sign bit s (0 or 1) applied.
inline int32_t withSign(int32_t v, uint32_t s) {
    const int32_t m = -static_cast<int32_t>(s);
    return (v ^ m) - m;
}

// The band the decoding has reached and the requantisation row of its exponent. Not copied: `row` may
// point into `spare`.
struct BandCursor {
    const uint8_t* widths;
    const int32_t* exps;
    int32_t bands;
    int32_t band = 0;
    int32_t end;  // where the band ends
    int32_t e;
    const int32_t* row;
    int32_t spare[kRowLength];

    BandCursor(const uint8_t* w, const int32_t* x, int32_t n)
        : widths(w), exps(x), bands(n), end(w[0]), e(x[0]) {
        row = requantRow(e, spare);
    }
    BandCursor(const BandCursor&) = delete;
    BandCursor& operator=(const BandCursor&) = delete;
    // Moves to the band that holds position p (the last band when p lies beyond it).
    void reach(int32_t p) {
        if (p >= end && band + 1 < bands) [[unlikely]]
            advance(p);
    }
    void advance(int32_t p) {
        do end += widths[++band];
        while (p >= end && band + 1 < bands);
        if (exps[band] != e) {
            e = exps[band];
            row = requantRow(e, spare);
        }
    }
};

// The count1 quadruples from `pos` while part 3 lasts (up to bit `endBit`) and whole quadruples fit
// in the granule; returns where the last quadruple that ended within part 3 stops. The values go
// straight into place: a quadruple that ends beyond part 3 is left for the caller to clear. Apart
// from the caller's window, so that the loop keeps its bits in registers.
int32_t decodeQuadruples(MpaBitWindow& window, uint32_t endBit, const uint16_t* quads, int32_t pos,
                         BandCursor& cursor, int32_t* xr) {
    MpaBitWindow br = window;
    const WholeCodeTables::QuadMasks* masks = wholeCodes().quadMasks;
    int32_t bandEnd = cursor.end;
    int32_t one = cursor.row[1];
    while (pos + 4 <= 576 && br.consumed() < endBit) {
        br.fill();
        const uint32_t f = quads[br.peek(WholeCodeTables::kPeekBits)];
        int32_t* v = xr + pos;
        if (pos + 4 > bandEnd) [[unlikely]] {
            cursor.reach(pos);
            bandEnd = cursor.end;
            one = cursor.row[1];
        }
        if (pos + 4 <= bandEnd) [[likely]] {
            // All four in the current band: each set flag took the next sign bit.
            br.skipEntry(f);
            const WholeCodeTables::QuadMasks& m = masks[f >> 6];
            const WholeCodeTables::Lanes values = ((one & m.keep) ^ m.negate) - m.negate;
            std::memcpy(v, &values, sizeof values);
        } else if (((f >> 6) & 15) == 0) {
            br.skipEntry(f);
            v[0] = v[1] = v[2] = v[3] = 0;
        } else {
            // Across the end of a band: value by value, each set flag's sign read after its code.
            // The code alone: the bits taken less a sign bit per set flag.
            const uint32_t flags = (f >> 6) & 15;
            br.skip((f & 15) - static_cast<uint32_t>(std::popcount(flags)));
            for (int k = 0; k < 4; ++k) {
                v[k] = 0;
                if (!(flags & (1u << k))) continue;
                cursor.reach(pos + k);
                v[k] = withSign(cursor.row[1], br.read(1));
            }
            bandEnd = cursor.end;
            one = cursor.row[1];
        }
        if (br.consumed() > endBit) break;
        pos += 4;
    }
    window = br;
    return pos;
}

// Decodes part 3 of one granule and channel; returns the non-zero bound, or -1 to refuse the frame.
int32_t decodeSpectrum(const MpaGranuleInfo& g, MpaBitWindow br, uint32_t part3, const uint8_t* widths,
                       int32_t bands, const int32_t* exps, int32_t* xr) {
    const uint32_t start = br.consumed();
    int32_t r0 = 0, r1 = 0;
    {
        int32_t b = 0;
        for (int32_t k = 0; k <= g.region0_count && b < bands; ++k) r0 += widths[b++];
        r1 = r0;
        for (int32_t k = 0; k <= g.region1_count && b < bands; ++k) r1 += widths[b++];
    }
    int32_t bigEnd = 2 * g.big_values;
    if (bigEnd > 576) return -1;
    const WholeCodeTables& codes = wholeCodes();
    int32_t pos = 0;
    BandCursor cursor(widths, exps, bands);
    while (pos < bigEnd) {
        int32_t region = pos < r0 ? 0 : pos < r1 ? 1 : 2;
        int32_t regionEnd = region == 0 ? r0 : region == 1 ? r1 : 576;
        if (regionEnd > bigEnd) regionEnd = bigEnd;
        const MpaHuffDesc& d = kHuffBig[g.table_select[region]];
        if (!d.code) return -1;
        if (d.firstBits == 0) {
            std::memset(xr + pos, 0, sizeof(int32_t) * static_cast<size_t>(regionEnd - pos));
            pos = regionEnd;
            continue;
        }
        const uint16_t* code = d.code;
        const int firstBits = d.firstBits;
        const int linbits = d.linbits;
        const uint16_t* whole = codes.byTable[g.table_select[region]];
        while (pos < regionEnd) {
            cursor.reach(pos);
            const int32_t bandEnd = cursor.end;
            const int32_t* row = cursor.row;
            // Band widths are even, so a pair never straddles a band's end.
            const int32_t segmentEnd = bandEnd > pos && bandEnd < regionEnd ? bandEnd : regionEnd;
            if (linbits == 0) {
                const auto pairAt = [&](int32_t p) {
                    const uint32_t f = whole[br.peek(WholeCodeTables::kPeekBits)];
                    if (f != 0) [[likely]] {
                        br.skipEntry(f);
                        xr[p] = row[(f >> 6) & 31];
                        xr[p + 1] = row[f >> 11];
                        return;
                    }
                    const uint32_t sym = mpaHuffDecode(code, firstBits, br);
                    const uint32_t x = sym & 15, y = (sym >> 4) & 15;
                    // The sign bits follow the pair: x's first when both are non-zero.
                    const uint32_t hasX = x != 0, hasY = y != 0;
                    const uint32_t signs = br.peek(2);
                    br.skip(hasX + hasY);
                    xr[p] = withSign(row[x], (signs >> 1) & hasX);
                    xr[p + 1] = withSign(row[y], (signs >> (1 - hasX)) & 1 & hasY);
                };
                // A pair of these tables takes at most 19 + 2 bits, so the 56 a fill leaves hold two.
                for (; pos < segmentEnd; pos += 2) {
                    br.fill();
                    pairAt(pos);
                    if (pos + 2 >= segmentEnd) continue;
                    pos += 2;
                    pairAt(pos);
                }
            } else {
                for (; pos < segmentEnd; pos += 2) {
                    br.fill();
                    const uint32_t f = whole[br.peek(WholeCodeTables::kPeekBits)];
                    if (f != 0 && !(f & WholeCodeTables::kEscape)) {
                        br.skipEntry(f);
                        xr[pos] = row[(f >> 6) & 31];
                        xr[pos + 1] = row[f >> 11];
                        continue;
                    }
                    uint32_t x, y;
                    if (f != 0) {
                        br.skip(f & 15);
                        x = (f >> 6) & 15;
                        y = (f >> 11) & 15;
                    } else {
                        const uint32_t sym = mpaHuffDecode(code, firstBits, br);
                        x = sym & 15;
                        y = (sym >> 4) & 15;
                    }
                    // x's escape bits and sign, then y's, without a branch on the values: no escape
                    // reads no bits, a zero no sign (peek(0) is 0), and row[0] is 0.
                    const int escapeX = x == 15 ? linbits : 0;
                    x += br.peek(escapeX);
                    br.skip(static_cast<uint32_t>(escapeX));
                    const uint32_t hasX = x != 0, signX = br.peek(1) & hasX;
                    br.skip(hasX);
                    const int escapeY = y == 15 ? linbits : 0;
                    y += br.peek(escapeY);
                    br.skip(static_cast<uint32_t>(escapeY));
                    const uint32_t hasY = y != 0, signY = br.peek(1) & hasY;
                    br.skip(hasY);
                    xr[pos] = withSign(x < 16 ? row[x] : requantise(x, cursor.e), signX);
                    xr[pos + 1] = withSign(y < 16 ? row[y] : requantise(y, cursor.e), signY);
                }
            }
        }
    }
    if (br.consumed() - start > part3 && pos > 0) {
        // The last pair ran past this granule's bits: it belongs to nobody.
        pos -= 2;
        xr[pos] = xr[pos + 1] = 0;
    }
    pos = decodeQuadruples(br, start + part3, codes.quads[g.count1table_select ? 1 : 0], pos, cursor, xr);
    if (pos < 576) std::memset(xr + pos, 0, sizeof(int32_t) * static_cast<size_t>(576 - pos));
    while (pos > 0 && xr[pos - 1] == 0) --pos;
    return pos;
}

}  // namespace

int32_t mpaGranuleBands(const MpaFrameHeader& h, const MpaGranuleInfo& g, uint8_t* widths) {
    const MpaBandTable& t = kBands[h.rateIndex];
    if (g.block_type != 2) {
        std::memcpy(widths, t.longWidth, 22);
        return 22;
    }
    int32_t n = 0;
    if (!g.mixed_block_flag) {
        for (int b = 0; b < 13; ++b)
            for (int w = 0; w < 3; ++w) widths[n++] = t.shortWidth[b];
        return n;
    }
    for (int b = 0; b < t.mixedLongBands; ++b) widths[n++] = t.longWidth[b];
    for (int b = 0; b < t.mixedShortBands; ++b)
        for (int w = 0; w < 3; ++w) widths[n++] = t.mixedShortWidth[b];
    return n;
}

int32_t mpaDecodeLayer3(MpaDecoderState* st, MpaInputState* in, const uint8_t* frame,
                        const MpaKernels& kernels) {
    const MpaFrameHeader& h = st->header;
    int32_t nch = h.channels;
    st->sideInfoLength = h.version == 0 ? (nch == 1 ? 17 : 32) : (nch == 1 ? 9 : 17);
    int32_t mainStart = h.headerLength + st->sideInfoLength;
    int32_t mainLength = h.frameLength - mainStart;
    if (mainLength < 0) return -1;
    MpaBitReader side(frame + h.headerLength, st->sideInfoLength);
    readSideInfo(st, side);

    // Bit reservoir: the granules' data begin main_data_begin bytes before this frame's main data.
    const uint8_t* mainData = frame + mainStart;
    int32_t mdb = st->main_data_begin;
    if (in->reservoirFill < mdb || mdb + mainLength > kReservoirBytes) {
        // Not decodable: keep what later frames may refer back to (at most the buffer's size).
        int32_t keep = in->reservoirFill < mdb ? in->reservoirFill : 0;
        if (mainLength >= kReservoirBytes) {
            std::memcpy(in->reservoir, mainData + mainLength - kReservoirBytes, kReservoirBytes);
            in->reservoirFill = kReservoirBytes;
            return -1;
        }
        if (keep + mainLength > kReservoirBytes) keep = kReservoirBytes - mainLength;
        std::memmove(in->reservoir, in->reservoir + in->reservoirFill - keep, static_cast<size_t>(keep));
        std::memcpy(in->reservoir + keep, mainData, static_cast<size_t>(mainLength));
        in->reservoirFill = keep + mainLength;
        return -1;
    }
    std::memmove(in->reservoir, in->reservoir + in->reservoirFill - mdb, static_cast<size_t>(mdb));
    std::memcpy(in->reservoir + mdb, mainData, static_cast<size_t>(mainLength));
    in->reservoirFill = mdb + mainLength;

    MpaBitReader br(in->reservoir, in->reservoirFill);
    uint8_t widths[39];
    int32_t exps[39];
    for (int32_t gr = 0; gr < st->granules; ++gr) {
        for (int32_t ch = 0; ch < nch; ++ch) {
            MpaGranuleInfo& g = st->granule[gr][ch];
            if (g.big_values > 288) return -1;
            uint32_t part2 =
                h.version == 0 ? readScaleFactorsMpeg1(st, gr, ch, br) : readScaleFactorsLsf(st, ch, br);
            if (part2 > static_cast<uint32_t>(g.part2_3_length)) return -1;
            uint32_t part3 = static_cast<uint32_t>(g.part2_3_length) - part2;
            MpaBitWindow part3Start(in->reservoir, static_cast<uint32_t>(in->reservoirFill), br.consumed());
            if (br.skip(part3) < part3) return -1;
            int32_t bands = mpaGranuleBands(h, g, widths);
            bandExponents(h, g, bands, exps);
            int32_t nz = decodeSpectrum(g, part3Start, part3, widths, bands, exps, st->spectrum[ch]);
            if (nz < 0) return -1;
            g.nonZeroBound = nz;
        }
        if (mpaLayer3Hybrid(st, gr, kernels) != 0) return -1;
    }
    return 0;
}

}  // namespace codecpack::mpeg
