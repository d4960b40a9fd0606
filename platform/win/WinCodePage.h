// Code-page conversions (MultiByteToWideChar, WideCharToMultiByte): UTF-8 directly, the "ANSI" page and
// page 936 through iconv. The ANSI page is the one the locale's language has on Windows (the process's
// LC_CTYPE: LC_ALL, else LC_CTYPE, else LANG), taken when first needed; tests may set another.
#pragma once

#include <string>

#include "WinBase.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_GBK = 936;  // simplified Chinese, always GBK whatever the ANSI page is set to
constexpr UINT CP_UTF8 = 65001;
// The page of a locale that names no language ("C", "POSIX", none).
constexpr UINT kDefaultAnsiCodePage = CP_GBK;

// srcLen -1 converts up to and including the terminator. dstLen 0 asks the length needed, in wide
// characters; otherwise the result is written and its length returned, or 0 when dst is too small.
// Malformed input becomes U+FFFD. Flags are ignored. 0 for an unknown code page or an empty input.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, wchar_t* dst, int dstLen);
// Same contract towards bytes. A character the target page lacks becomes "?" (defaultChar is ignored;
// usedDefault, when given, tells whether that happened).
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefault);

namespace plat::codepage {

// The Windows ANSI page of a locale name ("zh_CN.UTF-8", "de_DE@euro", "sr_RS@latin"), by its
// language (and, for Chinese, its territory: Taiwan, Hong Kong and Macau write Big5); whatever the
// codeset, as a UTF-8 system locale keeps the page of its language. kDefaultAnsiCodePage for a name
// without a language.
UINT ansiCodePageForLocale(const std::string& locale);
// The iconv name of a page number: "GBK" for 936, else "CP" and the number.
std::string iconvNameOf(UINT page);
// The locale name the process's character handling follows: LC_ALL, else LC_CTYPE, else LANG; empty
// when none is set.
std::string ctypeLocaleName();
// The iconv name of the page CP_ACP stands for: the locale's unless set.
std::string ansiCodePage();
// Any name iconv knows ("GBK", "CP1252", "UTF-8"); conversions fail while the name is unknown.
void setAnsiCodePage(const std::string& iconvName);
// Back to the locale's page, read again from the environment.
void reset();

}  // namespace plat::codepage
