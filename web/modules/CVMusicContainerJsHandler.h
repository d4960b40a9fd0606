// Bridge module "container": the page asks the main window to go back one step.
#pragma once

#include "bridge/CVMusicJsHandler.h"

class CVMusicContainerJsHandler : public CVMusicJsHandler {
public:
    // "back"; nothing is answered.
    void dispatch(const std::string& method, JsArguments arguments) override;
};
