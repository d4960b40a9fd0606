// Message queues and windows. Lock order: the registry mutex before any queue mutex; no mutex is held
// while a window procedure runs.
#include "WinMessages.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
// How long a wait may last before conditions that no message announces (an injected clock, a
// pumpUntil predicate) are looked at again.
constexpr auto kPollSlice = std::chrono::milliseconds(2);

struct ThreadQueue;

struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;                    // guarded by sender->mutex
    std::shared_ptr<ThreadQueue> sender;  // woken when done
};

struct Timer {
    HWND window;
    UINT_PTR id;
    std::chrono::milliseconds elapse;
    SteadyClock::time_point due;
    TIMERPROC proc;
};

struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quitPending = false;
    int quitCode = 0;
    bool closed = false;
    std::vector<Timer> timers;  // touched by the owner thread only
};

struct Window {
    WNDPROC proc;
    std::wstring className;
    std::shared_ptr<ThreadQueue> owner;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
    std::map<std::wstring, std::pair<ATOM, WNDPROC>> classes;
    uintptr_t nextWindow = 0x10000;
    ATOM nextAtom = 0xC000;
    bool failPosts = false;
    bool failClassRegistration = false;
    plat::messages::Clock clock;
};

Registry& registry() {
    // Never destroyed: threads may post while the process exits.
    static Registry* r = new Registry;
    return *r;
}

SteadyClock::time_point now() {
    plat::messages::Clock clock;
    {
        std::lock_guard guard(registry().mutex);
        clock = registry().clock;
    }
    return clock ? clock() : SteadyClock::now();
}

bool clockInjected() {
    std::lock_guard guard(registry().mutex);
    return static_cast<bool>(registry().clock);
}

void completeSent(const std::shared_ptr<SentMessage>& sent, LRESULT result) {
    {
        std::lock_guard guard(sent->sender->mutex);
        sent->result = result;
        sent->done = true;
    }
    sent->sender->arrived.notify_all();
}

// Closes the queue when its thread ends: later posts fail, waiting senders get 0, windows die.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue) return;
        std::deque<std::shared_ptr<SentMessage>> pending;
        {
            std::lock_guard guard(registry().mutex);
            auto& windows = registry().windows;
            for (auto it = windows.begin(); it != windows.end();)
                it = it->second->owner == queue ? windows.erase(it) : std::next(it);
            std::lock_guard queueGuard(queue->mutex);
            queue->closed = true;
            pending.swap(queue->sent);
        }
        for (auto& sent : pending) completeSent(sent, 0);
    }
};

thread_local QueueHolder t_queue;

const std::shared_ptr<ThreadQueue>& myQueue() {
    if (!t_queue.queue) t_queue.queue = std::make_shared<ThreadQueue>();
    return t_queue.queue;
}

std::shared_ptr<Window> findWindow(HWND window) {
    std::lock_guard guard(registry().mutex);
    auto it = registry().windows.find(reinterpret_cast<uintptr_t>(window));
    return it == registry().windows.end() ? nullptr : it->second;
}

LRESULT callProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto record = findWindow(window);
    if (!record || !record->proc) return 0;
    return record->proc(window, message, wParam, lParam);
}

// Serves one message sent by another thread; false when none waits.
bool serveOneSent(const std::shared_ptr<ThreadQueue>& queue) {
    std::shared_ptr<SentMessage> sent;
    {
        std::lock_guard guard(queue->mutex);
        if (queue->sent.empty()) return false;
        sent = std::move(queue->sent.front());
        queue->sent.pop_front();
    }
    completeSent(sent, callProc(sent->window, sent->message, sent->wParam, sent->lParam));
    return true;
}

