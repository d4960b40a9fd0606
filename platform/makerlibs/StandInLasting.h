// Storage for a stand-in library's state that threads may still reach while the process ends: the object
// is made when the library loads and never destroyed; its heap contents go in the library's unload hook.
#pragma once

#include <new>
#include <utility>

namespace makerlibs {

// The object lives in the library's own static storage, so that nothing is left on the heap once a
// test unloads the library, and its destructor never runs: the exit handlers leave it whole for the
// threads still working while the process ends. Whatever it holds on the heap must be released by a
// function of the library marked __attribute__((destructor)), which leaves the object valid.
template <typename T>
class Lasting {
public:
    template <typename... Args>
    explicit Lasting(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Lasting(const Lasting&) = delete;
    Lasting& operator=(const Lasting&) = delete;

    T& operator*() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &**this; }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace makerlibs
