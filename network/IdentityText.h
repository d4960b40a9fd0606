// Small text helpers of the device identity: random digits, version comparison, the key mask and hex.
#pragma once

#include <cstdint>
#include <string>

// A number drawn uniformly from [low, high] (the bounds swapped when given the wrong way round), in
// decimal. The generator is seeded once per process from the system's entropy source.
std::string randomDigits(int64_t low, int64_t high);
// A uniformly drawn non-negative 31-bit number from the same generator.
int32_t randomNumber();
// Compares "a.b.c.d" texts field by field (a missing or unreadable field counts 0): the first non-zero
// difference first - second, clamped to int, or 0 when all four agree.
int compareVersions(const std::string& first, const std::string& second);
// Byte i of text XOR byte (i modulo key length) of key; empty for an empty key.
std::string xorWithKey(const std::string& text, const std::string& key);
// Each byte as two upper-case hexadecimal digits.
std::string toHexUpper(const std::string& bytes);
