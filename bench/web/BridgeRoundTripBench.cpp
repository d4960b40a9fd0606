// The round trip of the script bridge: one script turn issues 200 calls, each from a fresh hidden
// iframe, to a module that replies at once; timed until the page holds every reply (the page then makes
// one last call, "done", that each side catches). Ours: a music web control in a CVWebView, the bridge's
// routing, the posted dispatch, the reply script through the runtime. The reference: a raw WebKitGTK
// view of the same size loading the same page bytes from the same loopback service, catching each
// navigation in decide-policy and answering with the same reply text through
// webkit_web_view_evaluate_javascript. Each side gets one untimed warm-up run; the median of 10 runs of
// each is compared.
#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "CVThreadPool.h"
#include "CefApp.h"
#include "LoopbackServer.h"
#include "RatioReporter.h"
#include "UrlCodec.h"
#include "UrlManager.h"
#include "UrlParser.h"
#include "WinMessages.h"
#include "WinUtf.h"
#include "bridge/BridgeScripts.h"
#include "bridge/CVMusicJsHandler.h"
#include "bridge/CVMusicWebControl.h"
#include "bridge/JsModules.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both sides issue this many calls in a run. The benchmark's label in main spells out 200, so the
// two change together.
constexpr int kCalls = 200;

// run() sets expected before it adds the first frame: the first run waits for 0 + 200 = 200
// replies, the next for 400. Only success replies count, and the one that reaches expected adds
// the benchDone frame, so a run signals its end once. An error reply leaves the count short, and
// the run then lasts until pump gives up.
const std::string kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bench</title><script>
window.RaRaduri = {
    replies: 0,
    _handleSuccessMessageFromNative: function (head, data) {
        if (++this.replies === window.expected) {
            var f = document.createElement('iframe');
            f.style.display = 'none';
            f.src = 'raraduri://benchDone/done?ticket=0';
            document.body.appendChild(f);
        }
    },
    _handleErrorMessageFromNative: function () {},
    fireEvent: function () {}
};
var ticket = 0;
function run(count) {
    window.expected = RaRaduri.replies + count;
    for (var i = 0; i < count; ++i) {
        var f = document.createElement('iframe');
        f.style.display = 'none';
        f.src = 'raraduri://benchEcho/echo?ticket=' + (++ticket) + '&value=' + encodeURIComponent('text ' + i);
        document.body.appendChild(f);
    }
    // The frames of earlier runs go, so every run starts from the same page.
    return 0;
}
function clear() {
    var frames = document.getElementsByTagName('iframe');
    while (frames.length) frames[0].parentNode.removeChild(frames[0]);
    return 0;
}
</script></head><body>bench</body></html>)";

// The reply both sides send: the call's arguments as a JSON object, keys sorted.
std::string replyJson(const std::map<std::string, std::string>& arguments) {
    // The brace alone makes the size 1, so the comma is left out before the first pair only. Keys
    // and values go in unescaped, which suits the page's plain values: ticket 1 with value "text
    // 0" gives {"ticket":"1","value":"text 0"}.
    std::string json = "{";
    for (const auto& [key, value] : arguments) {
        if (json.size() > 1) json += ",";
        json += "\"" + key + "\":\"" + value + "\"";
    }
    return json + "}";
}

// ----- ours -----

int g_dones = 0;

class EchoHandler : public CVMusicJsHandler {
public:
    void dispatch(const std::string&, JsArguments arguments) override {
        // The copy into a std::map puts the keys in order, as replyJson needs for both sides to
        // send the same text.
        replySuccess(replyJson(std::map<std::string, std::string>(arguments.begin(), arguments.end())));
    }
};

class DoneHandler : public CVMusicJsHandler {
public:
    // Counts the end of a run and sends no reply. A reply here would raise the page's count too,
    // and could end the next run one echo early.
    void dispatch(const std::string&, JsArguments) override { ++g_dones; }
};

class HostWindow : public DuiLib::CWindowWnd {
public:
    const wchar_t* GetWindowClassName() const override { return L"BenchHost"; }
};

// Held by pointer because main creates it after CefInitialize and destroys it before CefShutdown,
// which a plain global could not do.
std::unique_ptr<CVMusicWebControl> g_control;
HostWindow g_frame;
CVWebView g_view;

bool pump(const std::function<bool()>& done) {
    return plat::messages::pumpUntil(done, std::chrono::seconds(60));
}

// Returns the seconds from issuing the script until DoneHandler has run, or -1 when that does not
// happen in time. g_dones keeps growing over the runs, so the wait is for a value above the one
// read at the start, not for a fixed number.
double oursRun() {
    CefRefPtr<CefBrowser> browser = g_control->getBrowser();
    const int before = g_dones;
    const auto start = Clock::now();
    browser->GetMainFrame()->ExecuteJavaScript("run(" + std::to_string(kCalls) + ")", "", 0);
    if (!pump([&] { return g_dones > before; })) return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Sent after the clock is read, so removing the run's 201 frames (200 echoes and the done
    // call) is not timed.
    browser->GetMainFrame()->ExecuteJavaScript("clear()", "", 0);
    return seconds;
}

// ----- raw WebKitGTK -----

WebKitWebView* g_raw = nullptr;
// Counterpart of g_dones: rawPolicy raises it and rawRun compares it with its value at the start.
int g_rawDones = 0;
bool g_rawLoaded = false;

