// Kernel objects on one process-wide mutex: waits on several objects at once stay simple. Each wait
// has its own condition variable, registered with the objects it waits on, so that signalling an object
// wakes only the threads waiting on it (a worker handed an item must not wake every idle worker). The
// waits are woken after the mutex is let go: waking is a system call, and a thread below the main
// thread's priority may lose its core on the way back from it; holding the mutex then would keep the
// main thread's next SetEvent waiting until that thread got a core again.
#include "WinThreads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Waiter {
    std::condition_variable woken;
};

struct KernelObject {
    bool signalled = false;
    bool manualReset = true;
    DWORD exitCode = 0;                            // threads only
    std::vector<std::shared_ptr<Waiter>> waiters;  // the waits on this object now
};

struct HandleBox {
    std::shared_ptr<KernelObject> object;
    std::shared_ptr<void> payload;  // other layers' handles (processes, snapshots, lock files)
};

struct Kernel {
    std::mutex mutex;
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

// The waits a signal must wake, woken once the kernel's mutex is let go. A wait that ended meanwhile is
// woken for nothing; its condition variable lives as long as this holds it.
using Wakeups = std::vector<std::shared_ptr<Waiter>>;

void wakeAll(const Wakeups& wakeups) {
    for (const auto& waiter : wakeups) waiter->woken.notify_one();
}

// Under the kernel's mutex: the object is signalled and its waits are listed to be woken. Every wait
// looks at the objects under the mutex before it sleeps, so one woken after the mutex is let go still
// sees the signal.
void signal(KernelObject& object, Wakeups& wakeups) {
    object.signalled = true;
    wakeups.insert(wakeups.end(), object.waiters.begin(), object.waiters.end());
}

// A wait's registration with its objects, for as long as the wait lasts (under the kernel's mutex).
class WaitRegistration {
public:
    WaitRegistration(std::vector<KernelObject*>& objects, const std::shared_ptr<Waiter>& waiter)
        : objects_(objects), waiter_(waiter) {
        for (KernelObject* object : objects_) object->waiters.push_back(waiter_);
    }
    ~WaitRegistration() {
        for (KernelObject* object : objects_) {
            auto& list = object->waiters;
            const auto at = std::find(list.begin(), list.end(), waiter_);
            if (at != list.end()) list.erase(at);
        }
    }
    WaitRegistration(const WaitRegistration&) = delete;
    WaitRegistration& operator=(const WaitRegistration&) = delete;

private:
    std::vector<KernelObject*>& objects_;
    const std::shared_ptr<Waiter>& waiter_;
};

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
            Wakeups wakeups;
            {
                std::lock_guard guard(kernel().mutex);
                object->exitCode = code;
                signal(*object, wakeups);
            }
            wakeAll(wakeups);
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
    Wakeups wakeups;
    {
        std::lock_guard guard(kernel().mutex);
        signal(*object, wakeups);
    }
    wakeAll(wakeups);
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
    // Made before the mutex is taken: an allocation under it could wait for the system.
    const auto waiter = std::make_shared<Waiter>();
    std::unique_lock guard(kernel().mutex);
    const WaitRegistration registration(objects, waiter);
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
            waiter->woken.wait(guard);
        } else {
            if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
            waiter->woken.wait_until(guard, deadline);
        }
    }
}

namespace plat::threads {

bool runInBackground() {
    // The process id names the main thread; nice values are per thread.
    errno = 0;
    const int mainNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (errno != 0) return false;
    const id_t self = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (errno != 0) return false;
    const int wanted = std::min(19, mainNice + kBackgroundNiceSteps);
    return now >= wanted || ::setpriority(PRIO_PROCESS, self, wanted) == 0;
}

}  // namespace plat::threads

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
