// Query-string splitting and form-style percent-encoding and decoding, with the hex pair helpers.
#include "UrlCodec.h"

#include <cctype>
#include <cstring>

namespace {

// Splits a query into raw key/value pairs and converts text to and from form-style escapes. The
// splitter hands its pieces to a callback, and the map variant is the same walk with a callback
// that stores them. Decoding is left to the caller and belongs after the split: an escaped "&" or
// "=" decoded earlier would be taken for a separator. The encoder and decoder rest on the hex pair
// helpers, which check nothing themselves.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a hex digit. Letters are folded to lower case first, so 'B' becomes 'b', 98, and 98 - 87
// gives 11.
int hexValue(char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c >= '0' && c <= '9') return c - '0';
    return c - 87;  // 'a'..'f' give 10..15
}

// Takes an unsigned char because isalnum is undefined for the negative values a plain char can
// hold.
bool keptAsIs(unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == '-' || c == '*' || c == '.';
}

void storeInMap(void* context, const std::string& key, const std::string& value) {
    (*static_cast<std::map<std::string, std::string>*>(context))[key] = value;
}

}  // namespace

int32_t parseQueryString(const std::string& query, QueryPairCallback callback, void* context,
                         bool skipEmpty) {
    size_t pos = query.find_first_not_of(' ');
    if (pos == std::string::npos) return -1;

    int32_t count = 0;
    const size_t n = query.size();
    // Equality is allowed so that text ending in "&" gets a last round; it yields an empty pair,
    // which is not handed over.
    while (pos <= n) {
        std::string key;
        size_t partStart = pos;
        size_t i = pos;
        for (; i < n && query[i] != '&'; ++i) {
            if (query[i] == '=') {
                key = query.substr(partStart, i - partStart);
                partStart = i + 1;
            }
        }
        // A part without "=" is all value: "a=1&b" gives "a" with "1", then an empty key with "b",
        // which skipEmpty drops.
        const std::string value = query.substr(partStart, i - partStart);
        const bool handOver = skipEmpty ? (!key.empty() && !value.empty()) : (!key.empty() || !value.empty());
        if (handOver) {
            if (callback) callback(context, key, value);
            ++count;
        }
        pos = i + 1;  // past the "&" (or past the end, which ends the walk)
    }
    return count;
}

int32_t parseQueryToMap(std::map<std::string, std::string>& map, const std::string& query, bool skipEmpty) {
    return parseQueryString(query, storeInMap, &map, skipEmpty);
}

std::string urlEncode(const std::string& text) {
    std::string out;
    // The worst case, in which every byte becomes a three-character escape.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            char hex[2];
            byteToHex(hex, c);
            out.push_back('%');
            out.append(hex, 2);
        }
    }
    return out;
}

std::string urlDecode(const std::string& text) {
    const size_t n = std::strlen(text.c_str());
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < n && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            // Both digits are known to lie inside the text here; a cut-off "%4" at the end, or
            // "%zz", is copied literally instead.
            const char pair[2] = {text[i + 1], text[i + 2]};
            const uint8_t byte = hexPairToByte(pair);
            if (byte == 0) break;
            out.push_back(static_cast<char>(byte));
            // Together with the loop's own step this passes all three characters, so an escape's
            // output is not decoded again: "%2541" gives "%41".
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void byteToHex(char out[2], uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    out[0] = digits[byte >> 4];
    out[1] = digits[byte & 0x0F];
}

// Both characters must already be hex digits, as urlDecode makes sure: "4F" gives 16 * 4 + 15 =
// 79, while other characters give a meaningless byte and no error.
uint8_t hexPairToByte(const char pair[2]) {
    return static_cast<uint8_t>(16 * hexValue(pair[0]) + hexValue(pair[1]));
}
