// The registration point of the confirm dialog's factory.
#include "modules/ConfirmDialog.h"

#include <mutex>

namespace {

// Holds the one installed factory under a mutex; newConfirmDialog copies it under the lock but
// calls the copy after unlocking, so a factory may itself install another.
std::mutex factoryMutex;
ConfirmDialogFactory& factory() {
    static ConfirmDialogFactory f;
    return f;
}

}  // namespace

void setConfirmDialogFactory(ConfirmDialogFactory f) {
    std::lock_guard guard(factoryMutex);
    factory() = std::move(f);
}

std::unique_ptr<ConfirmDialog> newConfirmDialog() {
    ConfirmDialogFactory f;
    {
        std::lock_guard guard(factoryMutex);
        f = factory();
    }
    return f ? f() : nullptr;
}
