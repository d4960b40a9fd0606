// The helper process without a display: its application object's handlers and reference count, and the
// program started by hand (exits 0 even though the runtime cannot start) or as a sub-process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "CVApp.h"
#include "CefBrowser.h"
#include "CefClient.h"
#include "WebProcessRun.h"

namespace {

TEST(CVAppObject, HandsItselfOutAsBothHandlersOneReferenceEach) {
    CVApp* raw = new CVApp;
    CefRefPtr<CVApp> app = raw;
    EXPECT_TRUE(app->HasOneRef());
    // Each getter's answer holds exactly one reference of its own.
    for (int which = 0; which < 2; ++which) {
        CefRefPtr<CefBaseRefCounted> handler;
        if (which == 0)
            handler = app->GetBrowserProcessHandler().get();
        else
            handler = app->GetRenderProcessHandler().get();
        EXPECT_FALSE(app->HasOneRef());
        handler = nullptr;
        EXPECT_TRUE(app->HasOneRef());
    }
    CefRefPtr<CefBrowserProcessHandler> browser = app->GetBrowserProcessHandler();
    CefRefPtr<CefRenderProcessHandler> render = app->GetRenderProcessHandler();
    EXPECT_EQ(static_cast<CVApp*>(browser.get()), raw);
    EXPECT_EQ(static_cast<CVApp*>(render.get()), raw);
    browser = nullptr;
    EXPECT_FALSE(app->HasOneRef());
    // Defaults everywhere else.
    EXPECT_FALSE(render->OnProcessMessageReceived(nullptr, PID_BROWSER, nullptr));
    EXPECT_EQ(render->GetLoadHandler().get(), nullptr);
    EXPECT_EQ(app->GetResourceBundleHandler().get(), nullptr);
    render = nullptr;
    EXPECT_TRUE(app->HasOneRef());
}

TEST(CorvoWebProgram, ExitsZeroStartedByHandWithoutADisplayAndAsASubProcess) {
    const ProgramRun byHand = runProgram({});
    EXPECT_EQ(byHand.exitCode, 0) << byHand.errors;
    const ProgramRun sub = runProgram({"--type=renderer", "--lang=en"});
    EXPECT_EQ(sub.exitCode, 0);
    // One line on stderr, nothing run.
    EXPECT_NE(sub.errors.find("renderer"), std::string::npos);
    EXPECT_EQ(std::count(sub.errors.begin(), sub.errors.end(), '\n'), 1);
}

}  // namespace
