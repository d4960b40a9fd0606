// Counting semaphore the pool's workers sleep on: one post per queued task or wake-up request.
#include "transport/CountingSemaphore.h"

void CountingSemaphore::post() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++count_ <= 0) {
        ++wakeups_;
        signal_.notify_one();
    }
}

void CountingSemaphore::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--count_ < 0) {
        signal_.wait(lock, [this] { return wakeups_ > 0; });
        --wakeups_;
    }
}
