// The response cache over the host's cache store: GET replies the gateway marks as cacheable are kept,
// and fresh ones answer later requests without an exchange.
#pragma once

#include "cache/CacheManager.h"

class CacheStore;

class CacheManagerImpl : public CacheManager {
public:
    explicit CacheManagerImpl(CacheStore* store) : store_(store) {}

    // The process-wide switch; off at start and never turned on by the client. While it is off nothing
    // is cacheable and nothing is stored.
    static void setCacheEnabled(bool enabled);
    static bool cacheEnabled();

    bool isCacheable(GatuRequest* request) override;
    bool shouldStore(GatuRequest* request, const std::map<std::string, std::string>& headers) override;
    std::unique_ptr<CacheEntry> getEntry(const std::string& key, const std::string& block) override;
    bool storeResponse(const std::string& key, const std::string& block, GatuResponse* response) override;
    // The request's API, version, account, data and parameters: two requests share an entry only when
    // the gateway would answer them alike. The data enters as a digest, so no token ends up in a key.
    std::string cacheKeyOf(GatuRequest* request) override;
    std::string blockNameOf(const std::string& cacheKey) override;

    // 1 fresh, 2 expired, 3 empty, from the entry's body, times, tag and offline flag.
    static int32_t stateOf(const CacheEntry& entry);
    // The value of a header, its name compared without regard to case; empty when absent.
    static std::string headerValue(const std::map<std::string, std::string>& headers,
                                   const std::string& name);

private:
    CacheStore* store_;
};
