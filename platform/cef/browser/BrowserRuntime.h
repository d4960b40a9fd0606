// The browser engine's process-wide state: WebKit's one web context made from the runtime's start
// settings, the view settings and the open browsers. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <vector>

#include "RuntimeState.h"

namespace plat::cef {

class BrowserView;

namespace runtime {

// Null until the engine started.
WebKitWebContext* webContext();
// The settings every view shares (user agent, acceleration, developer tools).
WebKitSettings* viewSettings();

void addBrowser(BrowserView* browser);
void removeBrowser(BrowserView* browser);
std::vector<CefRefPtr<BrowserView>> browsers();
CefRefPtr<BrowserView> browserOf(WebKitWebView* view);

}  // namespace runtime
}  // namespace plat::cef
