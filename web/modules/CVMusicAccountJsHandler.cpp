// The "account" module: the login, then a reload of the page.
#include "modules/CVMusicAccountJsHandler.h"

#include "CVThreadPool.h"
#include "LoginManager.h"
#include "PageNavigator.h"

void CVMusicAccountJsHandler::dispatch(const std::string& method, JsArguments) {
    if (method == "login") runOnThread(mainThreadId(), [] { accountLoginTask(nullptr); });
}

void accountLoginTask(void*) {
    LoginManager::getInstance()->showLogin(nullptr, false);
    pageNavigator().refreshCurrentPage(false);
}
