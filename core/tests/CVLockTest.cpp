// CVLock: re-entrant for its holder, exclusive for others, safe to destroy while held.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "CVLock.h"
#include "TaskDoubles.h"

// Checks that a CVLock counts its holder's locks, with a second thread competing for it, and that
// destroying one is allowed while it is held.
TEST(CVLock, HolderMayTakeItAgainAndOthersWaitForTheLastUnlock) {
    CVLock lock;
    lock.lock();
    lock.lock();
    std::atomic<bool> otherHas{false};
    Gate tried;
    std::thread other([&] {
        // Opened before locking, since lock() may block until the main thread, which waits for
        // this gate, has unlocked twice.
        tried.open();
        lock.lock();
        otherHas = true;
        lock.unlock();
    });
    ASSERT_TRUE(tried.wait());
    lock.unlock();
    EXPECT_FALSE(otherHas.load()) << "one unlock of two locks must keep the lock";
    lock.unlock();
    other.join();
    EXPECT_TRUE(otherHas.load());
}

// Covers a lock taken by the constructor, one taken twice, and one already released.
TEST(CVLock, MayBeDestroyedWhileHeld) {
    auto constructedLocked = std::make_unique<CVLock>(true);
    constructedLocked.reset();
    auto heldTwice = std::make_unique<CVLock>();
    heldTwice->lock();
    heldTwice->lock();
    heldTwice.reset();
    auto takenAndReleased = std::make_unique<CVLock>(true);
    takenAndReleased->unlock();
    takenAndReleased.reset();
    SUCCEED() << "the sanitizers report any misuse of the released section";
}
