// Critical sections: re-entrant locks for the thread that holds them. Unlike std::recursive_mutex,
// a section may be deleted while held (the holder simply loses it), which the client relies on.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

struct CRITICAL_SECTION {
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    unsigned depth = 0;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
// Returns false, taking nothing, when another thread holds the section.
bool TryEnterCriticalSection(CRITICAL_SECTION* section);
// Leaving a section the calling thread does not hold does nothing.
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
