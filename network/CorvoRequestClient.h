// A one-shot GET on the browser runtime's URL requests: collects the whole body, hands it to a
// CorvoRequestCallback when the request completes, logs the request and its result, and passes every
// cookie the server sets to the cookie hook, so that the pages see the same cookies. Its creator keeps no
// reference: it lives through the runtime's (the posted task, then the URL request) and through
// lastUrlRequest until a newer request replaces it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "CefURLRequest.h"
#include "CorvoRequestCallback.h"

// The newest URL request of any request client; written on the IO thread only.
extern CefRefPtr<CefURLRequest> lastUrlRequest;

class CorvoRequestClient : public CefURLRequestClient {
public:
    // The callback is not owned; it hears from the client once, then release. A body larger than the
    // plain reply limit (ReplyLimits) ends the request: the callback hears onFailure (ERR_FILE_TOO_BIG,
    // empty body).
    explicit CorvoRequestClient(CorvoRequestCallback* callback);

    // Any thread. The parameters are appended to the URL's query, keys in ascending order, each key and
    // value URL-encoded. Either pointer may be null.
    void request(std::string url, CefRequest::HeaderMap* headers, std::map<std::string, std::string>* params);

    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
    void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) override;
    void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t length) override;
    bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                            CefRefPtr<CefAuthCallback>) override {
        return false;
    }

    // The URL with the parameters appended as request does it.
    static std::string withQuery(std::string url, const std::map<std::string, std::string>& params);

private:
    // IO thread only, after request.
    CorvoRequestCallback* callback_;
    std::string body_;
    float lastPercent_ = 0;
    int64_t maxBody_;
    bool tooLarge_ = false;
    IMPLEMENT_REFCOUNTING(CorvoRequestClient);
};
