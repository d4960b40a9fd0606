// Tests of the UTF conversions: round trips, malformed UTF-8, and surrogate pairs.
#include <gtest/gtest.h>

#include "WinUtf.h"

namespace {

struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

TEST(WinUtf, RoundTripsWellFormedText) {
    const Case cases[] = {
        {"empty", "", L""},
        {"ascii", "hello", L"hello"},
        {"cjk", "\xE6\xAD\x8C\xE6\x9B\xB2", L"\u6B4C\u66F2"},
        {"emoji", "\xF0\x9F\x8E\xB5", L"\U0001F3B5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::utf8ToWide(c.utf8), c.wide) << c.name;
        EXPECT_EQ(plat::wideToUtf8(c.wide), c.utf8) << c.name;
        EXPECT_EQ(plat::utf16leToWide(plat::wideToUtf16le(c.wide)), c.wide) << c.name;
    }
}

TEST(WinUtf, MalformedUtf8BecomesReplacementCharacters) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"a\xFF"
         "b",
         L"a\uFFFDb"},
        {"\xC3", L"\uFFFD"},                      // truncated sequence
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong form
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(plat::utf8ToWide(in), want);
}

TEST(WinUtf, Utf16UsesSurrogatePairsOutsideTheBmp) {
    EXPECT_EQ(plat::wideToUtf16le(L"A\U0001F3B5"), std::string("A\0\x3C\xD8\xB5\xDF", 6));
    // A lone high surrogate on input decodes to U+FFFD instead of being dropped.
    EXPECT_EQ(plat::utf16leToWide(std::string("\x3C\xD8"
                                              "A\0",
                                              4)),
              L"\uFFFDA");
}

}  // namespace
