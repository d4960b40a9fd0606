// Registration of the handler's keys with the process-wide error-handler registry.
#include "errors/ThresholdHandler.h"

#include "errors/ErrorHandlerRegistry.h"

ThresholdHandler* ThresholdHandler::instance() {
    static ThresholdHandler* handler = [] {
        auto* made = new ThresholdHandler();
        ErrorHandlerRegistry* registry = ErrorHandlerRegistry::instance();
        for (int32_t status : {420, 499, 599}) registry->registerStatus(status, made);
        return made;
    }();
    return handler;
}
