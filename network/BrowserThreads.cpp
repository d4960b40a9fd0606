// Registers the browser runtime's named threads with the thread pool under their own ids.
#include "BrowserThreads.h"

#include <mutex>

#include "CVThreadPool.h"
#include "CefTask.h"

namespace {

// Distinct from the main thread's 0 and from any small id a caller might pass by mistake.
constexpr int kBrowserUiThreadId = 1001;
constexpr int kBrowserIoThreadId = 1002;

void registerRuntimeThreads() {
    static std::once_flag once;
    std::call_once(once, [] {
        CVThreadPool::GetInstance()->setThreadRunner(kBrowserUiThreadId, plat::cef::threadRunner(TID_UI));
        CVThreadPool::GetInstance()->setThreadRunner(kBrowserIoThreadId, plat::cef::threadRunner(TID_IO));
    });
}

}  // namespace

int browserUiThreadId() {
    registerRuntimeThreads();
    return kBrowserUiThreadId;
}

int browserIoThreadId() {
    registerRuntimeThreads();
    return kBrowserIoThreadId;
}
