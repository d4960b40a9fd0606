// The version-3 kernels in the harness: magnitudes with -2^31 in every position, shifts both ways up to
// and past the word's width, band scaling at every shift on full-scale words and mantissas, the fused
// shift, band scaling and magnitude over band layouts like the decoder's (up to a frame and past it)
// and odd ones, group transforms whose 32-bit sums wrap, and the 16-bit down-mix into its clamps in an
// unaligned buffer, alone and fused with the interleave (against the interleave followed by the
// down-mix). Lengths run around the vector step so the tails are taken too. Whole streams at each level
// are compared in WmaProOutput.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KernelHarness.h"
#include "WmaDecoderContext.h"
#include "WmaPcmOutput.h"
#include "WmaProKernels.h"

namespace codecpack_test {
namespace {

using codecpack::VectorLevel;
using codecpack::wma::WmaProKernels;
using codecpack::wma::wmaProKernels;
using Words = std::vector<int32_t>;

// The bound is an int64_t because 2^31 does not fit an int32_t. The smallest, 32, leaves products
// and sums far from wrapping, which the two large ones do not.
constexpr int64_t kAmplitudes[] = {int64_t{1} << 31, int64_t{1} << 24, 1 << 5};
// Lengths of 8, 16, 64 and 2048 divide into whole steps of eight 32-bit words, while 7, 15, 31 and
// 127 leave the longest tail such a step can have. Zero checks that a kernel touches nothing.
constexpr int32_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 64, 127, 2048};

// The count before the words, so that an empty run still answers.
KernelOutput counted(const Words& x) {
    KernelOutput out;
    put(out, x.size());
    put(out, x);
    return out;
}

// Puts the words left in place and the returned magnitude into one output, so a case checks both.
// No count is needed as in counted(), because the bits are there even when there are no words.
KernelOutput wordsAndBits(const Words& x, uint64_t bits) {
    KernelOutput out = wordsOut(x);
    put(out, bits);
    return out;
}

// The builder is handed on uncalled, and the cases it makes own their inputs, so nothing in a
// group depends on the builder's locals.
void addProKernel(const char* kernel, std::function<std::vector<KernelCase>()> cases) {
    registerKernel({"WmaPro", kernel, [] { return codecpack::cpuVectorLevel(); }, std::move(cases)});
}

// The fused band scaling over band layouts like the decoder's (narrow low bands, bands that end
// inside a vector step, the limit inside a band, words past the bands and the limit), and over
// layouts the vector forms leave to the plain one.
struct GainLayout {
    const char* name;
    // Band b covers edges[b] up to but not including edges[b + 1], so there is one edge more than
    // there are bands, and a single edge means no bands.
    Words edges;
    // The shift and the magnitude cover this many words, whether or not a band reaches them.
    int32_t count;
    // Band gains stop before this word even in the middle of a band. Words from here to count are
    // shifted and counted in the magnitude, but not scaled.
    int32_t limit;
};

std::vector<GainLayout> gainLayouts() {
    Words decoderLike = {0};
    // The running sums give 20 bands with edges 0, 4, 8, 12, 16, 24 and so on up to 612 and 772.
    // The limits and counts in the table below are chosen against these edges, so changing a width
    // can turn a layout into a different case from the one its name states.
    for (int32_t w : {4, 4, 4, 4, 8, 8, 8, 12, 12, 16, 20, 24, 32, 40, 48, 64, 80, 96, 128, 160})
        decoderLike.push_back(decoderLike.back() + w);
    // A whole frame's bands (2048 words), and longer ones: the AVX2 form lays out a gain per word for
    // up to a frame and walks the runs past it.
    Words frameLike = {0};
    // Starts at 1 because the leading 0 is already there. Doubling ends at 1544, and the 2048
    // pushed next closes a last band of 504 words.
    for (size_t b = 1; b < decoderLike.size(); ++b) frameLike.push_back(2 * decoderLike[b]);
    frameLike.push_back(2048);
    Words longLike = decoderLike;
    // Carries the edges on from 772 to 3076 and 3844. The limit of 3333 therefore falls in the
    // last band, and words 3844 to 3899 lie past all bands.
    for (int32_t w : {192, 256, 320, 384, 512, 640, 768}) longLike.push_back(longLike.back() + w);
    // With the decoder-like edges, limit 700 cuts the band 612..772. A count of 704 ends inside
    // that same band, so only the limit keeps the gain within the buffer. A count of 900 leaves
    // 128 words after the last edge.
    return {
        {"a whole frame", frameLike, 2048, 2048},
        {"a whole frame and one word past it", frameLike, 2049, 2048},
        {"longer than a frame, limit inside a band", longLike, 3900, 3333},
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

// The fused form of a level, or the plain one where the level runs the three passes.
uint64_t shiftScaleMagnitude(VectorLevel level, int32_t* x, int32_t count, int32_t e, const int32_t* edges,
                             int32_t bands, const int32_t* mantissas, const int32_t* shifts, int32_t limit) {
    // A level without a fused kernel has a null pointer here, so the test must come before the
    // call. Such a level runs the plain form in this group. Either way x is changed in place and
    // the magnitude is that of the final words.
    const auto fused = wmaProKernels(level).shiftScaleMagnitude;
    return (fused != nullptr ? fused : codecpack::wma::wma_pro_shift_scale_magnitude_plain)(
        x, count, e, edges, bands, mantissas, shifts, limit);
}

// Channel counts of a mix. Its matrix is held as `out` rows of `in` gains each.
struct Shape {
    int32_t in;
    int32_t out;
};

std::string shapeName(Shape s) { return std::to_string(s.in) + " -> " + std::to_string(s.out); }

// The groups are registered while this constant is initialised, before main in an ordinary
// program. The bool exists only to have an initialiser to run. If this object were left out of the
// link, the groups would be missing without any error.
const bool kProRegistered = [] {
    addProKernel("Magnitude", [] {
        std::vector<KernelCase> cases;
        // A case has a name, a function that runs the kernel at a given level and, in some, a
        // second function that gives the expected output without using that level.
        cases.push_back({"3 and -5",
                         [](VectorLevel level) {
                             const Words x = {3, -5};
                             KernelOutput out;
                             put(out, wmaProKernels(level).magnitude(x.data(), 2));
                             return out;
                         },
                         [] {
                             // The magnitude is the OR of the absolute values, not their maximum:
                             // 3 | 5 is 0b011 | 0b101, which is 7, where a maximum would be 5.
                             KernelOutput out;
                             put(out, uint64_t{7});
                             return out;
                         }});
        for (int32_t n : kLengths) {
            for (int64_t amplitude : kAmplitudes) {
                const Words in = randomWords(static_cast<size_t>(n), amplitude, static_cast<unsigned>(n));
                // The lambdas run after this loop has moved on, so the inputs are captured by
                // value. A reference would dangle.
                cases.push_back({std::to_string(n) + " words, amplitude " + std::to_string(amplitude),
                                 [in, n](VectorLevel level) {
                                     KernelOutput out;
                                     put(out, wmaProKernels(level).magnitude(in.data(), n));
                                     return out;
                                 }});
            }
            // -2^31 at each place in turn: in a vector step and in the tail; its high word stays.
            for (int32_t at = 0; at < n && at < 20; ++at) {
                // Ones everywhere else make every other word add bit 0 to the result. The limit of
                // 20 on the position covers two steps of eight words and four places beyond them.
                Words in(static_cast<size_t>(n), 1);
                in[static_cast<size_t>(at)] = INT_MIN;
                cases.push_back({std::to_string(n) + " words, -2^31 at " + std::to_string(at),
                                 [in, n](VectorLevel level) {
                                     KernelOutput out;
                                     put(out, wmaProKernels(level).magnitude(in.data(), n));
                                     return out;
                                 },
                                 [n] {
                                     // The absolute value of -2^31 wraps to itself in 32 bits and
                                     // is then sign-extended, giving 0xFFFFFFFF80000000. The ones
                                     // add bit 0 when there is more than one word. A form that
                                     // widened with zeros would give 0x0000000080000001 and
                                     // differ.
                                     KernelOutput out;
                                     put(out, n > 1 ? uint64_t{0xFFFFFFFF80000001ull}
                                                    : uint64_t{0xFFFFFFFF80000000ull});
                                     return out;
                                 }});
            }
        }
        return cases;
    });
    addProKernel("ShiftWords", [] {
        std::vector<KernelCase> cases;
        // A negative shift goes right and a positive one left. Shifting a 32-bit word by 32 or
        // more is undefined in C++, so the kernels need a defined result of their own there, and
        // the values on both sides of 31 and 32 check that the levels agree on it.
        for (int32_t n : kLengths)
            for (int32_t e : {-40, -32, -31, -30, -17, -1, 0, 1, 5, 29, 31, 32, 33, 60}) {
                // Adding 50 keeps the seed positive: no words and a shift of -40 give 10.
                const Words in = randomWords(static_cast<size_t>(n), int64_t{1} << 31,
                                             static_cast<unsigned>(n * 100 + e + 50));
                cases.push_back(
                    {std::to_string(n) + " words, shift " + std::to_string(e), [in, n, e](VectorLevel level) {
                         // The kernel works in place, so every run starts from a fresh copy and
                         // one level's result cannot become the next one's input.
                         Words x = in;
                         wmaProKernels(level).shiftWords(x.data(), n, e);
                         return counted(x);
                     }});
            }
        // A right shift rounds down and keeps the sign.
        cases.push_back({"-8, 8 and -2^31 right by 2",
                         [](VectorLevel level) {
                             // An arithmetic shift gives -2 for -8, where bringing in zeros would
                             // give 0x3FFFFFFE. INT_MIN / 4 divides exactly, so it equals the
                             // shifted word.
                             Words x = {-8, 8, INT_MIN};
                             wmaProKernels(level).shiftWords(x.data(), 3, -2);
                             return wordsOut(x);
                         },
                         [] {
                             return wordsOut({-2, 2, INT_MIN / 4});
                         }});
        return cases;
    });
    addProKernel("ScaleWords", [] {
        std::vector<KernelCase> cases;
        // The step in the shift loop visits 0, 1, 2, 3, 4, 11, 18, 25 and 32. A shift of 32 is
        // valid here because it applies to the 64-bit product, of which it leaves the high word.
        for (int32_t n : kLengths)
            for (int32_t mantissa : {INT_MIN, INT_MIN + 1, -0x40000000, -3, 0, 1, 0x2D413CCD, INT_MAX})
                for (int32_t shift = 0; shift <= 32; shift += (shift < 4 || shift > 28) ? 1 : 7)
                    for (int64_t amplitude : kAmplitudes) {
                        // The mantissa is not part of the seed, so all mantissas at one length,
                        // shift and amplitude start from the same seed.
                        const Words in =
                            randomWords(static_cast<size_t>(n), amplitude, static_cast<unsigned>(n + shift));
                        cases.push_back({std::to_string(n) + " words, mantissa " + std::to_string(mantissa) +
                                             ", shift " + std::to_string(shift) + ", amplitude " +
                                             std::to_string(amplitude),
                                         [in, n, mantissa, shift](VectorLevel level) {
                                             Words x = in;
                                             wmaProKernels(level).scaleWords(x.data(), n, mantissa, shift);
                                             return counted(x);
                                         }});
                    }
        // 1.5 and -1.5 rounded down.
        cases.push_back({"3 and -3 by a half",
                         [](VectorLevel level) {
                             // The product needs 64 bits: 3 * 2^30 is 3221225472, past an int32_t.
                             // Shifted right by 31 it is 1.5, kept as 1, and -1.5 becomes -2,
                             // where truncation toward zero would give -1.
                             Words x = {3, -3};
                             wmaProKernels(level).scaleWords(x.data(), 2, 0x40000000, 31);
                             return wordsOut(x);
                         },
                         [] {
                             return wordsOut({1, -2});
                         }});
        return cases;
    });
    addProKernel("ShiftScaleMagnitude", [] {
        std::vector<KernelCase> cases;
        // The three kernels in turn, by hand.
        cases.push_back({"five words in two bands",
                         [](VectorLevel level) {
                             // The shift by 1 gives 2, -4, 6, -2 (INT_MAX wraps) and 10. Band 0
                             // multiplies by 3 to 6 and -12. Band 1 halves 6 to 3 but stops at
                             // limit 3, so -2 stays, and 10 is past the last edge. The magnitude
                             // is 6 | 12 | 3 | 2 | 10 = 15.
                             Words x = {1, -2, 3, INT_MAX, 5};
                             const Words edges = {0, 2, 4};
                             const Words mantissas = {3, 0x40000000};
                             const Words shifts = {0, 31};
                             const uint64_t bits = shiftScaleMagnitude(level, x.data(), 5, 1, edges.data(), 2,
                                                                       mantissas.data(), shifts.data(), 3);
                             return wordsAndBits(x, bits);
                         },
                         [] {
                             return wordsAndBits({6, -12, 3, -2, 10}, 15);
                         }});
        for (const GainLayout& layout : gainLayouts()) {
            const auto bands = static_cast<int32_t>(layout.edges.size()) - 1;
            for (int32_t e : {-40, -31, -3, 0, 2, 29, 31, 32, 45})
                for (int64_t amplitude : kAmplitudes) {
                    const auto seed = static_cast<unsigned>(layout.count * 7 + e + 100);
                    // At least one mantissa and one shift are made even for the layout with no
                    // bands, so the kernel still gets pointers to real storage.
                    const Words mantissas =
                        randomWords(static_cast<size_t>(std::max(bands, 1)), int64_t{1} << 31, seed);
                    Words shifts(mantissas.size());
                    // The formula repeats 3, 14, 25, so neighbouring bands never share a shift and
                    // a gain taken from the band next door does not pass for the right one.
                    for (size_t b = 0; b < shifts.size(); ++b)
                        shifts[b] = static_cast<int32_t>((b * 11 + 3) % 33);
                    // The seed differs from the mantissas' so that words and gains are not drawn
                    // alike. The count is tested before back() below because one layout has no
                    // words, and back() on an empty vector is undefined.
                    Words in = randomWords(static_cast<size_t>(layout.count), amplitude, seed + 1);
                    // -2^31 where a word keeps it (shift 0, between the bands or past the limit).
                    if (e == 0 && layout.count > 0) in.back() = INT_MIN;
                    // `layout` refers into a vector that lives only as long as the loop. Capturing
                    // it by value copies the edges too, so edges.data() is still valid when the
                    // case runs.
                    cases.push_back({std::string(layout.name) + ", shift " + std::to_string(e) +
                                         ", amplitude " + std::to_string(amplitude),
                                     [layout, bands, e, mantissas, shifts, in](VectorLevel level) {
                                         Words x = in;
                                         const uint64_t bits = shiftScaleMagnitude(
                                             level, x.data(), layout.count, e, layout.edges.data(), bands,
                                             mantissas.data(), shifts.data(), layout.limit);
                                         return wordsAndBits(x, bits);
                                     }});
                }
        }
        return cases;
    });
    addProKernel("GroupTransform", [] {
        std::vector<KernelCase> cases;
        for (int32_t n : {3, 4, 5, 6, 7, 8, 12, codecpack::wma::kWmaMaxCodedChannels})
            for (int64_t amplitude : kAmplitudes) {
                // Full-scale matrices make the row sums wrap; Q30 ones keep them in range.
                const Words matrix = randomWords(static_cast<size_t>(n * n),
                                                 amplitude == 32 ? int64_t{1} << 30 : int64_t{1} << 31,
                                                 static_cast<unsigned>(n));
                // The spans are 0, 5, 37, 64 and 256 bins: nothing, less than a step of eight,
                // steps with a tail, and whole steps from an even and an odd start.
                for (auto [from, to] : {std::pair{0, 0}, {0, 5}, {3, 40}, {16, 16 + 64}, {1, 257}}) {
                    std::vector<Words> in;
                    // Each channel has three words beyond `to`. They are returned with the rest,
                    // as are the words before `from`, so a write outside the range changes the
                    // output.
                    for (int32_t c = 0; c < n; ++c)
                        in.push_back(randomWords(static_cast<size_t>(to) + 3, amplitude,
                                                 static_cast<unsigned>(c * 31 + to)));
                    // The init-captures copy `from` and `to` because C++17 does not allow a
                    // structured binding to be captured by name.
                    cases.push_back({std::to_string(n) + " channels, bins " + std::to_string(from) + ".." +
                                         std::to_string(to) + ", amplitude " + std::to_string(amplitude),
                                     [in, n, matrix, from = from, to = to](VectorLevel level) {
                                         // The pointers must be taken from this copy and not from
                                         // `in`, because the transform overwrites the channels it
                                         // reads.
                                         std::vector<Words> x = in;
                                         std::vector<int32_t*> p;
                                         for (Words& c : x) p.push_back(c.data());
                                         wmaProKernels(level).groupTransform(p.data(), n, matrix.data(), from,
                                                                             to);
                                         KernelOutput out;
                                         for (const Words& c : x) put(out, c);
                                         return out;
                                     }});
                }
            }
        return cases;
    });
    // 16-bit frames through Q23 rows in place: gains up to 4 push sums into both clamps; one byte in,
    // since the buffer need not be aligned for 16-bit words.
    addProKernel("Mix16", [] {
        std::vector<KernelCase> cases;
        for (Shape s : {Shape{6, 2}, {8, 2}, {3, 2}, {2, 2}, {2, 1}, {8, 8}, {1, 2}, {2, 6}, {12, 2}}) {
            std::vector<Words> rows;
            for (int32_t j = 0; j < s.out; ++j)
                rows.push_back(randomWords(static_cast<size_t>(s.in), int64_t{1} << 25,
                                           static_cast<unsigned>(j * 7 + s.in)));
            for (int32_t frames : {0, 1, 7, 8, 9, 16, 17, 100, 2048})
                for (auto [lo, hi] : {std::pair{-32768, 32767}, {-8388608, 8388607}}) {
                    // The mix is in place, so the buffer must hold the wider side: 2 -> 6 writes
                    // three times as many samples as it reads.
                    const size_t width = static_cast<size_t>(std::max(s.in, s.out));
                    const Words samples = randomWords(static_cast<size_t>(frames) * width, 32768,
                                                      static_cast<unsigned>(frames + s.in));
                    // The extra first byte puts the samples at an odd address. It is returned with
                    // the rest, so a write just before the buffer shows too.
                    KernelOutput in(2 * samples.size() + 1);
                    for (size_t i = 0; i < samples.size(); ++i) {
                        // Copied with memcpy because storing through an int16_t pointer at an odd
                        // address is undefined.
                        const auto w = static_cast<int16_t>(samples[i]);
                        std::memcpy(in.data() + 1 + 2 * i, &w, sizeof w);
                    }
                    cases.push_back({shapeName(s) + ", " + std::to_string(frames) + " frames, clamp " +
                                         std::to_string(lo) + ".." + std::to_string(hi),
                                     [in, rows, s, frames, lo = lo, hi = hi](VectorLevel level) {
                                         std::vector<const int32_t*> p;
                                         for (const Words& r : rows) p.push_back(r.data());
                                         // The whole buffer is returned, not just the mixed part.
                                         // For 6 -> 2 at 100 frames the mix fills 400 of 1200
                                         // bytes, and what a form leaves in the other 800 counts
                                         // as well.
                                         KernelOutput pcm = in;
                                         wmaProKernels(level).mix16(pcm.data() + 1, frames, s.in, s.out,
                                                                    p.data(), lo, hi);
                                         return pcm;
                                     }});
                }
        }
        return cases;
    });
    // The one-pass interleave and down-mix against the interleave followed by the in-place down-mix.
    // Gains of up to 2^25 pass the vector form's range check, 2^27 and 2^31 mostly take its 64-bit way;
    // words past 16 bits meet the first clamp, gains up to 4 the second. One byte in, unaligned.
    addProKernel("MixRows16", [] {
        std::vector<KernelCase> cases;
        for (Shape s : {Shape{6, 2}, {8, 2}, {5, 2}, {3, 2}, {2, 2}, {1, 2}, {2, 1}, {6, 3}, {8, 8}, {2, 6}})
            for (int64_t gain : {int64_t{1} << 25, int64_t{1} << 27, int64_t{1} << 31}) {
                std::vector<Words> rows;
                for (int32_t j = 0; j < s.out; ++j)
                    rows.push_back(
                        randomWords(static_cast<size_t>(s.in), gain, static_cast<unsigned>(j * 5 + s.in)));
                for (int32_t frames : {0, 1, 7, 8, 9, 16, 17, 100, 2048})
                    for (int64_t amplitude : {int64_t{1} << 15, int64_t{1} << 17, int64_t{1} << 31}) {
                        std::vector<Words> channels;
                        for (int32_t k = 0; k < s.in; ++k)
                            channels.push_back(randomWords(static_cast<size_t>(frames), amplitude,
                                                           static_cast<unsigned>(frames * 9 + k)));
                        // The second clamp is narrower than 16 bits, so a form that only saturated
                        // to the word's range would differ from the expected output.
                        for (auto [lo, hi] : {std::pair{-32768, 32767}, {-1000, 1000}}) {
                            // Builds the table of row or channel pointers inside each run, from
                            // the lambda's own copies. The temporary vector lasts until the end of
                            // the full call expression, so taking data() from it in the argument
                            // list is valid.
                            auto pointers = [](const std::vector<Words>& v) {
                                std::vector<const int32_t*> p;
                                for (const Words& w : v) p.push_back(w.data());
                                return p;
                            };
                            cases.push_back(
                                {shapeName(s) + ", gains below " + std::to_string(gain) + ", " +
                                     std::to_string(frames) + " frames, words below " +
                                     std::to_string(amplitude) + ", clamp " + std::to_string(lo) + ".." +
                                     std::to_string(hi),
                                 [rows, channels, s, frames, pointers, lo = lo, hi = hi](VectorLevel level) {
                                     // Sized for the output alone, since the samples come from the
                                     // separate channels and not from this buffer.
                                     KernelOutput pcm(
                                         2 * static_cast<size_t>(s.out) * static_cast<size_t>(frames) + 1, 0);
                                     wmaProKernels(level).mixRows16(pcm.data() + 1, pointers(channels).data(),
                                                                    frames, s.in, s.out,
                                                                    pointers(rows).data(), lo, hi);
                                     return pcm;
                                 },
                                 [rows, channels, s, frames, pointers, lo = lo, hi = hi] {
                                     // The two-pass form first holds all input channels in the
                                     // buffer, so it needs the wider side, as in Mix16.
                                     const auto width = static_cast<size_t>(std::max(s.in, s.out));
                                     KernelOutput pcm(2 * width * static_cast<size_t>(frames) + 1, 0);
                                     codecpack::wma::wma_interleave16_plain(
                                         pcm.data() + 1, pointers(channels).data(), s.in, frames, 0);
                                     // Fixed at the plain level, so that the expected output does
                                     // not come from the vector code being tested.
                                     wmaProKernels(VectorLevel::plain)
                                         .mix16(pcm.data() + 1, frames, s.in, s.out, pointers(rows).data(),
                                                lo, hi);
                                     // Cuts off the input samples left behind the mix, or the
                                     // lengths would differ: for 6 -> 2 at 100 frames 1201 bytes
                                     // become 401.
                                     pcm.resize(2 * static_cast<size_t>(s.out) * static_cast<size_t>(frames) +
                                                1);
                                     return pcm;
                                 }});
                        }
                    }
            }
        return cases;
    });
    return true;
}();

}  // namespace
}  // namespace codecpack_test
