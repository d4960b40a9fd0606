// The browser half of the runtime behind a small interface. Its WebKit side lives in a shared library of
// its own (libcorvo_browser.so beside the program), loaded the first time a browser is made, so that a
// program that never shows a page does not load WebKit and its dependencies at start. A program or test
// linked with that side directly uses it without loading anything.
#pragma once

#include "CefClient.h"
#include "CefRequestContext.h"

namespace plat::cef {

// Main thread only, after CefInitialize succeeded.
class BrowserEngine {
public:
    // Makes WebKit's web context from the runtime's start settings and hands it the cookie store's
    // cookies (pumping the main loop until WebKit holds them); again after shutdown(), a new context.
    // False: no browser can be made.
    virtual bool start() = 0;
    // As CefBrowserHost::CreateBrowser, once start() succeeded.
    virtual bool createBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                               const std::string& url, CefRefPtr<CefRequestContext> context) = 0;
    // Closes every browser at once, writes WebKit's cookies back to the store and releases the context,
    // waiting (up to 5 s) until WebKit's processes have ended, so that nothing of WebKit writes into the
    // cache folder afterwards.
    virtual void shutdown() = 0;

protected:
    ~BrowserEngine() = default;
};

// The started engine, loading and starting it on the first call; null (logged once) when it cannot be
// loaded or started, or before CefInitialize succeeded.
BrowserEngine* browserEngine();

}  // namespace plat::cef

// The engine's entry point, exported by the shared library (and defined by the linked form).
extern "C" plat::cef::BrowserEngine* corvo_browser_engine();
