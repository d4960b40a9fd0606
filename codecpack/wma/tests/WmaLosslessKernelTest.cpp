// The lossless filters' vector kernels at every level this processor has give the plain forms' exact
// bits: on extreme values (where every sum and product wraps), on every length around the vector
// step, and on whole writer streams decoded at each level.
#include <gtest/gtest.h>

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

// Relies on the enumerators comparing in rising order, so a level counts as available when it is
// no higher than what cpuVectorLevel() reports. The plain level is left out because it is the
// yardstick; an empty result makes both tests skip.
std::vector<VectorLevel> vectorLevels() {
    std::vector<VectorLevel> levels;
    for (VectorLevel l : {VectorLevel::avx2, VectorLevel::avx512})
        if (l <= cpuVectorLevel()) levels.push_back(l);
    return levels;
}

// Extreme draws take only the type's minimum or maximum, chosen by the low bit of each random
// word; the others spread over the whole range of T.
template <typename T>
std::vector<T> drawn(std::mt19937& random, size_t n, bool extreme) {
    std::vector<T> v(n);
    // The 64-bit distribution serves both int16_t and int32_t, and its bounds are those of T, so
    // the cast back loses nothing.
    std::uniform_int_distribution<int64_t> any(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    for (T& x : v)
        x = extreme ? (random() & 1u ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max())
                    : static_cast<T>(any(random));
    return v;
}

TEST(WmaLosslessKernels, EveryLevelGivesThePlainBits) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector level on this processor";
    const WmaKernels& plain = wmaKernels(VectorLevel::plain);
    // A fixed seed repeats the same draws on each run, so a failing length can be reproduced.
    std::mt19937 random(5);
    for (VectorLevel level : vectorLevels()) {
        const WmaKernels& k = wmaKernels(level);
        // Runs through 0 to 40 one by one, covering each tail left over by a vector step, then 48,
        // 56 and so on up to 264. At 0 the kernels get empty vectors and must not read from them.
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
                // The update changes the coefficients in place, so each kernel starts from its own
                // copy for either sign.
                for (int32_t sign : {1, -1}) {
                    std::vector<int16_t> a = coefs;
                    std::vector<int16_t> b = coefs;
                    k.cdlmsUpdate(a.data(), upd.data(), n, sign);
                    plain.cdlmsUpdate(b.data(), upd.data(), n, sign);
                    EXPECT_EQ(a, b) << "n " << n << " sign " << sign;
                }
                std::vector<int32_t> a = h32;
                std::vector<int32_t> b = h32;
                // In the extreme case INT32_MIN times -32768 is 2^46, far past 32 bits, so both
                // forms must drop the same high bits.
                const int32_t step = extreme ? -32768 : static_cast<int16_t>(random());
                k.scaleByStep(a.data(), n, step);
                plain.scaleByStep(b.data(), n, step);
                EXPECT_EQ(a, b) << "n " << n;
            }
        }
    }
}

// Decodes a writer stream through the core at the level set when the decoder is made.
std::vector<int32_t> decodeAt(const test::LosslessStream& stream, VectorLevel level) {
    // The level is a process-wide setting: it has to be set before the rig builds the decoder, and
    // it is put back on the single way out so that later tests are unaffected.
    const VectorLevel before = wmaVectorLevel();
    wmaSetVectorLevel(level);
    test::FormatParams format = test::losslessFormat(stream.params);
    format.outputOptions = 0x1;
    test::CoreRig rig(format);
    std::vector<int32_t> out;
    if (rig.build() == kWmaOk) {
        rig.source.bytes = stream.bytes;
        std::vector<uint8_t> pcm(1 << 18);
        const int bytes = stream.params.bitsPerSample <= 16 ? 2 : 3;
        // Any result but kWmaOk ends the reading, the end of the stream included; the cap only
        // stops a decoder that never finishes. An early failure shows as a shorter vector.
        for (int calls = 0; calls < 100000; ++calls) {
            if (wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size())) !=
                kWmaOk)
                break;
            const size_t n = static_cast<size_t>(rig.format.lastOutputFrames) * stream.params.channels;
            for (size_t i = 0; i < n * static_cast<size_t>(bytes); i += static_cast<size_t>(bytes)) {
                uint32_t v = 0;
                for (int b = 0; b < bytes; ++b)
                    v |= static_cast<uint32_t>(pcm[i + static_cast<size_t>(b)]) << (8 * b);
                // Shifting up and back down extends the sign. For 24 bits, the bytes FE FF FF give
                // 0x00FFFFFE, then 0xFFFFFE00, then -2.
                out.push_back(static_cast<int32_t>(v << (32 - 8 * bytes)) >> (32 - 8 * bytes));
            }
        }
    }
    wmaSetVectorLevel(before);
    return out;
}

TEST(WmaLosslessKernels, WriterStreamsDecodeAlikeAtEveryLevel) {
    if (vectorLevels().empty()) GTEST_SKIP() << "no vector level on this processor";
    for (const uint16_t bits : {16, 24}) {
        test::LosslessStreamParams p;
        p.name = "levels";
        p.bitsPerSample = bits;
        p.seed = 31 + bits;
        p.quantStep = true;
        p.cdlmsSent = p.transients = p.averageStart = true;
        test::LosslessStream stream;
        std::string error;
        ASSERT_TRUE(test::writeLosslessStream(p, stream, error)) << error;
        const std::vector<int32_t> plain = decodeAt(stream, VectorLevel::plain);
        // A failed build gives an empty vector at whatever level, and two empty vectors would
        // compare equal.
        ASSERT_FALSE(plain.empty());
        for (VectorLevel level : vectorLevels()) {
            EXPECT_EQ(decodeAt(stream, level), plain) << bits << " bits, level " << static_cast<int>(level);
        }
    }
}

}  // namespace
}  // namespace codecpack::wma
