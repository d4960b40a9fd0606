// How the HTTP clients of network/ hand a cookie their server set to the browser's cookie store, which is
// kept by the web layer above: the web layer fills the hook at start-up (with its updateCookie), and until
// then the cookie is dropped.
#pragma once

#include <functional>
#include <string>

namespace cookiehook {

// url: the request's URL (UTF-8); headerValue: one "set-cookie" header's value.
using Updater = std::function<void(const std::string& url, const std::string& headerValue)>;

void setUpdater(Updater updater);
// Any thread.
void update(const std::string& url, const std::string& headerValue);

}  // namespace cookiehook
