// Response heads.
#include "CefResponse.h"

#include <strings.h>

CefRefPtr<CefResponse> CefResponse::Create() { return new CefResponse; }

CefString CefResponse::GetHeaderByName(const CefString& name) const {
    // A linear scan, since a lookup would follow the map's own key ordering instead of this
    // comparison.
    for (const auto& [key, value] : headers_)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return CefString();
}
