// Counting semaphore the pool's workers sleep on: one post per queued task or wake-up request.
#pragma once

#include <condition_variable>
#include <mutex>

class CountingSemaphore {
public:
    // Raises the count; when someone waits (the result is zero or below) one waiter is woken.
    void post();
    // Lowers the count and, when it falls below zero, blocks until a post wakes this waiter.
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    long count_ = 0;
    long wakeups_ = 0;  // posts handed to waiters and not yet taken; guards against spurious wake-ups
};
