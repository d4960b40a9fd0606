// The bridge handler base: replying once, firing events, its ticket, and attaching to the bridge.
#include "bridge/CVMusicJsHandler.h"

#include "bridge/BridgeScripts.h"
#include "bridge/CVJsBridge.h"
#include "bridge/ScriptSender.h"

void CVMusicJsHandler::dispatch(const std::string&, JsArguments) {}

void CVMusicJsHandler::replySuccess(const std::string& json) { reply(true, json); }

void CVMusicJsHandler::replyError(const std::string& json) { reply(false, json); }

// The first caller claims the reply under the lock, copies what the script needs and sends with
// the lock released. A second caller returns at once, without waiting for that send.
void CVMusicJsHandler::reply(bool success, const std::string& json) {
    // Dropped only when this call returns: the handler may be freed by its last reference here.
    std::shared_ptr<CVMusicJsHandler> keepAlive;
    CefRefPtr<CefBrowser> browser;
    std::string ticket;
    bool send = false;
    {
        std::lock_guard guard(mutex_);
        if (replied_) return;
        replied_ = true;
        // Moving the self-reference out breaks the cycle made by waitForAnswer; left in place, it
        // would keep the handler alive for good.
        keepAlive = std::move(keepAlive_);
        browser = browser_;
        ticket = ticket_;
        // A detached handler skips only the script: it still marks the reply as sent and still
        // finishes.
        send = !detached_;
    }
    if (send) sendScript(browser, success ? successScript(ticket, json) : errorScript(ticket, json));
    {
        std::lock_guard guard(mutex_);
        sent_ = true;
    }
    // Stays outside the locked blocks: finish takes mutex_ again, and a std::mutex is not
    // recursive.
    finish();
}

void CVMusicJsHandler::fireEvent(const std::string& eventName, const std::string& json) {
    CefRefPtr<CefBrowser> browser;
    {
        std::lock_guard guard(mutex_);
        if (detached_) return;
        browser = browser_;
    }
    sendScript(browser, eventScript(eventName, json));
}

void CVMusicJsHandler::setTicket(CefRefPtr<CefBrowser> browser, const std::string& ticket) {
    std::lock_guard guard(mutex_);
    // Otherwise a ticket set after detach would bring back the browser reference that detach
    // cleared.
    if (detached_) return;
    browser_ = browser;
    ticket_ = ticket;
}

void CVMusicJsHandler::finish() {
    std::shared_ptr<CVJsBridge> bridge;
    {
        std::lock_guard guard(mutex_);
        bridge = bridge_.lock();
    }
    // Called with mutex_ released: createHandler can take the bridge's lock before a handler's, so
    // the opposite order here could deadlock. The call may also free this handler, mutex included.
    if (bridge) bridge->removeHandler(this);
}

void CVMusicJsHandler::waitForAnswer() {
    std::lock_guard guard(mutex_);
    // Once a reply has started, nothing would clear keepAlive_ again, so a handler that answered
    // during its dispatch must not set it.
    if (!replied_) keepAlive_ = shared_from_this();
}

void CVMusicJsHandler::afterDispatch() {
    {
        std::lock_guard guard(mutex_);
        if (replied_ || keepAlive_) return;
    }
    finish();
}

// keepAlive_ is left alone, so a waiting handler lives on until its answer comes.
void CVMusicJsHandler::detach() {
    std::lock_guard guard(mutex_);
    detached_ = true;
    bridge_.reset();
    browser_ = nullptr;
}

// The event handler passes through here on each page call for it, so its path is that of the
// latest one.
void CVMusicJsHandler::attach(std::weak_ptr<CVJsBridge> bridge, const std::string& nameSpace,
                              const std::string& path, const std::string& module) {
    std::lock_guard guard(mutex_);
    bridge_ = std::move(bridge);
    namespace_ = nameSpace;
    path_ = path;
    module_ = module;
}

std::string CVMusicJsHandler::getNamespace() const {
    std::lock_guard guard(mutex_);
    return namespace_;
}

std::string CVMusicJsHandler::getPath() const {
    std::lock_guard guard(mutex_);
    return path_;
}

std::string CVMusicJsHandler::getModule() const {
    std::lock_guard guard(mutex_);
    return module_;
}

std::string CVMusicJsHandler::getTicket() const {
    std::lock_guard guard(mutex_);
    return ticket_;
}

CefRefPtr<CefBrowser> CVMusicJsHandler::getBrowser() const {
    std::lock_guard guard(mutex_);
    return browser_;
}

bool CVMusicJsHandler::hasReplied() const {
    std::lock_guard guard(mutex_);
    return sent_;
}

bool CVMusicJsHandler::isDetached() const {
    std::lock_guard guard(mutex_);
    return detached_;
}
