// The cookie hook.
#include "CookieHook.h"

#include <mutex>

namespace cookiehook {

namespace {

std::mutex mutex;
// Guarded by mutex; never destroyed: transfers on worker threads hand cookies over while the process ends.
Updater& current = *new Updater;

}  // namespace

void setUpdater(Updater updater) {
    std::lock_guard<std::mutex> hold(mutex);
    current = std::move(updater);
}

void update(const std::string& url, const std::string& headerValue) {
    Updater updater;
    {
        std::lock_guard<std::mutex> hold(mutex);
        updater = current;
    }
    if (updater) updater(url, headerValue);
}

}  // namespace cookiehook
