// The one way a decoder allocates memory: a zero-filled block of plain values, aligned for the widest
// vector loads, freed with its owner. Allocation failure is an answer (null), never an exception,
// so a decoder turns it into ERR_NO_MEMORY where it happens.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace codecpack {

template <typename T>
class AlignedBuffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "AlignedBuffer holds plain values that zero bytes describe");

public:
    // 64 bytes: a whole cache line, and the width of an AVX-512 register.
    static constexpr size_t kAlignment = 64;

    AlignedBuffer() = default;
    ~AlignedBuffer() { reset(); }
    AlignedBuffer(AlignedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // Replaces the block by `count` zeroed values; null (and an empty buffer) when memory runs out.
    // The result stays valid until the next allocate or reset, or the owner's end.
    T* allocate(size_t count) {
        reset();
        if (count == 0 || count > (SIZE_MAX - kAlignment) / sizeof(T)) return nullptr;
        const size_t bytes = (count * sizeof(T) + kAlignment - 1) / kAlignment * kAlignment;
        void* p = ::operator new (bytes, std::align_val_t{kAlignment}, std::nothrow);
        if (p == nullptr) return nullptr;
        std::memset(p, 0, bytes);
        data_ = static_cast<T*>(p);
        size_ = count;
        return data_;
    }

    // The block, allocated on first use: what allocate(count) gives, or the block already there.
    T* ensure(size_t count) { return data_ != nullptr && size_ == count ? data_ : allocate(count); }

    void reset() {
        if (data_ != nullptr) ::operator delete (data_, std::align_val_t{kAlignment});
        data_ = nullptr;
        size_ = 0;
    }

    // Gives the block up to the caller, who hands it back to `adopt` (of a buffer of the same type)
    // to free it: for plain records whose create and destroy functions own them.
    T* release() {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }
    // Takes over a block of `count` values that `release` gave up.
    void adopt(T* block, size_t count) {
        reset();
        data_ = block;
        size_ = block != nullptr ? count : 0;
    }

    // Sets every value back to zero bytes.
    void clear() {
        if (data_ != nullptr) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
    }

    T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

// One zeroed record owned by whoever keeps the pointer, freed with releaseRecord; null when memory
// runs out. For plain state records handed around by create and destroy functions.
template <typename T>
T* allocateRecord() {
    AlignedBuffer<T> block;
    block.allocate(1);
    return block.release();
}

template <typename T>
void releaseRecord(T* record) {
    AlignedBuffer<T>().adopt(record, 1);
}

}  // namespace codecpack
