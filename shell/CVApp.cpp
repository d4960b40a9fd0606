#include "CVApp.h"

void CVApp::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> commandLine) {
    if (commandLine) commandLine->AppendSwitch("disable-gpu");
}
