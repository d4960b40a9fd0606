// Reference counting of the browser runtime's objects: every runtime object and every object our code
// hands to the runtime (clients, tasks, visitors) counts its holders and deletes itself when the last one
// lets go. Counts are atomic, so holders on different threads may share an object.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    // True when this call released the last reference (the object is gone).
    virtual bool Release() const = 0;
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    virtual ~CefBaseRefCounted() = default;
};

// The counter IMPLEMENT_REFCOUNTING puts into a class.
class CefRefCount {
public:
    void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
    // Acquire-release, so that everything the releasing holders wrote is visible to the destructor.
    bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) > 0; }

private:
    mutable std::atomic<int> count_{0};
};

// Put inside the most derived class of a counted object; the object deletes itself through that class.
#define IMPLEMENT_REFCOUNTING(ClassName)                                                 \
public:                                                                                  \
    void AddRef() const override { cef_ref_count_.AddRef(); }                            \
    bool Release() const override {                                                      \
        if (cef_ref_count_.Release()) {                                                  \
            delete static_cast<const ClassName*>(this);                                  \
            return true;                                                                 \
        }                                                                                \
        return false;                                                                    \
    }                                                                                    \
    bool HasOneRef() const override { return cef_ref_count_.HasOneRef(); }               \
    bool HasAtLeastOneRef() const override { return cef_ref_count_.HasAtLeastOneRef(); } \
                                                                                         \
private:                                                                                 \
    CefRefCount cef_ref_count_

// A holder of one reference. Converts to the raw pointer, as the runtime's own code passes objects on.
template <class T>
class CefRefPtr {
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    CefRefPtr(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.object_) {}
    CefRefPtr(CefRefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U>
    CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
    template <class U>
    CefRefPtr(CefRefPtr<U>&& other) noexcept : object_(other.release()) {}
    ~CefRefPtr() {
        if (object_) object_->Release();
    }

    CefRefPtr& operator=(CefRefPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    operator T*() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    void swap(CefRefPtr& other) noexcept { std::swap(object_, other.object_); }
    // Hands the reference to the caller, who must release it.
    T* release() { return std::exchange(object_, nullptr); }

private:
    T* object_ = nullptr;
};
