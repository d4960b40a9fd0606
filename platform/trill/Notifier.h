// The engine's one notifier thread: delivers notifications and log lines to the observer in the order
// they were posted, holding no lock while the observer runs, and drops the notifications of a source
// that was closed meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "IRBMediaPlayerObserver.h"

namespace trill {

class Notifier {
public:
    // Generation 0 marks a notification that is delivered whatever source is current (the stop answer).
    static constexpr uint64_t kAlways = 0;

    Notifier();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Once this returns (on another thread than the notifier's), the old observer is not called any more.
    void setObserver(IRBMediaPlayerObserver* observer);
    // From now on only notifications of this generation (or kAlways) are delivered. A notification
    // already taken off the queue was posted before this call, so it still precedes anything posted later.
    void setCurrentGeneration(uint64_t generation);
    void post(uint64_t generation, int message, int first = 0, int second = 0);
    // A log line for the observer, whatever source is current; with no observer set (now, or when its
    // turn comes) it is dropped. Any thread.
    void log(const std::string& line);
    // Ends the thread after the notification being delivered, if any; later posts are dropped. Must
    // not be called from the notifier thread itself.
    void shutdown();

private:
    struct Item {
        uint64_t generation;
        int message, first, second;
        std::string line;  // a log line when message is 0
    };
    void run();

    std::atomic<IRBMediaPlayerObserver*> observer_{nullptr};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable delivered_;
    std::deque<Item> queue_;
    uint64_t current_ = kAlways;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace trill
