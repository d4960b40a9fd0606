// Handles replies that say a cached answer is still good (HTTP 304); the cached copy stays as it is.
#pragma once

#include "errors/ErrorHandler.h"

class CacheHandler : public ErrorHandler {
public:
    // Made and registered with the process-wide registry on first use; never destroyed.
    static CacheHandler* instance();

    int32_t handle(GatuResponse*) override { return 0; }
};
