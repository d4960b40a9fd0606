// Kernel objects on one process-wide mutex and condition variable: waits on several objects at once
// stay simple, and the client waits on few objects, rarely.
#include "WinThreads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct KernelObject {
    bool signalled = false;
    bool manualReset = true;
    DWORD exitCode = 0;  // threads only
};

struct HandleBox {
    std::shared_ptr<KernelObject> object;
    std::shared_ptr<void> payload;  // other layers' handles (processes, snapshots, lock files)
};

struct Kernel {
    std::mutex mutex;
    std::condition_variable changed;
};

Kernel& kernel() {
    // Never destroyed: detached threads may still signal while the process exits.
    static Kernel* k = new Kernel;
    return *k;
}

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

KernelObject* objectOf(HANDLE handle) {
    if (!handle) return nullptr;
    return static_cast<HandleBox*>(handle)->object.get();
}

HANDLE boxed(std::shared_ptr<KernelObject> object) { return new HandleBox{std::move(object), nullptr}; }

}  // namespace

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE start, void* parameter, DWORD, DWORD* threadId) {
    if (!start) return nullptr;
    auto object = std::make_shared<KernelObject>();
    const DWORD id = g_nextThreadId.fetch_add(1);
    try {
        std::thread([object, start, parameter, id] {
            t_threadId = id;
            DWORD code = 1;
            try {
                code = start(parameter);
            } catch (...) {
                code = 1;
            }
            {
                std::lock_guard guard(kernel().mutex);
                object->exitCode = code;
                object->signalled = true;
            }
            kernel().changed.notify_all();
        }).detach();
    } catch (...) {
        return nullptr;
    }
    if (threadId) *threadId = id;
    return boxed(std::move(object));
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    KernelObject* object = objectOf(thread);
    if (!object || !exitCode) return 0;
    std::lock_guard guard(kernel().mutex);
    *exitCode = object->signalled ? object->exitCode : 259;  // STILL_ACTIVE
    return 1;
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const wchar_t*) {
    auto object = std::make_shared<KernelObject>();
    object->manualReset = manualReset != 0;
    object->signalled = initialState != 0;
    return boxed(std::move(object));
}

BOOL SetEvent(HANDLE event) {
    KernelObject* object = objectOf(event);
    if (!object) return 0;
    {
        std::lock_guard guard(kernel().mutex);
        object->signalled = true;
    }
    kernel().changed.notify_all();
    return 1;
}

BOOL ResetEvent(HANDLE event) {
    KernelObject* object = objectOf(event);
    if (!object) return 0;
    std::lock_guard guard(kernel().mutex);
    object->signalled = false;
    return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, 0, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return WAIT_FAILED;
    std::vector<KernelObject*> objects;
    for (DWORD i = 0; i < count; ++i) {
        KernelObject* object = objectOf(handles[i]);
        if (!object) return WAIT_FAILED;
        objects.push_back(object);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock guard(kernel().mutex);
    for (;;) {
        if (waitAll) {
            bool all = true;
            for (KernelObject* object : objects) all = all && object->signalled;
            if (all) {
                for (KernelObject* object : objects)
                    if (!object->manualReset) object->signalled = false;
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                if (objects[i]->signalled) {
                    if (!objects[i]->manualReset) objects[i]->signalled = false;
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (milliseconds == INFINITE) {
            kernel().changed.wait(guard);
        } else {
            if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
            kernel().changed.wait_until(guard, deadline);
        }
    }
}

namespace plat::handles {

HANDLE box(std::shared_ptr<void> payload) { return new HandleBox{nullptr, std::move(payload)}; }

void* payload(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return static_cast<HandleBox*>(handle)->payload.get();
}

}  // namespace plat::handles

BOOL CloseHandle(HANDLE handle) {
    if (!handle) return 0;
    delete static_cast<HandleBox*>(handle);
    return 1;
}
