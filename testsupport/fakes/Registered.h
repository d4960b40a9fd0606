// Registers a stand-in with one of the program's seams (setToastPresenter, setUserSession, ...) for the
// life of the object, and restores the seam's own stand-in when it ends.
#pragma once

namespace fakes {

template <class Interface>
class Registered {
public:
    using Setter = void (*)(Interface*);
    Registered(Setter set, Interface* value) : set_(set) { set_(value); }
    ~Registered() { set_(nullptr); }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    Setter set_;
};

}  // namespace fakes
