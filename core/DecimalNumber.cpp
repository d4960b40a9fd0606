// Lenient decimal reading: blanks, a sign, digits, and whatever follows ignored.
#include "DecimalNumber.h"

#include <limits>

int64_t readDecimalNumber(std::string_view text, bool* found) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number so that the 64-bit minimum is reachable.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    bool digit = false;
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digit = true;
        const int d = text[i] - '0';
        if (saturated) continue;
        if (value < (kMin + d) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - d;
    }
    if (found) *found = digit;
    if (!digit) return 0;
    if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (!negative) return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
    return value;
}
