// Handles replies that say the request time is out of range; the time-calibration filter already re-sends.
#pragma once

#include "errors/ErrorHandler.h"

class RequestExpiredHandler : public ErrorHandler {
public:
    // Made and registered with the process-wide registry on first use; never destroyed.
    static RequestExpiredHandler* instance();

    int32_t handle(GatuResponse*) override { return 0; }
};
