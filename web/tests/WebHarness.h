// What the web views' display tests share: the test pages served by loopback services (one standing in
// for the web host, one foreign), a main window that records the messages it gets, and a music web
// control inside a CVWebView of a toolkit window, with bounded waits on the page's records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BridgeHarness.h"
#include "CefTesting.h"
#include "LoopbackServer.h"
#include "bridge/CVMusicWebControl.h"

namespace web_test {

// A top-level toolkit window that records every message it receives.
class RecordingWindow : public DuiLib::CWindowWnd {
public:
    const wchar_t* GetWindowClassName() const override { return L"WebTestWindow"; }
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Message> messages;
    size_t count(UINT message, WPARAM wParam = static_cast<WPARAM>(-1), LPARAM lParam = -1) const;
};

// Serves web/tests/pages; other paths answer 404 unless the test sets `extra`.
testsupport::ScriptedReply servePage(const testsupport::RecordedRequest& request);

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A music web control (single page when asked) in a CVWebView inside `frame`, loaded with the URL.
    std::unique_ptr<CVMusicWebControl> openControl(const std::string& url, bool singlePage = false);
    // The control's browser once created and loaded with the bridge page's script.
    CefRefPtr<CefBrowser> waitForPage(CVMusicWebControl& control);
    // The value of a script in the page, as JSON.
    std::string script(CefRefPtr<CefBrowser> browser, const std::string& code);
    bool waitForScript(CefRefPtr<CefBrowser> browser, const std::string& code, const std::string& expected);
    // True once the navigation to the URL was offered to the control.
    bool waitOffered(const std::string& url);
    size_t methodsSeen();

    testsupport::LoopbackServer service{&servePage};
    testsupport::LoopbackServer foreign{&servePage};
    RecordingHome home;
    std::unique_ptr<HomeScope> scope;
    RecordingWindow mainWindow;
    RecordingWindow frame;
    std::vector<std::unique_ptr<CVWebView>> views;
};

}  // namespace web_test
