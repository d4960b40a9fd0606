// The "container" module: going back one page.
#include "modules/CVMusicContainerJsHandler.h"

#include "PageNavigator.h"

void CVMusicContainerJsHandler::dispatch(const std::string& method, JsArguments) {
    if (method == "back") pageNavigator().goBack();
}
