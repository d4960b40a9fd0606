// Wall-clock time in milliseconds since 1970, behind a seam tests can set.
#pragma once

#include <cstdint>
#include <functional>

// Milliseconds since 1970-01-01 UTC from the system clock, unless a test set a source.
int64_t currentTimeMillis();

namespace timemillis {

// Every later read answers what the source says; any thread may read while it is set.
void setSourceForTests(std::function<int64_t()> source);
void resetForTests();

}  // namespace timemillis
