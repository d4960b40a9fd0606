// The process-wide image cache: a task queue on its own worker thread that answers, one question after
// another in the order asked, whether a picture is on disk (CVImageCache), and hands each answer to the
// asking delegate on that worker: what an answer starts (decoding the picture found, right there on the
// worker, or its download) reports on the main thread itself, so a burst of new pictures costs the main
// thread nothing until they arrive.
//
// Any thread may ask, find or cancel. An answer is delivered under its question's own lock (re-entrant),
// so once cancel has returned on any thread the delegate of that id is never called again; a delegate
// may ask, find or cancel from inside its answer, and leave work to the worker for after it. The manager's
// lock is held only to look ids up, never while an answer is delivered: asking never waits for the worker's
// answers (a download starting).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "CVImageCache.h"
#include "CVLock.h"
#include "CVTaskQueen.h"

class CVImageCacheManager : public CVTaskQueen {
public:
    static CVImageCacheManager* getInstance();

    // Queues a question for the address; ids are 1, 2, 3, ... in the order of creation, never reused.
    int32_t create(const std::string& address, CVImageCacheDelegate* delegate);
    // The task of the id, or an empty pointer when it was cancelled (or never made).
    std::shared_ptr<CVImageCache> find(int32_t id);
    // Forgets the id: its task may still run, but its answer is dropped.
    void cancel(int32_t id);

    // From a task: the answer for the id, delivered on the calling thread (the worker).
    static void postAnswer(int32_t id, bool cached, const std::wstring& path);
    // From inside an answer: the work runs on the worker as soon as that answer's delivery has ended
    // (its question's lock let go), before the next question; false, with the work not taken, when the
    // calling thread is not delivering an answer. For what an answer starts that takes a while, such as
    // decoding the picture found: a cancel waits for the delivery to end, and the main thread cancels.
    // The work runs also when its question is cancelled meanwhile: it finds out itself if it is wanted.
    static bool afterAnswer(std::function<void()> work);

    // Test hook: waits for the queued questions, then forgets every id and counts from 1 again. Pump
    // the main thread afterwards, so the answers still posted find no id.
    static void resetForTests();

private:
    CVImageCacheManager();
    void deliver(int32_t id, bool cached, const std::wstring& path);

    CVLock lock_;
    int32_t counter_ = 0;                                          // guarded by lock_
    std::map<int32_t, std::shared_ptr<CVImageCache>> imageTasks_;  // guarded by lock_
};
