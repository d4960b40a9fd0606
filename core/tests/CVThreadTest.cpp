// Worker threads and posting to the main thread: order, exactly-once delivery, draining, failures, the
// workers' priority.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CVThread.h"
#include "CVThreadPool.h"
#include "TaskDoubles.h"
#include "WinDebug.h"
#include "WinMessages.h"
#include "WinThreads.h"

using namespace std::chrono_literals;

namespace {

// Posts numbered work from several threads to workers and to the main thread's message queue, then
// checks the record that the work leaves behind. An Item carries its poster, its place in that
// poster's sequence and pointers to a shared list and lock; recordItem files it there and
// expectPerPosterOrder reads the list back. Several worker tests close the CVThread's block before
// reading results, because its destructor returns only after pending items have run. Main-thread
// tests must pump messages themselves before posted work runs, and Token copies show whether work
// that was dropped has been freed.
struct Item {
    int poster;
    int seq;
    std::vector<std::pair<int, int>>* sink;
    std::mutex* mutex;
};

// Takes ownership of the Item, so an Item made with new must be handed over exactly once; running
// it frees it.
void recordItem(void* argument) {
    std::unique_ptr<Item> item(static_cast<Item*>(argument));
    std::lock_guard guard(*item->mutex);
    item->sink->emplace_back(item->poster, item->seq);
}

// Every poster's items appear once each, in the order that poster handed them over.
void expectPerPosterOrder(const std::vector<std::pair<int, int>>& seen, int posters, int each) {
    // A lost or doubled item changes the total, which is checked first because the loop below
    // cannot notice items missing from a poster's end.
    ASSERT_EQ(seen.size(), static_cast<size_t>(posters * each));
    std::map<int, int> next;
    for (auto [poster, seq] : seen) {
        EXPECT_EQ(seq, next[poster]) << "poster " << poster;
        // Resuming from the number just seen keeps one gap to one failure: for 0, 1, 3, 4 only the
        // 3 is reported, since 4 is then expected.
        next[poster] = seq + 1;
    }
}

// Counts how often it was destroyed, to prove a dropped function object is freed.
struct Token {
    // Copies of a Token share this pointer, so use_count() is one more than the number of living
    // copies; 1 means that no captured copy is left.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

}  // namespace

TEST(CVThreadWorker, RunsEveryItemOnceInPostingOrderOnItsOwnThread) {
    // The list and its mutex are declared outside the worker's block because items still pending
    // at its end use them.
    std::vector<std::pair<int, int>> seen;
    std::mutex mutex;
    constexpr int kPosters = 4, kEach = 250;
    std::thread::id workerThread;
    {
        CVThread worker(false, nullptr);
        EXPECT_NE(worker.threadId(), 0u);
        // Posted before the poster threads start, so the id is recorded ahead of their items.
        worker.post([](void* id) { *static_cast<std::thread::id*>(id) = std::this_thread::get_id(); },
                    &workerThread);
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&, p] {
                for (int i = 0; i < kEach; ++i) worker.post(&recordItem, new Item{p, i, &seen, &mutex});
            });
        for (auto& t : posters) t.join();
        worker.post(nullptr, nullptr);  // a null function is skipped
    }
    // Read without the lock: the posters are joined and the worker is gone, so nothing else
    // touches the list.
    expectPerPosterOrder(seen, kPosters, kEach);
    EXPECT_NE(workerThread, std::this_thread::get_id());
}

