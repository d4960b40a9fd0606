// What the display-less bridge tests share: a browser stand-in whose main frame shows a chosen page, a
// recorder in place of the script sender, and a test module whose handlers reply as the method says.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CVThreadPool.h"
#include "CefClient.h"
#include "CorvoHomeDelegate.h"
#include "FakeMainWindow.h"
#include "FakePageNavigator.h"
#include "FakeProgramPaths.h"
#include "Registered.h"
#include "WinMessages.h"
#include "bridge/CVJsBridge.h"
#include "bridge/CVMusicJsHandler.h"
#include "bridge/JsModules.h"
#include "bridge/ScriptSender.h"

namespace web_test {

class PageFrame : public CefFrame {
public:
    explicit PageFrame(std::string url) : url_(std::move(url)) {}
    bool IsValid() override { return true; }
    bool IsMain() override { return true; }
    bool IsFocused() override { return true; }
    CefString GetName() override { return CefString(); }
    int64_t GetIdentifier() override { return 0; }
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    CefString GetURL() override { return url_; }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void LoadURL(const CefString&) override {}
    void LoadString(const CefString&, const CefString&) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}

private:
    std::string url_;
    IMPLEMENT_REFCOUNTING(PageFrame);
};

// A browser that exists only as the page its main frame shows.
class PageBrowser : public CefBrowser {
public:
    explicit PageBrowser(std::string pageUrl) : frame_(new PageFrame(std::move(pageUrl))) {}
    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    bool CanGoBack() override { return false; }
    void GoBack() override {}
    bool CanGoForward() override { return false; }
    void GoForward() override {}
    bool IsLoading() override { return false; }
    void Reload() override {}
    void ReloadIgnoreCache() override {}
    void StopLoad() override {}
    int GetIdentifier() override { return 1; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
    bool IsPopup() override { return false; }
    bool HasDocument() override { return true; }
    CefRefPtr<CefFrame> GetMainFrame() override { return frame_; }

private:
    CefRefPtr<PageFrame> frame_;
    IMPLEMENT_REFCOUNTING(PageBrowser);
};

// Every script the bridge sends, in order, with the browser it was meant for.
class ScriptRecorder {
public:
    struct Sent {
        CefRefPtr<CefBrowser> browser;
        std::string script;
    };
    ScriptRecorder() {
        setScriptSender([this](CefRefPtr<CefBrowser> browser, const std::string& script) {
            std::lock_guard guard(mutex_);
            sent_.push_back({browser, script});
        });
    }
    ~ScriptRecorder() { setScriptSender(nullptr); }
    std::vector<std::string> scripts() const {
        std::lock_guard guard(mutex_);
        std::vector<std::string> out;
        for (const Sent& s : sent_) out.push_back(s.script);
        return out;
    }
    std::vector<Sent> sent() const {
        std::lock_guard guard(mutex_);
        return sent_;
    }
    size_t count() const {
        std::lock_guard guard(mutex_);
        return sent_.size();
    }
    void clear() {
        std::lock_guard guard(mutex_);
        sent_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

// What the test module saw. Process-wide, reset by each test.
struct ModuleLog {
    std::mutex mutex;
    std::vector<std::string> methods;
    std::vector<JsArguments> arguments;
    std::atomic<int> alive{0};
    // Handlers of method "wait", answered by the test later.
    std::vector<std::weak_ptr<CVMusicJsHandler>> waiting;
};
ModuleLog& moduleLog();

// Module "testModule": "echo" answers the arguments (sorted by key) as a success, "fail" answers an
// error, "wait" waits for the test to answer, any other method answers nothing.
class TestModuleHandler : public CVMusicJsHandler {
public:
    TestModuleHandler() { ++moduleLog().alive; }
    ~TestModuleHandler() override { --moduleLog().alive; }
    void dispatch(const std::string& method, JsArguments arguments) override;
};

// Serves the main thread's posted work (the dispatches) until done() or the bound.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return plat::messages::pumpUntil(done, limit);
}

// Registers the test module and the main thread, records scripts; clears the module log.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    ScriptRecorder recorder;
};

}  // namespace web_test

namespace web_test {

// The main window as the web views see it: its handle and resource folder, and the page openings and
// address hand-overs it records.
class RecordingHome : public fakes::FakePageNavigator,
                      public fakes::FakeMainWindow,
                      public fakes::FakeProgramPaths {};

// Makes `home` the main window for the scope.
class HomeScope {
public:
    explicit HomeScope(RecordingHome* home)
        : pages_(setPageNavigator, home),
          window_(setMainWindowControl, home),
          paths_(setProgramPaths, home) {}

private:
    fakes::Registered<PageNavigator> pages_;
    fakes::Registered<MainWindowControl> window_;
    fakes::Registered<ProgramPaths> paths_;
};

// Loads a URL file naming one host and makes it the current one.
void useServiceHost(const std::string& hostUrl);

}  // namespace web_test
