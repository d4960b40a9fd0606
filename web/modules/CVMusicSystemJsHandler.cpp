#include "modules/CVMusicSystemJsHandler.h"

#include "CorvoHomeDelegate.h"
#include "TextUtils.h"

void CVMusicSystemJsHandler::dispatch(const std::string& method, JsArguments arguments) {
    if (method != "toast") return;
    const auto message = arguments.find("message");
    if (message != arguments.end()) corvoHome().postToast(utf8ToWString(message->second));
}