TEST(CVThreadWorker, PendingItemsRunBeforeTheStopIsHonoured) {
    auto gate = std::make_shared<Gate>();
    std::atomic<int> ran{0};
    {
        CVThread worker(false, nullptr);
        // Holds the worker in its first item, so the three counting items are still waiting when
        // stop() is called.
        worker.post([](void* g) { static_cast<Gate*>(g)->wait(); }, gate.get());
        for (int i = 0; i < 3; ++i) worker.post([](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &ran);
        worker.stop();
        std::thread opener([gate] { gate->open(); });
        // The gate must be opened before the block ends, since the destructor waits for the item
        // that is blocked on it.
        opener.join();
    }  // the destructor returns only after the three pending items
    EXPECT_EQ(ran.load(), 3);
}

// A worker sleeps whenever its list runs empty and must wake for the next item however it was handed
// over: from another thread while it sleeps, from inside the item it is running, or while it is still
// busy with an earlier item. A lost wake-up leaves an item unrun, and the bounded wait below fails.
struct WakeCase {
    const char* name;
    enum class From { OtherThreadWhileAsleep, InsideItsOwnItem, OtherThreadWhileBusy } from;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const WakeCase& wakeCase, std::ostream* out) { *out << wakeCase.name; }

class CVThreadWorkerWakes : public ::testing::TestWithParam<WakeCase> {};

TEST_P(CVThreadWorkerWakes, ForEveryHandOff) {
    // A lost wake-up depends on timing, so each hand-off is repeated many times on one worker.
    constexpr int kRounds = 300;
    std::mutex mutex;
    std::condition_variable changed;
    int ran = 0;  // guarded by mutex
    const auto count = [&] {
        {
            std::lock_guard guard(mutex);
            ++ran;
        }
        changed.notify_all();
    };
    // Returns false after five seconds without enough runs. The predicate is tested before
    // sleeping, so a count that arrived before this call is not missed.
    const auto waitFor = [&](int wanted) {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, 5s, [&] { return ran >= wanted; });
    };
    // Declared after the mutex, the condition variable and the counter, so it is destroyed first;
    // items still pending when an ASSERT returns early find them alive.
    CVThread worker(false, nullptr);
    for (int round = 1; round <= kRounds; ++round) {
        switch (GetParam().from) {
            case WakeCase::From::OtherThreadWhileAsleep:
                // The wait at the end of the previous round saw its item run, so the worker has
                // nothing left and is asleep or about to sleep.
                worker.postFunction(count);
                break;
            case WakeCase::From::InsideItsOwnItem:
                // The follow-up is handed over after the first item ran, so the list may be empty then.
                worker.postFunction([&] {
                    worker.postFunction(count);
                    count();
                });
                break;
            case WakeCase::From::OtherThreadWhileBusy: {
                // The lambda holds shared copies of both gates, which keeps them alive in the
                // worker after this case's scope has ended.
                auto started = std::make_shared<Gate>(), release = std::make_shared<Gate>();
                worker.postFunction([started, release] {
                    started->open();
                    release->wait();
                });
                // Without this wait the next post could reach the worker before it had begun the
                // blocking item, and the busy case would not be tested.
                ASSERT_TRUE(started->wait());
                worker.postFunction(count);
                release->open();
                break;
            }
        }
        // The inside case counts twice a round, once in the item and once in its follow-up, so
        // round 3 waits for 6; the other cases wait for 3.
        const int wanted = GetParam().from == WakeCase::From::InsideItsOwnItem ? 2 * round : round;
        ASSERT_TRUE(waitFor(wanted)) << "round " << round << ": an item was handed over and never ran";
    }
}

INSTANTIATE_TEST_SUITE_P(
    HandOffs, CVThreadWorkerWakes,
    ::testing::Values(WakeCase{"FromAnotherThreadWhileAsleep", WakeCase::From::OtherThreadWhileAsleep},
                      WakeCase{"FromInsideItsOwnItem", WakeCase::From::InsideItsOwnItem},
                      WakeCase{"FromAnotherThreadWhileBusy", WakeCase::From::OtherThreadWhileBusy}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return std::string(info.param.name); });

