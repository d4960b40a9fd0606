// One URL request's exchange on a libcurl easy handle, on the IO thread. The handle's callbacks only
// record what arrived; the events reach the request when the IO thread flushes them, outside libcurl, so
// a client may cancel or start requests from any callback.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CefRequest.h"
#include "UrlRequestImpl.h"

namespace plat::cef {

// What a request asks of the network, copied from its CefRequest when the URL request is created.
struct TransferOrder {
    std::string url;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int64_t bodyLimit = 0;  // CefRequest::GetBodyLimit

    static TransferOrder from(const CefRequest& request);
};

class UrlTransfer {
public:
    // libcurl's read block: one OnDownloadData per block at most this long.
    static constexpr long kReadBlock = 64 * 1024;

    UrlTransfer(CefRefPtr<UrlRequestImpl> request, TransferOrder order);
    ~UrlTransfer();
    UrlTransfer(const UrlTransfer&) = delete;
    UrlTransfer& operator=(const UrlTransfer&) = delete;

    // Makes and sets up the easy handle; ERR_NONE, or the error that ends the request at once.
    int prepare();
    CURL* easy() const { return easy_; }
    UrlRequestImpl& request() const { return *request_; }
    std::chrono::steady_clock::time_point lastActivity() const { return lastActivity_; }

    // The handle finished with this result (it is out of the multi handle). True when a redirect is to be
    // followed: the handle has been set up for the new URL and goes in again; otherwise the completion is
    // recorded.
    bool finished(CURLcode result);
    // Ends the request with this error (cancelled, stalled, refused before it started).
    void end(int error);
    bool isDone() const { return done_; }
    // Hands what was recorded to the request, in order.
    void flush();

private:
    struct Head {
        int status = 0;
        std::string statusText;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string header(const char* name) const;
    };

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                          curl_off_t upNow);

    bool isRedirect() const;
    int followRedirect(const std::string& location);
    bool setHeaderList(bool dropContentHeaders);
    void announce();
    void touch() { lastActivity_ = std::chrono::steady_clock::now(); }

    CefRefPtr<UrlRequestImpl> request_;
    TransferOrder order_;
    CURL* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    std::string scheme_;  // of the URL being fetched now
    int redirects_ = 0;
    Head head_;
    bool announced_ = false;
    // Body bytes of the answer handed over so far, and whether the limit was passed.
    int64_t bodyBytes_ = 0;
    bool overLimit_ = false;
    bool done_ = false;
    bool completionHanded_ = false;
    curl_off_t lastUp_ = 0;
    curl_off_t lastDown_ = 0;
    std::chrono::steady_clock::time_point lastActivity_;
    std::vector<std::function<void()>> events_;
};

// The runtime's error number for a libcurl result; the handle refines a few (refused or unreachable,
// connect time-out).
int netErrorFromCurl(CURLcode code, CURL* easy);

}  // namespace plat::cef
