// The runtime's start and end in the browser process: settings, WebKit's web context, custom schemes and
// their requests, browser creation, and the sub-process check.
#include "BrowserRuntime.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

#include "BrowserView.h"
#include "CefBrowser.h"
#include "CefClient.h"
#include "CookieBridge.h"
#include "Downloads.h"
#include "MainThreadExecutor.h"
#include "ResourceJob.h"
#include "WinDebug.h"
#include "core/Startup.h"

namespace plat::cef {

namespace {

struct CustomScheme {
    std::string name;
    bool standard, local, displayIsolated, secure, corsEnabled, cspBypassing;
};

struct State {
    bool initialised = false;
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    CefRefPtr<CefCommandLine> commandLine;
    CefRefPtr<CefApp> app;
    CefString subprocessPath;
    std::vector<CustomScheme> schemes;
    std::vector<CefRefPtr<BrowserView>> browsers;
};

State& state() {
    static State* s = new State;
    return *s;
}

std::atomic<int> g_logSeverity{LOGSEVERITY_INFO};

class SchemeRegistrar : public CefSchemeRegistrar {
public:
    bool AddCustomScheme(const CefString& scheme_name, bool is_standard, bool is_local,
                         bool is_display_isolated, bool is_secure, bool is_cors_enabled,
                         bool is_csp_bypassing) override {
        std::string name = scheme_name.ToString();
        for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
        if (name.empty() || !g_ascii_isalpha(name[0])) return false;
        for (char c : name)
            if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
        static const std::set<std::string> kWebKitOwn = {"http", "https", "file", "data",       "about",
                                                         "blob", "ws",    "wss",  "javascript", "ftp"};
        if (kWebKitOwn.count(name)) return false;
        for (const CustomScheme& s : state().schemes)
            if (s.name == name) return false;
        state().schemes.push_back(
            {name, is_standard, is_local, is_display_isolated, is_secure, is_cors_enabled, is_csp_bypassing});
        return true;
    }
};

// The process's own argv, for a CefMainArgs that carries none.
std::vector<std::string> ownArguments() {
    std::vector<std::string> args;
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    for (std::string arg; std::getline(file, arg, '\0');) args.push_back(arg);
    return args;
}

CefRefPtr<CefCommandLine> commandLineOf(const CefMainArgs& args) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    if (args.argc > 0 && args.argv) {
        line->InitFromArgv(args.argc, args.argv);
        return line;
    }
    const std::vector<std::string> own = ownArguments();
    std::vector<const char*> argv;
    for (const std::string& a : own) argv.push_back(a.c_str());
    line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    return line;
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

bool initialised() { return state().initialised; }
WebKitWebContext* webContext() { return state().context; }
WebKitSettings* viewSettings() { return state().settings; }
CefRefPtr<CefCommandLine> commandLine() { return state().commandLine; }
CefString subprocessPath() { return state().subprocessPath; }

bool isCustomScheme(const std::string& scheme) {
    for (const CustomScheme& s : state().schemes)
        if (s.name == scheme) return true;
    return false;
}

void log(cef_log_severity_t severity, const std::string& text) {
    const int least = g_logSeverity.load();
    if (least == LOGSEVERITY_DISABLE || static_cast<int>(severity) < least) return;
    static const char* kNames[] = {"", "VERBOSE", "INFO", "WARNING", "ERROR"};
    const char* name = severity >= 1 && severity <= 4 ? kNames[severity] : "";
    OutputDebugStringA(("[runtime " + std::string(name) + "] " + text).c_str());
}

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
}  // namespace plat::cef

using plat::cef::BrowserView;
using plat::cef::state;

CefSettings::~CefSettings() {
    for (cef_string_t* s :
         {&browser_subprocess_path, &cache_path, &user_agent, &product_version, &locale, &log_file})
        cef_string_utf16_clear(s);
}

CefRefPtr<CefLoadHandler> CefRenderProcessHandler::GetLoadHandler() { return nullptr; }

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp>, void*) {
    CefRefPtr<CefCommandLine> line = plat::cef::commandLineOf(args);
    if (!line->HasSwitch("type")) return -1;
    std::fprintf(stderr, "%s: \"%s\" processes are WebKit's own; nothing to run here\n",
                 line->GetProgram().ToString().c_str(), line->GetSwitchValue("type").ToString().c_str());
    return 0;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void*) {
    auto& s = state();
    if (s.initialised || settings.size != sizeof(CefSettings)) return false;
    dui::detail::startUp();
    if (!plat::messages::isMainThread() || !dui::detail::hasDisplay()) return false;

    plat::cef::g_logSeverity =
        settings.log_severity == LOGSEVERITY_DEFAULT ? LOGSEVERITY_INFO : settings.log_severity;
    s.subprocessPath = CefString(&settings.browser_subprocess_path);
    s.app = application;
    s.commandLine = settings.command_line_args_disabled ? CefCommandLine::CreateCommandLine()
                                                        : plat::cef::commandLineOf(args);
    if (settings.command_line_args_disabled) {
        const auto own = plat::cef::ownArguments();
        if (!own.empty()) s.commandLine->SetProgram(own.front());
    }
    if (application) application->OnBeforeCommandLineProcessing(CefString(), s.commandLine);
    s.schemes.clear();
    if (application) {
        plat::cef::SchemeRegistrar registrar;
        application->OnRegisterCustomSchemes(&registrar);
    }

    // The UI thread is the main thread from here on.
    auto ui = plat::cef::MainThreadExecutor::create();
    if (!ui) return false;
    plat::cef::setExecutorFactory(TID_UI, [] { return std::shared_ptr<plat::cef::TaskExecutor>(); });
    if (!plat::cef::replaceExecutor(TID_UI, ui)) return false;

    const std::string cachePath = CefString(&settings.cache_path).ToString();
    WebKitWebsiteDataManager* data =
        cachePath.empty() ? webkit_website_data_manager_new_ephemeral()
                          : webkit_website_data_manager_new(
                                "base-data-directory", (cachePath + "/data").c_str(), "base-cache-directory",
                                (cachePath + "/cache").c_str(), nullptr);
    webkit_website_data_manager_set_tls_errors_policy(data, settings.ignore_certificate_errors
                                                                ? WEBKIT_TLS_ERRORS_POLICY_IGNORE
                                                                : WEBKIT_TLS_ERRORS_POLICY_FAIL);
    s.context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!settings.no_sandbox) {
        webkit_web_context_set_sandbox_enabled(s.context, TRUE);
        if (!cachePath.empty()) webkit_web_context_add_path_to_sandbox(s.context, cachePath.c_str(), FALSE);
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
    for (const auto& scheme : s.schemes) {
        webkit_web_context_register_uri_scheme(s.context, scheme.name.c_str(), plat::cef::onSchemeRequest,
                                               nullptr, nullptr);
        if (scheme.local) webkit_security_manager_register_uri_scheme_as_local(security, scheme.name.c_str());
        if (scheme.secure)
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.name.c_str());
        if (scheme.corsEnabled)
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.name.c_str());
        if (scheme.displayIsolated)
            webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.name.c_str());
    }
    g_signal_connect(
        s.context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
            WebKitWebView* view = webkit_download_get_web_view(download);
            CefRefPtr<BrowserView> browser = view ? plat::cef::runtime::browserOf(view) : nullptr;
            if (browser)
                plat::cef::startDownload(browser, download);
            else
                webkit_download_cancel(download);
        }),
        nullptr);

    s.settings = webkit_settings_new();
    const std::string userAgent = CefString(&settings.user_agent).ToString();
    if (!userAgent.empty()) webkit_settings_set_user_agent(s.settings, userAgent.c_str());
    webkit_settings_set_enable_developer_extras(s.settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s.settings, TRUE);
    if (s.commandLine->HasSwitch("disable-gpu"))
        webkit_settings_set_hardware_acceleration_policy(s.settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // WebKit keeps its cookies in memory only: the store's file stays the one cookie file.
    plat::cef::cookies::attach(webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(s.context)));

    s.initialised = true;
    if (application)
        if (CefRefPtr<CefBrowserProcessHandler> handler = application->GetBrowserProcessHandler())
            CefPostTask(TID_UI, CefCreateClosureTask([handler] { handler->OnContextInitialized(); }));
    return true;
}

