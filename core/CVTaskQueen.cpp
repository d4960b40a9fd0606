// CVTaskQueen: next-index rules, list changes, dispatch to the chosen thread, follow-up starts.
#include "CVTaskQueen.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <random>

#include "CVLock.h"
#include "CVTask.h"
#include "CVTaskQueenDelegate.h"
#include "CVThread.h"
#include "CVThreadPool.h"

namespace {

bool inside(int index, int count) { return index >= 0 && index < count; }

bool endsRunning(int state) {
    return state == CVTask::kStopped || state == CVTask::kFinished || state == CVTask::kFailed;
}

void eraseTask(CVTaskQueen::TaskList& list, const CVTask* task) {
    list.erase(std::remove_if(list.begin(), list.end(), [task](const auto& t) { return t.get() == task; }),
               list.end());
}

// Queued behind the tasks a waiter wants to see run.
class QueueMarker : public CVTask {
public:
    void run() override {
        CVTask::run();
        {
            std::lock_guard guard(mutex);
            reached = true;
        }
        changed.notify_all();
        finish();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;  // guarded by mutex
};

void executeOnWorker(void* argument) {
    std::unique_ptr<CVTaskQueen::TaskPtr> task(static_cast<CVTaskQueen::TaskPtr*>(argument));
    if (*task) (*task)->execute();
}

}  // namespace

CVTaskQueen::CVTaskQueen() : lock_(std::make_unique<CVLock>()) {
    // Seeded once: re-seeding before every pick repeats the same "random" index within a second.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    random_ = [engine] { return static_cast<uint32_t>((*engine)()); };
}

CVTaskQueen::~CVTaskQueen() {
    // The worker runs what it was handed before it ends, including what those tasks hand it while
    // they finish; they still report to this queue, so its lock must not be held here.
    delete worker_;
    worker_ = nullptr;
}

bool CVTaskQueen::waitForQueuedTasks(std::chrono::milliseconds limit) {
    auto marker = std::make_shared<QueueMarker>();
    addTask(marker, kAppend);
    std::unique_lock guard(marker->mutex);
    return marker->changed.wait_for(guard, limit, [&] { return marker->reached; });
}

void CVTaskQueen::setMode(int orderMode) { orderMode_.store(orderMode); }

void CVTaskQueen::addDelegate(CVTaskQueenDelegate* delegate) {
    std::lock_guard guard(*lock_);
    delegates_.push_back(delegate);
}

void CVTaskQueen::setRandomSource(std::function<uint32_t()> source) {
    std::lock_guard guard(*lock_);
    if (source) random_ = std::move(source);
}

int CVTaskQueen::randomIndex(int count) {
    if (count <= 0) return -1;
    std::lock_guard guard(*lock_);
    return randomPick(count);
}

int CVTaskQueen::getTaskCount() {
    std::lock_guard guard(*lock_);
    return static_cast<int>(tasks_.size());
}

CVTaskQueen::TaskPtr CVTaskQueen::getTaskAt(int index) {
    std::lock_guard guard(*lock_);
    return inside(index, static_cast<int>(tasks_.size())) ? tasks_[index] : nullptr;
}

CVTaskQueen::TaskPtr CVTaskQueen::getCurrentTask() {
    std::lock_guard guard(*lock_);
    const int current = currentIndex_.load();
    return inside(current, static_cast<int>(tasks_.size())) ? tasks_[current] : nullptr;
}

CVTaskQueen::TaskList CVTaskQueen::getTasks() {
    std::lock_guard guard(*lock_);
    return tasks_;
}

void CVTaskQueen::forEachTask(const std::function<void(const TaskPtr&)>& visit) {
    std::lock_guard guard(*lock_);
    for (const TaskPtr& task : tasks_) visit(task);
}

CVTaskQueen::TaskList CVTaskQueen::getRunningTasks() {
    std::lock_guard guard(*lock_);
    return running_;
}

int CVTaskQueen::randomPick(int count) { return static_cast<int>(random_() % static_cast<uint32_t>(count)); }

int CVTaskQueen::nextIndex(int current, int count, bool automatic) {
    if (count <= 0) return -1;
    const int mode = orderMode_.load();
    if (mode == kWrap || (mode == kRepeatOne && !automatic)) {
        if (current < count - 1) return current + 1;
        if (current == count - 1) return 0;
        return -1;
    }
    if (mode == kRepeatOne) return current;
    if (mode == kRandom) return randomPick(count);
    return -1;
}

void CVTaskQueen::addTasks(const TaskList& tasks, int position) { insertTasks(tasks, nullptr, position); }

void CVTaskQueen::addTasks(TaskList&& tasks, int position) { insertTasks(tasks, &tasks, position); }

void CVTaskQueen::insertTasks(const TaskList& tasks, TaskList* owned, int position) {
    if (tasks.empty()) return;
    {
        std::lock_guard guard(*lock_);
        playNext_ = false;
        const int count = static_cast<int>(tasks_.size());
        const int current = currentIndex_.load();
        const int added = static_cast<int>(tasks.size());
        int at = -1;
        if (position >= 0) {
            at = std::min(position, count);
            if (at <= current) currentIndex_.store(current + added);
        } else if (position == kAppend) {
            at = count;
        } else if (position == kAfterCurrent) {
            playNext_ = true;
            at = current == count - 1 ? count : std::clamp(current + 1, 0, count);
        }
        if (at >= 0) {
            for (const auto& task : tasks)
                if (task) task->setQueue(this);
            if (owned)
                tasks_.insert(tasks_.begin() + at, std::make_move_iterator(owned->begin()),
                              std::make_move_iterator(owned->end()));
            else
                tasks_.insert(tasks_.begin() + at, tasks.begin(), tasks.end());
        }
        notifyTasksChanged();
    }
    // A free place goes to the first waiting task, often one just added. A task that failed, stopped or
    // paused stays so until it is asked for again (runTaskAt, restartAll): adding other work never runs
    // it again, nor makes it wait to run.
    if (parallel_.load() && autoRun_.load()) runTaskAt(0, true);
}

void CVTaskQueen::addTask(const TaskPtr& task, int position) { addTasks(TaskList{task}, position); }

void CVTaskQueen::moveTask(int from, int to) {
    std::lock_guard guard(*lock_);
    const int count = static_cast<int>(tasks_.size());
    if (from == to || !inside(from, count) || !(to == -1 || inside(to, count))) return;
    const int current = currentIndex_.load();
    const TaskPtr currentTask = inside(current, count) ? tasks_[current] : nullptr;
    const TaskPtr moved = tasks_[from];
    if (to == -1) {
        tasks_.push_back(moved);
        tasks_.erase(tasks_.begin() + from);
    } else {
        tasks_.insert(tasks_.begin() + to, moved);
        tasks_.erase(tasks_.begin() + (to <= from ? from + 1 : from));
    }
    if (currentTask) {
        auto it = std::find(tasks_.begin(), tasks_.end(), currentTask);
        currentIndex_.store(static_cast<int>(it - tasks_.begin()));
    }
    notifyTasksChanged();
}

void CVTaskQueen::removeTaskAt(int index) {
    TaskPtr removedCurrent;
    {
        std::lock_guard guard(*lock_);
        playNext_ = false;
        if (!inside(index, static_cast<int>(tasks_.size()))) return;
        const TaskPtr removed = tasks_[index];
        eraseTask(running_, removed.get());
        tasks_.erase(tasks_.begin() + index);
        const int current = currentIndex_.load();
        if (index == current) {
            removedCurrent = removed;
            currentIndex_.store(nextIndex(index - 1, static_cast<int>(tasks_.size()), false));
        } else if (index < current) {
            currentIndex_.store(current - 1);
        }
        notifyTasksChanged();
    }
    if (removedCurrent) removedCurrent->stop();
}

void CVTaskQueen::removeTask(const TaskPtr& task) {
    int index = -1;
    {
        std::lock_guard guard(*lock_);
        auto it = std::find(tasks_.begin(), tasks_.end(), task);
        if (it == tasks_.end()) return;
        index = static_cast<int>(it - tasks_.begin());
    }
    removeTaskAt(index);
}

void CVTaskQueen::removeAllTasks() {
    std::lock_guard guard(*lock_);
    autoRun_.store(false);
    const int current = currentIndex_.load();
    if (inside(current, static_cast<int>(tasks_.size()))) {
        const TaskPtr task = tasks_[current];
        task->stop();
    }
    tasks_.clear();
    autoRun_.store(true);
    currentIndex_.store(-1);
    playNext_ = false;
    notifyTasksChanged();
}

void CVTaskQueen::setCurrentIndex(int index) {
    if (currentIndex_.exchange(index) != index) notifyCurrentIndexChanged();
}

void CVTaskQueen::runNext(bool automatic) {
    std::lock_guard guard(*lock_);
    const int count = static_cast<int>(tasks_.size());
    if (count == 0) return;
    const int current = currentIndex_.load();
    const int mode = orderMode_.load();
    // Unsigned on purpose: with no current task (-1) a wrapping queue does not step.
    const bool beforeLast = static_cast<unsigned>(current) < static_cast<unsigned>(count - 1);
    int next = -1;
    if (mode == kWrap || (mode == kRepeatOne && !automatic)) {
        next = beforeLast ? current + 1 : (current == count - 1 ? 0 : -1);
    } else if (mode == kRepeatOne) {
        next = current;
    } else if (mode == kRandom) {
        if (playNext_ && beforeLast) {
            next = current + 1;
            playNext_ = false;
        } else {
            next = randomPick(count);
        }
    }
    if (inside(next, count)) startLocked(next);
}

void CVTaskQueen::runPrevious(bool automatic) {
    std::lock_guard guard(*lock_);
    const int count = static_cast<int>(tasks_.size());
    if (count == 0) return;
    const int current = currentIndex_.load();
    const int mode = orderMode_.load();
    int next = -1;
    if (mode == kWrap || (mode == kRepeatOne && !automatic)) {
        next = current > 0 ? current - 1 : (current == 0 ? count - 1 : -1);
    } else if (mode == kRepeatOne) {
        next = current;
    } else if (mode == kRandom) {
        next = randomPick(count);
    }
    if (inside(next, count)) startLocked(next);
}

// Single-mode step: the current task is stopped (also when it just finished, also when it is the
// next one itself), the next one set running, made current and dispatched.
void CVTaskQueen::startLocked(int index) {
    const int count = static_cast<int>(tasks_.size());
    const int current = currentIndex_.load();
    const TaskPtr next = tasks_[index];
    if (inside(current, count)) {
        const TaskPtr currentTask = tasks_[current];
        currentTask->stop();
    }
    next->setState(CVTask::kRunning);
    currentIndex_.store(index);
    if (parallel_.load()) running_.push_back(next);
    dispatch(next);
}

void CVTaskQueen::runTaskAt(int index, bool findWaiting) {
    std::lock_guard guard(*lock_);
    const int count = static_cast<int>(tasks_.size());
    if (index < 0) index = 0;
    if (index >= count) return;
    int chosen = index;
    if (parallel_.load()) {
        if (static_cast<int>(running_.size()) >= maxRunning_.load()) {
            // At the limit a stopped or failed task is only made waiting; it starts when a place frees.
            const int state = tasks_[index]->getState();
            if (!findWaiting && (state == CVTask::kStopped || state == CVTask::kFailed)) {
                const TaskPtr task = tasks_[index];
                task->reset();
            }
            return;
        }
        if (findWaiting) {
            chosen = -1;
            for (int step = 0; step < count && chosen < 0; ++step) {
                const int at = (index + step) % count;
                if (tasks_[at]->getState() == CVTask::kWaiting) chosen = at;
            }
            if (chosen < 0) return;
        } else if (std::find(running_.begin(), running_.end(), tasks_[index]) != running_.end()) {
            // Dispatching a running task again would run its execute twice at once: the free place
            // goes to the first waiting task instead.
            chosen = -1;
            for (int step = 1; step < count && chosen < 0; ++step) {
                const int at = (index + step) % count;
                if (tasks_[at]->getState() == CVTask::kWaiting) chosen = at;
            }
            if (chosen < 0) return;
        }
    } else {
        const int current = currentIndex_.load();
        if (index != current && inside(current, count)) {
            const TaskPtr currentTask = tasks_[current];
            currentTask->stop();
        }
    }
    const TaskPtr task = tasks_[chosen];
    task->setState(CVTask::kRunning);
    currentIndex_.store(chosen);
    if (parallel_.load()) running_.push_back(task);
    dispatch(task);
}

// Lock held. In run mode 0 the task's run has returned before the delegates hear of the new index.
void CVTaskQueen::dispatch(const TaskPtr& task) {
    switch (runMode_.load()) {
        case kRunOnWorker:
            if (!worker_) worker_ = new CVThread(false, nullptr);
            worker_->post(&executeOnWorker, new TaskPtr(task));
            break;
        case kRunOnMainThread:
            runOnThread(mainThreadId(), [task] {
                if (task) task->execute();
            });
            break;
        default:
            // Note: a single-mode queue whose tasks finish inside execute (synchronous or cancelled
            // tasks) starts the next one from within this call; with wrap or repeat-one order that
            // recursion only ends when a task stays running.
            task->execute();
            break;
    }
    notifyCurrentIndexChanged();
}

void CVTaskQueen::stopTaskAt(int index) {
    const TaskPtr task = getTaskAt(index);
    if (task) task->stop();
}

void CVTaskQueen::pauseAll() {
    autoRun_.store(false);
    for (const auto& task : getTasks()) task->pause();
    autoRun_.store(true);
}

void CVTaskQueen::restartAll() {
    autoRun_.store(false);
    for (const auto& task : getTasks()) task->reset();
    autoRun_.store(true);
    runTaskAt(0, false);
}

void CVTaskQueen::onTaskStateChanged(CVTask* task, int oldState) {
    if (!task) return;
    const int state = task->getState();
    if (!parallel_.load()) {
        if (state == CVTask::kFinished) runNext(true);
        return;
    }
    // Held until the end of this call: leaving the list may drop the queue's last reference.
    TaskPtr keep;
    bool leftList = false;
    {
        std::lock_guard guard(*lock_);
        auto listed =
            std::find_if(tasks_.begin(), tasks_.end(), [task](const auto& t) { return t.get() == task; });
        if (listed != tasks_.end()) keep = *listed;
        if (endsRunning(state)) {
            auto it = std::find_if(running_.begin(), running_.end(),
                                   [task](const auto& t) { return t.get() == task; });
            if (it != running_.end()) {
                if (!keep) keep = *it;
                running_.erase(it);
            }
        }
        if (state == CVTask::kFinished && listed != tasks_.end()) {
            tasks_.erase(listed);
            leftList = true;
        }
    }
    if (!keep) keep = task->weak_from_this().lock();
    if (keep) notifyTaskStateChanged(keep, oldState);
    if (leftList) notifyTasksChanged();
    if (endsRunning(state) && autoRun_.load()) runTaskAt(0, true);
}

std::vector<CVTaskQueenDelegate*> CVTaskQueen::delegatesCopy() {
    std::lock_guard guard(*lock_);
    return delegates_;
}

void CVTaskQueen::notifyTasksChanged() {
    // Without a listener the list is not copied: a queue of a thousand waiting tasks (the image cache's
    // questions) would copy it at every task added or ended.
    const auto delegates = delegatesCopy();
    if (delegates.empty()) return;
    const auto tasks = getTasks();
    const int current = currentIndex_.load();
    for (auto* delegate : delegates) delegate->onTasksChanged(this, tasks, current);  // one copy for all
}

void CVTaskQueen::notifyCurrentIndexChanged() {
    const int current = currentIndex_.load();
    for (auto* delegate : delegatesCopy()) delegate->onCurrentIndexChanged(this, current);
}

void CVTaskQueen::notifyTaskStateChanged(const TaskPtr& task, int oldState) {
    for (auto* delegate : delegatesCopy()) delegate->onTaskStateChanged(this, task, oldState);
}
