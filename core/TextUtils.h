// Text helpers every subsystem shares: conversions between UTF-8, the ANSI code page and wide text,
// splitting and joining at a separator, and formatting one integer into a wide buffer. Nothing here
// fails loudly: bad input converts with replacement characters, failure gives an empty result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::wstring utf8ToWString(const std::string& text);
std::wstring utf8ToWide(std::string text);
// A null pointer gives an empty text; both stop at the terminator.
std::string wideToUtf8(const wchar_t* text);
std::string wcharToUtf8(const wchar_t* text);
std::string wstringToUtf8(const std::wstring& text);
// Characters the ANSI page lacks become "?".
std::string wstringToAnsi(const std::wstring& text);
std::string wideToAnsi(const std::wstring& text);
std::wstring ansiToWString(const std::string& text);
// A terminated buffer the caller releases with free(); an empty input gives just the terminator.
// Null only when memory runs out.
wchar_t* ansiToWideAlloc(std::string text);
std::string utf8ToAnsi(const std::string& text);
std::string ansiToUtf8(const std::string& text);
std::string ansiStringToUtf8(const std::string& text);

// Items between separators: "a,,b" gives "a", "", "b"; ",a" gives "", "a"; "a,b," gives "a", "b";
// an empty text gives no item.
std::vector<std::string> splitString(const std::string& text, char separator);
std::string joinStrings(const std::vector<std::string>& items, char separator);

// Prints one integer with a literal printf format (at most 999 bytes are kept) and returns the text as a
// terminated wide buffer the caller releases with free(); the format is read in the ANSI page.
wchar_t* formatToWide(const char* format, int32_t value);
