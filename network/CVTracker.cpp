#include "CVTracker.h"

namespace {

using GetDVTAGFn = const char* (*)();

}  // namespace

CVTracker* CVTracker::getInstance() {
    static CVTracker* tracker = new CVTracker();
    return tracker;
}

std::string CVTracker::getDVTAG() {
    std::lock_guard hold(lock_);
    if (!dvtag_.empty()) return dvtag_;
    if (!dvtagModule_) dvtagModule_ = LoadLibraryA("DVTAG.dll");
    if (!dvtagModule_) return std::string();
    if (auto get = reinterpret_cast<GetDVTAGFn>(GetProcAddress(dvtagModule_, "getDVTAG"))) {
        if (const char* tag = get()) dvtag_ = tag;
    }
    return dvtag_;
}

void CVTracker::shutdown() {
    std::lock_guard hold(lock_);
    if (dvtagModule_) FreeLibrary(dvtagModule_);
    dvtagModule_ = nullptr;
}

void CVTracker::resetForTests() {
    CVTracker* tracker = getInstance();
    std::lock_guard hold(tracker->lock_);
    if (tracker->dvtagModule_) FreeLibrary(tracker->dvtagModule_);
    tracker->dvtagModule_ = nullptr;
    tracker->dvtag_.clear();
}

void CVTracker::trackCustomEvent(const std::string&, const std::string&,
                                 const std::map<std::string, std::string>&) {
    // The tracking library is not bound yet: nothing is sent.
}
