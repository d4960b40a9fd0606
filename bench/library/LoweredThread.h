// A thread lowered below the main thread as the library's workers are (plat::threads::runInBackground),
// for a reference's work, so that on a busy machine both sides of a comparison get the same share of a
// core. Made untimed before a run and ended after it, as the library's workers run already when its
// work starts; it is running and waiting once made. start hands it the work, wait returns once the
// work is done, run does both.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "WinThreads.h"

class LoweredThread {
public:
    LoweredThread() : thread_([this] { loop(); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_; });
    }
    ~LoweredThread() {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    LoweredThread(const LoweredThread&) = delete;
    LoweredThread& operator=(const LoweredThread&) = delete;

    void start(std::function<void()> work) {
        std::lock_guard guard(mutex_);
        work_ = std::move(work);
        busy_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
    }
    void run(std::function<void()> work) {
        start(std::move(work));
        wait();
    }

private:
    void loop() {
        plat::threads::runInBackground();
        std::unique_lock lock(mutex_);
        ready_ = true;
        changed_.notify_all();
        for (;;) {
            changed_.wait(lock, [&] { return busy_ || stopping_; });
            if (!busy_) return;
            const std::function<void()> work = std::move(work_);
            lock.unlock();
            work();
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_;  // guarded by mutex_
    bool ready_ = false;          // guarded by mutex_
    bool busy_ = false;           // guarded by mutex_
    bool stopping_ = false;       // guarded by mutex_
    std::thread thread_;          // last: it starts once the rest is made
};
