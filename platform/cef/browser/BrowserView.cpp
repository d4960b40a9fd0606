// Browsers on WebKit views: windows, navigation policy, loading, keys, focus, menus, drags, pop-ups and
// the inspector.
#include "BrowserView.h"

#include <atomic>

#include "BridgeGate.h"
#include "BrowserFrame.h"
#include "BrowserRuntime.h"
#include "CefTask.h"
#include "ContextMenu.h"
#include "KeyEvents.h"
#include "LoadErrors.h"
#include "gtk/GtkPresenter.h"

namespace plat::cef {

namespace {

constexpr wchar_t kWindowClass[] = L"CefBrowserWindow";
// Ids count up from 1 and are not given out again when a browser closes. A menu action that kept
// an old id therefore finds no browser rather than a wrong one.
std::atomic<int> g_nextId{1};

// Queues the work even when the caller is already on the UI thread, so it runs after the current
// handler has returned. Client calls that must not happen inside a WebKit signal go through here,
// and so do calls from other threads.
void onUi(std::function<void()> work) { CefPostTask(TID_UI, CefCreateClosureTask(std::move(work))); }

// Copies address, method and headers into a request of the runtime's own for the client to look
// at. It is a one-way copy: what a client changes in it is not carried back to WebKit, so
// OnBeforeBrowse can stop a navigation but not rewrite it.
CefRefPtr<CefRequest> requestFrom(WebKitURIRequest* source) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(webkit_uri_request_get_uri(source) ? webkit_uri_request_get_uri(source) : "");
    if (const char* method = webkit_uri_request_get_http_method(source)) request->SetMethod(method);
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(source)) {
        CefRequest::HeaderMap map;
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char *name = nullptr, *value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) map.emplace(name, value);
        request->SetHeaderMap(map);
    }
    return request;
}

// Tells the client what kind of thing is being dragged, judged only by the target names the source
// offers. Several kinds can hold at once: a link dragged with "_NETSCAPE_URL" and "text/plain" is
// both a link and a fragment.
class DragData : public CefDragData {
public:
    explicit DragData(GdkDragContext* context) {
        if (!context) return;
        for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next) {
            // gdk_atom_name returns a newly allocated string, so it is copied and freed in each
            // round.
            gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
            const std::string target = name ? name : "";
            g_free(name);
            if (target == "text/uri-list") file_ = true;
            if (target == "_NETSCAPE_URL" || target == "text/x-moz-url") link_ = true;
            if (target == "text/html" || target == "text/plain" || target == "UTF8_STRING") fragment_ = true;
        }
    }
    DragData(bool link, bool fragment, bool file) : link_(link), fragment_(fragment), file_(file) {}
    bool IsLink() override { return link_; }
    bool IsFragment() override { return fragment_; }
    bool IsFile() override { return file_; }
    // The dragged data itself is only fetched on a drop.
    CefString GetLinkURL() override { return CefString(); }
    CefString GetFragmentText() override { return CefString(); }
    CefString GetFileName() override { return CefString(); }
    // Empties the caller's list before answering false, so names left over from an earlier call
    // are not taken for this drag's files.
    bool GetFileNames(std::vector<CefString>& names) override {
        names.clear();
        return false;
    }

private:
    bool link_ = false, fragment_ = false, file_ = false;
    IMPLEMENT_REFCOUNTING(DragData);
};

// Carries no details. The client gets the error code and the address as arguments of their own in
// OnCertificateError.
class SslInfo : public CefSSLInfo {
    IMPLEMENT_REFCOUNTING(SslInfo);
};

// Answers a certificate error later: allowing trusts the certificate for its host and loads again.
class CertificateCallback : public CefRequestCallback {
public:
    // Takes a reference of its own on the certificate, because the client may answer long after
    // the signal that delivered it has ended.
    CertificateCallback(CefRefPtr<BrowserView> browser, GTlsCertificate* certificate, std::string url,
                        int code)
        : browser_(std::move(browser)),
          certificate_(G_TLS_CERTIFICATE(g_object_ref(certificate))),
          url_(std::move(url)),
          code_(code) {}
    // The last reference to the callback may be dropped on any thread, while WebKit's objects
    // belong to the UI thread, so the release is posted there. If the task can't be posted, the
    // reference is dropped right here rather than leaked.
    ~CertificateCallback() override {
        GTlsCertificate* c = certificate_;
        if (!CefPostTask(TID_UI, CefCreateClosureTask([c] { g_object_unref(c); }))) g_object_unref(c);
    }
    void Continue(bool allow) override {
        if (!allow) return Cancel();
        CefRefPtr<BrowserView> browser = browser_;
        // The task gets its own reference: the client may let go of the callback as soon as
        // Continue returns, before the task has run. The task gives this reference back at its
        // end.
        GTlsCertificate* c = G_TLS_CERTIFICATE(g_object_ref(certificate_));
        const std::string url = url_;
        onUi([browser, c, url] {
            GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
            if (uri && g_uri_get_host(uri))
                webkit_web_context_allow_tls_certificate_for_host(runtime::webContext(), c,
                                                                  g_uri_get_host(uri));
            if (uri) g_uri_unref(uri);
            g_object_unref(c);
            if (!browser->closed()) browser->loadUrl(url);
        });
    }
    // The failed load has already ended by the time the client is asked, so there is nothing left
    // to stop.
    void Cancel() override {}

private:
    CefRefPtr<BrowserView> browser_;
    GTlsCertificate* certificate_;
    std::string url_;
    int code_;
    IMPLEMENT_REFCOUNTING(CertificateCallback);
};

