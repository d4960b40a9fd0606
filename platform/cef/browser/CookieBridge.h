// One cookie store for the program and its pages. The store (libcurl's engine and its cookies.txt) stays
// the only one written to disk; WebKit's cookie manager is kept in memory and mirrored both ways:
// - before the first view, WebKit gets the store's cookies;
// - changes of the store (SetCookie, DeleteCookies, the program's own requests) reach WebKit in order;
// - WebKit's changes (pages, responses) are fetched at most every 100 ms and only the differences are
//   written to the store, marked so they are not sent back.
// Main thread, except the store's change listener.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>

namespace plat::cef::cookies {

// Starts mirroring with WebKit's manager; waits (pumping) until WebKit holds the store's cookies.
void attach(WebKitCookieManager* manager);
// Writes WebKit's cookies back (waiting, pumping, up to the limit) and stops mirroring.
void detach(std::chrono::milliseconds limit);
// True when neither side has a change on its way to the other (tests).
bool settled();

}  // namespace plat::cef::cookies
