// The web view tests' recording window, page service, web control and bounded page waits.
#include "WebHarness.h"

#include <fstream>
#include <sstream>

#include "TestPaths.h"
#include "WinDebug.h"
#include "WinUtf.h"

namespace web_test {

// Gives the page tests a window that logs its messages, a scripted page server and a fixture
// around real browsers. SetUp prepares the service host, the windows and the debug capture;
// openControl then puts a control into a child view of the frame and starts a load. The wait
// helpers pump until a condition holds and read the page through script. TearDown closes browsers
// while their windows still exist, then removes windows and registrations.
LRESULT RecordingWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    messages.push_back({message, wParam, lParam});
    return CWindowWnd::HandleMessage(message, wParam, lParam);
}

// A parameter of -1 matches anything, so count(WM_CLOSE) counts each recorded WM_CLOSE, and a
// message whose parameter really is -1 cannot be singled out.
size_t RecordingWindow::count(UINT message, WPARAM wParam, LPARAM lParam) const {
    size_t n = 0;
    for (const Message& m : messages)
        if (m.message == message && (wParam == static_cast<WPARAM>(-1) || m.wParam == wParam) &&
            (lParam == -1 || m.lParam == lParam))
            ++n;
    return n;
}

testsupport::ScriptedReply servePage(const testsupport::RecordedRequest& request) {
    // Only the part after the last slash counts: "/a/b/page.html" serves page.html. Without a
    // slash, npos + 1 wraps to 0 and the whole path is the name.
    std::string name = request.path.substr(request.path.rfind('/') + 1);
    if (name == "file.bin")
        return testsupport::ScriptedReply::text(
            200, "0123456789",
            {"Content-Type: application/octet-stream",
             "Content-Disposition: attachment; filename=\"song list.bin\""});
    std::ifstream file(corvo::testpaths::sourceDir().string() + "/web/tests/pages/" + name, std::ios::binary);
    if (!file) return testsupport::ScriptedReply::text(404, "not here");
    std::stringstream text;
    text << file.rdbuf();
    // The size test keeps compare's start in range: "a.js" compares from index 1, while a bare
    // ".js" is served as HTML.
    const bool script = name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0;
    return testsupport::ScriptedReply::text(
        200, text.str(),
        {script ? "Content-Type: application/javascript" : "Content-Type: text/html; charset=utf-8"});
}

void WebViewTest::SetUp() {
    registerJsModule("testModule", [] { return std::make_shared<TestModuleHandler>(); });
    {
        // The log outlives a single test, so it is emptied here under its lock.
        std::lock_guard guard(moduleLog().mutex);
        moduleLog().methods.clear();
        moduleLog().arguments.clear();
        moduleLog().waiting.clear();
    }
    useServiceHost(service.url(""));
    ASSERT_TRUE(mainWindow.Create(nullptr, L"main", WS_OVERLAPPEDWINDOW, 0, 0, 0, 200, 200));
    ASSERT_TRUE(frame.Create(nullptr, L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 0, 800, 600));
    home.window = mainWindow.GetHWND();
    scope = std::make_unique<HomeScope>(&home);
    plat::debug::startCapture();
}

void WebViewTest::TearDown() {
    cef::testing::dismissMenus();
    cef::testing::closeAllBrowsers();
    plat::messages::pumpPending();
    plat::debug::stopCapture();
    // Each window is destroyed before views.clear() deletes the object behind it. SetUp may have
    // stopped at a failed assertion, hence the handle checks here and below.
    for (const auto& view : views)
        if (view->GetHWND()) DestroyWindow(view->GetHWND());
    views.clear();
    scope.reset();
    if (frame.GetHWND()) DestroyWindow(frame.GetHWND());
    if (mainWindow.GetHWND()) DestroyWindow(mainWindow.GetHWND());
    unregisterJsModule("testModule");
}

std::unique_ptr<CVMusicWebControl> WebViewTest::openControl(const std::string& url, bool singlePage) {
    std::unique_ptr<CVMusicWebControl> control =
        singlePage ? std::make_unique<CVMusicSingleWebController>() : std::make_unique<CVMusicWebControl>();
    auto view = std::make_unique<CVWebView>();
    view->Create(frame.GetHWND(), L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 640, 480);
    control->setHostWindow(view.get());
    control->loadUrl(plat::utf8ToWide(url));
    // The control keeps working with the raw view pointer, so the fixture holds the view until
    // TearDown.
    views.push_back(std::move(view));
    return control;
}

CefRefPtr<CefBrowser> WebViewTest::waitForPage(CVMusicWebControl& control) {
    CefRefPtr<CefBrowser> browser;
    EXPECT_TRUE(cef::testing::pumpUntil([&] {
        browser = control.getBrowser();
        return browser && !browser->IsLoading() && browser->HasDocument();
    }));
    if (browser) {
        EXPECT_TRUE(waitForScript(browser, "typeof bridgeCall", "\"function\""));
    }
    return browser;
}

std::string WebViewTest::script(CefRefPtr<CefBrowser> browser, const std::string& code) {
    // "<failed>" is not valid JSON, so it cannot be mistaken for a value from the page.
    return cef::testing::runScript(browser, code).value_or("<failed>");
}

bool WebViewTest::waitForScript(CefRefPtr<CefBrowser> browser, const std::string& code,
                                const std::string& expected) {
    // Kept outside the predicate so that a timeout reports the last value seen.
    std::string last;
    const bool ok = cef::testing::pumpUntil([&] {
        last = script(browser, code);
        return last == expected;
    });
    EXPECT_EQ(last, expected) << code;
    return ok;
}

bool WebViewTest::waitOffered(const std::string& url) {
    return cef::testing::pumpUntil([&] { return plat::debug::capturedContains("cv OnBeforeBrowse:" + url); });
}

size_t WebViewTest::methodsSeen() {
    std::lock_guard guard(moduleLog().mutex);
    return moduleLog().methods.size();
}

}  // namespace web_test
