// The web control with real pages: the first load creates the browser, the same address does nothing,
// another address navigates the same browser, reload returns to the control's own address, an address
// given while the browser is being created wins; own-address navigations stay, others go to the main
// window; a local-resource request never completes; cookies copied by updateCookie are seen by pages
// (unless HTTP-only) and sent to the web host; an address no browser can load shows the error page.
#include "WebHarness.h"
#include "WinDebug.h"
#include "WinUtf.h"
#include "browser/CookieUpdate.h"

namespace web_test {
namespace {

namespace t = cef::testing;

using WebControl = WebViewTest;

size_t loadsLogged() {
    size_t n = 0;
    for (const std::string& line : plat::debug::captured())
        if (line.rfind("cv load url:", 0) == 0) ++n;
    return n;
}

TEST_F(WebControl, LoadsCreateOnceAndNavigateAfterwards) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    EXPECT_EQ(loadsLogged(), 1u);
    EXPECT_EQ(control->getUrl(), plat::utf8ToWide(service.url("/bridge.html")));
    const size_t requests = service.requestCount();
    control->loadUrl(plat::utf8ToWide(service.url("/bridge.html")));
    plat::messages::pumpPending();
    EXPECT_EQ(service.requestCount(), requests);

    control->loadUrl(plat::utf8ToWide(service.url("/bridge.html?second")));
    EXPECT_TRUE(waitForScript(browser, "location.search", "\"?second\""));
    EXPECT_TRUE(control->getBrowser()->IsSame(browser));
    EXPECT_EQ(loadsLogged(), 1u);

    // The page wanders off inside itself; reload brings back the control's own address.
    script(browser, "history.pushState({}, '', 'bridge.html?wandered'); 0");
    EXPECT_TRUE(waitForScript(browser, "location.search", "\"?wandered\""));
    control->reload();
    EXPECT_TRUE(waitForScript(browser, "location.search", "\"?second\""));
}

// A page whose address the service URL file lacks is empty, or its path without a host, or an id with
// nothing before it: the view shows the error page of a failed load, not a blank, and the log says
// which address. A good address given afterwards loads as usual in the same browser, and an address that
// cannot be loaded given afterwards shows the error page there.
TEST_F(WebControl, AnAddressNoBrowserCanLoadShowsTheErrorPage) {
    const auto shows = [this](CefRefPtr<CefBrowser> browser, const std::string& url) {
        return waitForScript(browser, "document.body ? document.body.textContent : ''",
                             "\"Failed to load URL " + url + " with error net::ERR_INVALID_URL (-300).\"");
    };
    for (const std::string url : {"", "/pc/discover.html", "123"}) {
        SCOPED_TRACE("address \"" + url + "\"");
        plat::debug::startCapture();
        auto control = openControl(url);
        CefRefPtr<CefBrowser> browser;
        ASSERT_TRUE(t::pumpUntil([&] { return (browser = control->getBrowser()) != nullptr; }));
        EXPECT_TRUE(shows(browser, url));
        EXPECT_TRUE(plat::debug::capturedContains("Page failed to load: \"" + url +
                                                  "\" is no address a browser can load"));
        control->loadUrl(plat::utf8ToWide(service.url("/bridge.html")));
        EXPECT_TRUE(waitForScript(browser, "location.pathname", "\"/bridge.html\""));
        control->loadUrl(L"/pc/mycollect.html");
        EXPECT_TRUE(shows(browser, "/pc/mycollect.html"));
        EXPECT_TRUE(control->getBrowser()->IsSame(browser));
    }
}

TEST_F(WebControl, AnAddressGivenWhileTheBrowserIsMadeIsLoadedWhenItExists) {
    auto control = openControl(service.url("/bridge.html?first"));
    EXPECT_FALSE(control->getBrowser());
    control->loadUrl(plat::utf8ToWide(service.url("/bridge.html?latest")));
    CefRefPtr<CefBrowser> browser;
    ASSERT_TRUE(t::pumpUntil([&] {
        browser = control->getBrowser();
        return browser && script(browser, "location.search") == "\"?latest\"";
    }));
    EXPECT_EQ(control->getClientHandler()->browserCount(), 1u);
    EXPECT_EQ(control->getUrl(), plat::utf8ToWide(service.url("/bridge.html?latest")));
}

TEST_F(WebControl, OwnAddressStaysOtherAddressesGoToTheMainWindow) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    home.takeOver = true;
    script(browser, "window.before = true; location.href = '" + service.url("/bridge.html") + "'; 0");
    ASSERT_TRUE(waitOffered(service.url("/bridge.html")));
    // The own address loads in the view: the next navigation starts from the new page, not from the old
    // one the load is about to replace (which would drop it).
    ASSERT_TRUE(waitForScript(
        browser, "String(window.before === undefined && document.readyState === 'complete')", "\"true\""));
    script(browser, "location.href = '" + service.url("/elsewhere.html") + "'; 0");
    ASSERT_TRUE(waitOffered(service.url("/elsewhere.html")));
    std::lock_guard guard(home.mutex);
    EXPECT_EQ(home.handedOver, std::vector<std::string>{service.url("/elsewhere.html")});
}

TEST_F(WebControl, ALocalResourceRequestNeverCompletes) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    script(browser,
           "window.loaded = [];"
           "['webtest://res/a?kind=cv_local_resource', 'bridge.html'].forEach(function (src) {"
           "  var f = document.createElement('iframe'); f.onload = function () { loaded.push(src); };"
           "  f.src = src; document.body.appendChild(f); }); 0");
    // The ordinary frame loads; the local-resource one is still waiting by then (and stays so).
    EXPECT_TRUE(waitForScript(browser, "loaded.join(',')", "\"bridge.html\""));
    script(browser, "location.hash = 'later'; 0");
    EXPECT_TRUE(waitForScript(browser, "location.hash", "\"#later\""));
    EXPECT_EQ(script(browser, "loaded.join(',')"), "\"bridge.html\"");
}

TEST_F(WebControl, CopiedCookiesReachPagesAndTheWebHost) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    EXPECT_TRUE(updateCookie(service.url("/login"), "sid=abc; Path=/"));
    EXPECT_TRUE(updateCookie(service.url("/login"), "token=secret; Path=/; HttpOnly"));
    ASSERT_TRUE(t::pumpUntil([] { return t::cookiesSettled(); }));
    EXPECT_TRUE(waitForScript(browser, "document.cookie", "\"sid=abc\""));
    control->loadUrl(plat::utf8ToWide(service.url("/bridge.html?again")));
    EXPECT_TRUE(waitForScript(browser, "location.search", "\"?again\""));
    bool sent = false;
    for (const auto& request : service.requests())
        if (request.query == "again") {
            const std::string cookie = request.header("Cookie");
            sent = cookie.find("sid=abc") != std::string::npos &&
                   cookie.find("token=secret") != std::string::npos;
        }
    EXPECT_TRUE(sent);
}

}  // namespace
}  // namespace web_test
