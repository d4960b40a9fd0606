#include "modules/CVMusicContainerJsHandler.h"

#include "CorvoHomeDelegate.h"

void CVMusicContainerJsHandler::dispatch(const std::string& method, JsArguments) {
    if (method == "back") corvoHome().goBack();
}
