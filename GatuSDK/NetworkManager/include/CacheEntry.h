// One stored gateway reply of the response cache, as the host's cache store keeps it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct CacheEntry {
    std::string body;
    std::map<std::string, std::string> headers;  // names as the response held them
    std::string carriedText;   // carried over from the entry stored before under the same key
    std::string lastModified;  // kept only when the reply had "cache-control" too
    int32_t maxAge = 0;        // "max-age=" of "cache-control"; 0 without one
    bool offline = false;      // a "cache-control" item was exactly "of=on"
    std::string entityTag;     // "GATU-XETag", else "etag"
    int32_t state = 3;         // 1 fresh, 2 expired (usable, revalidate), 3 empty (unusable)
};
