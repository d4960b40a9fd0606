// Holds back a request that needs a session until remote login has given its account one.
#pragma once

#include "filters/BeforeFilter.h"

class LoginBeforeFilter : public BeforeFilter {
public:
    const char* getName() override { return "b_login"; }
    void doFilter(GatuRequest* request, FilterResult* result) override;
};
