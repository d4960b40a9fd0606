// One step of an executor's task queue, shared by the main-thread and the worker executors: the task
// at the head leaves the queue under the lock and runs with the lock released.
#pragma once

#include <deque>
#include <mutex>

#include "CefTask.h"

namespace plat::cef {

// Runs the task at the head of `queue` unless `blocked()` (read under `mutex`) or the queue is empty.
// `running` is true while the task runs; the task is released before `running` is cleared, on the
// calling thread, so a waiter for idleness never sees an idle executor still holding it. False when
// nothing ran.
template <class Blocked>
bool runQueuedTask(std::mutex& mutex, std::deque<CefRefPtr<CefTask>>& queue, bool& running, Blocked blocked) {
    CefRefPtr<CefTask> task;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (blocked() || queue.empty()) return false;
        task = std::move(queue.front());
        queue.pop_front();
        running = true;
    }
    task->Execute();
    task = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
    return true;
}

}  // namespace plat::cef