// Holds a login question open until the client answers it, from any thread. Both answers take an
// extra reference on the request, do their work on the UI thread and release it there, so the
// callback itself may be gone by then.
class AuthCallback : public CefAuthCallback {
public:
    explicit AuthCallback(WebKitAuthenticationRequest* request)
        : request_(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request))) {}
    ~AuthCallback() override {
        WebKitAuthenticationRequest* r = request_;
        if (!CefPostTask(TID_UI, CefCreateClosureTask([r] { g_object_unref(r); }))) g_object_unref(r);
    }
    void Continue(const CefString& username, const CefString& password) override {
        auto* r = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request_));
        const std::string user = username.ToString(), pass = password.ToString();
        // The strings are copied into the task, since the client's own are only known to live for
        // the call. The credential is made without persistence, so WebKit doesn't store it, and it
        // is freed after use because WebKit takes a copy.
        onUi([r, user, pass] {
            WebKitCredential* credential =
                webkit_credential_new(user.c_str(), pass.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
            webkit_authentication_request_authenticate(r, credential);
            webkit_credential_free(credential);
            g_object_unref(r);
        });
    }
    void Cancel() override {
        auto* r = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request_));
        onUi([r] {
            webkit_authentication_request_cancel(r);
            g_object_unref(r);
        });
    }

private:
    WebKitAuthenticationRequest* request_;
    IMPLEMENT_REFCOUNTING(AuthCallback);
};

// Several flags can be set at once but only one code can be reported, so the order of the tests
// decides. A certificate that is both expired and for another host gives
// ERR_CERT_COMMON_NAME_INVALID. Whatever is neither a wrong name nor a wrong date, such as an
// unknown issuer, ends as ERR_CERT_AUTHORITY_INVALID.
int certificateErrorCode(GTlsCertificateFlags errors) {
    if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY) return ERR_CERT_COMMON_NAME_INVALID;
    if (errors & (G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED)) return ERR_CERT_DATE_INVALID;
    return ERR_CERT_AUTHORITY_INVALID;
}

}  // namespace

// ----- making and closing -----

BrowserView::BrowserView(Options& options)
    : id_(g_nextId++),
      client_(options.client),
      context_(options.context ? options.context : CefRequestContext::GetGlobalContext()),
      popup_(options.popup),
      opener_(options.opener) {
    // Two frames stand for all frames of the page. The main one can be loaded and scripted; the
    // other is handed to the client where the source of a request isn't known, and its load and
    // script calls do nothing.
    mainFrame_ = new BrowserFrame(this, true);
    unknownFrame_ = new BrowserFrame(this, false);
}

// Gives back the references onContextMenu took on the last menu's actions. View and window are not
// touched here: finishClose is what releases them.
BrowserView::~BrowserView() {
    for (auto& [id, action] : menuActions_) g_object_unref(action);
}

// Builds a browser in a fixed order: window, view, placing, signals, and only then the list of
// open browsers, so nobody finds a half-made one there. Gives null if the engine isn't running or
// the window can't be made. With options.view set, as for pop-ups and the inspector, that view is
// taken in; otherwise a new one is made with the shared context and settings.
CefRefPtr<BrowserView> BrowserView::create(Options options) {
    if (!runtime::initialised()) return nullptr;
    CefRefPtr<BrowserView> browser = new BrowserView(options);
    if (!browser->makeWindow(options.windowInfo)) return nullptr;
    WebKitWebView* view = options.view;
    if (!view)
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", runtime::webContext(),
                                            "settings", runtime::viewSettings(), nullptr));
    // One reference of ours for the view's whole life (a new view's floating one, else an added one).
    if (g_object_is_floating(view))
        g_object_ref_sink(view);
    else
        g_object_ref(view);
    browser->view_ = view;
    GtkWidget* widget = GTK_WIDGET(view);
    // A GTK widget has one parent at a time, so a view that already sits somewhere must leave
    // before it can be put into our window. The reference taken above keeps it alive in between.
    if (GtkWidget* oldParent = gtk_widget_get_parent(widget))
        gtk_container_remove(GTK_CONTAINER(oldParent), widget);
    gtk_fixed_put(GTK_FIXED(dui::gtk::containerOf(browser->window_)), widget, 0, 0);
    gtk_widget_set_can_focus(widget, TRUE);
    // The window got its first size before the view existed, so no WM_SIZE has fitted the view
    // yet. This call needs both window_ and view_ set.
    browser->fitViewToWindow();
    gtk_widget_show(widget);
    browser->connectSignals();
    runtime::addBrowser(browser.get());
    return browser;
}

bool BrowserView::makeWindow(const CefWindowInfo& info) {
    WNDCLASSEXW windowClass{};
    windowClass.lpfnWndProc = &BrowserView::windowProc;
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&windowClass)) return false;
    // A child window needs a living parent. Without one nothing is created and create returns
    // null.
    const bool child = (info.style & WS_CHILD) != 0;
    if (child && !IsWindow(info.parent_window)) return false;
    int x = info.x, y = info.y, width = info.width, height = info.height;
    // One default value is enough to replace the pair: x = CW_USEDEFAULT with y = 40 gives 100,
    // 100. Width and height fall back to 800 by 600 in the same way.
    if (x == CW_USEDEFAULT || y == CW_USEDEFAULT) x = y = 100;
    if (width == CW_USEDEFAULT || height == CW_USEDEFAULT) width = 800, height = 600;
    DWORD style = info.style;
    if (!child && style == 0) style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
    const std::wstring title = info.window_name.ToWString();
    window_ = CreateWindowExW(info.ex_style, kWindowClass, title.c_str(), style, x, y, width, height,
                              info.parent_window, nullptr, nullptr, nullptr);
    if (!window_) return false;
    // The view is placed in the window's GTK container, so a window without one is of no use. It
    // is destroyed before its user data is set, which keeps windowProc from running the closing
    // steps on a browser that never came to be.
    if (!dui::gtk::containerOf(window_)) {
        DestroyWindow(window_);
        window_ = nullptr;
        return false;
    }
    // From here on windowProc can find the browser. The pointer holds no reference, so whichever
    // path ends the window has to clear it: finishClose or the WM_DESTROY case.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

