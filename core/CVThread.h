// A worker thread with a FIFO list of (function, argument) pairs, running below the main thread's
// priority, or, in its main-thread kind, the hidden message-only window "CVMessageWnd" through which
// other threads hand work to the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "WinBase.h"

class CVThread {
public:
    using Function = void (*)(void* argument);

    static constexpr UINT kMsgCall = 0x500;         // wParam: Function, lParam: its argument
    static constexpr UINT kMsgCallFunctor = 0x501;  // wParam: a function object postFunction listed

    // The main-thread kind must be made on the main thread; the worker kind starts its thread at once.
    CVThread(bool mainThreadKind, HINSTANCE instance);
    // Worker kind: returns only after every item already handed over has run.
    virtual ~CVThread();

    CVThread(const CVThread&) = delete;
    CVThread& operator=(const CVThread&) = delete;

    // Worker kind, once; later calls do nothing.
    void start();
    // Never runs the work at once, also when called on the thread that will run it. Work handed over
    // by one thread runs in the order handed over, whichever of post and postFunction carried it.
    void post(Function function, void* argument);
    // A function object that cannot be posted is destroyed without running.
    void postFunction(std::function<void()> function);
    void stop();

    bool isMainThreadKind() const { return mainThreadKind_; }
    HWND window() const { return window_; }
    DWORD threadId() const { return threadId_; }

private:
    static DWORD threadMain(void* self);
    static LRESULT messageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void loop();

    const bool mainThreadKind_;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    // Worker kind: the list and its wake-up are the thread's own, so a hand-off takes one uncontended
    // lock and wakes this thread alone, and only when it may be asleep (the list was empty).
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<Function, void*>> items_;  // guarded by mutex_
    bool stopping_ = false;                         // guarded by mutex_
    HWND window_ = nullptr;
};
