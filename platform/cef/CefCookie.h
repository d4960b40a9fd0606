// One cookie of the runtime's cookie store.
#pragma once

#include <cstdint>

#include "CefString.h"

struct CefCookie {
    CefString name;
    CefString value;
    // Empty when setting: a host cookie of the URL's host. A domain cookie's domain starts with ".".
    CefString domain;
    // Empty when setting: the default path of the URL.
    CefString path;
    bool secure = false;
    bool httponly = false;
    // Without an expiry the cookie lasts for the session.
    bool has_expires = false;
    // Seconds since 1970-01-01 UTC.
    int64_t expires = 0;
};
