// The "network" module: restarting every download when the connection is back.
#include "modules/CVMusicNetworkJsHandler.h"

#include "CVMusicManager.h"
#include "download/CVMusicDownloadManager.h"

void CVMusicNetworkJsHandler::dispatch(const std::string&, JsArguments) {
    CVMusicManager::sharedDownloadManager()->startAll();
}
