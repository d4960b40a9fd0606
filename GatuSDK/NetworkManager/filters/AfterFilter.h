// A filter of the incoming chain: runs on every response built from a transport reply.
#pragma once

struct FilterResult;
class GatuRequest;
class GatuResponse;

class AfterFilter {
public:
    // Writes status 0 (go on) or 1 (stop) into the result.
    virtual void doFilter(GatuRequest* request, GatuResponse* response, FilterResult* result) = 0;
    virtual ~AfterFilter() = default;
};
