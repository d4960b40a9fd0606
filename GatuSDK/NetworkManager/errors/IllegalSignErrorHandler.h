// Handles replies that reject the request's signature; the response reaches the caller as it is.
#pragma once

#include "errors/ErrorHandler.h"

class IllegalSignErrorHandler : public ErrorHandler {
public:
    // Made and registered with the process-wide registry on first use; never destroyed.
    static IllegalSignErrorHandler* instance();

    int32_t handle(GatuResponse*) override { return 0; }
};
