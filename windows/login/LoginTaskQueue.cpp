// The sign-in requests' worker queue and its one-shot task.
#include "LoginTaskQueue.h"

#include <memory>
#include <utility>

CVTaskQueen& loginTaskQueue() {
    // Never destroyed: its worker may still be sending when the process ends.
    static CVTaskQueen* queue = [] {
        auto* q = new CVTaskQueen;
        q->setParallel(1);
        q->setMaxRunning(1);
        q->setRunMode(CVTaskQueen::kRunOnWorker);
        return q;
    }();
    return *queue;
}

TempTask::TempTask(std::function<void()> request) : request_(std::move(request)) {}

void TempTask::run() {
    CVTask::run();
    if (request_) request_();
    // The inputs (a password digest among them) go with the request.
    request_ = nullptr;
    finish();
}

void submitLoginTask(std::function<void()> request) {
    auto task = std::make_shared<TempTask>(std::move(request));
    CVTaskQueen& queue = loginTaskQueue();
    task->setQueue(&queue);
    queue.addTask(task, CVTaskQueen::kAppend);
    queue.setRunMode(CVTaskQueen::kRunOnWorker);
}
