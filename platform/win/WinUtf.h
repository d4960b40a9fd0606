// Unicode conversions every layer shares: UTF-8 <-> wide (UTF-32 on Linux), UTF-16 and UTF-16LE bytes.
// The one UTF-8 encoder of the program lives here; every layer that writes UTF-8 calls it.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Appends the UTF-8 form of one code point; a surrogate (D800-DFFF) or a value beyond U+10FFFF is
// written as U+FFFD. U+0000 is written as a zero byte.
void appendUtf8(std::string& out, char32_t codePoint);

// Invalid UTF-8 sequences become U+FFFD, one per offending byte.
std::wstring utf8ToWide(std::string_view text);
// Lone surrogates and values beyond U+10FFFF become U+FFFD.
std::string wideToUtf8(std::wstring_view text);
// UTF-8 of UTF-16 code units; a surrogate pair becomes one character, an unpaired surrogate U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
// UTF-16 of UTF-8, refusing malformed input (false, `out` undefined) instead of replacing it, for callers
// that must report bad text rather than pass it on.
bool utf8ToUtf16Strict(std::string_view text, std::u16string& out);
// UTF-16 little-endian bytes, no byte-order mark; characters beyond the BMP become surrogate pairs.
std::string wideToUtf16le(std::wstring_view text);
// Inverse of wideToUtf16le; an unpaired surrogate becomes U+FFFD, a trailing odd byte is dropped.
std::wstring utf16leToWide(std::string_view bytes);

}  // namespace plat
