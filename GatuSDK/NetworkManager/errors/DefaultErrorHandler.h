// The handler of every failed response no other handler is registered for; leaves it as it is.
#pragma once

#include "errors/ErrorHandler.h"

class DefaultErrorHandler : public ErrorHandler {
public:
    int32_t handle(GatuResponse*) override { return 0; }
};
