// The head of an HTTP response as a URL request received it: the final one after redirects.
#pragma once

#include <map>

#include "CefBase.h"
#include "CefString.h"

class CefResponse : public virtual CefBaseRefCounted {
public:
    // Names as the server sent them, in the order received among equal names.
    using HeaderMap = std::multimap<CefString, CefString>;

    static CefRefPtr<CefResponse> Create();

    // 0 until a response has arrived.
    int GetStatus() const { return status_; }
    void SetStatus(int status) { status_ = status; }
    CefString GetStatusText() const { return statusText_; }
    void SetStatusText(const CefString& text) { statusText_ = text; }
    // The media type of Content-Type, lower case, without parameters.
    CefString GetMimeType() const { return mimeType_; }
    void SetMimeType(const CefString& mimeType) { mimeType_ = mimeType; }
    void GetHeaderMap(HeaderMap& headerMap) const { headerMap = headers_; }
    void SetHeaderMap(const HeaderMap& headerMap) { headers_ = headerMap; }
    // The first header of that name, compared without regard to case; empty when there is none.
    CefString GetHeaderByName(const CefString& name) const;

private:
    CefResponse() = default;

    int status_ = 0;
    CefString statusText_;
    CefString mimeType_;
    HeaderMap headers_;
    IMPLEMENT_REFCOUNTING(CefResponse);
};
