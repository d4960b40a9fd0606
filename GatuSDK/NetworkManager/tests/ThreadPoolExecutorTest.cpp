// The worker pool with real threads: concurrency limit, order, withdrawal by key, shutdown and self-release.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Gate.h"
#include "transport/ThreadPoolExecutor.h"

using testsupport::Gate;
using namespace std::chrono_literals;

namespace {

// What the tasks did, observed under one lock; tests wait on it with a bound.
class Recorder {
public:
    void started(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        starts_.push_back(id);
        maxRunning_ = std::max(maxRunning_, ++running_);
        changed_.notify_all();
    }
    void ended(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        ends_.push_back(id);
        --running_;
        changed_.notify_all();
    }
    bool waitStarts(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return starts_.size() >= n; });
    }
    bool waitEnds(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return ends_.size() >= n; });
    }
    std::vector<int> starts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }
    int maxRunning() {
        std::lock_guard<std::mutex> lock(mutex_);
        return maxRunning_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> starts_;
    std::vector<int> ends_;
    int running_ = 0;
    int maxRunning_ = 0;
};

// Opens its gate when the last copy of the owning pointer goes, that is, when the pool has dropped every
// task that captured it.
struct DropSignal {
    explicit DropSignal(Gate& gate) : gate_(gate) {}
    ~DropSignal() { gate_.open(); }
    Gate& gate_;
};

ThreadPoolExecutor::Task heldTask(Recorder& recorder, int id, const std::shared_ptr<Gate>& gate) {
    return [&recorder, id, gate] {
        recorder.started(id);
        gate->wait(5s);
        recorder.ended(id);
    };
}

}  // namespace

TEST(ThreadPoolExecutorTest, FiveWorkersRunFiveTasksAtOnceAndTheRestStartInOrder) {
    Recorder recorder;
    std::vector<std::shared_ptr<Gate>> gates;
    auto* pool = new ThreadPoolExecutor(5, 5);
    for (int i = 0; i < 10; ++i) {
        gates.push_back(std::make_shared<Gate>());
        ASSERT_TRUE(pool->execute(heldTask(recorder, i, gates.back()), "task" + std::to_string(i)));
    }
    ASSERT_TRUE(recorder.waitStarts(5));
    EXPECT_EQ(recorder.maxRunning(), 5);
    // Each freed worker takes the oldest waiting task.
    for (int i = 0; i < 5; ++i) {
        gates[i]->open();
        ASSERT_TRUE(recorder.waitStarts(6 + i));
        EXPECT_EQ(recorder.starts().back(), 5 + i);
    }
    for (int i = 5; i < 10; ++i) gates[i]->open();
    ASSERT_TRUE(recorder.waitEnds(10));
    EXPECT_EQ(recorder.maxRunning(), 5);
    pool->shutdownAndRelease();
}

TEST(ThreadPoolExecutorTest, RemoveWithdrawsOnlyTheFirstQueuedTaskWithTheKeyAndNeverARunningOne) {
    Recorder recorder;
    auto busy = std::make_shared<Gate>();
    auto open = std::make_shared<Gate>();
    open->open();
    auto* pool = new ThreadPoolExecutor(1, 1);
    pool->execute(heldTask(recorder, 0, busy), "same");
    ASSERT_TRUE(recorder.waitStarts(1));
    pool->execute(heldTask(recorder, 1, open), "same");
    pool->execute(heldTask(recorder, 2, open), "same");
    pool->execute(heldTask(recorder, 3, open), "other");
    pool->remove("same");     // the running task 0 is not a candidate: task 1 goes
    pool->remove("missing");  // nothing
    busy->open();
    ASSERT_TRUE(recorder.waitEnds(3));
    EXPECT_EQ(recorder.starts(), (std::vector<int>{0, 2, 3}));
    pool->shutdownAndRelease();
}

TEST(ThreadPoolExecutorTest, ClearPendingDropsEveryQueuedTask) {
    Recorder recorder;
    auto busy = std::make_shared<Gate>();
    auto open = std::make_shared<Gate>();
    open->open();
    Gate dropped;
    auto* pool = new ThreadPoolExecutor(1, 1);
    pool->execute(heldTask(recorder, 0, busy), "a");
    ASSERT_TRUE(recorder.waitStarts(1));
    {
        auto signal = std::make_shared<DropSignal>(dropped);
        for (int i = 1; i <= 3; ++i) pool->execute([signal, &recorder, i] { recorder.started(i); }, "q");
    }
    pool->clearPending();
    EXPECT_TRUE(dropped.isOpen());
    pool->execute(heldTask(recorder, 9, open), "after");
    busy->open();
    ASSERT_TRUE(recorder.waitEnds(2));
    EXPECT_EQ(recorder.starts(), (std::vector<int>{0, 9}));
    pool->shutdownAndRelease();
}

