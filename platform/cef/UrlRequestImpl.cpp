// URL requests: creation on a runtime thread and delivery of the transfer's events to the client.
#include "UrlRequestImpl.h"

#include "IoThreadExecutor.h"
#include "UrlTransfer.h"

namespace plat::cef {

// Carries a transfer's events from the IO thread to the client on the thread that created the
// request. Create binds the request to the calling executor and hands a transfer to the IO thread;
// the transfer then calls the deliver methods, which queue closures on the creator. Each closure
// holds a reference to the request and checks the cancelled and completed flags when it runs, so a
// cancellation also silences events already queued.
UrlRequestImpl::UrlRequestImpl(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                               std::weak_ptr<TaskExecutor> creator)
    : creator_(std::move(creator)),
      request_(std::move(request)),
      response_(CefResponse::Create()),
      client_(std::move(client)) {}

CefRefPtr<CefURLRequestClient> UrlRequestImpl::GetClient() { return client(); }

// Returns a counted copy, so callbacks run without the mutex and the client outlives a concurrent
// abandon.
CefRefPtr<CefURLRequestClient> UrlRequestImpl::client() {
    std::lock_guard<std::mutex> lock(clientMutex_);
    return client_;
}

void UrlRequestImpl::Cancel() {
    // Only the first call before completion gets through; cancelling from within OnRequestComplete
    // does nothing, since completed_ is already set.
    if (completed_.load() || cancelled_.exchange(true)) return;
    // The transfer notices at the IO thread's next round; an empty task wakes it.
    CefPostTask(TID_IO, CefCreateClosureTask({}));
}

void UrlRequestImpl::onCreatorThread(std::function<void()> work) {
    // The weak reference keeps a request from prolonging its executor's life; once that is gone,
    // the work is dropped.
    auto creator = creator_.lock();
    if (!creator) return;
    // A request created on the IO thread gets its events inline, others through the creator's
    // queue; either way call order holds.
    if (creator->runsTasksOnCurrentThread())
        work();
    else
        creator->post(CefCreateClosureTask(std::move(work)));
}

void UrlRequestImpl::deliverHead(ResponseHead head) {
    CefRefPtr<UrlRequestImpl> self(this);
    onCreatorThread([self, head = std::move(head)] {
        if (self->cancelled_ || self->completed_) return;
        self->response_->SetStatus(head.status);
        self->response_->SetStatusText(head.statusText);
        self->response_->SetMimeType(head.mimeType);
        self->response_->SetHeaderMap(head.headers);
        self->total_ = head.total;
        if (auto client = self->client()) client->OnDownloadProgress(self, 0, head.total);
    });
}

void UrlRequestImpl::deliverData(std::string bytes) {
    CefRefPtr<UrlRequestImpl> self(this);
    onCreatorThread([self, bytes = std::move(bytes)] {
        if (self->cancelled_ || self->completed_) return;
        auto client = self->client();
        if (!client) return;
        client->OnDownloadData(self, bytes.data(), bytes.size());
        // Counted before it is reported: blocks of 1000 and 500 bytes with a total of 1500 give
        // 1000/1500, then 1500/1500. The total stays -1 when the length is unknown.
        self->received_ += static_cast<int64_t>(bytes.size());
        // The client may have cancelled inside OnDownloadData.
        if (self->cancelled_) return;
        client->OnDownloadProgress(self, self->received_, self->total_);
    });
}

void UrlRequestImpl::deliverUploadProgress(int64_t current, int64_t total) {
    CefRefPtr<UrlRequestImpl> self(this);
    onCreatorThread([self, current, total] {
        if (self->cancelled_ || self->completed_) return;
        if (auto client = self->client()) client->OnUploadProgress(self, current, total);
    });
}

void UrlRequestImpl::deliverCompletion(int error) {
    CefRefPtr<UrlRequestImpl> self(this);
    onCreatorThread([self, error] {
        auto client = self->client();
        // The exchange lets one completion through; after abandon there is no client left to tell.
        if (!client || self->completed_.exchange(true)) return;
        // Stored before the callback, so GetRequestError already gives the final result there. A
        // cancellation overrides whatever the transfer reported.
        self->error_ = self->cancelled_ ? ERR_ABORTED : error;
        client->OnRequestComplete(self);
        // The client is let go only now, so that a client held by nobody else lives through its
        // completion; this also ends the cycle of a client that keeps its request.
        client = nullptr;
        self->abandon();
    });
}

void UrlRequestImpl::abandon() {
    CefRefPtr<CefURLRequestClient> released;
    std::lock_guard<std::mutex> lock(clientMutex_);
    released.swap(client_);
    // Released after the lock (declared first, destroyed last): its destructor may call back.
}

}  // namespace plat::cef

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request,
                                               CefRefPtr<CefURLRequestClient> client,
                                               CefRefPtr<CefRequestContext>) {
    using namespace plat::cef;
    if (!request || !client) return nullptr;
    auto creator = currentExecutor();
    if (!creator) return nullptr;
    // The order is a copy taken here, so the IO thread works from it and not from the caller's
    // request object.
    TransferOrder order = TransferOrder::from(*request);
    request->markReadOnly();
    CefRefPtr<UrlRequestImpl> impl = new UrlRequestImpl(request, client, creator);
    auto transfer = std::make_shared<UrlTransfer>(impl, std::move(order));
    // On the IO thread the transfer starts at once, without a trip through the queue.
    if (IoThreadExecutor* io = IoThreadExecutor::current()) {
        io->start(std::move(transfer));
    } else {
        CefPostTask(TID_IO, CefCreateClosureTask([transfer]() mutable {
                        if (IoThreadExecutor* io = IoThreadExecutor::current())
                            io->start(std::move(transfer));
                    }));
    }
    return impl;
}