TEST(CVThreadWorker, AnEscapingExceptionIsReportedAndTheWorkerGoesOn) {
    plat::debug::startCapture();
    std::atomic<int> ran{0};
    {
        CVThread worker(false, nullptr);
        worker.postFunction([] { throw std::runtime_error("boom"); });
        worker.postFunction([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(plat::debug::capturedContains("boom"));
    plat::debug::stopCapture();
}

// Workers are background threads: they run below the main thread, which keeps its priority.
TEST(CVThreadWorker, RunsBelowTheMainThreadsPriority) {
    // getpriority may return -1 as a genuine nice value, so only errno, cleared beforehand, tells
    // a failure apart.
    errno = 0;
    const int mainNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    ASSERT_EQ(errno, 0);
    // Outside the nice range of -20 to 19, so an item that never ran cannot pass for a measured
    // priority.
    std::atomic<int> workerNice{-100};
    {
        CVThread worker(false, nullptr);
        // On Linux the nice value belongs to the single thread, so the worker asks with its own
        // thread id; the process id names the main thread.
        worker.postFunction([&] { workerNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); });
    }
    // Nice values stop at 19: if the main thread already runs at 19, the worker is expected at 19
    // as well.
    EXPECT_EQ(workerNice.load(), std::min(19, mainNice + plat::threads::kBackgroundNiceSteps));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid())), mainNice);
}

class MainThreadPosting : public ::testing::Test {
protected:
    void SetUp() override {
        pool = CVThreadPool::GetInstance();
        pool->initMainThread(nullptr);
        // Dispatches what is already queued, so the counts that tests take from pumpPending()
        // cover their own posts only.
        plat::messages::pumpPending();
    }
    void TearDown() override { plat::messages::resetForTests(); }
    CVThreadPool* pool = nullptr;
};

TEST_F(MainThreadPosting, OneWindowWhateverTheNumberOfInits) {
    // SetUp has already made the first call, so this is a repeated one and must not add a window.
    pool->initMainThread(nullptr);
    EXPECT_EQ(plat::messages::windowCount(L"CVMessageWnd"), 1u);
    ASSERT_NE(pool->mainThread(), nullptr);
    EXPECT_TRUE(IsWindow(pool->mainThread()->window()));
}

TEST_F(MainThreadPosting, WorkPostedOnTheMainThreadRunsOnlyWhenTheLoopDispatches) {
    bool ran = false;
    // Even a post from the main thread to itself is queued, not called on the spot.
    runOnThread(mainThreadId(), [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(plat::messages::pumpPending(), 1u);
    EXPECT_TRUE(ran);
}

// Even numbers go through runOnThread and odd ones through post(), so a poster's sequence comes
// out unbroken only if both ways share one order.
TEST_F(MainThreadPosting, BothKindsKeepPostingOrderPerThread) {
    std::vector<std::pair<int, int>> seen;
    std::mutex mutex;
    constexpr int kPosters = 3, kEach = 200;
    std::vector<std::thread::id> threads;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                if (i % 2)
                    pool->mainThread()->post(&recordItem, new Item{p, i, &seen, &mutex});
                else
                    runOnThread(mainThreadId(), [&, p, i] {
                        // Needs no lock, since these functions run on the thread that pumps; the
                        // ids compared at the end confirm it.
                        threads.push_back(std::this_thread::get_id());
                        recordItem(new Item{p, i, &seen, &mutex});
                    });
            }
        });
    EXPECT_TRUE(plat::messages::pumpUntil(
        [&] {
            std::lock_guard guard(mutex);
            return seen.size() == kPosters * kEach;
        },
        20s));
    for (auto& t : posters) t.join();
    expectPerPosterOrder(seen, kPosters, kEach);
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Another layer's thread joins runOnThread under its own id: its runner gets the function, a refusing
// runner and a forgotten id destroy it unrun, and the main thread's id cannot be taken over.
TEST_F(MainThreadPosting, ARegisteredThreadIdReachesItsRunner) {
    constexpr int kOther = 77;
    std::vector<std::function<void()>> handed;
    bool accept = true;
    pool->setThreadRunner(kOther, [&](std::function<void()> function) {
        if (!accept) return false;
        handed.push_back(std::move(function));
        return true;
    });
    int ran = 0;
    runOnThread(kOther, [&ran] { ++ran; });
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(ran, 0) << "the runner's thread runs it, not the poster";
    handed.front()();
    EXPECT_EQ(ran, 1);

    Token refused;
    accept = false;
    runOnThread(kOther, [&ran, refused] { ++ran; });
    EXPECT_EQ(refused.alive.use_count(), 1) << "a refused function is destroyed";

    // This runner refuses everything, so if main-thread work went to it, the next function would
    // be destroyed and ran would stay at 1.
    pool->setThreadRunner(0, [&](std::function<void()>) { return false; });
    runOnThread(mainThreadId(), [&ran] { ++ran; });
    plat::messages::pumpPending();
    EXPECT_EQ(ran, 2) << "the main thread stays the main thread";

    // An empty function removes the registration. The runner refers to this test's locals while
    // the pool outlives the test, so it must not stay registered.
    pool->setThreadRunner(kOther, {});
    Token forgotten;
    runOnThread(kOther, [&ran, forgotten] { ++ran; });
    EXPECT_EQ(forgotten.alive.use_count(), 1);
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_EQ(ran, 2);
}

