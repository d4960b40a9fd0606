// The program's one mutual-exclusion object: a re-entrant lock that may be destroyed while held.
#pragma once

#include <atomic>

#include "WinCriticalSection.h"

// Works with std::lock_guard / std::unique_lock (lock and unlock). The holding thread may take it
// again and must release it as often as it took it.
class CVLock {
public:
    explicit CVLock(bool lockNow = false);
    virtual ~CVLock();

    CVLock(const CVLock&) = delete;
    CVLock& operator=(const CVLock&) = delete;

    void lock();
    void unlock();

private:
    CRITICAL_SECTION section_;
    // Records only the last lock or unlock, not the depth: the destructor leaves once when it is set.
    std::atomic<bool> held_{false};
};
