// The base of every bridge module: one page call, answered at most once by a script in the calling
// page, or (the event handler) a lasting source of event scripts.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "CefClient.h"

class CVJsBridge;

using JsArguments = std::unordered_map<std::string, std::string>;

// Life: the bridge holds its handlers by shared ownership until they reply; work under way holds a weak
// reference (the posted dispatch) or, for a handler that waits for one outside answer, the handler holds
// itself (waitForAnswer) until that answer. When the bridge goes it detaches every handler: a detached
// handler still takes its answer and does its local work, but sends no script. Every member may be
// called from any thread.
class CVMusicJsHandler : public std::enable_shared_from_this<CVMusicJsHandler> {
public:
    CVMusicJsHandler() = default;
    virtual ~CVMusicJsHandler() = default;
    CVMusicJsHandler(const CVMusicJsHandler&) = delete;
    CVMusicJsHandler& operator=(const CVMusicJsHandler&) = delete;

    // Main thread. Modules override it; the base does nothing.
    virtual void dispatch(const std::string& method, JsArguments arguments);
    // The success or error script, then finish. Only the first reply of a handler sends anything.
    virtual void replySuccess(const std::string& json);
    virtual void replyError(const std::string& json);
    // The event script; the handler stays.
    virtual void fireEvent(const std::string& eventName, const std::string& json);

    void setTicket(CefRefPtr<CefBrowser> browser, const std::string& ticket);
    // Leaves the bridge's pending list (which may free the handler: callers hold a reference).
    void finish();

    // The handler waits for one outside answer: it keeps itself alive until it replies.
    void waitForAnswer();
    // Called when dispatch has returned: a handler that neither replied nor waits is finished.
    void afterDispatch();
    // Cuts the handler off from its bridge and browser; a waiting handler then replies to nobody.
    virtual void detach();

    // Recorded by the bridge that made (or reused) the handler.
    void attach(std::weak_ptr<CVJsBridge> bridge, const std::string& nameSpace, const std::string& path,
                const std::string& module);

    std::string getNamespace() const;
    std::string getPath() const;
    std::string getModule() const;
    std::string getTicket() const;
    CefRefPtr<CefBrowser> getBrowser() const;
    // True once the reply has gone out: its script is sent (or dropped for a detached page). A reply
    // under way on another thread does not count yet.
    bool hasReplied() const;
    bool isDetached() const;

private:
    void reply(bool success, const std::string& json);

    mutable std::mutex mutex_;  // guards every member below
    std::string namespace_;
    std::string path_;
    std::string module_;
    std::weak_ptr<CVJsBridge> bridge_;
    CefRefPtr<CefBrowser> browser_;
    std::string ticket_;
    bool replied_ = false;  // a reply was started; later ones are dropped
    bool sent_ = false;     // that reply's script has been handed over
    bool detached_ = false;
    std::shared_ptr<CVMusicJsHandler> keepAlive_;  // set while waiting for an outside answer
};
