// The URL request object a client holds: it keeps the client's side of one transfer (response, error,
// cancellation) and runs every client callback on the thread that created it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CefURLRequest.h"
#include "TaskExecutor.h"

namespace plat::cef {

// A response head as the transfer hands it over.
struct ResponseHead {
    int status = 0;
    std::string statusText;
    std::string mimeType;
    CefResponse::HeaderMap headers;
    int64_t total = -1;
};

class UrlRequestImpl final : public CefURLRequest {
public:
    UrlRequestImpl(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                   std::weak_ptr<TaskExecutor> creator);

    CefRefPtr<CefRequest> GetRequest() override { return request_; }
    CefRefPtr<CefURLRequestClient> GetClient() override;
    ErrorCode GetRequestError() override { return static_cast<ErrorCode>(error_.load()); }
    CefRefPtr<CefResponse> GetResponse() override { return response_; }
    void Cancel() override;

    // Called by the transfer on the IO thread; each reaches the client on the creator's thread, in call
    // order. Nothing reaches it after Cancel but the completion, which then carries ERR_ABORTED.
    void deliverHead(ResponseHead head);
    void deliverData(std::string bytes);
    void deliverUploadProgress(int64_t current, int64_t total);
    void deliverCompletion(int error);
    // The transfer ended without a completion (the runtime shut down): the client is let go unheard.
    void abandon();

    bool isCancelled() const { return cancelled_.load(); }

private:
    void onCreatorThread(std::function<void()> work);
    CefRefPtr<CefURLRequestClient> client();

    std::weak_ptr<TaskExecutor> creator_;
    CefRefPtr<CefRequest> request_;
    CefRefPtr<CefResponse> response_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> completed_{false};
    std::atomic<int> error_{ERR_NONE};
    // Creator thread only.
    int64_t received_ = 0;
    int64_t total_ = -1;

    std::mutex clientMutex_;
    CefRefPtr<CefURLRequestClient> client_;
    IMPLEMENT_REFCOUNTING(UrlRequestImpl);
};

}  // namespace plat::cef
