// Serial delivery of the engine's notifications on a thread of their own.
#include "Notifier.h"

namespace trill {

Notifier::Notifier() : thread_([this] { run(); }) {}

Notifier::~Notifier() { shutdown(); }

void Notifier::shutdown() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Notifier::setObserver(IRBMediaPlayerObserver* observer) {
    std::unique_lock lock(mutex_);
    observer_.store(observer);
    if (std::this_thread::get_id() != thread_.get_id()) delivered_.wait(lock, [this] { return !busy_; });
}

void Notifier::setCurrentGeneration(uint64_t generation) {
    std::lock_guard lock(mutex_);
    current_ = generation;
}

void Notifier::post(uint64_t generation, int message, int first, int second) {
    {
        std::lock_guard lock(mutex_);
        if (quit_) return;
        queue_.push_back({generation, message, first, second, {}});
    }
    wake_.notify_one();
}

void Notifier::log(const std::string& line) {
    std::lock_guard lock(mutex_);
    // With nobody to tell, the line is dropped: the engine never writes to the terminal of its own accord.
    if (quit_ || observer_.load() == nullptr) return;
    queue_.push_back({kAlways, 0, 0, 0, line});
    wake_.notify_one();
}

void Notifier::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        if (item.generation != kAlways && item.generation != current_) continue;
        IRBMediaPlayerObserver* observer = observer_.load();
        if (!observer) continue;
        busy_ = true;
        lock.unlock();
        try {
            if (item.message == 0)
                observer->OnLog(item.line.c_str());
            else
                observer->OnNotify(item.message, item.first, item.second, 0);
        } catch (...) {
            // An observer's exception must not end the engine's thread; the notification is simply done.
        }
        lock.lock();
        busy_ = false;
        delivered_.notify_all();
    }
}

}  // namespace trill
