// The process-wide owner of the main thread's CVThread and the posting calls the program uses to hand
// work to the main thread.
#pragma once

#include <atomic>
#include <functional>

#include "CVThread.h"

class CVThreadPool {
public:
    // Created on first use, without a lock: the first call is made on the main thread at start-up.
    static CVThreadPool* GetInstance();

    // Makes the main thread's message window once; later calls do nothing. Call on the main thread.
    void initMainThread(HINSTANCE instance);
    CVThread* mainThread() const { return mainThread_.load(); }

    // The function runs later on the main thread with its argument, in posting order; it owns the
    // argument. Before initMainThread nothing happens (the argument is not freed).
    void post(CVThread::Function function, void* argument);
    void postToMainThread(CVThread::Function function, void* argument) { post(function, argument); }
    // Thread id 0 is the main thread; for any other id, or before initMainThread, the function
    // object is destroyed without running.
    void postFunction(int threadId, std::function<void()> function);

private:
    CVThreadPool() = default;
    // Owned and never destroyed; atomic because any thread may post while start-up sets it.
    std::atomic<CVThread*> mainThread_{nullptr};
};

// The id that names the main thread in runOnThread.
int mainThreadId();
void runOnThread(int threadId, std::function<void()> function);
