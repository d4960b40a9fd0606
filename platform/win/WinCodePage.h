// Code-page conversions (MultiByteToWideChar, WideCharToMultiByte): UTF-8 directly, the "ANSI" page and
// page 936 through iconv. The ANSI page is a setting (default GBK) since Linux has no system-wide one.
#pragma once

#include <string>

#include "WinBase.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_GBK = 936;  // simplified Chinese, always GBK whatever the ANSI page is set to
constexpr UINT CP_UTF8 = 65001;

// srcLen -1 converts up to and including the terminator. dstLen 0 asks the length needed, in wide
// characters; otherwise the result is written and its length returned, or 0 when dst is too small.
// Malformed input becomes U+FFFD. Flags are ignored. 0 for an unknown code page or an empty input.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, wchar_t* dst, int dstLen);
// Same contract towards bytes. A character the target page lacks becomes "?" (defaultChar is ignored;
// usedDefault, when given, tells whether that happened).
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefault);

namespace plat::codepage {

// The iconv name of the page CP_ACP stands for, "GBK" unless set.
std::string ansiCodePage();
// Any name iconv knows ("GBK", "CP1252", "UTF-8"); conversions fail while the name is unknown.
void setAnsiCodePage(const std::string& iconvName);
// Back to GBK.
void reset();

}  // namespace plat::codepage
