// One request of a custom scheme answered by a program's resource handler: every handler call runs on the
// IO thread (TID_IO), and the answer reaches WebKit on the main context that started the job, first as a
// response head, then as a GInputStream WebKit reads asynchronously. Reads that the handler cannot answer
// yet wait for its callback without blocking any thread, so a stalled handler holds only its own request.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CefRequest.h"
#include "CefResourceHandler.h"
#include "CefResponse.h"

namespace plat::cef {

class ResourceJob : public std::enable_shared_from_this<ResourceJob> {
public:
    struct Head {
        // 0: the head arrived; otherwise why there is none (ERR_UNKNOWN_URL_SCHEME without a handler,
        // ERR_ABORTED when cancelled, ERR_UNSAFE_REDIRECT for a refused redirect).
        int error = 0;
        int status = 200;
        std::string statusText;
        std::string mimeType;
        std::multimap<std::string, std::string> headers;
        // -1: unknown.
        int64_t length = -1;
    };
    // Runs on IO and picks the handler (null: none).
    using HandlerFinder = std::function<CefRefPtr<CefResourceHandler>()>;
    // Runs on the main context, once, unless the job is cancelled first.
    using HeadReady = std::function<void(const Head& head)>;

    // From the thread that owns the main context (the default one).
    static std::shared_ptr<ResourceJob> start(CefRefPtr<CefRequest> request, HandlerFinder findHandler,
                                              HeadReady headReady);
    ~ResourceJob();

    // The body once the head arrived (a new reference; its reads go to the handler). Closing or
    // finalising it before the body ended cancels the job.
    GInputStream* openStream();
    // Main context: the handler's Cancel runs on IO unless the body already ended; pending reads fail
    // with G_IO_ERROR_CANCELLED and the head never arrives.
    void cancel();

    // Used by the stream (main context).
    void read(void* buffer, size_t count, GTask* task);
    bool ended() const;

private:
    enum class Step { Starting, AwaitingHead, Streaming, AwaitingData, Done };
    class Callback;

    ResourceJob(CefRefPtr<CefRequest> request, HandlerFinder findHandler, HeadReady headReady);

    // IO thread.
    void ioStart();
    void ioContinue(Step waitingStep);
    void ioHandlerCancelled();
    void ioRead();
    void ioCancel();
    void ioFinish();

    // Delivery to the main context.
    void onMain(std::function<void()> work);
    void deliverHead(const Head& head);
    void deliverRead(std::vector<char> bytes, bool failed);

    GMainContext* context_ = nullptr;
    CefRefPtr<CefRequest> request_;

    // IO thread only.
    HandlerFinder findHandler_;
    CefRefPtr<CefResourceHandler> handler_;
    Step step_ = Step::Starting;
    size_t wanted_ = 0;
    std::vector<char> ioBuffer_;

    // Main context only.
    HeadReady headReady_;
    GTask* pendingRead_ = nullptr;
    void* readBuffer_ = nullptr;
    bool headDelivered_ = false;

    mutable std::mutex mutex_;
    bool cancelled_ = false;
    bool ended_ = false;
};

}  // namespace plat::cef
