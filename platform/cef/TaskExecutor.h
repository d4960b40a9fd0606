// What runs the tasks of one runtime thread. Each named thread (TID_UI, TID_IO) has one executor, made on
// first use by a factory that can be replaced, so a thread can be bound to another loop (for instance the
// main loop) without changing the posting code.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CefTask.h"

namespace plat::cef {

class TaskExecutor {
public:
    virtual ~TaskExecutor() = default;
    // Appends the task; false (and the task is released unrun) once the executor has stopped.
    virtual bool post(CefRefPtr<CefTask> task) = 0;
    virtual bool runsTasksOnCurrentThread() const = 0;
    // Takes no more tasks, releases the queued ones unrun and returns once nothing of it runs any more.
    virtual void stop() = 0;
    // While held, posted tasks wait in the queue (the thread's other work goes on).
    virtual void setHeld(bool held) = 0;
    // Nothing queued, nothing running, no other work pending. Waits up to the limit for that.
    virtual bool waitUntilIdle(std::chrono::milliseconds limit) = 0;
};

// An executor with a thread of its own, started by startThread once the object is whole. Subclasses that
// have work beside the tasks (the IO thread drives its transfers) replace the waiting and add their work
// between tasks. Each round runs the tasks queued at its start, then the other work.
class ThreadTaskExecutor : public TaskExecutor {
public:
    explicit ThreadTaskExecutor(std::string name);
    ~ThreadTaskExecutor() override;

    bool post(CefRefPtr<CefTask> task) override;
    bool runsTasksOnCurrentThread() const override;
    void stop() override;
    void setHeld(bool held) override;
    bool waitUntilIdle(std::chrono::milliseconds limit) override;
    // Once, after construction (the thread calls the virtual operations below).
    void startThread();

protected:
    // Blocks until a task can run, the executor stops, or (for subclasses) other work is due. Called
    // without the lock. The default waits on the queue's condition.
    virtual void waitForWork();
    // Called after a post (without the lock, by the poster, once the task is queued), and with the lock
    // held after a release of the hold or a stop. A wake-up must not be lost when it comes before the
    // thread waits. A subclass whose destructor has work to end calls stop() first, so that the thread
    // never sees a half-destroyed object.
    virtual void wake();
    // Work between tasks, on the thread.
    virtual void doOtherWork() {}
    virtual bool otherWorkIdle() const { return true; }
    // On the thread, before its first task and after its last one.
    virtual void onThreadStart() {}
    virtual void onThreadExit() {}

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<CefRefPtr<CefTask>> queue_;
    bool held_ = false;
    bool stopping_ = false;
    bool running_ = false;

private:
    void run();

    std::string name_;
    std::thread thread_;
    // The thread's id, readable from any thread while another joins the thread.
    std::atomic<std::thread::id> threadId_{};
};

// The executor of a named thread, made by its factory on first use; null after CefShutdown.
std::shared_ptr<TaskExecutor> executorFor(CefThreadId threadId);
// The executor of a named thread when it already exists; never makes one.
std::shared_ptr<TaskExecutor> existingExecutor(CefThreadId threadId);
using ExecutorFactory = std::function<std::shared_ptr<TaskExecutor>()>;
// Replaces how the executor of a thread is made (an empty factory restores the default). Takes effect
// for the next executor made, so call it before the thread's first use or after resetForTests.
void setExecutorFactory(CefThreadId threadId, ExecutorFactory factory);
// Puts the executor in place of the thread's current one, which stops (its queued tasks are released
// unrun); false after CefShutdown.
bool replaceExecutor(CefThreadId threadId, std::shared_ptr<TaskExecutor> executor);
// The executor whose thread is the calling one, or null.
std::shared_ptr<TaskExecutor> currentExecutor();
// Stops every executor; with reopen, later posts make new ones (tests), else posts fail from now on.
void stopExecutors(bool reopen);

}  // namespace plat::cef
