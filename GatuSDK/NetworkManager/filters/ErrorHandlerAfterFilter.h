// Hands a failed response to the error-handler registry and sends the request again when its handler
// asks for it.
#pragma once

#include "filters/AfterFilter.h"

class ErrorHandlerRegistry;

class ErrorHandlerAfterFilter : public AfterFilter {
public:
    // null: the process-wide registry.
    explicit ErrorHandlerAfterFilter(ErrorHandlerRegistry* registry = nullptr) : registry_(registry) {}
    void doFilter(GatuRequest* request, GatuResponse* response, FilterResult* result) override;

private:
    ErrorHandlerRegistry* registry_;
};
