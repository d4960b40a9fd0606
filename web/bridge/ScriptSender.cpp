// Sending a bridge script to the browser's main frame, or to the sender a test sets.
#include "bridge/ScriptSender.h"

#include <memory>
#include <mutex>

#include "BrowserThreads.h"
#include "CVThreadPool.h"
#include "CefTask.h"

namespace {

std::mutex senderMutex;
std::shared_ptr<const ScriptSender> installed;  // guarded by senderMutex; null: the default

void postToMainFrame(CefRefPtr<CefBrowser> browser, const std::string& script) {
    if (!browser) return;
    // Already on the UI thread (a module answering inside its dispatch): no hop needed, the page runs the
    // script asynchronously anyway.
    if (CefCurrentlyOn(TID_UI)) {
        executeScriptInMainFrame(browser, script);
        return;
    }
    // The task owns its browser reference and its copy of the script: the handler may be gone by then.
    runOnThread(browserUiThreadId(), [browser, script] { executeScriptInMainFrame(browser, script); });
}

}  // namespace

void executeScriptInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& script) {
    if (!browser) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame) return;
    frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

void sendScript(CefRefPtr<CefBrowser> browser, const std::string& script) {
    std::shared_ptr<const ScriptSender> sender;
    {
        std::lock_guard guard(senderMutex);
        sender = installed;
    }
    if (sender)
        (*sender)(browser, script);
    else
        postToMainFrame(browser, script);
}

void setScriptSender(ScriptSender sender) {
    std::lock_guard guard(senderMutex);
    installed = sender ? std::make_shared<const ScriptSender>(std::move(sender)) : nullptr;
}
