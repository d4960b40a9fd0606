// Huffman tables and spectral decoding on handcrafted bits: every codebook decodes its own codeword
// list, sign and escape handling, band layout of short windows and pulse data.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "AacCodewordLists.h"
#include "AacDecoder.h"
#include "AacTables.h"
#include "BitWriter.h"
#include "HuffmanBooks.h"
#include "decoder_api.h"

using namespace codecpack::aac;
using aac_codewords::Codeword;
using aac_test::BitWriter;
using aac_test::spectralBook;
using aac_test::SpectralBook;

namespace {

std::vector<int> valuesOf(const SpectralBook& b, int index) {
    std::vector<int> v(b.dim);
    for (int i = b.dim - 1; i >= 0; --i) {
        v[i] = index % b.mod - b.off;
        index /= b.mod;
    }
    return v;
}

// A decoder record with one long-window channel whose bands 0.. use the given codebook.
struct SpectralFixture {
    std::unique_ptr<AacDecoder> d = std::make_unique<AacDecoder>();
    std::vector<int32_t> out = std::vector<int32_t>(1024);
    SpectralFixture(int rateIndex, int maxSfb, int cb, uint8_t windowSequence = kOnlyLong) {
        d->rate_index = rateIndex;
        AacIcsInfo& ics = d->ch[0].ics;
        ics.window_sequence = windowSequence;
        ics.max_sfb = static_cast<uint8_t>(maxSfb);
        ics.num_window_groups = 1;
        ics.window_group_length[0] = windowSequence == kEightShort ? 8 : 1;
        std::memset(d->ch[0].sect_cb, cb, sizeof(d->ch[0].sect_cb));
    }
    int32_t decode(const std::vector<uint8_t>& bytes) {
        d->reader.init(bytes.data(), static_cast<int32_t>(bytes.size()));
        return aac_decode_spectral_data(d.get(), 0, out.data());
    }
};

// Writes one codeword of `b` for the values at `v` plus the sign bits and escapes it needs.
void writeValues(BitWriter& w, const SpectralBook& b, const int* v) {
    aac_test::writeSpectralValues(w, b.number, v);
}

TEST(AacHuffman, EveryCodebookDecodesItsOwnCodewordList) {
    for (int cb = 1; cb <= 11; ++cb) {
        const SpectralBook& b = spectralBook(cb);
        SCOPED_TRACE(b.number);
        // Every codeword once, in index order, as consecutive values of the spectrum (44.1 kHz,
        // enough bands for the largest book's values), then a marker to check exact consumption.
        std::vector<int> expected;
        for (const Codeword& cw : b.codes) {
            auto v = valuesOf(b, cw.index);
            // Unsigned books: alternate signs so sign bits are exercised; 16 in book 11 decodes as 16.
            for (size_t i = 0; i < v.size(); ++i) {
                if (b.off == 0 && ((cw.index + i) & 1)) v[i] = -v[i];
            }
            expected.insert(expected.end(), v.begin(), v.end());
        }
        ASSERT_LE(expected.size(), 1024u);
        const int rate = 4;
        int bands = 0;
        while (kSwbLong[rate][bands] < expected.size()) ++bands;
        expected.resize(kSwbLong[rate][bands], 0);
        BitWriter w;
        for (size_t k = 0; k < expected.size(); k += b.dim) writeValues(w, b, &expected[k]);
        const size_t bits = w.bitCount();
        w.put(0x5A5, 12);
        SpectralFixture f(rate, bands, b.number);
        ASSERT_EQ(f.decode(w.bytes()), DEC_OK);
        EXPECT_EQ(f.d->reader.bitsConsumed(), static_cast<int64_t>(bits));
        EXPECT_EQ(f.d->reader.getbits(12), 0x5A5u);
        for (size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(f.out[k], expected[k]) << "value " << k;
        for (size_t k = expected.size(); k < 1024; ++k) ASSERT_EQ(f.out[k], 0);
    }
}

TEST(AacHuffman, ScalefactorCodewordsAndExamples) {
    // Every codeword of the list gives index - 60 and consumes exactly its length.
    for (const Codeword& cw : aac_codewords::kScalefactor) {
        BitWriter w;
        w.put(cw.bits, cw.length);
        w.put(1, 1);
        AacBitReader br;
        br.init(w.bytes().data(), static_cast<int32_t>(w.bytes().size()));
        EXPECT_EQ(aac_decode_scalefactor_diff(br), cw.index - aac_codewords::kScalefactorOffset);
        EXPECT_EQ(br.bitsConsumed(), cw.length);
    }
    struct Case {
        uint32_t bits;
        int length;
        int diff;
    };
    for (const Case& c : {Case{0b0, 1, 0}, Case{0b100, 3, -1}, Case{0b1010, 4, 1}, Case{0b1011, 4, -2}}) {
        BitWriter w;
        w.put(c.bits, c.length);
        AacBitReader br;
        br.init(w.bytes().data(), static_cast<int32_t>(w.bytes().size()));
        EXPECT_EQ(aac_decode_scalefactor_diff(br), c.diff);
        EXPECT_EQ(br.bitsConsumed(), c.length);
    }
}

// Book 11 pair (16, 0) then the escape bits; decoded magnitude of the first value.
int32_t decodeEscape(uint32_t escapeBits, int escapeLength, int32_t* result) {
    const SpectralBook& b = spectralBook(11);
    BitWriter w;
    const Codeword& cw = b.codes[16 * b.mod + 0];
    w.put(cw.bits, cw.length);
    w.putBit(0);  // sign of 16: positive
    w.put(escapeBits, escapeLength);
    // The rest of the band (3 more pairs at 44.1 kHz band 0 of width 4... 1 more pair) is zeros.
    const Codeword& zero = b.codes[0];
    w.put(zero.bits, zero.length);
    SpectralFixture f(4, 1, 11);
    const int32_t r = f.decode(w.bytes());
    *result = f.out[0];
    return r;
}

TEST(AacHuffman, EscapeSequences) {
    int32_t v = 0;
    ASSERT_EQ(decodeEscape(0b0'0000, 5, &v), DEC_OK);
    EXPECT_EQ(v, 16);
    ASSERT_EQ(decodeEscape(0b110'000001, 9, &v), DEC_OK);
    EXPECT_EQ(v, 65);
    ASSERT_EQ(decodeEscape(0b11111111'0'111111111111, 21, &v), DEC_OK);
    EXPECT_EQ(v, 8191);
    // Nine ones cannot occur in a valid stream: the element is refused instead of reading on.
    EXPECT_EQ(decodeEscape(0b111111111'0, 10, &v), AAC_ERR_FRAME);
}

TEST(AacHuffman, ReservedCodebookBandsAreZeroAndConsumeNothing) {
    for (int cb : {0, 12, 13, 14, 15}) {
        std::vector<uint8_t> bytes(16, 0xFF);
        SpectralFixture f(4, 10, cb);
        std::fill(f.out.begin(), f.out.end(), 7);
        ASSERT_EQ(f.decode(bytes), DEC_OK);
        EXPECT_EQ(f.d->reader.bitsConsumed(), 0);
        for (int32_t x : f.out) ASSERT_EQ(x, 0);
    }
}

TEST(AacHuffman, ShortWindowsInterleaveGroupsAndWindows) {
    // Two groups (3 + 5 windows), max_sfb 2 at 48 kHz (short bands of 4), codebook 5 (signed pairs).
    SpectralFixture f(3, 2, 5, kEightShort);
    AacIcsInfo& ics = f.d->ch[0].ics;
    ics.num_window_groups = 2;
    ics.window_group_length[0] = 3;
    ics.window_group_length[1] = 5;
    const SpectralBook& b = spectralBook(5);
    BitWriter w;
    // In bitstream order: group, band, window, value; the value written encodes its own position.
    std::vector<int32_t> expected(1024, 0);
    int window = 0;
    int counter = 0;
    for (int g = 0; g < 2; ++g) {
        for (int sfb = 0; sfb < 2; ++sfb) {
            for (int wi = 0; wi < ics.window_group_length[g]; ++wi) {
                for (int k = 0; k < 4; k += 2) {
                    int v[2] = {counter % 9 - 4, (counter + 3) % 9 - 4};
                    ++counter;
                    writeValues(w, b, v);
                    expected[128 * (window + wi) + 4 * sfb + k] = v[0];
                    expected[128 * (window + wi) + 4 * sfb + k + 1] = v[1];
                }
            }
        }
        window += ics.window_group_length[g];
    }
    ASSERT_EQ(f.decode(w.bytes()), DEC_OK);
    EXPECT_EQ(f.d->reader.bitsConsumed(), static_cast<int64_t>(w.bitCount()));
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(f.out[k], expected[k]) << k;
}

TEST(AacHuffman, PulseDataAddsAwayFromZeroAndRefusesPositionsPastTheFrame) {
    // Band 0 of codebook 1 holds (1, 0, -1, 0); pulses at 0, 1 and 2.
    const SpectralBook& b = spectralBook(1);
    BitWriter w;
    int v[4] = {1, 0, -1, 0};
    writeValues(w, b, v);
    SpectralFixture f(4, 1, 1);
    AacPulseData& p = f.d->ch[0].pulse;
    p.present = 1;
    p.number_pulse = 2;
    p.pulse_start_sfb = 0;
    p.pulse_offset[0] = 0;
    p.pulse_amp[0] = 3;
    p.pulse_offset[1] = 1;
    p.pulse_amp[1] = 2;
    p.pulse_offset[2] = 1;
    p.pulse_amp[2] = 5;
    ASSERT_EQ(f.decode(w.bytes()), DEC_OK);
    EXPECT_EQ(f.out[0], 4);
    EXPECT_EQ(f.out[1], -2);  // a pulse on a zero value makes it negative
    EXPECT_EQ(f.out[2], -6);

    // 44.1 kHz band 48 starts at 928: pulses 31 + 31 + 31 + 2 apart end at 1023, one more is past it.
    SpectralFixture far(4, 1, 1);
    ASSERT_EQ(kSwbLong[4][48], 928);
    AacPulseData& q = far.d->ch[0].pulse;
    q.present = 1;
    q.number_pulse = 3;
    q.pulse_start_sfb = 48;
    q.pulse_offset[0] = q.pulse_offset[1] = q.pulse_offset[2] = 31;
    q.pulse_offset[3] = 2;
    EXPECT_EQ(far.decode(w.bytes()), DEC_OK);
    q.pulse_offset[3] = 3;
    EXPECT_EQ(far.decode(w.bytes()), AAC_ERR_FRAME);
}

TEST(AacBitReaderTest, ReadsPastTheEndAsZerosAndCountsTheOverrun) {
    const uint8_t bytes[3] = {0xAB, 0xCD, 0xEF};
    AacBitReader br;
    br.init(bytes, 3);
    EXPECT_EQ(br.peekbits(32), 0xABCDEF00u);
    EXPECT_EQ(br.getbits(20), 0xABCDEu);
    EXPECT_FALSE(br.overrun());
    EXPECT_EQ(br.bytesConsumed(), 3);
    EXPECT_EQ(br.getbits(4), 0xFu);
    EXPECT_FALSE(br.overrun());
    EXPECT_EQ(br.getbits(8), 0u);
    EXPECT_TRUE(br.overrun());
}

}  // namespace
