// Message queues and windows. Lock order: the registry mutex before any queue mutex; no mutex is held
// while a window procedure runs.
#include "WinMessages.h"

#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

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

#include "WinHotKeys.h"
#include "WinWindowModel.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
// How long a wait may last before conditions that no message announces (an injected clock, a
// pumpUntil predicate) are looked at again.
constexpr auto kPollSlice = std::chrono::milliseconds(2);
// The longest a bound loop dispatches messages back to back before it lets the main context run once.
constexpr auto kFairSlice = std::chrono::milliseconds(8);

struct ThreadQueue;

// One cross-thread call. Sender and owner share it through shared_ptr: the owner pops it from its
// sent queue, runs it and reports through completeSent, while the sender sleeps in sendAndWait.
struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::function<LRESULT()> task;  // set: run on the owner thread instead of a window procedure
    // Written together with done under sender->mutex, so a sender that sees done also sees the
    // result.
    LRESULT result = 0;
    bool done = false;                    // guarded by sender->mutex
    std::shared_ptr<ThreadQueue> sender;  // woken when done
};

struct Timer {
    HWND window;
    UINT_PTR id;
    std::chrono::milliseconds elapse;
    // Measured on the clock that now() returns, which may be an injected one, so it is not always
    // comparable with SteadyClock::now().
    SteadyClock::time_point due;
    TIMERPROC proc;
};

struct ThreadQueue {
    std::mutex mutex;
    // Waited on with mutex, both by an unbound thread with nothing to do and by a sender expecting
    // an answer.
    std::condition_variable arrived;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    // Kept apart from posted, so that fetch can hand out the quit after the posted messages have
    // run.
    bool quitPending = false;
    int quitCode = 0;
    // Set once by QueueHolder when the thread ends. Posting and sending test it under mutex, so
    // nothing enters the queue after its last clean-up.
    bool closed = false;
    std::vector<Timer> timers;  // touched by the owner thread only
    // Bound to the main context: eventFd is written (under mutex) whenever a waiter would be woken.
    int eventFd = -1;
    // Owner thread only.
    GSource* source = nullptr;
    // Null while the queue is unbound; waitForArrival and letContextRun choose their behaviour by
    // it.
    GMainContext* context = nullptr;
    // The deadline of the wait in progress, handed from waitForArrival to sourcePrepare; max means
    // no deadline.
    SteadyClock::time_point waitUntil = SteadyClock::time_point::max();
    SteadyClock::time_point lastIteration{};
    plat::messages::PreDispatchHook hook = nullptr;
};

// Wakes whoever waits for the queue: a thread blocked on the condition or in the main context.
// Called with queue.mutex held.
void wakeLocked(ThreadQueue& queue) {
    if (queue.eventFd >= 0) {
        const uint64_t one = 1;
        // A full counter still reads as ready, so a failed write loses no wake-up.
        [[maybe_unused]] auto written = write(queue.eventFd, &one, sizeof one);
    }
}

// The procedure and style are copied from the class at creation. The background is not: it stays
// in the class entry, where SetClassLongW changes it for all windows of the class.
struct Window {
    WNDPROC proc;
    UINT classStyle = 0;
    std::wstring className;
    std::shared_ptr<ThreadQueue> owner;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
    struct Class {
        ATOM atom;
        WNDPROC proc;
        UINT style;
        HBRUSH background = nullptr;
    };
    std::map<std::wstring, Class> classes;
    // Handles are plain numbers that step by 0x10 and are not reused after a window dies: 0x10000,
    // 0x10010, 0x10020.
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

// The clock is copied out and called without the lock, so an injected clock may itself call
// functions that take the registry mutex.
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

// Runs on the thread that served the message, or on one that is closing its queue. The sender's
// mutex is taken here, so the caller must not hold its own queue's mutex: two threads answering
// each other could deadlock.
void completeSent(const std::shared_ptr<SentMessage>& sent, LRESULT result) {
    {
        std::lock_guard guard(sent->sender->mutex);
        sent->result = result;
        sent->done = true;
        wakeLocked(*sent->sender);
    }
    sent->sender->arrived.notify_all();
}

void unbind(ThreadQueue& queue);

// Closes the queue when its thread ends: later posts fail, waiting senders get 0, windows die.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue) return;
        // Comes before the locks below because unbind takes queue->mutex itself, and a std::mutex
        // cannot be locked twice by one thread.
        unbind(*queue);
        std::deque<std::shared_ptr<SentMessage>> pending;
        {
            std::lock_guard guard(registry().mutex);
            auto& windows = registry().windows;
            for (auto it = windows.begin(); it != windows.end();)
                it = it->second->owner == queue ? windows.erase(it) : std::next(it);
            std::lock_guard queueGuard(queue->mutex);
            // Closing and swapping under one lock leaves no gap: a message sent concurrently is
            // either in pending and answered below, or refused by sendAndWait.
            queue->closed = true;
            pending.swap(queue->sent);
            queue->posted.clear();
        }
        // Answered after both locks are released, since completeSent locks the queue of each
        // sender.
        for (auto& sent : pending) completeSent(sent, 0);
    }
};

