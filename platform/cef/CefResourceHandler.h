// A program's answer to one request of a custom scheme. Every call comes on the IO thread (TID_IO); the
// callbacks may be called from any thread and take effect on IO.
#pragma once

#include <cstdint>

#include "CefBase.h"
#include "CefRequest.h"
#include "CefResponse.h"
#include "CefString.h"

// Continues or cancels an asynchronous step of a resource handler.
class CefCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};

class CefResourceHandler : public virtual CefBaseRefCounted {
public:
    // True takes the request over: the response head is asked once callback->Continue() has been called.
    // False cancels the request.
    virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) = 0;
    // The status, MIME type and headers of the response; response_length the body's length, or -1 when
    // unknown. A redirect URL is refused (the request fails).
    virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                    CefString& redirectUrl) = 0;
    // Copies up to bytes_to_read bytes into data_out. True with bytes_read > 0: data; true with 0 bytes:
    // more comes later, when callback->Continue() asks again; false: the body has ended.
    virtual bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                              CefRefPtr<CefCallback> callback) = 0;
    virtual bool CanGetCookie(const CefString& /*cookie*/) { return true; }
    virtual bool CanSetCookie(const CefString& /*cookie*/) { return true; }
    // The request ended before its body did (the page went away, or the load was stopped).
    virtual void Cancel() = 0;
};
