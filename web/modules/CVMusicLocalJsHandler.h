// Bridge module "localMusic": counts of local songs and downloads, deleting local songs, and showing a
// local song's file in the desktop's file manager.
#pragma once

#include "bridge/CVMusicJsHandler.h"

class CVMusicLocalJsHandler : public CVMusicJsHandler {
public:
    // "getCount" and "delete" reply at once; "open" and any other method answer nothing.
    void dispatch(const std::string& method, JsArguments arguments) override;
};
