// The module table: which handler a module name makes. The bridge fills "event" itself; each module
// adds its own name when its library starts (registerJsModule), and tests may add theirs.
#pragma once

#include <functional>
#include <memory>
#include <string>

class CVMusicJsHandler;

using JsHandlerMaker = std::function<std::shared_ptr<CVMusicJsHandler>()>;

// Adds or replaces the module's maker. Any thread.
void registerJsModule(const std::string& module, JsHandlerMaker maker);
void unregisterJsModule(const std::string& module);
// Empty for a name not in the table (names are compared exactly).
JsHandlerMaker findJsModule(const std::string& module);
