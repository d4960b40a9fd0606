// One music web control's half of the script bridge: makes a handler per page call from the module
// table, holds the calls that have not replied yet, and the control's one lasting event handler.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CefClient.h"

class CVMusicJsHandler;
class CVMusicEventJsHandler;

// Made with std::make_shared (handlers reach it through a weak reference). Any thread.
class CVJsBridge : public std::enable_shared_from_this<CVJsBridge> {
public:
    static constexpr const char* kNamespace = "raraduri";
    static constexpr const char* kCommandNamespace = "zmcommand";
    static bool isBridgeScheme(const std::string& scheme);

    CVJsBridge() = default;
    virtual ~CVJsBridge();
    CVJsBridge(const CVJsBridge&) = delete;
    CVJsBridge& operator=(const CVJsBridge&) = delete;

    // Null for another namespace or a module not in the table. "event" answers the bridge's one event
    // handler (made on first use, never pending); every other module a new handler, appended to the
    // pending list.
    std::shared_ptr<CVMusicJsHandler> createHandler(CefRefPtr<CefBrowser> browser,
                                                    const std::string& nameSpace, const std::string& module,
                                                    const std::string& path);
    // Drops the handler from the pending list (by identity); the event handler stays.
    void removeHandler(CVMusicJsHandler* handler);
    // Drops every handler and detaches each (the event handler withdraws from its sources). Called when
    // the web control goes; holds no lock while the handlers detach.
    void teardown();

    size_t pendingCount() const;
    std::shared_ptr<CVMusicEventJsHandler> eventHandler() const;

private:
    mutable std::mutex mutex_;  // guards the members below
    std::vector<std::shared_ptr<CVMusicJsHandler>> pending_;
    std::shared_ptr<CVMusicEventJsHandler> eventHandler_;
    bool tornDown_ = false;
};
