// Bridge module "account": the page asks for the login; afterwards the current page is reloaded.
#pragma once

#include "bridge/CVMusicJsHandler.h"

class CVMusicAccountJsHandler : public CVMusicJsHandler {
public:
    // "login" posts accountLoginTask; nothing is answered.
    void dispatch(const std::string& method, JsArguments arguments) override;
};

// Main thread: the modal login (unless signed in already), then the main window reloads its page.
void accountLoginTask(void* argument);
