// Kernel events and threads: reset kinds, which object a multiple wait reports, thread completion.
#include <gtest/gtest.h>

#include <atomic>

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
