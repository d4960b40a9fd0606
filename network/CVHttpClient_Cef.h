// The HTTP client on the browser runtime's URL requests: start and cancel hop to the runtime's IO thread,
// where the request is made, and the request's callbacks become the client's events.
#pragma once

#include <cstdint>
#include <string>

#include "CVHttpClient.h"
#include "CefURLRequest.h"

class CVHttpClient_Cef : public CVHttpClient, public CefURLRequestClient {
public:
    // Any thread; the work runs on the IO thread (at once when already there). A start cancels the
    // request in flight first; its completion then arrives as cancelled.
    void start(std::string url, int32_t offset) override;
    void cancel() override;
    // Set before start. A body larger than this many bytes (after decoding) ends the request: one byte
    // past the limit is passed on, so that the receiver sees the body is too large, and nothing after it.
    // The receiver still checks its own count; this keeps the rest from being read at all (the request
    // stops the transfer where the bytes arrive), so memory stays within the limit. 0: no limit.
    void setMaxBodySize(int64_t bytes) { maxBodySize_ = bytes; }

    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
    void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) override;
    void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t length) override;
    bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                            CefRefPtr<CefAuthCallback>) override {
        return false;
    }

private:
    // IO thread only.
    CefRefPtr<CefURLRequest> request_;
    // The head of the current request's response was passed on.
    bool headSent_ = false;
    int64_t maxBodySize_ = 0;
    // Bytes of the current request's body passed on.
    int64_t passed_ = 0;
    IMPLEMENT_REFCOUNTING(CVHttpClient_Cef);
};
