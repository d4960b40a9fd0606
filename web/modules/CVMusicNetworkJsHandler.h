// Bridge module "network": the page saw the connection come back; every download starts again.
#pragma once

#include "bridge/CVMusicJsHandler.h"

class CVMusicNetworkJsHandler : public CVMusicJsHandler {
public:
    // Any method name, the empty one too; nothing is answered.
    void dispatch(const std::string& method, JsArguments arguments) override;
};
