// Delegates and event sources: a control's OnNotify, OnEvent, OnInit and OnDestroy lists. Every
// delegate gets the event's record (TNotifyUI*, TEventUI* or the control) as its void* argument.
#pragma once

#include <memory>
#include <vector>

namespace DuiLib {

class CDelegateBase {
public:
    virtual ~CDelegateBase() = default;
    virtual bool Invoke(void* param) = 0;
    virtual CDelegateBase* Copy() const = 0;
    // Two delegates are equal when they call the same function on the same object.
    virtual bool Equals(const CDelegateBase& other) const = 0;
};

template <class O, class T>
class CDelegate : public CDelegateBase {
public:
    using Fn = bool (T::*)(void*);
    CDelegate(O* object, Fn fn) : object_(object), fn_(fn) {}
    bool Invoke(void* param) override { return (object_->*fn_)(param); }
    CDelegateBase* Copy() const override { return new CDelegate(*this); }
    bool Equals(const CDelegateBase& other) const override {
        auto* o = dynamic_cast<const CDelegate*>(&other);
        return o && o->object_ == object_ && o->fn_ == fn_;
    }

private:
    O* object_;
    Fn fn_;
};

class CDelegateStatic : public CDelegateBase {
public:
    using Fn = bool (*)(void*);
    explicit CDelegateStatic(Fn fn) : fn_(fn) {}
    bool Invoke(void* param) override { return fn_(param); }
    CDelegateBase* Copy() const override { return new CDelegateStatic(*this); }
    bool Equals(const CDelegateBase& other) const override {
        auto* o = dynamic_cast<const CDelegateStatic*>(&other);
        return o && o->fn_ == fn_;
    }

private:
    Fn fn_;
};

template <class O, class T>
CDelegate<O, T> MakeDelegate(O* object, bool (T::*fn)(void*)) {
    return CDelegate<O, T>(object, fn);
}
inline CDelegateStatic MakeDelegate(bool (*fn)(void*)) { return CDelegateStatic(fn); }

// Calls its delegates in the order they were added. A delegate removed while the source runs is not
// called afterwards; one added meanwhile waits for the next run.
class CEventSource {
public:
    void operator+=(const CDelegateBase& d) { delegates_.emplace_back(d.Copy()); }
    void operator+=(bool (*fn)(void*)) { *this += CDelegateStatic(fn); }
    void operator-=(const CDelegateBase& d) {
        for (auto it = delegates_.begin(); it != delegates_.end(); ++it)
            if ((*it)->Equals(d)) {
                delegates_.erase(it);
                return;
            }
    }
    void operator-=(bool (*fn)(void*)) { *this -= CDelegateStatic(fn); }
    explicit operator bool() const { return !delegates_.empty(); }
    // False as soon as one delegate answers false (the rest are not called).
    bool operator()(void* param) {
        auto snapshot = delegates_;
        for (auto& d : snapshot) {
            bool present = false;
            for (auto& live : delegates_) present = present || live == d;
            if (present && !d->Invoke(param)) return false;
        }
        return true;
    }

private:
    std::vector<std::shared_ptr<CDelegateBase>> delegates_;
};

}  // namespace DuiLib
