// The bridge behind the runtime's gate, with real pages: a service page's every call form is answered,
// while a frame of another origin inside it (and its children, a guessed or borrowed mark, a click that
// sends the top to a bridge address) reaches no module; document.domain stays fixed in the page. The
// runtime starts once, with the gate set for one loopback service and the web-process half beside the
// helper program.
#include <filesystem>
#include <memory>

#include "CVThreadPool.h"
#include "CefApp.h"
#include "FakeProgramPaths.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "UrlCodec.h"
#include "WebHarness.h"
#include "WinDebug.h"
#include "WinUtf.h"
#include "bridge/TrustedPages.h"

// Last: X's headers define names that GoogleTest's headers use.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace web_test {
namespace {

struct GateServers {
    std::unique_ptr<testsupport::LoopbackServer> service, foreign;
    // The program's resource folder, and a folder elsewhere, each with a copy of the bridge test page.
    std::unique_ptr<testsupport::TempDir> resources, elsewhere;
};

GateServers& servers() {
    static GateServers s;
    return s;
}

// A real click of the X server's pointer at a point of the browser's view.
void clickView(CefRefPtr<CefBrowser> browser, int x, int y) {
    auto* widget = static_cast<GtkWidget*>(cef::testing::viewWidget(browser));
    ASSERT_TRUE(widget && gtk_widget_get_window(widget));
    int left = 0, top = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &left, &top);
    if (!gtk_widget_get_has_window(widget)) {
        GtkAllocation area;
        gtk_widget_get_allocation(widget, &area);
        left += area.x;
        top += area.y;
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XTestFakeMotionEvent(display, -1, left + x, top + y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

class TestApp : public CefApp {
public:
    void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> line) override {
        line->AppendSwitch("--disable-gpu");
    }
    IMPLEMENT_REFCOUNTING(TestApp);
};

class GateEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        servers().service = std::make_unique<testsupport::LoopbackServer>(&servePage);
        servers().foreign = std::make_unique<testsupport::LoopbackServer>(&servePage);
        useServiceHost(servers().service->url(""));
        servers().resources = std::make_unique<testsupport::TempDir>();
        servers().elsewhere = std::make_unique<testsupport::TempDir>();
        for (const auto* folder : {servers().resources.get(), servers().elsewhere.get()})
            for (const char* name : {"bridge.html", "bridge.js"})
                std::filesystem::copy_file(
                    corvo::testpaths::sourceDir().string() + "/web/tests/pages/" + name, *folder / name);
        fakes::FakeProgramPaths paths(L"/nonexistent/CorvoPC", servers().resources->path().string() + "/");
        setProgramPaths(&paths);
        installBridgeGate();
        setProgramPaths(nullptr);
        CefRefPtr<TestApp> app = new TestApp;
        CefSettings settings;
        settings.no_sandbox = 1;
        settings.multi_threaded_message_loop = 1;
        const std::string helper = corvo::testpaths::binaryPath(CORVO_WEB_PROGRAM_REL);
        cef_string_utf8_to_utf16(helper.data(), helper.size(), &settings.browser_subprocess_path);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app.get(), nullptr));
        CVThreadPool::GetInstance()->initMainThread(nullptr);
    }
    void TearDown() override {
        cef::testing::closeAllBrowsers();
        CefShutdown();
        servers() = GateServers{};
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GateEnvironment);

class GatedBridge : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        useServiceHost(servers().service->url(""));
    }

    static std::string servicePage(bool withIntruder) {
        return servers().service->url("/gate.html") +
               (withIntruder ? "?foreign=" + urlEncode(servers().foreign->url("")) : "");
    }

    // The runtime refused a call to the test module's method before any client saw it.
    static bool refused(const std::string& method) {
        return cef::testing::pumpUntil([&] {
            return plat::debug::capturedContains(
                "bridge call refused, not marked for its page: "
                "raraduri://testModule/" +
                method);
        });
    }

    static bool anyArgument(const std::string& key, const std::string& value) {
        std::lock_guard guard(moduleLog().mutex);
        for (const JsArguments& arguments : moduleLog().arguments) {
            const auto it = arguments.find(key);
            if (it != arguments.end() && (value.empty() || it->second == value)) return true;
        }
        return false;
    }
};

TEST_F(GatedBridge, EveryCallFormOfTheServicePageIsAnsweredWithTheAddressItWrote) {
    auto control = openControl(servicePage(false));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    script(browser,
           "bridgeCall('testModule', 'echo', {form: 'property'}); "
           "attributeCall('testModule', 'echo', {form: 'attribute'}); "
           "blankChildCall('testModule', 'echo', {form: 'blankChild'}); "
           "srcdocChildCall('testModule', 'echo', {form: 'srcdocChild'}); "
           "commandCall('testModule', 'echo', {form: 'command'}); 0");
    EXPECT_TRUE(waitForScript(browser,
                              "RaRaduri.successes.map(function (s) { return s.data.form; }).sort().join()",
                              "\"attribute,blankChild,command,property,srcdocChild\""));
    // The module got each call's own arguments: the mark came off before the address was routed.
    EXPECT_EQ(script(browser,
                     "RaRaduri.successes.every(function (s) { "
                     "return Object.keys(s.data).sort().join() === 'form,ticket' && "
                     "s.data.ticket === String(s.ticket); })"),
              "true");
    EXPECT_EQ(methodsSeen(), 5u);
    EXPECT_FALSE(anyArgument("_t", ""));
    EXPECT_EQ(control->bridge()->pendingCount(), 0u);
}

