// Tests of the code-page conversions: GBK by default, UTF-8 input, the two-call contract, the locale.
#include <gtest/gtest.h>

#include <string>

#include "ScopedLocale.h"
#include "WinCodePage.h"

namespace {

// Asks for the length first with a null buffer, then converts into a string of exactly that size.
// The source length is passed explicitly, so no terminator is counted or stored. A count of 0,
// which is also what a failure answers, gives an empty string.
std::wstring ansiToWide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

class CodePageTest : public ::testing::Test {
protected:
    // The ANSI page is process-wide state, so it is put back after each test of the fixture, even
    // one that failed halfway; otherwise a page such as CP1252 would leak into the next test.
    void TearDown() override { plat::codepage::reset(); }

    // Measures, then converts, like the wide helper. Only the second call passes the used-default
    // flag, so `replaced` reports on the real conversion; callers that don't care leave it null.
    static std::string toBytes(UINT page, const std::wstring& text, bool* replaced = nullptr) {
        const int n = WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
        std::string out(static_cast<size_t>(n), '\0');
        BOOL used = 0;
        WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                            &used);
        if (replaced) *replaced = used != 0;
        return out;
    }

    static std::wstring toWide(UINT page, const std::string& text) {
        const int n = MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring out(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
        return out;
    }
};

// The tests run under a locale that names no language (C.UTF-8).
TEST_F(CodePageTest, AnsiIsGbkByDefault) {
    EXPECT_EQ(plat::codepage::ansiCodePage(), "GBK");
    const struct {
        const char* name;
        std::wstring wide;
        std::string gbk;
        // True when some character has no GBK form and became '?'. Such a row is checked in one
        // direction only, since '?' can't turn back into the original.
        bool replaced;
    } cases[] = {
        {"ascii", L"Corvo", "Corvo", false},
        {"cjk", L"\u6B4C\u66F2", "\xB8\xE8\xC7\xFA", false},
        {"emoji", L"a\U0001F3B5b", "a?b", true},
        {"thai and hebrew", L"\u0E01\u05D0", "??", true},
        {"lone surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)), "?", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool replaced = false;
        EXPECT_EQ(toBytes(CP_ACP, c.wide, &replaced), c.gbk);
        EXPECT_EQ(replaced, c.replaced);
        if (!c.replaced) {
            EXPECT_EQ(toWide(CP_ACP, c.gbk), c.wide);
        }
    }
    // 0x81 opens a two-byte GBK character; with no second byte it becomes one U+FFFD and the 'a'
    // before it stays.
    EXPECT_EQ(toWide(CP_ACP, "a\x81"), L"a\uFFFD") << "a lead byte cut off at the end";
    // 0xFF can't start a GBK character, so it alone is replaced and the 'b' survives. The literal
    // is split because 'b' is a hex digit and would otherwise join the escape.
    EXPECT_EQ(toWide(CP_ACP,
                     "\xFF"
                     "b"),
              L"\uFFFD"
              "b");
}

TEST_F(CodePageTest, Utf8PageAndMalformedInput) {
    EXPECT_EQ(toWide(CP_UTF8, "\xE6\xAD\x8C\xF0\x9F\x8E\xB5"), L"\u6B4C\U0001F3B5");
    // C0 AF is an overlong form of '/', which UTF-8 forbids. Each of the two bytes gets its own
    // U+FFFD, and decoding resumes at 'b'.
    EXPECT_EQ(toWide(CP_UTF8,
                     "a\xC0\xAF"
                     "b"),
              L"a\uFFFD\uFFFDb");
    EXPECT_EQ(toBytes(CP_UTF8, L"\u6B4C\U0001F3B5"), "\xE6\xAD\x8C\xF0\x9F\x8E\xB5");
}

TEST_F(CodePageTest, TwoCallContract) {
    // -1 converts up to and including the terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    // Two GBK bytes for the one character plus the terminator make 3.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u6B4C", -1, nullptr, 0, nullptr, nullptr), 3);
    wchar_t small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2), 0) << "a short buffer gets nothing";
    wchar_t exact[4];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, exact, 4), 4);
    EXPECT_STREQ(exact, L"abc");
    // An empty source answers 0 just as an error does, so the count alone can't tell the two
    // apart.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", 0, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(1234, 0, "abc", 3, nullptr, 0), 0) << "unknown page";
}

TEST_F(CodePageTest, TheAnsiPageCanBeChanged) {
    plat::codepage::setAnsiCodePage("CP1252");
    EXPECT_EQ(toBytes(CP_ACP, L"caf\u00E9 \u20AC"), "caf\xE9 \x80");
    EXPECT_EQ(toWide(CP_ACP, "caf\xE9"), L"caf\u00E9");
    EXPECT_EQ(toBytes(CP_ACP, L"\u6B4C"), "?");
    // The setter reports nothing about an unusable name; it shows up in the conversions, which
    // answer 0 in both directions.
    plat::codepage::setAnsiCodePage("NOT-A-PAGE");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"a", 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 0), 0);
    plat::codepage::reset();
    EXPECT_EQ(toBytes(CP_ACP, L"\u6B4C"), "\xB8\xE8");
}

