// An engine observer for tests: records every notification and lets a test wait, with a bound, until
// the record satisfies a condition. A hook may call back into the engine from inside OnNotify.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "IRBMediaPlayerObserver.h"

struct Note {
    int message, first, second;
};

class NotificationLog : public IRBMediaPlayerObserver {
public:
    void OnNotify(int message, int first, int second, int third) override;

    // Runs on the notifier thread before the notification is recorded.
    std::function<void(int message, int first, int second)> hook;

    std::vector<Note> notes() const;
    std::vector<int> messages() const;
    int count(int message) const;
    bool waitFor(const std::function<bool(const std::vector<Note>&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the message has been seen `times` times in all.
    bool waitForCount(int message, int times = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void clear();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Note> notes_;
};
