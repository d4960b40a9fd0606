// An ordered list of tasks with a current index, a rule for what runs next (single mode) or a limit
// of tasks running at once (parallel mode), and a choice of the thread that runs them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CVLock;
class CVTask;
class CVTaskQueenDelegate;
class CVThread;

// Any thread may call the queue. Its lock is re-entrant and is held while delegates hear of list and
// index changes and, in run mode 0, while a started task's execute runs.
class CVTaskQueen {
public:
    using TaskPtr = std::shared_ptr<CVTask>;
    using TaskList = std::vector<TaskPtr>;

    enum RunMode { kRunHere = 0, kRunOnMainThread = 1, kRunOnWorker = 2 };
    enum OrderMode { kWrap = 0, kRepeatOne = 1, kStay = 2, kRandom = 3 };
    // addTasks positions besides an index.
    static constexpr int kAppend = -1;
    static constexpr int kAfterCurrent = -3;

    CVTaskQueen();
    // Waits until the worker thread has run everything handed to it.
    virtual ~CVTaskQueen();

    CVTaskQueen(const CVTaskQueen&) = delete;
    CVTaskQueen& operator=(const CVTaskQueen&) = delete;

    void setRunMode(int runMode) { runMode_.store(runMode); }
    void setParallel(int parallel) { parallel_.store(parallel); }
    void setMaxRunning(int maxRunning) { maxRunning_.store(maxRunning); }
    void setOption(int option) { option_.store(option); }
    virtual void setMode(int orderMode);
    int getMode() const { return orderMode_.load(); }
    void addDelegate(CVTaskQueenDelegate* delegate);

    int getTaskCount();
    TaskPtr getTaskAt(int index);  // empty outside the list
    int getCurrentIndex() const { return currentIndex_.load(); }
    TaskPtr getCurrentTask();
    TaskList getTasks();
    // Calls `visit` with every task in order, under the queue's lock and without copying the list (a
    // copy of a long list costs a reference count change per task twice). `visit` must not wait for
    // another thread that uses this queue.
    void forEachTask(const std::function<void(const TaskPtr&)>& visit);
    TaskList getRunningTasks();

    // position: an index to insert before, kAppend, or kAfterCurrent (which makes random order play
    // the inserted task next). A position beyond the end appends. A parallel queue then starts its first
    // waiting task when a place is free; a failed, stopped or paused task is left as it is.
    void addTasks(const TaskList& tasks, int position);
    // The same, taking the caller's list: the tasks move into the queue instead of being copied.
    void addTasks(TaskList&& tasks, int position);
    void addTask(const TaskPtr& task, int position);
    // Places the task before the one that stood at `to` (-1: last), so from i to i + 1 changes nothing.
    void moveTask(int from, int to);
    // The new current task is not started; a removed current task is stopped.
    void removeTaskAt(int index);
    void removeTask(const TaskPtr& task);
    // Stops only the current task; other running tasks of a parallel queue go on.
    void removeAllTasks();
    void setCurrentIndex(int index);

    void runNext(bool automatic);
    void runPrevious(bool automatic);
    void runTaskAt(int index, bool findWaiting);
    void stopTaskAt(int index);
    void pauseAll();
    void restartAll();

    // Called by CVTask::setState of a task that was added to this queue.
    void onTaskStateChanged(CVTask* task, int oldState);

    virtual void notifyTasksChanged();
    virtual void notifyCurrentIndexChanged();
    virtual void notifyTaskStateChanged(const TaskPtr& task, int oldState);

    // Appends a marker task and waits until the queue runs it: every task queued before has started
    // then, and in a queue that runs one task at a time every one of them has ended. False when the
    // limit passed first. Never call it from a task of this queue that the marker would wait behind.
    bool waitForQueuedTasks(std::chrono::milliseconds limit);

    // Random order draws from this source (next() % count). It defaults to a generator seeded once
    // per queue; tests inject a fixed sequence.
    void setRandomSource(std::function<uint32_t()> source);
    // An index below count drawn from that source; -1 when count is not positive.
    int randomIndex(int count);

private:
    int nextIndex(int current, int count, bool automatic);  // shared rules; lock held
    int randomPick(int count);                              // lock held
    void startLocked(int index);                            // set running, make current, dispatch
    void dispatch(const TaskPtr& task);
    void insertTasks(const TaskList& tasks, TaskList* owned, int position);  // owned: move from it
    std::vector<CVTaskQueenDelegate*> delegatesCopy();

    std::atomic<int> runMode_{kRunHere};
    std::atomic<int> orderMode_{kWrap};
    std::atomic<int> parallel_{1};
    std::atomic<int> option_{1};
    std::atomic<int> maxRunning_{1};
    std::atomic<int> currentIndex_{-1};
    std::atomic<bool> autoRun_{true};
    bool playNext_ = false;                        // guarded by lock_
    TaskList tasks_;                               // guarded by lock_
    TaskList running_;                             // guarded by lock_
    std::vector<CVTaskQueenDelegate*> delegates_;  // guarded by lock_
    std::function<uint32_t()> random_;             // guarded by lock_
    std::unique_ptr<CVLock> lock_;
    // Owned; made on the first run-mode-2 dispatch (under lock_). A raw pointer so that it still names
    // the worker while the destructor deletes it: tasks that finish during the drain dispatch to it.
    CVThread* worker_ = nullptr;
};
