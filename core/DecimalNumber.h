// Reading a number out of a decimal text as the pages and the settings write it: leading blanks, an
// optional sign, then digits; whatever follows the digits is ignored.
#pragma once

#include <cstdint>
#include <string_view>

// The value, saturated to the 64-bit range; 0 when no digit follows the blanks and the sign. *found
// (when given) says whether a digit was read. Agrees with StrToIntA for every value that fits 32 bits.
int64_t readDecimalNumber(std::string_view text, bool* found = nullptr);
