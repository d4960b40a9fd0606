// The decoder's vector kernels against its plain ones, bit for bit, at every vector level the
// processor has: the FFT in both directions and the DCT-IV at every size, on full-scale words whose
// sums wrap, on quiet ones, and with scales that need the final shift. Whole streams at each level are
// compared in WmaReferenceTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "WmaKernels.h"
#include "WmaOverlap.h"
#include "WmaTransform.h"

namespace codecpack::wma {
namespace {

std::vector<int32_t> words(size_t n, int64_t amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int64_t> d(-amplitude, amplitude - 1);
    std::vector<int32_t> v(n);
    for (int32_t& x : v) x = static_cast<int32_t>(d(gen));
    return v;
}

// Amplitudes: the full 32-bit range (the halvings and the last stage's sums wrap), the decoder's
// usual range, and quiet words where the low bits decide.
constexpr int64_t kAmplitudes[] = {int64_t{1} << 31, int64_t{1} << 27, 1 << 6};

std::vector<VectorLevel> vectorLevels() {
    std::vector<VectorLevel> levels;
    for (VectorLevel l : {VectorLevel::avx2, VectorLevel::avx512})
        if (l <= cpuVectorLevel()) levels.push_back(l);
    return levels;
}

std::string levelName(VectorLevel l) { return "level " + std::to_string(static_cast<int>(l)); }

TEST(WmaVectorKernels, FftGivesThePlainBitsInBothDirections) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector paths on this CPU";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    for (VectorLevel level : vectorLevels()) {
        const WmaKernels& k = wmaKernels(level);
        for (int32_t m = 1; m <= 14; ++m) {
            for (int64_t amplitude : kAmplitudes) {
                for (int32_t direction : {0, 1}) {
                    const std::vector<int32_t> in =
                        words(size_t{2} << m, amplitude, static_cast<unsigned>(m * 7 + direction));
                    std::vector<int32_t> want = in;
                    std::vector<int32_t> got = in;
                    plain.fft(0, want.data(), m, direction);
                    k.fft(0, got.data(), m, direction);
                    ASSERT_EQ(got, want) << levelName(level) << ", 2^" << m << " points, amplitude "
                                         << amplitude << ", direction " << direction;
                }
            }
        }
    }
}

TEST(WmaVectorKernels, DctIvGivesThePlainBitsAndMagnitudes) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector paths on this CPU";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    for (VectorLevel level : vectorLevels()) {
        const WmaKernels& k = wmaKernels(level);
        for (int32_t n = 16; n <= 8192; n *= 2) {
            // The decoder's scale 2/N, version 1's larger ones, one that needs the final shift, and a
            // negative one.
            for (int32_t scale : {((1 << 30) / n) * 2, 1 << 24, 1 << 30, -(1 << 20)}) {
                for (int64_t amplitude : kAmplitudes) {
                    const std::vector<int32_t> in =
                        words(static_cast<size_t>(n), amplitude, static_cast<unsigned>(n + scale));
                    std::vector<int32_t> want = in;
                    std::vector<int32_t> got = in;
                    uint32_t wantBits = 0;
                    uint32_t gotBits = 0;
                    const uint32_t wantResult = plain.dctIv(want.data(), scale, &wantBits, n, plain.fft, 0);
                    const uint32_t gotResult = k.dctIv(got.data(), scale, &gotBits, n, k.fft, 0);
                    ASSERT_EQ(got, want) << levelName(level) << ", n " << n << ", scale " << scale
                                         << ", amplitude " << amplitude;
                    EXPECT_EQ(gotResult, wantResult);
                    EXPECT_EQ(gotBits, wantBits);
                }
            }
        }
    }
}

