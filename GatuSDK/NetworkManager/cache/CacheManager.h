// What the cache filters ask of the response cache: what may be answered from it or kept in it, and
// turning replies into entries and back.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "CacheEntry.h"

class GatuRequest;
class GatuResponse;

class CacheManager {
public:
    virtual bool isCacheable(GatuRequest* request) = 0;
    virtual bool shouldStore(GatuRequest* request, const std::map<std::string, std::string>& headers) = 0;
    // The stored entry with its state worked out; null when there is none.
    virtual std::unique_ptr<CacheEntry> getEntry(const std::string& key, const std::string& block) = 0;
    virtual bool storeResponse(const std::string& key, const std::string& block, GatuResponse* response) = 0;
    virtual std::string cacheKeyOf(GatuRequest* request) = 0;
    virtual std::string blockNameOf(const std::string& cacheKey) = 0;
    virtual ~CacheManager() = default;
};
