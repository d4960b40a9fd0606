// Answers a request from the response cache when a fresh reply is stored for it.
#pragma once

#include "filters/BeforeFilter.h"

class CacheBeforeFilter : public BeforeFilter {
public:
    const char* getName() override { return "b_cache"; }
    void doFilter(GatuRequest* request, FilterResult* result) override;
};
