// The runtime's named threads and its one way to cross them: post a task to a thread's FIFO queue.
#pragma once

#include <functional>

#include "CefBase.h"

enum CefThreadId {
    // The thread of browser-level work (pages, cookie visits and completions).
    TID_UI,
    // The thread of network work: URL requests are created and driven there.
    TID_IO,
};

class CefTask : public virtual CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};

// True when the calling thread is the named runtime thread.
bool CefCurrentlyOn(CefThreadId threadId);
// Appends the task to the thread's queue; the queue holds a reference until the task has run. Starts the
// thread on first use. False, and the task is released unrun, after CefShutdown.
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);

// A task that runs a function object; what it captures lives as long as the task.
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure);

namespace plat::cef {
// Hands functions to the named runtime thread, as the program's thread pool takes a thread's runner:
// false when the runtime refused one (it is then released unrun). Other layers reach the runtime's
// threads only through this.
std::function<bool(std::function<void()>)> threadRunner(CefThreadId threadId);
}  // namespace plat::cef
