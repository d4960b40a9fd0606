// The HTTP client on the browser runtime's URL requests.
#include "CVHttpClient_Cef.h"

#include <cctype>
#include <limits>

#include "BrowserThreads.h"
#include "CVThreadPool.h"
#include "CefTask.h"

void CVHttpClient_Cef::start(std::string url, int32_t offset) {
    if (!CefCurrentlyOn(TID_IO)) {
        // The task holds the client, so the client outlives the hop.
        CefRefPtr<CVHttpClient_Cef> self(this);
        runOnThread(browserIoThreadId(),
                    [self, url = std::move(url), offset]() mutable { self->start(std::move(url), offset); });
        return;
    }
    cancel();
    CefRequest::HeaderMap headers;
    if (offset > 0) headers.emplace("Range", "bytes=" + std::to_string(offset) + "-");
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    request->SetMethod("GET");
    request->SetHeaderMap(headers);
    request->SetBodyLimit(maxBodySize_);
    headSent_ = false;
    passed_ = 0;
    request_ = CefURLRequest::Create(request, this, CefRequestContext::GetGlobalContext());
}

void CVHttpClient_Cef::cancel() {
    if (!CefCurrentlyOn(TID_IO)) {
        CefRefPtr<CVHttpClient_Cef> self(this);
        runOnThread(browserIoThreadId(), [self] { self->cancel(); });
        return;
    }
    if (!request_) return;
    request_->Cancel();
    request_ = nullptr;
}

void CVHttpClient_Cef::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
    // The HTTP status plays no part here: a completed 404 is a completed exchange.
    const int error = request->GetRequestError();
    if (error == ERR_NONE)
        notifySuccess();
    else if (error == ERR_ABORTED)
        notifyCancelled();
    else
        notifyFailure();
}

void CVHttpClient_Cef::OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) {
    CefRefPtr<CefResponse> response = request->GetResponse();
    if (!headSent_) {
        // The first progress of a response carries its head.
        headSent_ = true;
        CefResponse::HeaderMap lines;
        response->GetHeaderMap(lines);
        std::map<std::string, std::string> headers;
        for (const auto& [name, value] : lines) {
            std::string key = name.ToString();
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            headers.emplace(std::move(key), value.ToString());
        }
        notifyHead(response->GetStatus(), std::move(headers));
    }
    notifyProgress(response->GetStatus(), current, total);
}

void CVHttpClient_Cef::OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t length) {
    if (maxBodySize_ > 0) {
        // The request stops reading one byte past the limit; this keeps the count for a runtime that
        // hands over more.
        if (passed_ > maxBodySize_) return;
        const int64_t room = maxBodySize_ + 1 - passed_;
        if (static_cast<int64_t>(length) >= room) {
            length = static_cast<size_t>(room);
            request->Cancel();
        }
        passed_ += static_cast<int64_t>(length);
    }
    // The runtime's blocks are far below the 32-bit count; a larger one would go in parts.
    const auto* bytes = static_cast<const char*>(data);
    constexpr size_t kMost = std::numeric_limits<int32_t>::max();
    for (size_t at = 0; at < length; at += kMost)
        notifyData(bytes + at, static_cast<int32_t>(std::min(kMost, length - at)));
}
