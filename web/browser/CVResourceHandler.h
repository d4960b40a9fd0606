// Requests of the local-resource kind: taken over and never answered, so the page waits for them as for
// a stalled download while the rest of it loads.
#pragma once

#include <string>

#include "CefResourceHandler.h"

class CVResourceHandler : public CefResourceHandler {
public:
    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                            CefString& redirectUrl) override;
    bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                      CefRefPtr<CefCallback> callback) override;
    bool CanGetCookie(const CefString& cookie) override;
    bool CanSetCookie(const CefString& cookie) override;
    void Cancel() override;

private:
    IMPLEMENT_REFCOUNTING(CVResourceHandler);
};

// A new handler for a URL that contains "cv_local_resource" anywhere (the query too); none otherwise.
CefRefPtr<CefResourceHandler> createLocalResourceHandler(const std::string& url);
