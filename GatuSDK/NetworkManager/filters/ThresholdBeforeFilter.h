// Place in the outgoing chain for request throttling; the gateway client throttles nothing, so it lets every
// request pass.
#pragma once

#include "filters/BeforeFilter.h"
#include "filters/FilterResult.h"

class ThresholdBeforeFilter : public BeforeFilter {
public:
    const char* getName() override { return "b_threshold"; }
    void doFilter(GatuRequest*, FilterResult* result) override { result->status = 0; }
};
