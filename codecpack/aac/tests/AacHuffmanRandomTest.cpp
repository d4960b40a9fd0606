// Spectral and scale-factor decoding on random handcrafted channels: every codebook mixed in one
// channel, short and long codewords, escapes up to the 8-ones limit, streams that end exactly at
// the buffer's end and streams cut short (which read as zeros past the end).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "AacCodewordLists.h"
#include "AacDecoder.h"
#include "AacElement.h"
#include "AacKernels.h"
#include "AacTables.h"
#include "BitWriter.h"
#include "HuffmanBooks.h"
#include "VectorLevels.h"
#include "decoder_api.h"

using namespace codecpack::aac;
using aac_codewords::Codeword;
using aac_test::BitWriter;
using aac_test::spectralBook;
using aac_test::SpectralBook;

namespace {

// A value of book cb: mostly small magnitudes (the codewords that fit one lookup), sometimes the
// book's largest, and for book 11 escapes of every prefix length up to 8191.
int32_t randomValue(int cb, std::mt19937& rng) {
    const SpectralBook& b = spectralBook(cb);
    const int largest = b.off != 0 ? b.off : b.mod - 1;
    const int pick = static_cast<int>(rng() % 16);
    int m = 0;
    if (pick < 8) {
        m = static_cast<int>(rng() % 2);
    } else if (pick < 14) {
        m = static_cast<int>(rng() % (largest + 1));
    } else if (cb == 11) {
        const int n = static_cast<int>(rng() % 9);
        m = (1 << (n + 4)) + static_cast<int>(rng() % (1u << (n + 4)));
    } else {
        m = largest;
    }
    return rng() % 2 ? -m : m;
}

// One channel of random bands: codebooks, values in the decoder's layout and the bitstream.
struct RandomChannel {
    std::unique_ptr<AacDecoder> d = std::make_unique<AacDecoder>();
    std::vector<int32_t> expected = std::vector<int32_t>(1024, 0);
    BitWriter bits;

    RandomChannel(uint32_t seed, bool shortWindows) {
        std::mt19937 rng(seed);
        const int rate = 4;  // 44.1 kHz
        d->rate_index = rate;
        AacIcsInfo& ics = d->ch[0].ics;
        ics.window_sequence = shortWindows ? kEightShort : kOnlyLong;
        const uint16_t* edge = shortWindows ? kSwbShort[rate] : kSwbLong[rate];
        const int bands = shortWindows ? kNumSwbShort[rate] : kNumSwbLong[rate];
        ics.max_sfb = static_cast<uint8_t>(bands - static_cast<int>(rng() % 4));
        ics.num_window_groups = 1;
        ics.window_group_length[0] = 1;
        if (shortWindows) {
            // Random grouping of the 8 windows.
            for (int w = 1; w < 8; ++w) {
                if (rng() % 2) {
                    ++ics.window_group_length[ics.num_window_groups - 1];
                } else {
                    ics.window_group_length[ics.num_window_groups++] = 1;
                }
            }
        }
        int window = 0;
        for (int g = 0; g < ics.num_window_groups; ++g) {
            for (int sfb = 0; sfb < ics.max_sfb; ++sfb) {
                // Codebooks 0 and 12..15 carry no values; weigh the spectral ones higher.
                const int cb = rng() % 4 ? 1 + static_cast<int>(rng() % 11) : static_cast<int>(rng() % 16);
                d->ch[0].sect_cb[g * ics.max_sfb + sfb] = static_cast<uint8_t>(cb);
                if (cb < 1 || cb > 11) continue;
                for (int w = 0; w < ics.window_group_length[g]; ++w) {
                    int32_t* at = expected.data() + (shortWindows ? 128 * (window + w) : 0) + edge[sfb];
                    for (int k = 0; k < edge[sfb + 1] - edge[sfb]; k += spectralBook(cb).dim) {
                        for (int i = 0; i < spectralBook(cb).dim; ++i) at[k + i] = randomValue(cb, rng);
                        aac_test::writeSpectralValues(bits, cb, at + k);
                    }
                }
            }
            window += ics.window_group_length[g];
        }
    }

