// The browser runtime's application object: GPU off on every command line.
#include "CVApp.h"

void CVApp::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> commandLine) {
    if (commandLine) commandLine->AppendSwitch("disable-gpu");
}
