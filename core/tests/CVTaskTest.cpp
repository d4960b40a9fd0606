// CVTask: the state each operation stores, cancellation of plain and synchronous tasks, reporting.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "CVTask.h"
#include "TaskDoubles.h"

namespace {

// States are written as numbers: 0 waiting, 1 running, 2 stopped, 3 finished, 4 failed.
struct StateCase {
    int from;
    const char* op;
    int expected;
};

// Runs the one operation with the given name. A name that matches none leaves the state unchanged.
void applyOp(CVTask& task, const std::string& op) {
    if (op == "run") task.run();
    if (op == "stop") task.stop();
    if (op == "pause") task.pause();
    if (op == "reset") task.reset();
    if (op == "fail") task.fail();
    if (op == "finish") task.finish();
    if (op == "cancel") task.cancel();
}

}  // namespace

TEST(CVTask, EachOperationStoresItsStateFromAnyState) {
    const StateCase cases[] = {
        {0, "run", 1},    {3, "run", 1},    {1, "stop", 2},   {3, "stop", 2},   {1, "pause", 2},
        {4, "pause", 2},  {1, "reset", 1},  {0, "reset", 0},  {2, "reset", 0},  {3, "reset", 0},
        {4, "reset", 0},  {1, "fail", 4},   {3, "fail", 4},   {1, "finish", 3}, {4, "finish", 3},
        {0, "cancel", 3}, {1, "cancel", 3}, {2, "cancel", 3},
    };
    for (const auto& c : cases) {
        CVTask task;
        // Forces the starting state directly, so operations are also tried from states they would
        // not usually meet, such as finish after a failure. Reset is the exception in the table:
        // it leaves a running task at 1 and turns every other state into 0.
        task.setState(c.from);
        applyOp(task, c.op);
        EXPECT_EQ(task.getState(), c.expected) << c.op << " from " << c.from;
    }
}

TEST(CVTask, CancelledFlagSurvivesResetAndSkipsRun) {
    auto log = std::make_shared<CallLog>();
    auto plain = std::make_shared<ScriptedTask>("p", log);
    plain->cancel();
    EXPECT_TRUE(plain->isCancelled());
    EXPECT_EQ(plain->getState(), CVTask::kFinished);
    // Reset puts the state back to waiting but keeps the cancelled flag. The execute below
    // therefore skips run and goes straight to finished.
    plain->reset();
    EXPECT_EQ(plain->getState(), CVTask::kWaiting);
    plain->execute();
    EXPECT_EQ(plain->runs.load(), 0);
    EXPECT_EQ(plain->getState(), CVTask::kFinished);

    auto sync = std::make_shared<ScriptedTask>("s", log, ScriptedTask::OnRun::Stay, true);
    // Sets the running state without a run in progress, so cancel has nothing to wait for and can
    // be called on this thread.
    sync->setState(CVTask::kRunning);
    sync->cancel();
    EXPECT_TRUE(sync->isCancelled());
    EXPECT_EQ(sync->getState(), CVTask::kRunning) << "a synchronous task only gets the flag";
    sync->execute();
    EXPECT_EQ(sync->runs.load(), 0);
    EXPECT_EQ(sync->getState(), CVTask::kFinished);
}

TEST(CVTask, ExecuteOfASynchronousTaskRunsThenFinishes) {
    auto log = std::make_shared<CallLog>();
    auto sync = std::make_shared<ScriptedTask>("s", log, ScriptedTask::OnRun::Stay, true);
    sync->execute();
    EXPECT_EQ(log->entries(), (std::vector<std::string>{"s.run", "s.finish"}));
    auto plain = std::make_shared<ScriptedTask>("p", log);
    log->clear();
    plain->execute();
    EXPECT_EQ(log->entries(), (std::vector<std::string>{"p.run"})) << "a plain task finishes by itself later";
}

TEST(CVTask, CancelOnAnotherThreadWaitsForASynchronousRun) {
    auto log = std::make_shared<CallLog>();
    auto sync = std::make_shared<ScriptedTask>("s", log, ScriptedTask::OnRun::Stay, true);
    auto release = std::make_shared<Gate>();
    // Keeps the run open on the worker, so that cancel is called while the task is inside it.
    sync->holdRunUntil(release);
    std::thread worker([&] { sync->execute(); });
    while (sync->runThread() == std::thread::id()) std::this_thread::yield();  // run has begun
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        // Blocks until the run on the worker has ended, so the flag below is set only after that.
        sync->cancel();
        cancelled = true;
    });
    EXPECT_FALSE(cancelled.load());
    release->open();
    worker.join();
    canceller.join();
    EXPECT_TRUE(cancelled.load());
    // The flag is checked before a run starts, so it comes too late to skip this one.
    EXPECT_EQ(sync->runs.load(), 1) << "the run in progress completes";
    EXPECT_EQ(sync->getState(), CVTask::kFinished);
}

TEST(CVTask, ReportsEveryChangeWithTheOldStateOnlyWhenQueued) {
    auto log = std::make_shared<CallLog>();
    auto task = std::make_shared<ScriptedTask>("t", log);
    task->stop();  // no queue: nothing to report to
    task->reset();
    // A parallel queue tells its delegates of every state change; with no place to run, it starts nothing.
    CVTaskQueen queue;
    RecordingDelegate delegate(log);
    queue.addDelegate(&delegate);
    queue.setMaxRunning(0);
    queue.addTask(task, CVTaskQueen::kAppend);
    // Drops the entries of the calls made before queuing and the report of the add.
    log->clear();
    task->setState(CVTask::kRunning);
    // Storing the same state again is still reported, as 1->1.
    task->setState(CVTask::kRunning);
    task->reset();  // running: left alone, nothing reported
    task->pause();
    // The task logs each call to reset and pause itself, before any report. "t.reset" has no state
    // line after it because a running task is left alone, while the pause is followed by 1->2.
    EXPECT_EQ(log->entries(), (std::vector<std::string>{"state t 0->1", "state t 1->1", "t.reset", "t.pause",
                                                        "state t 1->2"}));
}