thread_local QueueHolder t_queue;

// Creates the calling thread's queue on first use. Functions that only ask a question read t_queue
// directly instead, so as not to create one.
const std::shared_ptr<ThreadQueue>& myQueue() {
    if (!t_queue.queue) t_queue.queue = std::make_shared<ThreadQueue>();
    return t_queue.queue;
}

// Returns a shared_ptr, so the record outlives the lock and stays valid even if the window is
// destroyed while its procedure runs. Takes the registry mutex, so callers must not hold it.
std::shared_ptr<Window> findWindow(HWND window) {
    std::lock_guard guard(registry().mutex);
    auto it = registry().windows.find(reinterpret_cast<uintptr_t>(window));
    return it == registry().windows.end() ? nullptr : it->second;
}

LRESULT callProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto record = findWindow(window);
    // The window may have died while its message was queued; the message then counts as answered
    // with 0.
    if (!record || !record->proc) return 0;
    return record->proc(window, message, wParam, lParam);
}

// Serves one message sent by another thread; false when none waits.
bool serveOneSent(const std::shared_ptr<ThreadQueue>& queue) {
    std::shared_ptr<SentMessage> sent;
    {
        std::lock_guard guard(queue->mutex);
        if (queue->sent.empty()) return false;
        // Taken off the queue before it runs, so a nested loop inside the procedure serves the
        // next message and not this one again.
        sent = std::move(queue->sent.front());
        queue->sent.pop_front();
    }
    completeSent(
        sent, sent->task ? sent->task() : callProc(sent->window, sent->message, sent->wParam, sent->lParam));
    return true;
}