    // Decodes from exactly `bytes` (a heap block of that size, so reads past it are caught).
    int32_t decode(const std::vector<uint8_t>& bytes, std::vector<int32_t>& out) {
        exact_ = std::make_unique<uint8_t[]>(bytes.size());
        if (!bytes.empty()) std::memcpy(exact_.get(), bytes.data(), bytes.size());
        d->reader.init(exact_.get(), static_cast<int32_t>(bytes.size()));
        out.assign(1024, 0x55555555);
        return aac_decode_spectral_data(d.get(), 0, out.data());
    }

private:
    std::unique_ptr<uint8_t[]> exact_;
};

// At every vector level: the plain kernels' decoder finds the next codeword's bits with portable
// shifts, the others with a field extract.
TEST(AacHuffmanRandom, MixedCodebooksDecodeTheValuesWritten) {
    for (codecpack::VectorLevel level : codecpack_test::levelsUpTo(aacBestVectorLevel())) {
        for (bool shortWindows : {false, true}) {
            for (uint32_t seed = 1; seed <= 40; ++seed) {
                SCOPED_TRACE(testing::Message() << "level " << level << ", seed " << seed
                                                << (shortWindows ? " short" : " long"));
                RandomChannel ch(seed, shortWindows);
                ch.d->kernels = &aacKernels(level);
                const size_t written = ch.bits.bitCount();
                ch.bits.put(0x5A5, 12);
                std::vector<int32_t> out;
                ASSERT_EQ(ch.decode(ch.bits.bytes(), out), DEC_OK);
                EXPECT_EQ(ch.d->reader.bitsConsumed(), static_cast<int64_t>(written));
                EXPECT_EQ(ch.d->reader.getbits(12), 0x5A5u);
                EXPECT_FALSE(ch.d->reader.overrun());
                for (int k = 0; k < 1024; ++k) ASSERT_EQ(out[k], ch.expected[k]) << "value " << k;
            }
        }
    }
}

// A channel dequantised as its values are decoded ends where the inverse quantisation stage leaves
// the same channel decoded first: at every vector level, for scale factors with and without a row
// of small magnitudes (up to overflowing ones), and with pulses, which change values after decoding
// and so must wait for the stage. Short windows keep the stage.
struct ScaledDecodeCase {
    const char* name;
    bool shortWindows;
    bool pulses;
    int32_t sfLow, sfHigh;
};

const ScaledDecodeCase kScaledDecodeCases[] = {
    {"long", false, false, 60, 179},
    {"long, pulses", false, true, 60, 179},
    {"long, scale factors without a row", false, false, 170, 215},
    {"short", true, false, 60, 179},
};

TEST(AacHuffmanRandom, DequantisingWhileDecodingMatchesTheStage) {
    using codecpack::VectorLevel;
    for (const ScaledDecodeCase& c : kScaledDecodeCases) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            RandomChannel random(seed, c.shortWindows);
            std::mt19937 rng(seed);
            aac_test::Element e;
            AacDecoder* d = e.d();
            d->rate_index = random.d->rate_index;
            AacChannelInfo& ch = d->ch[0];
            ch = random.d->ch[0];
            for (auto& sf : ch.scalefactor)
                sf = static_cast<int16_t>(c.sfLow + rng() % (c.sfHigh - c.sfLow + 1));
            if (c.pulses) {
                ch.pulse.present = 1;
                ch.pulse.number_pulse = 3;
                ch.pulse.pulse_start_sfb = static_cast<uint8_t>(rng() % 8);
                for (int i = 0; i < 4; ++i) {
                    ch.pulse.pulse_offset[i] = static_cast<uint8_t>(rng() % 32);
                    ch.pulse.pulse_amp[i] = static_cast<uint8_t>(1 + rng() % 15);
                }
            }
            const std::vector<uint8_t> bytes = random.bits.bytes();
            const auto run = [&](VectorLevel level, bool scale, std::vector<int32_t>& out) {
                d->kernels = &aacKernels(level);
                d->reader.init(bytes.data(), static_cast<int32_t>(bytes.size()));
                EXPECT_EQ(aac_decode_spectral_data(d, 0, e.x(0), scale), DEC_OK);
                const int32_t r = aac_inverse_quantise(d, 1);
                out.assign(e.x(0), e.x(0) + 1024);
                return r;
            };
            std::vector<int32_t> stage, scaled;
            const int32_t expected = run(VectorLevel::plain, false, stage);
            for (VectorLevel level : codecpack_test::levelsUpTo(aacBestVectorLevel())) {
                SCOPED_TRACE(testing::Message() << "level " << level);
                EXPECT_EQ(run(level, true, scaled), expected);
                EXPECT_EQ(scaled, stage);
            }
        }
    }
}

