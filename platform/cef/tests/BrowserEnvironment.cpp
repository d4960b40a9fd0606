// The runtime's one start in the browser suites' process (WebKit's context lives as long as the
// process), with what that start answered kept for the start tests.
#include "BrowserFixture.h"
#include "TempDir.h"

namespace cef_test {

namespace {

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
        startRecord().initialised = CefInitialize(CefMainArgs(), settings, app.get(), nullptr);
        startRecord().secondRefused = !CefInitialize(CefMainArgs(), settings, app.get(), nullptr);
    }
    void TearDown() override {
        cef::testing::closeAllBrowsers();
        CefShutdown();
    }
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