// The earliest due timer becomes a WM_TIMER message and is re-armed from now.
bool takeDueTimer(ThreadQueue& queue, MSG* msg) {
    if (queue.timers.empty()) return false;
    const auto current = now();
    auto due = std::min_element(queue.timers.begin(), queue.timers.end(),
                                [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (due->due > current) return false;
    // Missed ticks are not made up. A 50 ms timer due at 100 but taken at 180 fires once and is
    // next due at 230, not at 150.
    due->due = current + due->elapse;
    msg->hwnd = due->window;
    msg->message = WM_TIMER;
    msg->wParam = due->id;
    // DispatchMessageW reads the callback back from lParam; null sends the WM_TIMER to the window
    // procedure.
    msg->lParam = reinterpret_cast<LPARAM>(due->proc);
    msg->time = 0;
    return true;
}

enum class Fetch { Message, Quit, Nothing };

// The keyboard state follows the key messages as they are taken, as GetKeyState reports it.
void noteKeyState(const MSG& msg) {
    constexpr UINT kKeyDown = 0x0100, kKeyUp = 0x0101, kSysKeyDown = 0x0104, kSysKeyUp = 0x0105;
    if (msg.message == kKeyDown || msg.message == kSysKeyDown)
        plat::keyboard::setHeld(static_cast<int>(msg.wParam), true);
    else if (msg.message == kKeyUp || msg.message == kSysKeyUp)
        plat::keyboard::setHeld(static_cast<int>(msg.wParam), false);
}

// One step of retrieval: serves sent messages, then takes a posted message, the quit, or a timer.
Fetch fetch(const std::shared_ptr<ThreadQueue>& queue, MSG* msg, bool remove, bool takeQuit) {
    // Runs before the lock below is taken, because serving calls window procedures, which may post
    // to this same queue.
    while (serveOneSent(queue)) {
    }
    {
        std::lock_guard guard(queue->mutex);
        // pumpUntil leaves a posted quit, like the pending one, to the loop that asks for it.
        if (!queue->posted.empty() && (takeQuit || queue->posted.front().message != WM_QUIT)) {
            *msg = queue->posted.front();
            // Key state changes only when the message is really taken; a peek that leaves it
            // queued must not move the state ahead of the message.
            if (remove) {
                queue->posted.pop_front();
                noteKeyState(*msg);
            }
            return msg->message == WM_QUIT ? Fetch::Quit : Fetch::Message;
        }
        // Reached only when no posted message is waiting, so messages already posted when
        // PostQuitMessage is called still run before the loop ends.
        if (takeQuit && queue->quitPending) {
            if (remove) queue->quitPending = false;
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, 0};
            return Fetch::Quit;
        }
    }
    // Taking a timer re-arms it, so a look without removal does not report timers: the tick would
    // be lost.
    if (remove && takeDueTimer(*queue, msg)) return Fetch::Message;
    return Fetch::Nothing;
}

// Blocks until something may have arrived for the queue, or the time point passes. A bound queue
// waits inside one iteration of the main context, so input, painting and other sources run meanwhile.
void waitForArrival(const std::shared_ptr<ThreadQueue>& queue, SteadyClock::time_point until, bool forQuit) {
    {
        std::unique_lock guard(queue->mutex);
        // Looks again under the mutex, since something may have arrived after fetch found nothing.
        // With forQuit false a quit is no reason to return, as the caller would not take it.
        if (!queue->sent.empty() || (forQuit && queue->quitPending)) return;
        if (!queue->posted.empty() && (forQuit || queue->posted.front().message != WM_QUIT)) return;
        if (!queue->context) {
            // An early or spurious wake-up is harmless: the callers loop and fetch again.
            queue->arrived.wait_until(guard, until);
            return;
        }
    }
    // Source callbacks run inside the iteration and may start a nested wait that sets its own
    // deadline, so the outer one is put back afterwards.
    const auto saved = queue->waitUntil;
    queue->waitUntil = until;
    // Runs without queue->mutex, because the source's prepare, check and dispatch functions lock
    // it. One iteration may end with nothing queued for this thread.
    g_main_context_iteration(queue->context, TRUE);
    queue->waitUntil = saved;
    queue->lastIteration = SteadyClock::now();
}

// Back-to-back dispatching on a bound queue lets the main context run now and then, so that a flood
// of posts cannot starve input or painting.
void letContextRun(ThreadQueue& queue) {
    if (!queue.context) return;
    const auto current = SteadyClock::now();
    // With the last iteration at 100 ms, a call at 105 returns here and a call at 108 lets the
    // context run.
    if (current - queue.lastIteration < kFairSlice) return;
    // Stamped before iterating, so a nested loop started by a source callback does not at once
    // iterate again.
    queue.lastIteration = current;
    g_main_context_iteration(queue.context, FALSE);
}

// True means the hook consumed the message, and the loops then skip dispatching it.
bool runHook(ThreadQueue& queue, MSG* msg) { return queue.hook && queue.hook(msg); }

// When a wait must end for the sake of timers. With an injected clock the due times cannot be
// compared with real time, so the wait is cut to a 2 ms slice and the timers are looked at again.
SteadyClock::time_point nextWake(const ThreadQueue& queue) {
    if (queue.timers.empty()) return SteadyClock::time_point::max();
    if (clockInjected()) return SteadyClock::now() + kPollSlice;
    auto due = std::min_element(queue.timers.begin(), queue.timers.end(),
                                [](const Timer& a, const Timer& b) { return a.due < b.due; });
    return due->due;
}

// Fails only on a closed queue. The wake-up reaches both kinds of waiter: the eventfd for a bound
// thread, the condition for a blocked one.
bool postTo(const std::shared_ptr<ThreadQueue>& queue, const MSG& msg) {
    {
        std::lock_guard guard(queue->mutex);
        if (queue->closed) return false;
        queue->posted.push_back(msg);
        wakeLocked(*queue);
    }
    queue->arrived.notify_all();
    return true;
}

// Queues a message for another thread and waits for its answer without iterating the main context.
LRESULT sendAndWait(const std::shared_ptr<ThreadQueue>& owner, const std::shared_ptr<SentMessage>& sent) {
    const auto& mine = myQueue();
    // Must be set before the message is queued, because the owner thread may call completeSent as
    // soon as it sees it.
    sent->sender = mine;
    {
        std::lock_guard guard(owner->mutex);
        // The owner thread has ended and nobody would answer, so the sender gets 0 at once.
        if (owner->closed) return 0;
        owner->sent.push_back(sent);
        wakeLocked(*owner);
    }
    owner->arrived.notify_all();
    for (;;) {
        // Serving what others send us meanwhile keeps two threads that send to each other going.
        while (serveOneSent(mine)) {
        }
        std::unique_lock guard(mine->mutex);
        if (sent->done) return sent->result;
        // Also wakes for incoming sent messages. If A sends to B while B sends to A, each serves
        // the other's message here, which lets both waits finish.
        mine->arrived.wait(guard, [&] { return sent->done || !mine->sent.empty(); });
        if (sent->done) return sent->result;
    }
}

// The queue as a source of the main context: ready while something is queued or a timer is due;
// dispatching only drains the eventfd, since messages run in the platform loops, in their order.
struct QueueSource {
    GSource base;
    ThreadQueue* queue;
    gpointer tag;
};

// Timers are left out because they need no lock and have their own deadline; sourcePrepare looks
// at them itself.
bool queueReady(ThreadQueue& queue) {
    {
        std::lock_guard guard(queue.mutex);
        if (!queue.posted.empty() || !queue.sent.empty() || queue.quitPending) return true;
    }
    return false;
}

// GLib calls this before polling. The timeout is the time left until the earlier of the current
// wait's deadline and the next timer: -1 for neither, 0 when work is ready.
gboolean sourcePrepare(GSource* source, gint* timeout) {
    ThreadQueue& queue = *reinterpret_cast<QueueSource*>(source)->queue;
    if (queueReady(queue)) {
        *timeout = 0;
        return TRUE;
    }
    auto until = std::min(queue.waitUntil, nextWake(queue));
    if (!queue.timers.empty() && !clockInjected()) {
        auto due = std::min_element(queue.timers.begin(), queue.timers.end(),
                                    [](const Timer& a, const Timer& b) { return a.due < b.due; });
        if (due->due <= SteadyClock::now()) {
            *timeout = 0;
            return TRUE;
        }
    }
    if (until == SteadyClock::time_point::max()) {
        *timeout = -1;
        return FALSE;
    }
    // Rounded up, so 1.2 ms left polls for 2 ms. Rounding down would wake too early and spin
    // through short or zero timeouts.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    *timeout = static_cast<gint>(std::clamp<int64_t>(left, 0, INT32_MAX));
    return left <= 0;
}

// Called after the poll. The queue is looked at as well as the eventfd, so work whose wake-up was
// already drained still counts.
gboolean sourceCheck(GSource* source) {
    auto* qs = reinterpret_cast<QueueSource*>(source);
    if (g_source_query_unix_fd(source, qs->tag) & G_IO_IN) return TRUE;
    return queueReady(*qs->queue);
}

gboolean sourceDispatch(GSource* source, GSourceFunc, gpointer) {
    auto* qs = reinterpret_cast<QueueSource*>(source);
    uint64_t count;
    // The same mutex guards the writes in wakeLocked and the close in unbind, so the descriptor
    // cannot vanish between the test and the read.
    std::lock_guard guard(qs->queue->mutex);
    // One read resets the whole counter, however many wake-ups it holds. The descriptor is
    // non-blocking, so a source that was ready without a wake-up does not hang here.
    if (qs->queue->eventFd >= 0) [[maybe_unused]]
        auto got = read(qs->queue->eventFd, &count, sizeof count);
    return G_SOURCE_CONTINUE;
}

// There is no finalize function: the source only borrows its queue pointer, so unbind must destroy
// the source before the queue goes.
GSourceFuncs g_queueSourceFuncs = {sourcePrepare, sourceCheck, sourceDispatch, nullptr, nullptr, nullptr};

// The default id means that no thread is bound. bindToMainContext claims it and unbind gives it
// back.
std::atomic<std::thread::id> g_mainThread{};

// Owner thread only, and harmless on a queue that was never bound, since each part is tested
// first. The source goes before the descriptor it polls.
void unbind(ThreadQueue& queue) {
    if (queue.source) {
        // Destroying detaches the source from the context; the unref then drops the reference kept
        // since g_source_new.
        g_source_destroy(queue.source);
        g_source_unref(queue.source);
        queue.source = nullptr;
    }
    if (queue.context) {
        g_main_context_unref(queue.context);
        queue.context = nullptr;
    }
    std::lock_guard guard(queue.mutex);
    // An open eventfd shows that this queue holds the main-thread claim, so a worker thread that
    // ends does not clear another thread's claim.
    if (queue.eventFd >= 0) {
        close(queue.eventFd);
        queue.eventFd = -1;
        g_mainThread = std::thread::id{};
    }
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) return 0;
    std::lock_guard guard(registry().mutex);
    Registry& r = registry();
    if (r.failClassRegistration) return 0;
    auto it = r.classes.find(windowClass->lpszClassName);
    // Registering a name again with the same procedure returns the first atom and leaves style and
    // background unchanged; a different procedure is refused with 0.
    if (it != r.classes.end()) return it->second.proc == windowClass->lpfnWndProc ? it->second.atom : 0;
    const ATOM atom = r.nextAtom++;
    r.classes.emplace(
        windowClass->lpszClassName,
        Registry::Class{atom, windowClass->lpfnWndProc, windowClass->style, windowClass->hbrBackground});
    return atom;
}

HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    if (!className) return nullptr;
    // Windows that can be shown live on the main thread once a main context is bound.
    if (parent != HWND_MESSAGE && g_mainThread.load() != std::thread::id{} &&
        g_mainThread.load() != std::this_thread::get_id())
        return nullptr;
    auto record = std::make_shared<Window>();
    record->className = className;
    // The creating thread owns the window: its loop runs the messages, and only this thread can
    // destroy it.
    record->owner = myQueue();
    HWND window = nullptr;
    {
        std::lock_guard guard(registry().mutex);
        Registry& r = registry();
        auto cls = r.classes.find(className);
        if (cls == r.classes.end()) return nullptr;
        record->proc = cls->second.proc;
        record->classStyle = cls->second.style;
        window = reinterpret_cast<HWND>(r.nextWindow);
        r.nextWindow += 0x10;
        // Registered before WM_NCCREATE, so the procedure can already post to, send to or look up
        // its own window. The lock ends before any procedure is called.
        r.windows.emplace(reinterpret_cast<uintptr_t>(window), record);
    }
    CREATESTRUCTW create{param, instance, menu,  parent,     height,    width,
                         y,     x,        style, windowName, className, exStyle};
    if (parent != HWND_MESSAGE) plat::windows::detail::created(window, create, record->classStyle);
    const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
    // A zero from WM_NCCREATE skips WM_CREATE altogether. Either refusal still goes through
    // DestroyWindow, so the procedure also gets WM_DESTROY and WM_NCDESTROY.
    if (!record->proc(window, WM_NCCREATE, 0, createParam) ||
        record->proc(window, WM_CREATE, 0, createParam) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    if (parent != HWND_MESSAGE) {
        plat::windows::detail::sendSizeMessages(window);
        // The size messages run the window's own code, which may destroy it; the same reason
        // applies to the check in the return below.
        if (IsWindow(window)) plat::windows::detail::showIfVisibleStyle(window);
    }
    return IsWindow(window) ? window : nullptr;
}