// Windows are measured in device pixels and GTK widgets in logical ones, so the client area is
// divided by the scale: 1001 by 700 at scale 2 asks for 500 by 350. The lower bound of 1 keeps an
// empty or minimised window from asking for a size of zero.
void BrowserView::fitViewToWindow() {
    if (!window_ || !view_) return;
    RECT r{};
    GetClientRect(window_, &r);
    const int scale = std::max(1, dui::gtk::scaleFactor());
    gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(1, static_cast<int>(r.right - r.left) / scale),
                                std::max(1, static_cast<int>(r.bottom - r.top) / scale));
}

// Messages that arrive before the user data is set, or after it is cleared, go straight to the
// default handling.
LRESULT BrowserView::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<BrowserView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
        switch (message) {
            case WM_SIZE:
                self->fitViewToWindow();
                break;
            case WM_SETFOCUS:
                if (self->view_) gtk_widget_grab_focus(GTK_WIDGET(self->view_));
                break;
            // Returning 0 here keeps DefWindowProcW from destroying the window at once. The page
            // is asked first, and the window goes in finishClose if the page agrees.
            case WM_CLOSE:
                self->CloseBrowser(false);
                return 0;
            case WM_DESTROY: {
                // Someone else destroyed the window (its parent went): the browser goes with it.
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                // Cleared before finishClose so that it doesn't destroy a window that is already
                // on its way out. The keep reference holds the browser until this case is done,
                // since closing may drop the others.
                self->window_ = nullptr;
                CefRefPtr<BrowserView> keep(self);
                if (!self->closed_) self->finishClose();
                break;
            }
            default:
                break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The handlers get a plain pointer to the browser, without a reference. That holds only because
// finishClose disconnects them, by that same pointer, before it lets go of the view. A signal on
// another object, like the history list here, needs its own disconnect there.
void BrowserView::connectSignals() {
    GObject* v = G_OBJECT(view_);
    // The widget's own input, for every view.
    g_signal_connect(v, "key-press-event", G_CALLBACK(onKey), this);
    g_signal_connect(v, "key-release-event", G_CALLBACK(onKey), this);
    g_signal_connect(v, "focus-in-event", G_CALLBACK(onFocusIn), this);
    g_signal_connect(v, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(v, "drag-motion", G_CALLBACK(onDragMotion), this);
    g_signal_connect(v, "drag-leave", G_CALLBACK(onDragLeave), this);
    g_signal_connect(v, "drag-drop", G_CALLBACK(onDragDrop), this);
    // The inspector's view is only a web view's base: it has no loads, history or pop-ups of its own.
    if (!WEBKIT_IS_WEB_VIEW(view_)) return;
    // Without these the policy, loading and pop-up handlers below would not run. They name signals
    // that only a real web view has, so they must stay after the type check.
    g_signal_connect(v, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(v, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(v, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(v, "load-failed-with-tls-errors", G_CALLBACK(onTlsFailed), this);
    g_signal_connect(v, "notify::title", G_CALLBACK(onNotify), this);
    g_signal_connect(v, "notify::is-loading", G_CALLBACK(onNotify), this);
    g_signal_connect(webkit_web_view_get_back_forward_list(view_), "changed", G_CALLBACK(onHistoryChanged),
                     this);
    g_signal_connect(v, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(v, "ready-to-show", G_CALLBACK(onReadyToShow), this);
    g_signal_connect(v, "close", G_CALLBACK(onClose), this);
    g_signal_connect(v, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(v, "context-menu-dismissed", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* self = static_cast<BrowserView*>(data);
                         CefRefPtr<CefContextMenuHandler> h =
                             self->client_ ? self->client_->GetContextMenuHandler() : nullptr;
                         if (h) h->OnContextMenuDismissed(self, self->mainFrame_.get());
                     }),
                     this);
    g_signal_connect(v, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);
    g_signal_connect(v, "authenticate", G_CALLBACK(onAuthenticate), this);
}

// Asks for the browser to be closed, from any thread. Without force the page may refuse, so the
// browser can still be open long after this returns. With force, or with no view to ask, it closes
// at once.
void BrowserView::CloseBrowser(bool force_close) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserView> self(this);
        onUi([self, force_close] { self->CloseBrowser(force_close); });
        return;
    }
    if (closed_ || closing_) return;
    if (force_close || !view_) return finishClose();
    // The page's beforeunload may keep it open; if not, WebKit answers with "close".
    webkit_web_view_try_close(view_);
}

// The single way a browser ends, reached from the page, the client, the window and the inspector.
// Many of its steps can lead back into it, so closed_ is set before anything else and a second
// entry returns at once. The local reference keeps the object alive while the lists and owners
// that hold it let go.
void BrowserView::finishClose() {
    if (closed_) return;
    closed_ = true;
    closing_ = true;
    CefRefPtr<BrowserView> self(this);
    CefRefPtr<CefLifeSpanHandler> lifeSpan = client_ ? client_->GetLifeSpanHandler() : nullptr;
    // The client hears of the close while window and view still exist. Its answer is not used, so
    // it can't hold the close up here.
    if (lifeSpan) lifeSpan->DoClose(this);
    if (devTools_) {
        // The tools go first, while this browser's view_ is still there, because their own close
        // reaches for its inspector. Emptying devTools_ beforehand means the "closed" signal this
        // may raise finds nothing left to close.
        CefRefPtr<BrowserView> tools = std::exchange(devTools_, nullptr);
        tools->finishClose();
    }
    if (view_) {
        // Disconnected before the view is stopped or destroyed, as both can send signals that
        // would otherwise call into a browser that is shutting down.
        g_signal_handlers_disconnect_by_data(view_, this);
        if (WEBKIT_IS_WEB_VIEW(view_))
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
        if (inspectorConnected_)
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_), this);
        GtkWidget* widget = GTK_WIDGET(view_);
        if (inspected_) {
            // The inspector's view belongs to WebKit: it leaves our window, and the inspector closes.
            BrowserView* inspected = std::exchange(inspected_, nullptr);
            // The view is only taken out of our window, not destroyed as a page's view is. It has
            // to leave before the window goes, because destroying the window would take its child
            // widgets along.
            if (GtkWidget* parent = gtk_widget_get_parent(widget))
                gtk_container_remove(GTK_CONTAINER(parent), widget);
            if (inspected->view_) webkit_web_inspector_close(webkit_web_view_get_inspector(inspected->view_));
            if (inspected->devTools_.get() == this) inspected->devTools_ = nullptr;
        } else {
            webkit_web_view_stop_loading(view_);
            gtk_widget_destroy(widget);
        }
        // Gives back the one reference create took, after the widget has been removed or
        // destroyed.
        g_object_unref(view_);
        view_ = nullptr;
    }
    // Both window_ and the user data are cleared before DestroyWindow, so the WM_DESTROY it sends
    // does not find this browser and start the close over.
    if (HWND window = std::exchange(window_, nullptr)) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
    runtime::removeBrowser(this);
    // OnBeforeClose is posted so that it comes after the signal or message that caused the close
    // has unwound. The frames are detached only after it, so the client can still use them in that
    // call. The handler was fetched at the start and is held by the task.
    onUi([self, lifeSpan] {
        if (lifeSpan) lifeSpan->OnBeforeClose(self.get());
        self->mainFrame_->detach();
        self->unknownFrame_->detach();
    });
}

// ----- navigation and loading -----

CefRefPtr<CefFrame> BrowserView::GetMainFrame() { return mainFrame_.get(); }
CefRefPtr<CefFrame> BrowserView::unknownFrame() { return unknownFrame_.get(); }
// Picks the frame a navigation is reported for. WebKit's policy question isn't used to tell frames
// apart; instead runtimeNavigation_ marks a load the runtime began itself, which is surely the
// main frame's. The flag stays up until the commit or a failure, so redirects on the way count as
// the main frame's too.
CefRefPtr<CefFrame> BrowserView::navigatingFrame() {
    return runtimeNavigation_ ? CefRefPtr<CefFrame>(mainFrame_.get())
                              : CefRefPtr<CefFrame>(unknownFrame_.get());
}

void BrowserView::loadUrl(const std::string& url) {
    if (!view_) return;
    beginRuntimeNavigation();
    webkit_web_view_load_uri(view_, url.c_str());
}

void BrowserView::loadString(const std::string& html, const std::string& url) {
    if (!view_) return;
    beginRuntimeNavigation();
    webkit_web_view_load_alternate_html(view_, html.c_str(), url.c_str(), url.c_str());
}

void BrowserView::executeJavaScript(const std::string& code, const std::string& scriptUrl) {
    if (!view_) return;
    // The length is passed along, so the code needn't end at a null character. The script runs in
    // the page's own world, and with no callback given its result and any error are dropped.
    webkit_web_view_evaluate_javascript(view_, code.data(), static_cast<gssize>(code.size()), nullptr,
                                        scriptUrl.empty() ? nullptr : scriptUrl.c_str(), nullptr, nullptr,
                                        nullptr);
}

bool BrowserView::CanGoBack() { return view_ && webkit_web_view_can_go_back(view_); }
bool BrowserView::CanGoForward() { return view_ && webkit_web_view_can_go_forward(view_); }
bool BrowserView::IsLoading() { return view_ && webkit_web_view_is_loading(view_); }

void BrowserView::GoBack() {
    // Tested before beginRuntimeNavigation, so that a navigation isn't announced when there is no
    // entry to go to and nothing would follow to end it.
    if (!CanGoBack()) return;
    beginRuntimeNavigation();
    webkit_web_view_go_back(view_);
}

void BrowserView::GoForward() {
    if (!CanGoForward()) return;
    beginRuntimeNavigation();
    webkit_web_view_go_forward(view_);
}

void BrowserView::Reload() {
    if (!view_) return;
    beginRuntimeNavigation();
    webkit_web_view_reload(view_);
}

void BrowserView::ReloadIgnoreCache() {
    if (!view_) return;
    beginRuntimeNavigation();
    webkit_web_view_reload_bypass_cache(view_);
}

void BrowserView::StopLoad() {
    if (view_) webkit_web_view_stop_loading(view_);
}

// Called from several signals that often come together, so it compares with the last report and
// stays silent if nothing changed. At the end of a load both "load-changed" and
// "notify::is-loading" lead here; the second finds the same three values and returns. The new
// values are stored before the client is called, so a call back into here from the client doesn't
// repeat the report.
void BrowserView::reportLoadingState() {
    if (!view_) return;
    const int loading = webkit_web_view_is_loading(view_), back = CanGoBack(), forward = CanGoForward();
    if (loading == lastLoading_ && back == lastBack_ && forward == lastForward_) return;
    lastLoading_ = loading, lastBack_ = back, lastForward_ = forward;
    CefRefPtr<CefLoadHandler> handler = client_ ? client_->GetLoadHandler() : nullptr;
    if (handler) handler->OnLoadingStateChange(this, loading, back, forward);
}

void BrowserView::reportLoadError(CefRefPtr<CefFrame> frame, int code, const std::string& url) {
    CefRefPtr<CefLoadHandler> handler = client_ ? client_->GetLoadHandler() : nullptr;
    if (handler) handler->OnLoadError(this, frame, static_cast<cef_errorcode_t>(code), errorName(code), url);
}

// WebKit asks this before each navigation and again for each response. FALSE leaves the decision
// to WebKit's default; TRUE says it was made here. Navigations pass the bridge check first and the
// client second, so a refused bridge call isn't seen by the client. New-window requests are left
// to the default and arrive in onCreate.
gboolean BrowserView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Only the page itself can turn into a download here. Images, scripts and the contents of
        // inner frames go on as usual.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        WebKitURIResponse* head = webkit_response_policy_decision_get_response(response);
        bool attachment = false;
        if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(head)) {
            const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
            // Compares the first ten letters without regard to case, so "Attachment;
            // filename=a.pdf" counts and "inline" doesn't.
            attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
        }
        if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* source = webkit_navigation_action_get_request(action);
    std::string url = webkit_uri_request_get_uri(source) ? webkit_uri_request_get_uri(source) : "";
    CefRefPtr<CefFrame> frame = self->navigatingFrame();
    // A call into the program: only with its page's mark, which the client never sees.
    const bridge::Verdict bridgeCall = bridge::admit(url, webkit_web_view_get_page_id(self->view_));
    if (bridgeCall == bridge::Verdict::Refused) {
        webkit_policy_decision_ignore(decision);
        // This navigation will not reach a commit, which is where the flag is normally lowered.
        // Left up, it would make the page's next navigation look like one the runtime started.
        if (frame->IsMain()) self->runtimeNavigation_ = false;
        runtime::log(LOGSEVERITY_WARNING,
                     "bridge call refused, not marked for its page: " + bridge::describe(url));
        return TRUE;
    }
    CefRefPtr<CefRequest> request = requestFrom(source);
    // The request was filled from WebKit's own address, which still has the mark. It gets the
    // address that went through bridge::admit instead, before the client sees it.
    if (bridgeCall == bridge::Verdict::Admitted) request->SetURL(url);
    CefRefPtr<CefRequestHandler> handler = self->client_ ? self->client_->GetRequestHandler() : nullptr;
    if (!handler ||
        !handler->OnBeforeBrowse(self, frame, request, webkit_navigation_action_is_redirect(action)))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    if (frame->IsMain()) self->runtimeNavigation_ = false;
    // Reported later, because the client often answers an error by loading something else, and
    // that should not start inside the policy question. By then the browser may have been closed,
    // so that is checked again.
    onUi([keep, frame, url] {
        if (!keep->closed()) keep->reportLoadError(frame, ERR_ABORTED, url);
    });
    return TRUE;
}

