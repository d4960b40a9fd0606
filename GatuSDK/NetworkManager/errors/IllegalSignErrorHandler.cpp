// Registration of the handler's keys with the process-wide error-handler registry.
#include "errors/IllegalSignErrorHandler.h"

#include "errors/ErrorHandlerRegistry.h"

IllegalSignErrorHandler* IllegalSignErrorHandler::instance() {
    static IllegalSignErrorHandler* handler = [] {
        auto* made = new IllegalSignErrorHandler();
        ErrorHandlerRegistry* registry = ErrorHandlerRegistry::instance();
        registry->registerCode("FAIL_SYS_ILEGEL_SIGN", made);
        return made;
    }();
    return handler;
}
