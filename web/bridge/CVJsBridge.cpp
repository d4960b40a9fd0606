// The bridge of one web control: making handlers from the module table, the pending calls, tear-down.
#include "bridge/CVJsBridge.h"

#include <algorithm>

#include "bridge/CVMusicJsHandler.h"
#include "bridge/JsModules.h"
#include "events/CVMusicEventJsHandler.h"

// The match is exact and case-sensitive.
bool CVJsBridge::isBridgeScheme(const std::string& scheme) {
    return scheme == kNamespace || scheme == kCommandNamespace;
}

CVJsBridge::~CVJsBridge() { teardown(); }

// "event" is answered before the table is asked, so a maker registered under that name is not used
// here. Any other module's handler is attached first and listed second.
std::shared_ptr<CVMusicJsHandler> CVJsBridge::createHandler(CefRefPtr<CefBrowser>,
                                                            const std::string& nameSpace,
                                                            const std::string& module,
                                                            const std::string& path) {
    if (!isBridgeScheme(nameSpace)) return nullptr;
    std::shared_ptr<CVMusicJsHandler> handler;
    if (module == "event") {
        std::lock_guard guard(mutex_);
        if (tornDown_) return nullptr;
        if (!eventHandler_) eventHandler_ = std::make_shared<CVMusicEventJsHandler>();
        handler = eventHandler_;
    } else {
        const JsHandlerMaker maker = findJsModule(module);
        if (!maker) return nullptr;
        // The maker runs without mutex_ held, so module code that calls back into the bridge
        // cannot deadlock on it.
        handler = maker();
        if (!handler) return nullptr;
    }
    handler->attach(weak_from_this(), nameSpace, path, module);
    if (module != "event") {
        std::lock_guard guard(mutex_);
        // teardown may have run while the maker worked unlocked. It emptied the list before this
        // handler was in it, so the handler has to be detached here.
        if (tornDown_) {
            handler->detach();
            return nullptr;
        }
        pending_.push_back(handler);
    }
    return handler;
}

void CVJsBridge::removeHandler(CVMusicJsHandler* handler) {
    // Declared before the guard because locals are destroyed in reverse order.
    std::shared_ptr<CVMusicJsHandler> removed;  // freed after the lock is released
    std::lock_guard guard(mutex_);
    const auto it =
        std::find_if(pending_.begin(), pending_.end(),
                     [handler](const std::shared_ptr<CVMusicJsHandler>& h) { return h.get() == handler; });
    // Finding nothing is normal: the event handler is never listed, yet its finish can lead here.
    if (it == pending_.end()) return;
    removed = std::move(*it);
    pending_.erase(it);
}

void CVJsBridge::teardown() {
    std::vector<std::shared_ptr<CVMusicJsHandler>> pending;
    std::shared_ptr<CVMusicEventJsHandler> events;
    {
        // The members are emptied under the lock, so a second call, such as the destructor's after
        // an explicit teardown, finds nothing to detach.
        std::lock_guard guard(mutex_);
        tornDown_ = true;
        pending.swap(pending_);
        events = std::move(eventHandler_);
    }
    if (events) events->detach();
    for (const auto& handler : pending) handler->detach();
}

size_t CVJsBridge::pendingCount() const {
    std::lock_guard guard(mutex_);
    return pending_.size();
}

std::shared_ptr<CVMusicEventJsHandler> CVJsBridge::eventHandler() const {
    std::lock_guard guard(mutex_);
    return eventHandler_;
}
