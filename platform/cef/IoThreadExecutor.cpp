// The IO thread and its transfers.
#include "IoThreadExecutor.h"

#include <algorithm>
#include <mutex>

#include "CefRuntimeHooks.h"
#include "CurlGlobal.h"
#include "UrlTransfer.h"
#include "WinThreads.h"

namespace plat::cef {

namespace {

thread_local IoThreadExecutor* t_current = nullptr;

// Longest sleep when nothing at all is due, so the stall clock is read now and then.
constexpr long kLongestPollMs = 1000;

}  // namespace

IoThreadExecutor::IoThreadExecutor() : ThreadTaskExecutor("cef-io") {
    plat::curl::ensureGlobalInit();
    multi_ = curl_multi_init();
}

IoThreadExecutor::~IoThreadExecutor() {
    stop();
    curl_multi_cleanup(multi_);
}

IoThreadExecutor* IoThreadExecutor::current() { return t_current; }

void IoThreadExecutor::start(std::shared_ptr<UrlTransfer> transfer) {
    if (!transfer) return;
    starting_.push_back(std::move(transfer));
    live_.fetch_add(1);
}

void IoThreadExecutor::wake() { curl_multi_wakeup(multi_); }

void IoThreadExecutor::onThreadStart() {
    t_current = this;
    // Transfers are background work: they run below the main thread, so that a download never keeps
    // input, painting or posted work waiting for a core.
    plat::threads::runInBackground();
}

void IoThreadExecutor::waitForWork() {
    long timeout = kLongestPollMs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || (!held_ && !queue_.empty())) return;
    }
    if (!starting_.empty()) return;
    long curlTimeout = -1;
    curl_multi_timeout(multi_, &curlTimeout);
    if (curlTimeout >= 0) timeout = std::min(timeout, curlTimeout);
    if (!active_.empty()) {
        const auto stall = networkSettings().stallLimit;
        const auto now = std::chrono::steady_clock::now();
        for (const auto& transfer : active_) {
            const auto due =
                std::chrono::duration_cast<std::chrono::milliseconds>(transfer->lastActivity() + stall - now);
            timeout = std::min<long>(timeout, std::max<long>(0, due.count() + 1));
        }
    }
    // A post's wake-up is kept by libcurl until the next poll, so none is lost between the check and here.
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(timeout), nullptr);
}

void IoThreadExecutor::doOtherWork() {
    startPending();
    endCancelledAndStalled();
    if (!active_.empty()) {
        int running = 0;
        curl_multi_perform(multi_, &running);
        collectFinished();
    }
    // Events reach the clients outside libcurl's calls: a client may cancel or start requests here.
    for (auto it = active_.begin(); it != active_.end();) {
        auto transfer = *it;
        transfer->flush();
        if (transfer->isDone()) {
            it = active_.erase(it);
            live_.fetch_sub(1);
        } else {
            ++it;
        }
    }
}

void IoThreadExecutor::startPending() {
    std::vector<std::shared_ptr<UrlTransfer>> pending;
    pending.swap(starting_);
    for (auto& transfer : pending) {
        const int error = transfer->request().isCancelled() ? ERR_ABORTED : transfer->prepare();
        if (error != ERR_NONE) {
            transfer->end(error);
        } else if (curl_multi_add_handle(multi_, transfer->easy()) != CURLM_OK) {
            transfer->end(ERR_FAILED);
        }
        active_.push_back(std::move(transfer));
    }
}

void IoThreadExecutor::endCancelledAndStalled() {
    const auto stall = networkSettings().stallLimit;
    const auto now = std::chrono::steady_clock::now();
    for (auto& transfer : active_) {
        if (transfer->isDone()) continue;
        int error = ERR_NONE;
        if (transfer->request().isCancelled())
            error = ERR_ABORTED;
        else if (now - transfer->lastActivity() >= stall)
            error = ERR_TIMED_OUT;
        if (error == ERR_NONE) continue;
        curl_multi_remove_handle(multi_, transfer->easy());
        transfer->end(error);
    }
}

void IoThreadExecutor::collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        UrlTransfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(multi_, easy);
        if (transfer && transfer->finished(result) && curl_multi_add_handle(multi_, easy) != CURLM_OK)
            transfer->end(ERR_FAILED);
    }
}

void IoThreadExecutor::onThreadExit() {
    // Shut down: transfers end without callbacks; each lets its client go.
    for (auto& transfer : active_)
        if (transfer->easy()) curl_multi_remove_handle(multi_, transfer->easy());
    active_.clear();
    starting_.clear();
    live_.store(0);
    t_current = nullptr;
}

}  // namespace plat::cef
