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

void CVThreadPool::post(CVThread::Function function, void* argument) {
    if (CVThread* main = mainThread_.load()) main->post(function, argument);
}

void CVThreadPool::postFunction(int threadId, std::function<void()> function) {
    CVThread* main = mainThread_.load();
    if (threadId == 0 && main) main->postFunction(std::move(function));
}

int mainThreadId() { return 0; }

void runOnThread(int threadId, std::function<void()> function) {
    CVThreadPool::GetInstance()->postFunction(threadId, std::move(function));
}
