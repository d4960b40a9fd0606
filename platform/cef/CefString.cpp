// The runtime's string type over UTF-8.
#include "CefString.h"

#include "WinUtf.h"

CefString::CefString(const std::wstring& text) : utf8_(plat::wideToUtf8(text)) {}

CefString::CefString(const wchar_t* text) : utf8_(text ? plat::wideToUtf8(text) : std::string()) {}

std::wstring CefString::ToWString() const { return plat::utf8ToWide(utf8_); }
