// The image cache's worker queue, its questions by id, and the delivery of their answers.
#include "CVImageCacheManager.h"

#include <chrono>
#include <mutex>

#include "CVThreadPool.h"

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

void CVImageCacheManager::deliver(int32_t id, bool cached, const std::wstring& path) {
    const std::shared_ptr<CVImageCache> task = find(id);
    if (!task || !task->delegate) return;
    // Held for the call: the delegate may cancel its own id from inside.
    std::lock_guard<std::recursive_mutex> answering(task->answerLock);
    if (task->cancelled) return;
    if (cached)
        task->delegate->onImageCached(path);
    else
        task->delegate->onImageNotCached();
}

void CVImageCacheManager::resetForTests() {
    CVImageCacheManager* manager = getInstance();
    manager->waitForQueuedTasks(std::chrono::seconds(15));
    std::map<int32_t, std::shared_ptr<CVImageCache>> dropped;
    std::lock_guard<CVLock> hold(manager->lock_);
    dropped.swap(manager->imageTasks_);
    manager->counter_ = 0;
}
