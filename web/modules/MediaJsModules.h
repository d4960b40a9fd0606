// The makers of the player, play-list, native-data, song, system, upload and radio modules.
#pragma once

#include <map>
#include <string>

#include "bridge/JsModules.h"

void addMediaJsModules(std::map<std::string, JsHandlerMaker>& makers);
