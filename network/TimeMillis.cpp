// The millisecond wall clock and the seam that lets tests set it.
#include "TimeMillis.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

std::mutex& sourceMutex() {
    static std::mutex m;
    return m;
}

std::function<int64_t()>& source() {
    static std::function<int64_t()> s;
    return s;
}

// Whether a test has set a source: the clock is read per song when a long list is checked, so without
// one it costs neither the lock nor a copy of the source.
std::atomic<bool> sourceSet{false};

}  // namespace

int64_t currentTimeMillis() {
    std::function<int64_t()> s;
    if (sourceSet.load(std::memory_order_acquire)) {
        std::lock_guard hold(sourceMutex());
        s = source();
    }
    if (s) return s();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace timemillis {

void setSourceForTests(std::function<int64_t()> s) {
    std::lock_guard hold(sourceMutex());
    sourceSet.store(static_cast<bool>(s), std::memory_order_release);
    source() = std::move(s);
}

void resetForTests() { setSourceForTests({}); }

}  // namespace timemillis