// Every vector level's transform with the shift after it against the plain transform followed by
// the shift: left shifts that wrap, right shifts past 31 (sign only) and left ones past 31 (zeros),
// at every size, including the small ones the wide forms hand on.
TEST(WmaVectorKernels, ShiftedDctIvIsTheTransformThenTheShift) {
    std::vector<VectorLevel> levels = vectorLevels();
    levels.insert(levels.begin(), VectorLevel::plain);
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    for (VectorLevel level : levels) {
        const WmaKernels& k = wmaKernels(level);
        for (int32_t n = 16; n <= 4096; n *= 2) {
            for (int32_t scale : {((1 << 30) / n) * 2, 1 << 30}) {
                for (int32_t e : {0, 3, 9, 31, 32, 40, -1, -7, -31, -32, -100}) {
                    const std::vector<int32_t> in =
                        words(static_cast<size_t>(n), int64_t{1} << 27, static_cast<unsigned>(n * 13 + e));
                    std::vector<int32_t> want = in;
                    std::vector<int32_t> got = in;
                    plain.dctIv(want.data(), scale, nullptr, n, plain.fft, 0);
                    for (int32_t& v : want) {
                        if (e >= 32) {
                            v = 0;
                        } else if (e > 0) {
                            v = static_cast<int32_t>(static_cast<uint32_t>(v) << e);
                        } else {
                            v >>= std::min(-e, 31);
                        }
                    }
                    k.dctIvShifted(got.data(), scale, n, k.fft, 0, e);
                    ASSERT_EQ(got, want)
                        << levelName(level) << ", n " << n << ", scale " << scale << ", shift " << e;
                }
            }
        }
        // A size the transform refuses leaves the words untransformed, but shifted.
        std::vector<int32_t> odd = {-8, 12, 100, -1, 7, 64};
        k.dctIvShifted(odd.data(), 1 << 30, static_cast<int32_t>(odd.size()), k.fft, 0, -2);
        EXPECT_EQ(odd, (std::vector<int32_t>{-2, 3, 25, -1, 1, 16})) << levelName(level);
    }
}

TEST(WmaVectorKernels, PcmWriterGivesThePlainBytes) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector paths on this CPU";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    for (VectorLevel level : vectorLevels()) {
        for (int32_t channels = 1; channels <= 9; ++channels) {
            // Lengths around the vector steps (8 and 16 frames); values past 16 bits on both sides, also
            // after the shift of a 20- or 24-bit source.
            for (int32_t shift : {0, 4, 8}) {
                for (int32_t frames : {0, 1, 7, 8, 15, 16, 17, 33, 1024}) {
                    std::vector<std::vector<int32_t>> rows;
                    std::vector<const int32_t*> pointers;
                    for (int32_t c = 0; c < channels; ++c) {
                        rows.push_back(words(static_cast<size_t>(frames), 1 << (17 + shift),
                                             static_cast<unsigned>(frames * 3 + c)));
                        pointers.push_back(rows.back().data());
                    }
                    std::vector<uint8_t> want(2 * static_cast<size_t>(frames * channels) + 1, 0xA5);
                    std::vector<uint8_t> got = want;
                    plain.interleave16(want.data(), pointers.data(), channels, frames, shift);
                    wmaKernels(level).interleave16(got.data(), pointers.data(), channels, frames, shift);
                    ASSERT_EQ(got, want) << levelName(level) << ", " << channels << " channels, " << frames
                                         << " frames, shift " << shift;
                }
            }
        }
    }
}

