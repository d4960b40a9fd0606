// What one run of a filter chain reports back to the gateway service: go on or stop, a response that
// answers the request in place of sending it, and the cache's record of the request.
#pragma once

#include <cstdint>
#include <memory>

class GatuResponseImpl;
class RequestSender;
class ResponseSource;

struct FilterResult {
    FilterResult() = default;
    ~FilterResult();
    FilterResult(const FilterResult&) = delete;
    FilterResult& operator=(const FilterResult&) = delete;

    // Hands the response over to the caller; the result no longer deletes it.
    GatuResponseImpl* takeResponse();

    int32_t status = 0;                    // 0 go on with the next filter, 1 stop the chain
    GatuResponseImpl* response = nullptr;  // owned until taken
    // The cache's record of the request. Shared, so that the after chain of the same request (possibly
    // on another thread) finds what the before chain looked up.
    std::shared_ptr<ResponseSource> cacheContext;
    // The service running the chain: filters that re-send or calibrate act on it.
    RequestSender* service = nullptr;
    // A filter now holds the request (parked for a login, or sent again): the service must neither
    // destroy it nor hand it out with a response.
    bool requestTaken = false;
};
