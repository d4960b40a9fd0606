// URL requests of the runtime: one HTTP(S) exchange driven on the IO thread, whose progress, data and
// completion reach a client on the thread that created the request.
//
// The contract a client can rely on:
// - The first OnDownloadProgress (0, total) of a response comes with its final status already set
//   (GetResponse), before its first OnDownloadData, and before OnRequestComplete when the body is empty.
//   total is the response's Content-Length, or -1 when it gave none or its body is decoded (gzip, deflate).
// - Then, per block read: OnDownloadData, then OnDownloadProgress (bytes so far, total).
// - OnRequestComplete exactly once. GetRequestError is ERR_NONE for any completed exchange whatever the
//   HTTP status, ERR_ABORTED after Cancel, another negative number when no exchange completed.
// - Cancel is idempotent; no data arrives after it.
// - A request with a body limit (CefRequest::SetBodyLimit) gets at most the limit plus one byte of body,
//   then completes with ERR_FILE_TOO_BIG; the rest is never read, however small it is compressed.
// - Only http and https, also across redirects; redirects are followed (at most 20) and HTTPS never
//   continues over HTTP; TLS is verified; proxy settings of the environment are ignored.
// - No cookies are sent or stored, and no credentials are asked for (a 401 arrives as a response).
// - The request holds its client until OnRequestComplete has returned, and then lets it go.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CefBase.h"
#include "CefErrorCode.h"
#include "CefRequest.h"
#include "CefRequestContext.h"
#include "CefResponse.h"
#include "CefString.h"

class CefURLRequestClient;

class CefURLRequest : public virtual CefBaseRefCounted {
public:
    using ErrorCode = cef_errorcode_t;

    // Call on a runtime thread (TID_IO or TID_UI): the client hears from it on that thread. Null on any
    // other thread or without a request or client. The request becomes read-only.
    static CefRefPtr<CefURLRequest> Create(CefRefPtr<CefRequest> request,
                                           CefRefPtr<CefURLRequestClient> client,
                                           CefRefPtr<CefRequestContext> requestContext);

    virtual CefRefPtr<CefRequest> GetRequest() = 0;
    // Null once the completion has been delivered.
    virtual CefRefPtr<CefURLRequestClient> GetClient() = 0;
    virtual ErrorCode GetRequestError() = 0;
    // Never null; status 0 until a response has arrived.
    virtual CefRefPtr<CefResponse> GetResponse() = 0;
    virtual void Cancel() = 0;
};

class CefAuthCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(const CefString& username, const CefString& password) = 0;
    virtual void Cancel() = 0;
};

class CefURLRequestClient : public virtual CefBaseRefCounted {
public:
    virtual void OnRequestComplete(CefRefPtr<CefURLRequest> request) = 0;
    virtual void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) = 0;
    virtual void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) = 0;
    virtual void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t dataLength) = 0;
    // Never called here: no credentials are asked for.
    virtual bool GetAuthCredentials(bool isProxy, const CefString& host, int port, const CefString& realm,
                                    const CefString& scheme, CefRefPtr<CefAuthCallback> callback) = 0;
};
