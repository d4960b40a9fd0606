// The web control: its browser's host window, loading, navigation and closing.
#include "browser/CVWebControl.h"

#include <algorithm>
#include <cwctype>

#include "CefRequestContext.h"
#include "FileLogger.h"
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

namespace {

// An address a browser can load starts with a scheme: a letter, then letters, digits, "+", "-" or ".",
// then ":". A page whose address the service URL file lacks is empty, or a path without its host.
bool loadable(const std::wstring& url) {
    const size_t colon = url.find(L':');
    if (colon == std::wstring::npos || colon == 0 || !std::iswalpha(url[0])) return false;
    return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](wchar_t c) {
        return (c < 0x80 && std::iswalnum(c)) || c == L'+' || c == L'-' || c == L'.';
    });
}

// Where the error page of an address that cannot be loaded is shown: the address itself is no address.
constexpr const char kErrorPageAddress[] = "about:blank";

}  // namespace

void CVWebControl::loadUrl(const std::wstring& url) {
    if (!hostWindow_) return;
    if (handler_ && url == url_) return;
    if (!loadable(url)) {
        showUnloadable(url);
        return;
    }
    deferredPage_.clear();
    if (handler_) {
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
    createBrowser(url);
    url_ = url;
}

void CVWebControl::createBrowser(const std::wstring& url) {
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
}

// The page the browser would fail to load shows the error page of a failed load, not a blank view.
void CVWebControl::showUnloadable(const std::wstring& url) {
    logWString(L"Page failed to load: \"" + url + L"\" is no address a browser can load");
    const std::string page = loadErrorPage(plat::wideToUtf8(url), "net::ERR_INVALID_URL", ERR_INVALID_URL);
    url_ = url;
    deferredUrl_.clear();
    if (!handler_) {
        createBrowser(plat::utf8ToWide(kErrorPageAddress));
        deferredPage_ = page;
    } else if (CefRefPtr<CefBrowser> browser = handler_->GetBrowser()) {
        browser->GetMainFrame()->LoadString(page, kErrorPageAddress);
    } else {
        deferredPage_ = page;
    }
}

void CVWebControl::onBrowserCreated(CefRefPtr<CefBrowser> browser) {
    if (!browser) return;
    if (!deferredPage_.empty()) {
        const std::string page = std::move(deferredPage_);
        deferredPage_.clear();
        browser->GetMainFrame()->LoadString(page, kErrorPageAddress);
        return;
    }
    if (deferredUrl_.empty()) return;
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
    if (!handler_) return;
    if (!loadable(url_)) return showUnloadable(url_);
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
