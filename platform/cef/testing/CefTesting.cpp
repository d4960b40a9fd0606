// Test helpers for browsers.
#include "CefTesting.h"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "BrowserEngine.h"
#include "BrowserRuntime.h"
#include "BrowserView.h"
#include "CookieBridge.h"
#include "WinMessages.h"

namespace cef::testing {

namespace {

// Drives real browser views from tests and records what they report. RecordingClient appends each
// callback's arguments to its fields and then asks an optional hook for the answer, so a test sets
// hooks, acts, waits and reads the records. The waits pump the message loop, because callbacks
// arrive there and would not come if the test merely blocked. Input helpers build GDK events and
// hand them straight to the web view's widget, which viewOf finds; it gives null for a null
// browser or one that is not a BrowserView, and callers check for that.
plat::cef::BrowserView* viewOf(CefRefPtr<CefBrowser> browser) {
    return dynamic_cast<plat::cef::BrowserView*>(browser.get());
}

// Drag data with fixed answers: a link, a file, both or neither, as the two flags say. It is never
// a text fragment.
class TestDragData : public CefDragData {
public:
    TestDragData(bool link, bool file) : link_(link), file_(file) {}
    bool IsLink() override { return link_; }
    bool IsFragment() override { return false; }
    bool IsFile() override { return file_; }
    CefString GetLinkURL() override { return link_ ? "https://example.invalid/" : ""; }
    CefString GetFragmentText() override { return CefString(); }
    CefString GetFileName() override { return file_ ? "song.mp3" : ""; }
    bool GetFileNames(std::vector<CefString>& names) override {
        // Cleared even when there is no file, so a caller's reused vector holds no old names.
        names.clear();
        if (file_) names.push_back("song.mp3");
        return file_;
    }

private:
    bool link_, file_;
    IMPLEMENT_REFCOUNTING(TestDragData);
};

}  // namespace

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return plat::messages::pumpUntil(done, limit);
}

// Returns a copy made under the lock, so the caller can walk it while GetResourceHandler goes on
// appending.
std::vector<CefRefPtr<CefRequest>> RecordingClient::resourceRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resourceRequests_;
}

// Forgets what was recorded so that a test can count from zero for its next step. The lists of
// created and closed browsers, the DoClose count, the popup URLs and the hooks stay as they are.
void RecordingClient::clearRecords() {
    browses.clear();
    errors.clear();
    titles.clear();
    addresses.clear();
    loadingStates.clear();
    loadEnds = 0;
    loadEndStatuses.clear();
    keys.clear();
    menuLabels.clear();
    menuIds.clear();
    menuCommands.clear();
    dragEnters = 0;
    focusQueries = 0;
    suggestedNames.clear();
    downloads.clear();
    certificateErrors.clear();
    certificateUrls.clear();
    // Just the request list is shared under this mutex; the fields above are cleared without it.
    std::lock_guard<std::mutex> lock(mutex_);
    resourceRequests_.clear();
}

CefRefPtr<CefFocusHandler> RecordingClient::GetFocusHandler() {
    // Counts how often the client is asked for its handler, not focus events.
    ++focusQueries;
    return this;
}

bool RecordingClient::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& target_url,
                                    const CefString&, cef_window_open_disposition_t, bool,
                                    const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&,
                                    CefBrowserSettings&, bool*) {
    // Recorded whether or not the popup is then refused; returning true stops it.
    popupUrls.push_back(target_url.ToString());
    return popupsRefused;
}

void RecordingClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    created.push_back(browser);
    // creating is true while createBrowser is inside CreateBrowser, so an entry is true when this
    // callback came after that call had returned.
    createdAfterReturn.push_back(!creating);
}

bool RecordingClient::DoClose(CefRefPtr<CefBrowser>) {
    ++doCloses;
    // False lets the close go ahead.
    return false;
}

void RecordingClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) { closed.push_back(browser); }

void RecordingClient::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool isLoading, bool canGoBack,
                                           bool canGoForward) {
    loadingStates.push_back({isLoading, canGoBack, canGoForward});
}

void RecordingClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int httpStatusCode) {
    ++loadEnds;
    loadEndStatuses.push_back(httpStatusCode);
}

void RecordingClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                                  const CefString& errorText, const CefString& failedUrl) {
    // A null frame is recorded as not the main one.
    errors.push_back({errorCode, errorText.ToString(), failedUrl.ToString(), frame && frame->IsMain()});
}

void RecordingClient::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url) {
    addresses.push_back(url.ToString());
}

void RecordingClient::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
    titles.push_back(title.ToString());
}

bool RecordingClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request, bool is_redirect) {
    const std::string url = request->GetURL().ToString();
    // Stores the main frame's URL at this moment beside the target, so a test can tell what the
    // page's address was when the question came.
    browses.push_back(
        {url, frame->IsValid(), frame->IsMain(), is_redirect, browser->GetMainFrame()->GetURL().ToString()});
    // True cancels the navigation. Without a hook every navigation is allowed.
    return cancelNavigation && cancelNavigation(url);
}

CefRefPtr<CefResourceHandler> RecordingClient::GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                  CefRefPtr<CefRequest> request) {
    {
        // The lock ends with this block, before the hook runs, so the hook may call
        // resourceRequests() without a deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        resourceRequests_.push_back(request);
    }
    // Null leaves the request to its normal handling.
    return resourceHandler ? resourceHandler(request) : nullptr;
}

bool RecordingClient::OnCertificateError(CefRefPtr<CefBrowser>, cef_errorcode_t cert_error,
                                         const CefString& request_url, CefRefPtr<CefSSLInfo>,
                                         CefRefPtr<CefRequestCallback> callback) {
    certificateErrors.push_back(cert_error);
    certificateUrls.push_back(request_url.ToString());
    // Without a hook the answer is false, and the callback is not used. A hook that returns true
    // takes over the decision through the callback.
    return certificateAnswer && certificateAnswer(callback);
}

bool RecordingClient::OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle, bool*) {
    keys.push_back(event);
    // True marks the key as handled, so it goes no further; the key is recorded either way.
    return swallowKey && swallowKey(event);
}

void RecordingClient::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                          CefRefPtr<CefContextMenuParams>, CefRefPtr<CefMenuModel> model) {
    // Labels and ids are read before editMenu may change the model, so the records show the menu
    // as it was offered.
    for (int i = 0; i < model->GetCount(); ++i) {
        menuLabels.push_back(model->GetLabelAt(i).ToString());
        menuIds.push_back(model->GetCommandIdAt(i));
    }
    if (editMenu) editMenu(model);
}

bool RecordingClient::OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                           CefRefPtr<CefContextMenuParams>, int command_id, int) {
    menuCommands.push_back(command_id);
    // True means that the test dealt with the command; false leaves it to the default action.
    return menuCommand && menuCommand(command_id);
}

bool RecordingClient::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, DragOperationsMask) {
    ++dragEnters;
    return refuseDrag;
}

void RecordingClient::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                                       const CefString& suggested_name,
                                       CefRefPtr<CefBeforeDownloadCallback> callback) {
    suggestedNames.push_back(suggested_name.ToString());
    // The hook alone can answer the callback; without one it is dropped unanswered.
    if (decideDownload) decideDownload(item, suggested_name.ToString(), callback);
}

void RecordingClient::OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                                        CefRefPtr<CefDownloadItemCallback> callback) {
    // Copies the values instead of keeping the item, so each entry shows the state at its own
    // update. The hook runs afterwards and finds this update as the last entry.
    downloads.push_back({item->IsInProgress(), item->IsComplete(), item->IsCanceled(), item->IsInterrupted(),
                         item->GetInterruptReason(), item->GetReceivedBytes(), item->GetTotalBytes(),
                         item->GetFullPath().ToString()});
    if (onDownloadUpdate) onDownloadUpdate(item, callback);
}

