// Clock correction on a request-expired reply.
#include "filters/TimeCalibrationAfterFilter.h"

#include <cctype>

#include "GatuResponse.h"
#include "filters/FilterResult.h"
#include "request/GatuRequestImpl.h"
#include "request/RequestSender.h"

namespace {

// Decimal, optionally signed; stops at the first other character; no digits gives 0.
int64_t leadingNumber(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > (INT64_MAX - 9) / 10) break;  // beyond any clock
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

}  // namespace

void TimeCalibrationAfterFilter::doFilter(GatuRequest* request, GatuResponse* response,
                                          FilterResult* result) {
    result->status = 0;
    RequestSender* service = result->service;
    if (!response || !response->IsRequestExpired() || !service) return;
    // Only a server time that was really read moves the clock: a missing or broken one would stamp
    // every later request near 1970.
    int64_t serverTime = leadingNumber(response->GetServerTime());
    if (serverTime > 0) service->calibrateClock(serverTime);
    auto* impl = dynamic_cast<GatuRequestImpl*>(request);
    // When no retry is left the reply goes on to its receiver as the failure it is.
    if (impl && service->retryRequest(impl)) result->status = 1;
}