// Turns WebKit's load steps into client calls. The commit gives the address change and then the
// load start; the finish gives the load end. The loading state is compared after every step.
void BrowserView::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    CefRefPtr<CefLoadHandler> load = self->client_ ? self->client_->GetLoadHandler() : nullptr;
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->hasDocument_ = true;
        self->runtimeNavigation_ = false;
        // Taken at the commit, so the frame's GetURL names the page on display and not one that is
        // still being fetched.
        self->committedUrl_ = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
        CefRefPtr<CefDisplayHandler> display = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
        if (display) display->OnAddressChange(self, self->mainFrame_.get(), self->committedUrl_);
        if (load) load->OnLoadStart(self, self->mainFrame_.get());
    } else if (event == WEBKIT_LOAD_FINISHED && load && self->hasDocument_) {
        // Stays 0 if the main resource has no response to take a status from.
        int status = 0;
        if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view))
            if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
                status = static_cast<int>(webkit_uri_response_get_status_code(response));
        if (!self->closed()) load->OnLoadEnd(self, self->mainFrame_.get(), status);
    }
    self->reportLoadingState();
}

// TRUE keeps WebKit from putting up its own page. A download or a cancelled navigation ends here
// too, as an interruption by policy, and must return before the error report or the client would
// hear of it as a failure.
gboolean BrowserView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    self->runtimeNavigation_ = false;
    // Navigations the client cancelled were reported as cancelled already, and downloads are no failure.
    if (error && error->domain == WEBKIT_POLICY_ERROR &&
        error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        return TRUE;
    const int code = loadErrorCode(error);
    runtime::log(LOGSEVERITY_INFO, std::string("load failed: ") + (uri ? uri : "") + " (" +
                                       (error ? g_quark_to_string(error->domain) : "") + " " +
                                       std::to_string(error ? error->code : 0) + ": " +
                                       (error && error->message ? error->message : "") + ")");
    self->reportLoadError(self->mainFrame_.get(), code, uri ? uri : "");
    // WebKit's own error page is never shown: the client shows what it wants with LoadString.
    return TRUE;
}

