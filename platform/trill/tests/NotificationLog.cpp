// Recording observer used by the engine's tests.
#include "NotificationLog.h"

#include <algorithm>

// Appends notifications to a record under a mutex and wakes the waiters, who test the whole record
// again each time. The hook runs first and outside the lock, so it may call the engine or this log
// without deadlock, and a waiter that sees a note knows its hook has returned.
void NotificationLog::OnNotify(int message, int first, int second, int) {
    if (hook) hook(message, first, second);
    {
        std::lock_guard lock(mutex_);
        notes_.push_back({message, first, second});
    }
    changed_.notify_all();
}

std::vector<Note> NotificationLog::notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
}

std::vector<int> NotificationLog::messages() const {
    std::vector<int> result;
    for (const Note& note : notes()) result.push_back(note.message);
    return result;
}

int NotificationLog::count(int message) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(notes_.begin(), notes_.end(), [&](const Note& n) { return n.message == message; }));
}

bool NotificationLog::waitFor(const std::function<bool(const std::vector<Note>&)>& condition,
                              std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition runs with the mutex held: it must use the vector it is given and call no
    // method of this log.
    return changed_.wait_for(lock, timeout, [&] { return condition(notes_); });
}

bool NotificationLog::waitForCount(int message, int times, std::chrono::milliseconds timeout) {
    return waitFor(
        [&](const std::vector<Note>& notes) {
            return std::count_if(notes.begin(), notes.end(),
                                 [&](const Note& n) { return n.message == message; }) >= times;
        },
        timeout);
}

void NotificationLog::clear() {
    std::lock_guard lock(mutex_);
    notes_.clear();
}
