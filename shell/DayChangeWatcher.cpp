// The worker thread that checks the local date every interval and runs the new-day reports.
#include "DayChangeWatcher.h"

#include "CVThread.h"
#include "IniStore.h"
#include "ShellServices.h"
#include "TextUtils.h"
#include "WinThreads.h"

DayChangeWatcher::DayChangeWatcher(Today today, NewDay onNewDay, std::chrono::milliseconds interval)
    : today_(today ? std::move(today) : Today(&DayChangeWatcher::localToday)),
      onNewDay_(std::move(onNewDay)),
      interval_(interval),
      stopEvent_(CreateEventW(nullptr, 1, 0, nullptr)) {}

DayChangeWatcher::~DayChangeWatcher() {
    stop();
    CloseHandle(stopEvent_);
}

std::tm DayChangeWatcher::localToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

void DayChangeWatcher::start() {
    if (thread_ != nullptr) return;
    ResetEvent(stopEvent_);
    thread_ = std::make_unique<CVThread>(false, nullptr);
    thread_->start();
    thread_->postFunction([this] { run(); });
}

void DayChangeWatcher::stop() {
    if (thread_ == nullptr) return;
    SetEvent(stopEvent_);
    thread_.reset();  // returns once run() has seen the stop
}

void DayChangeWatcher::run() {
    const DWORD waitMs = static_cast<DWORD>(interval_.count());
    do {
        const std::string date = wstringToUtf8(localDateText(today_()));
        // The settings file's own lock keeps this write apart from the main thread's.
        if (IniStore::getSettingString("Setting", "LOCAL_TIME", "") != date) {
            IniStore::setSettingString("Setting", "LOCAL_TIME", date);
            if (onNewDay_) onNewDay_();
        }
    } while (WaitForSingleObject(stopEvent_, waitMs) != WAIT_OBJECT_0);
}
