// The runtime's one start in the browser suites' process, with what that start answered kept for the
// start tests; its shutdown ends WebKit's processes.
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "BrowserFixture.h"
#include "CefRuntimeHooks.h"
#include "TempDir.h"

namespace cef_test {

namespace {

// WebKit's processes this process started that still run (not ended, nor ended and not yet reaped).
std::vector<pid_t> runningWebKitProcesses() {
    std::vector<pid_t> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
        const std::string command = line.substr(open + 1, close - open - 1);
        const char state = line[close + 2];
        const long parent = std::atol(line.c_str() + close + 4);
        if (parent == getpid() && command.rfind("WebKit", 0) == 0 && state != 'Z' && state != 'X')
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

class TestApp : public CefApp {
public:
    void OnBeforeCommandLineProcessing(const CefString& processType,
                                       CefRefPtr<CefCommandLine> line) override {
        if (processType.empty()) ++startRecord().commandLineCalls;
        line->AppendSwitch("--disable-gpu");
    }
    void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override {
        registrar->AddCustomScheme(kScheme, true, true, false, true, true, false);
        startRecord().webKitSchemeRefused = !registrar->AddCustomScheme("https", true, true, false);
        startRecord().ownSchemeTwiceRefused = !registrar->AddCustomScheme(kScheme, true, true, false);
    }
    IMPLEMENT_REFCOUNTING(TestApp);
};

class BrowserEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        CefRefPtr<TestApp> app = new TestApp;
        {
            CefSettings foreign;
            foreign.size = 204;
            startRecord().foreignSizeRefused = !CefInitialize(CefMainArgs(), foreign, app.get(), nullptr);
        }
        CefSettings settings;
        settings.no_sandbox = 1;
        settings.multi_threaded_message_loop = 1;
        settings.log_severity = LOGSEVERITY_INFO;
        const std::string userAgent = "ZenApp(CV-PC/7.2.6)";
        cef_string_utf8_to_utf16(userAgent.data(), userAgent.size(), &settings.user_agent);
        static testsupport::TempDir cache;
        startRecord().cachePath = (cache / "cef_cache").string();
        cef_string_utf8_to_utf16(startRecord().cachePath.data(), startRecord().cachePath.size(),
                                 &settings.cache_path);
        plat::cef::PageLimits limits;
        limits.processMemoryMb = kPageMemoryBoundMb;
        limits.memoryPollSeconds = 0.5;
        plat::cef::setPageLimits(limits);
        // WebKit's library logs some of its complaints without a domain of its own.
        auto keep = [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
            static std::mutex guard;
            std::lock_guard lock(guard);
            complaints_.emplace_back(message != nullptr ? message : "");
        };
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
        webKitHandler_ = g_log_set_handler("WebKit", levels, keep, nullptr);
        plainHandler_ = g_log_set_handler(nullptr, levels, keep, nullptr);
        objectHandler_ = g_log_set_handler("GLib-GObject", levels, keep, nullptr);
        startRecord().initialised = CefInitialize(CefMainArgs(), settings, app.get(), nullptr);
        startRecord().secondRefused = !CefInitialize(CefMainArgs(), settings, app.get(), nullptr);
    }
    void TearDown() override {
        cef::testing::closeAllBrowsers();
        const std::vector<pid_t> helpers = runningWebKitProcesses();
        EXPECT_FALSE(helpers.empty()) << "the suite's pages ran in WebKit's processes";
        if (startRecord().helpersDeafAtShutdown)
            for (const pid_t helper : helpers) ::kill(helper, SIGSTOP);
        const auto start = std::chrono::steady_clock::now();
        CefShutdown();
        // Nothing of WebKit is left to write into the cache folder, which goes when the process ends: a
        // process that did not end by itself soon after the shutdown (busy with a hostile reply's
        // transfer, or stopped) was ended by it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        EXPECT_EQ(runningWebKitProcesses(), std::vector<pid_t>{});
        g_log_remove_handler("WebKit", webKitHandler_);
        g_log_remove_handler(nullptr, plainHandler_);
        g_log_remove_handler("GLib-GObject", objectHandler_);
        // WebKit took every setting the runtime gave it (the memory bound's thresholds among them) and
        // found nothing else to complain of.
        EXPECT_EQ(complaints_, std::vector<std::string>{});
    }

private:
    static inline std::vector<std::string> complaints_;
    guint webKitHandler_ = 0;
    guint plainHandler_ = 0;
    guint objectHandler_ = 0;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

}  // namespace

StartRecord& startRecord() {
    static StartRecord record;
    return record;
}

CefRefPtr<CefResourceHandler> servePages(CefRefPtr<CefRequest> request) {
    const std::string url = request->GetURL().ToString();
    const std::string prefix = pageUrl("");
    if (url.compare(0, prefix.size(), prefix) != 0) return nullptr;
    std::string name = url.substr(prefix.size());
    if (const size_t q = name.find_first_of("?#"); q != std::string::npos) name.erase(q);
    if (name.rfind("stall/", 0) == 0) {
        Script stall;
        stall.stall = true;
        return new ScriptedResource(stall);
    }
    if (readPage(name).empty()) return nullptr;
    return pageResource(name);
}

}  // namespace cef_test
