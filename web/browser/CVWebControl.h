// The native owner of one embedded browser: creates it in a host window, loads its address, answers the
// navigation questions of the title bar and the page stack, and decides the browser's navigations.
#pragma once

#include <string>

#include "CefClient.h"
#include "DuiLib.h"
#include "browser/CorvoHandler.h"

// What the client handler asks the web control. UI thread (the main thread).
class cv_handler_callback {
public:
    virtual ~cv_handler_callback() = default;
    // True cancels the navigation.
    virtual bool onBeforeBrowse(CefRefPtr<CefBrowser> browser, const std::wstring& url);
};

// The window a browser lives in (class "CVWebView"); every message goes to the base.
class CVWebView : public DuiLib::CWindowWnd {
public:
    const wchar_t* GetWindowClassName() const override;
};

// Main thread. Destroyed through its most derived class.
class CVWebControl : public cv_handler_callback {
public:
    CVWebControl() = default;
    ~CVWebControl() override;
    CVWebControl(const CVWebControl&) = delete;
    CVWebControl& operator=(const CVWebControl&) = delete;

    bool onBeforeBrowse(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;

    // First load creates the browser in the host window; later loads of another address navigate it; the
    // same address again does nothing. An address given while the browser is still being created is
    // loaded as soon as it exists (the latest such address). An address no browser can load (empty, or
    // without a scheme: a page the service URL file has no address for) shows the error page of a
    // failed load, and is logged.
    void loadUrl(const std::wstring& url);
    std::wstring getUrl() const { return url_; }
    CefRefPtr<CefBrowser> getBrowser() const;
    bool canGoBack() const;
    bool canGoForward() const;
    void goBack();
    void goForward();
    // Back to the address given to loadUrl, also after the page navigated inside itself.
    void reload();
    void closeBrowser();
    // The client handler no longer asks this control, and the host window is forgotten.
    void detach();
    void setHostWindow(CVWebView* window) { hostWindow_ = window; }
    CVWebView* getHostWindow() const { return hostWindow_; }
    CefRefPtr<CorvoHandler> getClientHandler() const { return handler_; }
    // A browser exists or the runtime was asked for one.
    bool browserRequested() const { return browserRequested_; }

    // Called by the client handler once the control's browser exists.
    void onBrowserCreated(CefRefPtr<CefBrowser> browser);

private:
    void createBrowser(const std::wstring& url);
    void showUnloadable(const std::wstring& url);

    std::wstring url_;
    CefRefPtr<CorvoHandler> handler_;
    CVWebView* hostWindow_ = nullptr;
    // Given while the browser was being created; loaded once it exists.
    std::wstring deferredUrl_;
    // The error page of an address that cannot be loaded, given while the browser was being created.
    std::string deferredPage_;
    bool browserRequested_ = false;
};
