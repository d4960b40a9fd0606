// How replies and events reach a page: every script of the bridge goes through one sender, which by
// default carries it to the runtime's UI thread and runs it in the browser's main frame. Tests replace
// the sender to see the exact texts without a browser.
#pragma once

#include <functional>
#include <string>

#include "CefClient.h"

// Runs the script in the browser's main frame, with that frame's URL as the script's URL. UI thread.
void executeScriptInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& script);

// Any thread. The browser may be null (a handler no browser called); the default sender then does nothing.
using ScriptSender = std::function<void(CefRefPtr<CefBrowser> browser, const std::string& script)>;
void sendScript(CefRefPtr<CefBrowser> browser, const std::string& script);
// An empty sender restores the default.
void setScriptSender(ScriptSender sender);
