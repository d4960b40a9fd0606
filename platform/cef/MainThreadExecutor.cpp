// TID_UI on the main thread's queue.
#include "MainThreadExecutor.h"

#include "QueuedTaskStep.h"

namespace plat::cef {

namespace {

constexpr wchar_t kClassName[] = L"CefUiTaskWindow";
// One message per posted task; each runs the task at the front of the queue, so tasks keep their order
// whatever else the queue carries between them.
constexpr UINT kRunTask = WM_USER + 1;

}  // namespace

std::shared_ptr<MainThreadExecutor> MainThreadExecutor::create() {
    if (!plat::messages::isMainThread()) return nullptr;
    WNDCLASSEXW windowClass{};
    windowClass.lpfnWndProc = &MainThreadExecutor::windowProc;
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassExW(&windowClass)) return nullptr;
    std::shared_ptr<MainThreadExecutor> executor(new MainThreadExecutor);
    executor->owner_ = std::this_thread::get_id();
    executor->window_ =
        CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!executor->window_) return nullptr;
    return executor;
}

MainThreadExecutor::~MainThreadExecutor() { stop(); }

bool MainThreadExecutor::post(CefRefPtr<CefTask> task) {
    if (!task) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_) {
            queue_.push_back(task);
            if (held_ || PostMessageW(window_, kRunTask, 0, 0)) return true;
            queue_.pop_back();
        }
    }
    // Released outside the lock: its destructor may post again.
    task = nullptr;
    return false;
}

bool MainThreadExecutor::runsTasksOnCurrentThread() const { return std::this_thread::get_id() == owner_; }

void MainThreadExecutor::stop() {
    std::deque<CefRefPtr<CefTask>> dropped;
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        dropped.swap(queue_);
        if (runsTasksOnCurrentThread()) window = std::exchange(window_, nullptr);
    }
    changed_.notify_all();
    // Wake-ups still queued find no window (or an empty queue) when their turn comes.
    if (window) DestroyWindow(window);
    dropped.clear();
}

void MainThreadExecutor::setHeld(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
    if (!held && !stopped_)
        for (size_t i = 0; i < queue_.size(); ++i) PostMessageW(window_, kRunTask, 0, 0);
}

bool MainThreadExecutor::waitUntilIdle(std::chrono::milliseconds limit) {
    const auto idle = [&] { return stopped_ || (queue_.empty() && !running_); };
    if (runsTasksOnCurrentThread()) {
        // The tasks run here: wait by pumping the loop that runs them.
        return plat::messages::pumpUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex_);
                return idle();
            },
            limit);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, idle);
}

void MainThreadExecutor::runOne() {
    if (runQueuedTask(mutex_, queue_, running_, [this] { return stopped_ || held_; })) changed_.notify_all();
}

LRESULT MainThreadExecutor::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kRunTask) return DefWindowProcW(window, message, wParam, lParam);
    // The executor of the moment: one that stopped has left the table and its wake-ups do nothing.
    auto executor = std::dynamic_pointer_cast<MainThreadExecutor>(existingExecutor(TID_UI));
    if (executor && executor->window_ == window) executor->runOne();
    return 0;
}

}  // namespace plat::cef