BOOL DestroyWindow(HWND window) {
    auto record = findWindow(window);
    // Only the owner thread may destroy a window; other threads get 0 and nothing happens.
    if (!record || record->owner != myQueue()) return 0;
    // Owned windows go first, then the window, then its children, as the system orders it.
    plat::windows::detail::destroyOwned(window);
    record->proc(window, WM_DESTROY, 0, 0);
    plat::windows::detail::destroyChildren(window);
    record->proc(window, WM_NCDESTROY, 0, 0);
    {
        // The handle stays valid until WM_NCDESTROY has returned, so handlers can still use the
        // window while it is going away.
        std::lock_guard guard(registry().mutex);
        registry().windows.erase(reinterpret_cast<uintptr_t>(window));
    }
    plat::windows::detail::destroyed(window);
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
    // A null window posts to the calling thread itself. DispatchMessageW ignores such a message,
    // so only a loop or hook that looks at it can act on it.
    if (!queue) queue = myQueue();
    return postTo(queue, MSG{window, message, wParam, lParam, 0}) ? 1 : 0;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto record = findWindow(window);
    if (!record) return 0;
    // On the owner thread the procedure runs at once, ahead of anything posted. From another
    // thread the call blocks until the owner runs a loop or sends a message itself.
    if (record->owner == myQueue()) return record->proc(window, message, wParam, lParam);
    auto sent = std::make_shared<SentMessage>();
    sent->window = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    return sendAndWait(record->owner, sent);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // CreateWindowExW takes 0 for a refusal, so procedures that pass WM_NCCREATE on need a
    // non-zero answer.
    if (message == WM_NCCREATE) return 1;
    return plat::windows::detail::defaultProc(window, message, wParam, lParam);
}

