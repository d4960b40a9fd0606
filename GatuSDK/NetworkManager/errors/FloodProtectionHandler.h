// Handles the gateway's flood-protection replies (HTTP 410 to 419); the response reaches the caller as it is.
#pragma once

#include "errors/ErrorHandler.h"

class FloodProtectionHandler : public ErrorHandler {
public:
    // Made and registered with the process-wide registry on first use; never destroyed.
    static FloodProtectionHandler* instance();

    int32_t handle(GatuResponse*) override { return 0; }
};
