// The frames a browser hands out: its main frame, and the one frame that stands for every frame WebKit
// does not name (page-started navigations), which is never valid and never the main frame.
#pragma once

#include "CefBrowser.h"

namespace plat::cef {

class BrowserView;

class BrowserFrame : public CefFrame {
public:
    BrowserFrame(BrowserView* browser, bool main) : browser_(browser), main_(main) {}
    // The browser closed: the frame answers as a frame of no browser from now on.
    void detach() { browser_ = nullptr; }

    bool IsValid() override { return main_ && browser_; }
    bool IsMain() override { return main_; }
    bool IsFocused() override;
    CefString GetName() override { return CefString(); }
    int64_t GetIdentifier() override { return main_ ? 0 : -1; }
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    CefString GetURL() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    void LoadURL(const CefString& url) override;
    void LoadString(const CefString& stringVal, const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override;

private:
    BrowserView* browser_;
    bool main_;
    IMPLEMENT_REFCOUNTING(BrowserFrame);
};

}  // namespace plat::cef
