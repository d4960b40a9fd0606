// Registration of the handler's keys with the process-wide error-handler registry.
#include "errors/FloodProtectionHandler.h"

#include "errors/ErrorHandlerRegistry.h"

FloodProtectionHandler* FloodProtectionHandler::instance() {
    static FloodProtectionHandler* handler = [] {
        auto* made = new FloodProtectionHandler();
        ErrorHandlerRegistry* registry = ErrorHandlerRegistry::instance();
        for (int32_t status = 410; status <= 419; ++status) registry->registerStatus(status, made);
        return made;
    }();
    return handler;
}