// Creates a browser and pumps until the client has been told of it. Null if creation was refused
// or the wait ran out. A null parent gives a window of its own, and rect is then unused.
CefRefPtr<CefBrowser> createBrowser(CefRefPtr<RecordingClient> client, const std::string& url, HWND parent,
                                    RECT rect) {
    CefWindowInfo info;
    if (parent)
        info.SetAsChild(parent, rect);
    else
        info.SetAsPopup(nullptr, "test");
    // OnAfterCreated may come during CreateBrowser or later, so the count is taken beforehand:
    // with 2 browsers already recorded, the wait ends at 3.
    const size_t before = client->created.size();
    client->creating = true;
    const bool made = CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(), nullptr);
    client->creating = false;
    if (!made || !pumpUntil([&] { return client->created.size() > before; })) return nullptr;
    return client->created.back();
}

// The count runs from the last clearRecords. With a browser given, it must also have stopped
// loading, since one load end can arrive while the browser still reports loading.
bool waitForLoadEnds(CefRefPtr<RecordingClient> client, int count, CefRefPtr<CefBrowser> browser) {
    return pumpUntil([&] { return client->loadEnds >= count && (!browser || !browser->IsLoading()); });
}

// Forces every browser closed and waits up to five seconds for the runtime's list to empty.
void closeAllBrowsers() {
    for (const auto& browser : plat::cef::runtime::browsers()) browser->CloseBrowser(true);
    // OnBeforeClose is posted: let it arrive.
    pumpUntil([] { return plat::cef::runtime::browsers().empty(); }, std::chrono::seconds(5));
    plat::messages::pumpPending();
    plat::messages::pumpPending();
}

// clearRecords keeps the closed list, so the count covers the client's whole life, not just the
// latest step.
bool waitForClosed(CefRefPtr<RecordingClient> client, size_t count) {
    return pumpUntil([&] { return client->closed.size() >= count; });
}

// Runs the script in the page and returns its value as JSON: 1 + 1 gives 2, and a string comes
// back with its quotes. No value comes back without a view, when the script throws or when the
// limit passes, so a caller cannot tell these apart.
std::optional<std::string> runScript(CefRefPtr<CefBrowser> browser, const std::string& script,
                                     std::chrono::milliseconds limit) {
    plat::cef::BrowserView* view = viewOf(browser);
    if (!view || !view->webView()) return std::nullopt;
    struct Result {
        bool done = false;
        std::optional<std::string> value;
    };
    // On the heap because the callback may run after this function has given up and its stack
    // frame is gone.
    auto* result = new Result;
    webkit_web_view_evaluate_javascript(
        view->webView(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (value) {
                gchar* json = jsc_value_to_json(value, 0);
                // A value with no JSON form, such as undefined, yields null here and is reported
                // as the word undefined.
                r->value = json ? std::string(json) : std::string("undefined");
                g_free(json);
                g_object_unref(value);
            } else if (error) {
                g_error_free(error);
            }
            // Set on failure too, so a script that throws ends the wait at once instead of using
            // up the limit.
            r->done = true;
        },
        result);
    const bool done = pumpUntil([&] { return result->done; }, limit);
    // An unanswered call keeps its record: the callback still comes.
    if (!done) return std::nullopt;
    std::optional<std::string> value = result->value;
    delete result;
    return value;
}

