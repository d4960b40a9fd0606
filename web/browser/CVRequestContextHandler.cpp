#include "browser/CVRequestContextHandler.h"

CVRequestContextHandler::CVRequestContextHandler() {
    CefCookieManager::GetGlobalManager()->SetStoragePath(kCookieFolder, true, nullptr);
}

CefRefPtr<CefCookieManager> CVRequestContextHandler::GetCookieManager() {
    return CefCookieManager::GetGlobalManager();
}
