// Error-handler dispatch by HTTP status, then by result code.
#include "errors/ErrorHandlerRegistry.h"

#include <mutex>

#include "GatuResponse.h"
#include "errors/DefaultErrorHandler.h"

// Keeps handlers by status and by result code behind a shared mutex: registrations lock it
// exclusively, look-ups share it. The lock is released when handlerFor returns, before dispatch
// calls the handler, so a slow handler holds nobody up and may itself register others.
ErrorHandlerRegistry* ErrorHandlerRegistry::instance() {
    static ErrorHandlerRegistry* registry = new ErrorHandlerRegistry();
    return registry;
}

ErrorHandlerRegistry::ErrorHandlerRegistry() : defaultHandler_(std::make_unique<DefaultErrorHandler>()) {}

void ErrorHandlerRegistry::registerStatus(int32_t status, ErrorHandler* handler) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    byStatus_[status] = handler;
}

void ErrorHandlerRegistry::registerCode(const std::string& code, ErrorHandler* handler) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    byCode_[code] = handler;
}

ErrorHandler* ErrorHandlerRegistry::handlerFor(GatuResponse* response) {
    if (!response) return defaultHandler_.get();
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto status = byStatus_.find(response->GetStatusCode());
    // A status match ends the search, so the code of a 304 reply is not looked at once that status
    // has a handler. A null registration counts as none.
    if (status != byStatus_.end() && status->second) return status->second;
    RetInfo* info = response->GetRetInfo();
    if (info) {
        auto code = byCode_.find(info->code);
        if (code != byCode_.end() && code->second) return code->second;
    }
    return defaultHandler_.get();
}

int32_t ErrorHandlerRegistry::dispatch(GatuResponse* response) {
    return handlerFor(response)->handle(response);
}
