// The runtime's threads: FIFO tasks on their own thread, references held until a task has run, the IO
// thread's priority, posting after shut-down, the IO queue's hold, a poster's wake-up outside the queue's
// lock, and the string type's conversions.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "CefApp.h"
#include "CefRuntimeHooks.h"
#include "CefString.h"
#include "CefTask.h"
#include "TaskExecutor.h"
#include "WinThreads.h"

using namespace std::chrono_literals;

namespace {

class RuntimeThreads : public ::testing::Test {
protected:
    void SetUp() override { plat::cef::resetForTests(); }
    void TearDown() override { plat::cef::resetForTests(); }
};

// A task that records its run and whether it was still alive then.
class CountedTask : public CefTask {
public:
    CountedTask(std::atomic<int>& alive, std::function<void()> body) : alive_(alive), body_(std::move(body)) {
        ++alive_;
    }
    ~CountedTask() override { --alive_; }
    void Execute() override { body_(); }

private:
    std::atomic<int>& alive_;
    std::function<void()> body_;
    IMPLEMENT_REFCOUNTING(CountedTask);
};

TEST_F(RuntimeThreads, TasksRunInPostingOrderOnTheirOwnThreadAndLiveUntilRun) {
    for (CefThreadId thread : {TID_UI, TID_IO}) {
        std::mutex mutex;
        std::vector<int> order;
        std::vector<bool> onThread, onOther;
        std::atomic<int> alive{0};
        for (int i = 0; i < 50; ++i) {
            // The poster keeps no reference: the queue's keeps the task alive until it has run.
            ASSERT_TRUE(CefPostTask(thread, new CountedTask(alive, [&, i] {
                                        std::lock_guard<std::mutex> lock(mutex);
                                        order.push_back(i);
                                        onThread.push_back(CefCurrentlyOn(thread));
                                        onOther.push_back(CefCurrentlyOn(thread == TID_UI ? TID_IO : TID_UI));
                                    })));
        }
        ASSERT_TRUE(plat::cef::waitUntilIdle(5s));
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(order.size(), 50u);
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(order[i], i);
            EXPECT_TRUE(onThread[i]);
            EXPECT_FALSE(onOther[i]);
        }
        EXPECT_EQ(alive.load(), 0);
        EXPECT_FALSE(CefCurrentlyOn(thread));
    }
}

// Transfers run on the IO thread, below the main thread (the process id names it), so that a download
// never keeps the main thread waiting for a core; the runtime's UI thread keeps the main thread's
// priority.
TEST_F(RuntimeThreads, TheIoThreadRunsBelowTheMainThread) {
    const int mainNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    std::map<CefThreadId, int> seen;
    std::mutex mutex;
    for (CefThreadId thread : {TID_UI, TID_IO})
        ASSERT_TRUE(CefPostTask(thread, CefCreateClosureTask([&, thread] {
                                    std::lock_guard<std::mutex> lock(mutex);
                                    seen[thread] = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
                                })));
    ASSERT_TRUE(plat::cef::waitUntilIdle(5s));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen[TID_IO], std::min(19, mainNice + plat::threads::kBackgroundNiceSteps));
    EXPECT_EQ(seen[TID_UI], mainNice);
}

TEST_F(RuntimeThreads, PostingAfterShutdownFailsAndReleasesTheTask) {
    std::atomic<int> alive{0};
    std::atomic<bool> ran{false};
    ASSERT_TRUE(CefPostTask(TID_IO, CefCreateClosureTask([] {})));
    CefShutdown();
    for (CefThreadId thread : {TID_UI, TID_IO}) {
        EXPECT_FALSE(CefPostTask(thread, new CountedTask(alive, [&] { ran = true; })));
        EXPECT_FALSE(CefCurrentlyOn(thread));
    }
    EXPECT_EQ(alive.load(), 0);
    EXPECT_FALSE(ran.load());
    // Tests start the threads again.
    plat::cef::resetForTests();
    EXPECT_TRUE(CefPostTask(TID_IO, new CountedTask(alive, [&] { ran = true; })));
    ASSERT_TRUE(plat::cef::waitUntilIdle(5s));
    EXPECT_TRUE(ran.load());
}

