// The usage-tracking binding's device tag: fetched from the device-tag library on first need and kept.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "WinLibrary.h"

class CVTracker {
public:
    // Made on first use (once, also when two threads ask) and never destroyed.
    static CVTracker* getInstance();

    // The kept tag; when none is kept yet, loads the device-tag library (once) and asks it. A missing
    // library or export, or a null answer, gives an empty tag, which is not kept: the next call asks
    // again. Any thread may ask.
    std::string getDVTAG();
    // Sends a custom usage event with the signed-in user's id added. Does nothing while the tracking
    // library is not loaded, and never fails visibly.
    void trackCustomEvent(const std::string& page, const std::string& event,
                          const std::map<std::string, std::string>& properties);
    // Frees the device-tag library when it was loaded.
    void shutdown();

    // Test hook: forgets the tag and frees the library, as at process start.
    static void resetForTests();

private:
    CVTracker() = default;

    std::mutex lock_;
    HMODULE dvtagModule_ = nullptr;  // guarded by lock_
    std::string dvtag_;              // guarded by lock_
};
