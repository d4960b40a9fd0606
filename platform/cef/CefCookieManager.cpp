// The global cookie manager over the cookie store; visitors and callbacks run on TID_UI.
#include "CefCookieManager.h"

#include <vector>

#include "CefRuntimeHooks.h"
#include "CefTask.h"
#include "CookieStore.h"

namespace {

using plat::cef::CookieStore;

// Runs the work on TID_UI; dropped when the runtime has shut down.
void onUiThread(std::function<void()> work) { CefPostTask(TID_UI, CefCreateClosureTask(std::move(work))); }

// A null callback posts nothing. Otherwise the task holds its own reference, so the callback stays
// alive until it has run, even if the caller drops its pointer.
void complete(CefRefPtr<CefCompletionCallback> callback) {
    if (callback) onUiThread([callback] { callback->OnComplete(); });
}

// Works on a list the caller took from the store beforehand, moved into the task. Cookies added or
// removed after that do not change what is visited, and count and total stay steady while the
// visitor deletes.
void visit(std::vector<CefCookie> cookies, CefRefPtr<CefCookieVisitor> visitor) {
    onUiThread([cookies = std::move(cookies), visitor] {
        const int total = static_cast<int>(cookies.size());
        for (int i = 0; i < total; ++i) {
            bool deleteCookie = false;
            const bool goOn = visitor->Visit(cookies[i], i, total, deleteCookie);
            // Deletion comes before the stop check, so a visitor that sets deleteCookie and
            // returns false still has this last cookie removed.
            if (deleteCookie) CookieStore::instance().removeExact(cookies[i]);
            if (!goOn) break;
        }
    });
}

// With the data folder "/home/data", the path "web\main\" becomes "web/main/", then
// "/home/data/web/main/", and loses its trailing slash at the end. An empty result tells the store
// to stay in memory.
std::wstring resolveStoragePath(const CefString& path) {
    std::wstring folder = path.ToWString();
    if (folder.empty()) return folder;
    for (wchar_t& c : folder)
        if (c == L'\\') c = L'/';
    if (folder.front() != L'/') {
        // A relative folder lies in the data folder; without one (or with a relative one) the cookies
        // stay in memory rather than land under the file-system root or the working directory.
        const std::wstring data = plat::cef::dataFolder();
        if (data.empty() || data.front() != L'/') return std::wstring();
        folder = data + L"/" + folder;
    }
    while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
    return folder;
}

}  // namespace

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(CefRefPtr<CefCompletionCallback> callback) {
    // One for the whole run, never released.
    static CefCookieManager* global = [] {
        auto* manager = new CefCookieManager;
        // This extra reference belongs to the static pointer; without it the manager would be
        // destroyed once the first caller let go of its own.
        manager->AddRef();
        return manager;
    }();
    // Posted on every call, not only on the one that creates the manager.
    complete(callback);
    return global;
}

bool CefCookieManager::SetStoragePath(const CefString& path, bool persistSessionCookies,
                                      CefRefPtr<CefCompletionCallback> callback) {
    const bool ok = CookieStore::instance().setStorageFolder(resolveStoragePath(path), persistSessionCookies);
    // Completion is posted after a failure too and carries no result, so only the return value
    // tells the caller that the folder was refused.
    complete(callback);
    return ok;
}

bool CefCookieManager::VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) {
    if (!visitor) return false;
    visit(CookieStore::instance().all(), visitor);
    return true;
}

bool CefCookieManager::VisitUrlCookies(const CefString& url, bool includeHttpOnly,
                                       CefRefPtr<CefCookieVisitor> visitor) {
    if (!visitor) return false;
    visit(CookieStore::instance().forUrl(url.ToString(), includeHttpOnly), visitor);
    return true;
}

bool CefCookieManager::SetCookie(const CefString& url, const CefCookie& cookie,
                                 CefRefPtr<CefSetCookieCallback> callback) {
    const bool ok = CookieStore::instance().set(url.ToString(), cookie);
    // Also runs for a refused cookie, with false, so a caller that waits for the callback gets an
    // answer either way.
    if (callback) onUiThread([callback, ok] { callback->OnComplete(ok); });
    return ok;
}

bool CefCookieManager::DeleteCookies(const CefString& url, const CefString& cookieName,
                                     CefRefPtr<CefDeleteCookiesCallback> callback) {
    const int removed = CookieStore::instance().remove(url.ToString(), cookieName.ToString());
    // A negative count marks a refused URL: the callback is then not posted, unlike in SetCookie.
    // Zero matches is a success, reported as 0.
    if (removed < 0) return false;
    if (callback) onUiThread([callback, removed] { callback->OnComplete(removed); });
    return true;
}

bool CefCookieManager::FlushStore(CefRefPtr<CefCompletionCallback> callback) {
    complete(callback);
    return true;
}
