// A one-way latch: threads wait on it until a test opens it. Used to hold scripted replies of the loopback
// service at a known point.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

class Gate {
public:
    void open();
    bool isOpen() const;
    // True when the gate was opened within the time.
    bool wait(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    bool open_ = false;
};

}  // namespace testsupport
