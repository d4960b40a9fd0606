// Place in the incoming chain for token work; the gateway client needs none, so every response passes.
#pragma once

#include "filters/AfterFilter.h"
#include "filters/FilterResult.h"

class TKAfterFilter : public AfterFilter {
public:
    void doFilter(GatuRequest*, GatuResponse*, FilterResult* result) override { result->status = 0; }
};
