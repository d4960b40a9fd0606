// CVLock on the platform's critical section.
#include "CVLock.h"

// Taking the lock enters the critical section before setting the flag, and releasing clears it
// before leaving, so the flag changes only inside.
CVLock::CVLock(bool lockNow) {
    InitializeCriticalSection(&section_);
    if (lockNow) lock();
}

CVLock::~CVLock() {
    if (held_.load()) LeaveCriticalSection(&section_);
    DeleteCriticalSection(&section_);
}

void CVLock::lock() {
    EnterCriticalSection(&section_);
    held_.store(true);
}

void CVLock::unlock() {
    held_.store(false);
    LeaveCriticalSection(&section_);
}
