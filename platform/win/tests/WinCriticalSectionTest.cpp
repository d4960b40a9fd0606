// Tests of the critical section: re-entry by its holder, exclusion of others, counts under contention.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "WinCriticalSection.h"

// The tests drive one section from its holder and from other threads. Enters by the holder nest,
// and others get in only after as many leaves. Each helper thread is joined before its result is
// read, so the plain variables need no lock of their own.
TEST(WinCriticalSection, IsReentrantForTheHolderAndExclusiveForOthers) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    bool otherGot = true;
    // The attempt needs a second thread, since the holder itself would simply enter once more.
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGot) << "one leave of two enters must keep the section";
    LeaveCriticalSection(&cs);
    std::thread([&] {
        otherGot = TryEnterCriticalSection(&cs);
        if (otherGot) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherGot);
    DeleteCriticalSection(&cs);
}

TEST(WinCriticalSection, CountsAreNotLostUnderContention) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&cs);
                EnterCriticalSection(&cs);
                // A plain long, guarded by the section alone: if two threads ever got in together,
                // increments could be lost and the total would miss 4 x 10000.
                ++counter;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&cs);
}

TEST(WinCriticalSection, MayBeDeletedWhileHeld) {
    auto cs = std::make_unique<CRITICAL_SECTION>();
    InitializeCriticalSection(cs.get());
    EnterCriticalSection(cs.get());
    EnterCriticalSection(cs.get());
    // Two enters are still outstanding here, and the memory goes right after, so deletion must
    // leave nothing that refers to the section.
    DeleteCriticalSection(cs.get());
    cs.reset();  // ASan reports any use after this point
    SUCCEED();
}
