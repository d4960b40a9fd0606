// Watches for the local date to change while the program runs: every interval (ten minutes) it
// compares today with LOCAL_TIME of the settings file and, when they differ, writes today there and
// runs the new-day reports. It runs on a worker thread of its own and stops when told (or destroyed).
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>

#include "WinBase.h"

class CVThread;

class DayChangeWatcher {
public:
    using Today = std::function<std::tm()>;
    using NewDay = std::function<void()>;

    // today: the local date now (default: the clock); onNewDay: after LOCAL_TIME was written.
    DayChangeWatcher(Today today, NewDay onNewDay,
                     std::chrono::milliseconds interval = std::chrono::minutes(10));
    ~DayChangeWatcher();
    DayChangeWatcher(const DayChangeWatcher&) = delete;
    DayChangeWatcher& operator=(const DayChangeWatcher&) = delete;

    void start();
    // Wakes the thread and waits for it to end.
    void stop();

    static std::tm localToday();

private:
    void run();
    Today today_;
    NewDay onNewDay_;
    std::chrono::milliseconds interval_;
    HANDLE stopEvent_ = nullptr;
    std::unique_ptr<CVThread> thread_;
};
