// Test doubles for tasks and queues: a task that records its calls and can finish or fail in run,
// a delegate that records what the queue tells it, both into one ordered log.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CVTask.h"
#include "CVTaskQueen.h"
#include "CVTaskQueenDelegate.h"

// Puts what tasks do and what a queue reports into one shared ordered log, so a test can compare
// the whole sequence as plain strings. A scripted task writes an entry such as "a.run" before it
// acts, and the delegate writes entries such as "removed a" when the queue calls it; both hold the
// log by shared pointer. Since runs may happen on other threads, the log takes a lock for each
// access. A gate, given to a task before it runs, holds that run in place until the test opens it.
class CallLog {
public:
    void add(const std::string& entry) {
        std::lock_guard guard(mutex_);
        entries_.push_back(entry);
    }
    // Returns a copy made under the lock, so the caller can go through it while other threads keep
    // adding.
    std::vector<std::string> entries() {
        std::lock_guard guard(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard guard(mutex_);
        entries_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

// A one-way gate: wait() blocks until open() was called (bounded, so a fault fails instead of hanging).
class Gate {
public:
    void open() {
        {
            std::lock_guard guard(mutex_);
            open_ = true;
        }
        // Notified after the inner block has released the mutex, so a woken waiter does not block
        // on it at once.
        opened_.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock guard(mutex_);
        // The predicate is tested before sleeping and after each wake, so an open() that came
        // first is not missed and a spurious wake does not pass. The result is false when the
        // limit runs out with the gate still closed.
        return opened_.wait_for(guard, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class ScriptedTask : public CVTask {
public:
    enum class OnRun { Stay, Finish, Fail };

    ScriptedTask(std::string name, std::shared_ptr<CallLog> log, OnRun onRun = OnRun::Stay,
                 bool synchronous = false)
        : name_(std::move(name)), log_(std::move(log)), onRun_(onRun) {
        setSynchronous(synchronous);
    }

    void run() override {
        // Logged before the gate, so a test can see that the run has begun while it is still held.
        log_->add(name_ + ".run");
        {
            std::lock_guard guard(threadMutex_);
            runThread_ = std::this_thread::get_id();
        }
        if (gate_) gate_->wait();
        // Counted after the gate and before the outcome: a held run is not in the count yet, and
        // whoever reacts to finish() or fail() already finds it there.
        ++runs;
        if (onRun_ == OnRun::Finish) finish();
        if (onRun_ == OnRun::Fail) fail();
    }
    void stop() override {
        record("stop", [this] { CVTask::stop(); });
    }
    void pause() override {
        record("pause", [this] { CVTask::pause(); });
    }
    void reset() override {
        record("reset", [this] { CVTask::reset(); });
    }
    void fail() override {
        record("fail", [this] { CVTask::fail(); });
    }
    void finish() override {
        record("finish", [this] { CVTask::finish(); });
    }

    const std::string& name() const { return name_; }
    std::thread::id runThread() {
        std::lock_guard guard(threadMutex_);
        return runThread_;
    }
    // Call this before the task is started, because run() reads gate_ without a lock.
    void holdRunUntil(std::shared_ptr<Gate> gate) { gate_ = std::move(gate); }

    std::atomic<int> runs{0};

private:
    template <class F>
    void record(const char* what, F base) {
        // The entry goes in before the base call, so whatever that call causes to be logged on
        // this thread comes after it.
        log_->add(name_ + "." + what);
        base();
    }

    std::string name_;
    std::shared_ptr<CallLog> log_;
    OnRun onRun_;
    std::shared_ptr<Gate> gate_;
    std::mutex threadMutex_;
    std::thread::id runThread_;
};

inline std::string taskName(const std::shared_ptr<CVTask>& task) {
    // A null task and a task of another type both fail the cast and are shown as "?".
    auto* scripted = dynamic_cast<ScriptedTask*>(task.get());
    return scripted ? scripted->name() : "?";
}

inline std::string names(const std::vector<std::shared_ptr<CVTask>>& tasks) {
    std::string out;
    // Names are joined without a separator, so tasks a and b at index 0 are logged as "tasks
    // ab@0".
    for (const auto& task : tasks) out += taskName(task);
    return out;
}

class RecordingDelegate : public CVTaskQueenDelegate {
public:
    explicit RecordingDelegate(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void onTaskRemoved(CVTaskQueen*, const std::shared_ptr<CVTask>& task) override {
        log_->add("removed " + taskName(task));
    }
    void onTaskStateChanged(CVTaskQueen*, const std::shared_ptr<CVTask>& task, int oldState) override {
        log_->add("state " + taskName(task) + " " + std::to_string(oldState) + "->" +
                  std::to_string(task->getState()));
    }
    void onTasksChanged(CVTaskQueen*, const std::vector<std::shared_ptr<CVTask>>& tasks,
                        int currentIndex) override {
        log_->add("tasks " + names(tasks) + "@" + std::to_string(currentIndex));
    }
    void onCurrentIndexChanged(CVTaskQueen*, int currentIndex) override {
        log_->add("index " + std::to_string(currentIndex));
    }

private:
    std::shared_ptr<CallLog> log_;
};
