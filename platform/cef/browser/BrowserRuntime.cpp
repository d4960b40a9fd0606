// The browser engine: WebKit's web context made from the runtime's start settings, custom schemes and
// their requests, browser creation and the cookie store's link with WebKit. Built into its own shared
// library (and linked directly by tests); the runtime's front loads it with the first browser.
#include "BrowserRuntime.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BridgeGate.h"
#include "BrowserEngine.h"
#include "BrowserView.h"
#include "CefBrowser.h"
#include "CefClient.h"
#include "CefRuntimeHooks.h"
#include "CefTask.h"
#include "CookieBridge.h"
#include "Downloads.h"
#include "ResourceJob.h"

namespace plat::cef {

namespace {

struct State {
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    bool cookiesAttached = false;
    std::vector<CefRefPtr<BrowserView>> browsers;
};

State& state() {
    static State* s = new State;
    return *s;
}

// A custom scheme's request: the program's resource handler answers it on IO.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    CefRefPtr<BrowserView> browser = runtime::browserOf(webkit_uri_scheme_request_get_web_view(request));
    CefRefPtr<CefRequest> cefRequest = CefRequest::Create();
    const std::string url = webkit_uri_scheme_request_get_uri(request);
    cefRequest->SetURL(url);
    if (const char* method = webkit_uri_scheme_request_get_http_method(request))
        cefRequest->SetMethod(method);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        CefRequest::HeaderMap map;
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char *name = nullptr, *value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) map.emplace(name, value);
        cefRequest->SetHeaderMap(map);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        // WebKit hands the body over in memory.
        std::string bytes;
        char buffer[16384];
        for (;;) {
            const gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        g_object_unref(body);
        CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
        element->SetToBytes(bytes.size(), bytes.data());
        CefRefPtr<CefPostData> post = CefPostData::Create();
        post->AddElement(element);
        cefRequest->SetPostData(post);
    }
    cefRequest->markReadOnly();

    CefRefPtr<CefClient> client = browser ? browser->GetClient() : nullptr;
    // The runtime's own navigation's requests are the main frame's; others come from a frame not named.
    CefRefPtr<CefFrame> frame = browser ? browser->navigatingFrame() : nullptr;
    auto finder = [client, browser, frame, cefRequest]() -> CefRefPtr<CefResourceHandler> {
        CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
        return handler ? handler->GetResourceHandler(browser.get(), frame, cefRequest) : nullptr;
    };

    // WebKit keeps the request while it wants the answer and lets it go when the load is stopped: a weak
    // reference tells which, and the end of the request before its head cancels the handler.
    struct Pending {
        GWeakRef request;
        std::shared_ptr<ResourceJob> job;
        bool answered = false;
        ~Pending() { g_weak_ref_clear(&request); }
    };
    auto pending = std::make_shared<Pending>();
    g_weak_ref_init(&pending->request, request);
    std::weak_ptr<Pending> weakPending = pending;
    pending->job = ResourceJob::start(cefRequest, finder, [weakPending](const ResourceJob::Head& head) {
        auto p = weakPending.lock();
        if (!p) return;
        auto* req = static_cast<WebKitURISchemeRequest*>(g_weak_ref_get(&p->request));
        if (!req) return;
        p->answered = true;
        if (head.error != 0) {
            const int code = head.error == ERR_UNKNOWN_URL_SCHEME ? WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL
                             : head.error == ERR_ABORTED          ? WEBKIT_NETWORK_ERROR_CANCELLED
                                                                  : WEBKIT_NETWORK_ERROR_FAILED;
            GError* error = g_error_new(
                WEBKIT_NETWORK_ERROR, code, "%s",
                head.error == ERR_UNKNOWN_URL_SCHEME ? "no handler for the request" : "the request failed");
            webkit_uri_scheme_request_finish_error(req, error);
            g_error_free(error);
        } else {
            GInputStream* stream = p->job->openStream();
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, head.length);
            webkit_uri_scheme_response_set_status(
                response, static_cast<guint>(head.status),
                head.statusText.empty() ? nullptr : head.statusText.c_str());
            if (!head.mimeType.empty())
                webkit_uri_scheme_response_set_content_type(response, head.mimeType.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            for (const auto& [name, value] : head.headers)
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(req, response);
            g_object_unref(response);
            g_object_unref(stream);
        }
        g_object_unref(req);
    });
    g_object_weak_ref(
        G_OBJECT(request),
        [](gpointer data, GObject*) {
            auto* holder = static_cast<std::shared_ptr<Pending>*>(data);
            // Gone before its head: WebKit stopped the load. Afterwards the stream answers for the body.
            if (!(*holder)->answered && (*holder)->job) (*holder)->job->cancel();
            delete holder;
        },
        new std::shared_ptr<Pending>(pending));
}

}  // namespace

// ----- process-wide state -----

namespace runtime {

WebKitWebContext* webContext() { return state().context; }
WebKitSettings* viewSettings() { return state().settings; }

void addBrowser(BrowserView* browser) { state().browsers.push_back(browser); }

void removeBrowser(BrowserView* browser) {
    auto& list = state().browsers;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == browser) {
            list.erase(it);
            return;
        }
}