// The client may keep the callback and answer later by returning true; the error is then not
// reported now. Otherwise the load counts as failed at once. TRUE also stops WebKit from following
// up with "load-failed", which is why the navigation flag is lowered here as well.
gboolean BrowserView::onTlsFailed(WebKitWebView*, gchar* uri, GTlsCertificate* certificate,
                                  GTlsCertificateFlags errors, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    self->runtimeNavigation_ = false;
    const int code = certificateErrorCode(errors);
    const std::string url = uri ? uri : "";
    CefRefPtr<CefRequestHandler> handler = self->client_ ? self->client_->GetRequestHandler() : nullptr;
    CefRefPtr<CefRequestCallback> callback = new CertificateCallback(self, certificate, url, code);
    const bool deferred = handler && handler->OnCertificateError(self, static_cast<cef_errorcode_t>(code),
                                                                 url, new SslInfo, callback);
    if (!deferred) self->reportLoadError(self->mainFrame_.get(), code, url);
    return TRUE;
}

void BrowserView::onNotify(GObject* object, GParamSpec* property, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    if (g_strcmp0(property->name, "title") == 0) {
        CefRefPtr<CefDisplayHandler> display = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
        const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
        if (display) display->OnTitleChange(self, title ? title : "");
    } else {
        // Only two properties are connected to this handler, so what isn't the title is the
        // loading flag.
        self->reportLoadingState();
    }
}

