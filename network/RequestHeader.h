// The request data of every gateway call: the caller's model wrapped with a header that describes the
// client, as {"requestStr": "<{"header": {...}, "model": {...}} as compact text>"}.
#pragma once

#include <rapidjson/document.h>

#include <string>

// The client's numeric version, sent when a caller gives no version text.
constexpr int kClientVersionNumber = 70206;

// The document is rebuilt as the inner object; the model (allocated in the document) is moved into it.
// withDeviceInfo adds the user-agent token and the device identity; an empty appVersion sends
// kClientVersionNumber as a number, any other text is sent as a string.
std::string buildRequestHeader(rapidjson::Document& document, rapidjson::Value& model, bool withDeviceInfo,
                               const std::string& appVersion);
