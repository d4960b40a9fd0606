// Corrects the client's clock by the gateway's when a reply says the request expired, and sends the request
// again.
#pragma once

#include "filters/AfterFilter.h"

class TimeCalibrationAfterFilter : public AfterFilter {
public:
    void doFilter(GatuRequest* request, GatuResponse* response, FilterResult* result) override;
};
