// Threads and kernel events as the client's code uses them: CreateThread, manual- and auto-reset
// events, WaitForSingleObject/WaitForMultipleObjects and CloseHandle, real on std::thread.
#pragma once

#include <cstddef>
#include <memory>

#include "WinBase.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Starts the thread at once (creation flags are ignored). The handle is signalled when the start
// routine has returned; an exception leaving the routine ends the thread quietly with exit code 1.
HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);
// Small process-wide ids, never reused while the process runs; the first thread that asks gets 1.
DWORD GetCurrentThreadId();
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// Events are unnamed whatever name is given: the client never shares one between processes.
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Answers WAIT_OBJECT_0 + i for the lowest signalled i (with waitAll false), so when several are
// signalled the first in the array wins; an auto-reset event that satisfies a wait is reset by it.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Releases the handle; a thread keeps running when its handle is closed.
BOOL CloseHandle(HANDLE handle);

namespace plat::threads {

// How far below the main thread a background thread runs, in nice steps: enough that the main thread
// gets a core first (a third of its weight), not so far that the machine's other work starves a
// download.
constexpr int kBackgroundNiceSteps = 5;

// Runs the calling thread below the main thread: at the main thread's nice value plus
// kBackgroundNiceSteps (at most 19), for this thread alone, as a desktop program lowers its background
// workers so that the thread that takes input and paints gets a core first. A thread already that low
// stays. Threads the lowered thread starts inherit its priority. False when the system refused.
bool runInBackground();

}  // namespace plat::threads

namespace plat::handles {

// A handle that owns `payload` until CloseHandle: other layers' kernel objects (process snapshots,
// processes, lock files) close like threads and events.
HANDLE box(std::shared_ptr<void> payload);
// The payload of a handle made by box; null for other handles.
void* payload(HANDLE handle);

}  // namespace plat::handles