// The history can change without a load, for instance when a script adds an entry, and that alone
// can make going back possible.
void BrowserView::onHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                                   gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    self->reportLoadingState();
}

// ----- pop-ups -----

GtkWidget* BrowserView::onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string url =
        request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    const char* frameName = webkit_navigation_action_get_frame_name(action);
    Options options;
    options.windowInfo.SetAsPopup(self->window_, CefString());
    // Shown when WebKit says the page is ready for it.
    options.windowInfo.style &= ~WS_VISIBLE;
    options.client = self->client_;
    CefBrowserSettings settings;
    CefPopupFeatures features;
    bool noScriptAccess = false;
    CefRefPtr<CefLifeSpanHandler> lifeSpan = self->client_ ? self->client_->GetLifeSpanHandler() : nullptr;
    if (lifeSpan &&
        lifeSpan->OnBeforePopup(self, self->unknownFrame_.get(), url, frameName ? frameName : "",
                                WOD_NEW_POPUP, webkit_navigation_action_is_user_gesture(action), features,
                                options.windowInfo, options.client, settings, &noScriptAccess))
        return nullptr;
    // Cleared again because the client was given windowInfo to change and may have set the flag.
    options.windowInfo.style &= ~WS_VISIBLE;
    options.popup = true;
    options.opener = self->window_;
    options.context = self->context_;
    // WebKit expects a new window's view to be related to the one that asked. It is made only
    // after the client agreed, so a refused pop-up leaves no view behind.
    options.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
    CefRefPtr<BrowserView> popup = create(options);
    if (!popup) return nullptr;
    // Posted so that the client hears of the pop-up only after WebKit has received its view. A
    // load started by the client in OnAfterCreated then meets a view that is fully set up.
    onUi([popup] {
        CefRefPtr<CefLifeSpanHandler> h = popup->client_ ? popup->client_->GetLifeSpanHandler() : nullptr;
        if (h) h->OnAfterCreated(popup.get());
    });
    // WebKit holds the view through our window from here on.
    return GTK_WIDGET(popup->view_);
}

void BrowserView::onReadyToShow(WebKitWebView*, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    if (self->window_) ShowWindow(self->window_, SW_SHOW);
}

// Comes when a script closes its window or when the page agreed to the close that CloseBrowser
// asked for. There is nothing left to ask, so the browser ends directly.
void BrowserView::onClose(WebKitWebView*, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    self->finishClose();
}

// ----- input -----

bool BrowserView::keyEvent(GdkEventKey* event) {
    CefRefPtr<BrowserView> keep(this);
    CefRefPtr<CefKeyboardHandler> handler = client_ ? client_->GetKeyboardHandler() : nullptr;
    if (!handler) return false;
    bool shortcut = false;
    auto* os = reinterpret_cast<GdkEvent*>(event);
    if (event->type == GDK_KEY_RELEASE)
        return handler->OnPreKeyEvent(this, keyEventFrom(event, KEYEVENT_KEYUP), os, &shortcut);
    if (handler->OnPreKeyEvent(this, keyEventFrom(event, KEYEVENT_RAWKEYDOWN), os, &shortcut)) return true;
    // The client may have closed the browser on the raw key, for example with a closing shortcut,
    // so closed_ is looked at again before the second call.
    if (typedCharacter(event) && !closed_)
        return handler->OnPreKeyEvent(this, keyEventFrom(event, KEYEVENT_CHAR), os, &shortcut);
    return false;
}

gboolean BrowserView::onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    return static_cast<BrowserView*>(data)->keyEvent(event);
}

bool BrowserView::hasFocus() const { return view_ && gtk_widget_has_focus(GTK_WIDGET(view_)); }

