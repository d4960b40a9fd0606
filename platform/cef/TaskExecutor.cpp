// Executors of the runtime's named threads and the table that makes them on first use.
#include "TaskExecutor.h"

#include <array>

#include "IoThreadExecutor.h"
#include "QueuedTaskStep.h"

namespace plat::cef {

ThreadTaskExecutor::ThreadTaskExecutor(std::string name) : name_(std::move(name)) {}

ThreadTaskExecutor::~ThreadTaskExecutor() { stop(); }

void ThreadTaskExecutor::startThread() {
    thread_ = std::thread(&ThreadTaskExecutor::run, this);
    threadId_.store(thread_.get_id());
}

bool ThreadTaskExecutor::post(CefRefPtr<CefTask> task) {
    if (!task) return false;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(task));
            queued = true;
        }
    }
    if (!queued) {
        // Released here, outside the lock: its destructor may post again.
        task = nullptr;
        return false;
    }
    // The thread is woken after the lock is let go: waking is a system call, and a poster below the
    // main thread's priority may lose its core on the way back from it. Holding the lock then would keep
    // every other poster (the main thread among them) waiting until it got a core again. The thread
    // finds the task however the wake-up and its look at the queue interleave: it looks under the lock,
    // and a wake-up that comes before its wait is kept until the wait.
    wake();
    changed_.notify_all();
    return true;
}

bool ThreadTaskExecutor::runsTasksOnCurrentThread() const {
    return threadId_.load() == std::this_thread::get_id();
}

void ThreadTaskExecutor::stop() {
    std::deque<CefRefPtr<CefTask>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        wake();
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        // A task that shuts the runtime down cannot wait for its own thread.
        if (runsTasksOnCurrentThread())
            thread_.detach();
        else
            thread_.join();
    }
    dropped.clear();
}

void ThreadTaskExecutor::setHeld(bool held) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = held;
        if (!held) wake();
    }
    changed_.notify_all();
}

bool ThreadTaskExecutor::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit,
                             [&] { return stopping_ || (queue_.empty() && !running_ && otherWorkIdle()); });
}

void ThreadTaskExecutor::waitForWork() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || (!held_ && !queue_.empty()); });
}

void ThreadTaskExecutor::wake() {}

void ThreadTaskExecutor::run() {
    // The starter may not have stored the id yet when the first task asks.
    threadId_.store(std::this_thread::get_id());
    onThreadStart();
    for (;;) {
        size_t due = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            due = held_ ? 0 : queue_.size();
        }
        // The tasks queued when the round began, one at a time, so a stop or a hold takes effect between
        // two of them and tasks posted meanwhile wait for the next round (the other work is not starved).
        for (; due > 0; --due) {
            if (!runQueuedTask(mutex_, queue_, running_, [this] { return stopping_ || held_; })) break;
        }
        doOtherWork();
        {
            // Taken so that a waiter for idleness either sees the new state or is already waiting.
            std::lock_guard<std::mutex> lock(mutex_);
        }
        changed_.notify_all();
        waitForWork();
    }
    onThreadExit();
    changed_.notify_all();
}

namespace {

struct Registry {
    std::mutex mutex;
    std::array<std::shared_ptr<TaskExecutor>, 2> executors;
    std::array<ExecutorFactory, 2> factories;
    bool closed = false;
};

Registry& registry() {
    // Never destroyed: a late task may still ask for an executor while the process ends.
    static Registry* instance = new Registry;
    return *instance;
}

std::shared_ptr<TaskExecutor> makeDefault(CefThreadId threadId) {
    if (threadId == TID_IO) {
        auto io = std::make_shared<IoThreadExecutor>();
        io->startThread();
        return io;
    }
    auto ui = std::make_shared<ThreadTaskExecutor>("cef-ui");
    ui->startThread();
    return ui;
}

}  // namespace

std::shared_ptr<TaskExecutor> executorFor(CefThreadId threadId) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.closed) return nullptr;
    auto& slot = r.executors[threadId];
    if (!slot) slot = r.factories[threadId] ? r.factories[threadId]() : makeDefault(threadId);
    return slot;
}

std::shared_ptr<TaskExecutor> existingExecutor(CefThreadId threadId) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.executors[threadId];
}

void setExecutorFactory(CefThreadId threadId, ExecutorFactory factory) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.factories[threadId] = std::move(factory);
}

bool replaceExecutor(CefThreadId threadId, std::shared_ptr<TaskExecutor> executor) {
    Registry& r = registry();
    std::shared_ptr<TaskExecutor> old;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.closed) return false;
        old = std::exchange(r.executors[threadId], std::move(executor));
    }
    if (old) old->stop();
    return true;
}

std::shared_ptr<TaskExecutor> currentExecutor() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& executor : r.executors)
        if (executor && executor->runsTasksOnCurrentThread()) return executor;
    return nullptr;
}

void stopExecutors(bool reopen) {
    Registry& r = registry();
    std::array<std::shared_ptr<TaskExecutor>, 2> taken;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        taken.swap(r.executors);
        r.closed = !reopen;
    }
    // IO first: its transfers may still post to the UI thread while they end.
    if (taken[TID_IO]) taken[TID_IO]->stop();
    if (taken[TID_UI]) taken[TID_UI]->stop();
}

}  // namespace plat::cef

bool CefCurrentlyOn(CefThreadId threadId) {
    auto executor = plat::cef::existingExecutor(threadId);
    return executor && executor->runsTasksOnCurrentThread();
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
    auto executor = plat::cef::executorFor(threadId);
    return executor && executor->post(std::move(task));
}

namespace {

class ClosureTask : public CefTask {
public:
    explicit ClosureTask(std::function<void()> closure) : closure_(std::move(closure)) {}
    void Execute() override {
        if (closure_) closure_();
    }

private:
    std::function<void()> closure_;
    IMPLEMENT_REFCOUNTING(ClosureTask);
};

}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure) {
    return new ClosureTask(std::move(closure));
}

std::function<bool(std::function<void()>)> plat::cef::threadRunner(CefThreadId threadId) {
    return [threadId](std::function<void()> function) {
        return CefPostTask(threadId, CefCreateClosureTask(std::move(function)));
    };
}