// Sends one press or release, so a full keystroke takes two calls. Modifiers are taken from state
// alone; pressing a modifier key here does not change later events.
void sendKey(CefRefPtr<CefBrowser> browser, unsigned keyval, bool press, unsigned state) {
    plat::cef::BrowserView* view = viewOf(browser);
    if (!view || !view->webView()) return;
    GtkWidget* widget = GTK_WIDGET(view->webView());
    // The widget takes the focus first, as keyboard input goes to the focused widget.
    gtk_widget_grab_focus(widget);
    GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Uses the first key of the current layout that produces keyval. If there is none, the
    // hardware code and group stay at the 0 that gdk_event_new gave them.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                          &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    const gunichar c = gdk_keyval_to_unicode(keyval);
    // The zeroed buffer supplies the terminator, which g_unichar_to_utf8 does not write. GDK_KEY_a
    // gives "a" with length 1; a key without a character, such as an arrow, gives "" with length
    // 0.
    gchar text[8] = {};
    if (c) g_unichar_to_utf8(c, text);
    // Duplicated because gdk_event_free frees the string.
    event->key.string = g_strdup(text);
    event->key.length = static_cast<gint>(strlen(text));
    // GTK expects input events to name their device, so the default seat's keyboard is set.
    gdk_event_set_device(event,
                         gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

// A whole click: press, then release, at the same point. x and y are in the widget's own window,
// not on the screen.
void pressButton(CefRefPtr<CefBrowser> browser, int x, int y, unsigned button) {
    plat::cef::BrowserView* view = viewOf(browser);
    if (!view || !view->webView()) return;
    GtkWidget* widget = GTK_WIDGET(view->webView());
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // Each of the two events needs its own window reference, since each is freed on its own.
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = button;
        gdk_event_set_device(event,
                             gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
}

// Asks the view directly, with no pointer movement, and passes on its answer; false without a
// view. Copy is the single operation offered.
bool dragEnter(CefRefPtr<CefBrowser> browser, bool link, bool file) {
    plat::cef::BrowserView* view = viewOf(browser);
    return view && view->dragEntered(new TestDragData(link, file), DRAG_OPERATION_COPY);
}

// Activates the action the view keeps under this command id, as a click on the item would. False
// if the view has no such entry.
bool chooseMenuItem(CefRefPtr<CefBrowser> browser, int commandId) {
    plat::cef::BrowserView* view = viewOf(browser);
    if (!view) return false;
    auto it = view->contextMenuActions().find(commandId);
    if (it == view->contextMenuActions().end()) return false;
    g_action_activate(it->second, nullptr);
    return true;
}

void dismissMenus() {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        // GTK puts each popup menu in a toplevel window of its own, so a menu is found as the
        // child of a toplevel.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        if (child && GTK_IS_MENU(child)) gtk_menu_popdown(GTK_MENU(child));
    }
    // Frees just the list; the windows in it belong to GTK.
    g_list_free(toplevels);
}

void* viewWidget(CefRefPtr<CefBrowser> browser) {
    plat::cef::BrowserView* view = viewOf(browser);
    return view ? view->webView() : nullptr;
}

// False also when there are no settings to ask, so true means that the policy was really read as
// NEVER.
bool hardwareAccelerationOff() {
    // WebKit starts with the first browser; asking starts it.
    plat::cef::browserEngine();
    WebKitSettings* settings = plat::cef::runtime::viewSettings();
    return settings && webkit_settings_get_hardware_acceleration_policy(settings) ==
                           WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

bool cookiesSettled() { return plat::cef::cookies::settled(); }

// Reads the cookies from WebKit's own store as name=value strings. An empty list can mean no
// cookies, a failed query or a wait that ran out.
std::vector<std::string> webkitCookies() {
    plat::cef::browserEngine();
    struct Result {
        bool done = false;
        std::vector<std::string> cookies;
    };
    // Same rule as in runScript: after a timeout the record is left alone, because the callback
    // will still write to it.
    auto* result = new Result;
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(plat::cef::runtime::webContext()));
    webkit_cookie_manager_get_all_cookies(
        manager, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GList* list =
                webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), res, nullptr);
            for (GList* l = list; l; l = l->next) {
                auto* c = static_cast<SoupCookie*>(l->data);
                r->cookies.push_back(std::string(soup_cookie_get_name(c)) + "=" + soup_cookie_get_value(c));
            }
            // The finish call hands over both the list and the cookies in it, so both are freed,
            // after their text has been copied.
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            r->done = true;
        },
        result);
    if (!pumpUntil([&] { return result->done; })) return {};
    std::vector<std::string> cookies = result->cookies;
    delete result;
    return cookies;
}

}  // namespace cef::testing
