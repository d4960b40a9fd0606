// CVTaskQueen: next-index rules, list changes, single and parallel follow-ups, run modes, threads.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <set>

#include "CVTaskQueen.h"
#include "CVThreadPool.h"
#include "TaskDoubles.h"
#include "WinMessages.h"

using namespace std::chrono_literals;
using OnRun = ScriptedTask::OnRun;

namespace {

// Fixture with one queue, one delegate and one shared log. The scripted tasks and the delegate
// write to the same log, so its entries show how runs, finishes and reports interleave. An
// untouched queue is parallel with one place, so tests for the single mode have to switch it
// first. Table tests build a local queue for each case instead, so nothing carries over from one
// row to the next.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { queue.addDelegate(&delegate); }

    // One task per letter of `letters`.
    std::vector<std::shared_ptr<ScriptedTask>> make(const std::string& letters, OnRun onRun = OnRun::Stay) {
        std::vector<std::shared_ptr<ScriptedTask>> made;
        // One-letter names let a whole list be compared as a string such as "aXYbc".
        for (char c : letters) made.push_back(std::make_shared<ScriptedTask>(std::string(1, c), log, onRun));
        return made;
    }
    // Copies the pointers into the queue's own list type. The test keeps its pointers, so it can
    // still check a task after the queue has dropped it.
    static CVTaskQueen::TaskList list(const std::vector<std::shared_ptr<ScriptedTask>>& tasks) {
        return CVTaskQueen::TaskList(tasks.begin(), tasks.end());
    }
    // A single-mode queue holding the tasks, with the given current index, and a clean log.
    void fillSingle(const std::vector<std::shared_ptr<ScriptedTask>>& tasks, int current, int orderMode) {
        // The switch to single mode has to come before the add, because a parallel queue starts a
        // waiting task as soon as it is added. The log is cleared last, which drops the report of
        // the add itself.
        queue.setParallel(0);
        queue.setMode(orderMode);
        queue.addTasks(list(tasks), CVTaskQueen::kAppend);
        queue.setCurrentIndex(current);
        log->clear();
    }
    // Random order draws these numbers in turn.
    void scriptRandom(std::vector<uint32_t> numbers) {
        // The numbers sit behind a shared pointer, so copies of the callable still draw from one
        // sequence. Once they run out, each further draw gives 0.
        auto left = std::make_shared<std::deque<uint32_t>>(numbers.begin(), numbers.end());
        queue.setRandomSource([left] {
            const uint32_t n = left->empty() ? 0 : left->front();
            if (!left->empty()) left->pop_front();
            return n;
        });
    }
    // Sums the runs over the whole list, so a total of 1 also proves that no other task started.
    int totalRuns(const std::vector<std::shared_ptr<ScriptedTask>>& tasks) {
        int runs = 0;
        for (const auto& t : tasks) runs += t->runs.load();
        return runs;
    }

    // Declaration order matters here: the log must exist before the delegate that takes it, and
    // the queue comes last so that it is destroyed first, while the delegate it points to is still
    // alive.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingDelegate delegate{log};
    CVTaskQueen queue;
};

using Log = std::vector<std::string>;

// One step from a given current index, where -1 means no current task. The random field is the raw
// number drawn, which the queue reduces to the list size: 7 with three tasks gives index 1, and 5
// or 8 gives index 2.
struct StepCase {
    const char* what;
    int mode;
    int count;
    int current;
    bool next;  // runNext, else runPrevious
    bool automatic;
    uint32_t random;
    int expected;  // -1: nothing starts
};

}  // namespace

