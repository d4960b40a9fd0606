// The shared UTF conversions: round trips, the one UTF-8 encoder's edge cases, and malformed input.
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

// What the encoder writes for each awkward input, reached from wide text and from UTF-16 units alike.
TEST(WinUtf, EncoderEdgeCases) {
    struct EncoderCase {
        const char* name;
        std::u16string utf16;
        std::wstring wide;  // the same text as wide characters; lone surrogates kept as they are
        std::string utf8;
    };
    const EncoderCase cases[] = {
        {"empty", u"", L"", ""},
        {"embedded NUL kept", std::u16string(u"a\0b", 3), std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {"last two-byte", u"\u07FF", L"\u07FF", "\xDF\xBF"},
        {"first three-byte", u"\u0800", L"\u0800", "\xE0\xA0\x80"},
        {"U+FFFF", u"\uFFFF", L"\uFFFF", "\xEF\xBF\xBF"},
        {"surrogate pair, first beyond the BMP", u"\xD800\xDC00", L"\U00010000", "\xF0\x90\x80\x80"},
        {"surrogate pair, last code point", u"\xDBFF\xDFFF", L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"lone high surrogate",
         u"a\xD83C"
         u"b",
         L"a\xD83C"
         L"b",
         "a\xEF\xBF\xBD"
         "b"},
        {"lone low surrogate", u"\xDFB5", L"\xDFB5", "\xEF\xBF\xBD"},
        {"high surrogate at the end", u"x\xD83C", L"x\xD83C", "x\xEF\xBF\xBD"},
        {"two highs then a low: one lone, one pair", u"\xD83C\xD83C\xDFB5", std::wstring{0xD83C, 0x1F3B5},
         "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::utf16ToUtf8(c.utf16), c.utf8) << c.name;
        EXPECT_EQ(plat::wideToUtf8(c.wide), c.utf8) << c.name;
        std::string appended;
        for (wchar_t w : c.wide) plat::appendUtf8(appended, static_cast<char32_t>(w));
        EXPECT_EQ(appended, c.utf8) << c.name;
    }
    // Beyond the code space there is nothing to encode but the replacement character.
    EXPECT_EQ(plat::wideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

// The strict decoder gives the UTF-16 of good text and refuses, rather than repairs, bad text.
TEST(WinUtf, StrictUtf16DecoderRefusesMalformedText) {
    const std::pair<std::string, std::u16string> good[] = {
        {"", u""},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x8E\xB5", u"\xD83C\xDFB5"},
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    };
    for (const auto& [in, want] : good) {
        std::u16string out;
        EXPECT_TRUE(plat::utf8ToUtf16Strict(in, out)) << in;
        EXPECT_EQ(out, want) << in;
    }
    const char* bad[] = {"\xFF", "\xC3", "a\xE6\xAD", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"};
    for (const char* in : bad) {
        std::u16string out;
        EXPECT_FALSE(plat::utf8ToUtf16Strict(in, out)) << in;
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
