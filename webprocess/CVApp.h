// The helper process's application object: the browser- and render-process handlers are the object
// itself, and every other callback keeps the runtime's default.
#pragma once

#include "CefApp.h"

class CVApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
public:
    // Each call hands out one more reference to this object.
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

private:
    IMPLEMENT_REFCOUNTING(CVApp);
};

// The process's whole run: the sub-process check, else the runtime started once with the helper's fixed
// settings. Answers the exit code: the sub-process's, else 0 whatever the start answered.
int runWebProcess(int argc, char** argv);
