// The runtime's UI thread bound to the main thread: tasks posted to TID_UI go through the main thread's
// message queue of the window layer, in order with every other post there, and run in whatever loop the
// main thread is waiting in (its message loop, a modal loop, a pumped wait).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "TaskExecutor.h"
#include "WinMessages.h"

namespace plat::cef {

class MainThreadExecutor final : public TaskExecutor {
public:
    // On the main thread; null elsewhere or when its message window cannot be made.
    static std::shared_ptr<MainThreadExecutor> create();
    ~MainThreadExecutor() override;

    bool post(CefRefPtr<CefTask> task) override;
    bool runsTasksOnCurrentThread() const override;
    void stop() override;
    void setHeld(bool held) override;
    bool waitUntilIdle(std::chrono::milliseconds limit) override;

private:
    MainThreadExecutor() = default;
    static LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // One queued task, on the main thread.
    void runOne();

    HWND window_ = nullptr;
    std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<CefRefPtr<CefTask>> queue_;
    bool held_ = false;
    bool stopped_ = false;
    bool running_ = false;
};

}  // namespace plat::cef
