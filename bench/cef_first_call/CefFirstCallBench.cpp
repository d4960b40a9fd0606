// The time from loading a local-scheme page to its first bridge call (a navigation to a bridge-scheme URL)
// reaching the program: through the runtime (LoadURL, the resource handler on IO, OnBeforeBrowse) and
// through raw WebKitGTK (load_uri, a URI-scheme handler answering on the main thread, decide-policy).
// Both load the same bytes in views of the same size in the same process; each side's first (cold) load
// starts its web process and is printed apart, then the median of 20 warm loads of each is compared.
#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "CefApp.h"
#include "CefBrowser.h"
#include "CefClient.h"
#include "CefTask.h"
#include "RatioReporter.h"
#include "WinMessages.h"

namespace {

using Clock = std::chrono::steady_clock;

// The page: it calls the program as soon as its script runs.
const std::string kPage =
    "<!doctype html><html><head><title>bench</title><script>location.href = "
    "'raraduri://bench/first?ticket=' + "
    "location.search.substring(1);</script></head><body>page</body></html>";

// Compares the nine characters of the scheme with its colon, whatever follows them. A null URL is
// no bridge call.
bool isBridge(const char* url) { return url && std::strncmp(url, "raraduri:", 9) == 0; }

// Both sides wait through this one loop, so its overhead falls on each alike. The load functions
// take false to mean that the call did not come within 60 seconds.
bool pump(const std::function<bool()>& done) {
    return plat::messages::pumpUntil(done, std::chrono::seconds(60));
}

// ----- through the runtime -----

class PageResource : public CefResourceHandler {
public:
    bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override {
        // The page is already in memory, so the headers can be asked for at once. Returning true
        // claims the request.
        callback->Continue();
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
        response->SetStatus(200);
        response->SetMimeType("text/html");
        length = static_cast<int64_t>(kPage.size());
    }
    bool ReadResponse(void* data, int wanted, int& read, CefRefPtr<CefCallback>) override {
        // Copies the smaller of what is left and what is wanted. With a buffer larger than the
        // page, the first call delivers all of it and the next finds 0 bytes left and returns
        // false, which ends the response. `offset_` never passes the page's size, so the
        // subtraction cannot wrap.
        read = static_cast<int>(std::min(kPage.size() - offset_, static_cast<size_t>(wanted)));
        if (read == 0) return false;
        std::memcpy(data, kPage.data() + offset_, static_cast<size_t>(read));
        offset_ += static_cast<size_t>(read);
        return true;
    }
    void Cancel() override {}

private:
    // Starts at 0 for each request, since GetResourceHandler makes a new handler every time.
    size_t offset_ = 0;
    IMPLEMENT_REFCOUNTING(PageResource);
};

// One object serves as client and as both handlers, all under one reference count. Its `calls`
// counter is how OnBeforeBrowse tells the waiting runtimeLoad that the page has called.
class BenchClient : public CefClient, public CefLifeSpanHandler, public CefRequestHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
    bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                        bool) override {
        // The page's own load passes through with false. The bridge navigation is counted and then
        // cancelled with true, so nothing has to answer that scheme.
        if (!isBridge(request->GetURL().c_str())) return false;
        ++calls;
        return true;
    }
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                     CefRefPtr<CefRequest>) override {
        // Whatever the URL, the answer is the same page. This runs on the IO thread and touches no
        // state of the client.
        return new PageResource;
    }
    CefRefPtr<CefBrowser> browser;
    int calls = 0;
    IMPLEMENT_REFCOUNTING(BenchClient);
};

class BenchApp : public CefApp {
public:
    void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override {
        // The flags make the scheme standard, local, not display-isolated, secure and
        // CORS-enabled. makeRawView gives "rawpage" the same local, secure and CORS traits, so
        // both pages load under like rules.
        registrar->AddCustomScheme("benchpage", true, true, false, true, true);
    }
    IMPLEMENT_REFCOUNTING(BenchApp);
};

CefRefPtr<BenchClient> g_client;
// Shared by both sides, so no query repeats within a run: the cold loads take 1 and 2, the warm
// ones continue from 3.
int g_load = 0;

