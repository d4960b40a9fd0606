// A bounded list of objects kept for reuse, taken and given back from any thread under its own lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

template <typename T, size_t Most>
class SpareList {
public:
    SpareList() { items_.reserve(Most); }  // so that keeping never allocates

    // A kept object, or null when there is none.
    T* take() {
        std::lock_guard<std::mutex> hold(lock_);
        if (items_.empty()) return nullptr;
        T* item = items_.back();
        items_.pop_back();
        return item;
    }

    // True when the object is kept; false when the list is full, and the object stays the caller's.
    bool keep(T* item) {
        std::lock_guard<std::mutex> hold(lock_);
        if (items_.size() >= Most) return false;
        items_.push_back(item);
        return true;
    }

private:
    std::mutex lock_;
    std::vector<T*> items_;
};
