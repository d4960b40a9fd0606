// The single decision point for the WMA decoder's allocations, with the tests' fault hook.
#include "WmaMemory.h"

namespace codecpack::wma {
namespace {

thread_local WmaAllocationFaults* tFaults = nullptr;

}  // namespace

ScopedAllocationFaults::ScopedAllocationFaults(WmaAllocationFaults& faults) : previous_(tFaults) {
    tFaults = &faults;
}

ScopedAllocationFaults::~ScopedAllocationFaults() { tFaults = previous_; }

bool wmaAllocationAllowed(std::size_t bytes) {
    if (bytes > kWmaMaxBlockBytes) return false;
    if (tFaults != nullptr) {
        ++tFaults->count;
        if (tFaults->count == tFaults->failAt) return false;
    }
    return true;
}

}  // namespace codecpack::wma