TEST(WmaVectorKernels, OverlapGivesThePlainBits) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector paths on this CPU";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    for (VectorLevel level : vectorLevels()) {
        const WmaKernels& k = wmaKernels(level);
        // Cross-fades of every length around the vector step, full-scale samples and rotation values
        // (sums wrap), with and without the guard shift.
        for (int32_t n : {1, 2, 7, 8, 9, 15, 16, 17, 23, 31, 40, 64, 1024}) {
            for (int32_t g : {0, 5}) {
                const std::vector<int32_t> in =
                    words(2 * static_cast<size_t>(n), int64_t{1} << 31, static_cast<unsigned>(n + g));
                const std::vector<int32_t> c =
                    words(static_cast<size_t>(n), int64_t{1} << 30, static_cast<unsigned>(n * 5));
                const std::vector<int32_t> s =
                    words(static_cast<size_t>(n), int64_t{1} << 30, static_cast<unsigned>(n * 9));
                std::vector<int32_t> want = in;
                std::vector<int32_t> got = in;
                plain.crossFade(want.data() + n, n, c.data(), s.data(), g);
                k.crossFade(got.data() + n, n, c.data(), s.data(), g);
                ASSERT_EQ(got, want) << levelName(level) << ", cross-fade of " << n << ", shift " << g;
            }
        }
        for (int32_t count : {0, 1, 15, 16, 17, 31, 32, 33, 256, 1001}) {
            const std::vector<int32_t> in =
                words(static_cast<size_t>(count), 1 << 20, static_cast<unsigned>(count));
            std::vector<int32_t> want = in;
            std::vector<int32_t> got = in;
            plain.reverse(want.data(), count);
            k.reverse(got.data(), count);
            ASSERT_EQ(got, want) << levelName(level) << ", reversal of " << count;
        }
    }
}

// Subframe sizes and transitions of the one-pass overlap: powers of two as the streams give them,
// transitions from none to half the subframe, and lengths around both vector steps (the cross-fade's
// and the middle swap's tails, an odd subframe whose centre word stays).
struct ReverseFadeCase {
    int32_t cur;
    int32_t n;
};
constexpr ReverseFadeCase kReverseFadeCases[] = {
    {2048, 1024}, {2048, 64}, {2048, 128}, {256, 128}, {256, 32}, {128, 64}, {64, 8},   {32, 16},
    {48, 7},      {71, 17},   {40, 0},     {33, 16},   {2, 1},    {1, 0},    {100, 23}, {4096, 2048},
};

// The reversal, the cross-fade and the shift of the samples after it up to the middle, as three
// separate passes: what the one-pass overlap must give.
void reverseFadeInSteps(int32_t* x, int32_t cur, int32_t n, const int32_t* c, const int32_t* s, int32_t g) {
    wma_reverse_plain(x, cur);
    wma_cross_fade_plain(x, n, c, s, g);
    for (int32_t j = n; j < cur / 2; ++j) x[j] >>= g;
}

TEST(WmaVectorKernels, OnePassOverlapIsTheReversalCrossFadeAndShift) {
    std::vector<VectorLevel> levels = vectorLevels();
    levels.insert(levels.begin(), VectorLevel::plain);
    for (VectorLevel level : levels) {
        const WmaKernels& k = wmaKernels(level);
        for (const ReverseFadeCase& t : kReverseFadeCases) {
            for (int32_t g : {0, 5, 31}) {
                // The previous subframe's half (the cross-fade reaches n back) and the current one,
                // full-scale so that the sums wrap.
                const auto size = static_cast<size_t>(t.cur + t.n);
                const std::vector<int32_t> in =
                    words(size, int64_t{1} << 31, static_cast<unsigned>(t.cur * 3 + t.n + g));
                const std::vector<int32_t> c = words(static_cast<size_t>(t.n) + 1, int64_t{1} << 30, 5);
                const std::vector<int32_t> s = words(static_cast<size_t>(t.n) + 1, int64_t{1} << 30, 9);
                std::vector<int32_t> want = in;
                std::vector<int32_t> got = in;
                reverseFadeInSteps(want.data() + t.n, t.cur, t.n, c.data(), s.data(), g);
                k.reverseFade(got.data() + t.n, t.cur, t.n, c.data(), s.data(), g);
                ASSERT_EQ(got, want) << levelName(level) << ", subframe " << t.cur << ", cross-fade " << t.n
                                     << ", shift " << g;
            }
        }
    }
}

