// The global request context and the program's own.
#include "CefRequestContext.h"

#include "CefCookieManager.h"

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
    // One for the whole run, never released.
    static CefRequestContext* global = [] {
        auto* context = new CefRequestContext;
        // Set only here; contexts from CreateContext keep the default false.
        context->global_ = true;
        context->AddRef();
        return context;
    }();
    return global;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
    CefRefPtr<CefRequestContext> context = new CefRequestContext;
    context->settings_ = settings;
    context->handler_ = handler;
    return context;
}

CefRefPtr<CefCookieManager> CefRequestContext::GetDefaultCookieManager() {
    // The handler is asked on every call and its answer is not kept, so it may return a different
    // manager later. A missing handler and a null answer both lead to the global manager, fetched
    // without a completion callback.
    CefRefPtr<CefCookieManager> manager = handler_ ? handler_->GetCookieManager() : nullptr;
    return manager ? manager : CefCookieManager::GetGlobalManager();
}
