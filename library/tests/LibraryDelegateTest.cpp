// Observers of the local library: once removed, a delegate is never called again, a removal waits for a
// call under way on another thread, and a delegate may remove itself from inside its call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicLocalDelegate.h"

namespace {

class Observer : public CVMusicLocalDelegate {
public:
    void onLocalMusicsChanged(int, std::vector<CVMusic*>) override {
        ++calls;
        if (onCall) onCall();
    }
    std::atomic<int> calls{0};
    std::function<void()> onCall;
};

TEST(LibraryDelegates, ARemovedDelegateHearsNothing) {
    CVMusicLibrary library;
    Observer a, b;
    library.addDelegate(&a);
    library.addDelegate(&a);
    library.addDelegate(&b);
    library.notifyDelegates(0, {});
    library.removeDelegate(&a);
    library.removeDelegate(&a);
    library.notifyDelegates(1, {});
    EXPECT_EQ(a.calls.load(), 1);
    EXPECT_EQ(b.calls.load(), 2);
}

TEST(LibraryDelegates, RemovalWaitsForACallUnderWayOnAnotherThread) {
    CVMusicLibrary library;
    Observer observer;
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, release = false, finished = false;
    observer.onCall = [&] {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        finished = true;
    };
    library.addDelegate(&observer);
    std::thread worker([&] { library.notifyDelegates(0, {}); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
    }
    std::atomic<bool> removed{false};
    bool callHadEnded = false;
    std::thread remover([&] {
        library.removeDelegate(&observer);
        std::lock_guard lock(mutex);
        callHadEnded = finished;
        removed = true;
    });
    // The removal cannot return while the call runs; let the call end and see the removal follow it.
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(removed.load());
        release = true;
    }
    changed.notify_all();
    remover.join();
    worker.join();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(removed.load());
    EXPECT_TRUE(callHadEnded);
}

TEST(LibraryDelegates, ADelegateMayRemoveItselfInsideItsCall) {
    CVMusicLibrary library;
    Observer observer;
    observer.onCall = [&] { library.removeDelegate(&observer); };
    library.addDelegate(&observer);
    library.notifyDelegates(0, {});
    library.notifyDelegates(0, {});
    EXPECT_EQ(observer.calls.load(), 1);
}

}  // namespace
