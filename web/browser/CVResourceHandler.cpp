// The handler of local-resource requests, which never answers.
#include "browser/CVResourceHandler.h"

// Returning true claims the request, but the callback is dropped without Continue or Cancel, so
// the runtime never gets as far as asking for headers or a body.
bool CVResourceHandler::ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback>) { return true; }

void CVResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t&, CefString&) {
    response->SetMimeType("text/html");
    response->SetStatus(200);
}

// True with zero bytes means "data comes later, wait for the callback"; false would end the
// response as complete.
bool CVResourceHandler::ReadResponse(void*, int, int& bytes_read, CefRefPtr<CefCallback>) {
    bytes_read = 0;
    return true;
}

bool CVResourceHandler::CanGetCookie(const CefString&) { return true; }

bool CVResourceHandler::CanSetCookie(const CefString&) { return true; }

void CVResourceHandler::Cancel() {}

CefRefPtr<CefResourceHandler> createLocalResourceHandler(const std::string& url) {
    // Null leaves the request to the runtime's normal loading. The match is case-sensitive:
    // "CV_LOCAL_RESOURCE" loads normally.
    if (url.find("cv_local_resource") == std::string::npos) return nullptr;
    return new CVResourceHandler;
}
