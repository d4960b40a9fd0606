// The "system" module: a page shows a toast in the main window.
#pragma once

#include "bridge/CVMusicJsHandler.h"

class CVMusicSystemJsHandler : public CVMusicJsHandler {
public:
    // "toast" with "message" (UTF-8) posts the toast; nothing is replied.
    void dispatch(const std::string& method, JsArguments arguments) override;
};
