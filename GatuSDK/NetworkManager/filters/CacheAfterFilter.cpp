// Storing cacheable replies.
#include "filters/CacheAfterFilter.h"

#include "GatuConfig.h"
#include "GatuResponse.h"
#include "cache/CacheManager.h"
#include "cache/ResponseSource.h"
#include "filters/FilterResult.h"

void CacheAfterFilter::doFilter(GatuRequest* request, GatuResponse* response, FilterResult* result) {
    result->status = 0;
    if (!GatuConfig::GetInstance()->cacheStore) return;
    ResponseSource* source = result->cacheContext.get();
    if (!source || !response->IsSuccess()) return;
    try {
        if (source->manager->shouldStore(request, response->GetHeaders()))
            source->manager->storeResponse(source->key(), source->block(), response);
    } catch (...) {
        // The store is the host's: a failure to keep the reply never costs the caller the reply.
    }
}
