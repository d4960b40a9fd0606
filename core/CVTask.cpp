// CVTask base bodies.
#include "CVTask.h"

#include <mutex>

#include "CVLock.h"
#include "CVTaskQueen.h"

CVTask::CVTask() : lock_(std::make_unique<CVLock>()) {}

CVTask::~CVTask() = default;

void CVTask::run() { setState(kRunning); }

void CVTask::stop() { setState(kStopped); }

void CVTask::pause() { setState(kStopped); }

void CVTask::reset() {
    // A running task marked waiting could be picked by the queue's search and started a second
    // time.
    if (getState() != kRunning) setState(kWaiting);
}

void CVTask::fail() { setState(kFailed); }

void CVTask::finish() { setState(kFinished); }

void CVTask::cancel() {
    {
        std::lock_guard guard(*lock_);
        cancelled_ = true;
    }
    // A synchronous task is finished by execute() instead, which skips run() once it sees the
    // flag.
    if (!synchronous_) finish();
}

void CVTask::execute() {
    if (synchronous_) {
        {
            std::lock_guard guard(*lock_);
            if (!cancelled_) run();
        }
        // Called with the lock released, because finish() enters the queue, which may start the
        // next task from here.
        finish();
        return;
    }
    if (isCancelled())
        finish();
    else
        run();
}

bool CVTask::isCancelled() {
    std::lock_guard guard(*lock_);
    return cancelled_;
}

void CVTask::setState(int state) {
    // Swapping in one step gives each of two racing callers the state it really replaced.
    const int old = state_.exchange(state);
    if (CVTaskQueen* queue = queue_.load()) queue->onTaskStateChanged(this, old);
}
