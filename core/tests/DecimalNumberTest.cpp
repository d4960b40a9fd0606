// Numbers read from decimal texts: blanks and sign, trailing text ignored, saturation at 64 bits, and
// whether a digit was found.
#include <gtest/gtest.h>

#include <limits>

#include "DecimalNumber.h"

namespace {

// Runs readDecimalNumber over a table of texts and checks both the value and the found flag. The
// flag is what separates "0" from texts without a number, as both give 0. 4294967297 is 2^32 + 1,
// which would come out as 1 if cut to 32 bits.
TEST(DecimalNumber, ReadsAsTheClientReadsIds) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const struct {
        std::string text;
        int64_t value;
        bool found;
    } cases[] = {
        {"42", 42, true},
        {"  \t-17", -17, true},
        {"+8", 8, true},
        {"12abc", 12, true},
        {"4294967297", 4294967297LL, true},
        {"9223372036854775807", kMax, true},
        {"9223372036854775808", kMax, true},
        {"99999999999999999999999", kMax, true},
        {"-9223372036854775808", kMin, true},
        {"-9223372036854775809", kMin, true},
        {"", 0, false},
        {"abc", 0, false},
        {"-", 0, false},
        {" + 1", 0, false},
        {"0", 0, true},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
        // fails.
        bool found = !c.found;
        EXPECT_EQ(readDecimalNumber(c.text, &found), c.value) << c.text;
        EXPECT_EQ(found, c.found) << c.text;
    }
}

}  // namespace
