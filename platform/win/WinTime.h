// Local wall-clock time as the client reads it (GetLocalTime), behind a seam tests can set.
#pragma once

#include <functional>

#include "WinBase.h"

struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;      // 1..12
    WORD wDayOfWeek = 0;  // 0 = Sunday
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};

void GetLocalTime(SYSTEMTIME* time);

namespace plat {

// The local time now, from the system clock unless a test replaced the source.
SYSTEMTIME localTime();

namespace wallclock {

// Every later read returns this time until reset.
void setFixed(const SYSTEMTIME& time);
// Every later read asks the source; it may be called from any thread.
void setSource(std::function<SYSTEMTIME()> source);
// Back to the system clock.
void reset();

}  // namespace wallclock
}  // namespace plat