TEST(AacHuffmanRandom, ChannelEndingExactlyAtTheBufferEnd) {
    // Channels whose bits fill whole bytes: the last codeword ends on the last bit of the buffer.
    int found = 0;
    for (uint32_t seed = 100; found < 6 && seed < 400; ++seed) {
        RandomChannel ch(seed, seed % 2 == 0);
        if (ch.bits.bitCount() % 8 != 0 || ch.bits.bitCount() == 0) continue;
        ++found;
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::vector<int32_t> out;
        ASSERT_EQ(ch.decode(ch.bits.bytes(), out), DEC_OK);
        EXPECT_EQ(ch.d->reader.bitsConsumed(), static_cast<int64_t>(ch.bits.bitCount()));
        EXPECT_EQ(ch.d->reader.bitsLeft(), 0);
        EXPECT_FALSE(ch.d->reader.overrun());
        for (int k = 0; k < 1024; ++k) ASSERT_EQ(out[k], ch.expected[k]) << "value " << k;
    }
    EXPECT_EQ(found, 6);
}

TEST(AacHuffmanRandom, StreamsCutShortReadZerosPastTheEnd) {
    // A cut stream decodes as the same bytes followed by zeros, and reports the overrun exactly
    // when it consumed more bits than it has (at every vector level, as above).
    const std::vector<codecpack::VectorLevel> levels = codecpack_test::levelsUpTo(aacBestVectorLevel());
    for (uint32_t seed = 500; seed < 500 + 10 * levels.size(); ++seed) {
        RandomChannel ch(seed, seed % 2 == 1);
        ch.d->kernels = &aacKernels(levels[(seed - 500) / 10]);
        const std::vector<uint8_t>& full = ch.bits.bytes();
        for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, full.size() / 3, full.size() / 2, full.size() - 9,
                           full.size() - 1}) {
            if (cut > full.size()) continue;
            SCOPED_TRACE(testing::Message() << "seed " << seed << " cut " << cut);
            std::vector<uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
            std::vector<uint8_t> padded = prefix;
            padded.resize(full.size() + 64, 0);
            std::vector<int32_t> cutOut, paddedOut;
            const int32_t cutResult = ch.decode(prefix, cutOut);
            const int64_t cutBits = ch.d->reader.bitsConsumed();
            const bool overrun = ch.d->reader.overrun();
            const int32_t paddedResult = ch.decode(padded, paddedOut);
            ASSERT_EQ(cutResult, paddedResult);
            EXPECT_EQ(cutBits, ch.d->reader.bitsConsumed());
            EXPECT_EQ(overrun, cutBits > static_cast<int64_t>(cut) * 8);
            if (cutResult == DEC_OK) {
                EXPECT_EQ(cutOut, paddedOut);
            }
        }
    }
}

// A long-window channel at 44.1 kHz whose band 0 uses book 11, read from `w`'s bytes into values
// preset to 7 (so a value the decoder leaves unwritten shows).
struct Book11Band {
    std::unique_ptr<AacDecoder> d = std::make_unique<AacDecoder>();
    std::vector<int32_t> out = std::vector<int32_t>(1024, 7);
    std::vector<uint8_t> bytes;

    explicit Book11Band(const BitWriter& w) : bytes(w.bytes()) {
        d->rate_index = 4;
        d->ch[0].ics.window_sequence = kOnlyLong;
        d->ch[0].ics.max_sfb = 1;
        d->ch[0].sect_cb[0] = 11;
    }
    int32_t decode() {
        d->reader.init(bytes.data(), static_cast<int32_t>(bytes.size()));
        return aac_decode_spectral_data(d.get(), 0, out.data());
    }
};

// One band of book 11 at 44.1 kHz band 0 (4 values: two pairs): `first` then (0, 0).
struct EscapeCase {
    int32_t a, b;
};

