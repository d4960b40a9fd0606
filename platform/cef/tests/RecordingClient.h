// A URL request client that records what reaches it, and a way to start a request on a runtime thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "CefTask.h"
#include "CefURLRequest.h"

namespace cef_test {

// One callback as it was seen on arrival. Fields that a kind does not use keep their defaults: a
// Data event has current and total at 0, and only Data fills data.
struct Event {
    enum Kind { Progress, Data, Upload, Complete } kind = Progress;
    int64_t current = 0;
    int64_t total = 0;
    std::string data;
    int status = 0;  // of the response when the event arrived
    int error = 0;   // Complete only
    bool onCreatorThread = false;
};

// Callbacks arrive on a runtime thread while the test reads from its own, so events_ and
// completions_ are touched only under mutex_. onEvent is read without the lock and so has to be
// set before the request starts.
class RecordingClient : public CefURLRequestClient {
public:
    explicit RecordingClient(CefThreadId thread = TID_IO) : thread_(thread) {}

    // Runs on the creator thread after each event is recorded (a test may cancel from here).
    std::function<void(CefRefPtr<CefURLRequest>, const Event&)> onEvent;

    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
        Event event;
        event.kind = Event::Complete;
        event.error = request->GetRequestError();
        record(request, event);
    }
    void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) override {
        Event event;
        event.kind = Event::Upload;
        event.current = current;
        event.total = total;
        record(request, event);
    }
    void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) override {
        Event event;
        event.kind = Event::Progress;
        event.current = current;
        event.total = total;
        record(request, event);
    }
    void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t length) override {
        Event event;
        event.kind = Event::Data;
        // Copies by length, so zero bytes inside the body survive and the event does not depend on
        // the caller's buffer.
        event.data.assign(static_cast<const char*>(data), length);
        record(request, event);
    }
    bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                            CefRefPtr<CefAuthCallback>) override {
        return false;
    }

    // Returns false when the limit passes first. The count is never reset, so a call after
    // completion returns at once.
    bool waitComplete(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return completions_ > 0; });
    }
    // Hands out a copy, so a test can walk it while further events are still being recorded.
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::string body() {
        std::string all;
        for (const Event& e : events())
            if (e.kind == Event::Data) all += e.data;
        return all;
    }
    int error() {
        for (const Event& e : events())
            if (e.kind == Event::Complete) return e.error;
        // No completion recorded yet: 1 differs from both success (0) and CEF's negative error
        // codes.
        return 1;
    }

private:
    void record(CefRefPtr<CefURLRequest> request, Event event) {
        event.status = request->GetResponse()->GetStatus();
        event.onCreatorThread = CefCurrentlyOn(thread_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
            if (event.kind == Event::Complete) ++completions_;
        }
        // Called after the lock is released, so the hook may itself call events() or body();
        // mutex_ is not recursive and would deadlock otherwise.
        if (onEvent) onEvent(request, event);
        changed_.notify_all();
    }

    // Has to name the thread the request is created on, the one given to startOn(), or
    // onCreatorThread compares with the wrong thread.
    CefThreadId thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    int completions_ = 0;
    IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Creates the URL request on the thread and hands it back (null when creation failed or timed out).
inline CefRefPtr<CefURLRequest> startOn(CefThreadId thread, CefRefPtr<CefRequest> request,
                                        CefRefPtr<CefURLRequestClient> client) {
    // Shared with the task, so a task that runs only after the wait below has given up still finds
    // a live promise to set.
    auto made = std::make_shared<std::promise<CefRefPtr<CefURLRequest>>>();
    auto future = made->get_future();
    CefPostTask(
        thread, CefCreateClosureTask([made, request, client] {
            made->set_value(CefURLRequest::Create(request, client, CefRequestContext::GetGlobalContext()));
        }));
    // This blocks the caller. Called on the target thread itself, it would hold up the very task
    // it waits for and return null after five seconds.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return nullptr;
    return future.get();
}

inline CefRefPtr<CefRequest> getRequest(const std::string& url, CefRequest::HeaderMap headers = {}) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    request->SetMethod("GET");
    request->SetHeaderMap(headers);
    return request;
}

}  // namespace cef_test
