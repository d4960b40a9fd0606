// A worker thread with a FIFO list of (function, argument) pairs, running below the main thread's
// priority, or, in its main-thread kind, the hidden message-only window "CVMessageWnd" through which
// other threads hand work to the main thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "WinBase.h"

class CVLock;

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
    HANDLE workEvent_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    std::unique_ptr<CVLock> lock_;
    std::deque<std::pair<Function, void*>> items_;  // guarded by lock_
    HWND window_ = nullptr;
};
