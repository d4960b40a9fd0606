// The global request context.
#include "CefRequestContext.h"

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
    // One for the whole run, never released.
    static CefRequestContext* global = [] {
        auto* context = new CefRequestContext;
        context->AddRef();
        return context;
    }();
    return global;
}
