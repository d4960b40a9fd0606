// The runtime's one cookie store, shared by every request context and kept in libcurl's cookie engine.
// Until SetStoragePath names a folder the store is in memory; afterwards every change is written at once
// to "cookies.txt" in that folder (Netscape format). It is the only cookie file: browser views hold their
// cookies in memory and are kept in step with the store both ways. Callable from any thread; visitors and
// completion callbacks run on TID_UI.
#pragma once

#include "CefBase.h"
#include "CefCookie.h"
#include "CefString.h"

class CefCompletionCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete() = 0;
};

class CefSetCookieCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete(bool success) = 0;
};

class CefDeleteCookiesCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete(int numDeleted) = 0;
};

class CefCookieVisitor : public virtual CefBaseRefCounted {
public:
    // Once per cookie (count from 0 of total); setting deleteCookie deletes it; false stops the visit. Not
    // called at all when no cookie matches.
    virtual bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) = 0;
};

class CefCookieManager : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefCookieManager> GetGlobalManager(CefRefPtr<CefCompletionCallback> callback = nullptr);

    // A relative path counts from the program's data folder, with "\" read as a separator; an empty path
    // keeps the store in memory. Cookies already held stay and win over those read from the folder's
    // file. Session cookies reach the file only with persistSessionCookies. False when the folder cannot
    // be made. A file that cannot be read whole (lines that are no cookie, a cut-off end, a folder in its
    // place) is said as a problem (the program's log) and kept beside, as "cookies.txt.bad-<time>",
    // before the store writes its own.
    bool SetStoragePath(const CefString& path, bool persistSessionCookies,
                        CefRefPtr<CefCompletionCallback> callback);
    // Ordered by domain, longest path first, then name.
    bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor);
    // The cookies a request to the URL would carry (HTTP-only ones when asked).
    bool VisitUrlCookies(const CefString& url, bool includeHttpOnly, CefRefPtr<CefCookieVisitor> visitor);
    // Stores the cookie for the URL (http or https), replacing one of the same name, domain and path; an
    // expiry in the past deletes it. False, and nothing stored, for a cookie the URL may not set: another
    // site's domain, a secure cookie over http, an empty name, control characters or ";".
    bool SetCookie(const CefString& url, const CefCookie& cookie, CefRefPtr<CefSetCookieCallback> callback);
    // With a URL and a name: the cookies of that name whose domain covers the URL's host, whatever their
    // path; with a URL alone: every host cookie of its host; with neither: every cookie. False for a URL
    // that is not http(s).
    bool DeleteCookies(const CefString& url, const CefString& cookieName,
                       CefRefPtr<CefDeleteCookiesCallback> callback);
    // The file is always current; this only reports completion.
    bool FlushStore(CefRefPtr<CefCompletionCallback> callback);

private:
    CefCookieManager() = default;
    IMPLEMENT_REFCOUNTING(CefCookieManager);
};
