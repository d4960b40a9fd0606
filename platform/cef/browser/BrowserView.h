// One browser: a WebKit view inside a window of the window layer, with its client's callbacks wired to
// WebKit's signals. Main thread only; calls from other threads are carried there.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "CefClient.h"
#include "CefRequestContext.h"

namespace plat::cef {

class BrowserFrame;

class BrowserView : public CefBrowser, public CefBrowserHost {
public:
    struct Options {
        CefWindowInfo windowInfo;
        CefRefPtr<CefClient> client;
        CefRefPtr<CefRequestContext> context;
        bool popup = false;
        HWND opener = nullptr;
        // A pop-up's view, made related to its opener's (WebKit's "create"), or the inspector's view.
        WebKitWebView* view = nullptr;
    };
    // Makes the window, puts the view in it and posts OnAfterCreated; null when the window cannot be made.
    static CefRefPtr<BrowserView> create(Options options);

    // The runtime starts these navigations: their OnBeforeBrowse gets the main frame.
    void loadUrl(const std::string& url);
    void loadString(const std::string& html, const std::string& url);
    void executeJavaScript(const std::string& code, const std::string& scriptUrl);
    std::string committedUrl() const { return committedUrl_; }
    bool hasFocus() const;
    WebKitWebView* webView() const { return view_; }
    bool closed() const { return closed_; }

    // The display's input, also synthesised by tests: answers whether the event was kept from the page.
    bool keyEvent(GdkEventKey* event);
    // A drag entered the view; true when the client refused it.
    bool dragEntered(CefRefPtr<CefDragData> data, cef_drag_operations_mask_t mask);
    // The actions of the items the client added to the last context menu, by command id.
    const std::map<int, GAction*>& contextMenuActions() const { return menuActions_; }

    // CefBrowser
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    bool CanGoBack() override;
    void GoBack() override;
    bool CanGoForward() override;
    void GoForward() override;
    bool IsLoading() override;
    void Reload() override;
    void ReloadIgnoreCache() override;
    void StopLoad() override;
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == static_cast<CefBrowser*>(this); }
    bool IsPopup() override { return popup_; }
    bool HasDocument() override { return hasDocument_; }
    CefRefPtr<CefFrame> GetMainFrame() override;

    // CefBrowserHost
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    void CloseBrowser(bool force_close) override;
    void SetFocus(bool focus) override;
    CefWindowHandle GetWindowHandle() override { return window_; }
    CefWindowHandle GetOpenerWindowHandle() override { return opener_; }
    CefRefPtr<CefClient> GetClient() override { return client_; }
    CefRefPtr<CefRequestContext> GetRequestContext() override { return context_; }
    void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                      const CefBrowserSettings& settings, const CefPoint& inspect_element_at) override;
    void CloseDevTools() override;

    // The frame a navigation comes from: the main frame while the runtime's own navigation is under way.
    CefRefPtr<CefFrame> navigatingFrame();
    CefRefPtr<CefFrame> unknownFrame();

private:
    explicit BrowserView(Options& options);
    ~BrowserView() override;

    bool makeWindow(const CefWindowInfo& info);
    void fitViewToWindow();
    void connectSignals();
    // The view and window go; OnBeforeClose is posted.
    void finishClose();
    void reportLoadingState();
    void reportLoadError(CefRefPtr<CefFrame> frame, int code, const std::string& url);
    void beginRuntimeNavigation() { runtimeNavigation_ = true; }

    static LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static gboolean onTlsFailed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer);
    static void onNotify(GObject*, GParamSpec*, gpointer);
    static void onHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void onReadyToShow(WebKitWebView*, gpointer);
    static void onClose(WebKitWebView*, gpointer);
    static gboolean onKey(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer);
    static gboolean onButtonPress(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer);
    static gboolean onDragMotion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void onDragLeave(GtkWidget*, GdkDragContext*, guint, gpointer);
    static gboolean onDragDrop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer);
    static gboolean onInspectorWindow(WebKitWebInspector*, gpointer);
    static void onInspectorClosed(WebKitWebInspector*, gpointer);

    int id_;
    CefRefPtr<CefClient> client_;
    CefRefPtr<CefRequestContext> context_;
    bool popup_;
    HWND opener_;
    HWND window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    CefRefPtr<BrowserFrame> mainFrame_;
    CefRefPtr<BrowserFrame> unknownFrame_;

    bool hasDocument_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool runtimeNavigation_ = false;
    std::string committedUrl_;
    // What OnLoadingStateChange last told, so that only changes are told.
    int lastLoading_ = -1, lastBack_ = -1, lastForward_ = -1;
    bool dragInside_ = false;
    bool dragRefused_ = false;
    std::map<int, GAction*> menuActions_;
    // The inspector's window while it is open, and what it is to be called.
    CefRefPtr<BrowserView> devTools_;
    CefWindowInfo devToolsWindow_;
    CefRefPtr<CefClient> devToolsClient_;
    BrowserView* inspected_ = nullptr;
    bool inspectorConnected_ = false;

    IMPLEMENT_REFCOUNTING(BrowserView);
};

}  // namespace plat::cef
