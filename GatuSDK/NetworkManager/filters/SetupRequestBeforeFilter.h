// First of the outgoing chain: gives the request's account the configured default session when it has none.
#pragma once

#include "filters/BeforeFilter.h"

class SetupRequestBeforeFilter : public BeforeFilter {
public:
    const char* getName() override { return "b_setup_request"; }
    void doFilter(GatuRequest* request, FilterResult* result) override;
};
