// Registration of the handler's keys with the process-wide error-handler registry.
#include "errors/SessionExpiredHandler.h"

#include "errors/ErrorHandlerRegistry.h"

SessionExpiredHandler* SessionExpiredHandler::instance() {
    static SessionExpiredHandler* handler = [] {
        auto* made = new SessionExpiredHandler();
        ErrorHandlerRegistry* registry = ErrorHandlerRegistry::instance();
        registry->registerCode("ERR_SID_INVALID", made);
        return made;
    }();
    return handler;
}
