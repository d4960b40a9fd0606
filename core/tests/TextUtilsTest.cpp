// Tests of the text helpers: UTF-8, wide and ANSI conversions, split and join, integer formatting.
#include <cstdlib>
#include <cwchar>
#include <memory>

#include "CoreTestEnv.h"
#include "TextUtils.h"

namespace {

using TextUtils = CoreTest;

// GBK bytes of U+6B4C U+66F2.
const std::string kGbkSong = "\xB8\xE8\xC7\xFA";
// The same two characters as kGbkSong, here three bytes each.
const std::string kUtf8Song = "\xE6\xAD\x8C\xE6\x9B\xB2";
const std::wstring kWideSong = L"\u6B4C\u66F2";
// U+1F3B5, four bytes in UTF-8 and outside what GBK can hold, so it tests both long sequences and
// replacement.
const std::string kUtf8Emoji = "\xF0\x9F\x8E\xB5";
const std::string kUtf8Thai = "\xE0\xB8\x81";

// The helpers that return a raw wchar_t pointer hand over malloc memory, which has to go back
// through free() and not delete.
struct FreeDeleter {
    void operator()(wchar_t* p) const { std::free(p); }
};
using WideBuffer = std::unique_ptr<wchar_t, FreeDeleter>;

TEST_F(TextUtils, Utf8AndWideConvertBothWays) {
    const struct {
        const char* name;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"empty", "", L""},
        {"ascii", "Corvo 1.0", L"Corvo 1.0"},
        {"cjk", kUtf8Song, kWideSong},
        {"emoji", kUtf8Emoji, L"\U0001F3B5"},
    };
    // Each row goes through both decoders and all three encoders, so functions that do the same
    // job cannot drift apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ToWString(c.utf8), c.wide);
        EXPECT_EQ(utf8ToWide(c.utf8), c.wide);
        EXPECT_EQ(wideToUtf8(c.wide.c_str()), c.utf8);
        EXPECT_EQ(wcharToUtf8(c.wide.c_str()), c.utf8);
        EXPECT_EQ(wstringToUtf8(c.wide), c.utf8);
    }
    // A null pointer counts as empty text.
    EXPECT_EQ(wideToUtf8(nullptr), "");
    EXPECT_EQ(wcharToUtf8(nullptr), "");
    // Malformed UTF-8 becomes U+FFFD, one per bad byte; the rest survives.
    EXPECT_EQ(utf8ToWString("a\xFF"
                            "b\xC3"),
              L"a\uFFFDb\uFFFD");
    // Terminated inputs stop at the first NUL.
    const wchar_t embedded[] = L"ab\0cd";
    EXPECT_EQ(wcharToUtf8(embedded), "ab");
    // The string is built with length 5 and really holds the NUL and "cd"; the conversion still
    // ends at the NUL.
    EXPECT_EQ(wstringToUtf8(std::wstring(embedded, 5)), "ab");
}

TEST_F(TextUtils, AnsiConversionsUseTheCodePageAndReplaceWhatItLacks) {
    const struct {
        const char* name;
        std::wstring wide;
        std::string ansi;  // what the wide text becomes in GBK
    } cases[] = {
        {"empty", L"", ""},           {"ascii", L"abc", "abc"},
        {"cjk", kWideSong, kGbkSong}, {"emoji", L"x\U0001F3B5y", "x?y"},
        {"thai", L"\u0E01", "?"},
    };
    // The expected bytes are GBK. A character the page lacks becomes one "?", also when it is an
    // emoji: "x", the emoji and "y" give the three bytes "x?y".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wstringToAnsi(c.wide), c.ansi);
        EXPECT_EQ(wideToAnsi(c.wide), c.ansi);
        EXPECT_EQ(utf8ToAnsi(plat::wideToUtf8(c.wide)), c.ansi);
    }
    const struct {
        const char* name;
        std::string ansi;
        std::wstring wide;
    } back[] = {
        {"empty", "", L""},
        {"ascii", "abc", L"abc"},
        {"cjk", kGbkSong, kWideSong},
        {"lone lead byte", "a\x81", L"a\uFFFD"},
    };
    // The way back marks bad input with U+FFFD instead of "?": the lead byte 0x81 at the end of
    // the text has no second byte and becomes one such mark.
    for (const auto& c : back) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ansiToWString(c.ansi), c.wide);
        EXPECT_EQ(ansiToUtf8(c.ansi), plat::wideToUtf8(c.wide));
        EXPECT_EQ(ansiStringToUtf8(c.ansi), plat::wideToUtf8(c.wide));
        WideBuffer buffer(ansiToWideAlloc(c.ansi));
        // Checked with ASSERT because the next line reads through the pointer. Empty input must
        // give an allocated empty string too, not null.
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::wstring(buffer.get()), c.wide);
    }
}

TEST_F(TextUtils, TheAnsiPageIsASetting) {
    plat::codepage::setAnsiCodePage("CP1252");
    // U+00E9 is the two bytes C3 A9 in UTF-8 and the single byte E9 in this page.
    EXPECT_EQ(utf8ToAnsi("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(ansiToUtf8("caf\xE9"), "caf\xC3\xA9");
    // Neither of the two characters exists in this page, so there is one "?" for each.
    EXPECT_EQ(utf8ToAnsi(kUtf8Song), "??");
    plat::codepage::setAnsiCodePage("NO-SUCH-PAGE");
    EXPECT_EQ(utf8ToAnsi("abc"), "") << "an unknown page converts nothing";
    EXPECT_EQ(wstringToAnsi(L"abc"), "");
}

TEST_F(TextUtils, SplitAndJoin) {
    const struct {
        std::string text;
        std::vector<std::string> items;
    } cases[] = {
        {"", {}},          {"one", {"one"}},         {"a,b", {"a", "b"}}, {"a,b,", {"a", "b"}},
        {",a", {"", "a"}}, {"a,,b", {"a", "", "b"}}, {",", {""}},
    };
    // An empty piece is kept at the start and in the middle but dropped at the end: "a,b," gives
    // two items, and "," gives one empty item, the piece before the separator.
    for (const auto& c : cases) EXPECT_EQ(splitString(c.text, ','), c.items) << '"' << c.text << '"';

    const struct {
        std::vector<std::string> items;
        std::string text;
    } joins[] = {
        {{}, ""},
        {{"one"}, "one"},
        {{"a", "b", "c"}, "a|b|c"},
        {{"", "a", ""}, "|a|"},
    };
    // Joining keeps empty items at both ends, so it does not exactly undo a split: "|a|" comes
    // from three items but would split into two.
    for (const auto& c : joins) EXPECT_EQ(joinStrings(c.items, '|'), c.text);
}

TEST_F(TextUtils, FormatToWidePrintsOneInteger) {
    WideBuffer reverb(formatToWide("Reverb_%d", 3));
    EXPECT_STREQ(reverb.get(), L"Reverb_3");
    WideBuffer level(formatToWide("image/user/userLevel_%d.png", -12));
    EXPECT_STREQ(level.get(), L"image/user/userLevel_-12.png");
    // Output longer than the 1,000-byte buffer is cut to 999 characters.
    const std::string longFormat = std::string(1200, 'x') + "%d";
    WideBuffer cut(formatToWide(longFormat.c_str(), 1));
    // The full text would be 1,201 characters, 1,200 times "x" and the digit. What is left is 999
    // characters, which with the terminator fill the buffer.
    EXPECT_EQ(std::wcslen(cut.get()), 999u);
}

}  // namespace
