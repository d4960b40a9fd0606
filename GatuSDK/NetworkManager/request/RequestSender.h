// What the filters and the login wait ask of the service that runs a request: to send it again, to
// count a retry, to move its clock to the server's, and to resend or drop a request parked for a
// login. The service implements it; the filters and the login code see only this.
#pragma once

#include <cstdint>
#include <string>

#include "request/GatuResult.h"

class GatuRequestImpl;

class RequestSender {
public:
    // Sends from the before filter named startName (or the first). kOk: the service took the request
    // over and will answer it once; otherwise (no key, no API name or version) it stays the caller's.
    virtual GatuResult doSendAsync(GatuRequestImpl* request, const char* startName) = 0;
    // Counts a retry of the request: false when three were made already, or when an asynchronous
    // request's copy could not be sent.
    virtual bool retryRequest(GatuRequestImpl* request) = 0;
    // The server's time (seconds) as a reply told it: later stamps follow the server's clock.
    virtual void calibrateClock(int64_t serverTime) = 0;
    // A request parked for a login: sent again as a copy once the login ended well, or answered with
    // the failure once it did not.
    virtual void resendParked(GatuRequestImpl* request) = 0;
    virtual void dropParked(GatuRequestImpl* request, const std::string& reason) = 0;

protected:
    ~RequestSender() = default;
};
