// Cache look-up before sending.
#include "filters/CacheBeforeFilter.h"

#include "GatuConfig.h"
#include "cache/CacheManagerImpl.h"
#include "cache/EmptyCacheParser.h"
#include "cache/ExpiredCacheParser.h"
#include "cache/FreshCacheParser.h"
#include "cache/ResponseSource.h"
#include "filters/FilterResult.h"
#include "request/Diagnostics.h"

namespace {

// Looks for a stored entry before a request is sent and ends the chain with a response only when
// that entry is fresh. The entry's state picks a parser, which changes the ResponseSource that
// doFilter then inspects.
std::unique_ptr<ICacheParser> parserFor(int32_t state) {
    if (state == 1) return std::make_unique<FreshCacheParser>();
    if (state == 2) return std::make_unique<ExpiredCacheParser>();
    return std::make_unique<EmptyCacheParser>();
}

}  // namespace

void CacheBeforeFilter::doFilter(GatuRequest* request, FilterResult* result) {
    result->status = 0;
    CacheStore* store = GatuConfig::GetInstance()->cacheStore;
    if (!store) return;
    auto manager = std::make_unique<CacheManagerImpl>(store);
    if (!manager->isCacheable(request)) return;
    std::shared_ptr<ResponseSource> source;
    try {
        source = std::make_shared<ResponseSource>(request, std::move(manager));
        // Shared before the look-up, so the after filter still has its context to store the reply
        // if the store throws here.
        result->cacheContext = source;
        source->entry = source->manager->getEntry(source->key(), source->block());
        if (source->entry)
            parserFor(source->entry->state)->parse(source.get());
        else
            writeDiagnostic("[handlerCacheStatus] didn't hig local cache\n");
    } catch (...) {
        // The store is the host's: whatever it throws, the request is simply sent.
        writeDiagnostic("[initResponseSource]error\n");
    }
    // Both tests are needed: an expired entry makes a response but leaves requiresNetwork true,
    // and a fresh one that throws while being built leaves response null.
    if (source && !source->requiresNetwork && source->response) {
        result->response = source->takeResponse();
        result->status = 1;
    }
}
