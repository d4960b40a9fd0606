// Pool of worker threads started on demand that run queued tasks, each task withdrawable by its key while
// it waits. The pool releases itself when shut down, possibly from its last worker, so nobody joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class ThreadPoolExecutor {
public:
    using Task = std::function<void()>;

    enum State { RUNNING = 0, SHUTDOWN = 1, DEAD = 2 };

    ThreadPoolExecutor(unsigned minSize, unsigned maxSize);
    ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
    ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

    // Queues the task under the key; false (task dropped) once the pool is no longer running.
    bool execute(Task task, const std::string& key);
    // Withdraws the first queued task whose key equals this one; running tasks are not touched. True when
    // a task was withdrawn.
    bool remove(const std::string& key);
    // Drops every queued task.
    void clearPending();
    // Keeps what the tasks use alive until the pool is released, after its last task ended: a task may
    // then refer to it without owning a share of it.
    void keepWhileRunning(std::shared_ptr<void> used);
    // Ends the pool: queued tasks are dropped, running ones finish. With no live worker the pool is
    // released before this returns; otherwise the last worker to leave releases it. Either way the caller
    // must not touch the pool afterwards.
    void shutdownAndRelease();

private:
    ~ThreadPoolExecutor() = default;  // only release() destroys a pool

    void addThread();
    static void workerLoop(ThreadPoolExecutor* self);
    // Under the pool mutex; returns true when the caller must release the pool (no worker lives).
    bool shutdown();
    void release();

    int state = RUNNING;
    std::mutex mutex;
    unsigned minSize;
    unsigned maxSize;
    unsigned currentThreadCount = 0;
    unsigned activeThreadCount = 0;
    unsigned waitingThreadCount = 0;  // workers asleep on taskReady
    bool discardPending = false;
    // Wakes a sleeping worker for a queued task, or every worker at shutdown. A task queued while every
    // worker is busy wakes nobody: the next worker to finish takes it under the same lock, so a busy
    // pool hands over its work without a sleep or a wake-up per task.
    std::condition_variable taskReady;
    std::atomic<unsigned> waking{0};  // execute calls waking a worker after letting the lock go
    using Queue = std::list<std::pair<Task, std::string>>;
    Queue tasks;
    // Nodes of tasks that ran, empty, for the next tasks queued: a task then needs no new node, and a
    // node made on the queueing thread is never freed on a worker (frees across threads contend for the
    // allocator's lock).
    Queue spareNodes;
    std::shared_ptr<void> keptAlive;
};
