// Owner-and-depth recursive lock on a plain mutex and condition variable.
#include "WinCriticalSection.h"

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    std::lock_guard guard(section->mutex);
    section->owner = std::thread::id();
    section->depth = 0;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    const auto me = std::this_thread::get_id();
    std::unique_lock guard(section->mutex);
    if (section->depth > 0 && section->owner == me) {
        ++section->depth;
        return;
    }
    section->released.wait(guard, [section] { return section->depth == 0; });
    section->owner = me;
    section->depth = 1;
}

bool TryEnterCriticalSection(CRITICAL_SECTION* section) {
    const auto me = std::this_thread::get_id();
    std::lock_guard guard(section->mutex);
    if (section->depth > 0 && section->owner != me) return false;
    section->owner = me;
    ++section->depth;
    return true;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    std::unique_lock guard(section->mutex);
    if (section->depth == 0 || section->owner != std::this_thread::get_id()) return;
    if (--section->depth == 0) {
        section->owner = std::thread::id();
        guard.unlock();
        section->released.notify_one();
    }
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    // Whoever still holds the section loses it; waiters are woken so that nothing blocks forever on a
    // section that is going away (its owner must not be used after this by contract).
    {
        std::lock_guard guard(section->mutex);
        section->owner = std::thread::id();
        section->depth = 0;
    }
    section->released.notify_all();
}
