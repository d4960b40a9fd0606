// Keeps a successful reply the gateway marks as cacheable in the host's cache store.
#pragma once

#include "filters/AfterFilter.h"

class CacheAfterFilter : public AfterFilter {
public:
    void doFilter(GatuRequest* request, GatuResponse* response, FilterResult* result) override;
};
