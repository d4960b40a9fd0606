// Parks a request whose reply says the session expired and starts a login for its account.
#pragma once

#include "filters/AfterFilter.h"

class LoginAfterFilter : public AfterFilter {
public:
    void doFilter(GatuRequest* request, GatuResponse* response, FilterResult* result) override;
};
