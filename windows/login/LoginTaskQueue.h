// The worker the sign-in requests leave from, and the one-shot task that makes such a request. A task
// holds copies of its inputs and the window's handle, never the window: a window closed meanwhile only
// means the reply finds no receiver.
#pragma once

#include <functional>

#include "CVTask.h"
#include "CVTaskQueen.h"

// One queue for the process: its own worker thread, at most one task running, finished tasks leave the
// list.
CVTaskQueen& loginTaskQueue();

class TempTask : public CVTask {
public:
    explicit TempTask(std::function<void()> request);
    void run() override;

private:
    std::function<void()> request_;
};

// Adds a task that runs the request on the queue's worker.
void submitLoginTask(std::function<void()> request);
