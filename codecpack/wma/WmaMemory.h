// Memory of the WMA decoder: every block it owns is a WmaBuffer (zero-filled, aligned, released with
// its owner) and every record is made by wmaNew, so one place decides whether an allocation may
// succeed. Tests use that place to make any single allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "WmaCodes.h"

namespace codecpack::wma {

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

// An owned, zero-filled array of trivially copyable elements aligned to `Align` bytes (32 for the
// decoder's working buffers, 64 for the lossless filters). Empty until allocate succeeds.
template <typename T, std::size_t Align = alignof(T) < 16 ? 16 : alignof(T)>
class WmaBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "WmaBuffer holds plain values only");
    static_assert((Align & (Align - 1)) == 0 && Align >= alignof(T), "alignment must be a power of two");

public:
    WmaBuffer() = default;
    ~WmaBuffer() { release(); }
    WmaBuffer(const WmaBuffer&) = delete;
    WmaBuffer& operator=(const WmaBuffer&) = delete;
    WmaBuffer(WmaBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    WmaBuffer& operator=(WmaBuffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    // Replaces the contents with `count` zeroed elements: kWmaOk, or kWmaOutOfMemory with the
    // buffer left empty.
    int32_t allocate(std::size_t count) {
        release();
        if (count == 0) return kWmaOk;
        if (count > kWmaMaxBlockBytes / sizeof(T)) return kWmaOutOfMemory;
        const std::size_t bytes = count * sizeof(T);
        if (!wmaAllocationAllowed(bytes)) return kWmaOutOfMemory;
        void* p = ::operator new (bytes, std::align_val_t{Align}, std::nothrow);
        if (p == nullptr) return kWmaOutOfMemory;
        std::memset(p, 0, bytes);
        data_ = static_cast<T*>(p);
        size_ = count;
        return kWmaOk;
    }
    void release() {
        if (data_ != nullptr) ::operator delete (data_, std::align_val_t{Align});
        data_ = nullptr;
        size_ = 0;
    }
    void clear() {
        if (data_ != nullptr) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
    }

    T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }
    explicit operator bool() const { return data_ != nullptr; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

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