TEST_F(QueueTest, NextAndPreviousFollowTheOrderMode) {
    const StepCase cases[] = {
        {"wrap: last wraps to first", 0, 3, 2, true, true, 0, 0},
        {"wrap: steps on", 0, 3, 1, true, false, 0, 2},
        {"wrap: back from first to last", 0, 3, 0, false, false, 0, 2},
        {"wrap: back", 0, 3, 2, false, true, 0, 1},
        {"wrap: no current, next", 0, 3, -1, true, false, 0, -1},
        {"wrap: no current, previous", 0, 3, -1, false, false, 0, -1},
        {"wrap: stale current", 0, 3, 5, true, false, 0, -1},
        {"wrap: empty", 0, 0, -1, true, false, 0, -1},
        {"repeat one: automatic restarts", 1, 3, 1, true, true, 0, 1},
        {"repeat one: asked steps like wrap", 1, 3, 2, true, false, 0, 0},
        {"repeat one: asked back like wrap", 1, 3, 0, false, false, 0, 2},
        {"repeat one: automatic back restarts", 1, 3, 1, false, true, 0, 1},
        {"stay: next", 2, 3, 1, true, true, 0, -1},
        {"stay: previous", 2, 3, 1, false, false, 0, -1},
        {"random: next", 3, 3, 0, true, true, 7, 1},
        {"random: previous", 3, 3, 0, false, false, 5, 2},
        {"random: may pick the current", 3, 3, 2, true, false, 8, 2},
        {"unknown mode", 9, 3, 0, true, false, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CVTaskQueen q;
        auto tasks = make(std::string("abc").substr(0, c.count));
        q.setParallel(0);
        q.setMode(c.mode);
        q.addTasks(list(tasks), CVTaskQueen::kAppend);
        // The index is stored without a range check, which is how the stale row gets a current
        // index of 5 in a list of three.
        q.setCurrentIndex(c.current);
        const uint32_t pick = c.random;
        q.setRandomSource([pick] { return pick; });
        if (c.next)
            q.runNext(c.automatic);
        else
            q.runPrevious(c.automatic);
        if (c.expected < 0) {
            // When no step is possible the index stays as it was, even a stale 5, rather than
            // being reset to -1.
            EXPECT_EQ(q.getCurrentIndex(), c.current);
            EXPECT_EQ(totalRuns(tasks), 0);
            continue;
        }
        EXPECT_EQ(q.getCurrentIndex(), c.expected);
        EXPECT_EQ(totalRuns(tasks), 1);
        EXPECT_EQ(tasks[c.expected]->runs.load(), 1);
        EXPECT_EQ(tasks[c.expected]->getState(), CVTask::kRunning);
        // Stepping to another task stops the old current one, even though it was still waiting
        // here. When the step lands on the same task, that task must end up running, so the check
        // is skipped.
        if (c.current != c.expected) {
            EXPECT_EQ(tasks[c.current]->getState(), CVTask::kStopped);
        }
    }
}

TEST_F(QueueTest, RemovingTheCurrentTaskPicksTheNextWithoutStartingIt) {
    // The expected index refers to the list after the removal. Taking index 1 out of "abc" leaves
    // "ac", so the follower "c" is now at 1. Taking index 0 out while 2 is current gives 1, which
    // is still the same task.
    struct Case {
        const char* what;
        int mode;
        int count;
        int current;
        int remove;
        uint32_t random;
        int expected;
    } const cases[] = {
        {"wrap: the follower moves into place", 0, 3, 1, 1, 0, 1},
        {"wrap: the last removed makes the first current", 0, 3, 2, 2, 0, 0},
        {"wrap: the first removed", 0, 3, 0, 0, 0, 0},
        {"wrap: the only task", 0, 1, 0, 0, 0, -1},
        {"repeat one steps like wrap", 1, 3, 1, 1, 0, 1},
        {"stay: no current", 2, 3, 1, 1, 0, -1},
        {"random", 3, 3, 1, 1, 5, 1},
        {"before the current", 0, 3, 2, 0, 0, 1},
        {"after the current", 0, 3, 0, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CVTaskQueen q;
        // The tasks write to the fixture's log and the delegate to this separate one, so the count
        // below covers reports alone and not the stop of the removed task.
        auto recorder = std::make_shared<CallLog>();
        RecordingDelegate d(recorder);
        q.addDelegate(&d);
        auto tasks = make(std::string("abc").substr(0, c.count));
        q.setParallel(0);
        q.setMode(c.mode);
        q.addTasks(list(tasks), CVTaskQueen::kAppend);
        q.setCurrentIndex(c.current);
        const uint32_t pick = c.random;
        q.setRandomSource([pick] { return pick; });
        recorder->clear();
        q.removeTaskAt(c.remove);
        EXPECT_EQ(q.getCurrentIndex(), c.expected);
        EXPECT_EQ(q.getTaskCount(), c.count - 1);
        EXPECT_EQ(totalRuns(tasks), 0);
        // Removal stops a task just when it was the current one. Any other removed task keeps its
        // waiting state.
        EXPECT_EQ(tasks[c.remove]->getState(), c.remove == c.current ? CVTask::kStopped : CVTask::kWaiting);
        ASSERT_EQ(recorder->entries().size(), 1u) << "only the list change is told";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(recorder->entries()[0].rfind("tasks ", 0), 0u);
    }
    auto tasks = make("ab");
    fillSingle(tasks, 0, 0);
    // With two tasks, index 2 is the first one past the end.
    queue.removeTaskAt(2);
    queue.removeTaskAt(-1);
    EXPECT_EQ(queue.getTaskCount(), 2);
    EXPECT_TRUE(log->entries().empty()) << "an index outside the list changes nothing";
}

TEST_F(QueueTest, AddTasksInsertsAtThePositionAndKeepsTheCurrentTask) {
    // As positions, -3 inserts after the current task, -1 appends and -2 adds nothing. The current
    // index follows its task: with "c" current at 2, putting three tasks at the front moves it to
    // 5. Inserting exactly at the current index also pushes the current task back by one.
    struct Case {
        const char* what;
        const char* initial;
        int current;
        int position;
        const char* added;
        const char* order;
        int expectedCurrent;
    } const cases[] = {
        {"after current into an empty queue", "", -1, -3, "X", "X", -1},
        {"after the last current appends", "abc", 2, -3, "XY", "abcXY", 2},
        {"after a current in the middle", "abc", 0, -3, "XY", "aXYbc", 0},
        {"after current with none: the front", "abc", -1, -3, "X", "Xabc", -1},
        {"at the front shifts the current", "abc", 2, 0, "XYZ", "XYZabc", 5},
        {"at the current index shifts it", "abc", 1, 1, "X", "aXbc", 2},
        {"after the current index", "abc", 1, 2, "X", "abXc", 1},
        {"append", "abc", 1, -1, "X", "abcX", 1},
        {"beyond the end appends", "abc", 1, 7, "X", "abcX", 1},
        {"another negative adds nothing", "abc", 1, -2, "X", "abc", 1},
    };
    // Every case with the caller's list lent (copied from, left as it was) and handed over (moved from).
    for (const bool handOver : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (handOver ? ", handed over" : ", lent"));
            CVTaskQueen q;
            auto recorder = std::make_shared<CallLog>();
            RecordingDelegate d(recorder);
            q.addDelegate(&d);
            q.setParallel(0);
            q.addTasks(list(make(c.initial)), CVTaskQueen::kAppend);
            q.setCurrentIndex(c.current);
            auto added = make(c.added);
            recorder->clear();
            // A named constant list can only be copied from, while the temporary passed in the
            // other branch may be moved from. Both ways must give the same queue.
            const CVTaskQueen::TaskList lent = list(added);
            if (handOver)
                q.addTasks(list(added), c.position);
            else
                q.addTasks(lent, c.position);
            EXPECT_EQ(names(q.getTasks()), c.order);
            EXPECT_EQ(names(lent), c.added) << "the lent list is the caller's still";
            CVTaskQueen::TaskList visited;
            q.forEachTask([&visited](const CVTaskQueen::TaskPtr& task) { visited.push_back(task); });
            EXPECT_EQ(visited, q.getTasks()) << "the visit sees the list itself, in order";
            EXPECT_EQ(q.getCurrentIndex(), c.expectedCurrent);
            // There is exactly one report for each add, with the index already adjusted. Position
            // -2 is reported too, although the list is unchanged, unlike the empty vector at the
            // end of the test.
            EXPECT_EQ(recorder->entries(),
                      (Log{std::string("tasks ") + c.order + "@" + std::to_string(c.expectedCurrent)}));
            // A task learns its queue when it is inserted, so the tasks refused at position -2
            // still have none.
            EXPECT_EQ(added[0]->getQueue(), c.position == -2 ? nullptr : &q);
        }
    queue.addTasks({}, CVTaskQueen::kAppend);
    EXPECT_TRUE(log->entries().empty()) << "an empty vector is not even told";
}

TEST_F(QueueTest, PlayNextMarkWinsOnceInRandomOrder) {
    auto tasks = make("abc");
    fillSingle(tasks, 1, CVTaskQueen::kRandom);
    // Zeros make a random pick land on index 0. The inserted task sits at 2 in "abXc", so reaching
    // index 2 can only come from the play-next mark.
    scriptRandom({0, 0, 0, 0});
    auto inserted = make("X");
    queue.addTasks(list(inserted), CVTaskQueen::kAfterCurrent);
    queue.runNext(false);
    EXPECT_EQ(queue.getCurrentIndex(), 2) << "the inserted task plays next";
    EXPECT_EQ(inserted[0]->runs.load(), 1);
    queue.runNext(true);
    EXPECT_EQ(queue.getCurrentIndex(), 0) << "then random again";

    // Each pass sets the mark again and then makes one other list change: an append, a removal or
    // a full clear. The list grows between passes, but the marked task is at index 2 each time and
    // the scripted pick is 0, so the two outcomes stay distinct.
    for (int clearer = 0; clearer < 3; ++clearer) {
        queue.setCurrentIndex(1);
        queue.addTasks(list(make("Y")), CVTaskQueen::kAfterCurrent);
        if (clearer == 0) queue.addTasks(list(make("Z")), CVTaskQueen::kAppend);
        if (clearer == 1) queue.removeTaskAt(queue.getTaskCount() - 1);
        // Clearing the list also drops the current index, so the list is refilled and index 1 set
        // again before the step.
        if (clearer == 2) {
            queue.removeAllTasks();
            queue.addTasks(list(make("abc")), CVTaskQueen::kAppend);
            queue.setCurrentIndex(1);
        }
        scriptRandom({0});
        queue.runNext(true);
        EXPECT_EQ(queue.getCurrentIndex(), 0) << "the mark was cleared by change " << clearer;
    }
}

TEST_F(QueueTest, MoveTaskPlacesBeforeTheTaskAtTheTarget) {
    // The target is an index in the list before the move, and -1 means the end. Moving 1 to 3
    // takes "b" out of "abcd" and puts it before "d", giving "acbd" with "b" at 2. A source or
    // target outside the list, such as 4 here, changes nothing.
    struct Case {
        int from;
        int to;
        const char* order;
        int current;
        bool told;
    } const cases[] = {
        {1, 2, "abcd", 1, true},  {1, 3, "acbd", 2, true},  {0, -1, "bcda", 0, true},
        {3, 0, "dabc", 2, true},  {1, -1, "acdb", 3, true}, {2, 2, "abcd", 1, false},
        {5, 1, "abcd", 1, false}, {1, 4, "abcd", 1, false}, {-1, 2, "abcd", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
        CVTaskQueen q;
        auto recorder = std::make_shared<CallLog>();
        RecordingDelegate d(recorder);
        q.addDelegate(&d);
        q.setParallel(0);
        q.addTasks(list(make("abcd")), CVTaskQueen::kAppend);
        q.setCurrentIndex(1);  // "b"
        recorder->clear();
        q.moveTask(c.from, c.to);
        EXPECT_EQ(names(q.getTasks()), c.order);
        EXPECT_EQ(q.getCurrentIndex(), c.current);
        EXPECT_EQ(taskName(q.getCurrentTask()), "b");
        // Moving 1 to 2 is reported although "b" already stands before "c" and the order stays the
        // same. Moving a task onto itself is not reported.
        EXPECT_EQ(recorder->entries().size(), c.told ? 1u : 0u);
    }
}

TEST_F(QueueTest, SingleModeMovesOnAfterAFinishInThisOrder) {
    auto tasks = make("ab");
    fillSingle(tasks, -1, CVTaskQueen::kWrap);
    queue.runTaskAt(0, false);
    EXPECT_EQ(log->entries(), (Log{"a.run", "index 0"})) << "run mode 0: run before the index is told";
    log->clear();
    // The finish calls back into the queue on this thread, so the next task has been started by
    // the time it returns. The old task is stopped before the new one runs, and the index is told
    // last.
    tasks[0]->finish();
    EXPECT_EQ(log->entries(), (Log{"a.finish", "a.stop", "b.run", "index 1"}));
    EXPECT_EQ(tasks[0]->getState(), CVTask::kStopped) << "the base stop follows the finish";
    EXPECT_EQ(tasks[1]->getState(), CVTask::kRunning);
}

TEST_F(QueueTest, SingleModeFinishByOrderMode) {
    {
        auto tasks = make("ab");
        fillSingle(tasks, -1, CVTaskQueen::kRepeatOne);
        queue.runTaskAt(0, false);
        log->clear();
        // Even when the same task restarts, it goes through a stop first, and index 0 is told
        // again although it has not changed.
        tasks[0]->finish();
        EXPECT_EQ(log->entries(), (Log{"a.finish", "a.stop", "a.run", "index 0"})) << "repeat one restarts";
        EXPECT_EQ(tasks[0]->getState(), CVTask::kRunning);
    }
    {
        CVTaskQueen q;
        q.setParallel(0);
        q.setMode(CVTaskQueen::kStay);
        auto tasks = make("ab");
        q.addTasks(list(tasks), CVTaskQueen::kAppend);
        q.runTaskAt(0, false);
        tasks[0]->finish();
        EXPECT_EQ(q.getCurrentIndex(), 0) << "stay leaves the queue standing";
        EXPECT_EQ(tasks[1]->runs.load(), 0);
        tasks[0]->fail();
        tasks[0]->stop();
        EXPECT_EQ(tasks[1]->runs.load(), 0) << "fail and stop never move a single-mode queue";
    }
    {
        CVTaskQueen q;
        q.setParallel(0);
        auto tasks = make("ab");
        q.addTasks(list(tasks), CVTaskQueen::kAppend);
        q.runTaskAt(0, false);
        // Cancelling a plain task takes the same path as finishing it, so in the default wrap
        // order "b" starts.
        tasks[0]->cancel();
        EXPECT_EQ(q.getCurrentIndex(), 1) << "cancel finishes a plain task, which moves the queue on";
        EXPECT_EQ(tasks[1]->runs.load(), 1);
    }
}

// Synchronous tasks finish inside execute; in stay order that ends the chain (wrap would recurse).
TEST_F(QueueTest, SynchronousTaskFinishesBeforeTheIndexIsTold) {
    // The last argument makes the task synchronous: execute calls finish itself after run, before
    // the queue gets to tell the index. Its state stays finished because in stay order no
    // following step stops it.
    auto sync = std::make_shared<ScriptedTask>("s", log, OnRun::Stay, true);
    fillSingle({sync}, -1, CVTaskQueen::kStay);
    queue.runTaskAt(0, false);
    EXPECT_EQ(log->entries(), (Log{"s.run", "s.finish", "index 0"}));
    EXPECT_EQ(sync->getState(), CVTask::kFinished);
}

TEST_F(QueueTest, ParallelFinishTellsStateThenListThenStartsTheNextWaiting) {
    auto tasks = make("ab");
    // The list is told with no current index yet, and then "a" takes the single place while "b"
    // waits.
    queue.addTasks(list(tasks), CVTaskQueen::kAppend);
    EXPECT_EQ(log->entries(), (Log{"tasks ab@-1", "state a 0->1", "a.run", "index 0"}));
    log->clear();
    // In parallel mode a finished task leaves the list. "b" therefore moves from index 1 to 0
    // before it starts, which is why index 0 is told a second time.
    tasks[0]->finish();
    EXPECT_EQ(log->entries(),
              (Log{"a.finish", "state a 1->3", "tasks b@0", "state b 0->1", "b.run", "index 0"}));
    EXPECT_EQ(names(queue.getRunningTasks()), "b");
}

TEST_F(QueueTest, ParallelAtItsLimitOnlyResetsAPausedTask) {
    auto tasks = make("ab");
    queue.addTasks(list(tasks), CVTaskQueen::kAppend);
    // "b" is paused while "a" holds the only place. Asking for "b" then cannot start it, but makes
    // it waiting again so that it can take the next free place.
    tasks[1]->pause();
    queue.runTaskAt(1, false);
    EXPECT_EQ(tasks[1]->getState(), CVTask::kWaiting);
    EXPECT_EQ(tasks[1]->runs.load(), 0);
    // A failure frees the place just as a finish does, but the failed task is not removed from the
    // list.
    tasks[0]->fail();
    EXPECT_EQ(tasks[1]->runs.load(), 1) << "the freed place goes to the waiting task";
    EXPECT_EQ(names(queue.getTasks()), "ab") << "a failed task stays listed";
}

// Adding work starts the first waiting task; a failed or paused one before it runs again only when it is
// asked for, neither now nor when a place frees later.
TEST_F(QueueTest, ParallelAddStartsTheFirstWaitingTaskNeverAFailedOneAndNoneTwice) {
    auto failed = make("f");
    failed[0]->fail();
    queue.addTasks(list(failed), CVTaskQueen::kAppend);
    EXPECT_EQ(failed[0]->runs.load(), 0);
    EXPECT_EQ(failed[0]->getState(), CVTask::kFailed);
    auto paused = make("p");
    paused[0]->pause();
    queue.addTasks(list(paused), CVTaskQueen::kAppend);
    auto added = make("ab");
    queue.addTask(added[0], CVTaskQueen::kAppend);
    EXPECT_EQ(added[0]->runs.load(), 1) << "the new task takes the free place";
    // "a" still holds the only place, so "b" has to wait.
    queue.addTask(added[1], CVTaskQueen::kAppend);
    EXPECT_EQ(failed[0]->getState(), CVTask::kFailed) << "not made waiting at the limit either";
    EXPECT_EQ(paused[0]->getState(), CVTask::kStopped);
    added[0]->finish();
    EXPECT_EQ(added[1]->runs.load(), 1) << "the freed place goes to the waiting task";
    EXPECT_EQ(failed[0]->runs.load(), 0);
    EXPECT_EQ(paused[0]->runs.load(), 0);
    // Asked for, it runs.
    added[1]->finish();
    // Both finished tasks have left the list, so index 0 is the failed task again. An explicit
    // request runs it in spite of its state.
    queue.runTaskAt(0, false);
    EXPECT_EQ(failed[0]->runs.load(), 1);

    CVTaskQueen wide;
    // With two places the second add finds one free while "a" is already running, so the search
    // has to skip "a" and reach "b".
    wide.setMaxRunning(2);
    auto tasks = make("ab");
    wide.addTask(tasks[0], CVTaskQueen::kAppend);
    wide.addTask(tasks[1], CVTaskQueen::kAppend);
    EXPECT_EQ(tasks[0]->runs.load(), 1) << "a running task is not dispatched again";
    EXPECT_EQ(tasks[1]->runs.load(), 1) << "the free place goes to the first waiting task instead";
    EXPECT_EQ(names(wide.getRunningTasks()), "ab");
}

TEST_F(QueueTest, PauseRestartAndRemoveAllStartNothingOnTheirOwnStops) {
    auto tasks = make("abc");
    queue.addTasks(list(tasks), CVTaskQueen::kAppend);
    // Pausing "a" frees its place, yet "b" must not take it. The total of 1 is the single run from
    // the add.
    queue.pauseAll();
    for (const auto& t : tasks) EXPECT_EQ(t->getState(), CVTask::kStopped);
    EXPECT_EQ(totalRuns(tasks), 1);
    // All three become eligible again, but with one place just "a" runs, and the others go back to
    // waiting.
    queue.restartAll();
    EXPECT_EQ(tasks[0]->runs.load(), 2);
    EXPECT_EQ(totalRuns(tasks), 2);
    EXPECT_EQ(tasks[1]->getState(), CVTask::kWaiting);

    CVTaskQueen wide;
    wide.setMaxRunning(3);
    auto more = make("xyz");
    wide.addTasks(list(more), CVTaskQueen::kAppend);
    // The add started "x" alone although three places were free. This call starts "y" and makes it
    // the current task.
    wide.runTaskAt(1, false);
    wide.removeAllTasks();
    EXPECT_EQ(more[1]->getState(), CVTask::kStopped) << "the current task is stopped";
    EXPECT_EQ(more[0]->getState(), CVTask::kRunning) << "others run on";
    // Running tasks are tracked apart from the list, so "x" is still reported after the list has
    // been emptied.
    EXPECT_EQ(names(wide.getRunningTasks()), "x");
    EXPECT_EQ(wide.getTaskCount(), 0);
    EXPECT_EQ(wide.getCurrentIndex(), -1);
    EXPECT_EQ(more[2]->runs.load(), 0);
}

TEST_F(QueueTest, RunModeOneWaitsForTheMainThreadLoop) {
    // Makes this thread the main one, so the task posted below is run by the pump in this test.
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    auto tasks = make("a");
    fillSingle(tasks, -1, CVTaskQueen::kStay);
    queue.setRunMode(CVTaskQueen::kRunOnMainThread);
    queue.runTaskAt(0, false);
    // The run is only posted, so the index is told before it, the reverse of run mode 0. Nothing
    // runs until the messages are pumped.
    EXPECT_EQ(tasks[0]->runs.load(), 0);
    EXPECT_EQ(log->entries(), (Log{"index 0"}));
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return tasks[0]->runs.load() == 1; }, 10s));
    EXPECT_EQ(tasks[0]->runThread(), std::this_thread::get_id());
}

