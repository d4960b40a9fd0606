// The makers of the bridge modules over the library, downloads, imports, favourites, account, the main
// window's navigation and the gateway, for the bridge's module table.
#pragma once

#include <map>
#include <string>

#include "bridge/JsModules.h"

// "localMusic", "importAudio", "network", "download", "favorites", "account", "container", "gatu".
void addServiceModules(std::map<std::string, JsHandlerMaker>& makers);
