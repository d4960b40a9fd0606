// The runtime's request contexts. Every context of the program shares the one cookie store and the one
// WebKit context: a context differs from another only by its handler, which the program asks for its
// cookie manager. URL requests take no settings from a context.
#pragma once

#include "CefBase.h"
#include "CefCookieManager.h"
#include "CefString.h"

struct CefRequestContextSettings {
    size_t size = sizeof(CefRequestContextSettings);
    // Recorded: WebKit's one data folder (CefSettings.cache_path) serves every context.
    CefString cache_path;
    int persist_session_cookies = 0;
    int persist_user_preferences = 0;
    int ignore_certificate_errors = 0;
};

class CefRequestContextHandler : public virtual CefBaseRefCounted {
public:
    // Null: the global cookie manager.
    virtual CefRefPtr<CefCookieManager> GetCookieManager() { return nullptr; }
};

class CefRequestContext : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefRequestContext> GetGlobalContext();
    static CefRefPtr<CefRequestContext> CreateContext(const CefRequestContextSettings& settings,
                                                      CefRefPtr<CefRequestContextHandler> handler);

    bool IsSame(CefRefPtr<CefRequestContext> other) const { return other.get() == this; }
    // Every context shares its storage with every other.
    bool IsSharingWith(CefRefPtr<CefRequestContext> other) const { return other.get() != nullptr; }
    bool IsGlobal() const { return global_; }
    CefRefPtr<CefRequestContextHandler> GetHandler() const { return handler_; }
    CefString GetCachePath() const { return settings_.cache_path; }
    // The handler's cookie manager, else the global one.
    CefRefPtr<CefCookieManager> GetDefaultCookieManager();

private:
    CefRequestContext() = default;

    bool global_ = false;
    CefRequestContextSettings settings_;
    CefRefPtr<CefRequestContextHandler> handler_;
    IMPLEMENT_REFCOUNTING(CefRequestContext);
};