// The window and range arguments are ignored: whatever comes first is returned. Gives 1 for a
// message, 0 for the quit and -1 for a null msg.
BOOL GetMessageW(MSG* msg, HWND, UINT, UINT) {
    if (!msg) return -1;
    const auto& queue = myQueue();
    letContextRun(*queue);
    for (;;) {
        switch (fetch(queue, msg, true, true)) {
            case Fetch::Message:
                return 1;
            case Fetch::Quit:
                return 0;
            case Fetch::Nothing:
                break;
        }
        // The wait may end with nothing to take, so the loop fetches again.
        waitForArrival(queue, nextWake(*queue), true);
    }
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) return 0;
    // Without a filter this is one full fetch: sent messages are served, and a quit or, when
    // removing, a due timer can be returned. The filtered path below does none of that.
    if (window == nullptr && filterMin == 0 && filterMax == 0)
        return fetch(myQueue(), msg, (removeFlags & PM_REMOVE) != 0, true) == Fetch::Nothing ? 0 : 1;
    // A filtered look only takes the first posted message of that window in that range; everything
    // else stays queued in its order.
    const auto& queue = myQueue();
    std::lock_guard guard(queue->mutex);
    for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
        if (window != nullptr && it->hwnd != window) continue;
        // The range is inclusive at both ends, and two zeros mean no range. With 0x100 to 0x105,
        // both 0x100 and 0x105 match.
        if ((filterMin != 0 || filterMax != 0) && (it->message < filterMin || it->message > filterMax))
            continue;
        *msg = *it;
        if (removeFlags & PM_REMOVE) queue->posted.erase(it);
        return 1;
    }
    return 0;
}

BOOL TranslateMessage(const MSG*) { return 0; }

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    // A timer with a callback bypasses the window procedure, which is how timers without a window
    // get to run.
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd) return 0;
    return callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Sets a flag instead of queueing a message, so repeated calls before the quit is taken collapse