// The earliest due timer becomes a WM_TIMER message and is re-armed from now.
bool takeDueTimer(ThreadQueue& queue, MSG* msg) {
    if (queue.timers.empty()) return false;
    const auto current = now();
    auto due = std::min_element(queue.timers.begin(), queue.timers.end(),
                                [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (due->due > current) return false;
    due->due = current + due->elapse;
    msg->hwnd = due->window;
    msg->message = WM_TIMER;
    msg->wParam = due->id;
    msg->lParam = reinterpret_cast<LPARAM>(due->proc);
    msg->time = 0;
    return true;
}

enum class Fetch { Message, Quit, Nothing };

// One step of retrieval: serves sent messages, then takes a posted message, the quit, or a timer.
Fetch fetch(const std::shared_ptr<ThreadQueue>& queue, MSG* msg, bool remove, bool takeQuit) {
    while (serveOneSent(queue)) {
    }
    {
        std::lock_guard guard(queue->mutex);
        // pumpUntil leaves a posted quit, like the pending one, to the loop that asks for it.
        if (!queue->posted.empty() && (takeQuit || queue->posted.front().message != WM_QUIT)) {
            *msg = queue->posted.front();
            if (remove) queue->posted.pop_front();
            return msg->message == WM_QUIT ? Fetch::Quit : Fetch::Message;
        }
        if (takeQuit && queue->quitPending) {
            if (remove) queue->quitPending = false;
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, 0};
            return Fetch::Quit;
        }
    }
    if (remove && takeDueTimer(*queue, msg)) return Fetch::Message;
    return Fetch::Nothing;
}

// Blocks until something may have arrived for the queue, or the time point passes.
void waitForArrival(const std::shared_ptr<ThreadQueue>& queue, SteadyClock::time_point until, bool forQuit) {
    std::unique_lock guard(queue->mutex);
    if (!queue->sent.empty() || (forQuit && queue->quitPending)) return;
    if (!queue->posted.empty() && (forQuit || queue->posted.front().message != WM_QUIT)) return;
    queue->arrived.wait_until(guard, until);
}

SteadyClock::time_point nextWake(const ThreadQueue& queue) {
    if (queue.timers.empty()) return SteadyClock::time_point::max();
    if (clockInjected()) return SteadyClock::now() + kPollSlice;
    auto due = std::min_element(queue.timers.begin(), queue.timers.end(),
                                [](const Timer& a, const Timer& b) { return a.due < b.due; });
    return due->due;
}

bool postTo(const std::shared_ptr<ThreadQueue>& queue, const MSG& msg) {
    {
        std::lock_guard guard(queue->mutex);
        if (queue->closed) return false;
        queue->posted.push_back(msg);
    }
    queue->arrived.notify_all();
    return true;
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) return 0;
    std::lock_guard guard(registry().mutex);
    Registry& r = registry();
    if (r.failClassRegistration) return 0;
    auto it = r.classes.find(windowClass->lpszClassName);
    if (it != r.classes.end()) return it->second.second == windowClass->lpfnWndProc ? it->second.first : 0;
    const ATOM atom = r.nextAtom++;
    r.classes.emplace(windowClass->lpszClassName, std::make_pair(atom, windowClass->lpfnWndProc));
    return atom;
}

HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    if (!className) return nullptr;
    auto record = std::make_shared<Window>();
    record->className = className;
    record->owner = myQueue();
    HWND window = nullptr;
    {
        std::lock_guard guard(registry().mutex);
        Registry& r = registry();
        auto cls = r.classes.find(className);
        if (cls == r.classes.end()) return nullptr;
        record->proc = cls->second.second;
        window = reinterpret_cast<HWND>(r.nextWindow);
        r.nextWindow += 0x10;
        r.windows.emplace(reinterpret_cast<uintptr_t>(window), record);
    }
    CREATESTRUCTW create{param, instance, menu,  parent,     height,    width,
                         y,     x,        style, windowName, className, exStyle};
    const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
    if (!record->proc(window, WM_NCCREATE, 0, createParam) ||
        record->proc(window, WM_CREATE, 0, createParam) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

BOOL DestroyWindow(HWND window) {
    auto record = findWindow(window);
    if (!record || record->owner != myQueue()) return 0;
    record->proc(window, WM_DESTROY, 0, 0);
    record->proc(window, WM_NCDESTROY, 0, 0);
    std::lock_guard guard(registry().mutex);
    registry().windows.erase(reinterpret_cast<uintptr_t>(window));
    return 1;
}

BOOL IsWindow(HWND window) { return findWindow(window) ? 1 : 0; }

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard guard(registry().mutex);
        Registry& r = registry();
        if (r.failPosts) return 0;
        if (window) {
            auto it = r.windows.find(reinterpret_cast<uintptr_t>(window));
            if (it == r.windows.end()) return 0;
            queue = it->second->owner;
        }
    }
    if (!queue) queue = myQueue();
    return postTo(queue, MSG{window, message, wParam, lParam, 0}) ? 1 : 0;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto record = findWindow(window);
    if (!record) return 0;
    const auto& mine = myQueue();
    if (record->owner == mine) return record->proc(window, message, wParam, lParam);

    auto sent = std::make_shared<SentMessage>();
    sent->window = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = mine;
    {
        std::lock_guard guard(record->owner->mutex);
        if (record->owner->closed) return 0;
        record->owner->sent.push_back(sent);
    }
    record->owner->arrived.notify_all();
    for (;;) {
        // Serving what others send us meanwhile keeps two threads that send to each other going.
        while (serveOneSent(mine)) {
        }
        std::unique_lock guard(mine->mutex);
        if (sent->done) return sent->result;
        mine->arrived.wait(guard, [&] { return sent->done || !mine->sent.empty(); });
        if (sent->done) return sent->result;
    }
}

