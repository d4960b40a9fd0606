// WebKit's load failures as the runtime's network error numbers and names.
#pragma once

#include <glib.h>

#include <string>

#include "CefErrorCode.h"

namespace plat::cef {

// Cancelled -3, unknown scheme -302, refused -102, unresolved -105, timed out -7, missing file -6;
// anything else -2.
cef_errorcode_t loadErrorCode(const GError* error);
// "net::ERR_ABORTED" and so on; "net::ERR_FAILED" for numbers without a name here.
std::string errorName(int code);

}  // namespace plat::cef