// Plays the part of the bridge's routing and handlers on the raw side. FALSE leaves a decision to
// WebKit's default handling, so the page itself loads; TRUE says the decision was made here.
gboolean rawPolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || std::strncmp(uri, "raraduri:", 9) != 0) return FALSE;
    // The address only carries a call, so the navigation is dropped before the frame tries to load
    // it.
    webkit_policy_decision_ignore(decision);
    std::unique_ptr<UrlParser> url(parseUrl(uri));
    // Counted and left unanswered, as DoneHandler does.
    if (url->host == "benchDone") {
        ++g_rawDones;
        return TRUE;
    }
    std::map<std::string, std::string> arguments;
    parseQueryToMap(arguments, url->query, false);
    // Values are decoded after the query has been split, so an encoded & or = inside one cannot
    // break it apart: value=text%205 becomes "text 5".
    for (auto& [key, value] : arguments) value = urlDecode(value);
    const std::string script = successScript(arguments["ticket"], replyJson(arguments));
    // No completion callback is passed, since the page's own done call shows when the replies have
    // run.
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return TRUE;
}

void rawLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) g_rawLoaded = true;
}

// The ephemeral context keeps no website data on disk. Both signals are connected before the load
// starts, so neither the first policy decision nor the end of the load is missed.
void makeRawView(const std::string& url) {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_raw = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_signal_connect(g_raw, "decide-policy", G_CALLBACK(rawPolicy), nullptr);
    g_signal_connect(g_raw, "load-changed", G_CALLBACK(rawLoadChanged), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_raw));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(g_raw, url.c_str());
}

void evaluate(const std::string& code) {
    webkit_web_view_evaluate_javascript(g_raw, code.data(), static_cast<gssize>(code.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// Takes the same steps as oursRun, with the clock started and stopped at the same points, so that
// the two figures can be compared.
double rawRun() {
    const int before = g_rawDones;
    const auto start = Clock::now();
    evaluate("run(" + std::to_string(kCalls) + ")");
    if (!pump([&] { return g_rawDones > before; })) return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    evaluate("clear()");
    return seconds;
}

void BM_Bridge(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = oursRun();
        if (seconds < 0) {
            state.SkipWithError("the page never had every reply");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_RawWebKit(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = rawRun();
        if (seconds < 0) {
            state.SkipWithError("the page never had every reply");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// One iteration is one whole run of 200 calls; ten repetitions give the ten timings the median is
// taken from. These settings form part of the benchmark's name, which main repeats in full, so a
// change here needs the same change there.
BENCHMARK(BM_Bridge)->UseManualTime()->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_RawWebKit)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

class BenchApp : public CefApp {
    IMPLEMENT_REFCOUNTING(BenchApp);
};

}  // namespace

int main(int argc, char** argv) {
    CefRefPtr<BenchApp> app = new BenchApp;
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    settings.log_severity = LOGSEVERITY_ERROR;
    if (!CefInitialize(CefMainArgs(argc, argv), settings, app.get(), nullptr)) {
        std::fprintf(stderr, "web_bridge_round_trip: the runtime needs a display (run under xvfb-run)\n");
        return 1;
    }
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    // The request is ignored: whatever path is asked for, both views get the same bytes.
    testsupport::LoopbackServer service([](const testsupport::RecordedRequest&) {
        return testsupport::ScriptedReply::text(200, kPage, {"Content-Type: text/html; charset=utf-8"});
    });
    // The loopback service stands in for the web host, so its pages may use the bridge.
    {
        const std::string file = "/tmp/web_bridge_round_trip_urls.json";
        std::FILE* out = std::fopen(file.c_str(), "w");
        std::fprintf(out, "{\"hosts\":[{\"name\":\"bench\",\"host\":\"%s\"}],\"urls\":[]}",
                     service.url("").c_str());
        std::fclose(out);
        UrlManager::GetInstance()->load(plat::utf8ToWide(file));
        // Must name the entry written to the file above, and so comes after the load.
        UrlManager::GetInstance()->setCurrentHost("bench");
        std::remove(file.c_str());
    }
    // The registered names are the host parts of the page's raraduri: addresses.
    registerJsModule("benchEcho", [] { return std::make_shared<EchoHandler>(); });
    registerJsModule("benchDone", [] { return std::make_shared<DoneHandler>(); });
    const std::string url = service.url("/bench.html");

    g_frame.Create(nullptr, L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 0, 640, 480);
    g_view.Create(g_frame.GetHWND(), L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 640, 480);
    g_control = std::make_unique<CVMusicWebControl>();
    g_control->setHostWindow(&g_view);
    g_control->loadUrl(plat::utf8ToWide(url));
    // Not loading is not enough by itself, as it could also hold before the load has begun; the
    // document must be there too, or run() might not exist yet.
    pump([] {
        CefRefPtr<CefBrowser> b = g_control->getBrowser();
        return b && !b->IsLoading() && b->HasDocument();
    });
    makeRawView(url);
    pump([] { return g_rawLoaded; });
    // Warm-up: one untimed run each.
    const double warmOurs = oursRun();
    const double warmRaw = rawRun();
    // A warm-up that ran out of time returns -1 and shows here as -1000.0 ms.
    std::printf("warm-up: bridge %.1f ms, raw WebKitGTK %.1f ms\n", warmOurs * 1000, warmRaw * 1000);
    const int code = corvo_bench::runBenchmarks(
        argc, argv,
        {{"200 bridge calls answered, bridge / raw WebKitGTK",
          "BM_Bridge/iterations:1/repeats:10/manual_time", "BM_RawWebKit/iterations:1/repeats:10/manual_time",
          corvo_bench::Clock::real, 1.3}});
    // The browser closes asynchronously, so messages are pumped until the control has let go of
    // it. Only then is the control destroyed and the runtime shut down, which CEF requires to
    // happen after browser references are released.
    g_control->detach();
    g_control->closeBrowser();
    pump([] { return !g_control->getBrowser(); });
    g_control.reset();
    CefShutdown();
    return code;
}
