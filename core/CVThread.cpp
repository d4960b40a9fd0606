// CVThread: the worker loop on its own mutex and condition variable, and the main thread's message
// window.
#include "CVThread.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "WinDebug.h"
#include "WinMessages.h"
#include "WinThreads.h"

namespace {

constexpr const wchar_t* kWindowClass = L"CVMessageWnd";

// No exception may leave the thread or the window procedure: it is reported and the work dropped.
void reportEscaped(const char* where) {
    std::string text = std::string(where) + ": work ended by an exception";
    try {
        throw;
    } catch (const std::exception& e) {
        text += std::string(": ") + e.what();
    } catch (...) {
    }
    OutputDebugStringA(text.c_str());
}

// Function objects posted to the main thread and not yet run. They are owned here rather than by the
// message queue, so work still queued when the process ends (the loop is gone, the queue torn down) is
// not run and not lost track of. Never destroyed: posts may come from any thread until the very end.
// The lock guards a few pointers only, never an allocation: posters run below the main thread's
// priority, and one preempted while holding it would stall the main thread's next posted call.
struct PendingCall {
    std::function<void()> function;
    PendingCall* prev = nullptr;  // guarded by PendingCalls::mutex; null while not listed
    PendingCall* next = nullptr;  // guarded by PendingCalls::mutex
};

struct PendingCalls {
    PendingCalls() { ring.prev = ring.next = &ring; }
    std::mutex mutex;
    PendingCall ring;  // the list's ends
};

PendingCalls& pendingCalls() {
    static PendingCalls* pending = new PendingCalls;
    return *pending;
}

void listPending(PendingCall* call) {
    PendingCalls& pending = pendingCalls();
    std::lock_guard guard(pending.mutex);
    call->prev = &pending.ring;
    call->next = pending.ring.next;
    pending.ring.next->prev = call;
    pending.ring.next = call;
}

// False when the call was not listed.
bool unlistPending(PendingCall* call) {
    std::lock_guard guard(pendingCalls().mutex);
    if (!call->prev) return false;
    call->prev->next = call->next;
    call->next->prev = call->prev;
    call->prev = call->next = nullptr;
    return true;
}

}  // namespace

CVThread::CVThread(bool mainThreadKind, HINSTANCE instance) : mainThreadKind_(mainThreadKind) {
    if (!mainThreadKind_) {
        start();
        return;
    }
    WNDCLASSEXW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &CVThread::messageProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&windowClass)) {
        OutputDebugStringA("err");
        return;
    }
    window_ = CreateWindowExW(0, kWindowClass, kWindowClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                              nullptr);
}

CVThread::~CVThread() {
    stop();
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    // The main thread's window is never destroyed: work may still be queued for it.
}

void CVThread::start() {
    if (mainThreadKind_ || thread_) return;
    thread_ = CreateThread(nullptr, 0, &CVThread::threadMain, this, 0, &threadId_);
}

void CVThread::post(Function function, void* argument) {
    if (mainThreadKind_) {
        if (window_)
            PostMessageW(window_, kMsgCall, reinterpret_cast<WPARAM>(function),
                         reinterpret_cast<LPARAM>(argument));
        return;
    }
    bool first;
    {
        std::lock_guard guard(mutex_);
        items_.emplace_back(function, argument);
        first = items_.size() == 1;
    }
    // Woken after the lock is let go: the worker wakes straight into a free lock.
    if (first) wake_.notify_one();
}

void CVThread::postFunction(std::function<void()> function) {
    if (mainThreadKind_) {
        if (!window_) return;
        auto call = std::make_unique<PendingCall>();
        call->function = std::move(function);
        listPending(call.get());
        if (PostMessageW(window_, kMsgCallFunctor, reinterpret_cast<WPARAM>(call.get()), 0))
            call.release();
        else
            unlistPending(call.get());
        return;
    }
    auto heap = std::make_unique<std::function<void()>>(std::move(function));
    // A worker runs a function object as an ordinary item that owns it.
    post(
        [](void* argument) {
            std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(argument));
            if (*owned) (*owned)();
        },
        heap.release());
}

void CVThread::stop() {
    if (mainThreadKind_) return;
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
}

DWORD CVThread::threadMain(void* self) {
    // Workers write files, answer the caches and run the task queues: background work, which runs below
    // the main thread so that input, painting and posted work never wait for a core behind it.
    plat::threads::runInBackground();
    static_cast<CVThread*>(self)->loop();
    return 0;
}

// A stop is honoured only once the list is found empty under the lock, so everything handed over runs
// first: the destructor must not return with work left behind.
void CVThread::loop() {
    std::unique_lock guard(mutex_);
    for (;;) {
        wake_.wait(guard, [&] { return stopping_ || !items_.empty(); });
        if (items_.empty()) return;
        std::pair<Function, void*> item = items_.front();
        guard.unlock();
        if (item.first) {
            try {
                item.first(item.second);
            } catch (...) {
                reportEscaped("CVThread");
            }
        }
        guard.lock();
        items_.pop_front();
    }
}

LRESULT CVThread::messageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        if (message == kMsgCall && wParam) {
            reinterpret_cast<Function>(wParam)(reinterpret_cast<void*>(lParam));
        } else if (message == kMsgCallFunctor && wParam) {
            auto* posted = reinterpret_cast<PendingCall*>(wParam);
            if (!unlistPending(posted)) return 0;
            std::unique_ptr<PendingCall> call(posted);
            std::function<void()> run = std::move(call->function);
            if (run) run();
        }
    } catch (...) {
        reportEscaped("CVMessageWnd");
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
