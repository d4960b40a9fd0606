// A filter of the outgoing chain: runs before the request is stamped, signed and sent.
#pragma once

struct FilterResult;
class GatuRequest;

class BeforeFilter {
public:
    // The name the chain can be started at; a constant text.
    virtual const char* getName() = 0;
    // Writes status 0 (go on) or 1 (stop) into the result.
    virtual void doFilter(GatuRequest* request, FilterResult* result) = 0;
    virtual ~BeforeFilter() = default;
};
