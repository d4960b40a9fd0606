// The web control: its browser's host window, loading, navigation and closing.
#include "browser/CVWebControl.h"

#include "CefRequestContext.h"
#include "WinDebug.h"
#include "WinUtf.h"
#include "browser/CVRequestContextHandler.h"
#include "browser/CorvoHandler.h"

bool cv_handler_callback::onBeforeBrowse(CefRefPtr<CefBrowser>, const std::wstring&) { return false; }

const wchar_t* CVWebView::GetWindowClassName() const { return L"CVWebView"; }

CVWebControl::~CVWebControl() { detach(); }

bool CVWebControl::onBeforeBrowse(CefRefPtr<CefBrowser> browser, const std::wstring& url) {
    return cv_handler_callback::onBeforeBrowse(browser, url);
}

void CVWebControl::loadUrl(const std::wstring& url) {
    if (url.empty() || !hostWindow_) return;
    if (handler_) {
        if (url == url_) return;
        CefRefPtr<CefBrowser> browser = handler_->GetBrowser();
        if (browser) {
            browser->GetMainFrame()->LoadURL(url);
        } else {
            // Still being created: the address waits for the browser.
            deferredUrl_ = url;
        }
        url_ = url;
        return;
    }
    RECT rect{};
    GetClientRect(hostWindow_->GetHWND(), &rect);
    CefWindowInfo info;
    info.SetAsChild(hostWindow_->GetHWND(), rect);
    info.style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;
    CefBrowserSettings settings;
    CefRequestContextSettings contextSettings;
    contextSettings.persist_session_cookies = 1;
    CefRefPtr<CefRequestContext> context =
        CefRequestContext::CreateContext(contextSettings, new CVRequestContextHandler);
    handler_ = new CorvoHandler;
    handler_->setDelegate(this);
    handler_->setCreatedListener([this](CefRefPtr<CefBrowser> browser) { onBrowserCreated(browser); });
    OutputDebugStringW((L"cv load url:" + url).c_str());
    browserRequested_ = CefBrowserHost::CreateBrowser(info, handler_.get(), url, settings, context);
    url_ = url;
}

void CVWebControl::onBrowserCreated(CefRefPtr<CefBrowser> browser) {
    if (deferredUrl_.empty() || !browser) return;
    const std::wstring url = std::move(deferredUrl_);
    deferredUrl_.clear();
    browser->GetMainFrame()->LoadURL(url);
}

CefRefPtr<CefBrowser> CVWebControl::getBrowser() const { return handler_ ? handler_->GetBrowser() : nullptr; }

bool CVWebControl::canGoBack() const {
    CefRefPtr<CefBrowser> browser = getBrowser();
    return browser && browser->CanGoBack();
}

bool CVWebControl::canGoForward() const {
    CefRefPtr<CefBrowser> browser = getBrowser();
    return browser && browser->CanGoForward();
}

void CVWebControl::goBack() {
    if (CefRefPtr<CefBrowser> browser = getBrowser()) browser->GoBack();
}

void CVWebControl::goForward() {
    if (CefRefPtr<CefBrowser> browser = getBrowser()) browser->GoForward();
}

void CVWebControl::reload() {
    if (!handler_ || url_.empty()) return;
    if (CefRefPtr<CefBrowser> browser = getBrowser()) browser->GetMainFrame()->LoadURL(url_);
}

void CVWebControl::closeBrowser() {
    if (handler_) handler_->CloseAllBrowsers(true);
}

void CVWebControl::detach() {
    if (handler_) {
        handler_->setDelegate(nullptr);
        handler_->setCreatedListener(nullptr);
    }
    hostWindow_ = nullptr;
}
