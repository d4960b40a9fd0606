// Conversions go through the platform's two-call converters: ask the length, then convert.
#include "TextUtils.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sstream>

#include "WinCodePage.h"

namespace {

// Lengths the platform's int-sized interface cannot carry are treated as failed input.
bool fitsInt(size_t n) { return n < static_cast<size_t>(INT_MAX); }

// A length of -1 means terminated text, and the terminator is then converted and counted too: "ab"
// gives 3 characters with -1 but 2 with length 2. Callers passing -1 therefore trim the result
// with cutAtNul.
std::wstring toWide(UINT codePage, const char* text, int length) {
    const int needed = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring out(static_cast<size_t>(needed), L'\0');
    const int written = MultiByteToWideChar(codePage, 0, text, length, out.data(), needed);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

// The mirror of toWide, with the same rule for -1. The last two arguments stay null because the
// converter refuses them for UTF-8; for an ANSI page, null selects the system's default
// replacement character.
std::string toBytes(UINT codePage, const wchar_t* text, int length) {
    const int needed = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<size_t>(needed), '\0');
    const int written = WideCharToMultiByte(codePage, 0, text, length, out.data(), needed, nullptr, nullptr);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

// Results of terminated conversions end at their first terminator.
std::string cutAtNul(std::string s) {
    s.resize(std::strlen(s.c_str()));
    return s;
}

std::wstring cutAtNul(std::wstring s) {
    s.resize(std::wcslen(s.c_str()));
    return s;
}

// The two-step route through wide text, with the page of each side given.
std::string viaWide(const std::string& text, UINT from, UINT to) {
    if (text.empty()) return {};
    const std::wstring wide = cutAtNul(toWide(from, text.c_str(), -1));
    // Stops after a failed first step, or after text that begins with a zero byte.
    if (wide.empty()) return {};
    return cutAtNul(toBytes(to, wide.c_str(), -1));
}

}  // namespace

// Passes the real size, so zero bytes inside the text survive: "a", zero, "b" gives three
// characters. ansiToWString would stop after the first.
std::wstring utf8ToWString(const std::string& text) {
    if (text.empty() || !fitsInt(text.size())) return {};
    return toWide(CP_UTF8, text.data(), static_cast<int>(text.size()));
}

std::wstring utf8ToWide(std::string text) { return utf8ToWString(text); }

// Measures the text itself so that no terminator enters the result and an oversized text is
// refused before the cast to int. wcharToUtf8 leaves the measuring to the converter and trims
// afterwards.
std::string wideToUtf8(const wchar_t* text) {
    if (!text || !*text) return {};
    const size_t length = std::wcslen(text);
    if (!fitsInt(length)) return {};
    return toBytes(CP_UTF8, text, static_cast<int>(length));
}

std::string wcharToUtf8(const wchar_t* text) {
    if (!text || !*text) return {};
    return cutAtNul(toBytes(CP_UTF8, text, -1));
}

// Going through c_str() ends the text at its first zero character, even when the string is longer.
std::string wstringToUtf8(const std::wstring& text) { return wideToUtf8(text.c_str()); }

std::string wstringToAnsi(const std::wstring& text) {
    if (text.empty()) return {};
    return cutAtNul(toBytes(CP_ACP, text.c_str(), -1));
}

// Unlike wstringToAnsi, this converts the whole string, including zero characters inside it.
std::string wideToAnsi(const std::wstring& text) {
    if (text.empty() || !fitsInt(text.size())) return {};
    return toBytes(CP_ACP, text.data(), static_cast<int>(text.size()));
}

std::wstring ansiToWString(const std::string& text) {
    if (text.empty()) return {};
    return cutAtNul(toWide(CP_ACP, text.c_str(), -1));
}

// An empty text needs no special case: with -1 the terminator alone is converted, the cut leaves
// length 0, and one wchar_t is allocated. A failed conversion ends the same way, so null is left
// to mean a failed allocation.
wchar_t* ansiToWideAlloc(std::string text) {
    const std::wstring wide = cutAtNul(toWide(CP_ACP, text.c_str(), -1));
    auto* buffer = static_cast<wchar_t*>(std::malloc((wide.size() + 1) * sizeof(wchar_t)));
    if (!buffer) return nullptr;
    // The extra element copies the terminator that c_str() guarantees.
    std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
    return buffer;
}

std::string utf8ToAnsi(const std::string& text) { return viaWide(text, CP_UTF8, CP_ACP); }

std::string ansiToUtf8(const std::string& text) { return viaWide(text, CP_ACP, CP_UTF8); }

std::string ansiStringToUtf8(const std::string& text) {
    if (text.empty()) return {};
    return wstringToUtf8(cutAtNul(toWide(CP_ACP, text.c_str(), -1)));
}

std::vector<std::string> splitString(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) items.push_back(item);
    return items;
}

// Empty items still get their separators: "a", "", "b" gives "a,,b". Splitting and joining is not
// an exact round trip, since "a,b," comes back as "a,b".
std::string joinStrings(const std::vector<std::string>& items, char separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(separator);
        out += items[i];
    }
    return out;
}

// The format may consume no more than one int, the only argument passed.
wchar_t* formatToWide(const char* format, int32_t value) {
    char buffer[1000] = {};
    // Overlong output is cut to fit and reported by a positive length, so a negative result means
    // a formatting error, and the text is then emptied. A null format leaves the zeroed buffer as
    // it is.
    if (format && std::snprintf(buffer, sizeof buffer, format, value) < 0) buffer[0] = '\0';
    return ansiToWideAlloc(buffer);
}