std::vector<CefRefPtr<BrowserView>> browsers() { return state().browsers; }

CefRefPtr<BrowserView> browserOf(WebKitWebView* view) {
    for (const auto& b : state().browsers)
        if (b->webView() == view) return b;
    return nullptr;
}

}  // namespace runtime

namespace {

// WebKit takes no CA file of its own: a page host named for the extra CA file accepts exactly the
// certificates in that file, so a loopback service with a self-signed certificate is still verified.
void trustCaFileForPageHosts(WebKitWebContext* context) {
    const plat::cef::NetworkSettings network = plat::cef::networkSettings();
    if (network.extraCaFile.empty() || network.pageHostsTrustingCaFile.empty()) return;
    GError* error = nullptr;
    GList* certificates = g_tls_certificate_list_new_from_file(network.extraCaFile.c_str(), &error);
    if (error != nullptr) {
        runtime::log(LOGSEVERITY_ERROR, "CA file unreadable: " + network.extraCaFile + ": " + error->message);
        g_error_free(error);
        return;
    }
    for (std::string host : network.pageHostsTrustingCaFile) {
        if (const size_t colon = host.rfind(':');
            colon != std::string::npos && host.find(']') == std::string::npos)
            host.resize(colon);
        for (GList* c = certificates; c != nullptr; c = c->next)
            webkit_web_context_allow_tls_certificate_for_host(context, G_TLS_CERTIFICATE(c->data),
                                                              host.c_str());
    }
    g_list_free_full(certificates, g_object_unref);
}

// WebKit's memory-pressure handler, told to end a process that passes the bound (ending it is WebKit's
// own step: the process's pages hear "web-process-terminated" with EXCEEDED_MEMORY_LIMIT). Below the
// bound it frees caches at half and three quarters of it. Null without a bound.
WebKitMemoryPressureSettings* memoryBound() {
    const PageLimits limits = pageLimits();
    if (limits.processMemoryMb == 0) return nullptr;
    WebKitMemoryPressureSettings* bound = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(bound, limits.processMemoryMb);
    // Each threshold must stay below the next one set at the time (WebKit refuses it otherwise and keeps
    // its own): set from the top down.
    webkit_memory_pressure_settings_set_kill_threshold(bound, 1.0);
    webkit_memory_pressure_settings_set_strict_threshold(bound, 0.75);
    webkit_memory_pressure_settings_set_conservative_threshold(bound, 0.5);
    webkit_memory_pressure_settings_set_poll_interval(
        bound, limits.memoryPollSeconds > 0 ? limits.memoryPollSeconds : 1.0);
    return bound;
}

void makeContext() {
    auto& s = state();
    const runtime::StartSettings& start = runtime::startSettings();
    const std::string& cachePath = start.cachePath;
    // Web processes only: the network process streams a body to the page as it arrives, so what a page
    // takes grows in its web process, and ending the network process would end every page's loads.
    WebKitMemoryPressureSettings* bound = memoryBound();
    WebKitWebsiteDataManager* data =
        cachePath.empty() ? webkit_website_data_manager_new_ephemeral()
                          : webkit_website_data_manager_new(
                                "base-data-directory", (cachePath + "/data").c_str(), "base-cache-directory",
                                (cachePath + "/cache").c_str(), nullptr);
    webkit_website_data_manager_set_tls_errors_policy(data, start.ignoreCertificateErrors
                                                                ? WEBKIT_TLS_ERRORS_POLICY_IGNORE
                                                                : WEBKIT_TLS_ERRORS_POLICY_FAIL);
    s.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                "memory-pressure-settings", bound, nullptr));
    g_object_unref(data);
    if (bound) webkit_memory_pressure_settings_free(bound);
    trustCaFileForPageHosts(s.context);
    if (!start.noSandbox) {
        webkit_web_context_set_sandbox_enabled(s.context, TRUE);
        if (!cachePath.empty()) webkit_web_context_add_path_to_sandbox(s.context, cachePath.c_str(), FALSE);
    }
    bridge::setUp(s.context);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
    for (const auto& scheme : runtime::customSchemes()) {
        webkit_web_context_register_uri_scheme(s.context, scheme.name.c_str(), onSchemeRequest, nullptr,
                                               nullptr);
        if (scheme.local) webkit_security_manager_register_uri_scheme_as_local(security, scheme.name.c_str());
        if (scheme.secure)
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.name.c_str());
        if (scheme.corsEnabled)
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.name.c_str());
        if (scheme.displayIsolated)
            webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.name.c_str());
    }
    g_signal_connect(s.context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                         WebKitWebView* view = webkit_download_get_web_view(download);
                         CefRefPtr<BrowserView> browser = view ? runtime::browserOf(view) : nullptr;
                         if (browser)
                             startDownload(browser, download);
                         else
                             webkit_download_cancel(download);
                     }),
                     nullptr);

    s.settings = webkit_settings_new();
    if (!start.userAgent.empty()) webkit_settings_set_user_agent(s.settings, start.userAgent.c_str());
    webkit_settings_set_enable_developer_extras(s.settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s.settings, TRUE);
    CefRefPtr<CefCommandLine> line = runtime::commandLine();
    if (line && line->HasSwitch("disable-gpu"))
        webkit_settings_set_hardware_acceleration_policy(s.settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

class WebKitEngine final : public BrowserEngine {
public:
    bool start() override {
        auto& s = state();
        // One context for the process: WebKit's processes and data folders belong to it.
        if (!s.context) makeContext();
        if (!s.cookiesAttached) {
            // WebKit keeps its cookies in memory only: the store's file stays the one cookie file.
            cookies::attach(webkit_website_data_manager_get_cookie_manager(
                webkit_web_context_get_website_data_manager(s.context)));
            s.cookiesAttached = true;
        }
        return true;
    }

    bool createBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const std::string& url,
                       CefRefPtr<CefRequestContext> context) override {
        BrowserView::Options options;
        options.windowInfo = windowInfo;
        options.client = client;
        options.context = context;
        CefRefPtr<BrowserView> browser = BrowserView::create(options);
        if (!browser) return false;
        // The first navigation starts after OnAfterCreated, so every callback of the page follows it.
        CefPostTask(TID_UI, CefCreateClosureTask([browser, url] {
                        CefRefPtr<CefClient> c = browser->GetClient();
                        CefRefPtr<CefLifeSpanHandler> lifeSpan = c ? c->GetLifeSpanHandler() : nullptr;
                        if (lifeSpan) lifeSpan->OnAfterCreated(browser.get());
                        if (!url.empty() && !browser->closed()) browser->loadUrl(url);
                    }));
        return true;
    }

    void shutdown() override {
        for (const auto& browser : runtime::browsers()) browser->CloseBrowser(true);
        if (state().cookiesAttached) {
            cookies::detach(std::chrono::seconds(5));
            state().cookiesAttached = false;
        }
        releaseContext();
    }

private:
    // The context goes with the runtime: WebKit then ends its web and network processes, which would
    // otherwise go on writing into the cache and data folders until this process exits, after the
    // program (or a test) may have removed them. The next start makes a new context.
    static void releaseContext() {
        auto& s = state();
        if (!s.context) return;
        const std::vector<pid_t> helpers = helperProcesses();
        WebKitWebContext* context = std::exchange(s.context, nullptr);
        g_object_add_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&context));
        g_clear_object(&s.settings);
        g_object_unref(context);
        if (context) {
            // A view outside the runtime's browsers still holds it: its processes stay with it.
            g_object_remove_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&context));
            runtime::log(LOGSEVERITY_WARNING, "the web context outlives the runtime: a view is still open");
            return;
        }
        // They end once their connection to this process is closed, which may take a moment. One that
        // is still busy after that (a network process inflating a hostile reply it had been sent) is
        // ended here: nothing of it may go on writing into the folders once the runtime is gone.
        if (waitForEnd(helpers, std::chrono::seconds(5))) return;
        runtime::log(LOGSEVERITY_WARNING, "WebKit's processes did not end within 5 s of the shutdown: ended");
        for (const pid_t helper : helpers)
            if (running(helper)) ::kill(helper, SIGKILL);
        if (!waitForEnd(helpers, std::chrono::seconds(5)))
            runtime::log(LOGSEVERITY_WARNING, "WebKit's processes did not end when they were killed");
    }

    // True once none of the processes runs, false when the time is up first.
    static bool waitForEnd(const std::vector<pid_t>& helpers, std::chrono::steady_clock::duration within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::any_of(helpers.begin(), helpers.end(), running)) {
            if (std::chrono::steady_clock::now() >= until) return false;
            g_usleep(10000);
        }
        return true;
    }

    // WebKit's helper processes are this process's children (directly, or through the sandbox's
    // launcher): their ids, found by name.
    static std::vector<pid_t> helperProcesses() {
        std::vector<pid_t> found;
        const pid_t self = getpid();
        std::error_code error;
        for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(it->path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (comm) state ppid ...: the command may hold spaces and parentheses, the last ')' ends it.
            const size_t open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            const std::string command = line.substr(open + 1, close - open - 1);
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            long parent = 0;
            rest >> state >> parent;
            if (parent != self) continue;
            if (command.rfind("WebKit", 0) == 0 || command == "bwrap" || command == "xdg-dbus-proxy")
                found.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return found;
    }

    // Still running as this process's child: a process that ended but was not reaped yet (a zombie)
    // writes nothing, and an id reaped and given to another process is not ours any more.
    static bool running(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const size_t close = line.rfind(')');
        if (close == std::string::npos) return false;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        return state != 0 && state != 'Z' && state != 'X' && parent == getpid();
    }
};

}  // namespace
}  // namespace plat::cef

extern "C" plat::cef::BrowserEngine* corvo_browser_engine() {
    static plat::cef::WebKitEngine engine;
    return &engine;
}
