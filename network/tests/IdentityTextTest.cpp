// The small text helpers of the device identity.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "IdentityText.h"

// Checks the text helpers through tables of inputs with exact results, and the random ones through
// many draws judged by range, length and spread. The cases are independent and share no state, so
// their order doesn't matter.
TEST(IdentityText, CompareVersionsGivesTheFirstDifference) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"2.0.0.1", "2.0.0.1", 0},  {"2.0.1", "2.0.0.1", 1},     {"1.9.9.9", "2.0.0.1", -1},
        {"2.0.0.10", "2.0.0.9", 1}, {"2", "2.0.0.0", 0},         {"", "0.0.0.0", 0},
        {"3.x.5", "3.0.0.0", 0},    {"2.0.0.1.7", "2.0.0.1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int result = compareVersions(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since its size is the gap between the first differing
        // parts: 5 against 2 gives 3 below.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
    EXPECT_EQ(compareVersions("2.0.5.1", "2.0.2.1"), 3);
    EXPECT_EQ(compareVersions("1.0", "4.0"), -3);
}

// The key restarts when it runs out: '3' (0x33) meets 'a' (0x61) again and gives 'R' (0x52).
TEST(IdentityText, XorWithKeyRepeatsTheKeyAndNeedsOne) {
    const struct {
        std::string text, key, expected;
    } cases[] = {
        {"abc", std::string(1, '\x01'), "`cb"},
        {"12345678", "ab", std::string("PPRVTTVZ")},
        {"", "key", ""},
        {"abc", "", ""},  // no key: nothing, never a division by zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + "/" + c.key);
        EXPECT_EQ(xorWithKey(c.text, c.key), c.expected);
        // An empty key yields empty text, so only a real key can restore the original.
        if (!c.key.empty()) {
            EXPECT_EQ(xorWithKey(xorWithKey(c.text, c.key), c.key), c.text);
        }
    }
}

TEST(IdentityText, ToHexUpperWritesTwoDigitsPerByte) {
    EXPECT_EQ(toHexUpper("abc"), "616263");
    // The explicit length keeps the leading zero byte, which would otherwise end the literal.
    EXPECT_EQ(toHexUpper(std::string("\x00\xff\x0a", 3)), "00FF0A");
    EXPECT_EQ(toHexUpper(""), "");
}

// Drawn uniformly from the whole range: always 8 digits for the registration number, every value of a
// small range turns up, and bounds given the wrong way round still work.
TEST(IdentityText, RandomDigitsStayInsideTheirRange) {
    std::set<std::string> seen;
    for (int i = 0; i < 20000; ++i) {
        const std::string digits = randomDigits(10000000, 99999999);
        ASSERT_EQ(digits.size(), 8u) << digits;
        seen.insert(digits);
    }
    // 20000 draws from 90 million values should collide only about twice, so 100 repeats leave
    // ample room.
    EXPECT_GT(seen.size(), 19900u) << "draws repeat far more often than chance";

    std::map<std::string, int> small;
    for (int i = 0; i < 3000; ++i) ++small[randomDigits(7, 5)];
    EXPECT_EQ(small.size(), 3u);
    for (const auto& [value, count] : small) {
        EXPECT_TRUE(value == "5" || value == "6" || value == "7") << value;
        // Each value is expected about 1000 times in 3000 draws; 800 tolerates chance but not a
        // skewed draw.
        EXPECT_GT(count, 800) << value;
    }
    EXPECT_EQ(randomDigits(42, 42), "42");
    EXPECT_GE(randomNumber(), 0);
}
