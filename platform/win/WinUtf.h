// Unicode conversions every layer shares: UTF-8 <-> wide (UTF-32 on Linux) and UTF-16LE bytes.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Invalid UTF-8 sequences become U+FFFD, one per offending byte.
std::wstring utf8ToWide(std::string_view text);
// Lone surrogates and values beyond U+10FFFF become U+FFFD.
std::string wideToUtf8(std::wstring_view text);
// UTF-16 little-endian bytes, no byte-order mark; characters beyond the BMP become surrogate pairs.
std::string wideToUtf16le(std::wstring_view text);
// Inverse of wideToUtf16le; an unpaired surrogate becomes U+FFFD, a trailing odd byte is dropped.
std::wstring utf16leToWide(std::string_view bytes);

}  // namespace plat
