// Base of every unit of background work: a five-valued state reported to the owning queue on change.
#pragma once

#include <atomic>
#include <memory>

class CVLock;
class CVTaskQueen;

// Always held through std::shared_ptr (by its queue and by whoever made it). Any operation may be
// called in any state; only reset leaves a running task alone. State changes take no lock and are
// reported to the queue on the thread that makes them.
class CVTask : public std::enable_shared_from_this<CVTask> {
public:
    enum State { kWaiting = 0, kRunning = 1, kStopped = 2, kFinished = 3, kFailed = 4 };

    CVTask();
    virtual ~CVTask();

    CVTask(const CVTask&) = delete;
    CVTask& operator=(const CVTask&) = delete;

    // A subclass that replaces one of these records a state change only by calling the base body.
    virtual void run();
    virtual void stop();
    virtual void pause();  // the same as stop: a paused task and a stopped one look alike to the queue
    virtual void reset();
    virtual void fail();
    virtual void finish();
    // Sets the cancelled flag (never cleared); a task that is not synchronous then finishes at once.
    virtual void cancel();

    // Starts the work; called by the queue after it has set the task running. A synchronous task runs
    // under its own lock (so cancel on another thread waits for run to return) and finishes after.
    void execute();

    bool isCancelled();
    bool isSynchronous() const { return synchronous_; }
    int getState() const { return state_.load(); }
    void setQueue(CVTaskQueen* queue) { queue_.store(queue); }
    CVTaskQueen* getQueue() const { return queue_.load(); }
    // Reports every call to the queue, also when the state does not change.
    void setState(int state);

protected:
    // Set by a subclass constructor whose run does the whole job before returning.
    void setSynchronous(bool synchronous) { synchronous_ = synchronous; }
    CVLock& taskLock() { return *lock_; }

private:
    bool synchronous_ = false;
    std::atomic<CVTaskQueen*> queue_{nullptr};
    std::atomic<int> state_{kWaiting};
    bool cancelled_ = false;  // guarded by lock_
    std::unique_ptr<CVLock> lock_;
};
