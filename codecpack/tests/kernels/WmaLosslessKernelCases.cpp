// The lossless filters' kernels in the harness: on extreme values (where every sum and product wraps),
// on every length around the vector step, whole filter runs and cascades in drawn states (outputs and
// every filter's state), and whole writer streams decoded at each level.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaKernelLevels.h"
#include "WmaKernels.h"
#include "WmaLossless.h"
#include "WmaLosslessWriter.h"

namespace codecpack_test {
namespace {

using codecpack::VectorLevel;
using namespace codecpack::wma;

// Returns n values from the generator passed in. Extreme mode takes only the type's two limits,
// chosen by one random bit, so int16_t gives a mix of -32768 and 32767. Otherwise values are
// uniform over the type's whole range. Each value drawn advances the generator, so adding,
// dropping or reordering calls changes everything drawn after them.
template <typename T>
std::vector<T> drawn(std::mt19937& random, size_t n, bool extreme) {
    std::vector<T> v(n);
    // Drawing in int64_t holds the limits of both int16_t and int32_t, and the later cast loses
    // nothing because the bounds are T's own.
    std::uniform_int_distribution<int64_t> any(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    for (T& x : v)
        x = extreme ? (random() & 1u ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max())
                    : static_cast<T>(any(random));
    return v;
}

// The case list is handed over as a function, so this call draws no data itself.
void addLosslessKernel(const char* kernel, std::function<std::vector<KernelCase>()> cases) {
    registerKernel({"WmaLossless", kernel, [] { return codecpack::cpuVectorLevel(); }, std::move(cases)});
}

// What a filter run reads or writes, drawn once per case: coefficients, history and update entries
// anywhere in their range, the position anywhere (0 makes the first sample move the window), either
// speed.
struct FilterState {
    int32_t order = 0;
    int32_t scaling = 0;
    int16_t speed = 8;
    int32_t position = 0;
    std::vector<int16_t> coefs;
    std::vector<int32_t> history;  // 2 x order words (16-bit history as int16 pairs)
    std::vector<int32_t> updates;  // 2 x order words
};

// The order of the draws is part of the result: one more call on the generator here would change
// this state and every later one from the same seed.
FilterState drawnFilter(std::mt19937& random, int32_t order, bool wide, bool extreme) {
    FilterState f;
    f.order = order;
    f.scaling = static_cast<int32_t>(random() % 16);
    f.speed = random() & 1u ? 16 : 8;
    // The remainder by order + 1 includes both ends, so order 16 gives positions 0 to 16. The next
    // line then forces 0 in about one case in four, which long orders would otherwise seldom draw.
    f.position = static_cast<int32_t>(random() % static_cast<uint32_t>(order + 1));
    if (random() % 4 == 0) f.position = 0;
    f.coefs = drawn<int16_t>(random, static_cast<size_t>(order), extreme);
    // Update entries span the int16_t range even in extreme cases. They are drawn at 16 bits and
    // then widened, one entry to each 32-bit word.
    const auto upd = drawn<int16_t>(random, static_cast<size_t>(2 * order), false);
    f.updates.assign(upd.begin(), upd.end());
    f.history.assign(static_cast<size_t>(2 * order), 0);
    if (wide) {
        // The signed 24-bit range, -2^23 to 2^23 - 1. The extreme flag does not reach wide
        // history; there it changes only the coefficients.
        std::uniform_int_distribution<int32_t> h(-8388608, 8388607);
        for (int32_t& x : f.history) x = h(random);
    } else {
        const auto h = drawn<int16_t>(random, static_cast<size_t>(2 * order), extreme);
        // The 16-bit values are packed two to a word, so they fill only the first half of the
        // vector. For order 16, 32 values take 16 of the 32 words and the rest keep the zeros
        // assigned above.
        std::copy(h.begin(), h.end(), reinterpret_cast<int16_t*>(f.history.data()));
    }
    return f;
}

// An allocated filter in the drawn state; the rest of its buffers zero.
void build(const FilterState& s, CdlmsFilter& f) {
    // The drawn vectors are copied into buffers cleared for kCdlmsMaxOrder, so a state's order
    // must not exceed that.
    EXPECT_EQ(cdlms_alloc(f), kWmaOk);
    f.order = s.order;
    // Both counts round down: order 24 gives 1 and 3, order 13 gives 0 and 1.
    f.order16 = s.order >> 4;
    f.order8 = s.order >> 3;
    f.scaling = s.scaling;
    f.rounding = wma_lossless_rounding(s.scaling);
    f.speed = s.speed;
    f.position = s.position;
    // putFilter compares these buffers at full length, so they are cleared first; otherwise the
    // result could depend on what they held before.
    std::fill_n(f.coefs.data(), kCdlmsMaxOrder, int16_t{0});
    std::fill_n(f.history.data(), 2 * kCdlmsMaxOrder, 0);
    std::fill_n(f.updates.data(), 2 * kCdlmsMaxOrder, 0);
    std::copy(s.coefs.begin(), s.coefs.end(), f.coefs.data());
    std::copy(s.history.begin(), s.history.end(), f.history.data());
    std::copy(s.updates.begin(), s.updates.end(), f.updates.data());
}

// Everything of a filter that a run leaves.
void putFilter(KernelOutput& out, const CdlmsFilter& f) {
    // The buffers go out whole and not just up to the filter's order. As build zeroed the
    // remainder, a run that writes beyond its own part of a buffer shows as a difference.
    put(out, f.position);
    put(out, f.coefs.data(), kCdlmsMaxOrder);
    put(out, f.history.data(), 2 * kCdlmsMaxOrder);
    put(out, f.updates.data(), 2 * kCdlmsMaxOrder);
}

// Lengths 0..40 one by one, then in steps of 8 to 264.
std::vector<int32_t> lengths() {
    std::vector<int32_t> n;
    // The step is chosen from the current i, so 39 is followed by 40 and 40 by 48. Length 0 checks
    // the empty run.
    for (int32_t i = 0; i <= 264; i += (i < 40 ? 1 : 8)) n.push_back(i);
    return n;
}

std::string lengthName(int32_t n, bool extreme) {
    return "n " + std::to_string(n) + (extreme ? ", extreme" : "");
}

// Decodes a writer stream through the core at the level set when the decoder is made.
KernelOutput decodeAt(const test::LosslessStream& stream, VectorLevel level) {
    // The level is a shared setting, so the old one is kept and put back after decoding; otherwise
    // later cases would run at this case's level.
    const VectorLevel before = wmaVectorLevel();
    wmaSetVectorLevel(level);
    test::FormatParams format = test::losslessFormat(stream.params);
    format.outputOptions = 0x1;
    test::CoreRig rig(format);
    std::vector<int32_t> out;
    std::string error;
    rig.source.bytes = stream.bytes;
    // Decoding is skipped if the build fails. A failed expectation does not leave the function, so
    // the level is still restored below.
    EXPECT_TRUE(rig.build() == kWmaOk &&
                test::decodeSource(rig, stream.params.channels, stream.params.bitsPerSample <= 16 ? 2 : 3,
                                   out, error))
        << error;
    wmaSetVectorLevel(before);
    KernelOutput pcm;
    put(pcm, out);
    return pcm;
}

// Registration runs as the initialiser of this constant, during static initialisation, and the
// value itself carries no information. Each builder that draws inputs has its own generator with a
// fixed seed, so changing one leaves the others' inputs alone. Inputs are drawn while the case
// list is built and captured by value, so every level gets the same data.
const bool kLosslessRegistered = [] {
    addLosslessKernel("CdlmsDot", [] {
        std::vector<KernelCase> cases;
        std::mt19937 random(5);
        for (int32_t n : lengths())
            for (bool extreme : {false, true}) {
                const auto coefs = drawn<int16_t>(random, static_cast<size_t>(n), extreme);
                const auto h16 = drawn<int16_t>(random, static_cast<size_t>(n), extreme);
                const auto h32 = drawn<int32_t>(random, static_cast<size_t>(n), extreme);
                // Both dot products share the coefficients and go into one output, the 16-bit one
                // first. In extreme cases two products of -32768 by -32768 already add up to 2^31,
                // one more than int32_t holds.
                cases.push_back({lengthName(n, extreme), [coefs, h16, h32, n](VectorLevel level) {
                                     const WmaKernels& k = wmaKernels(level);
                                     KernelOutput out;
                                     put(out, k.cdlmsDot16(coefs.data(), h16.data(), n));
                                     put(out, k.cdlmsDot32(coefs.data(), h32.data(), n));
                                     return out;
                                 }});
            }
        return cases;
    });
    addLosslessKernel("CdlmsUpdate", [] {
        std::vector<KernelCase> cases;
        std::mt19937 random(6);
        for (int32_t n : lengths())
            for (bool extreme : {false, true}) {
                const auto coefs = drawn<int16_t>(random, static_cast<size_t>(n), extreme);
                const auto upd = drawn<int16_t>(random, static_cast<size_t>(n), extreme);
                for (int32_t sign : {1, -1})
                    cases.push_back({lengthName(n, extreme) + ", sign " + std::to_string(sign),
                                     [coefs, upd, n, sign](VectorLevel level) {
                                         // The kernel changes the coefficients in place, so each
                                         // call works on a fresh copy and the captured ones stay
                                         // as drawn for the next level.
                                         std::vector<int16_t> c = coefs;
                                         wmaKernels(level).cdlmsUpdate(c.data(), upd.data(), n, sign);
                                         KernelOutput out;
                                         put(out, n);  // an empty run still answers
                                         put(out, c);
                                         return out;
                                     }});
            }
        return cases;
    });
    addLosslessKernel("ScaleByStep", [] {
        std::vector<KernelCase> cases;
        std::mt19937 random(7);
        for (int32_t n : lengths())
            for (bool extreme : {false, true}) {
                const auto h32 = drawn<int32_t>(random, static_cast<size_t>(n), extreme);
                // The ordinary step is the low 16 bits of a draw read as signed; the extreme one
                // is the lowest value of that range.
                const int32_t step = extreme ? -32768 : static_cast<int16_t>(random());
                cases.push_back({lengthName(n, extreme) + ", step " + std::to_string(step),
                                 [h32, n, step](VectorLevel level) {
                                     std::vector<int32_t> x = h32;
                                     wmaKernels(level).scaleByStep(x.data(), n, step);
                                     KernelOutput out;
                                     put(out, n);  // an empty run still answers
                                     put(out, x);
                                     return out;
                                 }});
            }
        return cases;
    });
    // Whole filter runs: every order the tile header allows (and a few it does not), 16- and 24-bit
    // history, residues small and at the extremes, runs longer than the history so that the window
    // wraps, and a second run that starts where the first stopped.
    addLosslessKernel("CdlmsRun", [] {
        std::vector<KernelCase> cases;
        std::mt19937 random(17);
        std::vector<int32_t> orders;
        for (int32_t n = 8; n <= kCdlmsMaxOrder; n += 8) orders.push_back(n);
        // None of these is a multiple of 8, so the order8 set by build rounds down: 13 gives 1, 17
        // gives 2 and 100 gives 12.
        for (int32_t n : {1, 3, 13, 17, 100}) orders.push_back(n);
        for (const int32_t order : orders)
            for (const bool wide : {false, true})
                for (const bool extreme : {false, true}) {
                    const FilterState state = drawnFilter(random, order, wide, extreme);
                    std::vector<std::vector<int32_t>> runs;
                    // Order 16 gives runs of 53 and 9 samples. The first exceeds the 2 x order
                    // history; the second is never empty, even for order 1.
                    for (const int32_t length : {3 * order + 5, order / 2 + 1}) {
                        std::vector<int32_t> x(static_cast<size_t>(length));
                        std::uniform_int_distribution<int32_t> small(-300, 300);
                        // Extreme residues are 40000000 of either sign, far outside 24 bits, with
                        // up to 300 added or taken away so that they are not all alike. About one
                        // in three ordinary residues is forced to zero.
                        for (int32_t& v : x)
                            v = extreme ? (random() & 1u ? 40000000 : -40000000) + small(random)
                                        : (random() % 3 == 0 ? 0 : small(random));
                        runs.push_back(x);
                    }
                    cases.push_back({"order " + std::to_string(order) + (wide ? ", 24-bit" : ", 16-bit") +
                                         (extreme ? ", extreme" : ""),
                                     [state, runs, wide](VectorLevel level) {
                                         const WmaKernels& k = wmaKernels(level);
                                         // The filter is built anew for each level but kept across
                                         // both runs, so the second continues from the state the
                                         // first left.
                                         CdlmsFilter f;
                                         build(state, f);
                                         KernelOutput out;
                                         // Taking x by value matters: the kernel overwrites it,
                                         // and the stored runs must stay intact for the next
                                         // level.
                                         for (std::vector<int32_t> x : runs) {
                                             (wide ? k.cdlmsRun32 : k.cdlmsRun16)(
                                                 f, x.data(), static_cast<int32_t>(x.size()));
                                             // Output and state are recorded after each run, so a
                                             // difference after the first is seen even if the
                                             // second would hide it.
                                             put(out, x);
                                             putFilter(out, f);
                                         }
                                         return out;
                                     }});
                }
        return cases;
    });
    // Cascades of one to four filters over the same samples, the orders drawn so that pairs of held
    // widths, mixed pairs and odd orders all occur: outputs and every filter's state.
    addLosslessKernel("CdlmsCascade16", [] {
        std::vector<KernelCase> cases;
        std::mt19937 random(23);
        const int32_t orders[] = {16, 32, 64, 128, 48, 8, 256, 24};
        for (int trial = 0; trial < 60; ++trial) {
            const int32_t count = 1 + trial % 4;
            // Every fifth trial is extreme while the count repeats every four, so each count meets
            // extreme data: trials 4, 9, 14 and 19 have 1, 2, 3 and 4 filters.
            const bool extreme = trial % 5 == 4;
            std::vector<FilterState> states;
            std::string name = "orders";
            for (int32_t f = 0; f < count; ++f) {
                // About three times in four the table is walked in sequence, so trial 3 would take
                // 128, 48, 8 and 256; otherwise the entry is random, which breaks up those fixed
                // neighbours.
                const int32_t order = orders[(random() % 4 == 0 ? random() : trial + f) % std::size(orders)];
                name += " " + std::to_string(order);
                states.push_back(drawnFilter(random, order, false, extreme));
            }
            std::vector<int32_t> samples(static_cast<size_t>(300 + random() % 600));
            std::uniform_int_distribution<int32_t> small(-2000, 2000);
            // The extreme value 70000 lies outside the int16_t range, although these filters keep
            // 16-bit history.
            for (int32_t& v : samples) v = extreme ? (random() & 1u ? 70000 : -70000) : small(random);
            cases.push_back(
                {name + (extreme ? ", extreme" : ""), [states, samples, count](VectorLevel level) {
                     // The vector has its full size before any address is taken; growing it later
                     // could move the filters and leave p dangling. The four slots of p match the
                     // largest count drawn above.
                     std::vector<CdlmsFilter> filters(states.size());
                     CdlmsFilter* p[4];
                     for (size_t f = 0; f < states.size(); ++f) {
                         build(states[f], filters[f]);
                         p[f] = &filters[f];
                     }
                     std::vector<int32_t> x = samples;
                     wmaKernels(level).cdlmsCascade16(p, count, x.data(), static_cast<int32_t>(x.size()));
                     KernelOutput out;
                     put(out, x);
                     for (const CdlmsFilter& f : filters) putFilter(out, f);
                     return out;
                 }});
        }
        return cases;
    });
    addLosslessKernel("WriterStreams", [] {
        std::vector<KernelCase> cases;
        for (const uint16_t bits : {16, 24}) {
            test::LosslessStreamParams p;
            p.name = "levels";
            p.bitsPerSample = bits;
            p.seed = 31 + bits;
            p.quantStep = true;
            p.cdlmsSent = p.transients = p.averageStart = true;
            test::LosslessStream stream;
            std::string error;
            // The stream is written once, while the cases are built, and captured by value, so
            // every level decodes the same bytes.
            EXPECT_TRUE(test::writeLosslessStream(p, stream, error)) << error;
            cases.push_back({std::to_string(bits) + " bits",
                             [stream](VectorLevel level) { return decodeAt(stream, level); }});
        }
        return cases;
    });
    return true;
}();

}  // namespace
}  // namespace codecpack_test