void CefShutdown() {
    auto& s = state();
    if (s.initialised && plat::messages::isMainThread()) {
        for (const auto& browser : plat::cef::runtime::browsers()) browser->CloseBrowser(true);
        plat::cef::cookies::detach(std::chrono::seconds(5));
        s.initialised = false;
    }
    plat::cef::stopExecutors(false);
}

// ----- windows and browsers -----

void CefWindowInfo::SetAsChild(CefWindowHandle parent, RECT windowRect) {
    parent_window = parent;
    style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;
    x = windowRect.left;
    y = windowRect.top;
    width = windowRect.right - windowRect.left;
    height = windowRect.bottom - windowRect.top;
}

void CefWindowInfo::SetAsPopup(CefWindowHandle parent, const CefString& windowName) {
    parent_window = parent;
    window_name = windowName;
    style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
    x = y = width = height = CW_USEDEFAULT;
}

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings&,
                                   CefRefPtr<CefRequestContext> request_context) {
    if (!plat::cef::runtime::initialised() || !client || !CefCurrentlyOn(TID_UI)) return false;
    BrowserView::Options options;
    options.windowInfo = windowInfo;
    options.client = client;
    options.context = request_context;
    CefRefPtr<BrowserView> browser = BrowserView::create(options);
    if (!browser) return false;
    const std::string first = url.ToString();
    // The first navigation starts after OnAfterCreated, so every callback of the page follows it.
    CefPostTask(TID_UI, CefCreateClosureTask([browser, first] {
                    CefRefPtr<CefClient> c = browser->GetClient();
                    CefRefPtr<CefLifeSpanHandler> lifeSpan = c ? c->GetLifeSpanHandler() : nullptr;
                    if (lifeSpan) lifeSpan->OnAfterCreated(browser.get());
                    if (!first.empty() && !browser->closed()) browser->loadUrl(first);
                }));
    return true;
}
