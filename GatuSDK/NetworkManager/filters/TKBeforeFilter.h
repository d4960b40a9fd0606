// Place in the outgoing chain for token work; the gateway client needs none, so it lets every request pass.
#pragma once

#include "filters/BeforeFilter.h"
#include "filters/FilterResult.h"

class TKBeforeFilter : public BeforeFilter {
public:
    const char* getName() override { return "b_tk"; }
    void doFilter(GatuRequest*, FilterResult* result) override { result->status = 0; }
};