double runtimeLoad() {
    // The wait is for a count above this one, so calls from earlier loads cannot end it.
    const int before = g_client->calls;
    const std::string url = "benchpage://pages/index.html?" + std::to_string(++g_load);
    // The clock starts after the URL is built and stops once the message loop has seen the call. A
    // timeout gives -1, which the benchmarks turn into an error.
    const auto start = Clock::now();
    g_client->browser->GetMainFrame()->LoadURL(url);
    if (!pump([&] { return g_client->calls > before; })) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ----- raw WebKitGTK -----

WebKitWebView* g_raw = nullptr;
int g_rawCalls = 0;

void serveRaw(WebKitURISchemeRequest* request, gpointer) {
    // The stream borrows the page's bytes without copying or freeing them, which holds because
    // `kPage` lives as long as the process.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(kPage.data(), static_cast<gssize>(kPage.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(kPage.size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "text/html");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request and the response hold references of their own by now, so the local ones are
    // dropped.
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean rawPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // The signal also reports new-window and response decisions. The cast below is valid only for
    // navigation actions, so the others are left to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (!isBridge(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
    ++g_rawCalls;
    // Cancels the navigation, and TRUE tells WebKit that the decision is made: the counterpart of
    // OnBeforeBrowse returning true.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void makeRawView() {
    // An ephemeral context writes nothing to disk, so no cache from an earlier run can shorten a
    // load.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "rawpage", serveRaw, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_local(security, "rawpage");
    webkit_security_manager_register_uri_scheme_as_secure(security, "rawpage");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "rawpage");
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The context can be set only while the view is constructed, hence g_object_new with
    // properties.
    g_raw = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_signal_connect(g_raw, "decide-policy", G_CALLBACK(rawPolicy), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Must match the size given to the runtime's window in main, or the two sides would lay out
    // different views.
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_raw));
    gtk_widget_show_all(window);
}

// Keeps the same steps as runtimeLoad, so that the two times cover the same span.
double rawLoad() {
    const int before = g_rawCalls;
    const std::string url = "rawpage://pages/index.html?" + std::to_string(++g_load);
    const auto start = Clock::now();
    webkit_web_view_load_uri(g_raw, url.c_str());
    if (!pump([&] { return g_rawCalls > before; })) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A cold load that timed out stays at -1 and is printed as -1000.0 ms.
double g_coldRuntime = -1, g_coldRaw = -1;

void BM_Runtime(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = runtimeLoad();
        if (seconds < 0) {
            state.SkipWithError("the bridge call never came");
            return;
        }
        // Hands over the measured seconds; with manual time, this is the only figure the library
        // uses.
        state.SetIterationTime(seconds);
    }
}

void BM_RawWebKit(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = rawLoad();
        if (seconds < 0) {
            state.SkipWithError("the navigation never came");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// One load per repetition makes the median one of 20 single loads. Twenty iterations in one
// repetition would give only their mean.
BENCHMARK(BM_Runtime)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
// Keep these settings equal to those above, or the two medians would rest on different samples.
BENCHMARK(BM_RawWebKit)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    CefRefPtr<BenchApp> app = new BenchApp;
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.log_severity = LOGSEVERITY_ERROR;
    if (!CefInitialize(CefMainArgs(argc, argv), settings, app.get(), nullptr)) {
        std::fprintf(stderr, "cef_first_call: the runtime needs a display (run under xvfb-run)\n");
        return 1;
    }
    g_client = new BenchClient;
    CefWindowInfo info;
    info.SetAsPopup(nullptr, "bench");
    info.width = 800;
    info.height = 600;
    CefBrowserHost::CreateBrowser(info, g_client.get(), "", CefBrowserSettings(), nullptr);
    // The browser is ready only when OnAfterCreated has stored it, and runtimeLoad dereferences
    // it, so the first load has to wait for that.
    pump([] { return g_client->browser.get() != nullptr; });
    makeRawView();
    // Each side's first load starts its web process: timed once, apart.
    g_coldRuntime = runtimeLoad();
    g_coldRaw = rawLoad();
    std::printf("cold load: runtime %.1f ms, raw WebKitGTK %.1f ms\n", g_coldRuntime * 1000,
                g_coldRaw * 1000);
    // The names must spell out the registered iterations, repetitions and manual time exactly, as
    // results are found by name.
    const int code = corvo_bench::runBenchmarks(
        argc, argv,
        {{"first bridge call, runtime / raw WebKitGTK", "BM_Runtime/iterations:1/repeats:20/manual_time",
          "BM_RawWebKit/iterations:1/repeats:20/manual_time", corvo_bench::Clock::real, 1.25}});
    g_client->browser->GetHost()->CloseBrowser(true);
    // The runtime requires its objects to be released before CefShutdown, so this reference is
    // dropped first.
    g_client->browser = nullptr;
    CefShutdown();
    return code;
}