TEST_F(MainThreadPosting, FunctionObjectsThatCannotRunAreDestroyedUnrun) {
    Token token;
    bool ran = false;
    runOnThread(5, [&ran, token] { ran = true; });
    EXPECT_EQ(token.alive.use_count(), 1) << "another thread id: destroyed at once";

    plat::messages::failPosts(true);
    runOnThread(mainThreadId(), [&ran, token] { ran = true; });
    plat::messages::failPosts(false);
    EXPECT_EQ(token.alive.use_count(), 1) << "a failed post destroys the copy";
    // Pumping after posts work again shows that the failed one left nothing queued to run later.
    plat::messages::pumpPending();
    EXPECT_FALSE(ran);
}

TEST_F(MainThreadPosting, ModalLoopInsidePostedWorkRunsLaterPosts) {
    std::vector<std::string> order;
    runOnThread(mainThreadId(), [&] {
        order.push_back("modal begins");
        // Queued before the inner loop starts, because its PostQuitMessage is what ends that loop
        // and lets the outer function finish.
        runOnThread(mainThreadId(), [&] {
            order.push_back("inside");
            PostQuitMessage(0);
        });
        plat::messages::runMessageLoop();
        order.push_back("modal ends");
    });
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return order.size() == 3; }, 10s));
    EXPECT_EQ(order, (std::vector<std::string>{"modal begins", "inside", "modal ends"}));
}

TEST_F(MainThreadPosting, AnExceptionInPostedWorkIsContained) {
    plat::debug::startCapture();
    runOnThread(mainThreadId(), [] { throw std::runtime_error("posted failure"); });
    bool after = false;
    runOnThread(mainThreadId(), [&] { after = true; });
    // The throwing function counts as dispatched too: two messages, and the second runs in the
    // same pump.
    EXPECT_EQ(plat::messages::pumpPending(), 2u);
    EXPECT_TRUE(after);
    EXPECT_TRUE(plat::debug::capturedContains("posted failure"));
    plat::debug::stopCapture();
}

TEST(CVThreadMainKind, FailedClassRegistrationWritesErrAndRunsNothing) {
    plat::debug::startCapture();
    // Switched on just for the constructor, so that later tests can register their window class.
    plat::messages::failClassRegistration(true);
    CVThread broken(true, nullptr);
    plat::messages::failClassRegistration(false);
    EXPECT_TRUE(plat::debug::capturedContains("err"));
    plat::debug::stopCapture();
    EXPECT_EQ(broken.window(), nullptr);
    Token token;
    // Running either piece of work would abort the whole test program, so reaching the end proves
    // that both were dropped.
    broken.postFunction([token] { std::abort(); });
    broken.post([](void*) { std::abort(); }, nullptr);
    EXPECT_EQ(token.alive.use_count(), 1);
    plat::messages::pumpPending();
}

TEST(CVThreadPoolFresh, PostingBeforeInitRunsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose pool was never set up
    // The child exits with 0 if the function was destroyed unrun and with 2 if a copy survives;
    // running it would abort. Initialising and pumping afterwards shows that early work is not
    // kept for later.
    EXPECT_EXIT(
        {
            Token token;
            runOnThread(mainThreadId(), [token] { std::abort(); });
            CVThreadPool::GetInstance()->initMainThread(nullptr);
            plat::messages::pumpPending();
            std::exit(token.alive.use_count() == 1 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}
