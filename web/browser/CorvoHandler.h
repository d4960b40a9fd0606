// The browser runtime's client of every web view: offers each navigation to the owning web control,
// gives local-resource requests the program's resource handler, forwards key releases and loading
// changes to the main window, opens the developer tools, refuses drops, shows a short error page and
// bounds and tells the page's downloads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "CefClient.h"
#include "WindowMessages.h"
#include "browser/PageDownloads.h"

class cv_handler_callback;

// Reference counted. Every callback runs on the runtime's UI thread (the main thread), except
// GetResourceHandler (IO thread); the browser list is touched on the UI thread only.
class CorvoHandler : public CefClient,
                     public CefDisplayHandler,
                     public CefLifeSpanHandler,
                     public CefLoadHandler,
                     public CefDownloadHandler,
                     public CefContextMenuHandler,
                     public CefRequestHandler,
                     public CefKeyboardHandler,
                     public CefDragHandler {
public:
    // The main window marks the key messages that come from a page with this LPARAM.
    static constexpr LPARAM kPageKeyMark = 666666;
    // Posted to the main window when a page starts or stops loading.
    static constexpr UINT kLoadingStateMessage = kMsgNavigationChanged;
    static constexpr int kDevToolsCommand = 1;

    CorvoHandler() = default;
    ~CorvoHandler() override;

    // The process-wide instance, made on first use without calling the runtime. It hosts no browser.
    static CefRefPtr<CorvoHandler> GetInstance();

    // Null detaches: no navigation is cancelled afterwards.
    void setDelegate(cv_handler_callback* delegate);
    // Told once, after the first browser of this client exists and its first load has started (the web
    // control then loads what waited).
    void setCreatedListener(std::function<void(CefRefPtr<CefBrowser>)> listener);
    // Told once, on the UI thread, when the last browser of this client has closed after CloseAllBrowsers.
    void setClosedListener(std::function<void()> listener);
    // The first browser of the list, or none before it exists.
    CefRefPtr<CefBrowser> GetBrowser();
    // Any thread: carried to the UI thread.
    void CloseAllBrowsers(bool force);
    size_t browserCount() const { return browsers_.size(); }

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefFocusHandler> GetFocusHandler() override;
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                          const CefString& suggested_name,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override;
    void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                           CefRefPtr<CefDownloadItemCallback> callback) override;
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
    bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefContextMenuParams> params, int command_id,
                              int event_flags) override;
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefRequest> request, bool is_redirect) override;
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request) override;
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                       bool* is_keyboard_shortcut) override;
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                     DragOperationsMask mask) override;

private:
    void showDevTools(CefRefPtr<CefBrowser> browser);

    std::vector<CefRefPtr<CefBrowser>> browsers_;
    cv_handler_callback* delegate_ = nullptr;
    std::function<void(CefRefPtr<CefBrowser>)> createdListener_;
    std::function<void()> closedListener_;
    // The Shift, Control and Alt flags each key of a page went down with, until it is let go: a chord
    // whose modifiers are let go before its key is still that chord.
    std::map<int, uint32_t> pressedModifiers_;
    // CloseAllBrowsers ran: a browser created afterwards (asked for before) is closed at once.
    bool closing_ = false;
    PageDownloads downloads_;
    IMPLEMENT_REFCOUNTING(CorvoHandler);
};

// The HTML shown in place of a page that failed to load; the URL and the error text are escaped.
std::string loadErrorPage(const std::string& failedUrl, const std::string& errorText, int errorCode);