void BrowserView::SetFocus(bool focus) {
    if (focus && view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

gboolean BrowserView::onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    // GTK moved the focus by itself, so the window layer is told before the client: a client that
    // asks for the focused window in OnGotFocus should find this one.
    if (self->window_) plat::windows::focusArrived(self->window_);
    CefRefPtr<CefFocusHandler> handler = self->client_ ? self->client_->GetFocusHandler() : nullptr;
    if (handler) handler->OnGotFocus(self);
    return FALSE;
}

gboolean BrowserView::onButtonPress(GtkWidget*, GdkEventButton*, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    // Asked on every press: programs use the question to hear of clicks into a page.
    if (self->client_) self->client_->GetFocusHandler();
    return FALSE;
}

gboolean BrowserView::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent* event,
                                    WebKitHitTestResult* hit, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    CefRefPtr<CefContextMenuHandler> handler =
        self->client_ ? self->client_->GetContextMenuHandler() : nullptr;
    if (!handler) return FALSE;
    // The model starts out from WebKit's own menu, the client edits it, and writeTo puts the
    // result back into that menu. With no handler WebKit's menu is shown unchanged.
    CefRefPtr<MenuModel> model = new MenuModel(menu);
    CefRefPtr<ContextMenuParams> params = new ContextMenuParams(hit, event, self->committedUrl_);
    handler->OnBeforeContextMenu(self, self->mainFrame_.get(), params.get(), model.get());
    // The client removed every item. TRUE tells WebKit to show no menu, where FALSE would show an
    // empty one.
    if (model->GetCount() == 0) return TRUE;
    // The actions of the previous menu are released only when the next one is built, as they may
    // still be in use after their menu has gone.
    for (auto& [id, action] : self->menuActions_) g_object_unref(action);
    // The items' actions find the browser by its id: they may outlive it.
    const int browserId = self->id_;
    self->menuActions_ = model->writeTo(menu, [browserId, params](int commandId) {
        // browsers() returns a list of its own that holds references, so a command that closes
        // this browser or opens another doesn't disturb the loop.
        for (const auto& browser : runtime::browsers()) {
            if (browser->GetIdentifier() != browserId) continue;
            CefRefPtr<CefContextMenuHandler> h =
                browser->client_ ? browser->client_->GetContextMenuHandler() : nullptr;
            if (h)
                h->OnContextMenuCommand(browser.get(), browser->mainFrame_.get(), params.get(), commandId, 0);
        }
    });
    // The browser takes its own reference on each new action, matched by the release at the next
    // menu or in the destructor.
    for (auto& [id, action] : self->menuActions_) g_object_ref(action);
    return FALSE;
}

// Puts the question to the client once for a drag and keeps the answer, which the motion and drop
// handlers then follow. True from OnDragEnter means the drag is refused; without a handler it is
// allowed.
bool BrowserView::dragEntered(CefRefPtr<CefDragData> data, cef_drag_operations_mask_t mask) {
    CefRefPtr<BrowserView> keep(this);
    CefRefPtr<CefDragHandler> handler = client_ ? client_->GetDragHandler() : nullptr;
    dragRefused_ = handler && handler->OnDragEnter(this, data, mask);
    return dragRefused_;
}

gboolean BrowserView::onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                   gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    // GTK has no signal for a drag entering a widget, so the first motion after a leave stands in
    // for it. Later motions reuse the answer, and the client isn't asked again for each movement
    // of the pointer.
    if (!self->dragInside_) {
        self->dragInside_ = true;
        int mask = DRAG_OPERATION_NONE;
        const GdkDragAction actions = gdk_drag_context_get_actions(context);
        if (actions & GDK_ACTION_COPY) mask |= DRAG_OPERATION_COPY;
        if (actions & GDK_ACTION_LINK) mask |= DRAG_OPERATION_LINK;
        if (actions & GDK_ACTION_MOVE) mask |= DRAG_OPERATION_MOVE;
        if (actions & GDK_ACTION_PRIVATE) mask |= DRAG_OPERATION_PRIVATE;
        self->dragEntered(new DragData(context), static_cast<cef_drag_operations_mask_t>(mask));
    }
    if (!self->dragRefused_) return FALSE;
    // An action of 0 shows the user that nothing can be dropped here. TRUE then keeps the motion
    // from WebKit's own handler.
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
}

void BrowserView::onDragLeave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    // Only dragInside_ is lowered. GTK sends a leave just before the drop as well, and onDragDrop
    // still needs the client's answer in dragRefused_.
    static_cast<BrowserView*>(data)->dragInside_ = false;
}

gboolean BrowserView::onDragDrop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    self->dragInside_ = false;
    if (!self->dragRefused_) return FALSE;
    // A refused drop must still be finished or the source would go on waiting. Both FALSE values
    // say that it failed and that the source should keep its data, even if the drag was a move.
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

void BrowserView::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    CefRefPtr<CefRequestHandler> handler = self->client_ ? self->client_->GetRequestHandler() : nullptr;
    // The value for reasons that have no closer match below; passing the memory bound is one of
    // them.
    cef_termination_status_t status = TS_ABNORMAL_TERMINATION;
    if (reason == WEBKIT_WEB_PROCESS_CRASHED) status = TS_PROCESS_CRASHED;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) status = TS_PROCESS_WAS_KILLED;
    if (handler) handler->OnRenderProcessTerminated(self, status);
    // Looked at after the client was called, because it may have closed the browser in answer to
    // the ended process.
    if (reason != WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT || self->closed()) return;
    // The page took more memory than a page may (PageLimits): it is gone, and the client shows its error in
    // its place as for a page that could not be loaded; its next load starts a new process.
    runtime::log(LOGSEVERITY_WARNING, "page ended for passing the memory bound: " + self->committedUrl_);
    self->reportLoadError(self->mainFrame_.get(), ERR_OUT_OF_MEMORY, self->committedUrl_);
}

