// The runtime's request context. URL requests here take no settings from it: the global context exists so
// that callers pass what the runtime expects.
#pragma once

#include "CefBase.h"

class CefRequestContext : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefRequestContext> GetGlobalContext();

private:
    CefRequestContext() = default;
    IMPLEMENT_REFCOUNTING(CefRequestContext);
};
