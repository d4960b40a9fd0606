// Stages of the APE decoder below the interface: frame header forms and the bounded reader.
#include <gtest/gtest.h>

#include <random>

#include "ApeDotProduct.h"
#include "ApeEntropyDecoder.h"
#include "ApeFilter.h"
#include "ApeWordReader.h"

namespace codecpack::ape {
namespace {

// Frame bytes in reading order, stored as little-endian words.
std::vector<uint8_t> asWords(std::vector<uint8_t> reading) {
    while (reading.size() % 4 != 0) reading.push_back(0);
    for (size_t i = 0; i < reading.size(); i += 4) {
        std::swap(reading[i], reading[i + 3]);
        std::swap(reading[i + 1], reading[i + 2]);
    }
    return reading;
}

TEST(ApeFrameHeader, FlagsWordFollowsASetTopBitFromVersion3821On) {
    const std::vector<uint8_t> bytes =
        asWords({0x81, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x10, 0, 0});
    struct Row {
        uint32_t version;
        uint32_t crc;
        uint32_t flags;
        size_t wordBytes;
    } rows[] = {{3820, 0x81020304u, 0, 4}, {3900, 0x01020304u, 4, 8}, {3990, 0x01020304u, 4, 8}};
    for (const Row& r : rows) {
        ApeEntropyDecoder d;
        d.setVersion(r.version);
        ApeWordReader in(bytes.data(), bytes.size(), 3);
        const ApeFrameHeader h = d.startFrame(in);
        EXPECT_EQ(h.crc, r.crc) << r.version;
        EXPECT_EQ(h.flags, r.flags) << r.version;
        EXPECT_EQ(in.wordBytesUsed(), r.wordBytes) << r.version;
        EXPECT_FALSE(in.overrun());
    }
}

TEST(ApeWordReader, ReadsWordsTopByteFirstAndNeverPastTheInput) {
    const uint8_t bytes[6] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77};
    ApeWordReader in(bytes, sizeof(bytes), 2);
    EXPECT_EQ(in.readByte(), 0x22);
    EXPECT_EQ(in.readByte(), 0x33);
    EXPECT_EQ(in.readByte(), 0x44);
    EXPECT_EQ(in.wordBytesUsed(), 4u);
    EXPECT_EQ(in.byteIndex(), 3);
    EXPECT_EQ(in.readByte(), 0);  // byte 3 of the second word lies past the input
    EXPECT_TRUE(in.overrun());
    EXPECT_EQ(in.readByte(), 0);
    EXPECT_EQ(in.readByte(), 0x77);
}

// Every kernel form must give the scalar form's sums and coefficients, including where the 32-bit sum
// and the 16-bit coefficients wrap.
TEST(ApeDotProduct, VectorFormsAgreeWithTheScalarForm) {
    std::vector<DotAndAdaptFn> forms;
#if defined(__SSE2__)
    forms.push_back(dotAndAdaptSse2);
#endif
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) forms.push_back(dotAndAdaptAvx2);
#endif
    std::mt19937 rng(3);
    for (int n : {16, 32, 64, 256, 1280}) {
        for (int sign : {-1, 0, 1}) {
            std::vector<int16_t> c(n), h(n), d(n);
            for (int i = 0; i < n; ++i) {
                c[i] = static_cast<int16_t>(rng());
                h[i] = static_cast<int16_t>(rng());
                d[i] = static_cast<int16_t>(rng());
            }
            std::vector<int16_t> want = c;
            const int32_t sum = dotAndAdaptScalar(want.data(), h.data(), d.data(), n, sign);
            for (DotAndAdaptFn form : forms) {
                std::vector<int16_t> got = c;
                EXPECT_EQ(form(got.data(), h.data(), d.data(), n, sign), sum) << n;
                EXPECT_EQ(got, want) << n;
            }
            EXPECT_EQ(pickDotAndAdapt(n)(c.data(), h.data(), d.data(), n, sign), sum);
        }
    }
}

// The register runs of 16- and 32-tap filters against the plain run, over inputs that saturate the
// history, flip signs and stay zero for a while, in calls of many lengths (so that the plain run's
// window wraps inside a call and the register run takes over mid-stream state), in both step rules.
TEST(ApeFilter, RegisterRunsGiveThePlainRunsValues) {
    if (cpuVectorLevel() < VectorLevel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(9);
    for (const int order : {16, 32}) {
        for (const bool runningAverage : {false, true}) {
            ApeFilter plain, vector;
            ASSERT_TRUE(plain.configure(order, 11, VectorLevel::plain));
            ASSERT_TRUE(vector.configure(order, 11, VectorLevel::avx2));
            for (int call = 0; call < 60; ++call) {
                const int count = 1 + static_cast<int>(rng() % 700);
                std::vector<int32_t> in(static_cast<size_t>(count));
                const int kind = call % 4;
                for (int32_t& v : in) {
                    const int32_t r = static_cast<int32_t>(rng());
                    v = kind == 0   ? r >> 16
                        : kind == 1 ? r >> 4
                        : kind == 2 ? (rng() % 8 == 0 ? r >> 20 : 0)
                                    : r;
                }
                std::vector<int32_t> a = in, b = in;
                plain.apply(a.data(), count, runningAverage);
                vector.apply(b.data(), count, runningAverage);
                ASSERT_EQ(a, b) << "order " << order << ", call " << call << ", running average "
                                << runningAverage;
            }
        }
    }
}

}  // namespace
}  // namespace codecpack::ape
