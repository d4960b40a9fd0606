// Where the response cache keeps its entries: supplied and owned by the host program through
// GatuConfig::cacheStore. Called from several threads at once.
#pragma once

#include <string>

#include "CacheEntry.h"
#include "GatuExport.h"

class GATU_API CacheStore {
public:
    // The entry stored under key and block as a new object that the caller owns and deletes; null
    // when there is none.
    virtual CacheEntry* get(std::string key, std::string block) = 0;
    // Stores a copy of the entry, which stays the caller's. False when nothing was stored.
    virtual bool put(std::string key, std::string block, CacheEntry* entry) = 0;

protected:
    ~CacheStore() = default;  // the library never destroys the host's store
};
