// The before and after filter chains every gateway request and response pass, in their fixed order.
#pragma once

#include <memory>
#include <vector>

#include "filters/AfterFilter.h"
#include "filters/BeforeFilter.h"
#include "filters/FilterResult.h"

class GatuRequest;
class GatuResponse;
class RequestSender;
class ResponseSource;

class FilterManager {
public:
    // The process-wide manager with the gateway's twelve filters; lives until the process ends.
    static FilterManager* instance();

    // A manager with the given chains (the process-wide one uses the gateway's filters). The lists are
    // fixed from here on and only read, from any number of threads.
    FilterManager(std::vector<std::unique_ptr<BeforeFilter>> before,
                  std::vector<std::unique_ptr<AfterFilter>> after);
    FilterManager(const FilterManager&) = delete;
    FilterManager& operator=(const FilterManager&) = delete;

    // Runs the before chain, from the filter named startName when one is given (no filter runs when
    // the name matches none), until a filter stops it.
    std::unique_ptr<FilterResult> runBefore(GatuRequest* request, const char* startName,
                                            RequestSender* service = nullptr);
    // Runs the after chain until a filter stops it; null when request or response is missing. The
    // cache record of the request's before chain, if any, travels into the result.
    std::unique_ptr<FilterResult> runAfter(GatuRequest* request, GatuResponse* response,
                                           RequestSender* service = nullptr,
                                           std::shared_ptr<ResponseSource> cacheContext = nullptr);

private:
    std::vector<std::unique_ptr<BeforeFilter>> before_;
    std::vector<std::unique_ptr<AfterFilter>> after_;
};