// into one, and the last exit code wins.
void PostQuitMessage(int exitCode) {
    const auto& queue = myQueue();
    {
        std::lock_guard guard(queue->mutex);
        queue->quitPending = true;
        queue->quitCode = exitCode;
        wakeLocked(*queue);
    }
    queue->arrived.notify_all();
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC timerProc) {
    static std::atomic<UINT_PTR> nextId{0x7000};
    if (window && !IsWindow(window)) return 0;
    auto& timers = myQueue()->timers;
    // Timers without a window ignore the id passed in and get a fresh one, 0x7000, then 0x7001;
    // the caller needs the returned id for KillTimer.
    if (!window) id = nextId.fetch_add(1);
    // At least 1 ms: with 0 the timer would be due again the moment it was taken, and loops would
    // never find the queue idle.
    const auto elapse = std::chrono::milliseconds(std::max<UINT>(elapseMs, 1));
    Timer timer{window, id, elapse, now() + elapse, timerProc};
    // The same window and id replace the existing timer, which restarts its interval instead of
    // adding a second one.
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it != timers.end())
        *it = timer;
    else
        timers.push_back(timer);
    return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    // Looks only at the calling thread's timers, so a timer must be killed on the thread that set
    // it. A WM_TIMER already taken is not called back.
    auto& timers = myQueue()->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers.end()) return 0;
    timers.erase(it);
    return 1;
}

uintptr_t SetClassLongW(HWND window, int index, intptr_t value) {
    if (index != GCL_HBRBACKGROUND) return 0;
    // Done before the lock below, because findWindow takes the same registry mutex.
    auto record = findWindow(window);
    if (!record) return 0;
    std::lock_guard guard(registry().mutex);
    const auto cls = registry().classes.find(record->className);
    if (cls == registry().classes.end()) return 0;
    const HBRUSH previous = cls->second.background;
    cls->second.background = reinterpret_cast<HBRUSH>(value);
    // A class without a background returns 0 here, which looks the same as a failure.
    return reinterpret_cast<uintptr_t>(previous);
}

