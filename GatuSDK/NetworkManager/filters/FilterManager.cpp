// Filter chains: the gateway's twelve filters, and how a chain runs and stops.
#include "filters/FilterManager.h"

#include <cstring>
#include <mutex>

#include "cache/ResponseSource.h"
#include "filters/CacheAfterFilter.h"
#include "filters/CacheBeforeFilter.h"
#include "filters/DynamicApiConfigAfterFilter.h"
#include "filters/ErrorCodeMappingAfterFilter.h"
#include "filters/ErrorHandlerAfterFilter.h"
#include "filters/LoginAfterFilter.h"
#include "filters/LoginBeforeFilter.h"
#include "filters/SetupRequestBeforeFilter.h"
#include "filters/TKAfterFilter.h"
#include "filters/TKBeforeFilter.h"
#include "filters/ThresholdBeforeFilter.h"
#include "filters/TimeCalibrationAfterFilter.h"

// Sets up the two filter chains and runs them around an exchange. Each run makes its own
// FilterResult, which the filters fill in turn, and the first non-zero status ends the run. The
// caller carries the cache context from the before run to the after run.
FilterManager* FilterManager::instance() {
    // Created once, thread-safely, and never destroyed: worker threads may run chains up to exit.
    static FilterManager* manager = [] {
        // Order matters: a fresh cached answer stops the chain at the third filter, so the
        // threshold and TK filters do not run for it.
        std::vector<std::unique_ptr<BeforeFilter>> before;
        before.push_back(std::make_unique<SetupRequestBeforeFilter>());
        before.push_back(std::make_unique<LoginBeforeFilter>());
        before.push_back(std::make_unique<CacheBeforeFilter>());
        before.push_back(std::make_unique<ThresholdBeforeFilter>());
        before.push_back(std::make_unique<TKBeforeFilter>());
        std::vector<std::unique_ptr<AfterFilter>> after;
        after.push_back(std::make_unique<TKAfterFilter>());
        after.push_back(std::make_unique<TimeCalibrationAfterFilter>());
        after.push_back(std::make_unique<LoginAfterFilter>());
        after.push_back(std::make_unique<CacheAfterFilter>());
        after.push_back(std::make_unique<DynamicApiConfigAfterFilter>());
        // When this filter sends the request again it stops the chain, so code mapping is skipped
        // for a response that is being replaced.
        after.push_back(std::make_unique<ErrorHandlerAfterFilter>());
        after.push_back(std::make_unique<ErrorCodeMappingAfterFilter>());
        return new FilterManager(std::move(before), std::move(after));
    }();
    return manager;
}

// The runs only read these lists and share the filter objects between threads, so state of a
// single request belongs in its FilterResult.
FilterManager::FilterManager(std::vector<std::unique_ptr<BeforeFilter>> before,
                             std::vector<std::unique_ptr<AfterFilter>> after)
    : before_(std::move(before)), after_(std::move(after)) {}

std::unique_ptr<FilterResult> FilterManager::runBefore(GatuRequest* request, const char* startName,
                                                       RequestSender* service) {
    auto result = std::make_unique<FilterResult>();
    result->service = service;
    // A null name runs the whole chain. Starting at "b_cache" skips setup and login, then runs
    // that filter and the two after it. A name no filter has runs nothing and returns the result
    // with its initial status.
    bool started = startName == nullptr;
    for (const auto& filter : before_) {
        if (!started) {
            if (std::strcmp(filter->getName(), startName) != 0) continue;
            started = true;
        }
        filter->doFilter(request, result.get());
        if (result->status != 0) break;
    }
    return result;
}

std::unique_ptr<FilterResult> FilterManager::runAfter(GatuRequest* request, GatuResponse* response,
                                                      RequestSender* service,
                                                      std::shared_ptr<ResponseSource> cacheContext) {
    // Unlike runBefore, this can return null, so the caller has to test the result.
    if (!request || !response) return nullptr;
    auto result = std::make_unique<FilterResult>();
    result->service = service;
    result->cacheContext = std::move(cacheContext);
    for (const auto& filter : after_) {
        filter->doFilter(request, response, result.get());
        // Stopping at once also keeps later filters away from a request that has already been
        // handed back for sending.
        if (result->status != 0) break;
    }
    return result;
}
