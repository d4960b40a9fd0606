// Registration of the handler's keys with the process-wide error-handler registry.
#include "errors/RequestExpiredHandler.h"

#include "errors/ErrorHandlerRegistry.h"

RequestExpiredHandler* RequestExpiredHandler::instance() {
    static RequestExpiredHandler* handler = [] {
        auto* made = new RequestExpiredHandler();
        ErrorHandlerRegistry* registry = ErrorHandlerRegistry::instance();
        registry->registerCode("FAIL_SYS_EXPIRED_REQUEST", made);
        return made;
    }();
    return handler;
}
