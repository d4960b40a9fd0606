// The service's own refusals: each has a number (what SendAsync returns) and a code text (what a
// response made without an exchange carries), kept together so the two never drift apart.
#pragma once

#include <cstdint>

enum class GatuResult : int32_t {
    kOk = 0,
    kStoppedByFilter = -1,  // a before filter stopped the request without an answer
    kNoAppKey = -2,         // the configuration has no application key
    kNoMemory = -4,         // the request could not be taken over or queued
    kMissingArgument = -6,  // no request, or no API name or version
};

// The response code text of a result: "-1", "-2", "-4", "-6" ("0" for kOk).
constexpr const char* gatuResultCode(GatuResult result) {
    switch (result) {
        case GatuResult::kOk:
            return "0";
        case GatuResult::kStoppedByFilter:
            return "-1";
        case GatuResult::kNoAppKey:
            return "-2";
        case GatuResult::kNoMemory:
            return "-4";
        case GatuResult::kMissingArgument:
            return "-6";
    }
    return "-4";
}

constexpr int32_t gatuResultNumber(GatuResult result) { return static_cast<int32_t>(result); }
