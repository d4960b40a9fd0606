// The browser half's process-wide state: WebKit's one web context made by CefInitialize with the
// runtime's settings, the custom schemes, the application's command line, the open browsers, and the
// runtime's log. Main thread only, except where said.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "CefApp.h"

namespace plat::cef {

class BrowserView;

namespace runtime {

bool initialised();
WebKitWebContext* webContext();
// The settings every view shares (user agent, acceleration, developer tools).
WebKitSettings* viewSettings();
// The application's command line after OnBeforeCommandLineProcessing (null before CefInitialize).
CefRefPtr<CefCommandLine> commandLine();
// As given in CefSettings (recorded only).
CefString subprocessPath();
bool isCustomScheme(const std::string& scheme);

// The runtime's own log lines, written to the debugger output when at least the settings' severity.
// Any thread.
void log(cef_log_severity_t severity, const std::string& text);

void addBrowser(BrowserView* browser);
void removeBrowser(BrowserView* browser);
std::vector<CefRefPtr<BrowserView>> browsers();
CefRefPtr<BrowserView> browserOf(WebKitWebView* view);

}  // namespace runtime
}  // namespace plat::cef
