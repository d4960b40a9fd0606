// Web pages of the page area with real browsers: the offline address while the machine has no
// connection and the address once it is back; a reset makes a new browser; torn-down host windows leave
// the page area at once and are all gone once their browsers have closed.
#include "WebHarness.h"
#include "WinInternet.h"
#include "WinUtf.h"
#include "browser/CVWebControl.h"
#include "views/WebViewController.h"

namespace web_test {
namespace {

namespace t = cef::testing;

class WebPages : public WebViewTest {
protected:
    void TearDown() override {
        plat::internet::setConnectedForTests(std::nullopt);
        WebViewTest::TearDown();
    }
    // The page's browser once it shows the address.
    CefRefPtr<CefBrowser> waitForAddress(WebViewController& page, const std::string& url) {
        CefRefPtr<CefBrowser> browser;
        EXPECT_TRUE(t::pumpUntil([&] {
            browser = page.getWebControl() ? page.getWebControl()->getBrowser() : nullptr;
            return browser && !browser->IsLoading() && script(browser, "location.href") == "\"" + url + "\"";
        })) << url;
        return browser;
    }
    CVViewController::Params params(const std::string& url, bool reset = false) {
        CVViewController::Params p{{L"url", plat::utf8ToWide(url)}};
        if (reset) p[L"reset"] = L"1";
        return p;
    }
};

TEST_F(WebPages, OfflineAddressUntilTheConnectionReturns) {
    WebViewController page;
    auto p = params(service.url("/bridge.html?online"));
    p[L"local_url"] = plat::utf8ToWide(service.url("/bridge.html?offline"));
    page.setParams(p);
    page.create(frame.GetHWND(), 0, 0, 640, 480);
    plat::internet::setConnectedForTests(false);
    page.show();
    CefRefPtr<CefBrowser> browser = waitForAddress(page, service.url("/bridge.html?offline"));
    plat::internet::setConnectedForTests(true);
    page.show();
    CefRefPtr<CefBrowser> again = waitForAddress(page, service.url("/bridge.html?online"));
    ASSERT_TRUE(browser && again);
    EXPECT_TRUE(again->IsSame(browser));
    EXPECT_EQ(page.getUrl(), plat::utf8ToWide(service.url("/bridge.html?online")));
}

TEST_F(WebPages, AResetMakesANewBrowserAndTheOldWindowLeavesAtOnce) {
    WebViewController page;
    page.setParams(params(service.url("/bridge.html")));
    page.create(frame.GetHWND(), 0, 0, 640, 480);
    page.show();
    CefRefPtr<CefBrowser> first = waitForAddress(page, service.url("/bridge.html"));
    ASSERT_TRUE(first);
    HWND oldHost = page.getHostWindow()->GetHWND();
    page.setParams(params(service.url("/bridge.html"), true));
    EXPECT_FALSE(page.getWebControl());
    EXPECT_FALSE(page.getHostWindow());
    EXPECT_TRUE(!IsWindow(oldHost) || (GetParent(oldHost) == nullptr && !IsWindowVisible(oldHost)));
    page.create(frame.GetHWND(), 0, 0, 640, 480);
    page.show();
    CefRefPtr<CefBrowser> second = waitForAddress(page, service.url("/bridge.html"));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->IsSame(first));
    // The same address without a reset keeps the browser.
    page.setParams(params(service.url("/bridge.html")));
    EXPECT_TRUE(page.getWebControl());
}

TEST_F(WebPages, TenResetsLeaveNoHostWindowBehind) {
    {
        WebViewController page;
        for (int i = 0; i < 10; ++i) {
            const std::string url = service.url("/bridge.html?n=" + std::to_string(i));
            page.setParams(params(url, true));
            page.create(frame.GetHWND(), 0, 0, 640, 480);
            page.show();
            page.move(0, 0, 600, 400);
            ASSERT_TRUE(waitForAddress(page, url));
        }
        EXPECT_TRUE(t::pumpUntil([] { return plat::messages::windowCount(L"CVWebView") == 1; }));
    }
    EXPECT_TRUE(t::pumpUntil([] { return plat::messages::windowCount(L"CVWebView") == 0; }));
}

}  // namespace
}  // namespace web_test
