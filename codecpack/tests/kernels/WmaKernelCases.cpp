// The WMA decoder's kernels in the harness: the FFT in both directions and the DCT-IV at every size, on
// full-scale words whose sums wrap, on quiet ones and with scales that need the final shift; the
// shifted DCT-IV and the one-pass overlap against their definitions; the PCM writer, the overlap, the
// noise blocks and the scalings around every vector step. Whole streams at each level are compared in
// WmaReferenceTest.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "KernelHarness.h"
#include "WmaKernelLevels.h"
#include "WmaKernels.h"
#include "WmaOverlap.h"
#include "WmaTransform.h"

namespace codecpack_test {
namespace {

using codecpack::VectorLevel;
using codecpack::wma::WmaKernels;
using codecpack::wma::wmaKernels;
using Words = std::vector<int32_t>;

// Amplitudes: the full 32-bit range (the halvings and the last stage's sums wrap), the decoder's
// usual range, and quiet words where the low bits decide.
constexpr int64_t kAmplitudes[] = {int64_t{1} << 31, int64_t{1} << 27, 1 << 6};

// n words at both ends of the range, the sums of every stage wrapping.
Words extremeWords(int32_t n) {
    Words w(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) w[static_cast<size_t>(i)] = i % 3 == 0 ? INT32_MIN : INT32_MAX;
    return w;
}

void addWmaKernel(const char* kernel, std::function<std::vector<KernelCase>()> cases) {
    registerKernel({"Wma", kernel, [] { return codecpack::cpuVectorLevel(); }, std::move(cases)});
}

const bool kWmaRegistered = [] {
    addWmaKernel("Fft", [] {
        std::vector<KernelCase> cases;
        for (int32_t m = 1; m <= 14; ++m)
            for (int64_t amplitude : kAmplitudes)
                for (int32_t direction : {0, 1}) {
                    Words in =
                        randomWords(size_t{2} << m, amplitude, static_cast<unsigned>(m * 7 + direction));
                    cases.push_back({"2^" + std::to_string(m) + " points, amplitude " +
                                         std::to_string(amplitude) + ", direction " +
                                         std::to_string(direction),
                                     [in, m, direction](VectorLevel level) {
                                         Words x = in;
                                         wmaKernels(level).fft(0, x.data(), m, direction);
                                         return wordsOut(x);
                                     }});
                }
        return cases;
    });
    addWmaKernel("DctIv", [] {
        std::vector<KernelCase> cases;
        for (int32_t n = 16; n <= 8192; n *= 2)
            // The decoder's scale 2/N, version 1's larger ones, one that needs the final shift, and a
            // negative one.
            for (int32_t scale : {((1 << 30) / n) * 2, 1 << 24, 1 << 30, -(1 << 20)})
                // Random words of each amplitude, and the extremes (amplitude 0 here).
                for (int64_t amplitude : {kAmplitudes[0], kAmplitudes[1], kAmplitudes[2], int64_t{0}}) {
                    Words in = amplitude == 0 ? extremeWords(n)
                                              : randomWords(static_cast<size_t>(n), amplitude,
                                                            static_cast<unsigned>(n + scale));
                    cases.push_back({"n " + std::to_string(n) + ", scale " + std::to_string(scale) +
                                         (amplitude == 0 ? std::string(", extreme words")
                                                         : ", amplitude " + std::to_string(amplitude)),
                                     [in, n, scale](VectorLevel level) {
                                         const WmaKernels& k = wmaKernels(level);
                                         Words x = in;
                                         uint32_t bits = 0;
                                         const uint32_t result = k.dctIv(x.data(), scale, &bits, n, k.fft, 0);
                                         KernelOutput out = wordsOut(x);
                                         put(out, result);
                                         put(out, bits);
                                         return out;
                                     }});
                }
        return cases;
    });
    // The transform with the shift after it against the plain transform followed by the shift: left
    // shifts that wrap, right shifts past 31 (sign only) and left ones past 31 (zeros), at every size,
    // including the small ones the wide forms hand on; on the decoder's usual range, on full-scale
    // words (the halvings, the doubling and the negation wrap) and on words at both extremes.
    addWmaKernel("DctIvShifted", [] {
        std::vector<KernelCase> cases;
        for (int32_t n = 16; n <= 4096; n *= 2)
            for (int32_t scale : {((1 << 30) / n) * 2, 1 << 30})
                for (int32_t e : {0, 3, 9, 31, 32, 40, -1, -7, -31, -32, -100})
                    for (int input = 0; input < 3; ++input) {
                        const unsigned seed = static_cast<unsigned>(n * 13 + e);
                        Words in = input == 0   ? randomWords(static_cast<size_t>(n), int64_t{1} << 27, seed)
                                   : input == 1 ? randomWords(static_cast<size_t>(n), int64_t{1} << 31, seed)
                                                : extremeWords(n);
                        const char* const kInputs[] = {"usual", "full-scale", "extreme"};
                        cases.push_back({"n " + std::to_string(n) + ", scale " + std::to_string(scale) +
                                             ", shift " + std::to_string(e) + ", " + kInputs[input] +
                                             " words",
                                         [in, n, scale, e](VectorLevel level) {
                                             const WmaKernels& k = wmaKernels(level);
                                             Words x = in;
                                             k.dctIvShifted(x.data(), scale, n, k.fft, 0, e);
                                             return wordsOut(x);
                                         },
                                         [in, n, scale, e] {
                                             const WmaKernels& k = wmaKernels(VectorLevel::plain);
                                             Words x = in;
                                             k.dctIv(x.data(), scale, nullptr, n, k.fft, 0);
                                             for (int32_t& v : x) {
                                                 if (e >= 32)
                                                     v = 0;
                                                 else if (e > 0)
                                                     v = static_cast<int32_t>(static_cast<uint32_t>(v) << e);
                                                 else
                                                     v >>= std::min(-e, 31);
                                             }
                                             return wordsOut(x);
                                         }});
                    }
        // Given another FFT than the level's own, the transform calls it between the rotations rather
        // than taking the rotation into the FFT's first stages: the same words.
        for (int32_t n : {64, 512})
            cases.push_back({"n " + std::to_string(n) + " with the plain FFT",
                             [n](VectorLevel level) {
                                 Words x = randomWords(static_cast<size_t>(n), int64_t{1} << 31, 77);
                                 wmaKernels(level).dctIvShifted(x.data(), ((1 << 30) / n) * 2, n,
                                                                wmaKernels(VectorLevel::plain).fft, 0, -4);
                                 return wordsOut(x);
                             },
                             [n] {
                                 Words x = randomWords(static_cast<size_t>(n), int64_t{1} << 31, 77);
                                 const WmaKernels& k = wmaKernels(VectorLevel::plain);
                                 k.dctIvShifted(x.data(), ((1 << 30) / n) * 2, n, k.fft, 0, -4);
                                 return wordsOut(x);
                             }});
        // A size the transform refuses leaves the words untransformed, but shifted.
        cases.push_back({"a size the transform refuses",
                         [](VectorLevel level) {
                             const WmaKernels& k = wmaKernels(level);
                             Words x = {-8, 12, 100, -1, 7, 64};
                             k.dctIvShifted(x.data(), 1 << 30, static_cast<int32_t>(x.size()), k.fft, 0, -2);
                             return wordsOut(x);
                         },
                         [] {
                             return wordsOut({-2, 3, 25, -1, 1, 16});
                         }});
        return cases;
    });
    addWmaKernel("Interleave16", [] {
        std::vector<KernelCase> cases;
        for (int32_t channels = 1; channels <= 9; ++channels)
            // Lengths around the vector steps (8 and 16 frames); values past 16 bits on both sides, also
            // after the shift of a 20- or 24-bit source.
            for (int32_t shift : {0, 4, 8})
                for (int32_t frames : {0, 1, 7, 8, 15, 16, 17, 33, 1024}) {
                    std::vector<Words> rows;
                    for (int32_t c = 0; c < channels; ++c)
                        rows.push_back(randomWords(static_cast<size_t>(frames), 1 << (17 + shift),
                                                   static_cast<unsigned>(frames * 3 + c)));
                    cases.push_back({std::to_string(channels) + " channels, " + std::to_string(frames) +
                                         " frames, shift " + std::to_string(shift),
                                     [rows, channels, frames, shift](VectorLevel level) {
                                         std::vector<const int32_t*> pointers;
                                         for (const Words& r : rows) pointers.push_back(r.data());
                                         KernelOutput pcm(2 * static_cast<size_t>(frames * channels) + 1,
                                                          0xA5);
                                         wmaKernels(level).interleave16(pcm.data(), pointers.data(), channels,
                                                                        frames, shift);
                                         return pcm;
                                     }});
                }
        return cases;
    });
    // Cross-fades of every length around the vector step, full-scale samples and rotation values (sums
    // wrap), with and without the guard shift.
    addWmaKernel("CrossFade", [] {
        std::vector<KernelCase> cases;
        for (int32_t n : {1, 2, 7, 8, 9, 15, 16, 17, 23, 31, 40, 64, 1024})
            for (int32_t g : {0, 5}) {
                Words in =
                    randomWords(2 * static_cast<size_t>(n), int64_t{1} << 31, static_cast<unsigned>(n + g));
                Words c = randomWords(static_cast<size_t>(n), int64_t{1} << 30, static_cast<unsigned>(n * 5));
                Words s = randomWords(static_cast<size_t>(n), int64_t{1} << 30, static_cast<unsigned>(n * 9));
                cases.push_back({"cross-fade of " + std::to_string(n) + ", shift " + std::to_string(g),
                                 [in, c, s, n, g](VectorLevel level) {
                                     Words x = in;
                                     wmaKernels(level).crossFade(x.data() + n, n, c.data(), s.data(), g);
                                     return wordsOut(x);
                                 }});
            }
        return cases;
    });
    addWmaKernel("Reverse", [] {
        std::vector<KernelCase> cases;
        for (int32_t count : {0, 1, 15, 16, 17, 31, 32, 33, 256, 1001}) {
            Words in = randomWords(static_cast<size_t>(count), 1 << 20, static_cast<unsigned>(count));
            cases.push_back({"reversal of " + std::to_string(count), [in, count](VectorLevel level) {
                                 Words x = in;
                                 wmaKernels(level).reverse(x.data(), count);
                                 KernelOutput out = wordsOut(x);
                                 put(out, count);  // an empty reversal still answers
                                 return out;
                             }});
        }
        return cases;
    });
    // Subframe sizes and transitions of the one-pass overlap: powers of two as the streams give them,
    // transitions from none to half the subframe, and lengths around both vector steps (the cross-fade's
    // and the middle swap's tails, an odd subframe whose centre word stays); against the reversal, the
    // cross-fade and the shift of the samples after it up to the middle as three separate passes.
    addWmaKernel("ReverseFade", [] {
        constexpr std::pair<int32_t, int32_t> kSubframes[] = {
            {2048, 1024}, {2048, 64}, {2048, 128}, {256, 128}, {256, 32}, {128, 64}, {64, 8},   {32, 16},
            {48, 7},      {71, 17},   {40, 0},     {33, 16},   {2, 1},    {1, 0},    {100, 23}, {4096, 2048},
        };
        std::vector<KernelCase> cases;
        for (auto [cur, n] : kSubframes)
            for (int32_t g : {0, 5, 31}) {
                // The previous subframe's half (the cross-fade reaches n back) and the current one,
                // full-scale so that the sums wrap.
                Words in = randomWords(static_cast<size_t>(cur + n), int64_t{1} << 31,
                                       static_cast<unsigned>(cur * 3 + n + g));
                Words c = randomWords(static_cast<size_t>(n) + 1, int64_t{1} << 30, 5);
                Words s = randomWords(static_cast<size_t>(n) + 1, int64_t{1} << 30, 9);
                cases.push_back({"subframe " + std::to_string(cur) + ", cross-fade " + std::to_string(n) +
                                     ", shift " + std::to_string(g),
                                 [in, c, s, cur, n, g](VectorLevel level) {
                                     Words x = in;
                                     wmaKernels(level).reverseFade(x.data() + n, cur, n, c.data(), s.data(),
                                                                   g);
                                     return wordsOut(x);
                                 },
                                 [in, c, s, cur, n, g] {
                                     Words x = in;
                                     int32_t* p = x.data() + n;
                                     codecpack::wma::wma_reverse_plain(p, cur);
                                     codecpack::wma::wma_cross_fade_plain(p, n, c.data(), s.data(), g);
                                     for (int32_t j = n; j < cur / 2; ++j) p[j] >>= g;
                                     return wordsOut(x);
                                 }});
            }
        return cases;
    });
    addWmaKernel("NoiseBlock", [] {
        std::vector<KernelCase> cases;
        for (int32_t count : {0, 1, 7, 8, 9, 15, 16, 17, 33, 255, 256, 257, 271, 272, 529, 1024})
            for (uint32_t seed : {0u, 316845068u, 0xFFFFFFFFu})
                cases.push_back({std::to_string(count) + " samples from " + std::to_string(seed),
                                 [count, seed](VectorLevel level) {
                                     uint32_t state = seed;
                                     int32_t previous = -12345;
                                     Words x(static_cast<size_t>(count) + 1, 7);
                                     wmaKernels(level).noiseBlock(&state, &previous, x.data(), count);
                                     KernelOutput out = wordsOut(x);
                                     put(out, state);
                                     put(out, previous);
                                     return out;
                                 }});
        return cases;
    });
    addWmaKernel("ScaleWords", [] {
        std::vector<KernelCase> cases;
        // Shifts that saturate both ways, that keep every bit, that leave only the sign, and left shifts
        // after the right one (levels with small scales), up to wrapping.
        for (auto [shift, left] :
             {std::pair{0, 0}, {3, 0}, {16, 0}, {31, 0}, {45, 0}, {63, 0}, {16, 1}, {16, 12}, {16, 31}})
            for (int32_t mantissa : {0x7FFFFFFF, -0x40000000, 12345})
                for (int32_t count : {0, 5, 8, 13, 16, 31, 37, 64}) {
                    Words in = randomWords(static_cast<size_t>(count), int64_t{1} << 31,
                                           static_cast<unsigned>(count + shift));
                    cases.push_back(
                        {"shift " + std::to_string(shift) + ", then " + std::to_string(left) + ", mantissa " +
                             std::to_string(mantissa) + ", " + std::to_string(count) + " words",
                         [in, count, mantissa, shift = shift, left = left](VectorLevel level) {
                             Words x(in.size() + 1, 3);
                             wmaKernels(level).scaleWords(x.data(), in.data(), count, mantissa, shift, left);
                             return wordsOut(x);
                         }});
                }
        // In place, the output a few words before the input, as the level scaling runs.
        Words in = randomWords(40, 1 << 20, 99);
        cases.push_back({"in place, three words behind", [in](VectorLevel level) {
                             Words x = in;
                             wmaKernels(level).scaleWords(x.data(), x.data() + 3, 37, 0x40000000, 20, 0);
                             return wordsOut(x);
                         }});
        return cases;
    });
    // Dithered levels: full-scale noise, levels of every size, gains that saturate and that do not.
    addWmaKernel("DitherWords", [] {
        std::vector<KernelCase> cases;
        for (int32_t shift : {0, 7, 25, 40, 63})
            for (int32_t count : {0, 1, 6, 7, 8, 9, 16, 21, 47, 256}) {
                Words levels =
                    randomWords(static_cast<size_t>(count), count == 21 ? int64_t{1} << 31 : 1 << 12,
                                static_cast<unsigned>(count));
                Words noise = randomWords(static_cast<size_t>(count), int64_t{1} << 31,
                                          static_cast<unsigned>(count + 1));
                cases.push_back({"dithered, shift " + std::to_string(shift) + ", " + std::to_string(count),
                                 [levels, noise, count, shift](VectorLevel level) {
                                     Words x(levels.size() + 1, 3);
                                     wmaKernels(level).ditherWords(x.data(), levels.data(), noise.data(),
                                                                   count, 687194767, 0x5A827999, shift);
                                     return wordsOut(x);
                                 }});
            }
        return cases;
    });
    // The LPC envelope at every size, on coefficients of every magnitude: the decoder's usual ones,
    // full-scale ones whose sums saturate the weights' inputs, and all-zero ones (a flat envelope, every
    // weight from the same root); then coefficients that cancel the 1 at angle 0 (a zero sum of squares,
    // all bits set) and the extremes of the 30-bit range they take. The plain form must answer the
    // largest of the n weights, not the word past them.
    addWmaKernel("LpcEnvelope", [] {
        std::vector<KernelCase> cases;
        auto envelopeCase = [&cases](const std::string& name, int32_t n, const Words& coefficients) {
            auto run = [n, coefficients](VectorLevel level) {
                std::vector<uint32_t> weights(static_cast<size_t>(n) + 1, 7);
                const uint32_t largest =
                    wmaKernels(level).lpcEnvelope(weights.data(), n, coefficients.data());
                KernelOutput out;
                put(out, weights);
                put(out, largest);
                return out;
            };
            cases.push_back(
                {name, run, [n, coefficients] {
                     std::vector<uint32_t> weights(static_cast<size_t>(n) + 1, 7);
                     wmaKernels(VectorLevel::plain).lpcEnvelope(weights.data(), n, coefficients.data());
                     KernelOutput out;
                     put(out, weights);
                     put(out, *std::max_element(weights.begin(), weights.end() - 1));
                     return out;
                 }});
        };
        for (int32_t n = 64; n <= 4096; n *= 2)
            for (int64_t amplitude :
                 {int64_t{0}, int64_t{1} << 20, int64_t{1} << 27, int64_t{1} << 29, int64_t{1} << 31}) {
                const Words b = randomWords(10, std::max<int64_t>(amplitude, 1),
                                            static_cast<unsigned>(n + amplitude % 977));
                Words coefficients(10);
                for (size_t i = 0; i < 10; ++i) coefficients[i] = amplitude == 0 ? 0 : b[i] >> 2;
                envelopeCase(std::to_string(n) + " bins, amplitude " + std::to_string(amplitude), n,
                             coefficients);
            }
        for (const Words& c :
             {Words{-(1 << 25), 0, 0, 0, 0, 0, 0, 0, 0, 0}, Words(10, (1 << 29)), Words(10, -(1 << 29))})
            envelopeCase("256 bins, coefficient " + std::to_string(c[0]), 256, c);
        // A filter with a zero on the unit circle at bin k (1 - 2 cos(w_k) z + z^2): at that bin and its
        // neighbours the sums of squares are tiny, so their roots take the small exponents that ordinary
        // coefficients never reach; the bins sit in the vector steps, at their ends and beside the edges.
        for (int32_t n : {64, 512, 4096})
            for (int32_t k : {1, 2, 3, 5, 7, n / 8 - 1, n / 8, n / 4 - 3, n / 4 - 1}) {
                const double angle = 3.14159265358979323846 * k / n;
                Words c(10, 0);
                c[0] = static_cast<int32_t>(std::lround(-2.0 * std::cos(angle) * (1 << 25)));
                c[1] = 1 << 25;
                envelopeCase(std::to_string(n) + " bins, zero at bin " + std::to_string(k), n, c);
            }
        // The zero moved inside the circle to radius 1 - 2^-p: the smallest sums of squares, near that
        // bin, step through every exponent on the way from the ordinary ones down to the tiny ones,
        // sums just below and just above a power of two among them, where a leading-zero count that
        // rounds would take the wrong exponent entry.
        for (int32_t p = 1; p <= 26; ++p) {
            const double radius = 1.0 - std::ldexp(1.0, -p);
            const double angle = 3.14159265358979323846 * 37 / 512;
            Words c(10, 0);
            c[0] = static_cast<int32_t>(std::lround(-2.0 * radius * std::cos(angle) * (1 << 25)));
            c[1] = static_cast<int32_t>(std::lround(radius * radius * (1 << 25)));
            envelopeCase("512 bins, zero at radius 1 - 2^-" + std::to_string(p), 512, c);
        }
        // Full-scale coefficients of both signs at the smallest and the largest size: inputs saturated
        // to -2^31, whose sums of squares reach 2^63.
        for (int32_t n : {64, 4096})
            for (const Words& c :
                 {Words(10, -(1 << 29)), Words{-(1 << 29), 1 << 29, -(1 << 29), 1 << 29, -(1 << 29), 1 << 29,
                                               -(1 << 29), 1 << 29, -(1 << 29), 1 << 29}})
                envelopeCase(
                    std::to_string(n) + " bins, full-scale coefficients from " + std::to_string(c[1]), n, c);
        // Coefficients whose sum reaches just inside 32 bits past the 1, and past it by a little and by a
        // lot: all of one sign, so that near angle 0 the real parts come close to that limit (or over it,
        // where the plain form saturates), and alternating, so that they do near angle n/4. Sums kept in
        // 32-bit lanes wrap where a bound on them lets through a part that does not fit.
        for (int32_t n : {64, 512, 4096})
            for (int32_t over : {-64, 0, 64, 4096, 1 << 18, 1 << 21}) {
                const int32_t magnitude = (INT32_MAX - (1 << 25)) / 10 - 2 + over;
                Words same(10, magnitude);
                Words alternating(10, magnitude);
                for (size_t i = 1; i < 10; i += 2) alternating[i] = -magnitude;
                envelopeCase(std::to_string(n) + " bins, coefficients of one sign near the 32-bit limit " +
                                 std::to_string(over),
                             n, same);
                envelopeCase(std::to_string(n) + " bins, alternating coefficients near the 32-bit limit " +
                                 std::to_string(over),
                             n, alternating);
            }
        return cases;
    });
    // Values under the LPC envelope: the weight ratios at the cap (weights above the largest, as in a
    // subframe narrower than its envelope), at zero and exact; every shift from one that keeps all the
    // product's bits past one that leaves the sign; noise of full scale; in place.
    addWmaKernel("LpcWeighted", [] {
        std::vector<KernelCase> cases;
        std::mt19937 gen(5);
        for (uint32_t largest : {1u, 3u, 0x12345u, 0x7FFFFFFFu, 0xFFFFFFFFu})
            for (int32_t shift : {-3, 0, 20, 31, 32, 33, 50, 63, 64, 90, 95, 96, 119, 121, 130})
                for (int32_t count : {0, 3, 8, 13, 16, 40, 256}) {
                    const Words values = randomWords(static_cast<size_t>(count), int64_t{1} << 31,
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
                         {0x7FFFFFFF, static_cast<int32_t>(0x80000000u), 0x5A827999, -12345})
                        cases.push_back(
                            {"largest " + std::to_string(largest) + ", shift " + std::to_string(shift) +
                                 ", mantissa " + std::to_string(mantissa) + ", " + std::to_string(count) +
                                 " words",
                             [values, weights, count, largest, mantissa, shift](VectorLevel level) {
                                 Words x(values.size() + 1, 3);
                                 wmaKernels(level).lpcWeighted(x.data(), values.data(), weights.data(), count,
                                                               largest, mantissa, shift);
                                 return wordsOut(x);
                             }});
                }
        // In place, the output a few words before the input, as the levels sit behind their bins.
        Words in = randomWords(40, 1 << 20, 98);
        cases.push_back({"in place, three words behind", [in](VectorLevel level) {
                             Words x = in;
                             const std::vector<uint32_t> weights(37, 0x40000000u);
                             wmaKernels(level).lpcWeighted(x.data(), x.data() + 3, weights.data(), 37,
                                                           0x50000000u, 0x40000000, 60);
                             return wordsOut(x);
                         }});
        return cases;
    });
    // Coded levels under the LPC envelope with their dither: levels of every size (the products pass 64
    // bits), full-scale noise, shifts from the first the vector forms take to past the one that leaves
    // only the sign.
    addWmaKernel("LpcDithered", [] {
        std::vector<KernelCase> cases;
        std::mt19937 gen(5);
        // The dither of `levels` (one word each, with their noise and weights) into a fresh buffer.
        auto dithered = [](std::string name, const Words& levels, const Words& noise,
                           const std::vector<uint32_t>& weights, uint32_t largest, int32_t mantissa,
                           int32_t shift) {
            const auto count = static_cast<int32_t>(levels.size());
            return KernelCase{std::move(name),
                              [levels, noise, weights, count, largest, mantissa, shift](VectorLevel level) {
                                  Words x(levels.size() + 1, 3);
                                  wmaKernels(level).lpcDithered(x.data(), levels.data(), noise.data(),
                                                                weights.data(), count, largest, 1374389535,
                                                                mantissa, shift);
                                  return wordsOut(x);
                              }};
        };
        for (int32_t shift : {40, 63, 64, 65, 80, 96, 110, 120, 121, 140})
            for (int32_t count : {0, 1, 7, 8, 9, 16, 17, 21, 47, 256}) {
                const Words levels = randomWords(static_cast<size_t>(count),
                                                 count == 21 || count == 256 ? int64_t{1} << 31 : 1 << 12,
                                                 static_cast<unsigned>(count + shift));
                const Words noise = randomWords(static_cast<size_t>(count), int64_t{1} << 31,
                                                static_cast<unsigned>(count + 1));
                std::vector<uint32_t> weights(static_cast<size_t>(count));
                for (uint32_t& w : weights) w = static_cast<uint32_t>(gen());
                for (uint32_t largest : {1u, 0x12345u, 0xFFFFFFFFu})
                    for (int32_t mantissa : {0x7FFFFFFF, static_cast<int32_t>(0x80000000u), 0x5A827999})
                        cases.push_back(dithered("largest " + std::to_string(largest) + ", shift " +
                                                     std::to_string(shift) + ", mantissa " +
                                                     std::to_string(mantissa) + ", " + std::to_string(count) +
                                                     " words",
                                                 levels, noise, weights, largest, mantissa, shift));
            }
        // A quiet band's levels: mostly 0, so that most vector steps have no level at all, with a lone
        // level (small or full-scale) at the first, last and a middle word of a step, and in the last
        // words past the whole steps; the dither of full-scale noise at every shift.
        for (int32_t shift : {64, 65, 96, 121})
            for (uint32_t largest : {1u, 0x12345u, 0xFFFFFFFFu}) {
                const int32_t count = 70;
                Words levels(static_cast<size_t>(count), 0);
                levels[8] = 1;
                levels[23] = -1;
                levels[36] = INT32_MIN;
                levels[40] = INT32_MAX;
                levels[66] = -3;
                const Words noise = randomWords(static_cast<size_t>(count), int64_t{1} << 31,
                                                static_cast<unsigned>(shift + largest % 7));
                std::vector<uint32_t> weights(static_cast<size_t>(count));
                for (uint32_t& w : weights) w = static_cast<uint32_t>(gen());
                weights[0] = 0xFFFFFFFFu;
                weights[1] = 0;
                for (int32_t mantissa : {0x7FFFFFFF, static_cast<int32_t>(0x80000000u), 0x5A827999})
                    cases.push_back(dithered("mostly level 0, largest " + std::to_string(largest) +
                                                 ", shift " + std::to_string(shift) + ", mantissa " +
                                                 std::to_string(mantissa),
                                             levels, noise, weights, largest, mantissa, shift));
            }
        // In place, the levels a few words behind the output, with a run that ends past the last whole
        // vector step: the last words must be read before any of them is written.
        for (int32_t count : {37, 5}) {
            const Words in = randomWords(static_cast<size_t>(count) + 3, 1 << 12, 97);
            const Words noise = randomWords(static_cast<size_t>(count), int64_t{1} << 31, 96);
            cases.push_back({"in place, three words behind, " + std::to_string(count) + " words",
                             [in, noise, count](VectorLevel level) {
                                 Words x = in;
                                 const std::vector<uint32_t> weights(static_cast<size_t>(count), 0x40000000u);
                                 wmaKernels(level).lpcDithered(x.data(), x.data() + 3, noise.data(),
                                                               weights.data(), count, 0x50000000u, 1374389535,
                                                               0x5A827999, 90);
                                 return wordsOut(x);
                             }});
        }
        return cases;
    });
    return true;
}();

}  // namespace
}  // namespace codecpack_test
