// The browser runtime's application object of the client: it turns GPU use off in every process and
// is its own browser- and render-process handler; everything else keeps the runtime's defaults.
#pragma once

#include "CefApp.h"

class CVApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
public:
    void OnBeforeCommandLineProcessing(const CefString& processType,
                                       CefRefPtr<CefCommandLine> commandLine) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

private:
    IMPLEMENT_REFCOUNTING(CVApp);
};
