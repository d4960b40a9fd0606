// Copies a cookie that the program's own HTTP client received into the browsers' cookie store.
#pragma once

#include <string>

// url: the request's URL (UTF-8); headerValue: one "set-cookie" header's value. Parsed as browsers parse
// it: name and value split at the first "=" and trimmed; attribute names trimmed and compared without
// case; Path, Domain, Secure, HttpOnly, Expires and Max-Age (which wins over Expires) are kept. A Domain
// that does not cover the URL's host refuses the cookie. Logs "Update Cookie Success." or "Failed.".
// Any thread. Answers whether the store took the cookie.
bool updateCookie(const std::string& url, const std::string& headerValue);
