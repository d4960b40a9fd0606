#include <gtest/gtest.h>

#include <string>

#include "WinCodePage.h"

namespace {

class CodePageTest : public ::testing::Test {
protected:
    void TearDown() override { plat::codepage::reset(); }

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

TEST_F(CodePageTest, AnsiIsGbkByDefault) {
    EXPECT_EQ(plat::codepage::ansiCodePage(), "GBK");
    const struct {
        const char* name;
        std::wstring wide;
        std::string gbk;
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
    EXPECT_EQ(toWide(CP_ACP, "a\x81"), L"a\uFFFD") << "a lead byte cut off at the end";
    EXPECT_EQ(toWide(CP_ACP,
                     "\xFF"
                     "b"),
              L"\uFFFD"
              "b");
}

TEST_F(CodePageTest, Utf8PageAndMalformedInput) {
    EXPECT_EQ(toWide(CP_UTF8, "\xE6\xAD\x8C\xF0\x9F\x8E\xB5"), L"\u6B4C\U0001F3B5");
    EXPECT_EQ(toWide(CP_UTF8,
                     "a\xC0\xAF"
                     "b"),
              L"a\uFFFD\uFFFDb");
    EXPECT_EQ(toBytes(CP_UTF8, L"\u6B4C\U0001F3B5"), "\xE6\xAD\x8C\xF0\x9F\x8E\xB5");
}

TEST_F(CodePageTest, TwoCallContract) {
    // -1 converts up to and including the terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u6B4C", -1, nullptr, 0, nullptr, nullptr), 3);
    wchar_t small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2), 0) << "a short buffer gets nothing";
    wchar_t exact[4];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, exact, 4), 4);
    EXPECT_STREQ(exact, L"abc");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", 0, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(1234, 0, "abc", 3, nullptr, 0), 0) << "unknown page";
}

TEST_F(CodePageTest, TheAnsiPageCanBeChanged) {
    plat::codepage::setAnsiCodePage("CP1252");
    EXPECT_EQ(toBytes(CP_ACP, L"caf\u00E9 \u20AC"), "caf\xE9 \x80");
    EXPECT_EQ(toWide(CP_ACP, "caf\xE9"), L"caf\u00E9");
    EXPECT_EQ(toBytes(CP_ACP, L"\u6B4C"), "?");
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

}  // namespace
