// Checking and reading decimal texts: an optional minus sign and digits only.
#include "DecimalText.h"

#include <charconv>
#include <limits>

namespace {

// The parse must reach the end of the text: "-7" gives -7, while "12a" stops at the letter and
// fails, as does a number too large for 64 bits. On failure value may already hold the leading
// digits.
bool parseWhole(std::string_view text, int64_t& value) {
    if (text.empty() || text.front() == '+') return false;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

}  // namespace

int64_t parseDecimal64(std::string_view text) {
    int64_t value = 0;
    return parseWhole(text, value) ? value : 0;
}

int32_t parseDecimal32(std::string_view text) {
    // Read as 64 bits and then range-checked, so "3000000000" gives 0 instead of wrapping to a
    // negative number.
    const int64_t value = parseDecimal64(text);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(value);
}

bool isDecimal(std::string_view text) {
    int64_t value = 0;
    return parseWhole(text, value);
}

bool readDecimal(std::string_view text, int64_t& value) {
    // Parsed into a local because a failed parse can leave a partial number behind.
    int64_t read = 0;
    if (!parseWhole(text, read)) return false;
    value = read;
    return true;
}
