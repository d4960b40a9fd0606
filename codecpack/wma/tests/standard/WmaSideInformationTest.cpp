// The readers of the version-1/2 side information and coefficients on bits written here, each fed
// whole and in one-byte portions (every reader stops and resumes where it ran out): run-level
// symbols and the channel loops, the quantisation step and level limits, noise-band flags and powers,
// the LSP envelope; and the arithmetic around them: LPC envelopes against double precision, the
// band mean square, the subframe set-up, the tile schedule, the frame header's size fields and the
// frame-end output range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaAudioSetup.h"
#include "WmaBitReader.h"
#include "WmaCodeData.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecodeDriver.h"
#include "WmaDecoderContext.h"
#include "WmaFrameHeader.h"
#include "WmaLpc.h"
#include "WmaLspReference.h"
#include "WmaStdCoefficients.h"
#include "WmaStdEnvelope.h"
#include "WmaSubframeHeader.h"
#include "WmaSubframeSetup.h"

namespace codecpack::wma {
namespace {

using test::CoreRig;
using test::FormatParams;
using test::WmaBitWriter;

// The rate is in bytes per second, not bits: 16000 makes the 128 kbit/s stream and 1000 the 8
// kbit/s one. In these tests tag 0x160 goes with version 1 and 0x161 with version 2.
FormatParams format(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytesPerSecond,
                    uint16_t options) {
    return test::standardFormat(tag, channels, rate, bytesPerSecond, options);
}

// A decoder built through the core entry points whose bit reader is fed bits written here: in one
// portion, or a byte at a time, the reader asking for the next byte whenever it runs out.
class Feeder {
public:
    // The build result is kept rather than checked here, so a test can assert built() first;
    // context() and audio() dereference the rig's pointers without a check of their own.
    explicit Feeder(const FormatParams& params) : rig_(params) { built_ = rig_.build(); }
    int32_t built() const { return built_; }
    WmaDecoderContext& context() { return *rig_.context(); }
    WmaAudioObject& audio() { return *rig_.audio(); }
    WmaChannelState& channel(int c) { return audio().channelStates[c]; }

