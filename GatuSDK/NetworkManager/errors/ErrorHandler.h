// A handler the error-handler registry hands a failed gateway response to.
#pragma once

#include <cstdint>

class GatuResponse;

class ErrorHandler {
public:
    // 1 asks for the request to be sent again from the before filter "b_setup_request"; any other
    // value leaves the response as it is.
    virtual int32_t handle(GatuResponse* response) = 0;
    virtual ~ErrorHandler() = default;
};