namespace plat::messages {

int runMessageLoop() {
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        if (runHook(*myQueue(), &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The loop has ended on WM_QUIT, whose wParam carries the exit code given to PostQuitMessage.
    return static_cast<int>(msg.wParam);
}

size_t pumpPending() {
    const auto& queue = myQueue();
    size_t queued;
    {
        std::lock_guard guard(queue->mutex);
        // Only as many posted messages as are waiting now will run, so a handler that posts again
        // each time cannot keep this call going for ever.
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
        // This path takes messages without fetch, so the key state has to be updated here.
        noteKeyState(msg);
        if (!runHook(*queue, &msg)) DispatchMessageW(&msg);
        ++ran;
    }
    // Bounds the timer pass in the same way: with two timers at most two ticks run, even if a slow
    // handler makes the first one due again.
    const size_t timerCount = queue->timers.size();
    for (size_t i = 0; i < timerCount && takeDueTimer(*queue, &msg); ++i) {
        DispatchMessageW(&msg);
        ++ran;
    }
    return ran;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto& queue = myQueue();
    // The limit runs on real time even when a clock is injected, so a stopped test clock cannot
    // make the wait endless.
    const auto deadline = SteadyClock::now() + limit;
    MSG msg;
    for (;;) {
        if (done()) return true;
        letContextRun(*queue);
        // takeQuit is false: a quit met here stays for the outer loop, and the wait goes on until
        // done or the deadline.
        if (fetch(queue, &msg, true, false) == Fetch::Message) {
            if (!runHook(*queue, &msg)) DispatchMessageW(&msg);
            continue;
        }
        const auto current = SteadyClock::now();
        // Asks once more, since the condition may have become true during the last wait.
        if (current >= deadline) return done();
        // Nothing announces that done has changed, so with 50 ms left and a timer due in 10 the
        // wait still lasts at most about 2 ms.
        waitForArrival(queue, std::min({deadline, current + kPollSlice, nextWake(*queue)}), false);
    }
}

bool bindToMainContext() {
    const auto& queue = myQueue();
    if (queue->source) return true;
    const auto self = std::this_thread::get_id();
    std::thread::id none{};
    // Claims the role atomically: of two threads binding at once only one succeeds, and the other
    // gets false.
    if (!g_mainThread.compare_exchange_strong(none, self)) return false;
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        // Gives the claim back, so a later attempt can succeed.
        g_mainThread = std::thread::id{};
        return false;
    }
    {
        std::lock_guard guard(queue->mutex);
        queue->eventFd = fd;
        // Whatever arrived before binding must still wake the first wait.
        if (!queue->posted.empty() || !queue->sent.empty() || queue->quitPending) wakeLocked(*queue);
    }
    queue->context = g_main_context_ref(g_main_context_default());
    // GLib allocates the larger struct, and the casts between GSource and QueueSource work because
    // base is its first member.
    auto* source = reinterpret_cast<QueueSource*>(g_source_new(&g_queueSourceFuncs, sizeof(QueueSource)));
    source->queue = queue.get();
    source->tag = g_source_add_unix_fd(&source->base, fd, G_IO_IN);
    g_source_set_can_recurse(&source->base, TRUE);
    g_source_set_name(&source->base, "window messages");
    g_source_attach(&source->base, queue->context);
    // Keeps the reference from g_source_new, separate from the one the context holds; unbind
    // releases it. A set source also marks the queue as bound.
    queue->source = &source->base;
    return true;
}

void unbindFromMainContext() {
    if (t_queue.queue) unbind(*t_queue.queue);
}

bool isBoundToMainContext() { return t_queue.queue && t_queue.queue->source; }

bool isMainThread() { return g_mainThread.load() == std::this_thread::get_id(); }

bool hasMainThread() { return g_mainThread.load() != std::thread::id{}; }

// The hook belongs to the calling thread's queue, so it sees only messages that this thread's
// loops take.
void setPreDispatchHook(PreDispatchHook hook) { myQueue()->hook = hook; }

LRESULT callOnOwner(HWND window, const std::function<LRESULT()>& task) {
    auto record = findWindow(window);
    if (!record) return 0;
    // Runs directly on the owner thread; queueing to oneself and waiting is not needed.
    if (record->owner == myQueue()) return task();
    auto sent = std::make_shared<SentMessage>();
    sent->window = window;
    sent->message = WM_NULL;
    sent->wParam = 0;
    sent->lParam = 0;
    // The task is copied into the message. What it captures by reference stays alive, because the
    // caller is blocked until the task has run or the owner's queue has closed.
    sent->task = task;
    return sendAndWait(record->owner, sent);
}

bool ownedByCallingThread(HWND window) {
    auto record = findWindow(window);
    // A thread that has no queue yet owns no window; its null pointer cannot equal an owner, which
    // is set at creation.
    return record && record->owner == t_queue.queue;
}

UINT classStyle(HWND window) {
    auto record = findWindow(window);
    return record ? record->classStyle : 0;
}

std::wstring className(HWND window) {
    auto record = findWindow(window);
    return record ? record->className : std::wstring();
}

HBRUSH classBackground(HWND window) {
    auto record = findWindow(window);
    if (!record) return nullptr;
    std::lock_guard guard(registry().mutex);
    const auto cls = registry().classes.find(record->className);
    return cls == registry().classes.end() ? nullptr : cls->second.background;
}

void failPosts(bool fail) {
    std::lock_guard guard(registry().mutex);
    // Affects PostMessageW only: SendMessageW and PostQuitMessage go on working.
    registry().failPosts = fail;
}

void failClassRegistration(bool fail) {
    std::lock_guard guard(registry().mutex);
    registry().failClassRegistration = fail;
}

void setClock(Clock clock) {
    std::lock_guard guard(registry().mutex);
    // Timers already set keep due times from the earlier clock, so the clock should be injected
    // before timers are set.
    registry().clock = std::move(clock);
}

// Counts the windows of all threads by exact class name; a null name gives 0.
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
    // Only the calling thread's timers are dropped. Windows, classes, hooks and queued messages
    // stay as they are.
    myQueue()->timers.clear();
}

}  // namespace plat::messages
