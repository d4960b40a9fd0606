// The client's JSON helpers over RapidJSON: parse with a logged error, and compact serialisation.
#pragma once

#include <rapidjson/document.h>

#include <string>

// A null document (not an object) when the text does not parse; the error offset goes to the log.
rapidjson::Document parseJson(const std::string& text);
// Compact text: no spaces, no line breaks.
std::string jsonToString(const rapidjson::Value& value);
