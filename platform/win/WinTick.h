// Milliseconds since the system started (GetTickCount), behind a seam tests can set.
#pragma once

#include <cstdint>
#include <functional>

#include "WinBase.h"

// CLOCK_BOOTTIME in milliseconds cut to its low 32 bits, so it wraps after about 49.7 days (and
// reads negative as a signed value after about 24.8), as callers on Windows see it.
DWORD GetTickCount();

namespace plat::tick {

// Every later read takes the low 32 bits of what the source answers (milliseconds since start);
// any thread may read while it is set.
void setSource(std::function<uint64_t()> source);
// Back to the system clock.
void reset();

}  // namespace plat::tick
