// Kernel events and threads: reset kinds, which object a multiple wait reports, thread completion, a
// blocked wait woken by its own objects only, signals that reach waits woken outside the lock,
// background threads' priority.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "WinThreads.h"

namespace {

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() { CloseHandle(h); }
};

}  // namespace

TEST(WinThreads, ManualResetStaysSignalledAndAutoResetIsTakenByOneWait) {
    Handle manual(CreateEventW(nullptr, 1, 0, nullptr));
    Handle automatic(CreateEventW(nullptr, 0, 1, nullptr));
    EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_TIMEOUT);
    SetEvent(manual.h);
    EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
    ResetEvent(manual.h);
    EXPECT_EQ(WaitForSingleObject(manual.h, 10), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(automatic.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic.h, 0), WAIT_TIMEOUT);
}

TEST(WinThreads, WaitForAnyReportsTheFirstSignalledInTheArray) {
    Handle stop(CreateEventW(nullptr, 1, 0, nullptr));
    Handle work(CreateEventW(nullptr, 1, 0, nullptr));
    const HANDLE both[2] = {stop.h, work.h};
    SetEvent(work.h);
    EXPECT_EQ(WaitForMultipleObjects(2, both, 0, INFINITE), WAIT_OBJECT_0 + 1);
    SetEvent(stop.h);
    EXPECT_EQ(WaitForMultipleObjects(2, both, 0, INFINITE), WAIT_OBJECT_0) << "the stop event must win";
    EXPECT_EQ(WaitForMultipleObjects(2, both, 1, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(0, both, 0, 0), WAIT_FAILED);
}

TEST(WinThreads, ThreadHandleIsSignalledWhenTheRoutineReturns) {
    static std::atomic<DWORD> seenId{0};
    Handle go(CreateEventW(nullptr, 1, 0, nullptr));
    DWORD id = 0;
    Handle thread(CreateThread(
        nullptr, 0,
        [](void* event) -> DWORD {
            seenId = GetCurrentThreadId();
            WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
            return 7;
        },
        go.h, 0, &id));
    ASSERT_NE(thread.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread.h, 0), WAIT_TIMEOUT);
    SetEvent(go.h);
    EXPECT_EQ(WaitForSingleObject(thread.h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.h, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(seenId.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
}

TEST(WinThreads, AnExceptionEndsTheThreadQuietly) {
    Handle thread(CreateThread(
        nullptr, 0, [](void*) -> DWORD { throw 1; }, nullptr, 0, nullptr));
    EXPECT_EQ(WaitForSingleObject(thread.h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread.h, &code);
    EXPECT_EQ(code, 1u);
}

namespace {

int niceOf(pid_t thread) {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

}  // namespace

// A background thread runs kBackgroundNiceSteps below the main thread (the process id names it), capped
// at the lowest priority; a thread already lower stays where it is, and asking again changes nothing.
// The thread that asks is the only one lowered.
TEST(WinThreads, RunInBackgroundLowersOnlyTheCallingThreadBelowTheMainThread) {
    const int mainNice = niceOf(::getpid());
    const int wanted = std::min(19, mainNice + plat::threads::kBackgroundNiceSteps);
    const struct {
        const char* name;
        int startAt;  // the thread's nice value before it asks; -1: as it was made
        int expected;
    } cases[] = {
        {"a thread at the main thread's priority", -1, wanted},
        {"a thread already lower", 19, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int before = 0, after = 0, again = 0;
        bool answered = false;
        std::thread worker([&] {
            const pid_t self = ::gettid();
            if (c.startAt >= 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(self), c.startAt);
            before = niceOf(self);
            answered = plat::threads::runInBackground();
            after = niceOf(self);
            plat::threads::runInBackground();
            again = niceOf(self);
        });
        worker.join();
        EXPECT_TRUE(answered);
        EXPECT_EQ(before, c.startAt >= 0 ? c.startAt : mainNice);
        EXPECT_EQ(after, c.expected);
        EXPECT_EQ(again, c.expected);
        EXPECT_EQ(niceOf(::getpid()), mainNice);
        EXPECT_EQ(niceOf(::gettid()), mainNice);
    }
}

// A blocked wait is woken by a signal of any object it waits on, and only a signal of its own objects
// ends it; a wait that timed out leaves nothing behind for a later signal to touch.
TEST(WinThreads, ABlockedWaitWakesForItsOwnObjectsOnly) {
    Handle first(CreateEventW(nullptr, 0, 0, nullptr));
    Handle second(CreateEventW(nullptr, 0, 0, nullptr));
    Handle other(CreateEventW(nullptr, 0, 0, nullptr));
    // Timed out: its registration must be gone before the signal below.
    EXPECT_EQ(WaitForSingleObject(first.h, 1), WAIT_TIMEOUT);

    std::atomic<DWORD> answer{WAIT_FAILED};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        const HANDLE both[2] = {first.h, second.h};
        answer = WaitForMultipleObjects(2, both, 0, 30000);
        returned = true;
    });
    // Another object's signal does not end the wait (the waiter is parked or not yet there: either way
    // the event stays signalled for nobody but a waiter on it).
    SetEvent(other.h);
    EXPECT_EQ(WaitForSingleObject(other.h, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(returned);
    SetEvent(second.h);
    waiter.join();
    EXPECT_EQ(answer.load(), WAIT_OBJECT_0 + 1);
    // Taken by the wait (auto-reset), and the timed-out wait's registration did not survive it.
    EXPECT_EQ(WaitForSingleObject(second.h, 0), WAIT_TIMEOUT);
    SetEvent(first.h);
    EXPECT_EQ(WaitForSingleObject(first.h, 0), WAIT_OBJECT_0);
}

// Signals wake their waits after the kernel's mutex is let go. Two threads hand a turn back and forth
// through two auto-reset events many times: a signal that slipped between a wait's look at its event and
// its sleep would leave both threads waiting, seen here as a timed-out wait.
TEST(WinThreads, WaitsWokenOutsideTheLockMissNoSignal) {
    constexpr int kTurns = 20000;
    Handle ping(CreateEventW(nullptr, 0, 0, nullptr));
    Handle pong(CreateEventW(nullptr, 0, 0, nullptr));
    std::atomic<int> missed{0};
    std::thread other([&] {
        for (int i = 0; i < kTurns; ++i) {
            if (WaitForSingleObject(ping.h, 5000) != WAIT_OBJECT_0) ++missed;
            SetEvent(pong.h);
        }
    });
    for (int i = 0; i < kTurns; ++i) {
        SetEvent(ping.h);
        if (WaitForSingleObject(pong.h, 5000) != WAIT_OBJECT_0) ++missed;
    }
    other.join();
    EXPECT_EQ(missed.load(), 0);
}

// A wait that ends (by its time-out) while another thread signals its event is not touched after it
// returned, and the signal is not lost: the next wait takes it.
TEST(WinThreads, AWaitThatEndsWhileSignalledLeavesTheSignalForTheNext) {
    Handle event(CreateEventW(nullptr, 0, 0, nullptr));
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < 3; ++w)
        waiters.emplace_back([&] {
            while (!done)
                if (WaitForSingleObject(event.h, 1) == WAIT_OBJECT_0) ++taken;
        });
    int signals = 0;
    for (; signals < 20000; ++signals) SetEvent(event.h);
    done = true;
    for (auto& waiter : waiters) waiter.join();
    // Auto-reset: a signal on an already signalled event adds nothing, and each wait takes one.
    EXPECT_LE(taken.load(), signals);
    SetEvent(event.h);
    EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_TIMEOUT);
}