TEST_F(GatedBridge, AForeignFrameInsideTheServicePageReachesNoModule) {
    auto control = openControl(servicePage(true));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    // The intruder could set its own document.domain, but that gave it no way into the page.
    EXPECT_TRUE(waitForScript(browser, "window.intruderReport && window.intruderReport.reached", "false"));
    EXPECT_EQ(script(browser, "window.intruderReport.widened"), "true");
    for (const char* method : {"hidden", "attribute", "blankChild", "srcdocChild", "dataChild", "guessed"})
        EXPECT_TRUE(refused(method)) << method;
    // A click into the intruder (the page's lower half) gives it the user's gesture it needs to send the
    // top elsewhere.
    clickView(browser, 40, 400);
    EXPECT_TRUE(refused("topClick"));
    EXPECT_EQ(script(browser, "location.pathname"), "\"/gate.html\"");
    // The page's own calls still go through, and are all the module ever saw.
    script(browser, "bridgeCall('testModule', 'echo', {form: 'property'})");
    EXPECT_TRUE(waitForScript(browser, "RaRaduri.successes.length", "1"));
    plat::messages::pumpPending();
    EXPECT_EQ(methodsSeen(), 1u);
    EXPECT_FALSE(anyArgument("from", "foreign"));
    EXPECT_EQ(control->bridge()->pendingCount(), 0u);
}

TEST_F(GatedBridge, AnotherPagesMarkOpensNothing) {
    auto first = openControl(servicePage(false));
    CefRefPtr<CefBrowser> firstPage = waitForPage(*first);
    ASSERT_TRUE(firstPage);
    const std::string mark = script(firstPage, "ownMark()");
    ASSERT_EQ(mark.size(), 34u) << mark;  // 32 hexadecimal digits, quoted

    auto second = openControl(servicePage(true));
    CefRefPtr<CefBrowser> secondPage = waitForPage(*second);
    ASSERT_TRUE(secondPage);
    EXPECT_NE(script(secondPage, "ownMark()"), mark);
    ASSERT_TRUE(waitForScript(secondPage, "window.intruderReport && window.intruderReport.reached", "false"));
    script(secondPage, "document.getElementById('intruder').contentWindow.postMessage({mark: " + mark +
                           ", method: 'borrowed'}, '*'); 0");
    EXPECT_TRUE(refused("borrowed"));
    plat::messages::pumpPending();
    EXPECT_EQ(methodsSeen(), 0u);
}

// A call made by navigating the main frame cannot carry a mark (a page's address cannot be wrapped):
// refused, whoever makes it; the service page calls through an iframe instead.
TEST_F(GatedBridge, AMainFrameCallIsRefusedAndDocumentDomainStaysFixed) {
    auto control = openControl(servicePage(false));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    script(browser, "locationCall('raraduri://testModule/mainFrame?ticket=1')");
    EXPECT_TRUE(refused("mainFrame"));
    EXPECT_EQ(script(browser, "location.pathname"), "\"/gate.html\"");
    EXPECT_EQ(script(browser, "widen()"), "\"SecurityError\"");
    EXPECT_EQ(script(browser, "document.domain"), "\"127.0.0.1\"");
    plat::messages::pumpPending();
    EXPECT_EQ(methodsSeen(), 0u);
}

TEST_F(GatedBridge, ALocalPageIsAnsweredAndAFileElsewhereIsNot) {
    home.resourcePath = servers().resources->path().string() + "/";
    auto local = openControl("file://" + (*servers().resources / "bridge.html").string());
    CefRefPtr<CefBrowser> localPage = waitForPage(*local);
    ASSERT_TRUE(localPage);
    script(localPage, "bridgeCall('testModule', 'echo', {form: 'local'})");
    EXPECT_TRUE(waitForScript(localPage, "RaRaduri.successes.length", "1"));

    auto other = openControl("file://" + (*servers().elsewhere / "bridge.html").string());
    CefRefPtr<CefBrowser> otherPage = waitForPage(*other);
    ASSERT_TRUE(otherPage);
    script(otherPage, "bridgeCall('testModule', 'echo', {form: 'elsewhere'})");
    EXPECT_TRUE(refused("echo"));
    plat::messages::pumpPending();
    EXPECT_EQ(methodsSeen(), 1u);
    EXPECT_FALSE(anyArgument("form", "elsewhere"));
}

// A view's later pages are marked as its first: the same page's token after a move between sites.
TEST_F(GatedBridge, TheServicePageIsAnsweredAfterTheViewCameFromAnotherSite) {
    auto control = openControl(servers().foreign->url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    script(browser, "bridgeCall('testModule', 'echo', {form: 'foreign'})");
    EXPECT_TRUE(refused("echo"));
    control->loadUrl(plat::utf8ToWide(servicePage(false)));
    EXPECT_TRUE(
        waitForScript(browser, "location.pathname + ':' + typeof attributeCall", "\"/gate.html:function\""));
    script(browser, "bridgeCall('testModule', 'echo', {form: 'property'})");
    EXPECT_TRUE(waitForScript(browser, "RaRaduri.successes.length", "1"));
    EXPECT_EQ(methodsSeen(), 1u);
    EXPECT_FALSE(anyArgument("form", "foreign"));
}

}  // namespace
}  // namespace web_test