TEST_F(RuntimeThreads, ShutdownReleasesQueuedTasksUnrun) {
    std::atomic<int> alive{0};
    std::atomic<int> runs{0};
    plat::cef::holdIoQueue();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(CefPostTask(TID_IO, new CountedTask(alive, [&] { ++runs; })));
    EXPECT_EQ(alive.load(), 3);
    CefShutdown();
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(RuntimeThreads, HeldIoQueueRunsNothingUntilReleased) {
    std::atomic<int> runs{0};
    plat::cef::holdIoQueue();
    ASSERT_TRUE(CefPostTask(TID_IO, CefCreateClosureTask([&] { ++runs; })));
    ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] { runs += 10; })));
    // The UI thread is not held; the IO queue keeps its task, so the runtime is not idle.
    EXPECT_FALSE(plat::cef::waitUntilIdle(100ms));
    EXPECT_EQ(runs.load(), 10);
    plat::cef::releaseIoQueue();
    ASSERT_TRUE(plat::cef::waitUntilIdle(5s));
    EXPECT_EQ(runs.load(), 11);
}

// An executor whose first wake-up after a post lasts until another poster got its task in, or the bound
// passed: as a poster below the main thread's priority that loses its core inside the wake-up call.
class SlowWakingExecutor : public plat::cef::ThreadTaskExecutor {
public:
    SlowWakingExecutor() : ThreadTaskExecutor("slow-waking") {}
    ~SlowWakingExecutor() override { stop(); }
    std::atomic<bool> armed{false};
    std::promise<void> inWake;
    std::future<bool> otherPosted;
    bool otherGotIn = false;

protected:
    void wake() override {
        if (!armed.exchange(false)) return;
        inWake.set_value();
        otherGotIn = otherPosted.wait_for(5s) == std::future_status::ready;
    }
};

// The main thread posts to the transfer thread as lowered threads do: a poster inside its wake-up keeps
// no other poster waiting, and both tasks run.
TEST_F(RuntimeThreads, APosterWakingTheThreadHoldsUpNoOtherPoster) {
    auto executor = std::make_shared<SlowWakingExecutor>();
    executor->startThread();
    std::atomic<int> runs{0};
    std::promise<bool> other;
    executor->otherPosted = other.get_future();
    std::future<void> inWake = executor->inWake.get_future();
    executor->armed = true;
    std::thread slowPoster([&] { EXPECT_TRUE(executor->post(CefCreateClosureTask([&] { ++runs; }))); });
    EXPECT_EQ(inWake.wait_for(5s), std::future_status::ready);
    other.set_value(executor->post(CefCreateClosureTask([&] { ++runs; })));
    slowPoster.join();
    EXPECT_TRUE(executor->otherGotIn) << "a poster waited for another's wake-up";
    EXPECT_TRUE(executor->waitUntilIdle(5s));
    EXPECT_EQ(runs.load(), 2);
}

TEST(CefStringConversion, KeepsTextWholeBetweenNarrowAndWide) {
    const std::string utf8 = "Caf\xC3\xA9 \xE6\xAD\x8C \xF0\x9F\x8E\xB5";
    const std::wstring wide = L"Caf\u00E9 \u6B4C \U0001F3B5";
    EXPECT_EQ(CefString(utf8).ToWString(), wide);
    EXPECT_EQ(CefString(wide).ToString(), utf8);
    std::wstring back = CefString(utf8);
    EXPECT_EQ(back, wide);
    EXPECT_EQ(CefString(static_cast<const char*>(nullptr)).length(), 0u);
    EXPECT_TRUE(CefString("a") < CefString("b"));
}

}  // namespace