TEST(WmaVectorKernels, NoiseBlocksGiveThePlainSamplesAndState) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector paths on this CPU";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    for (VectorLevel level : vectorLevels()) {
        for (int32_t count : {0, 1, 7, 8, 9, 15, 16, 17, 33, 255, 256, 257, 271, 272, 529, 1024}) {
            for (uint32_t seed : {0u, 316845068u, 0xFFFFFFFFu}) {
                uint32_t wantState = seed;
                uint32_t gotState = seed;
                int32_t wantPrevious = -12345;
                int32_t gotPrevious = -12345;
                std::vector<int32_t> want(static_cast<size_t>(count) + 1, 7);
                std::vector<int32_t> got = want;
                plain.noiseBlock(&wantState, &wantPrevious, want.data(), count);
                wmaKernels(level).noiseBlock(&gotState, &gotPrevious, got.data(), count);
                ASSERT_EQ(got, want) << levelName(level) << ", " << count << " samples from " << seed;
                EXPECT_EQ(gotState, wantState);
                EXPECT_EQ(gotPrevious, wantPrevious);
            }
        }
    }
}

TEST(WmaVectorKernels, ScalingGivesThePlainWords) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector paths on this CPU";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    for (VectorLevel level : vectorLevels()) {
        // Shifts that saturate both ways, that keep every bit, that leave only the sign, and left shifts
        // after the right one (levels with small scales), up to wrapping.
        for (auto [shift, left] :
             {std::pair{0, 0}, {3, 0}, {16, 0}, {31, 0}, {45, 0}, {63, 0}, {16, 1}, {16, 12}, {16, 31}}) {
            for (int32_t mantissa : {0x7FFFFFFF, -0x40000000, 12345}) {
                for (int32_t count : {0, 5, 8, 13, 16, 31, 37, 64}) {
                    const std::vector<int32_t> in = words(static_cast<size_t>(count), int64_t{1} << 31,
                                                          static_cast<unsigned>(count + shift));
                    std::vector<int32_t> want(in.size() + 1, 3);
                    std::vector<int32_t> got = want;
                    plain.scaleWords(want.data(), in.data(), count, mantissa, shift, left);
                    wmaKernels(level).scaleWords(got.data(), in.data(), count, mantissa, shift, left);
                    ASSERT_EQ(got, want) << levelName(level) << ", shift " << shift << ", then " << left
                                         << ", mantissa " << mantissa << ", " << count << " words";
                }
            }
        }
        // Dithered levels: full-scale noise, levels of every size, gains that saturate and that do not.
        for (int32_t shift : {0, 7, 25, 40, 63}) {
            for (int32_t count : {0, 1, 6, 7, 8, 9, 16, 21, 47, 256}) {
                const std::vector<int32_t> levels =
                    words(static_cast<size_t>(count), count == 21 ? int64_t{1} << 31 : 1 << 12,
                          static_cast<unsigned>(count));
                const std::vector<int32_t> noise =
                    words(static_cast<size_t>(count), int64_t{1} << 31, static_cast<unsigned>(count + 1));
                std::vector<int32_t> want(levels.size() + 1, 3);
                std::vector<int32_t> got = want;
                plain.ditherWords(want.data(), levels.data(), noise.data(), count, 687194767, 0x5A827999,
                                  shift);
                wmaKernels(level).ditherWords(got.data(), levels.data(), noise.data(), count, 687194767,
                                              0x5A827999, shift);
                ASSERT_EQ(got, want) << levelName(level) << ", dithered, shift " << shift << ", " << count;
            }
        }
        // In place, the output a few words before the input, as the level scaling runs.
        std::vector<int32_t> want = words(40, 1 << 20, 99);
        std::vector<int32_t> got = want;
        plain.scaleWords(want.data(), want.data() + 3, 37, 0x40000000, 20, 0);
        wmaKernels(level).scaleWords(got.data(), got.data() + 3, 37, 0x40000000, 20, 0);
        EXPECT_EQ(got, want) << levelName(level);
    }
}

