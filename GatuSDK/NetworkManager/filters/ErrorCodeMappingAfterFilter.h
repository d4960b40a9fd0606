// Place at the end of the incoming chain for mapping result codes; codes reach the caller as the gateway sent
// them.
#pragma once

#include "filters/AfterFilter.h"
#include "filters/FilterResult.h"

class ErrorCodeMappingAfterFilter : public AfterFilter {
public:
    void doFilter(GatuRequest*, GatuResponse*, FilterResult* result) override { result->status = 0; }
};