LRESULT DefWindowProcW(HWND, UINT message, WPARAM, LPARAM) { return message == WM_NCCREATE ? 1 : 0; }

BOOL GetMessageW(MSG* msg, HWND, UINT, UINT) {
    if (!msg) return -1;
    const auto& queue = myQueue();
    for (;;) {
        switch (fetch(queue, msg, true, true)) {
            case Fetch::Message:
                return 1;
            case Fetch::Quit:
                return 0;
            case Fetch::Nothing:
                break;
        }
        waitForArrival(queue, nextWake(*queue), true);
    }
}

BOOL PeekMessageW(MSG* msg, HWND, UINT, UINT, UINT removeFlags) {
    if (!msg) return 0;
    return fetch(myQueue(), msg, (removeFlags & PM_REMOVE) != 0, true) == Fetch::Nothing ? 0 : 1;
}

BOOL TranslateMessage(const MSG*) { return 0; }

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd) return 0;
    return callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
    const auto& queue = myQueue();
    {
        std::lock_guard guard(queue->mutex);
        queue->quitPending = true;
        queue->quitCode = exitCode;
    }
    queue->arrived.notify_all();
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC timerProc) {
    static std::atomic<UINT_PTR> nextId{0x7000};
    if (window && !IsWindow(window)) return 0;
    auto& timers = myQueue()->timers;
    if (!window) id = nextId.fetch_add(1);
    const auto elapse = std::chrono::milliseconds(std::max<UINT>(elapseMs, 1));
    Timer timer{window, id, elapse, now() + elapse, timerProc};
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it != timers.end())
        *it = timer;
    else
        timers.push_back(timer);
    return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    auto& timers = myQueue()->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers.end()) return 0;
    timers.erase(it);
    return 1;
}

namespace plat::messages {

int runMessageLoop() {
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

size_t pumpPending() {
    const auto& queue = myQueue();
    size_t queued;
    {
        std::lock_guard guard(queue->mutex);
        queued = queue->posted.size();
    }
    size_t ran = 0;
    MSG msg;
    while (serveOneSent(queue)) ++ran;
    for (size_t i = 0; i < queued; ++i) {
        {
            std::lock_guard guard(queue->mutex);
            // A nested loop inside an earlier message may have taken the rest; a posted quit stays.
            if (queue->posted.empty() || queue->posted.front().message == WM_QUIT) break;
            msg = queue->posted.front();
            queue->posted.pop_front();
        }
        DispatchMessageW(&msg);
        ++ran;
    }
    const size_t timerCount = queue->timers.size();
    for (size_t i = 0; i < timerCount && takeDueTimer(*queue, &msg); ++i) {
        DispatchMessageW(&msg);
        ++ran;
    }
    return ran;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto& queue = myQueue();
    const auto deadline = SteadyClock::now() + limit;
    MSG msg;
    for (;;) {
        if (done()) return true;
        if (fetch(queue, &msg, true, false) == Fetch::Message) {
            DispatchMessageW(&msg);
            continue;
        }
        const auto current = SteadyClock::now();
        if (current >= deadline) return done();
        waitForArrival(queue, std::min({deadline, current + kPollSlice, nextWake(*queue)}), false);
    }
}

void failPosts(bool fail) {
    std::lock_guard guard(registry().mutex);
    registry().failPosts = fail;
}

void failClassRegistration(bool fail) {
    std::lock_guard guard(registry().mutex);
    registry().failClassRegistration = fail;
}

void setClock(Clock clock) {
    std::lock_guard guard(registry().mutex);
    registry().clock = std::move(clock);
}

size_t windowCount(const wchar_t* className) {
    std::lock_guard guard(registry().mutex);
    return static_cast<size_t>(
        std::count_if(registry().windows.begin(), registry().windows.end(),
                      [&](const auto& w) { return className && w.second->className == className; }));
}

void resetForTests() {
    {
        std::lock_guard guard(registry().mutex);
        registry().failPosts = false;
        registry().failClassRegistration = false;
        registry().clock = nullptr;
    }
    myQueue()->timers.clear();
}

}  // namespace plat::messages
