// Handles the gateway's throttling replies (HTTP 420, 499, 599); the response reaches the caller as it is.
#pragma once

#include "errors/ErrorHandler.h"

class ThresholdHandler : public ErrorHandler {
public:
    // Made and registered with the process-wide registry on first use; never destroyed.
    static ThresholdHandler* instance();

    int32_t handle(GatuResponse*) override { return 0; }
};
