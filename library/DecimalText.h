// Decimal texts as the service and the database carry them: an optional '-' and digits, nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 0 for anything that is not such a text or does not fit.
int64_t parseDecimal64(std::string_view text);
int32_t parseDecimal32(std::string_view text);
// True for text that parseDecimal64 reads whole.
bool isDecimal(std::string_view text);
// isDecimal and parseDecimal64 in one reading: value is set only when the text is decimal.
bool readDecimal(std::string_view text, int64_t& value);
