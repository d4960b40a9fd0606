// A web page of the page area: its web control and view window, made on first show, torn down on reset.
#include "views/WebViewController.h"

#include "CVThreadPool.h"
#include "DecimalNumber.h"
#include "WinInternet.h"
#include "WinUtf.h"
#include "bridge/CVMusicWebControl.h"
#include "browser/CorvoHandler.h"

namespace {

// Runs a web page's control and host window through create, show and teardown. create builds both,
// show picks the online or offline address and loads it, and setParams tears them down when the
// address changes or a reset is asked, after which create must run again before show can load.
// Teardown hands the window to the browser's closed listener, so the window can outlive this
// object.
void destroyHostWindow(const std::shared_ptr<CVWebView>& window) {
    if (window && window->GetHWND()) DestroyWindow(window->GetHWND());
}

}  // namespace

WebViewController::~WebViewController() { tearDown(); }

void WebViewController::create(HWND parent, int left, int top, int right, int bottom) {
    // An existing control makes this a no-op, so a changed single-page setting waits for the next
    // teardown.
    if (webControl_) return;
    if (singlePage_ == 1)
        webControl_ = std::make_unique<CVMusicSingleWebController>();
    else
        webControl_ = std::make_unique<CVMusicWebControl>();
    hostWindow_ = std::make_shared<CVWebView>();
    hostWindow_->Create(parent, L"", WS_CHILD | WS_VISIBLE, 0, left, top, right - left, bottom - top);
    webControl_->setHostWindow(hostWindow_.get());
    setView(hostWindow_.get());
}

void WebViewController::show() {
    if (hostWindow_) hostWindow_->ShowWindow(true, true);
    if (!webControl_) return;
    // Chosen afresh on each show, without touching url_, so a later show goes back to the online
    // address once connected.
    std::wstring address = url_;
    if (!offlineUrl_.empty()) {
        DWORD flags = 0;
        if (!InternetGetConnectedState(&flags, 0)) address = offlineUrl_;
    }
    webControl_->loadUrl(address);
}

void WebViewController::move(int left, int top, int right, int bottom) {
    CVViewController::move(left, top, right, bottom);
    if (!webControl_) return;
    if (CefRefPtr<CefBrowser> browser = webControl_->getBrowser())
        MoveWindow(browser->GetHost()->GetWindowHandle(), left, top, right - left - 1, bottom - top, TRUE);
}

void WebViewController::setParams(Params params) {
    const auto url = params.find(L"url");
    // Without "url" the whole call is ignored, "reset" and "local_url" included.
    if (url == params.end()) return;
    const auto reset = params.find(L"reset");
    const bool resetAsked = reset != params.end() && readDecimalNumber(plat::wideToUtf8(reset->second)) != 0;
    // Must run before url_ is overwritten below, or a new address would never look different.
    if ((url->second != url_ || resetAsked) && webControl_) tearDown();
    const auto local = params.find(L"local_url");
    if (local != params.end()) offlineUrl_ = local->second;
    url_ = url->second;
}

void WebViewController::tearDown() {
    if (!webControl_) return;
    std::shared_ptr<CVWebView> window = std::move(hostWindow_);
    hostWindow_.reset();
    setView(nullptr);
    if (window && window->GetHWND()) {
        window->ShowWindow(false, false);
        // Without a parent the window is not destroyed along with the page area while its browser
        // is still closing.
        SetParent(window->GetHWND(), nullptr);
    }
    webControl_->detach();
    CefRefPtr<CorvoHandler> handler = webControl_->getClientHandler();
    if (handler && webControl_->browserRequested()) {
        // The window leaves the page area now and goes once its browser has closed; never reused.
        handler->setClosedListener(
            [window] { runOnThread(mainThreadId(), [window] { destroyHostWindow(window); }); });
        // Closing starts only after the listener is set, so the closed event cannot be missed. The
        // listener goes through the main thread because Windows lets only the creating thread
        // destroy a window.
        webControl_->closeBrowser();
    } else {
        destroyHostWindow(window);
    }
    webControl_.reset();
}

bool WebViewController::canGoBack() { return webControl_ && webControl_->canGoBack(); }

bool WebViewController::canGoForward() { return webControl_ && webControl_->canGoForward(); }

void WebViewController::goBack() {
    if (webControl_) webControl_->goBack();
}

void WebViewController::goForward() {
    if (webControl_) webControl_->goForward();
}

void WebViewController::reload() {
    if (webControl_) webControl_->reload();
}

std::wstring WebViewController::getUrl() { return webControl_ ? webControl_->getUrl() : std::wstring(); }
