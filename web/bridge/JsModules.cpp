// The module table: registering, removing and finding a module's handler maker.
#include "bridge/JsModules.h"

#include <map>
#include <mutex>

#include "events/CVMusicEventJsHandler.h"
#include "modules/MediaJsModules.h"
#include "modules/ServiceModules.h"

namespace {

struct Table {
    std::mutex mutex;
    std::map<std::string, JsHandlerMaker> makers;
};

Table& table() {
    static Table* instance = [] {
        auto* t = new Table;  // lives until the process ends: handlers may be made during exit
        t->makers["event"] = [] { return std::make_shared<CVMusicEventJsHandler>(); };
        addServiceModules(t->makers);
        addMediaJsModules(t->makers);
        return t;
    }();
    return *instance;
}

}  // namespace

void registerJsModule(const std::string& module, JsHandlerMaker maker) {
    Table& t = table();
    std::lock_guard guard(t.mutex);
    t.makers[module] = std::move(maker);
}

void unregisterJsModule(const std::string& module) {
    Table& t = table();
    std::lock_guard guard(t.mutex);
    t.makers.erase(module);
}

JsHandlerMaker findJsModule(const std::string& module) {
    Table& t = table();
    std::lock_guard guard(t.mutex);
    const auto it = t.makers.find(module);
    return it == t.makers.end() ? JsHandlerMaker() : it->second;
}
