// The version-3 vector kernels against their plain forms, bit for bit, at every vector level the
// processor has: magnitudes with -2^31 in every position, shifts both ways up to and past the word's
// width, band scaling at every shift on full-scale words and mantissas, the fused shift, band scaling
// and magnitude over band layouts like the decoder's and odd ones, group transforms whose 32-bit
// sums wrap, and the 16-bit down-mix into its clamps in an unaligned buffer, alone and fused with the
// interleave. Lengths run around the
// vector step so the tails are taken too. Whole streams at each level are compared in WmaProOutput.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "WmaDecoderContext.h"
#include "WmaPcmOutput.h"
#include "WmaProKernels.h"

namespace codecpack::wma {
namespace {

std::vector<int32_t> words(size_t n, int64_t amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int64_t> d(-amplitude, amplitude - 1);
    std::vector<int32_t> v(n);
    for (int32_t& x : v) x = static_cast<int32_t>(d(gen));
    return v;
}

constexpr int64_t kAmplitudes[] = {int64_t{1} << 31, int64_t{1} << 24, 1 << 5};
constexpr int32_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 64, 127, 2048};

std::vector<VectorLevel> vectorLevels() {
    std::vector<VectorLevel> levels;
    for (VectorLevel l : {VectorLevel::avx2, VectorLevel::avx512})
        if (l <= cpuVectorLevel()) levels.push_back(l);
    return levels;
}

std::string levelName(VectorLevel l) { return "level " + std::to_string(static_cast<int>(l)); }

#define REQUIRE_VECTOR_LEVELS() \
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector paths on this CPU"

TEST(WmaProVectorKernels, MagnitudeKeepsTheHighWordOfTheSmallestWord) {
    REQUIRE_VECTOR_LEVELS();
    const WmaProKernels& plain = wmaProKernels(VectorLevel::plain);
    EXPECT_EQ(plain.magnitude(std::vector<int32_t>{3, -5}.data(), 2), 7u);
    for (VectorLevel level : vectorLevels()) {
        const WmaProKernels& k = wmaProKernels(level);
        for (int32_t n : kLengths) {
            for (int64_t amplitude : kAmplitudes) {
                const std::vector<int32_t> in =
                    words(static_cast<size_t>(n), amplitude, static_cast<unsigned>(n));
                ASSERT_EQ(k.magnitude(in.data(), n), plain.magnitude(in.data(), n))
                    << levelName(level) << ", " << n << " words, amplitude " << amplitude;
            }
            // -2^31 at each place in turn: in a vector step and in the tail.
            for (int32_t at = 0; at < n && at < 20; ++at) {
                std::vector<int32_t> in(static_cast<size_t>(n), 1);
                in[static_cast<size_t>(at)] = INT_MIN;
                const uint64_t got = k.magnitude(in.data(), n);
                ASSERT_EQ(got, plain.magnitude(in.data(), n)) << levelName(level) << ", at " << at;
                ASSERT_EQ(got, n > 1 ? 0xFFFFFFFF80000001ull : 0xFFFFFFFF80000000ull);
            }
        }
    }
}

TEST(WmaProVectorKernels, ShiftsGiveThePlainWordsBothWays) {
    REQUIRE_VECTOR_LEVELS();
    const WmaProKernels& plain = wmaProKernels(VectorLevel::plain);
    for (VectorLevel level : vectorLevels()) {
        const WmaProKernels& k = wmaProKernels(level);
        for (int32_t n : kLengths) {
            for (int32_t e : {-40, -32, -31, -30, -17, -1, 0, 1, 5, 29, 31, 32, 33, 60}) {
                const std::vector<int32_t> in =
                    words(static_cast<size_t>(n), int64_t{1} << 31, static_cast<unsigned>(n * 100 + e + 50));
                std::vector<int32_t> want = in;
                std::vector<int32_t> got = in;
                plain.shiftWords(want.data(), n, e);
                k.shiftWords(got.data(), n, e);
                ASSERT_EQ(got, want) << levelName(level) << ", " << n << " words, shift " << e;
            }
        }
    }
    std::vector<int32_t> x = {-8, 8, INT_MIN};
    plain.shiftWords(x.data(), 3, -2);
    EXPECT_EQ(x, (std::vector<int32_t>{-2, 2, INT_MIN / 4}));
}

TEST(WmaProVectorKernels, BandScalingGivesThePlainWordsAtEveryShift) {
    REQUIRE_VECTOR_LEVELS();
    const WmaProKernels& plain = wmaProKernels(VectorLevel::plain);
    for (VectorLevel level : vectorLevels()) {
        const WmaProKernels& k = wmaProKernels(level);
        for (int32_t n : kLengths) {
            for (int32_t mantissa : {INT_MIN, INT_MIN + 1, -0x40000000, -3, 0, 1, 0x2D413CCD, INT_MAX}) {
                for (int32_t shift = 0; shift <= 32; shift += (shift < 4 || shift > 28) ? 1 : 7) {
                    for (int64_t amplitude : kAmplitudes) {
                        const std::vector<int32_t> in =
                            words(static_cast<size_t>(n), amplitude, static_cast<unsigned>(n + shift));
                        std::vector<int32_t> want = in;
                        std::vector<int32_t> got = in;
                        plain.scaleWords(want.data(), n, mantissa, shift);
                        k.scaleWords(got.data(), n, mantissa, shift);
                        ASSERT_EQ(got, want)
                            << levelName(level) << ", " << n << " words, mantissa " << mantissa << ", shift "
                            << shift << ", amplitude " << amplitude;
                    }
                }
            }
        }
    }
    std::vector<int32_t> x = {3, -3};
    plain.scaleWords(x.data(), 2, 0x40000000, 31);
    EXPECT_EQ(x, (std::vector<int32_t>{1, -2}));  // 1.5 and -1.5 rounded down
}

// The fused band scaling over band layouts like the decoder's (narrow low bands, bands that end
// inside a vector step, the limit inside a band, words past the bands and the limit), and over
// layouts the vector forms leave to the plain one.
struct GainLayout {
    const char* name;
    std::vector<int32_t> edges;
    int32_t count;
    int32_t limit;
};

std::vector<GainLayout> gainLayouts() {
    std::vector<int32_t> decoderLike = {0};
    for (int32_t w : {4, 4, 4, 4, 8, 8, 8, 12, 12, 16, 20, 24, 32, 40, 48, 64, 80, 96, 128, 160})
        decoderLike.push_back(decoderLike.back() + w);
    return {
        {"decoder-like, limit inside a band", decoderLike, 800, 700},
        {"decoder-like, limit at the count", decoderLike, 704, 704},
        {"decoder-like, words past the bands", decoderLike, 900, 900},
        {"odd widths", {0, 3, 5, 21, 22, 50, 67}, 67, 67},
        {"a gap before the first band", {9, 40, 41, 73}, 100, 80},
        {"empty bands", {0, 16, 16, 16, 33, 33}, 40, 40},
        {"limit below every band", {0, 16, 32}, 32, -4},
        {"no bands", {0}, 37, 37},
        {"no words", {0, 8}, 0, 0},
        {"edges out of order", {0, 24, 12, 40}, 40, 40},
        {"a negative first edge", {-3, 10, 20}, 20, 20},
    };
}

TEST(WmaProVectorKernels, TheFusedBandScalingGivesThePlainWordsAndMagnitude) {
    // The plain form is the three kernels in turn.
    const auto plain = wma_pro_shift_scale_magnitude_plain;
    {
        std::vector<int32_t> x = {1, -2, 3, INT_MAX, 5};
        const std::vector<int32_t> edges = {0, 2, 4};
        const std::vector<int32_t> mantissas = {3, 0x40000000};
        const std::vector<int32_t> shifts = {0, 31};
        EXPECT_EQ(plain(x.data(), 5, 1, edges.data(), 2, mantissas.data(), shifts.data(), 3), 15u);
        EXPECT_EQ(x, (std::vector<int32_t>{6, -12, 3, -2, 10}));
    }
    // The levels that have a form of it (the others run the three passes).
    for (VectorLevel level : vectorLevels()) {
        const WmaProKernels& k = wmaProKernels(level);
        if (k.shiftScaleMagnitude == nullptr) continue;
        for (const GainLayout& layout : gainLayouts()) {
            const auto bands = static_cast<int32_t>(layout.edges.size()) - 1;
            for (int32_t e : {-40, -31, -3, 0, 2, 29, 31, 32, 45}) {
                for (int64_t amplitude : kAmplitudes) {
                    const auto seed = static_cast<unsigned>(layout.count * 7 + e + 100);
                    const std::vector<int32_t> mantissas =
                        words(static_cast<size_t>(std::max(bands, 1)), int64_t{1} << 31, seed);
                    std::vector<int32_t> shifts(mantissas.size());
                    for (size_t b = 0; b < shifts.size(); ++b)
                        shifts[b] = static_cast<int32_t>((b * 11 + 3) % 33);
                    std::vector<int32_t> in = words(static_cast<size_t>(layout.count), amplitude, seed + 1);
                    // -2^31 where a word keeps it (shift 0, between the bands or past the limit).
                    if (e == 0 && layout.count > 0) in.back() = INT_MIN;
                    std::vector<int32_t> want = in;
                    std::vector<int32_t> got = in;
                    const uint64_t wantBits = plain(want.data(), layout.count, e, layout.edges.data(), bands,
                                                    mantissas.data(), shifts.data(), layout.limit);
                    const uint64_t gotBits =
                        k.shiftScaleMagnitude(got.data(), layout.count, e, layout.edges.data(), bands,
                                              mantissas.data(), shifts.data(), layout.limit);
                    ASSERT_EQ(got, want) << levelName(level) << ", " << layout.name << ", shift " << e
                                         << ", amplitude " << amplitude;
                    ASSERT_EQ(gotBits, wantBits) << levelName(level) << ", " << layout.name << ", shift " << e
                                                 << ", amplitude " << amplitude;
                }
            }
        }
    }
}

TEST(WmaProVectorKernels, GroupTransformsGiveThePlainWordsAndWrapAlike) {
    REQUIRE_VECTOR_LEVELS();
    const WmaProKernels& plain = wmaProKernels(VectorLevel::plain);
    for (VectorLevel level : vectorLevels()) {
        const WmaProKernels& k = wmaProKernels(level);
        for (int32_t n : {3, 4, 5, 6, 7, 8, 12, kWmaMaxCodedChannels}) {
            for (int64_t amplitude : kAmplitudes) {
                // Full-scale matrices make the row sums wrap; Q30 ones keep them in range.
                const std::vector<int32_t> matrix =
                    words(static_cast<size_t>(n * n), amplitude == 32 ? int64_t{1} << 30 : int64_t{1} << 31,
                          static_cast<unsigned>(n));
                for (auto [from, to] : {std::pair{0, 0}, {0, 5}, {3, 40}, {16, 16 + 64}, {1, 257}}) {
                    std::vector<std::vector<int32_t>> want(static_cast<size_t>(n));
                    std::vector<std::vector<int32_t>> got(static_cast<size_t>(n));
                    std::vector<int32_t*> pw(static_cast<size_t>(n));
                    std::vector<int32_t*> pg(static_cast<size_t>(n));
                    for (int32_t c = 0; c < n; ++c) {
                        want[static_cast<size_t>(c)] =
                            words(static_cast<size_t>(to) + 3, amplitude, static_cast<unsigned>(c * 31 + to));
                        got[static_cast<size_t>(c)] = want[static_cast<size_t>(c)];
                        pw[static_cast<size_t>(c)] = want[static_cast<size_t>(c)].data();
                        pg[static_cast<size_t>(c)] = got[static_cast<size_t>(c)].data();
                    }
                    plain.groupTransform(pw.data(), n, matrix.data(), from, to);
                    k.groupTransform(pg.data(), n, matrix.data(), from, to);
                    ASSERT_EQ(got, want) << levelName(level) << ", " << n << " channels, bins " << from
                                         << ".." << to << ", amplitude " << amplitude;
                }
            }
        }
    }
}

// 16-bit frames through Q23 rows: gains up to 4 push sums into both clamps.
TEST(WmaProVectorKernels, TheDownMixGivesThePlainFramesInPlace) {
    REQUIRE_VECTOR_LEVELS();
    const WmaProKernels& plain = wmaProKernels(VectorLevel::plain);
    struct Shape {
        int32_t in;
        int32_t out;
    };
    for (VectorLevel level : vectorLevels()) {
        const WmaProKernels& k = wmaProKernels(level);
        for (Shape s : {Shape{6, 2}, {8, 2}, {3, 2}, {2, 2}, {2, 1}, {8, 8}, {1, 2}, {2, 6}, {12, 2}}) {
            std::vector<std::vector<int32_t>> rows(static_cast<size_t>(s.out));
            std::vector<const int32_t*> rowPointers;
            for (int32_t j = 0; j < s.out; ++j) {
                rows[static_cast<size_t>(j)] =
                    words(static_cast<size_t>(s.in), int64_t{1} << 25, static_cast<unsigned>(j * 7 + s.in));
                rowPointers.push_back(rows[static_cast<size_t>(j)].data());
            }
            for (int32_t frames : {0, 1, 7, 8, 9, 16, 17, 100, 2048}) {
                for (auto [lo, hi] : {std::pair{-32768, 32767}, {-8388608, 8388607}}) {
                    const size_t width = static_cast<size_t>(std::max(s.in, s.out));
                    const std::vector<int32_t> samples = words(static_cast<size_t>(frames) * width, 32768,
                                                               static_cast<unsigned>(frames + s.in));
                    // One byte in: the buffer need not be aligned for 16-bit words.
                    std::vector<uint8_t> want(2 * samples.size() + 1);
                    for (size_t i = 0; i < samples.size(); ++i) {
                        const auto w = static_cast<int16_t>(samples[i]);
                        std::memcpy(want.data() + 1 + 2 * i, &w, sizeof w);
                    }
                    std::vector<uint8_t> got = want;
                    plain.mix16(want.data() + 1, frames, s.in, s.out, rowPointers.data(), lo, hi);
                    k.mix16(got.data() + 1, frames, s.in, s.out, rowPointers.data(), lo, hi);
                    ASSERT_EQ(got, want) << levelName(level) << ", " << s.in << " -> " << s.out << ", "
                                         << frames << " frames, clamp " << lo << ".." << hi;
                }
            }
        }
    }
}

// The one-pass interleave and down-mix: the plain form writes what the interleave followed by the
// in-place down-mix writes, and every vector form the plain form's words. Gains of up to 2^25 pass the
// vector form's range check, 2^27 and 2^31 mostly take its 64-bit way; words past 16 bits meet the
// first clamp, gains up to 4 the second.
TEST(WmaProVectorKernels, TheFusedDownMixGivesTheInterleaveThenTheMix) {
    const WmaProKernels& plain = wmaProKernels(VectorLevel::plain);
    struct Shape {
        int32_t in;
        int32_t out;
    };
    std::vector<VectorLevel> levels = vectorLevels();
    levels.insert(levels.begin(), VectorLevel::plain);
    for (Shape s : {Shape{6, 2}, {8, 2}, {5, 2}, {3, 2}, {2, 2}, {1, 2}, {2, 1}, {6, 3}, {8, 8}, {2, 6}}) {
        for (int64_t gain : {int64_t{1} << 25, int64_t{1} << 27, int64_t{1} << 31}) {
            std::vector<std::vector<int32_t>> rows(static_cast<size_t>(s.out));
            std::vector<const int32_t*> rowPointers;
            for (int32_t j = 0; j < s.out; ++j) {
                rows[static_cast<size_t>(j)] =
                    words(static_cast<size_t>(s.in), gain, static_cast<unsigned>(j * 5 + s.in));
                rowPointers.push_back(rows[static_cast<size_t>(j)].data());
            }
            for (int32_t frames : {0, 1, 7, 8, 9, 16, 17, 100, 2048}) {
                for (int64_t amplitude : {int64_t{1} << 15, int64_t{1} << 17, int64_t{1} << 31}) {
                    std::vector<std::vector<int32_t>> channels;
                    std::vector<const int32_t*> channelPointers;
                    for (int32_t k = 0; k < s.in; ++k)
                        channels.push_back(words(static_cast<size_t>(frames), amplitude,
                                                 static_cast<unsigned>(frames * 9 + k)));
                    for (const std::vector<int32_t>& c : channels) channelPointers.push_back(c.data());
                    for (auto [lo, hi] : {std::pair{-32768, 32767}, {-1000, 1000}}) {
                        const auto width = static_cast<size_t>(std::max(s.in, s.out));
                        std::vector<uint8_t> want(2 * width * static_cast<size_t>(frames) + 1);
                        wma_interleave16_plain(want.data() + 1, channelPointers.data(), s.in, frames, 0);
                        plain.mix16(want.data() + 1, frames, s.in, s.out, rowPointers.data(), lo, hi);
                        want.resize(2 * static_cast<size_t>(s.out) * static_cast<size_t>(frames) + 1);
                        for (VectorLevel level : levels) {
                            // One byte in: the buffer need not be aligned for 16-bit words.
                            std::vector<uint8_t> got(want.size(), 0);
                            got[0] = want[0];
                            wmaProKernels(level).mixRows16(got.data() + 1, channelPointers.data(), frames,
                                                           s.in, s.out, rowPointers.data(), lo, hi);
                            ASSERT_EQ(got, want)
                                << levelName(level) << ", " << s.in << " -> " << s.out << ", gains below "
                                << gain << ", " << frames << " frames, words below " << amplitude
                                << ", clamp " << lo << ".." << hi;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace codecpack::wma
