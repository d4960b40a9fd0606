// The process-wide service that sends gateway requests, synchronously or on the transport's pool, and
// cancels and re-sends them. The operations keep their slot order: host and library share this table.
#pragma once

#include <cstdint>

#include "GatuExport.h"

class GatuRequest;
class GatuResponse;

class GATU_API GatuService {
public:
    static GatuService* GetInstance();

    // Takes the request over and runs the whole exchange on the calling thread. The caller owns the
    // response, and through it the request. Null when a filter holds the request (a login wait; the
    // request is then the library's and is not sent again by itself), or for a null request.
    virtual GatuResponse* Send(GatuRequest* request) = 0;
    // Takes the request over. 0: accepted, and its callback is called exactly once, with a response it
    // owns, unless the request is cancelled first. -2 no application key, -6 no request, no API name
    // or no version: the request is destroyed and no callback follows.
    virtual int32_t SendAsync(GatuRequest* request) = 0;
    // Cancels the asynchronous request with this id (the first one found); -1 does nothing. A cancelled
    // request never reaches its callback.
    virtual void CancelById(int32_t requestId) = 0;
    virtual void Cancel(GatuRequest* request) = 0;
    // Counts a retry (at most three); an asynchronous request is sent again as a copy.
    virtual void Retry(GatuRequest* request) = 0;

protected:
    ~GatuService() = default;  // lives until the process ends
};
