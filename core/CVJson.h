// The client's JSON helpers over RapidJSON: parse with a logged error, compact serialisation, and
// member readers that never assert on a missing member or an unexpected type.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

// A null document (not an object) when the text does not parse; the error offset goes to the log.
rapidjson::Document parseJson(const std::string& text);
// The same for the text of a file: the log line also names the file and what the parser met there.
rapidjson::Document parseJson(const std::string& text, const std::wstring& file);
// Compact text: no spaces, no line breaks.
std::string jsonToString(const rapidjson::Value& value);

// A string member's text, an integer member's decimal text; empty for a missing member, any other
// type, or an object that is not an object.
std::string getJsonString(const rapidjson::Value& object, const char* key);
// An integer member that fits 64 signed bits; 0 otherwise.
int64_t getJsonInt64(const rapidjson::Value& object, const char* key);
// True only for a member holding the JSON value true.
bool getJsonBool(const rapidjson::Value& object, const char* key);
