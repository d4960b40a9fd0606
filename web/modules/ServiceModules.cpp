// Adds the service modules' makers to the module table.
#include "modules/ServiceModules.h"

#include "modules/CVFavoriteJsHandler.h"
#include "modules/CVMusicAccountJsHandler.h"
#include "modules/CVMusicContainerJsHandler.h"
#include "modules/CVMusicDownloadJsHandler.h"
#include "modules/CVMusicGatuJsHandler.h"
#include "modules/CVMusicImportJsHandler.h"
#include "modules/CVMusicLocalJsHandler.h"
#include "modules/CVMusicNetworkJsHandler.h"

namespace {

// Fills the caller's module table with one maker per module name. The template turns a handler
// type into a function that builds a new handler on each call, so no handler is shared between
// calls of a maker.
template <typename Handler>
JsHandlerMaker maker() {
    return [] { return std::make_shared<Handler>(); };
}

}  // namespace

void addServiceModules(std::map<std::string, JsHandlerMaker>& makers) {
    // Assigning through the index replaces a maker already stored under the same name, so the
    // module set added last wins.
    makers["localMusic"] = maker<CVMusicLocalJsHandler>();
    makers["importAudio"] = maker<CVMusicImportJsHandler>();
    makers["network"] = maker<CVMusicNetworkJsHandler>();
    makers["download"] = maker<CVMusicDownloadJsHandler>();
    makers["favorites"] = maker<CVFavoriteJsHandler>();
    makers["account"] = maker<CVMusicAccountJsHandler>();
    makers["container"] = maker<CVMusicContainerJsHandler>();
    makers["gatu"] = maker<CVMusicGatuJsHandler>();
}
