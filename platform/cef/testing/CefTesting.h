// Helpers for tests of browsers on a display: a client that records every callback and answers as the
// test says, bounded waits (pumping the main loop), scripts whose results come back, and input
// synthesised as the display would deliver it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CefClient.h"

namespace cef::testing {

// First loads start WebKit's processes: waits are wide.
inline constexpr std::chrono::milliseconds kWait{30000};

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait);

struct Browse {
    std::string url;
    bool frameValid = false;
    bool frameMain = false;
    bool redirect = false;
    // The main frame's committed URL when the navigation was asked about.
    std::string mainUrl;
};

struct LoadError {
    int code = 0;
    std::string text;
    std::string url;
    bool frameMain = false;
};

struct DownloadUpdate {
    bool inProgress = false, complete = false, canceled = false, interrupted = false;
    cef_download_interrupt_reason_t reason = CEF_DOWNLOAD_INTERRUPT_REASON_NONE;
    int64_t received = 0, total = 0;
    std::string path;
};

// Every handler in one; main-thread records, except the resource requests (IO thread, locked).
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefRequestHandler,
                        public CefKeyboardHandler,
                        public CefContextMenuHandler,
                        public CefDragHandler,
                        public CefDownloadHandler,
                        public CefFocusHandler {
public:
    // ----- answers -----
    std::function<bool(const std::string& url)> cancelNavigation;
    // IO thread; null answer: no handler.
    std::function<CefRefPtr<CefResourceHandler>(CefRefPtr<CefRequest>)> resourceHandler;
    std::function<bool(const CefKeyEvent&)> swallowKey;
    std::function<void(CefRefPtr<CefMenuModel>)> editMenu;
    std::function<bool(int commandId)> menuCommand;
    bool refuseDrag = false;
    // Null: downloads are never continued (so cancelled).
    std::function<void(CefRefPtr<CefDownloadItem>, const std::string& suggested,
                       CefRefPtr<CefBeforeDownloadCallback>)>
        decideDownload;
    bool popupsRefused = false;
    // After each download update is recorded (a test may cancel from here).
    std::function<void(CefRefPtr<CefDownloadItem>, CefRefPtr<CefDownloadItemCallback>)> onDownloadUpdate;
    // Null: certificate errors are refused at once (the runtime's default answer).
    std::function<bool(CefRefPtr<CefRequestCallback>)> certificateAnswer;

    // ----- records -----
    std::vector<CefRefPtr<CefBrowser>> created;
    std::vector<CefRefPtr<CefBrowser>> closed;
    // Whether the browser was already known to CreateBrowser's caller when OnAfterCreated came.
    std::vector<bool> createdAfterReturn;
    bool creating = false;
    int doCloses = 0;
    std::vector<Browse> browses;
    std::vector<LoadError> errors;
    std::vector<std::string> titles;
    std::vector<std::string> addresses;
    struct LoadingState {
        bool loading, back, forward;
    };
    std::vector<LoadingState> loadingStates;
    int loadEnds = 0;
    std::vector<int> loadEndStatuses;
    std::vector<CefKeyEvent> keys;
    std::vector<std::string> menuLabels;
    std::vector<int> menuIds;
    std::vector<int> menuCommands;
    int dragEnters = 0;
    int focusQueries = 0;
    int gotFocus = 0;
    std::vector<std::string> suggestedNames;
    std::vector<DownloadUpdate> downloads;
    std::vector<int> certificateErrors;
    std::vector<std::string> certificateUrls;
    std::vector<std::string> popupUrls;

    std::vector<CefRefPtr<CefRequest>> resourceRequests() const;
    void clearRecords();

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

    // Life span
    bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& target_url,
                       const CefString&, cef_window_open_disposition_t, bool, const CefPopupFeatures&,
                       CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&, bool*) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser>) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
    // Load
    void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int httpStatusCode) override;
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;
    // Display
    void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url) override;
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override;
    // Request
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefRequest> request, bool is_redirect) override;
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                     CefRefPtr<CefRequest> request) override;
    bool OnCertificateError(CefRefPtr<CefBrowser>, cef_errorcode_t cert_error, const CefString&,
                            CefRefPtr<CefSSLInfo>, CefRefPtr<CefRequestCallback>) override;
    // Keys
    bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle, bool*) override;
    // Menus
    void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                             CefRefPtr<CefMenuModel> model) override;
    bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                              int command_id, int) override;
    // Drags
    bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, DragOperationsMask) override;
    // Downloads
    void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                          const CefString& suggested_name,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override;
    void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback>) override;
    // Focus
    void OnGotFocus(CefRefPtr<CefBrowser>) override { ++gotFocus; }

private:
    mutable std::mutex mutex_;
    std::vector<CefRefPtr<CefRequest>> resourceRequests_;
    IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Creates a browser (a top-level window, or a child of `parent` at `rect`) and waits for OnAfterCreated.
CefRefPtr<CefBrowser> createBrowser(CefRefPtr<RecordingClient> client, const std::string& url,
                                    HWND parent = nullptr, RECT rect = {0, 0, 640, 480});
// Waits until the client saw `count` load ends in all, and the browser is no longer loading.
bool waitForLoadEnds(CefRefPtr<RecordingClient> client, int count, CefRefPtr<CefBrowser> browser = nullptr);
// Closes every open browser at once and waits until each is gone.
void closeAllBrowsers();
bool waitForClosed(CefRefPtr<RecordingClient> client, size_t count);

// Runs the script in the page's main frame and answers its value as JSON (nullopt: it failed or timed out).
std::optional<std::string> runScript(CefRefPtr<CefBrowser> browser, const std::string& script,
                                     std::chrono::milliseconds limit = kWait);

// Input delivered to the view as the display delivers it.
void sendKey(CefRefPtr<CefBrowser> browser, unsigned keyval, bool press, unsigned state = 0);
void pressButton(CefRefPtr<CefBrowser> browser, int x, int y, unsigned button);
// A drag entering the view; answers whether it was refused.
bool dragEnter(CefRefPtr<CefBrowser> browser, bool link, bool file);
// Chooses an item the client added to the last context menu; false when there is none with that id.
bool chooseMenuItem(CefRefPtr<CefBrowser> browser, int commandId);
// Closes any open context menu.
void dismissMenus();
// The view's GTK widget (for geometry checks).
void* viewWidget(CefRefPtr<CefBrowser> browser);
bool hardwareAccelerationOff();
// True when the runtime's cookies and WebKit's agree (nothing on its way between them).
bool cookiesSettled();
// Every cookie WebKit holds, as "name=value" (waits for WebKit's answer).
std::vector<std::string> webkitCookies();

}  // namespace cef::testing