TEST(ThreadPoolExecutorTest, ATaskThatThrowsLeavesItsWorkerServing) {
    Recorder recorder;
    auto open = std::make_shared<Gate>();
    open->open();
    auto* pool = new ThreadPoolExecutor(1, 1);
    pool->execute([] { throw std::runtime_error("task failure"); }, "bad");
    pool->execute(heldTask(recorder, 1, open), "good");
    EXPECT_TRUE(recorder.waitEnds(1));
    pool->shutdownAndRelease();
}

TEST(ThreadPoolExecutorTest, ShutdownOfAnIdlePoolReleasesItInTheCaller) {
    // Never given a task, so no worker exists; LeakSanitizer reports the pool if it is not freed here.
    auto* pool = new ThreadPoolExecutor(5, 5);
    pool->shutdownAndRelease();
}

TEST(ThreadPoolExecutorTest, ShutdownLetsRunningTasksFinishDropsQueuedOnesAndRefusesNewOnes) {
    Recorder recorder;
    std::vector<std::shared_ptr<Gate>> gates;
    Gate queuedDropped;
    auto* pool = new ThreadPoolExecutor(3, 3);
    for (int i = 0; i < 3; ++i) {
        gates.push_back(std::make_shared<Gate>());
        pool->execute(heldTask(recorder, i, gates.back()), "run");
    }
    ASSERT_TRUE(recorder.waitStarts(3));
    {
        auto signal = std::make_shared<DropSignal>(queuedDropped);
        for (int i = 3; i < 7; ++i) pool->execute([signal, &recorder, i] { recorder.started(i); }, "wait");
    }
    pool->shutdownAndRelease();
    // The pool lives on while its workers finish: it refuses work meanwhile.
    EXPECT_FALSE(pool->execute([&recorder] { recorder.started(99); }, "late"));
    EXPECT_FALSE(queuedDropped.isOpen());
    for (auto& gate : gates) gate->open();
    ASSERT_TRUE(recorder.waitEnds(3));
    // The last worker out releases the pool, and the queued tasks with it.
    EXPECT_TRUE(queuedDropped.wait(5s));
    std::vector<int> started = recorder.starts();  // the three ran side by side, in any order
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
}

TEST(ThreadPoolExecutorTest, TasksQueuedAfterOthersRanAreWithdrawnByTheirOwnKeysOnly) {
    // The first tasks run to their end; those queued after them go where they were and must carry their
    // own keys, never an earlier task's.
    Recorder recorder;
    auto open = std::make_shared<Gate>();
    open->open();
    auto busy = std::make_shared<Gate>();
    auto* pool = new ThreadPoolExecutor(1, 1);
    for (int i = 0; i < 10; ++i) pool->execute(heldTask(recorder, i, open), "first-" + std::to_string(i));
    ASSERT_TRUE(recorder.waitEnds(10));
    pool->execute(heldTask(recorder, 10, busy), "second-0");
    ASSERT_TRUE(recorder.waitStarts(11));
    for (int i = 1; i <= 5; ++i)
        pool->execute(heldTask(recorder, 10 + i, open), "second-" + std::to_string(i));
    EXPECT_FALSE(pool->remove("first-1"));
    EXPECT_FALSE(pool->remove("first-9"));
    EXPECT_TRUE(pool->remove("second-3"));
    busy->open();
    ASSERT_TRUE(recorder.waitEnds(15));
    EXPECT_EQ(recorder.starts(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15}));
    pool->shutdownAndRelease();
}

TEST(ThreadPoolExecutorTest, ATaskLetsGoOfWhatItCapturedOnceItRan) {
    Recorder recorder;
    auto open = std::make_shared<Gate>();
    open->open();
    auto* pool = new ThreadPoolExecutor(1, 1);
    Gate dropped;
    {
        auto captured = std::make_shared<DropSignal>(dropped);
        pool->execute([&recorder, captured] { recorder.started(0); }, "only");
    }
    ASSERT_TRUE(recorder.waitStarts(1));
    EXPECT_TRUE(dropped.wait(5s)) << "the task's captures outlived its run";
    pool->shutdownAndRelease();
}

TEST(ThreadPoolExecutorTest, WhatThePoolKeepsForItsTasksLastsUntilItsLastTaskEnded) {
    Recorder recorder;
    auto busy = std::make_shared<Gate>();
    auto* pool = new ThreadPoolExecutor(1, 1);
    Gate released;
    auto kept = std::make_shared<DropSignal>(released);
    pool->keepWhileRunning(kept);
    DropSignal* used = kept.get();
    kept.reset();
    bool keptWhileRunning = false;
    pool->execute(
        [&recorder, busy, used, &keptWhileRunning] {
            recorder.started(0);
            busy->wait(5s);
            // Read after its owner and the pool's shutdown let go of it: still there, never released.
            keptWhileRunning = !used->gate_.isOpen();
            recorder.ended(0);
        },
        "only");
    ASSERT_TRUE(recorder.waitStarts(1));
    pool->shutdownAndRelease();  // a task still runs: its worker releases the pool afterwards
    busy->open();
    ASSERT_TRUE(recorder.waitEnds(1));
    EXPECT_TRUE(keptWhileRunning);
    EXPECT_TRUE(released.wait(5s)) << "kept after the pool was released";
}
