// The catalogue web control: bridge navigations become page calls; other addresses may go to the main window.
#include "bridge/CVMusicWebControl.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "CVThreadPool.h"
#include "FileLogger.h"
#include "PageNavigator.h"
#include "UrlCodec.h"
#include "UrlParser.h"
#include "WinUtf.h"
#include "bridge/BridgeScripts.h"
#include "bridge/CVJsBridge.h"
#include "bridge/CVMusicJsHandler.h"
#include "bridge/TrustedPages.h"

#ifndef CORVO_CDN_DOMAIN
#define CORVO_CDN_DOMAIN "cdn.corvo-music.invalid"
#endif

namespace {

std::mutex cdnMutex;
std::string& cdnDomainText() {
    static auto* domain = new std::string(CORVO_CDN_DOMAIN);
    return *domain;
}

}  // namespace

CVMusicWebControl::CVMusicWebControl() { createBridge(); }

CVMusicWebControl::~CVMusicWebControl() {
    if (bridge_) bridge_->teardown();
}

void CVMusicWebControl::createBridge() {
    if (!bridge_) bridge_ = std::make_shared<CVJsBridge>();
}

bool CVMusicWebControl::onBeforeBrowse(CefRefPtr<CefBrowser> browser, const std::wstring& url) {
    if (handleUrl(browser, url)) return true;
    return CVWebControl::onBeforeBrowse(browser, url);
}

bool CVMusicWebControl::handleUrl(CefRefPtr<CefBrowser> browser, const std::wstring& wideUrl) {
    const std::string url = plat::wideToUtf8(wideUrl);
    const std::unique_ptr<UrlParser> parsed(parseUrl(url));
    if (CVJsBridge::isBridgeScheme(parsed->scheme)) {
        // Only the service's own pages and the program's local pages may call the native side: judged by
        // the page the calling browser shows, since the runtime does not say which frame navigates.
        CefRefPtr<CefFrame> mainFrame = browser ? browser->GetMainFrame() : nullptr;
        const std::string page = mainFrame ? mainFrame->GetURL().ToString() : std::string();
        if (!isTrustedPage(page)) {
            logString("Bridge call refused from " + pageOrigin(page) + ": " + parsed->host + parsed->path);
            return true;
        }
        std::map<std::string, std::string> query;
        parseQueryToMap(query, parsed->query, false);
        JsArguments arguments;
        for (const auto& [key, value] : query) arguments[key] = urlDecode(value);
        const std::string ticket = arguments["ticket"];
        // The ticket is written into the reply script: only digits may pass.
        if (!isAcceptableTicket(ticket)) {
            logString("Bridge call refused, bad ticket from " + pageOrigin(page) + ": " + parsed->host +
                      parsed->path);
            return true;
        }
        std::shared_ptr<CVMusicJsHandler> handler =
            bridge_ ? bridge_->createHandler(browser, parsed->scheme, parsed->host, parsed->path) : nullptr;
        if (!handler) return false;
        std::string method = parsed->path;
        method.erase(std::remove(method.begin(), method.end(), '/'), method.end());
        handler->setTicket(browser, ticket);
        // The decision returns first; the module runs on the main thread. A handler gone by then (its
        // control closed) is not run.
        std::weak_ptr<CVMusicJsHandler> weak = handler;
        runOnThread(mainThreadId(), [weak, method, arguments]() mutable {
            if (std::shared_ptr<CVMusicJsHandler> alive = weak.lock()) {
                alive->dispatch(method, std::move(arguments));
                alive->afterDispatch();
            }
        });
        return true;
    }
    if (parsed->scheme == "http" || parsed->scheme == "https") {
        if (wideUrl == getUrl()) return false;
        return pageNavigator().onPageUrlChanged(url);
    }
    return false;
}

void CVMusicSingleWebController::setCdnDomain(const std::string& domain) {
    std::lock_guard guard(cdnMutex);
    cdnDomainText() = domain;
}

std::string CVMusicSingleWebController::cdnDomain() {
    std::lock_guard guard(cdnMutex);
    return cdnDomainText();
}

bool CVMusicSingleWebController::onBeforeBrowse(CefRefPtr<CefBrowser> browser, const std::wstring& wideUrl) {
    if (CVMusicWebControl::onBeforeBrowse(browser, wideUrl)) return true;
    const std::string url = plat::wideToUtf8(wideUrl);
    const std::unique_ptr<UrlParser> parsed(parseUrl(url));
    if (parsed->scheme != "http" && parsed->scheme != "https") return false;
    for (const char* resource : {".js", ".css", ".png", ".tiff", ".gif", ".jpg"})
        if (endsWith(parsed->path, resource)) return false;
    const std::string cdn = cdnDomain();
    if (parsed->host == cdn || endsWith(parsed->host, "." + cdn)) return false;
    if (wideUrl == getUrl()) return false;
    // Opened by the main window later: nothing reshapes pages inside a navigation decision.
    runOnThread(mainThreadId(), [url] { pageNavigator().openWebPage("CommonJump", url, std::string()); });
    return true;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
