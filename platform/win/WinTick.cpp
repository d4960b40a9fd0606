// GetTickCount on CLOCK_BOOTTIME, which keeps counting while the machine sleeps, as the Windows tick does.
#include "WinTick.h"

#include <time.h>

#include <mutex>

namespace {

std::mutex& tickSourceMutex() {
    static std::mutex m;
    return m;
}

std::function<uint64_t()>& tickSource() {
    static std::function<uint64_t()> s;
    return s;
}

uint64_t bootMillis() {
    timespec ts{};
    // Falls back to the monotonic clock where CLOCK_BOOTTIME can't be read.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 5 s and 250,000,000 ns give 5250.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

DWORD GetTickCount() {
    std::function<uint64_t()> s;
    {
        std::lock_guard lock(tickSourceMutex());
        // The source is copied under the lock and run after it, so it may call setSource or
        // GetTickCount itself.
        s = tickSource();
    }
    return static_cast<DWORD>((s ? s() : bootMillis()) & 0xFFFFFFFFu);
}

namespace plat::tick {

void setSource(std::function<uint64_t()> s) {
    std::lock_guard lock(tickSourceMutex());
    tickSource() = std::move(s);
}

// An empty function makes GetTickCount use bootMillis again.
void reset() { setSource({}); }

}  // namespace plat::tick