    // Runs `step` over `bytes` (handed in as one packet that ends the input) until it stops asking
    // for more; returns its last result.
    int32_t run(const std::vector<uint8_t>& bytes, bool bytewise, const std::function<int32_t()>& step) {
        // Counts the bytes handed over so far, and the lambda moves it on. Bytewise, 6 bytes
        // arrive as portions of 4, 1 and 1; an input of 4 bytes or fewer comes whole in either
        // mode.
        size_t at = 0;
        auto next = [&] {
            // The first portion holds at least the packet header, as the stream layer's do.
            const size_t n = std::min(bytes.size() - at, bytewise ? (at == 0 ? 4 : 1) : bytes.size());
            // Only the portion at offset 0 opens a packet, and only the one that reaches the end
            // of the bytes closes the input. A single whole portion carries both marks.
            portion(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
                    at == 0, at + n == bytes.size());
            at += n;
        };
        next();
        int32_t rc = step();
        // The step is repeated only while bytes are left, so a reader that still wants more after
        // the last portion hands kWmaNoMoreData back to the test instead of looping for ever.
        while (rc == kWmaNoMoreData && at < bytes.size()) {
            next();
            rc = step();
        }
        return rc;
    }
    // The cast is needed because context() returns a mutable reference and so is not const;
    // nothing is changed through it here.
    int32_t consumed() const { return const_cast<Feeder*>(this)->context().bitReader.bitsConsumed; }
    // A writer that starts with the packet header the stream's packets carry (all zeros), so that
    // what is written next is the packet's payload.
    WmaBitWriter writer() {
        // For readers that are entered at the start of a packet, as in the frame header test. The
        // other tests call a reader placed directly on its own bits and use a bare WmaBitWriter.
        WmaBitWriter w;
        w.put(0, context().bitReader.headerBits);
        return w;
    }

private:
    void portion(std::vector<uint8_t> bytes, bool first, bool last) {
        // The data sits kWmaPortionRoom bytes into its buffer, with that much space in front and
        // one byte behind. The 0xEE filling is neither zeros nor ones, so bits taken from outside
        // the data would not pass for padding.
        std::vector<uint8_t>& buffer = portions_.emplace_back(kWmaPortionRoom + bytes.size() + 1, 0xEE);
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + kWmaPortionRoom);
        WmaInputPacket packet;
        // The packet holds only a pointer, so the buffer must outlive this call; portions_ keeps
        // each one until the Feeder goes.
        packet.data = buffer.data() + kWmaPortionRoom;
        packet.length = static_cast<uint32_t>(bytes.size());
        packet.newPacket = first ? 1 : 0;
        packet.endOfData = last ? 1 : 0;
        // An EXPECT records a refused packet without ending the test, and run() then still calls
        // the step.
        EXPECT_EQ(wma_input_packet(context(), packet), kWmaOk);
    }
    CoreRig rig_;
    int32_t built_ = 0;
    // A deque adds elements at its end without moving the ones already there, so references to
    // earlier portions stay valid while new ones come in.
    std::deque<std::vector<uint8_t>> portions_;
};

// ---------------------------------------------------------------- run-level symbols

// The run-level table the version-2 stereo stream at 44.1 kHz and 128 kbit/s codes channel 0 with
// (coefficient table set 3: the data's table 4).
const Json::Value& setThreeTable() {
    // Loaded once, on first use. The table is copied out of the loaded document, which is a
    // temporary and is gone after this statement.
    static const Json::Value table = test::loadCodeData("wma_v12_coef")["tables"][4];
    return table;
}

// Writes the codeword of a (run, level) pair, then its sign bit: 1 is a positive level, 0 a
// negative one. The run counts the zeros skipped before the level.
void putPair(WmaBitWriter& w, int run, int level, bool positive) {
    const Json::Value& t = setThreeTable();
    test::putCodeword(w, test::codewordOf(t["code"], test::runLevelSymbol(t, run, level)));
    w.putBit(positive ? 1 : 0);
}
void putEnd(WmaBitWriter& w) { test::putCodeword(w, test::codewordOf(setThreeTable()["code"], 1)); }
// Symbol 0 is the escape and symbol 1, in putEnd, the end of block. The run field is run * 2 +
// sign. The level takes 9 bits here, so a test using this must have levelBits set to 9.
void putEscape(WmaBitWriter& w, uint32_t level, uint32_t runField) {
    test::putCodeword(w, test::codewordOf(setThreeTable()["code"], 0));
    w.put(level, 9);
    w.put(runField, 12);
}

// One block of symbols and what the reader must make of it. For a case that ends in an error,
// levels and codedLength are not compared and are left empty and 0.
struct SymbolCase {
    const char* name;
    std::function<void(WmaBitWriter&)> write;
    int32_t count;
    std::vector<int32_t> levels;
    int32_t codedLength;
    int32_t result;
};

// googletest finds this through the argument's namespace and prints the case's name on a failure;
// without it the struct would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const SymbolCase& c) { return os << c.name; }

// codedLength is the position after the last nonzero level, not the number of levels. A block ends
// at its end symbol or when it is full: a run of 7 in 8 coefficients puts its level at index 7 and
// needs no end symbol, while a run of 8 would land at index 8 and is refused.
const SymbolCase kSymbols[] = {
    {"end_of_block_first", [](WmaBitWriter& w) { putEnd(w); }, 8, {0, 0, 0, 0, 0, 0, 0, 0}, 0, kWmaOk},
    // 9 level bits, then 11 + 1 bits: 0x00B is run 5 and a set sign bit.
    {"escape_9_bits_field_00B_is_run_5",
     [](WmaBitWriter& w) {
         // 0x00B is binary 1011: the upper bits 101 give run 5 and the last bit 1 the positive
         // sign, so 300 lands at index 5 and the coded length is 6.
         putEscape(w, 300, 0x00B);
         putEnd(w);
     },
     8,
     {0, 0, 0, 0, 0, 300, 0, 0},
     6,
     kWmaOk},
    {"escape_with_a_clear_sign_bit",
     [](WmaBitWriter& w) {
         // 511 is the largest level nine bits hold. 0x002 is binary 10, run 1 with a clear sign
         // bit, so -511 lands at index 1.
         putEscape(w, 511, 0x002);
         putEnd(w);
     },
     8,
     {0, -511, 0, 0, 0, 0, 0, 0},
     2,
     kWmaOk},
    {"pairs_with_both_signs",
     [](WmaBitWriter& w) {
         // The first pair puts -2 at index 0. The second skips indices 1 and 2 and puts 1 at index
         // 3, which makes the coded length 4.
         putPair(w, 0, 2, false);
         putPair(w, 2, 1, true);
         putEnd(w);
     },
     8,
     {-2, 0, 0, 1, 0, 0, 0, 0},
     4,
     kWmaOk},
    {"a_run_to_exactly_the_last_coefficient",
     [](WmaBitWriter& w) { putPair(w, 7, 1, true); },
     8,
     {0, 0, 0, 0, 0, 0, 0, 1},
     8,
     kWmaOk},
    {"a_run_one_past_the_last_coefficient",
     [](WmaBitWriter& w) { putPair(w, 8, 1, true); },
     8,
     {},
     0,
     kWmaBadData},
};

class WmaRunLevelSymbols : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(WmaRunLevelSymbols, PlaceTheirLevels) {
    const SymbolCase& c = GetParam();
    WmaBitWriter w;
    c.write(w);
    for (const bool bytewise : {false, true}) {
        // Each mode gets a new decoder, so no reader state carries over from the whole run to the
        // bytewise one.
        Feeder f(format(0x161, 2, 44100, 16000, 1));
        ASSERT_EQ(f.built(), kWmaOk);
        // The codewords were written from table set 3; with another set chosen by the decoder the
        // bits would mean something else, so the test stops here.
        ASSERT_EQ(f.audio().coefficientTableSet, 3);
        ASSERT_EQ(f.audio().frameSizeLog2, 11);
        // Forced to the 9 bits putEscape writes, whatever the set-up chose for this stream.
        f.audio().levelBits = 9;
        std::vector<int32_t> levels(static_cast<size_t>(c.count), 0);
        WmaChannelState& ch = f.channel(0);
        // The levels go into the test's own zeroed vector. The reader's zero runs are thus seen as
        // zeros that were there before.
        ch.coefficientArea = levels.data();
        ch.codedCount = c.count;
        const int32_t rc =
            f.run(w.bytes(), bytewise, [&] { return wma_std_channel_coefs(f.context(), ch, c.count); });
        ASSERT_EQ(rc, c.result) << (bytewise ? "byte by byte" : "whole");
        if (rc != kWmaOk) continue;
        EXPECT_EQ(levels, c.levels);
        EXPECT_EQ(ch.codedLength, c.codedLength);
        // The reader must stop on the last bit of its last symbol, in both modes; one bit too many
        // or too few would shift whatever is read next.
        EXPECT_EQ(f.consumed(), static_cast<int32_t>(w.bitCount()));
        // Back at the start of a symbol, so that the next channel's coefficients do not resume in
        // the middle of an escape.
        EXPECT_EQ(f.context().coefficientPhase, kWmaSymbolCode);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WmaRunLevelSymbols, ::testing::ValuesIn(kSymbols),
                         [](const ::testing::TestParamInfo<SymbolCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WmaRunLevelChannels, VersionOneStartsEachChannelOfSeveralOnAByte) {
    // Set 3 of version 1 at 44.1 kHz, 64 kbit/s stereo; the same table for the mono stream at 22 kHz.
    const std::string end = test::codewordOf(setThreeTable()["code"], 1);
    // The padding and the expected count below rely on channel 0's code fitting in a single byte.
    ASSERT_LT(end.size(), 8u);
    for (const bool stereo : {true, false}) {
        Feeder f(stereo ? format(0x160, 2, 44100, 8000, 1) : format(0x160, 1, 22050, 4000, 1));
        ASSERT_EQ(f.built(), kWmaOk);
        ASSERT_EQ(f.audio().coefficientTableSet, 3);
        WmaBitWriter w;
        test::putCodeword(w, end);
        if (stereo) {
            // Channel 1's code follows on the next byte; the bits between would misread.
            while (w.bitCount() % 8 != 0) w.putBit(1);
            test::putCodeword(w, end);
        }
        // More set bits follow the last code, so the count below shows where the reader stopped by
        // itself and not where the input ran out.
        w.put(0xFF, 8);
        std::vector<int32_t> levels(64, 0);
        WmaAudioObject& audio = f.audio();
        // The channel loop works on the channels listed in subframeChannels; the fields a subframe
        // set-up would fill are written by hand here. Both channels use table 0, so the same end
        // code serves for both.
        audio.subframeChannelCount = audio.channels;
        for (int c = 0; c < audio.channels; ++c) {
            audio.subframeChannels.data()[c] = static_cast<int16_t>(c);
            f.channel(c).coded = 1;
            f.channel(c).codedCount = 32;
            f.channel(c).coefficientArea = levels.data() + 32 * c;
            f.channel(c).runLevelTable = f.context().runLevelTables[0];
        }
        const int32_t rc = f.run(w.bytes(), true, [&] {
            return f.context().standardCoefficientDecoder(&f.context(), &f.channel(0));
        });
        ASSERT_EQ(rc, kWmaOk);
        // With a code of s bits, s below 8, the stereo sum is 8 + s + 8 - s = 16: the reader moves
        // on to a byte boundary after channel 1 as well as after channel 0. Mono stops right after
        // the code, with no alignment.
        EXPECT_EQ(f.consumed(), stereo ? static_cast<int32_t>(8 + end.size() + 8 - end.size() % 8)
                                       : static_cast<int32_t>(end.size()));
        EXPECT_EQ(f.channel(0).codedLength, 0);
    }
}

// ---------------------------------------------------------------- quantisation step

TEST(WmaQuantStep, EscapesAddTheirFieldsAcrossPortions) {
    // Seven-bit fields and their sum. A field of 127 adds 127 and says that another follows, and
    // any smaller value ends the chain. A sum of exactly 127 therefore needs a closing 0.
    struct Case {
        std::vector<uint32_t> fields;
        int32_t added;
        int32_t result;
    };
    // A chain that does not end in 300 fields has to be refused as bad data, not summed for as
    // long as bits arrive.
    std::vector<uint32_t> endless(300, 127);
    const Case cases[] = {
        {{5}, 5, kWmaOk}, {{127, 127, 5}, 259, kWmaOk}, {{127, 0}, 127, kWmaOk}, {endless, 0, kWmaBadData}};
    for (const Case& c : cases) {
        for (const bool bytewise : {false, true}) {
            Feeder f(format(0x161, 2, 44100, 16000, 1));
            WmaBitWriter w;
            for (uint32_t v : c.fields) w.put(v, 7);
            // Starting from 1 shows that the fields are added to the step and do not replace it:
            // 127, 127, 5 leaves 260.
            f.audio().quantStep = 1;
            ASSERT_EQ(f.run(w.bytes(), bytewise, [&] { return wma_read_quant_step_std(f.context()); }),
                      c.result);
            if (c.result == kWmaOk) {
                EXPECT_EQ(f.audio().quantStep, 1 + c.added);
                EXPECT_EQ(f.consumed(), static_cast<int32_t>(w.bitCount()));
            }
        }
    }
}

// ---------------------------------------------------------------- noise bands

TEST(WmaNoiseBands, FlagsAndPowersOfACodedChannel) {
    for (const bool bytewise : {false, true}) {
        // 16 kHz mono at 8 kbit/s: noise substitution from 2400 Hz.
        Feeder f(format(0x161, 1, 16000, 1000, 1));
        ASSERT_EQ(f.built(), kWmaOk);
        WmaAudioObject& audio = f.audio();
        ASSERT_EQ(audio.noiseSubstitution, 1);
        audio.subframeChannelCount = 1;
        audio.subframeChannels.data()[0] = 0;
        WmaChannelState& ch = f.channel(0);
        ch.coded = 1;
        // Derives the band edges, the noise start and the cut-offs for this subframe size. It
        // needs the channel list above, and the loop below needs its results.
        ASSERT_EQ(subframe_setup(audio), kWmaOk);
        // Flags 1, 0, 1, 1, 0, ... over the bands from the first noise band up to the high cut-off.
        WmaBitWriter w;
        std::vector<uint8_t> flags;
        // The expected coefficient count starts with the bins below the noise start, which are
        // coded whatever the flags say. A band with flag 0 adds its bins; a band with flag 1 is
        // filled with noise and adds none.
        int32_t coded = audio.noiseStartBin - audio.lowCutoff;
        for (int32_t b = audio.firstNoiseBand; b < audio.bandCount; ++b) {
            // The first noise band can begin below the noise start bin, and the last can reach
            // past the high cut-off. Both ends are clipped, so that only bins inside the noise
            // range count.
            const int32_t start = std::max(audio.bandEdges[b], audio.noiseStartBin);
            if (start >= audio.highCutoff) break;
            const uint8_t flag = (flags.size() % 3) != 1 ? 1 : 0;
            flags.push_back(flag);
            w.putBit(flag);
            if (flag == 0) coded += std::min(audio.highCutoff, audio.bandEdges[b + 1]) - start;
        }
        const int32_t noiseBands = static_cast<int32_t>(std::count(flags.begin(), flags.end(), 1));
        // Three flagged bands are the least that give one absolute power and both a repeated and a
        // raised difference.
        ASSERT_GE(noiseBands, 3);
        // Powers: 7 bits - 19, then differences + 18: 19 is 0 dB, 18 repeats it, 21 adds 3 dB.
        const Json::Value noise = test::loadCodeData("wma_v12_noise")["noise_power_code"];
        w.put(19, 7);
        std::vector<int32_t> powers = {0};
        // Traced from the first power of 0: symbol 18 keeps 0, 21 gives 3, 10 gives 3 - 8 = -5,
        // and then the three symbols start over.
        const int deltas[] = {18, 21, 10};
        for (int32_t i = 1; i < noiseBands; ++i) {
            const int symbol = deltas[(i - 1) % 3];
            test::putCodeword(w, test::codewordOf(noise, symbol));
            powers.push_back(powers.back() + symbol - 18);
        }
        // The reader resumes from these fields, so the test enters it at the flags, on the first
        // channel of the list and at the first noise band, as if the earlier header fields had
        // been read.
        f.context().tileHeaderState = kWmaHeaderNoiseFlags;
        f.context().channelLoopIndex = 0;
        f.context().itemLoopIndex = static_cast<int16_t>(audio.firstNoiseBand);
        ASSERT_EQ(f.run(w.bytes(), bytewise, [&] { return wma_read_noise_bands(f.context()); }), kWmaOk);
        EXPECT_EQ(f.context().tileHeaderState, kWmaHeaderScaleFlag);
        EXPECT_EQ(f.consumed(), static_cast<int32_t>(w.bitCount()));
        // Element 0 of noiseBandFlags holds the number of flagged bands; the flags themselves
        // stand at the index of their band, from firstNoiseBand on.
        EXPECT_EQ(ch.noiseBandFlags[0], noiseBands);
        EXPECT_EQ(std::vector<uint8_t>(ch.noiseBandFlags + audio.firstNoiseBand,
                                       ch.noiseBandFlags + audio.firstNoiseBand + flags.size()),
                  flags);
        EXPECT_EQ(ch.codedCount, coded);
        // Powers are packed, one for each flagged band in order, and are not indexed by band as
        // the flags are.
        EXPECT_EQ(std::vector<int32_t>(ch.noiseBandPowers, ch.noiseBandPowers + noiseBands), powers);
    }
}

TEST(WmaNoiseBands, GainsAreTheRootsOfTheBandsMeanSquaresOverTheLast) {
    // A flat envelope: every noise band gets gain 1.0; a band of doubled weights gets 2.0.
    Feeder f(format(0x161, 1, 16000, 1000, 0));
    ASSERT_EQ(f.built(), kWmaOk);
    WmaAudioObject& audio = f.audio();
    audio.subframeChannelCount = 1;
    audio.subframeChannels.data()[0] = 0;
    WmaChannelState& ch = f.channel(0);
    ch.coded = 1;
    ASSERT_EQ(subframe_setup(audio), kWmaOk);
    // Equal weights throughout, so the gains depend only on the band that is doubled below.
    std::fill(ch.envelope, ch.envelope + audio.frameSize, 1000u);
    const int32_t first = audio.firstNoiseBand;
    // Three neighbouring bands are flagged by hand in place of the bit reader. The last of them is
    // the one the others are measured against.
    ch.noiseBandFlags[first] = ch.noiseBandFlags[first + 1] = ch.noiseBandFlags[first + 2] = 1;
    // Only the bins from the noise start on are doubled, since the first band may begin before it.
    // The mean square becomes 4 times that of the last band, and its root gives the gain of 2.
    for (int32_t k = std::max(audio.bandEdges[first], audio.noiseStartBin); k < audio.bandEdges[first + 1];
         ++k) {
        ch.envelope[k] = 2000u;
    }
    wma_noise_band_gains_lpc(f.context());
    EXPECT_EQ(ch.noiseBandFlags[0], 3);
    EXPECT_NEAR(wma_frac_to_float(ch.bandGains[0]), 2.0, 1e-3);
    EXPECT_NEAR(wma_frac_to_float(ch.bandGains[1]), 1.0, 1e-3);
    // Compared exactly, not within a tolerance: the last band is its own reference, so its gain is
    // the constant one.
    EXPECT_EQ(ch.bandGains[2], kWmaFracOne);
}

TEST(WmaNoiseBands, BandMeanSquare) {
    // An empty band gives zero without a division by its length, and its pointer is not read.
    EXPECT_EQ(wma_band_mean_square(nullptr, 0), (WmaFraction{0, 0}));
    const uint32_t zeros[4] = {};
    EXPECT_EQ(wma_band_mean_square(zeros, 4), (WmaFraction{0, 0}));
    const uint32_t values[3] = {1000, 2000, 3000};
    // Weights carry 21 fraction bits (the flat envelope's 0x200000 is 1.0), so their squares carry
    // 42. The mean here is 14e6 / 3, scaled by 2^-42.
    const double expected = (1e6 + 4e6 + 9e6) / 3 * std::pow(2.0, -42);
    EXPECT_NEAR(wma_frac_to_float(wma_band_mean_square(values, 3)) / expected, 1.0, 1e-6);
    // The square of this word is just under 2^64 and fills all 64 bits. The mantissa is signed and
    // must still come out positive, which the check below asks for.
    const uint32_t largest[1] = {0xFFFFFFFFu};
    const WmaFraction big = wma_band_mean_square(largest, 1);
    EXPECT_GT(big.mantissa, 0);
    EXPECT_NEAR(std::ldexp(static_cast<double>(big.mantissa), -big.fracBits) /
                    std::ldexp(std::pow(4294967295.0, 2), -42),
                1.0, 1e-6);
}

// Bands of every length up to a few vector steps and their last words: the mean of the squares, and
// the same answer for every rotation of the band (a word dropped, counted twice or squared in the
// wrong lane changes one of them). Full-scale words, whose sum wraps past 64 bits, give the same
// answer in any order too.
TEST(WmaNoiseBands, BandMeanSquareOfLongerBands) {
    for (int32_t count = 1; count <= 19; ++count) {
        std::vector<uint32_t> values(static_cast<size_t>(count));
        double squares = 0;
        for (int32_t i = 0; i < count; ++i) {
            // The words grow with the square of i, so no two are alike. The largest is 1000 + 977
            // * 324 = 317548, and 19 such squares stay far below 2^64, which keeps the comparison
            // with the double-precision mean valid.
            values[static_cast<size_t>(i)] = static_cast<uint32_t>(1000 + 977 * i * i);
            squares += std::pow(static_cast<double>(values[static_cast<size_t>(i)]), 2);
        }
        const double expected = squares / count * std::pow(2.0, -42);
        EXPECT_NEAR(wma_frac_to_float(wma_band_mean_square(values.data(), count)) / expected, 1.0, 1e-6)
            << count << " words";
        // Two words near 2^32 already give squares that add up to almost 2^65. These results are
        // therefore compared only with one another, not with a true mean.
        std::vector<uint32_t> full(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            full[static_cast<size_t>(i)] =
                0xFFFFFFFFu - static_cast<uint32_t>(12345u * static_cast<uint32_t>(i));
        // Both answers are taken before the first rotation; the loop rotates the same vectors in
        // place, one step at a time.
        const WmaFraction first = wma_band_mean_square(values.data(), count);
        const WmaFraction firstFull = wma_band_mean_square(full.data(), count);
        for (int32_t r = 1; r < count; ++r) {
            std::rotate(values.begin(), values.begin() + 1, values.end());
            std::rotate(full.begin(), full.begin() + 1, full.end());
            EXPECT_EQ(wma_band_mean_square(values.data(), count), first) << count << " words, rotated " << r;
            EXPECT_EQ(wma_band_mean_square(full.data(), count), firstFull)
                << count << " full-scale words, rotated " << r;
        }
    }
}

// ---------------------------------------------------------------- LSP envelope

TEST(WmaLspEnvelope, TenIndicesInThirtySevenBits) {
    // The first index and the last two have 3 bits and must stay below 8; the seven between have 4
    // bits and go up to 15.
    const uint8_t indices[10] = {3, 9, 0, 15, 7, 10, 2, 12, 6, 1};
    for (const bool bytewise : {false, true}) {
        // 16 kHz stereo with the LPC envelope evaluated at the subframe size.
        Feeder f(format(0x161, 2, 16000, 2500, 0x20));
        ASSERT_EQ(f.built(), kWmaOk);
        WmaAudioObject& audio = f.audio();
        ASSERT_EQ(audio.exponentCoding, 0);
        audio.subframeChannelCount = 2;
        for (int c = 0; c < 2; ++c) audio.subframeChannels.data()[c] = static_cast<int16_t>(c);
        ASSERT_EQ(subframe_setup(audio), kWmaOk);
        f.channel(0).coded = 1;
        f.channel(1).coded = 0;  // a new envelope, but no coefficients: flat
        // Marks both channels as having a new envelope in this subframe. Channel 1 is not coded
        // and takes no bits, so the 37 bits written below are channel 0's alone.
        for (int c = 0; c < 2; ++c) *f.channel(c).tile->scaleFactorSent = 1;
        WmaBitWriter w;
        for (int j = 0; j < 10; ++j) w.put(indices[j], wma_lsp_index_bits(j));
        ASSERT_EQ(w.bitCount(), 37u);  // 3 + 7 x 4 + 3 + 3
        ASSERT_EQ(f.run(w.bytes(), bytewise, [&] { return wma_read_lsp_envelope(f.context()); }), kWmaOk);
        EXPECT_EQ(f.consumed(), 37);
        EXPECT_TRUE(std::equal(indices, indices + 10, f.channel(0).lspIndex));
        const int32_t n = f.channel(0).subframeSize;
        const std::vector<double> ref = test::lspEnvelope(indices, n);
        const double refMax = *std::max_element(ref.begin(), ref.end());
        for (int32_t k = 0; k < n; ++k) {
            // Both envelopes are divided by their own maximum first, because the decoder's integer
            // weights and the reference differ by a constant scale. The tolerance is then relative
            // at each bin.
            const double mine = static_cast<double>(f.channel(0).envelope[k]) / f.channel(0).maxWeight;
            ASSERT_NEAR(mine / (ref[static_cast<size_t>(k)] / refMax), 1.0, 1e-3) << "bin " << k;
        }
        // 0x200000 is 2^21, or 1.0 with 21 fraction bits. The maximum has to match the flat
        // weights, since the two are used as a ratio.
        EXPECT_EQ(f.channel(1).maxWeight, 0x200000u);
        EXPECT_TRUE(std::all_of(f.channel(1).envelope, f.channel(1).envelope + n,
                                [](uint32_t v) { return v == 0x200000u; }));
    }
}

TEST(WmaLspEnvelope, EverySizeFollowsTheLinesInDoublePrecision) {
    // No stream is needed: the envelope functions are called directly on a bare audio object. The
    // frame is set to 4096 so that the largest size below is still within it.
    std::unique_ptr<WmaAudioObject> audio = audio_object_new();
    audio->frameSize = 4096;
    audio->lpcPerSubframe = 1;
    // Every index at its lowest, every index at the highest its bit width allows, and a mixed set.
    const uint8_t sets[][10] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                {7, 15, 15, 15, 15, 15, 15, 15, 7, 7},
                                {4, 3, 11, 1, 8, 9, 14, 5, 2, 6}};
    for (const int32_t n : {64, 128, 1024, 4096}) {
        for (const auto& indices : sets) {
            std::vector<uint32_t> weights(static_cast<size_t>(n));
            WmaChannelState ch;
            ch.subframeSize = static_cast<int16_t>(n);
            ch.envelope = weights.data();
            int32_t p[5];
            int32_t q[5];
            int32_t a[10];
            // The steps depend on each other: the indices give two polynomials, the five even
            // lines in p and the five odd ones in q; these combine into ten prediction
            // coefficients, and the envelope is computed from those.
            lsp_to_polynomials(indices, p, q);
            lpc_from_polynomials(p, q, a);
            ASSERT_EQ(lpc_envelope(*audio, a, ch), kWmaOk);
            const std::vector<double> ref = test::lspEnvelope(indices, n);
            const double refMax = *std::max_element(ref.begin(), ref.end());
            for (int32_t k = 0; k < n; ++k) {
                const double mine = static_cast<double>(weights[static_cast<size_t>(k)]) / ch.maxWeight;
                ASSERT_NEAR(mine / (ref[static_cast<size_t>(k)] / refMax), 1.0, 1e-3)
                    << "n " << n << " bin " << k;
            }
        }
    }
}

TEST(WmaLspEnvelope, AFlatFilterGivesEqualWeightsAndOtherSizesFail) {
    std::unique_ptr<WmaAudioObject> audio = audio_object_new();
    audio->frameSize = 2048;
    audio->lpcPerSubframe = 1;
    std::vector<uint32_t> weights(2048);
    WmaChannelState ch;
    ch.envelope = weights.data();
    // With all prediction coefficients zero the filter is 1 at every frequency, so each bin must
    // carry the same weight, which is then also the maximum.
    const int32_t none[10] = {};
    ch.subframeSize = 256;
    ASSERT_EQ(lpc_envelope(*audio, none, ch), kWmaOk);
    EXPECT_TRUE(
        std::all_of(weights.begin(), weights.begin() + 256, [&](uint32_t w) { return w == ch.maxWeight; }));
    // 32 is smaller than the 64 accepted above, 96 is not a power of two, and 4096 is longer than
    // this object's frame of 2048. The last must be refused before anything is written, as the
    // buffer has 2048 entries.
    for (const int16_t size : {32, 96, 4096}) {
        ch.subframeSize = size;
        EXPECT_EQ(lpc_envelope(*audio, none, ch), kWmaFail) << size;
    }
    // A response of zero has no finite inverse root and gives the largest weight instead.
    EXPECT_EQ(inverse_fourth_root(0, 0), 0xFFFFFFFFu);
    // A response 16 times as large weighs a quarter.
    EXPECT_NEAR(
        static_cast<double>(inverse_fourth_root(0x2000000 * 16, 0)) / inverse_fourth_root(0x2000000, 0), 0.25,
        1e-5);
    // The arguments are the two parts of a complex response and count only through the sum of
    // their squares: 3000 and 4000 have the magnitude 5000. The weight is that magnitude to the
    // power -1/2, so 16 times the magnitude gives 1/4.
    EXPECT_EQ(inverse_fourth_root(3000, 4000), inverse_fourth_root(5000, 0));
}

// ---------------------------------------------------------------- subframe set-up and tiles

TEST(WmaSubframeSetup, CutOffsAndLevelsFollowTheSubframeSize) {
    // Version 2 at 44.1 kHz with variable sizes: a 512-sample subframe of a 2048-sample frame.
    Feeder f(format(0x161, 2, 44100, 16000, 0x0F));
    ASSERT_EQ(f.built(), kWmaOk);
    WmaAudioObject& audio = f.audio();
    ASSERT_EQ(audio.frameHighCutoff, 1864);
    audio.subframeChannelCount = 2;
    for (int c = 0; c < 2; ++c) {
        audio.subframeChannels.data()[c] = static_cast<int16_t>(c);
        // The sizes add up to the frame: 1024 + 512 + 512 = 2048. Element -1 is the last subframe
        // of the frame before. Index 1 is under test, so its neighbours are 1024 and 512.
        WmaTileRecord& tile = *f.channel(c).tile;
        tile.count = 3;
        tile.sizes[-1] = 2048;
        tile.sizes[0] = 1024;
        tile.sizes[1] = 512;
        tile.sizes[2] = 512;
        f.channel(c).subframeIndex = 1;
    }
    ASSERT_EQ(subframe_setup(audio), kWmaOk);
    // The whole-frame cut-off scales with the size: 1864 * 512 / 2048 = 466. The coded count
    // equals it, so here the coefficients start at bin 0.
    EXPECT_EQ(audio.highCutoff, 466);
    EXPECT_EQ(f.channel(1).codedCount, 466);
    EXPECT_EQ(f.channel(1).prevSubframeSize, 1024);
    EXPECT_EQ(f.channel(1).nextSubframeSize, 512);
    // The size levels run 2048, 1024, 512, so 512 is level 2, and each level has a row of 29 edges
    // in the shared table.
    EXPECT_EQ(audio.bandEdges, audio.levelBandEdges.data() + 2 * 29);
    EXPECT_EQ(audio.bandCount, 17);

    // 22.05 kHz mono at 3000 bytes a second: four subframes at most, three sizes; an eighth is refused.
    Feeder small(format(0x161, 1, 22050, 3000, 0x0E));
    ASSERT_EQ(small.built(), kWmaOk);
    ASSERT_EQ(small.audio().sizeLevelCount, 3);
    small.audio().subframeChannelCount = 1;
    small.audio().subframeChannels.data()[0] = 0;
    WmaTileRecord& tile = *small.channel(0).tile;
    tile.count = 2;
    // Three levels cover the frame, its half and its quarter. An eighth would be a fourth level,
    // for which the stream has no tables.
    tile.sizes[0] = static_cast<int16_t>(small.audio().frameSize / 8);
    EXPECT_EQ(subframe_setup(small.audio()), kWmaBadData);
}

TEST(WmaTileSchedule, ChannelsWithTheSmallestEndGoFirst) {
    struct Case {
        std::vector<int16_t> left;
        std::vector<int16_t> right;
        std::vector<std::vector<int32_t>> tiles;  // start, size, channels, mask
    };
    // Mask bit 0 is the left channel and bit 1 the right. In the first case the left's 1024 ends
    // before the right's 2048 and goes first; the two tiles that end at 2048 start at different
    // places and stay apart. In the second case start and size agree, so both channels share one
    // tile with mask 3.
    const Case cases[] = {
        {{1024, 1024}, {2048}, {{0, 1024, 1, 1}, {0, 2048, 1, 2}, {1024, 1024, 1, 1}}},
        {{512, 1536}, {512, 1536}, {{0, 512, 2, 3}, {512, 1536, 2, 3}}},
    };
    for (const Case& c : cases) {
        Feeder f(format(0x161, 2, 44100, 16000, 0x0F));
        ASSERT_EQ(f.built(), kWmaOk);
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<int16_t>& sizes = ch == 0 ? c.left : c.right;
            std::copy(sizes.begin(), sizes.end(), f.channel(ch).tile->sizes);
            f.channel(ch).tile->count = static_cast<int16_t>(sizes.size());
        }
        ASSERT_EQ(schedule_tiles(f.audio(), 0), kWmaOk);
        ASSERT_EQ(f.audio().tileCount, static_cast<int32_t>(c.tiles.size()));
        for (size_t t = 0; t < c.tiles.size(); ++t) {
            const WmaTileEntry e = wma_tile_entry(f.audio(), static_cast<int32_t>(t));
            EXPECT_EQ((std::vector<int32_t>{e.start, e.size, e.channelCount, e.channelMask}), c.tiles[t])
                << t;
        }
    }
    // Sizes that do not fill the frame are refused rather than looped over.
    Feeder f(format(0x161, 2, 44100, 16000, 0x0F));
    // A size of 0 leaves the left channel at 1024 however often it is taken, so the frame's end
    // would not be reached.
    f.channel(0).tile->sizes[0] = 1024;
    f.channel(0).tile->sizes[1] = 0;
    f.channel(1).tile->sizes[0] = 2048;
    EXPECT_EQ(schedule_tiles(f.audio(), 0), kWmaBadData);
}

// ---------------------------------------------------------------- frame header and frame end

TEST(WmaFrameHeader, SizeFieldsAtTheStartOfAStream) {
    // The previous and first fields are shifts of the 2048-sample frame, not sizes. With 8
    // subframes at most the shift is 0 to 3 and fits 2 bits; with 16 it is 0 to 4 and needs 3
    // bits, which leaves 5 to 7 invalid.
    struct Case {
        uint16_t options;
        int32_t maxSubframes;
        int fieldBits;
        uint32_t previous;
        uint32_t first;
        int32_t result;
    };
    const Case cases[] = {
        {0x07, 8, 2, 0, 3, kWmaOk},   // 8 subframes at most: two 2-bit fields
        {0x0F, 16, 3, 2, 4, kWmaOk},  // 16: two 3-bit fields
        {0x0F, 16, 3, 5, 0, kWmaBadData},
    };
    for (const Case& c : cases) {
        for (const bool bytewise : {false, true}) {
            Feeder f(format(0x161, 2, 44100, 16000, c.options));
            ASSERT_EQ(f.built(), kWmaOk);
            ASSERT_EQ(f.audio().maxSubframes, c.maxSubframes);
            WmaBitWriter w = f.writer();
            w.put(c.previous, c.fieldBits);
            w.put(c.first, c.fieldBits);
            // Extra bits after the two fields, so that the reader is not cut short by the end of
            // the input and the count below shows exactly what it took.
            w.put(0, 8);
            f.context().frameHeaderState = kWmaFrameHeaderStream;
            ASSERT_EQ(f.run(w.bytes(), bytewise, [&] { return wma_decode_frame_header(f.context()); }),
                      c.result);
            if (c.result != kWmaOk) continue;
            // Only the two size fields count: the packet header bits that writer() put in front
            // are not part of bitsConsumed.
            EXPECT_EQ(f.consumed(), 2 * c.fieldBits);
            for (int ch = 0; ch < 2; ++ch) {
                // Element -1 takes the previous size and element 0 the first one: shifts 2 and 4
                // give 512 and 128. Both channels get the same sizes.
                EXPECT_EQ(f.channel(ch).tile->sizes[-1], 2048 >> c.previous);
                EXPECT_EQ(f.channel(ch).tile->sizes[0], 2048 >> c.first);
            }
        }
    }
}

TEST(WmaFrameEnd, TheStartDelayAndTheEndTrimComeOffTheRange) {
    Feeder f(format(0x161, 2, 44100, 16000, 1));
    ASSERT_EQ(f.built(), kWmaOk);
    WmaAudioObject& audio = f.audio();
    int32_t count = -1;
    audio.startDelay.data()[0] = 100;
    ASSERT_EQ(wma_frame_output_range(audio, 2048, &count), kWmaOk);
    // 2048 - 100 = 1948 samples are left, and reading starts behind the dropped ones. The delay is
    // used up, so the next frame is not cut again.
    EXPECT_EQ(count, 1948);
    EXPECT_EQ(audio.pcmReadPosition, 100);
    EXPECT_EQ(audio.startDelay.data()[0], 0);
    // A delay longer than the frame drops all of it.
    audio.pcmReadPosition = audio.pcmWritePosition = 0;
    audio.startDelay.data()[0] = 3000;
    ASSERT_EQ(wma_frame_output_range(audio, 2048, &count), kWmaOk);
    EXPECT_EQ(count, 0);
    // The frame uses up 2048 of the 3000 samples, and the remaining 952 carry over to the next
    // frame.
    EXPECT_EQ(audio.startDelay.data()[0], 952);
    // Version 3 takes the end trim off.
    audio.version = 3;
    // Each call moves the positions, so they are put back before the next case. With no start
    // delay left, the 48 samples missing from the count are the end trim alone.
    audio.pcmReadPosition = audio.pcmWritePosition = 0;
    audio.startDelay.data()[0] = 0;
    audio.endTrim = 48;
    ASSERT_EQ(wma_frame_output_range(audio, 2048, &count), kWmaOk);
    EXPECT_EQ(count, 2000);
    audio.pcmReadPosition = 100;
    // A trim of 2000 is longer than the 1024 samples of this frame. It is an error, whereas a
    // start delay that is too long simply carries over.
    audio.endTrim = 2000;
    EXPECT_EQ(wma_frame_output_range(audio, 1024, &count), kWmaBadData);
}

TEST(WmaFrameEnd, AConfirmedTimeStampRebasesTheOutputCounter) {
    Feeder f(format(0x161, 2, 44100, 16000, 1));
    ASSERT_EQ(f.built(), kWmaOk);
    WmaDecoderContext& c = f.context();
    // A stamp seen once: 1.5 s in 100-ns units at 44.1 kHz.
    c.timeStampPending = 1;
    c.timeStampRun = 1;
    c.lastTimeStamp = 15000000;
    wma_apply_time_stamp(c);
    // 15000000 / 10000000 s * 44100 = 66150. The counter is set to the stamp's position and is not
    // advanced by it, as the next step shows when it goes back to 44100.
    EXPECT_EQ(c.outputSamples, 66150u);
    EXPECT_EQ(c.timeStampApplied, 1);
    EXPECT_EQ(c.timeStampPending, 0);
    // Two stamps in a row: the first applies and the second waits for its confirmation.
    c.timeStampPending = 1;
    c.timeStampRun = 2;
    c.lastTimeStamp = 10000000;
    c.nextTimeStamp = 20000000;
    wma_apply_time_stamp(c);
    EXPECT_EQ(c.outputSamples, 44100u);
    // The waiting stamp moves into the first place and counts as seen once, so another call can
    // apply it.
    EXPECT_EQ(c.lastTimeStamp, 20000000);
    EXPECT_EQ(c.timeStampRun, 1);
    EXPECT_EQ(c.timeStampPending, 1);
    // Any other run forgets the stamps.
    c.timeStampRun = 3;
    wma_apply_time_stamp(c);
    EXPECT_EQ(c.timeStampPending, 0);
    EXPECT_EQ(c.timeStampRun, 0);
    // The counter stays at the last applied stamp: dropping stamps must not move the output
    // position.
    EXPECT_EQ(c.outputSamples, 44100u);
}

}  // namespace
}  // namespace codecpack::wma
