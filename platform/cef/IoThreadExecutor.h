// The IO thread: runs its tasks and drives every URL request's transfer on one libcurl multi handle,
// sleeping in curl_multi_poll until a socket is ready, a time-out is due, or a task is posted.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <list>
#include <memory>
#include <vector>

#include "TaskExecutor.h"

namespace plat::cef {

class UrlTransfer;

class IoThreadExecutor final : public ThreadTaskExecutor {
public:
    IoThreadExecutor();
    ~IoThreadExecutor() override;

    // The IO executor when the calling thread is its thread, else null.
    static IoThreadExecutor* current();
    // On the IO thread: the transfer starts at the next round.
    void start(std::shared_ptr<UrlTransfer> transfer);

protected:
    void waitForWork() override;
    void wake() override;
    void doOtherWork() override;
    bool otherWorkIdle() const override { return live_.load() == 0; }
    void onThreadStart() override;
    void onThreadExit() override;

private:
    void startPending();
    void endCancelledAndStalled();
    void collectFinished();

    CURLM* multi_ = nullptr;
    // IO thread only.
    std::vector<std::shared_ptr<UrlTransfer>> starting_;
    std::list<std::shared_ptr<UrlTransfer>> active_;
    // Transfers started and not yet done with, for idleness asked from other threads.
    std::atomic<size_t> live_{0};
};

}  // namespace plat::cef
