// The "radio" module: starting one of the three radios, after a login for the private one.
#include "modules/CVRadioJsHandler.h"

#include "CVRadio.h"
#include "CVThreadPool.h"
#include "LoginManager.h"

namespace {

void startRadio(int type) { CVRadio::GetInstance()->getRadioSongs(type, true); }

// On the main thread, after the page call: the modal login window must not run inside the bridge call.
void loginThenPrivateRadio(void*) {
    LoginManager* login = LoginManager::getInstance();
    login->showLogin(nullptr, false);
    if (login->isLogin()) startRadio(CVRadio::kPrivate);
}

}  // namespace

void CVRadioJsHandler::dispatch(const std::string& method, JsArguments) {
    if (method == "guess") {
        startRadio(CVRadio::kGuess);
    } else if (method == "different") {
        startRadio(CVRadio::kDifferent);
    } else if (method == "private") {
        if (LoginManager::getInstance()->isLogin())
            startRadio(CVRadio::kPrivate);
        else
            runOnThread(mainThreadId(), [] { loginThenPrivateRadio(nullptr); });
    }
}
