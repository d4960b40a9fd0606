// The handler of every browser's request context: all of them share the runtime's one cookie store,
// kept in "generated\CookieDir" under the data folder.
#pragma once

#include "CefRequestContext.h"

class CVRequestContextHandler : public CefRequestContextHandler {
public:
    static constexpr const char* kCookieFolder = "generated\\CookieDir";

    // Points the global cookie manager at the store (every new context repeats it with the same values).
    CVRequestContextHandler();
    CefRefPtr<CefCookieManager> GetCookieManager() override;

private:
    IMPLEMENT_REFCOUNTING(CVRequestContextHandler);
};
