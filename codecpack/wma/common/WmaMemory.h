// Memory of the WMA decoder: every block it owns is a codecpack::AlignedBuffer allocated through
// wmaAllocate, and every record that owns blocks of its own is made by wmaNew (a plain `new` that
// does not throw, as the adapter template makes the decoder class), so one place decides whether an
// allocation may succeed. Tests use that place to make any single allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "WmaCodes.h"
#include "aligned_buffer.h"

namespace codecpack::wma {

using codecpack::AlignedBuffer;

// Test hook: while installed on a thread, the allocation numbered `failAt` (counted from 1 since the
// hook was installed) fails; `count` tells how many were asked for. Unset, it costs one check of a
// thread-local pointer per allocation, and allocations happen only at set-up.
struct WmaAllocationFaults {
    int32_t failAt = 0;
    int32_t count = 0;
};

class ScopedAllocationFaults {
public:
    explicit ScopedAllocationFaults(WmaAllocationFaults& faults);
    ~ScopedAllocationFaults();
    ScopedAllocationFaults(const ScopedAllocationFaults&) = delete;
    ScopedAllocationFaults& operator=(const ScopedAllocationFaults&) = delete;

private:
    WmaAllocationFaults* previous_;
};

// Blocks larger than this count as a failed allocation, whatever the heap could give.
inline constexpr std::size_t kWmaMaxBlockBytes = 0xFFFFFFDFu;

// False when the hook makes this allocation fail or the size is out of range.
bool wmaAllocationAllowed(std::size_t bytes);

// Replaces the buffer's block by `count` zeroed values (none for 0): kWmaOk, or kWmaOutOfMemory with
// the buffer left empty.
template <typename T>
int32_t wmaAllocate(AlignedBuffer<T>& buffer, std::size_t count) {
    buffer.reset();
    if (count == 0) return kWmaOk;
    if (count > kWmaMaxBlockBytes / sizeof(T) || !wmaAllocationAllowed(count * sizeof(T)))
        return kWmaOutOfMemory;
    return buffer.allocate(count) != nullptr ? kWmaOk : kWmaOutOfMemory;
}

// One value-initialised record, or null when the allocation is refused.
template <typename T>
std::unique_ptr<T> wmaNew() {
    if (!wmaAllocationAllowed(sizeof(T))) return nullptr;
    return std::unique_ptr<T>(new (std::nothrow) T());
}

// `count` value-initialised records, or null.
template <typename T>
std::unique_ptr<T[]> wmaNewArray(std::size_t count) {
    if (count == 0 || count > kWmaMaxBlockBytes / sizeof(T) || !wmaAllocationAllowed(count * sizeof(T))) {
        return nullptr;
    }
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

}  // namespace codecpack::wma
