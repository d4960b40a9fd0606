// Registration of the handler's keys with the process-wide error-handler registry.
#include "errors/CacheHandler.h"

#include "errors/ErrorHandlerRegistry.h"

CacheHandler* CacheHandler::instance() {
    static CacheHandler* handler = [] {
        auto* made = new CacheHandler();
        ErrorHandlerRegistry* registry = ErrorHandlerRegistry::instance();
        registry->registerStatus(304, made);
        return made;
    }();
    return handler;
}
