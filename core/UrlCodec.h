// Query-string splitting and form-style percent-encoding of narrow (UTF-8) text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Receives one key/value pair of a query (copies); `context` is passed through unchanged.
using QueryPairCallback = void (*)(void* context, const std::string& key, const std::string& value);

// Splits `query` at "&" and "=" and hands each pair to `callback`. With `skipEmpty`, a pair is handed over
// only when key and value are both non-empty; without it, unless both are empty. Nothing is trimmed or
// decoded. Returns the number of pairs handed over, or -1 when the query is empty or only blanks.
int32_t parseQueryString(const std::string& query, QueryPairCallback callback, void* context, bool skipEmpty);

// parseQueryString into a map; a later duplicate key replaces an earlier one.
int32_t parseQueryToMap(std::map<std::string, std::string>& map, const std::string& query, bool skipEmpty);

// Keeps letters, digits, "_", "-", "*" and "."; a blank becomes "+"; every other byte "%XX" (upper case).
std::string urlEncode(const std::string& text);
// "+" becomes a blank and a well-formed "%xx" (either case) its byte; anything else is copied. The input
// ends at its first zero byte, and so does the result at the first zero byte an escape produced.
std::string urlDecode(const std::string& text);

// Writes the byte's two upper-case hex digits into out[0] and out[1].
void byteToHex(char out[2], uint8_t byte);
// The byte of two hex digits of either case.
uint8_t hexPairToByte(const char pair[2]);
