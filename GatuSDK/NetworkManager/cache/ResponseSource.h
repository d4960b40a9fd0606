// The response cache's record of one request, from its before filters to its after filters: the entry
// found for it, the response made from that entry, and whether the request must still be sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CacheEntry.h"
#include "cache/CacheManager.h"

class GatuRequest;
class GatuResponseImpl;

class ResponseSource {
public:
    ResponseSource(GatuRequest* request, std::unique_ptr<CacheManager> manager);
    ~ResponseSource();
    ResponseSource(const ResponseSource&) = delete;
    ResponseSource& operator=(const ResponseSource&) = delete;

    // Worked out on first use and kept (the first use is on the sending thread, before the exchange).
    const std::string& key();
    const std::string& block();

    // A response made from the entry: status 200, its body (parsed, with its result) and its headers.
    void buildResponseFromEntry();
    // Hands the response over; the source no longer owns it.
    GatuResponseImpl* takeResponse();

    GatuRequest* const request;
    const std::unique_ptr<CacheManager> manager;
    std::unique_ptr<CacheEntry> entry;
    GatuResponseImpl* response = nullptr;  // owned until taken
    bool requiresNetwork = true;
    const int32_t requestId;

private:
    bool keyDone_ = false;
    bool blockDone_ = false;
    std::string key_;
    std::string block_;
};
