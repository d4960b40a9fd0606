// The runtime's one start in the web views' display suite, with the test scheme "webtest" registered so
// that the local-resource handler can be seen on a scheme the runtime hands to the client.
#include <gtest/gtest.h>

#include "CVThreadPool.h"
#include "CefApp.h"
#include "CefTesting.h"
#include "TempDir.h"

namespace {

class TestApp : public CefApp {
public:
    void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> line) override {
        line->AppendSwitch("--disable-gpu");
    }
    void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override {
        registrar->AddCustomScheme("webtest", true, true, false, true, true, false);
    }
    IMPLEMENT_REFCOUNTING(TestApp);
};

class WebEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        CefRefPtr<TestApp> app = new TestApp;
        CefSettings settings;
        settings.no_sandbox = 1;
        settings.multi_threaded_message_loop = 1;
        const std::string userAgent = "ZenApp(CV-PC/7.2.6)";
        cef_string_utf8_to_utf16(userAgent.data(), userAgent.size(), &settings.user_agent);
        static testsupport::TempDir cache;
        const std::string cachePath = (cache / "cef_cache").string();
        cef_string_utf8_to_utf16(cachePath.data(), cachePath.size(), &settings.cache_path);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app.get(), nullptr));
        CVThreadPool::GetInstance()->initMainThread(nullptr);
    }
    void TearDown() override {
        cef::testing::closeAllBrowsers();
        CefShutdown();
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new WebEnvironment);

}  // namespace
