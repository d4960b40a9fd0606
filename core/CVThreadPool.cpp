// CVThreadPool and the free posting functions.
#include "CVThreadPool.h"

CVThreadPool* CVThreadPool::GetInstance() {
    // Lives until the process ends: work may be posted to it from any thread until then.
    static CVThreadPool* pool = new CVThreadPool;
    return pool;
}

void CVThreadPool::initMainThread(HINSTANCE instance) {
    if (!mainThread_.load()) mainThread_.store(new CVThread(true, instance));
}

void CVThreadPool::postFunction(int threadId, std::function<void()> function) {
    if (threadId == 0) {
        if (CVThread* main = mainThread_.load()) main->postFunction(std::move(function));
        return;
    }
    ThreadRunner runner;
    {
        std::lock_guard<std::mutex> hold(runnersMutex_);
        const auto found = runners_.find(threadId);
        if (found != runners_.end()) runner = found->second;
    }
    // Run outside the lock: a runner may post again from inside.
    if (runner) runner(std::move(function));
}

void CVThreadPool::setThreadRunner(int threadId, ThreadRunner runner) {
    if (threadId == 0) return;
    std::lock_guard<std::mutex> hold(runnersMutex_);
    if (runner)
        runners_[threadId] = std::move(runner);
    else
        runners_.erase(threadId);
}

int mainThreadId() { return 0; }

void runOnThread(int threadId, std::function<void()> function) {
    CVThreadPool::GetInstance()->postFunction(threadId, std::move(function));
}
