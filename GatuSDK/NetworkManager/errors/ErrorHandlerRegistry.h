// Which error handler a failed gateway response goes to: by HTTP status first, then by result code,
// else the default handler.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "errors/ErrorHandler.h"

class ErrorHandlerRegistry {
public:
    // The process-wide registry; never destroyed.
    static ErrorHandlerRegistry* instance();

    ErrorHandlerRegistry();
    ErrorHandlerRegistry(const ErrorHandlerRegistry&) = delete;
    ErrorHandlerRegistry& operator=(const ErrorHandlerRegistry&) = delete;

    // A later registration of the same key replaces the handler. The handler is not owned.
    void registerStatus(int32_t status, ErrorHandler* handler);
    void registerCode(const std::string& code, ErrorHandler* handler);

    // The handler chosen for the response (never null), and its answer.
    ErrorHandler* handlerFor(GatuResponse* response);
    int32_t dispatch(GatuResponse* response);

    ErrorHandler* defaultHandler() const { return defaultHandler_.get(); }

private:
    // Registrations happen while the service is being made and reads come from every sending and
    // completing thread; the lock keeps a late registration from racing them.
    mutable std::shared_mutex mutex_;
    std::map<int32_t, ErrorHandler*> byStatus_;
    std::map<std::string, ErrorHandler*> byCode_;
    std::unique_ptr<ErrorHandler> defaultHandler_;
};
