// System local time through localtime_r, replaceable by a fixed time or a source for tests.
#include "WinTime.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace {

std::mutex& timeSourceMutex() {
    static std::mutex m;
    return m;
}

std::function<SYSTEMTIME()>& timeSource() {
    static std::function<SYSTEMTIME()> s;
    return s;
}

// Seconds and milliseconds come from one reading of the clock, so they can't straddle a second
// boundary.
SYSTEMTIME systemLocalTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    SYSTEMTIME st;
    // The C library counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    // The remainder is negative for a clock set before 1970, which a WORD can't hold.
    st.wMilliseconds = static_cast<WORD>(ms < 0 ? 0 : ms);
    return st;
}

}  // namespace

void GetLocalTime(SYSTEMTIME* time) {
    if (time) *time = plat::localTime();
}

namespace plat {

SYSTEMTIME localTime() {
    std::function<SYSTEMTIME()> s;
    {
        std::lock_guard lock(timeSourceMutex());
        // Copied so that the source runs without the lock and may replace itself.
        s = timeSource();
    }
    return s ? s() : systemLocalTime();
}

namespace wallclock {

void setFixed(const SYSTEMTIME& time) {
    // The time is captured by value, so it stands still until the next setSource or reset,
    // whatever the caller does with its own variable.
    setSource([time] { return time; });
}

void setSource(std::function<SYSTEMTIME()> s) {
    std::lock_guard lock(timeSourceMutex());
    timeSource() = std::move(s);
}

void reset() { setSource(nullptr); }

}  // namespace wallclock
}  // namespace plat
