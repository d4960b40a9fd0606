// The runtime's process-wide start state, kept by CefInitialize and read by the browser engine: the
// settings WebKit is started with, the application's command line and its custom schemes, and the
// runtime's log. Main thread only, except where said.
#pragma once

#include <string>
#include <vector>

#include "CefApp.h"

namespace plat::cef::runtime {

struct CustomScheme {
    std::string name;
    bool standard, local, displayIsolated, secure, corsEnabled, cspBypassing;
};

// What CefInitialize kept of its settings for the engine.
struct StartSettings {
    std::string cachePath;  // empty: nothing is kept on disk
    std::string userAgent;  // empty: WebKit's own
    bool ignoreCertificateErrors = false;
    bool noSandbox = false;
};

bool initialised();
const StartSettings& startSettings();
const std::vector<CustomScheme>& customSchemes();
// The application's command line after OnBeforeCommandLineProcessing (null before CefInitialize).
CefRefPtr<CefCommandLine> commandLine();
// As given in CefSettings (recorded only).
CefString subprocessPath();
bool isCustomScheme(const std::string& scheme);

// The runtime's own log lines, written to the debugger output when at least the settings' severity.
// Any thread.
void log(cef_log_severity_t severity, const std::string& text);

}  // namespace plat::cef::runtime
