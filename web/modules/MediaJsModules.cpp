// Adds the media modules' makers to the module table.
#include "modules/MediaJsModules.h"

#include <memory>

#include "modules/CVMusicNativeJsHandler.h"
#include "modules/CVMusicPlayJsHandler.h"
#include "modules/CVMusicSongJsHandler.h"
#include "modules/CVMusicSystemJsHandler.h"
#include "modules/CVMusicUploadJsHandler.h"
#include "modules/CVRadioJsHandler.h"

namespace {

template <typename Handler>
JsHandlerMaker maker() {
    return [] { return std::make_shared<Handler>(); };
}

}  // namespace

void addMediaJsModules(std::map<std::string, JsHandlerMaker>& makers) {
    // One handler serves both names; the method alone decides.
    makers["player"] = maker<CVMusicPlayJsHandler>();
    makers["playlist"] = maker<CVMusicPlayJsHandler>();
    makers["nativeData"] = maker<CVMusicNativeJsHandler>();
    makers["song"] = maker<CVMusicSongJsHandler>();
    makers["system"] = maker<CVMusicSystemJsHandler>();
    makers["upload"] = maker<CVMusicUploadJsHandler>();
    makers["radio"] = maker<CVRadioJsHandler>();
}
