// The process-wide owner of the main thread's CVThread and the posting calls the program uses to hand
// work to another thread: runOnThread is the one way, to the main thread or to a thread another layer
// registered (the browser runtime's).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "CVThread.h"

class CVThreadPool {
public:
    // Created on first use, without a lock: the first call is made on the main thread at start-up.
    static CVThreadPool* GetInstance();

    // Makes the main thread's message window once; later calls do nothing. Call on the main thread.
    void initMainThread(HINSTANCE instance);
    CVThread* mainThread() const { return mainThread_.load(); }

    // Thread id 0 is the main thread; another id runs through its registered runner. For an id without
    // one, before initMainThread, or when the post is refused, the function object is destroyed without
    // running.
    void postFunction(int threadId, std::function<void()> function);

    // Hands a function to the thread; false when it refused (the function is then destroyed unrun).
    using ThreadRunner = std::function<bool(std::function<void()>)>;
    // Makes threadId (not 0) reach the runner's thread; an empty runner forgets the id. Any thread.
    void setThreadRunner(int threadId, ThreadRunner runner);

private:
    CVThreadPool() = default;
    // Owned and never destroyed; atomic because any thread may post while start-up sets it.
    std::atomic<CVThread*> mainThread_{nullptr};
    std::mutex runnersMutex_;
    std::map<int, ThreadRunner> runners_;
};

// The id that names the main thread in runOnThread.
int mainThreadId();
void runOnThread(int threadId, std::function<void()> function);
