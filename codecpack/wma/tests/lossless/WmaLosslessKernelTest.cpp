// The lossless filters' vector kernels at every level this processor has give the plain forms' exact
// bits: on extreme values (where every sum and product wraps), on every length around the vector
// step, and on whole writer streams decoded at each level.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaKernels.h"
#include "WmaLossless.h"
#include "WmaLosslessWriter.h"

namespace codecpack::wma {
namespace {

// Lists the vector levels worth testing, lowest first. The plain level is left out because it is
// the reference the others are compared with, so an empty result means there is nothing to compare
// and the tests skip.
std::vector<VectorLevel> vectorLevels() {
    std::vector<VectorLevel> levels;
    // The comparison relies on VectorLevel being declared in rising order: a processor that
    // reports avx2 gets avx2 alone, one that reports avx512 gets both.
    for (VectorLevel l : {VectorLevel::avx2, VectorLevel::avx512})
        if (l <= cpuVectorLevel()) levels.push_back(l);
    return levels;
}

// Draws n values of T. With `extreme` each value is either the lowest or the highest of T, never
// one between; otherwise the whole range is equally likely. Every call advances the shared
// generator, so adding or reordering calls changes all the data drawn after it.
template <typename T>
std::vector<T> drawn(std::mt19937& random, size_t n, bool extreme) {
    std::vector<T> v(n);
    // The draw is made in 64 bits, which hold the limits of both int16_t and int32_t, so the cast
    // back to T loses nothing.
    std::uniform_int_distribution<int64_t> any(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    for (T& x : v)
        x = extreme ? (random() & 1u ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max())
                    : static_cast<T>(any(random));
    return v;
}

TEST(WmaLosslessKernels, EveryLevelGivesThePlainBits) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector level on this processor";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    // A fixed seed makes a failing case come up again on the next run.
    std::mt19937 random(5);
    for (VectorLevel level : vectorLevels()) {
        const WmaKernels& k = wmaKernels(level);
        // Lengths go one by one from 0 to 40 and then by 8 up to 264, so each possible remainder
        // after a vector step occurs among the short ones. At 0 the kernels are handed the data()
        // of empty vectors and must not touch it.
        for (int32_t n = 0; n <= 264; n += (n < 40 ? 1 : 8)) {
            for (bool extreme : {false, true}) {
                const auto coefs = drawn<int16_t>(random, static_cast<size_t>(n), extreme);
                const auto h16 = drawn<int16_t>(random, static_cast<size_t>(n), extreme);
                const auto h32 = drawn<int32_t>(random, static_cast<size_t>(n), extreme);
                const auto upd = drawn<int16_t>(random, static_cast<size_t>(n), extreme);
                EXPECT_EQ(k.cdlmsDot16(coefs.data(), h16.data(), n),
                          plain.cdlmsDot16(coefs.data(), h16.data(), n))
                    << "n " << n;
                EXPECT_EQ(k.cdlmsDot32(coefs.data(), h32.data(), n),
                          plain.cdlmsDot32(coefs.data(), h32.data(), n))
                    << "n " << n;
                for (int32_t sign : {1, -1}) {
                    // The update works in place, so each side gets its own fresh copy of the
                    // coefficients for each sign.
                    std::vector<int16_t> a = coefs;
                    std::vector<int16_t> b = coefs;
                    k.cdlmsUpdate(a.data(), upd.data(), n, sign);
                    plain.cdlmsUpdate(b.data(), upd.data(), n, sign);
                    EXPECT_EQ(a, b) << "n " << n << " sign " << sign;
                }
                std::vector<int32_t> a = h32;
                std::vector<int32_t> b = h32;
                // The ordinary step is the low 16 bits of a draw read as signed: 40000 becomes
                // 40000 - 65536 = -25536. The extreme case fixes it at the lowest 16-bit value.
                const int32_t step = extreme ? -32768 : static_cast<int16_t>(random());
                k.scaleByStep(a.data(), n, step);
                plain.scaleByStep(b.data(), n, step);
                EXPECT_EQ(a, b) << "n " << n;
            }
        }
    }
}

// A filter in a drawn state: coefficients, history and update entries anywhere in their range, the
// position anywhere (0 makes the first sample move the window), either speed.
CdlmsFilter drawnFilter(std::mt19937& random, int32_t order, bool wide, bool extreme) {
    CdlmsFilter f;
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a filter.
    EXPECT_EQ(cdlms_alloc(f), kWmaOk);
    f.order = order;
    // Both counts round down: order 24 gives 1 and 3, order 13 gives 0 and 1, which leaves a tail
    // that the whole blocks do not cover.
    f.order16 = order >> 4;
    f.order8 = order >> 3;
    f.scaling = static_cast<int32_t>(random() % 16);
    // The rounding is derived from the scaling just drawn, so the two have to be set in this
    // order.
    f.rounding = wma_lossless_rounding(f.scaling);
    f.speed = random() & 1u ? 16 : 8;
    f.position = static_cast<int32_t>(random() % static_cast<uint32_t>(order + 1));
    // For a large order a drawn 0 would be rare (1 in 257 for order 256), so about a quarter of
    // the filters are put there on purpose.
    if (random() % 4 == 0) f.position = 0;
    const auto coefs = drawn<int16_t>(random, static_cast<size_t>(order), extreme);
    std::copy(coefs.begin(), coefs.end(), f.coefs.data());
    const auto upd = drawn<int16_t>(random, static_cast<size_t>(2 * order), false);
    std::copy(upd.begin(), upd.end(), f.updates.data());
    if (wide) {
        // Wide history entries stay within the signed 24-bit range, and `extreme` does not affect
        // them.
        std::uniform_int_distribution<int32_t> h(-8388608, 8388607);
        for (int32_t i = 0; i < 2 * order; ++i) f.history.data()[i] = h(random);
    } else {
        // The narrow form packs 16-bit entries into the same 32-bit storage, so 2 * order of them
        // fill only half the bytes that the wide form uses.
        const auto h = drawn<int16_t>(random, static_cast<size_t>(2 * order), extreme);
        std::copy(h.begin(), h.end(), reinterpret_cast<int16_t*>(f.history.data()));
    }
    return f;
}

// Everything of `from` a run reads or writes, into an allocated filter.
void copyState(const CdlmsFilter& from, CdlmsFilter& to) {
    to.order = from.order;
    to.order16 = from.order16;
    to.order8 = from.order8;
    to.scaling = from.scaling;
    to.rounding = from.rounding;
    to.speed = from.speed;
    to.position = from.position;
    // Buffers are copied at their full size, not just up to the order, because expectSameFilter
    // compares them in full. Copying the history as 32-bit words carries packed 16-bit entries
    // along unchanged.
    std::copy_n(from.coefs.data(), kCdlmsMaxOrder, to.coefs.data());
    std::copy_n(from.history.data(), 2 * kCdlmsMaxOrder, to.history.data());
    std::copy_n(from.updates.data(), 2 * kCdlmsMaxOrder, to.updates.data());
}

// Compares the position and the whole of the three buffers, so a kernel that writes beyond the
// filter's own order, but still inside a buffer, fails here as well.
void expectSameFilter(const CdlmsFilter& a, const CdlmsFilter& b, const std::string& where) {
    EXPECT_EQ(a.position, b.position) << where;
    EXPECT_TRUE(std::equal(a.coefs.data(), a.coefs.data() + kCdlmsMaxOrder, b.coefs.data())) << where;
    EXPECT_TRUE(std::equal(a.history.data(), a.history.data() + 2 * kCdlmsMaxOrder, b.history.data()))
        << where;
    EXPECT_TRUE(std::equal(a.updates.data(), a.updates.data() + 2 * kCdlmsMaxOrder, b.updates.data()))
        << where;
}

// Whole filter runs: every order the tile header allows (and a few it does not), 16- and 24-bit
// history, residues small and at the extremes, runs longer than the history so that the window
// wraps, and a second run that starts where the first stopped.
TEST(WmaLosslessKernels, FilterRunsGiveThePlainBitsAtEveryLevel) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector level on this processor";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    std::mt19937 random(17);
    std::vector<int32_t> orders;
    for (int32_t n = 8; n <= kCdlmsMaxOrder; n += 8) orders.push_back(n);
    for (int32_t n : {1, 3, 13, 17, 100}) orders.push_back(n);
    for (VectorLevel level : vectorLevels()) {
        const WmaKernels& k = wmaKernels(level);
        for (const int32_t order : orders) {
            for (const bool wide : {false, true}) {
                for (const bool extreme : {false, true}) {
                    const std::string where = "level " + std::to_string(static_cast<int>(level)) + " order " +
                                              std::to_string(order) + (wide ? " 24-bit" : " 16-bit") +
                                              (extreme ? " extreme" : "");
                    CdlmsFilter a = drawnFilter(random, order, wide, extreme);
                    // This draw serves to get `b` allocated; its values are then overwritten with
                    // those of `a`.
                    CdlmsFilter b = drawnFilter(random, order, wide, extreme);
                    copyState(a, b);
                    // Order 16 gives runs of 53 and then 9 samples. The filters are not reset in
                    // between, so the second run depends on the state left by the first.
                    for (const int32_t length : {3 * order + 5, order / 2 + 1}) {
                        std::vector<int32_t> x(static_cast<size_t>(length));
                        std::uniform_int_distribution<int32_t> small(-300, 300);
                        // Extreme inputs lie within 300 of plus or minus 40000000, well outside
                        // the 24-bit range. Among the ordinary ones about a third are forced to
                        // zero.
                        for (int32_t& v : x)
                            v = extreme ? (random() & 1u ? 40000000 : -40000000) + small(random)
                                        : (random() % 3 == 0 ? 0 : small(random));
                        // The runs overwrite their input, so the copy has to be taken before
                        // either one starts.
                        std::vector<int32_t> y = x;
                        (wide ? k.cdlmsRun32 : k.cdlmsRun16)(a, x.data(), length);
                        (wide ? plain.cdlmsRun32 : plain.cdlmsRun16)(b, y.data(), length);
                        EXPECT_EQ(x, y) << where << " length " << length;
                        expectSameFilter(a, b, where);
                    }
                }
            }
        }
    }
}

// Cascades of one to four filters over the same samples, the orders drawn so that pairs of held
// widths, mixed pairs and odd orders all occur: outputs and every filter's state == plain.
TEST(WmaLosslessKernels, CascadesGiveThePlainBitsAtEveryLevel) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector level on this processor";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    std::mt19937 random(23);
    const int32_t orders[] = {16, 32, 64, 128, 48, 8, 256, 24};
    for (VectorLevel level : vectorLevels()) {
        const WmaKernels& k = wmaKernels(level);
        for (int trial = 0; trial < 60; ++trial) {
            // Counts repeat every 4 trials and extremes every 5, so 60 trials go through all 20
            // pairings three times.
            const int32_t count = 1 + trial % 4;
            const bool extreme = trial % 5 == 4;
            std::vector<CdlmsFilter> a;
            std::vector<CdlmsFilter> b;
            a.reserve(4);
            b.reserve(4);
            std::string where = "level " + std::to_string(static_cast<int>(level)) + " orders";
            for (int32_t f = 0; f < count; ++f) {
                // About one order in four is picked at random; the others follow the table from
                // the trial number. Without random picks, trial 7 with four filters takes entries
                // 7, 0, 1 and 2: orders 24, 16, 32 and 64.
                const int32_t order = orders[(random() % 4 == 0 ? random() : trial + f) % std::size(orders)];
                where += " " + std::to_string(order);
                a.push_back(drawnFilter(random, order, false, extreme));
                b.emplace_back();
                // The buffers must exist before copyState writes into them.
                ASSERT_EQ(cdlms_alloc(b.back()), kWmaOk);
                copyState(a.back(), b.back());
            }
            CdlmsFilter* pa[4];
            CdlmsFilter* pb[4];
            // Pointers are taken only once both vectors are complete, since growth could move the
            // filters.
            for (int32_t f = 0; f < count; ++f) {
                pa[f] = &a[static_cast<size_t>(f)];
                pb[f] = &b[static_cast<size_t>(f)];
            }
            std::vector<int32_t> x(static_cast<size_t>(300 + random() % 600));
            std::uniform_int_distribution<int32_t> small(-2000, 2000);
            // The extreme samples, plus or minus 70000, do not fit in 16 bits, although these
            // filters keep a 16-bit history.
            for (int32_t& v : x) v = extreme ? (random() & 1u ? 70000 : -70000) : small(random);
            std::vector<int32_t> y = x;
            k.cdlmsCascade16(pa, count, x.data(), static_cast<int32_t>(x.size()));
            plain.cdlmsCascade16(pb, count, y.data(), static_cast<int32_t>(y.size()));
            EXPECT_EQ(x, y) << where;
            for (int32_t f = 0; f < count; ++f)
                expectSameFilter(a[static_cast<size_t>(f)], b[static_cast<size_t>(f)], where);
        }
    }
}

