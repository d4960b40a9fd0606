// The image cache's worker queue, its questions by id, and the delivery of their answers.
#include "CVImageCacheManager.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "CVThreadPool.h"

namespace {

// The work left by the answer being delivered on this thread (null while none is).
thread_local std::vector<std::function<void()>>* t_afterAnswer = nullptr;

// While an answer is delivered, afterAnswer collects into its list.
class AnswerScope {
public:
    explicit AnswerScope(std::vector<std::function<void()>>& list) : outer_(t_afterAnswer) {
        t_afterAnswer = &list;
    }
    ~AnswerScope() { t_afterAnswer = outer_; }
    AnswerScope(const AnswerScope&) = delete;
    AnswerScope& operator=(const AnswerScope&) = delete;

private:
    std::vector<std::function<void()>>* const outer_;
};

}  // namespace

CVImageCacheManager* CVImageCacheManager::getInstance() {
    static CVImageCacheManager* manager = new CVImageCacheManager();
    return manager;
}

CVImageCacheManager::CVImageCacheManager() {
    setRunMode(kRunOnWorker);
    setOption(1);
}

int32_t CVImageCacheManager::create(const std::string& address, CVImageCacheDelegate* delegate) {
    std::shared_ptr<CVImageCache> task;
    int32_t id = 0;
    {
        std::lock_guard<CVLock> hold(lock_);
        id = ++counter_;
        task = std::make_shared<CVImageCache>(id, address, delegate);
        imageTasks_[id] = task;
    }
    task->setQueue(this);
    addTask(task, kAppend);
    return id;
}

std::shared_ptr<CVImageCache> CVImageCacheManager::find(int32_t id) {
    std::lock_guard<CVLock> hold(lock_);
    const auto it = imageTasks_.find(id);
    return it == imageTasks_.end() ? nullptr : it->second;
}

void CVImageCacheManager::cancel(int32_t id) {
    std::shared_ptr<CVImageCache> last;  // dropped outside the locks
    {
        std::lock_guard<CVLock> hold(lock_);
        const auto it = imageTasks_.find(id);
        if (it == imageTasks_.end()) return;
        last = std::move(it->second);
        imageTasks_.erase(it);
    }
    // Waits for an answer being delivered to end; none starts after this.
    std::lock_guard<std::recursive_mutex> answering(last->answerLock);
    last->cancelled = true;
}

void CVImageCacheManager::postAnswer(int32_t id, bool cached, const std::wstring& path) {
    // Neither answer needs the main thread: what the delegate starts (decoding the picture on the
    // decoder's worker, or its download) is told there when it ends.
    getInstance()->deliver(id, cached, path);
}

bool CVImageCacheManager::afterAnswer(std::function<void()> work) {
    if (!t_afterAnswer) return false;
    t_afterAnswer->push_back(std::move(work));
    return true;
}

void CVImageCacheManager::deliver(int32_t id, bool cached, const std::wstring& path) {
    const std::shared_ptr<CVImageCache> task = find(id);
    if (!task || !task->delegate) return;
    std::vector<std::function<void()>> after;
    {
        const AnswerScope scope(after);
        // Held for the call: the delegate may cancel its own id from inside.
        std::lock_guard<std::recursive_mutex> answering(task->answerLock);
        if (task->cancelled) return;
        if (cached)
            task->delegate->onImageCached(path);
        else
            task->delegate->onImageNotCached();
    }
    for (auto& work : after) work();
}

void CVImageCacheManager::resetForTests() {
    CVImageCacheManager* manager = getInstance();
    manager->waitForQueuedTasks(std::chrono::seconds(15));
    std::map<int32_t, std::shared_ptr<CVImageCache>> dropped;
    std::lock_guard<CVLock> hold(manager->lock_);
    dropped.swap(manager->imageTasks_);
    manager->counter_ = 0;
}
