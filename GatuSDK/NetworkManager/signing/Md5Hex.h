// The MD5 digest of a whole buffer as 32 lower-case hexadecimal digits written into the caller's array,
// for the signing that composes it into a larger text without a string of its own.
#pragma once

#include <cstddef>

constexpr size_t kMd5HexDigits = 32;

// Safe on any thread; not NUL-terminated.
void md5HexInto(const void* bytes, size_t count, char (&hex)[kMd5HexDigits]);
