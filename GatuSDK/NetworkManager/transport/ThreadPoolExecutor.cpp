// Pool of worker threads started on demand that run queued tasks, each task withdrawable by its key while
// it waits. The pool releases itself when shut down, possibly from its last worker, so nobody joins it.
#include "transport/ThreadPoolExecutor.h"

#include <cassert>
#include <thread>

ThreadPoolExecutor::ThreadPoolExecutor(unsigned minSize_, unsigned maxSize_)
    : minSize(minSize_), maxSize(maxSize_) {
    assert(maxSize != 0);
    assert(minSize <= maxSize);
}

namespace {

// Spare task nodes kept per pool: a burst of queued calls finds the nodes of the last one.
constexpr size_t kSpareTaskNodes = 256;

}  // namespace

void ThreadPoolExecutor::keepWhileRunning(std::shared_ptr<void> used) {
    std::lock_guard<std::mutex> lock(mutex);
    keptAlive = std::move(used);
}

bool ThreadPoolExecutor::execute(Task task, const std::string& key) {
    // A spare node takes the task under the lock; without one, the node is made before the lock, which
    // is then held only to link it in. Declared before the lock, a refused task is destroyed after the
    // lock is let go.
    Queue queued;
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (state != RUNNING) return false;
        if (!spareNodes.empty()) {
            queued.splice(queued.end(), spareNodes, spareNodes.begin());
            queued.front().first = std::move(task);
            queued.front().second = key;
        } else {
            lock.unlock();
            queued.emplace_back(std::move(task), key);
            lock.lock();
            if (state != RUNNING) return false;
        }
        tasks.splice(tasks.end(), queued);
        assert(currentThreadCount >= activeThreadCount);
        const unsigned idle = currentThreadCount - activeThreadCount;
        if (currentThreadCount < minSize || (idle < tasks.size() && currentThreadCount < maxSize))
            addThread();
        if (waitingThreadCount > 0) {
            wake = true;
            waking.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Woken after the lock is let go, the worker finds it free instead of sleeping again on it at once.
    // Counted in `waking` under the lock, this wake-up is waited for by release.
    if (wake) {
        taskReady.notify_one();
        waking.fetch_sub(1, std::memory_order_release);
    }
    return true;
}

bool ThreadPoolExecutor::remove(const std::string& key) {
    std::list<std::pair<Task, std::string>> withdrawn;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = tasks.begin(); it != tasks.end(); ++it) {
        if (it->second == key) {
            withdrawn.splice(withdrawn.end(), tasks, it);
            break;
        }
    }
    // Declared before the lock, the withdrawn callable is destroyed after the lock is let go.
    return !withdrawn.empty();
}

void ThreadPoolExecutor::clearPending() {
    std::list<std::pair<Task, std::string>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.swap(tasks);
    }
    // The dropped callables are destroyed outside the lock: their captures may take other locks.
}

void ThreadPoolExecutor::shutdownAndRelease() {
    bool releaseHere = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != RUNNING) return;
        discardPending = true;
        releaseHere = shutdown();
    }
    if (releaseHere) release();
}

bool ThreadPoolExecutor::shutdown() {
    state = SHUTDOWN;
    taskReady.notify_all();
    if (currentThreadCount == 0) {
        state = DEAD;
        return true;
    }
    return false;
}

void ThreadPoolExecutor::addThread() {
    std::thread(&ThreadPoolExecutor::workerLoop, this).detach();
    ++currentThreadCount;
}

void ThreadPoolExecutor::workerLoop(ThreadPoolExecutor* self) {
    Queue running;  // the node of the task this worker runs or ran last, taken off the queue whole
    Queue unkept;   // a ran task's node the spares had no room for, freed outside the lock
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(self->mutex);
            // The task just run is counted off, and its node kept, under the same lock that takes the
            // next one.
            if (!running.empty()) {
                assert(self->activeThreadCount != 0);
                --self->activeThreadCount;
                Queue& to = self->spareNodes.size() < kSpareTaskNodes ? self->spareNodes : unkept;
                to.splice(to.begin(), running);  // taken first next time, while still in the cache
            }
            if (self->state == RUNNING && self->tasks.empty()) {
                ++self->waitingThreadCount;
                self->taskReady.wait(lock, [self] { return self->state != RUNNING || !self->tasks.empty(); });
                --self->waitingThreadCount;
            }
            assert(self->state != DEAD);
            if (self->state == SHUTDOWN && (self->discardPending || self->tasks.empty())) {
                --self->currentThreadCount;
                // Nothing of the pool is touched after this; the lock goes before the nodes.
                if (self->currentThreadCount != 0) return;
                self->state = DEAD;
                break;  // the last worker after a shutdown releases the pool below
            }
            running.splice(running.end(), self->tasks, self->tasks.begin());
            ++self->activeThreadCount;
            assert(self->activeThreadCount != 0);
        }
        unkept.clear();
        Task& task = running.front().first;
        try {
            if (task) task();
        } catch (...) {
            // A task's failure must not end the worker or escape the thread.
        }
        task = nullptr;  // its captures go before the worker sleeps again
    }
    running.clear();
    unkept.clear();
    self->release();
}

void ThreadPoolExecutor::release() {
    // A task queued before the shutdown may still be waking a worker (see execute): a moment at most.
    while (waking.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    // The pool owns itself from its shutdown on; this is its only destruction. What it kept alive for
    // its tasks goes with it.
    delete this;
}