TEST_F(QueueTest, RunModeTwoRunsOnOneWorkerInOrderAndDrainsOnDestruction) {
    auto q = std::make_unique<CVTaskQueen>();
    q->setRunMode(CVTaskQueen::kRunOnWorker);
    // These tasks finish from inside their own run, so each one starts the next and a single add
    // sets off the whole chain.
    auto chained = make("abc", OnRun::Finish);
    q->addTasks(list(chained), CVTaskQueen::kAppend);

    q.reset();  // chained tasks start one another on the worker; all of them ran before this returns
    for (const auto& t : chained) EXPECT_EQ(t->runs.load(), 1) << t->name();
    EXPECT_NE(chained[0]->runThread(), std::this_thread::get_id());
    EXPECT_EQ(chained[0]->runThread(), chained[2]->runThread());
    Log order;
    // Keeps the five-character run entries of the three tasks and drops the finishes and other
    // entries, so that just the run order is compared.
    for (const auto& e : log->entries())
        if (e.size() == 5 && e.substr(1) == ".run" && std::string("abc").find(e[0]) != std::string::npos)
            order.push_back(e);
    EXPECT_EQ(order, (Log{"a.run", "b.run", "c.run"}));

    // Three tasks dispatched to one worker, held behind the first while the queue goes away.
    auto gate = std::make_shared<Gate>();
    auto held = make("xyz");
    // "x" blocks the worker, so "y" and "z" are still queued behind it when the queue is
    // destroyed.
    held[0]->holdRunUntil(gate);
    auto wide = std::make_unique<CVTaskQueen>();
    wide->setRunMode(CVTaskQueen::kRunOnWorker);
    wide->setMaxRunning(3);
    wide->addTasks(list(held), CVTaskQueen::kAppend);
    wide->runTaskAt(1, false);
    wide->runTaskAt(2, false);
    // The gate is opened from another thread because the reset below blocks this one until the
    // held tasks have run.
    std::thread opener([gate] { gate->open(); });
    wide.reset();
    opener.join();
    for (const auto& t : held) EXPECT_EQ(t->runs.load(), 1) << t->name();
    EXPECT_EQ(held[1]->runThread(), held[0]->runThread());
}

