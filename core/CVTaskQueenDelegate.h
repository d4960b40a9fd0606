// Listener of a task queue. Called on the thread that changed the queue, often with the queue's
// lock held: a delegate may call back into the queue, but must not wait for another thread that does.
#pragma once

#include <memory>
#include <vector>

class CVTask;
class CVTaskQueen;

class CVTaskQueenDelegate {
public:
    virtual ~CVTaskQueenDelegate() = default;
    // Part of the interface; no queue sends it.
    virtual void onTaskRemoved(CVTaskQueen* queue, const std::shared_ptr<CVTask>& task) = 0;
    // Parallel queues only.
    virtual void onTaskStateChanged(CVTaskQueen* queue, const std::shared_ptr<CVTask>& task,
                                    int oldState) = 0;
    virtual void onTasksChanged(CVTaskQueen* queue, const std::vector<std::shared_ptr<CVTask>>& tasks,
                                int currentIndex) = 0;
    // A task was started.
    virtual void onCurrentIndexChanged(CVTaskQueen* queue, int currentIndex) = 0;
};
