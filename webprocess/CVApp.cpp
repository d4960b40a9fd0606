// The helper process: a sub-process start runs nothing of ours (WebKit runs its own processes); a start
// by hand initialises the runtime with fixed settings and exits.
#include "CVApp.h"

#include <cstring>

CefRefPtr<CefBrowserProcessHandler> CVApp::GetBrowserProcessHandler() { return this; }

CefRefPtr<CefRenderProcessHandler> CVApp::GetRenderProcessHandler() { return this; }

int runWebProcess(int argc, char** argv) {
    CefMainArgs args(argc, argv);
    CefRefPtr<CVApp> app = new CVApp;
    const int code = CefExecuteProcess(args, app.get(), nullptr);
    if (code >= 0) return code;

    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    settings.command_line_args_disabled = 0;
    settings.log_severity = LOGSEVERITY_ERROR;
    settings.ignore_certificate_errors = 0;
    const char* userAgent = "ZenApp(CV-PC/7.2.6)";
    cef_string_utf8_to_utf16(userAgent, std::strlen(userAgent), &settings.user_agent);
    // The answer does not matter: started by hand, the process only shows the runtime can start.
    CefInitialize(args, settings, app.get(), nullptr);
    cef_string_utf16_clear(&settings.user_agent);
    return 0;
}
