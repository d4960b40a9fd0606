// Failed responses go to their error handler; a handler may have the request sent again.
#include "filters/ErrorHandlerAfterFilter.h"

#include "GatuResponse.h"
#include "errors/ErrorHandlerRegistry.h"
#include "filters/FilterResult.h"
#include "request/GatuRequestImpl.h"
#include "request/RequestSender.h"

void ErrorHandlerAfterFilter::doFilter(GatuRequest* request, GatuResponse* response, FilterResult* result) {
    result->status = 0;
    if (response->IsSuccess()) return;
    ErrorHandlerRegistry* registry = registry_ ? registry_ : ErrorHandlerRegistry::instance();
    if (registry->dispatch(response) != 1) return;
    auto* impl = dynamic_cast<GatuRequestImpl*>(request);
    // A synchronous request is its caller's together with this reply, so it is never sent from here;
    // and resends count as retries, so a handler that always asks cannot loop for ever.
    if (!impl || !result->service || impl->sendMode != 1 || impl->retryCount >= 3) return;
    ++impl->retryCount;
    if (result->service->doSendAsync(impl, "b_setup_request") != GatuResult::kOk)
        return;  // still ours: it is answered
    result->requestTaken = true;
    result->status = 1;
}
