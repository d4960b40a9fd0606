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
        auto runnerFor = [](CefThreadId thread) {
            return [thread](std::function<void()> function) {
                return CefPostTask(thread, CefCreateClosureTask(std::move(function)));
            };
        };
        CVThreadPool::GetInstance()->setThreadRunner(kBrowserUiThreadId, runnerFor(TID_UI));
        CVThreadPool::GetInstance()->setThreadRunner(kBrowserIoThreadId, runnerFor(TID_IO));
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