// The LPC envelope at every size, on coefficients of every magnitude: the decoder's usual ones, full-scale
// ones whose sums saturate the weights' inputs, and all-zero ones (a flat envelope, every weight from
// the same root).
TEST(WmaVectorKernels, LpcEnvelopeGivesThePlainWeights) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector paths on this CPU";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    for (VectorLevel level : vectorLevels()) {
        for (int32_t n = 64; n <= 4096; n *= 2) {
            for (int64_t amplitude :
                 {int64_t{0}, int64_t{1} << 20, int64_t{1} << 27, int64_t{1} << 29, int64_t{1} << 31}) {
                const std::vector<int32_t> b =
                    words(10, std::max<int64_t>(amplitude, 1), static_cast<unsigned>(n + amplitude % 977));
                std::vector<int32_t> coefficients(10);
                for (size_t i = 0; i < 10; ++i) coefficients[i] = amplitude == 0 ? 0 : b[i] >> 2;
                std::vector<uint32_t> want(static_cast<size_t>(n) + 1, 7);
                std::vector<uint32_t> got = want;
                const uint32_t wantLargest = plain.lpcEnvelope(want.data(), n, coefficients.data());
                const uint32_t gotLargest = wmaKernels(level).lpcEnvelope(got.data(), n, coefficients.data());
                ASSERT_EQ(got, want) << levelName(level) << ", " << n << " bins, amplitude " << amplitude;
                // The largest is that of the n weights, not of the word past them.
                EXPECT_EQ(wantLargest, *std::max_element(want.begin(), want.end() - 1));
                EXPECT_EQ(gotLargest, wantLargest) << levelName(level) << ", " << n << " bins";
            }
        }
        // Coefficients that cancel the 1 at angle 0 (a zero sum of squares, all bits set) and the
        // extremes of the 30-bit range they take.
        for (const std::vector<int32_t>& c :
             {std::vector<int32_t>{-(1 << 25), 0, 0, 0, 0, 0, 0, 0, 0, 0},
              std::vector<int32_t>(10, (1 << 29)), std::vector<int32_t>(10, -(1 << 29))}) {
            std::vector<uint32_t> want(257, 7);
            std::vector<uint32_t> got = want;
            const uint32_t wantLargest = plain.lpcEnvelope(want.data(), 256, c.data());
            EXPECT_EQ(wmaKernels(level).lpcEnvelope(got.data(), 256, c.data()), wantLargest)
                << levelName(level);
            ASSERT_EQ(got, want) << levelName(level) << ", coefficient " << c[0];
        }
    }
}