TEST_F(QueueTest, WaitingForQueuedTasksReturnsOnceTheyHaveRun) {
    auto q = std::make_unique<CVTaskQueen>();
    q->setRunMode(CVTaskQueen::kRunOnWorker);
    auto gate = std::make_shared<Gate>();
    auto tasks = make("ab", OnRun::Finish);
    tasks[0]->holdRunUntil(gate);
    q->addTasks(list(tasks), CVTaskQueen::kAppend);
    // The wait has to time out whatever the machine's speed, because the gate is still closed.
    EXPECT_FALSE(q->waitForQueuedTasks(50ms));  // "a" holds the worker
    EXPECT_EQ(tasks[1]->runs.load(), 0);
    gate->open();
    // The wait also covers "b", which is started only by the finish of "a". The ten seconds are
    // just an upper limit, not the expected time.
    EXPECT_TRUE(q->waitForQueuedTasks(10s));
    for (const auto& t : tasks) EXPECT_EQ(t->runs.load(), 1) << t->name();
}

TEST_F(QueueTest, RandomOrderIsSeededOnceNotPerPick) {
    auto tasks = make("abcdefghijklmnopqrst");
    fillSingle(tasks, 0, CVTaskQueen::kRandom);
    std::set<int> picked;
    // Uses the queue's own random source. If it were seeded from the clock at each pick, this
    // short loop would keep landing on one or two indexes. Thirty draws from twenty tasks should
    // give far more than five.
    for (int i = 0; i < 30; ++i) {
        queue.runNext(false);
        picked.insert(queue.getCurrentIndex());
    }
    EXPECT_GT(picked.size(), 5u) << "picks within one second must differ";
}

TEST_F(QueueTest, ConcurrentCallersNeverSeeATornList) {
    queue.setMaxRunning(2);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // This thread sets the length of the test, and the others loop until it raises the flag.
        // It inserts in turn at the front and at the end and removes near the front, so indexes
        // keep shifting under the other callers.
        for (int i = 0; i < 300; ++i) {
            queue.addTasks(list(make("pq")), i % 2 ? CVTaskQueen::kAppend : 0);
            queue.removeTaskAt(i % 3);
        }
        stop = true;
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            const int n = queue.getTaskCount();
            // The list may change between the count and this call, and an empty list gives -1, so
            // the result is tested before use.
            if (auto t = queue.getTaskAt(n - 1)) (void)t->getState();
            queue.stopTaskAt(0);
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            queue.pauseAll();
            queue.restartAll();
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            // Finishing tasks here removes them and starts others while the other threads are
            // pausing, restarting and adding.
            for (const auto& t : queue.getRunningTasks()) t->finish();
        }
    });
    for (auto& t : threads) t.join();
    // The final count depends on how the threads interleave, so no exact number can be expected.
    EXPECT_GE(queue.getTaskCount(), 0);
}