TEST(AacHuffmanRandom, EscapesInEitherValueOfAPairUpToTheEightOnesLimit) {
    for (const EscapeCase& c : {EscapeCase{8191, -8191}, EscapeCase{-17, 8191}, EscapeCase{0, -16},
                                EscapeCase{4095, 31}, EscapeCase{16, 16}}) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        BitWriter w;
        const int32_t values[4] = {c.a, c.b, 0, 0};
        aac_test::writeSpectralValues(w, 11, values);
        aac_test::writeSpectralValues(w, 11, values + 2);
        const size_t written = w.bitCount();
        w.put(0x5A5, 12);
        for (codecpack::VectorLevel level : codecpack_test::levelsUpTo(aacBestVectorLevel())) {
            SCOPED_TRACE(testing::Message() << "level " << level);
            Book11Band band(w);
            band.d->kernels = &aacKernels(level);
            ASSERT_EQ(band.decode(), DEC_OK);
            EXPECT_EQ(band.out[0], c.a);
            EXPECT_EQ(band.out[1], c.b);
            EXPECT_EQ(band.d->reader.bitsConsumed(), static_cast<int64_t>(written));
            EXPECT_EQ(band.d->reader.getbits(12), 0x5A5u);
            for (int k = 2; k < 1024; ++k) ASSERT_EQ(band.out[k], 0);
        }
    }
    // Nine ones in the second value's prefix: refused, after the first value's escape was read.
    BitWriter w;
    const Codeword& both = spectralBook(11).codes[16 * 17 + 16];
    w.put(both.bits, both.length);
    w.put(0b00, 2);            // signs
    w.put(0b0'0011, 5);        // first: 16 + 3
    w.put(0b111111111'0, 10);  // second: nine ones
    w.put(0, 16);
    EXPECT_EQ(Book11Band(w).decode(), AAC_ERR_FRAME);
}

TEST(AacHuffmanRandom, ScaleFactorsOfEveryKindAndEveryCodeword) {
    // Short windows, 8 groups of one window, 14 bands: 112 bands with random kinds; the regular
    // differences walk the whole codeword list (long ones included) in random order, kept so that
    // the running scale factor stays positive.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto d = std::make_unique<AacDecoder>();
        AacChannelInfo& ch = d->ch[0];
        ch.global_gain = 100 + static_cast<int32_t>(rng() % 100);
        ch.ics.window_sequence = kEightShort;
        ch.ics.num_window_groups = 8;
        ch.ics.max_sfb = 14;
        BitWriter w;
        int32_t sf = ch.global_gain, noise = ch.global_gain - 90 - 256, position = 0;
        bool firstNoise = true;
        std::vector<int16_t> expected(112);
        const auto& codes = aac_codewords::kScalefactor;
        for (int i = 0; i < 112; ++i) {
            const int kinds[] = {0, 1, 5, 11, 13, 14, 15};
            const int cb = kinds[rng() % 7];
            ch.sect_cb[i] = static_cast<uint8_t>(cb);
            if (cb == 0) {
                expected[i] = 0;
                continue;
            }
            if (cb == 13 && firstNoise) {
                const uint32_t raw = rng() % 512;
                w.put(raw, 9);
                noise += static_cast<int32_t>(raw);
                firstNoise = false;
                expected[i] = static_cast<int16_t>(noise);
                continue;
            }
            const Codeword* cw = &codes[rng() % std::size(codes)];
            const int32_t diff = cw->index - aac_codewords::kScalefactorOffset;
            if (cb != 13 && cb != 14 && cb != 15 && sf + diff < 0)
                cw = &codes[aac_codewords::kScalefactorOffset];
            w.put(cw->bits, cw->length);
            const int32_t applied = cw->index - aac_codewords::kScalefactorOffset;
            int32_t& running = cb == 13 ? noise : (cb == 14 || cb == 15) ? position : sf;
            running += applied;
            expected[i] = static_cast<int16_t>(running);
        }
        const size_t written = w.bitCount();
        w.put(0x5A5, 12);
        d->reader.init(w.bytes().data(), static_cast<int32_t>(w.bytes().size()));
        ASSERT_EQ(aac_decode_scale_factors(d.get(), 0), DEC_OK);
        EXPECT_EQ(d->reader.bitsConsumed(), static_cast<int64_t>(written));
        EXPECT_EQ(d->reader.getbits(12), 0x5A5u);
        for (int i = 0; i < 112; ++i) ASSERT_EQ(ch.scalefactor[i], expected[i]) << "band " << i;
    }
}

TEST(AacHuffmanRandom, NegativeScaleFactorIsRefusedWhereItOccurs) {
    // Global gain 1: +1 gives 2, then -2 gives 0, then -1 is refused; the band before keeps its value.
    auto d = std::make_unique<AacDecoder>();
    AacChannelInfo& ch = d->ch[0];
    ch.global_gain = 1;
    ch.ics.window_sequence = kOnlyLong;
    ch.ics.num_window_groups = 1;
    ch.ics.max_sfb = 4;
    std::memset(ch.sect_cb, 1, 4);
    BitWriter w;
    w.put(0b1010, 4);
    w.put(0b1011, 4);
    w.put(0b100, 3);
    w.put(0, 8);
    d->reader.init(w.bytes().data(), static_cast<int32_t>(w.bytes().size()));
    EXPECT_EQ(aac_decode_scale_factors(d.get(), 0), -1);
    EXPECT_EQ(ch.scalefactor[0], 2);
    EXPECT_EQ(ch.scalefactor[1], 0);
}

}  // namespace
