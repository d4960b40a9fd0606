// The request-context handler's shared cookie store under the data folder.
#include "browser/CVRequestContextHandler.h"

CVRequestContextHandler::CVRequestContextHandler() {
    CefCookieManager::GetGlobalManager()->SetStoragePath(kCookieFolder, true, nullptr);
}

CefRefPtr<CefCookieManager> CVRequestContextHandler::GetCookieManager() {
    return CefCookieManager::GetGlobalManager();
}