// The client answers through the callback if it returns true. With no handler, or on false, the
// request is cancelled at once. TRUE says the question was dealt with, so WebKit doesn't show a
// dialog of its own.
gboolean BrowserView::onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    CefRefPtr<CefRequestHandler> handler = self->client_ ? self->client_->GetRequestHandler() : nullptr;
    const char* realm = webkit_authentication_request_get_realm(request);
    const char* host = webkit_authentication_request_get_host(request);
    if (!handler || !handler->GetAuthCredentials(
                        self, self->unknownFrame_.get(), webkit_authentication_request_is_for_proxy(request),
                        host ? host : "", webkit_authentication_request_get_port(request), realm ? realm : "",
                        "", new AuthCallback(request)))
        webkit_authentication_request_cancel(request);
    return TRUE;
}

// ----- the inspector -----

void BrowserView::ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                               const CefBrowserSettings&, const CefPoint&) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<BrowserView> self(this);
        onUi([self, windowInfo, client] {
            self->ShowDevTools(windowInfo, client, CefBrowserSettings(), CefPoint());
        });
        return;
    }
    if (!view_) return;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (devTools_ && !devTools_->closed()) {
        webkit_web_inspector_show(inspector);
        if (devTools_->window_) ShowWindow(devTools_->window_, SW_SHOW);
        return;
    }
    devToolsWindow_ = windowInfo;
    devToolsClient_ = client ? client : client_;
    // The inspector object stays the same for as long as the view lives. Without this, opening the
    // tools a second time would connect each handler twice.
    g_signal_handlers_disconnect_by_data(inspector, this);
    inspectorConnected_ = true;
    g_signal_connect(inspector, "open-window", G_CALLBACK(onInspectorWindow), this);
    // Always a window of its own, never docked into the page's view.
    g_signal_connect(inspector, "attach", G_CALLBACK(+[](WebKitWebInspector* i, gpointer) -> gboolean {
                         webkit_web_inspector_detach(i);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(inspector, "closed", G_CALLBACK(onInspectorClosed), this);
    webkit_web_inspector_show(inspector);
}

void BrowserView::CloseDevTools() {
    // Forced, because the unforced way asks the page through a web view call and the inspector's
    // view is not a full web view.
    if (devTools_) devTools_->CloseBrowser(true);
}

// FALSE, when no browser could be made, leaves the opening of a window to WebKit; TRUE says it is
// done.
gboolean BrowserView::onInspectorWindow(WebKitWebInspector* inspector, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    Options options;
    options.windowInfo = self->devToolsWindow_;
    options.client = self->devToolsClient_;
    options.popup = true;
    options.opener = self->window_;
    options.context = self->context_;
    // A web view's base, held as a view: only what both have is asked of it (connectSignals).
    options.view = reinterpret_cast<WebKitWebView*>(webkit_web_inspector_get_web_view(inspector));
    CefRefPtr<BrowserView> tools = create(options);
    if (!tools) return FALSE;
    // The two browsers point at each other: devTools_ holds a reference, inspected_ is a plain
    // pointer. That works because the inspected browser closes its tools before it goes. Only
    // inspected_ tells finishClose that this view is WebKit's and must not be destroyed.
    tools->inspected_ = self;
    self->devTools_ = tools;
    if (tools->window_) ShowWindow(tools->window_, SW_SHOW);
    onUi([tools] {
        CefRefPtr<CefLifeSpanHandler> h = tools->client_ ? tools->client_->GetLifeSpanHandler() : nullptr;
        if (h) h->OnAfterCreated(tools.get());
    });
    return TRUE;
}

void BrowserView::onInspectorClosed(WebKitWebInspector*, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    CefRefPtr<BrowserView> keep(self);
    // Reached both when WebKit closes the inspector and as an echo of our own close. The member is
    // emptied first, and finishClose returns at once for tools that are already closed.
    if (CefRefPtr<BrowserView> tools = std::exchange(self->devTools_, nullptr)) tools->finishClose();
}

// ----- frames -----

bool BrowserFrame::IsFocused() { return main_ && browser_ && browser_->hasFocus(); }

CefString BrowserFrame::GetURL() {
    return main_ && browser_ ? CefString(browser_->committedUrl()) : CefString();
}

CefRefPtr<CefBrowser> BrowserFrame::GetBrowser() { return browser_; }

// May be called from any thread. The text is converted before the work is queued, and browser_ is
// read inside the work, on the UI thread where finishClose detaches the frames. On the UI thread
// the load starts at once, so calls made there keep their order.
void BrowserFrame::LoadURL(const CefString& url) {
    if (!main_) return;
    CefRefPtr<BrowserFrame> self(this);
    const std::string u = url.ToString();
    auto work = [self, u] {
        if (self->browser_) self->browser_->loadUrl(u);
    };
    if (CefCurrentlyOn(TID_UI))
        work();
    else
        onUi(work);
}

// Follows the same path as LoadURL, with the page's text and address copied into the task so that
// neither depends on the caller's strings.
void BrowserFrame::LoadString(const CefString& stringVal, const CefString& url) {
    if (!main_) return;
    CefRefPtr<BrowserFrame> self(this);
    const std::string html = stringVal.ToString(), u = url.ToString();
    auto work = [self, html, u] {
        if (self->browser_) self->browser_->loadString(html, u);
    };
    if (CefCurrentlyOn(TID_UI))
        work();
    else
        onUi(work);
}

// The last argument, the line the script starts at, is not used. Nothing comes back to the caller,
// and once the browser is closed the call has no effect.
void BrowserFrame::ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int) {
    if (!main_) return;
    CefRefPtr<BrowserFrame> self(this);
    const std::string c = code.ToString(), u = scriptUrl.ToString();
    auto work = [self, c, u] {
        if (self->browser_) self->browser_->executeJavaScript(c, u);
    };
    if (CefCurrentlyOn(TID_UI))
        work();
    else
        onUi(work);
}

}  // namespace plat::cef
