// The single decision point for the WMA decoder's allocations, with the tests' fault hook.
#include "WmaMemory.h"

namespace codecpack::wma {
namespace {

// Initial-exec: the library is also loaded at run time, and a pointer in the static TLS block keeps the
// leak checker's walk of dynamically allocated TLS out of it.
thread_local WmaAllocationFaults* tFaults __attribute__((tls_model("initial-exec"))) = nullptr;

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
