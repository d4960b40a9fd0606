// Fraction arithmetic, the frame-length rule and the Q28 square root with its tables.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <thread>
#include <vector>

#include "WmaFraction.h"
#include "WmaFrameLength.h"
#include "WmaRoots.h"

namespace codecpack::wma {

// Checks the integer arithmetic under the WMA decoder against exact pairs, floating-point
// references and fixed tables. A fraction stands for mantissa times 2 to the power -fracBits, and
// the helpers below turn one into a double or test its normal form. Table-driven cases pin
// bit-exact results, while the value tests allow a small relative error. The remaining tests cover
// the frame-length rule, the Q28 square root with its input clamping, and the shared tables when
// threads ask for them together.
void PrintTo(const WmaFraction& f, std::ostream* os) {
    *os << "{" << f.fracBits << ", " << f.mantissa << "}";
}

namespace {

// A double holds a 32-bit mantissa exactly and ldexp only changes the exponent, so the helper adds
// no rounding: {29, 0x60000000} gives exactly 3.0. Negative fracBits scale upwards.
double valueOf(WmaFraction f) { return std::ldexp(static_cast<double>(f.mantissa), -f.fracBits); }

// Normal form means a magnitude from 2^30 up to but not including 2^31, with zero stored only as
// {0, 0}. The mantissa is widened first because the magnitude of INT32_MIN does not fit 32 bits;
// that value counts as not normalised.
bool normalized(WmaFraction f) {
    if (f.mantissa == 0) return f.fracBits == 0;
    const int64_t m = std::llabs(static_cast<int64_t>(f.mantissa));
    return m >= (int64_t{1} << 30) && m < (int64_t{1} << 31);
}

TEST(WmaBitLength, FloorOfLog2WithZeroForZeroAndOne) {
    // 1000 lies between 2^9 and 2^10, hence 9. Zero has no logarithm and shares the answer 0 with
    // one.
    const std::pair<uint32_t, int32_t> cases[] = {{0, 0},    {1, 0},     {2, 1},           {3, 1},
                                                  {1000, 9}, {1024, 10}, {0xFFFFFFFFu, 31}};
    for (const auto& [n, bits] : cases) EXPECT_EQ(wma_bit_length(n), bits) << n;
}

// Exact results the decoder's numbers depend on, bit for bit.
struct ExactCase {
    const char* name;
    // A plain function pointer, so the lambdas must capture nothing; the operation runs inside the
    // test, not while the table is built.
    WmaFraction (*op)();
    WmaFraction expected;
};

// Lets GoogleTest show a failing parameter by name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const ExactCase& c) { return os << c.name; }

class WmaFractionExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(WmaFractionExact, GivesTheStoredPair) { EXPECT_EQ(GetParam().op(), GetParam().expected); }

const ExactCase kExact[] = {
    {"one_times_one", [] { return wma_frac_mul(kWmaFracOne, kWmaFracOne); }, kWmaFracOne},
    {"one_times_minus_one",
     [] {
         return wma_frac_mul(kWmaFracOne, WmaFraction{30, -0x40000000});
     },
     WmaFraction{30, -0x40000000}},
    {"from_int_3", [] { return wma_frac_from_int(3); }, WmaFraction{29, 0x60000000}},
    {"from_int_0", [] { return wma_frac_from_int(0); }, WmaFraction{0, 0}},
    {"add_zero_normalises_other",
     [] {
         // The zero operand's 9 fraction bits have no influence. 5 is shifted left by 28 to reach
         // the normal range, and fracBits rises from 3 to 31, so the value stays 5/8.
         return wma_frac_add(WmaFraction{3, 5}, WmaFraction{9, 0});
     },
     WmaFraction{31, 5 << 28}},
    {"add_value_and_negation",
     [] {
         return wma_frac_add(WmaFraction{30, 0x50000000}, WmaFraction{30, -0x50000000});
     },
     WmaFraction{0, 0}},
    {"div_by_one_keeps_unnormalised",
     [] {
         // Dividing by one hands the dividend back as it is. The next row divides the same 7/32 by
         // one without that shortcut and gets {7, 28}: the same value in another pair.
         return wma_frac_div(WmaFraction{5, 7}, kWmaFracOne);
     },
     WmaFraction{5, 7}},
    {"div_by_without_unit_shortcut", [] { return wma_frac_div_by(0x40000000, 30, 5, 7); },
     WmaFraction{7, 28}},
    {"div_zero_dividend",
     [] {
         // A zero dividend keeps its own 12 fraction bits, unlike the sum above that cancels to
         // {0, 0}.
         return wma_frac_div(WmaFraction{12, 0}, WmaFraction{30, 0x50000000});
     },
     WmaFraction{12, 0}},
    {"div_most_negative_by_minus_one",
     [] {
         // The true quotient, 2^31, does not fit int32_t, and a plain 32-bit division would be
         // undefined here. The expected result is the wrapped INT32_MIN.
         return wma_frac_div(WmaFraction{0, INT32_MIN}, WmaFraction{0, -1});
     },
     WmaFraction{0, INT32_MIN}},
    {"from_float_one", [] { return wma_frac_from_float(1.0f); }, kWmaFracOne},
    {"from_float_three", [] { return wma_frac_from_float(3.0f); }, WmaFraction{29, 0x60000000}},
    {"from_float_zero", [] { return wma_frac_from_float(0.0f); }, WmaFraction{0, 0}},
    {"from_float_negative", [] { return wma_frac_from_float(-3.0f); }, WmaFraction{0, 0}},
    {"from_float_nan", [] { return wma_frac_from_float(std::nanf("")); }, WmaFraction{0, 0}},
    {"sqrt_one", [] { return wma_frac_sqrt(kWmaFracOne); }, kWmaFracOne},
    {"sqrt_zero_keeps_bits",
     [] {
         return wma_frac_sqrt(WmaFraction{6, 0});
     },
     WmaFraction{6, 0}},
    {"sqrt_negative_counts_as_zero",
     [] {
         return wma_frac_sqrt(WmaFraction{8, -5});
     },
     WmaFraction{8, 0}},
    {"rms_of_zeros",
     [] {
         const int32_t z[4] = {};
         return wma_frac_rms(z, 4, 10);
     },
     WmaFraction{0, 0}},
    {"rms_of_nothing", [] { return wma_frac_rms(nullptr, 0, 10); }, WmaFraction{0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Cases, WmaFractionExact, ::testing::ValuesIn(kExact),
                         [](const ::testing::TestParamInfo<ExactCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Values that the conversion from float carries exactly (it keeps 24 fraction bits for anything
// below 128, so small values lose their low digits).
TEST(WmaFractionValues, ProductsSumsQuotientsAndRootsKeepTheirValue) {
    // The values are positive, which keeps the relative tolerances below positive too. They run
    // from 0.25 to 2.0e6, so products reach 4e12, where a normalised pair needs negative fracBits.
    const float values[] = {1.0f, 3.0f, 77.7f, 12345.678f, 0.5f, 2.0e6f, 0.25f};
    for (float x : values) {
        for (float y : values) {
            const WmaFraction a = wma_frac_from_float(x);
            const WmaFraction b = wma_frac_from_float(y);
            const WmaFraction p = wma_frac_mul(a, b);
            const WmaFraction s = wma_frac_add(a, b);
            const WmaFraction q = wma_frac_div(a, b);
            // The quotient is left out because division may return an unnormalised pair, as the
            // exact cases show.
            EXPECT_TRUE(normalized(p) && normalized(s)) << x << " " << y;
            EXPECT_NEAR(valueOf(p), double{x} * y, 1e-6 * double{x} * y) << x << " * " << y;
            EXPECT_NEAR(valueOf(s), double{x} + y, 1e-6 * (double{x} + y)) << x << " + " << y;
            EXPECT_NEAR(valueOf(q), double{x} / y, 1e-6 * double{x} / y) << x << " / " << y;
        }
        const WmaFraction r = wma_frac_sqrt(wma_frac_from_float(x));
        EXPECT_TRUE(normalized(r));
        // Roots get a wider tolerance than the 1e-6 used for the other operations.
        EXPECT_NEAR(valueOf(r), std::sqrt(double{x}), 2e-4 * std::sqrt(double{x})) << "sqrt " << x;
        EXPECT_NEAR(wma_frac_to_float(wma_frac_from_float(x)), x, 1e-6 * x);
    }
}

TEST(WmaFractionValues, FromFloatKeepsTwentyFourFractionBits) {
    const WmaFraction f = wma_frac_from_float(0.001f);
    // 0.001 times 2^24 is about 16777.216; the part after the point is lost, leaving 16777 / 2^24.
    EXPECT_EQ(valueOf(f), 16777.0 / 16777216.0);
    EXPECT_TRUE(normalized(f));
}

TEST(WmaFractionValues, ToFloatOutsideItsRangeIsZero) {
    // These rows fix both edges of the range: 70 and -29 fraction bits still convert, 71 and -30
    // give zero. At -29 a mantissa of 1 becomes 2^29, or 536870912.
    EXPECT_EQ(wma_frac_to_float(WmaFraction{71, 0x40000000}), 0.0f);
    EXPECT_EQ(wma_frac_to_float(WmaFraction{-30, 1}), 0.0f);
    EXPECT_EQ(wma_frac_to_float(WmaFraction{-29, 1}), 536870912.0f);
    EXPECT_EQ(wma_frac_to_float(WmaFraction{70, 0x40000000}), std::ldexp(1.0f, -40));
    EXPECT_EQ(wma_frac_to_float(WmaFraction{0, -12}), -12.0f);
}

TEST(WmaFractionValues, RmsOfABlock) {
    std::vector<int32_t> samples(256);
    // The factor 1024 is 2^10 and matches the 10 fraction bits passed below, so each sample means
    // plus or minus 3000. The alternating signs cancel in a plain mean but not in a mean of
    // squares.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 == 0 ? 1 : -1) * 3000 * 1024;
    const WmaFraction r = wma_frac_rms(samples.data(), static_cast<int32_t>(samples.size()), 10);
    EXPECT_NEAR(valueOf(r), 3000.0, 3000.0 * 2e-4);
    // Samples whose squares overflow the sum saturate it instead of wrapping it negative (which
    // would never end the normalisation loop).
    std::vector<int32_t> loud(1 << 12, INT32_MIN);
    // Each square is 2^62, so two already exceed a signed 64-bit sum. Saturation loses the true
    // level of 2^31, so only a lower bound is checked.
    EXPECT_GT(valueOf(wma_frac_rms(loud.data(), static_cast<int32_t>(loud.size()), 0)), 1e7);
}

struct FrameCase {
    int32_t rate;
    uint32_t bitRate;
    int32_t version;
    uint16_t options;
    // Expected samples per frame; 0 means the format is refused.
    int32_t samples;
};

TEST(WmaFrameLength, FollowsTheRateTableAndOptions) {
    const FrameCase cases[] = {
        {44100, 128000, 2, 0, 2048},
        {32000, 64000, 1, 0, 1024},
        {32000, 64000, 2, 0, 2048},
        {22050, 32000, 2, 0, 1024},
        {16000, 20000, 2, 0, 512},
        {48000, 160000, 2, 0, 2048},
        {8000, 0, 3, 0x6, 128},
        {96000, 0, 3, 0x2, 8192},
        {96001, 0, 3, 0x2, 16384},
        {44100, 0, 3, 0, 2048},
        {44100, 96000, 3, 0x4, 1024},
        {44100, 0, 2, 0, 0},
        {44100, 128000, 4, 0, 0},
        {0, 128000, 2, 0, 0},
        {-1, 128000, 2, 0, 0},
        // One bit per second: the frame grows until it carries a byte.
        {8000, 1, 1, 0, 4096},
        // A bit rate whose byte count wraps to zero in 32 bits is refused, not doubled for ever.
        {44100, 0x80000000u, 2, 0, 0},
    };
    // Comparing rows shows the rules: 32000 Hz gives 1024 samples in version 1 but 2048 in version
    // 2, and option 0x4 halves the 2048 of 44100 Hz in version 3. A bit rate of 0 is refused in
    // version 2 yet accepted in version 3.
    for (const FrameCase& c : cases) {
        EXPECT_EQ(wma_frame_length_for_format(c.rate, c.bitRate, c.version, c.options), c.samples)
            << c.rate << " Hz, " << c.bitRate << " bit/s, v" << c.version << ", options " << c.options;
    }
}

TEST(WmaRoots, SquareRootInQ28) {
    EXPECT_EQ(sqrt_q28(0), 0u);
    EXPECT_EQ(sqrt_q28(0x10000000u), 0x10000000u);
    // The input is 2.0 in Q28. The exact root would be about 379625062, so this pins the
    // approximation's own output, some 2e-5 below it.
    EXPECT_EQ(sqrt_q28(0x20000000u), 379617280u);
    // Sweeps from 0.992 to just under 4.03. The odd step varies the low bits as well, so inputs
    // between table entries are tested.
    for (uint32_t a = 0x0FE00000u; a < 0x40800000u; a += 0x00123457u) {
        const double exact = std::sqrt(a / 268435456.0) * 268435456.0;
        EXPECT_NEAR(sqrt_q28(a), exact, exact * 1.5e-4) << std::hex << a;
    }
    // Outside the table's range the input is clamped, never read past the table.
    EXPECT_EQ(sqrt_q28(0xFFFFFFFFu), sqrt_q28(0x407FFFFFu));
    // A tiny non-zero input gets the root of the range's lower end, while zero itself gives 0.
    EXPECT_EQ(sqrt_q28(1u), sqrt_q28(0x0FE00000u));
}

TEST(WmaRoots, LeadingZeroTable) {
    const uint8_t* t = wma_leading_zero_table();
    // Each byte packs the leading-zero counts of two 8-bit values, the even one in the low half: 0
    // has eight zeros and 1 has seven, giving 0x78. Index 64 covers 128 and 129, which have none.
    EXPECT_EQ(t[0], 0x78);
    EXPECT_EQ(t[64], 0x00);
    EXPECT_EQ(t[1], 0x66);  // 2 and 3: six zeros each
    EXPECT_EQ(t[127], 0x00);
    build_leading_zero_table();
    // Building again must leave the table in place, since callers may hold the pointer.
    EXPECT_EQ(wma_leading_zero_table(), t);
    EXPECT_EQ(t[0], 0x78);
}

// The process-wide tables are built once, also when threads ask for them at the same time.
TEST(WmaRoots, TablesAreBuiltOnceAcrossThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so the elements never move and each thread writes its own
    // slot without a lock.
    std::vector<uint32_t> results(8);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            build_leading_zero_table();
            // Adding the root and the table byte lets one number per thread show whether both were
            // ready.
            results[i] = sqrt_q28(0x20000000u) + wma_leading_zero_table()[0];
        });
    }
    // Joining first makes the threads' writes visible to the checks below.
    for (std::thread& t : threads) t.join();
    for (uint32_t r : results) EXPECT_EQ(r, 379617280u + 0x78);
}

}  // namespace
}  // namespace codecpack::wma