// Page 936 is GBK whatever the ANSI page is set to: texts that must arrive as GBK bytes do so on a
// machine whose ANSI page is another.
TEST_F(CodePageTest, Page936IsGbkWhateverTheAnsiPage) {
    plat::codepage::setAnsiCodePage("CP1252");
    EXPECT_EQ(toBytes(CP_GBK, L"\u8BBE\u5907-7"), "\xC9\xE8\xB1\xB8-7");
    EXPECT_EQ(toWide(CP_GBK, "\xC9\xE8\xB1\xB8-7"), L"\u8BBE\u5907-7");
    EXPECT_EQ(toBytes(CP_ACP, L"\u00E9"), "\xE9") << "the ANSI page still follows its setting";
    bool replaced = false;
    EXPECT_EQ(toBytes(CP_GBK, L"a\U0001F3B5", &replaced), "a?");
    EXPECT_TRUE(replaced);
}

// The page a locale's language has as a Windows system locale, whatever the locale's codeset.
TEST(CodePageByLocale, FollowsTheLanguage) {
    // The codeset after the dot doesn't count: ja_JP.eucJP still gives 932. Territory decides for
    // Chinese (zh_CN 936, zh_TW 950) and the modifier for Serbian (sr_RS 1251, with @latin 1250).
    // A language without an ANSI page of its own, such as hi_IN, gets 1252.
    const struct {
        const char* locale;
        UINT page;
    } cases[] = {
        {"zh_CN.UTF-8", 936},
        {"zh_SG.GB2312", 936},
        {"zh_TW.UTF-8", 950},
        {"zh_HK.big5hkscs", 950},
        {"zh", 936},
        {"ja_JP.UTF-8", 932},
        {"ja_JP.eucJP", 932},
        {"ko_KR.UTF-8", 949},
        {"en_US.UTF-8", 1252},
        {"en_GB", 1252},
        {"de_DE@euro", 1252},
        {"fr_CA.UTF-8", 1252},
        {"pt_BR.UTF-8", 1252},
        {"sv_SE.UTF-8", 1252},
        {"pl_PL.UTF-8", 1250},
        {"cs_CZ", 1250},
        {"ru_RU.UTF-8", 1251},
        {"uk_UA.UTF-8", 1251},
        {"sr_RS", 1251},
        {"sr_RS@latin", 1250},
        {"el_GR.UTF-8", 1253},
        {"tr_TR.UTF-8", 1254},
        {"he_IL.UTF-8", 1255},
        {"ar_EG.UTF-8", 1256},
        {"lt_LT.UTF-8", 1257},
        {"vi_VN", 1258},
        {"th_TH.UTF-8", 874},
        {"hi_IN", 1252},
        {"C", 936},
        {"C.UTF-8", 936},
        {"POSIX", 936},
        {"", 936},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::codepage::ansiCodePageForLocale(c.locale), c.page) << "\"" << c.locale << "\"";
    EXPECT_EQ(plat::codepage::iconvNameOf(936), "GBK");
    EXPECT_EQ(plat::codepage::iconvNameOf(1252), "CP1252");
}

TEST(CodePageByLocale, AnsiConversionsFollowTheEnvironmentsLocale) {
    {
        testsupport::ScopedLocale western("en_US.UTF-8");
        // The page follows a changed environment after a reset, so each change of locale here is
        // followed by one.
        plat::codepage::reset();
        EXPECT_EQ(plat::codepage::ctypeLocaleName(), "en_US.UTF-8");
        EXPECT_EQ(plat::codepage::ansiCodePage(), "CP1252");
        EXPECT_EQ(ansiToWide("M\xF6tley Cr\xFC"
                             "e"),
                  L"M\u00F6tley Cr\u00FC"
                  L"e");
        // LC_ALL wins over LANG, as for the C library.
        ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
        plat::codepage::reset();
        EXPECT_EQ(plat::codepage::ansiCodePage(), "CP932");
        // 83 5E is a single two-byte character in CP932, although 5E alone is ASCII '^'.
        EXPECT_EQ(ansiToWide("\x83\x5E"), L"\u30BF");
    }
    // Must come after the block, where the scoped locale has ended; a reset inside it would still
    // see the Japanese setting. This test has no fixture, so nothing else restores the page for
    // later tests.
    plat::codepage::reset();
    EXPECT_EQ(plat::codepage::ansiCodePage(), "GBK") << "the suite's own locale again";
}

}  // namespace
