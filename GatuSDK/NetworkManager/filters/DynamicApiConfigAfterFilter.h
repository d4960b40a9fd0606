// Place in the incoming chain for per-API settings sent by the gateway; none are read, so every response
// passes.
#pragma once

#include "filters/AfterFilter.h"
#include "filters/FilterResult.h"

class DynamicApiConfigAfterFilter : public AfterFilter {
public:
    void doFilter(GatuRequest*, GatuResponse*, FilterResult* result) override { result->status = 0; }
};
