// The web control of the catalogue pages: its navigations to the bridge schemes become page calls of
// the script bridge, and other addresses may be taken over by the main window. The single-page variant
// keeps its page and sends every other page address to the main window.
#pragma once

#include <memory>
#include <string>

#include "browser/CVWebControl.h"

class CVJsBridge;

// The parts of a bridge call, as the router read them.
struct BridgeCall {
    std::string scheme;
    std::string module;
    std::string path;
    std::string method;
};

class CVMusicWebControl : public CVWebControl {
public:
    CVMusicWebControl();
    // Detaches every handler of the bridge (the event handler withdraws from its sources).
    ~CVMusicWebControl() override;

    bool onBeforeBrowse(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;
    // True when the URL was taken (a page call, or an address the main window took over).
    bool handleUrl(CefRefPtr<CefBrowser> browser, const std::wstring& url);
    void createBridge();
    const std::shared_ptr<CVJsBridge>& bridge() const { return bridge_; }

private:
    std::shared_ptr<CVJsBridge> bridge_;
};

class CVMusicSingleWebController : public CVMusicWebControl {
public:
    // The static-resource CDN's domain: its hosts load freely inside the page.
    static void setCdnDomain(const std::string& domain);
    static std::string cdnDomain();

    bool onBeforeBrowse(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;
};

// True when text ends with suffix; false for an empty suffix. Case-sensitive.
bool endsWith(const std::string& text, const std::string& suffix);
