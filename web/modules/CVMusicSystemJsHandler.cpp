// The "system" module: a toast from the page.
#include "modules/CVMusicSystemJsHandler.h"

#include "TextUtils.h"
#include "ToastPresenter.h"

void CVMusicSystemJsHandler::dispatch(const std::string& method, JsArguments arguments) {
    if (method != "toast") return;
    const auto message = arguments.find("message");
    if (message != arguments.end()) toastPresenter().postToast(utf8ToWString(message->second));
}
