// What the browser suites share: the runtime started once per process with the test scheme, and a fixture
// whose client serves the pages folder and closes every browser after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CefTesting.h"
#include "TestScheme.h"

namespace cef_test {

struct StartRecord {
    bool foreignSizeRefused = false;
    bool initialised = false;
    bool secondRefused = false;
    int commandLineCalls = 0;
    bool webKitSchemeRefused = false;
    bool ownSchemeTwiceRefused = false;
    // WebKit's data and cache live below it, as the program's do below its cache folder.
    std::string cachePath;
    // Set by a suite: WebKit's processes are stopped (SIGSTOP) before the runtime shuts down, as a
    // process too busy to hear the shutdown would be, and the shutdown must end them itself.
    bool helpersDeafAtShutdown = false;
};
StartRecord& startRecord();

// The memory bound of a web process the suite's runtime starts with (PageLimits), low enough for a test
// to reach it quickly.
inline constexpr unsigned kPageMemoryBoundMb = 512;

// Serves "corvotest://pages/<name>" from the pages folder; "/stall/..." never answers.
CefRefPtr<CefResourceHandler> servePages(CefRefPtr<CefRequest> request);

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startRecord().initialised);
        client = new cef::testing::RecordingClient;
        client->resourceHandler = &servePages;
    }
    void TearDown() override {
        cef::testing::dismissMenus();
        cef::testing::closeAllBrowsers();
        // The records hold the browsers, which hold the client.
        client->created.clear();
        client->closed.clear();
    }
    // A browser on the page, loaded.
    CefRefPtr<CefBrowser> open(const std::string& page, HWND parent = nullptr, RECT rect = {0, 0, 640, 480}) {
        CefRefPtr<CefBrowser> browser = cef::testing::createBrowser(client, pageUrl(page), parent, rect);
        EXPECT_TRUE(browser);
        if (browser) {
            EXPECT_TRUE(cef::testing::waitForLoadEnds(client, client->loadEnds + 1, browser));
        }
        return browser;
    }
    std::string script(CefRefPtr<CefBrowser> browser, const std::string& code) {
        return cef::testing::runScript(browser, code).value_or("<failed>");
    }

    CefRefPtr<cef::testing::RecordingClient> client;
};

}  // namespace cef_test
