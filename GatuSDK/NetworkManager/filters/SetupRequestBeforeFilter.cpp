// Default session for the request's account.
#include "filters/SetupRequestBeforeFilter.h"

#include "GatuConfig.h"
#include "GatuRequest.h"
#include "filters/FilterResult.h"

void SetupRequestBeforeFilter::doFilter(GatuRequest* request, FilterResult* result) {
    GatuConfig* config = GatuConfig::GetInstance();
    // An account that has a session keeps it: registering never overwrites.
    if (!config->defaultSid.empty())
        GatuConfig::RegisterMultiAccountSession(request->GetAccount(), config->defaultSid,
                                                config->defaultUid);
    result->status = 0;
}