// Values and coded levels under the LPC envelope: the weight ratios at the cap (weights above the largest, as
// in a subframe narrower than its envelope), at zero and exact; every shift from one that keeps all the
// product's bits past one that leaves the sign; noise and levels of full scale; in place.
TEST(WmaVectorKernels, LpcWeightingGivesThePlainWords) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector paths on this CPU";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    std::mt19937 gen(5);
    for (VectorLevel level : vectorLevels()) {
        for (uint32_t largest : {1u, 3u, 0x12345u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            for (int32_t shift : {-3, 0, 20, 31, 32, 33, 50, 63, 64, 90, 95, 96, 119, 121, 130}) {
                for (int32_t count : {0, 3, 8, 13, 16, 40, 256}) {
                    const std::vector<int32_t> values = words(static_cast<size_t>(count), int64_t{1} << 31,
                                                              static_cast<unsigned>(count + shift));
                    std::vector<uint32_t> weights(static_cast<size_t>(count));
                    std::uniform_int_distribution<uint64_t> d(0, uint64_t{2} * largest);
                    for (size_t i = 0; i < weights.size(); ++i) {
                        // Some exact multiples, zeros and the extremes among the drawn ones.
                        const uint64_t drawn = d(gen);
                        weights[i] = i % 7 == 0    ? largest
                                     : i % 11 == 1 ? 0u
                                     : i % 13 == 2
                                         ? 0xFFFFFFFFu
                                         : static_cast<uint32_t>(std::min<uint64_t>(drawn, 0xFFFFFFFFu));
                    }
                    for (int32_t mantissa :
                         {0x7FFFFFFF, static_cast<int32_t>(0x80000000u), 0x5A827999, -12345}) {
                        std::vector<int32_t> want(values.size() + 1, 3);
                        std::vector<int32_t> got = want;
                        plain.lpcWeighted(want.data(), values.data(), weights.data(), count, largest,
                                          mantissa, shift);
                        wmaKernels(level).lpcWeighted(got.data(), values.data(), weights.data(), count,
                                                      largest, mantissa, shift);
                        ASSERT_EQ(got, want)
                            << levelName(level) << ", largest " << largest << ", shift " << shift
                            << ", mantissa " << mantissa << ", " << count << " words";
                    }
                }
            }
        }
        // Coded levels with their dither: levels of every size (the products pass 64 bits), full-scale
        // noise, shifts from the first the vector forms take to past the one that leaves only the sign.
        for (int32_t shift : {40, 63, 64, 65, 80, 96, 110, 120, 121, 140}) {
            for (int32_t count : {0, 1, 7, 8, 9, 16, 17, 21, 47, 256}) {
                const std::vector<int32_t> levels = words(
                    static_cast<size_t>(count), count == 21 || count == 256 ? int64_t{1} << 31 : 1 << 12,
                    static_cast<unsigned>(count + shift));
                const std::vector<int32_t> noise =
                    words(static_cast<size_t>(count), int64_t{1} << 31, static_cast<unsigned>(count + 1));
                std::vector<uint32_t> weights(static_cast<size_t>(count));
                for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<uint32_t>(gen());
                for (uint32_t largest : {1u, 0x12345u, 0xFFFFFFFFu}) {
                    for (int32_t mantissa : {0x7FFFFFFF, static_cast<int32_t>(0x80000000u), 0x5A827999}) {
                        std::vector<int32_t> want(levels.size() + 1, 3);
                        std::vector<int32_t> got = want;
                        plain.lpcDithered(want.data(), levels.data(), noise.data(), weights.data(), count,
                                          largest, 1374389535, mantissa, shift);
                        wmaKernels(level).lpcDithered(got.data(), levels.data(), noise.data(), weights.data(),
                                                      count, largest, 1374389535, mantissa, shift);
                        ASSERT_EQ(got, want)
                            << levelName(level) << ", dithered, largest " << largest << ", shift " << shift
                            << ", mantissa " << mantissa << ", " << count << " words";
                    }
                }
            }
        }
        // In place, the output a few words before the input, as the levels sit behind their bins.
        std::vector<int32_t> want = words(40, 1 << 20, 98);
        std::vector<int32_t> got = want;
        const std::vector<uint32_t> weights(37, 0x40000000u);
        plain.lpcWeighted(want.data(), want.data() + 3, weights.data(), 37, 0x50000000u, 0x40000000, 60);
        wmaKernels(level).lpcWeighted(got.data(), got.data() + 3, weights.data(), 37, 0x50000000u, 0x40000000,
                                      60);
        EXPECT_EQ(got, want) << levelName(level);
    }
}

TEST(WmaVectorKernels, TheChosenLevelIsClampedToTheProcessor) {
    const VectorLevel best = cpuVectorLevel();
    EXPECT_EQ(wmaSetVectorLevel(VectorLevel::plain), VectorLevel::plain);
    EXPECT_EQ(wmaVectorLevel(), VectorLevel::plain);
    EXPECT_EQ(wmaSetVectorLevel(VectorLevel::avx512), best);
    EXPECT_EQ(wmaVectorLevel(), best);
}

}  // namespace
}  // namespace codecpack::wma