// Decodes a writer stream through the core at the level set when the decoder is made.
std::vector<int32_t> decodeAt(const test::LosslessStream& stream, VectorLevel level) {
    // The level is a shared setting, so it is saved here and put back after decoding. The check
    // below uses EXPECT, which carries on after a failure, so the restore is still reached.
    const VectorLevel before = wmaVectorLevel();
    wmaSetVectorLevel(level);
    test::FormatParams format = test::losslessFormat(stream.params);
    format.outputOptions = 0x1;
    test::CoreRig rig(format);
    std::vector<int32_t> out;
    std::string error;
    rig.source.bytes = stream.bytes;
    // If the build fails, decoding is not attempted and the result stays empty.
    EXPECT_TRUE(rig.build() == kWmaOk &&
                test::decodeSource(rig, stream.params.channels, stream.params.bitsPerSample <= 16 ? 2 : 3,
                                   out, error))
        << error;
    wmaSetVectorLevel(before);
    return out;
}

// Each stream is written once and decoded at every level, with the plain decode as the reference.
TEST(WmaLosslessKernels, WriterStreamsDecodeAlikeAtEveryLevel) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector level on this processor";
    for (const uint16_t bits : {16, 24}) {
        test::LosslessStreamParams p;
        p.name = "levels";
        p.bitsPerSample = bits;
        // The seed differs by width: 47 for 16 bits, 55 for 24.
        p.seed = 31 + bits;
        p.quantStep = true;
        p.cdlmsSent = p.transients = p.averageStart = true;
        test::LosslessStream stream;
        std::string error;
        ASSERT_TRUE(test::writeLosslessStream(p, stream, error)) << error;
        const std::vector<int32_t> plain = decodeAt(stream, VectorLevel::plain);
        // Without this check, decodes that all came out empty would count as equal.
        ASSERT_FALSE(plain.empty());
        for (VectorLevel level : vectorLevels()) {
            EXPECT_EQ(decodeAt(stream, level), plain) << bits << " bits, level " << static_cast<int>(level);
        }
    }
}

}  // namespace
}  // namespace codecpack::wma
