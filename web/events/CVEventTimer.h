// A small scheduler of timed callbacks on the main thread: periodic records, each on a thread timer of
// its own, and a one-second clock that checks time-of-day records against the local time.
#pragma once

#include <map>
#include <memory>

#include "WinMessages.h"
#include "WinTime.h"

// One timed callback, owned by its scheduler.
class CVTimerEvent {
public:
    using Callback = void (*)(int recordId, void* userData);
    enum State { kArmed = 0, kBeforeTime = 1, kFiredToday = 2 };

    int id = 0;
    // 1: the time-of-day test accepts up to 10 seconds after the time; other values: the exact second.
    int windowFlag = 1;
    int timeOfDay = 0;  // seconds after midnight
    // 0: every day; 1: the week days whose bit is set in weekDayMask (bit 0 Sunday); other: never.
    int dayRule = 0;
    int weekDayMask = 0;
    void* userData = nullptr;
    Callback callback = nullptr;
    int state = kArmed;
    int mode = 1;  // 1: periodic, on a system timer of its own
    float interval = 0.0f;
    UINT_PTR systemTimerId = 0;

    bool matchesDay(const SYSTEMTIME& now) const;
    // Runs on every clock tick with the tick's local time.
    void check(const SYSTEMTIME& now);
    void fire();
};

// Seconds after midnight; exactly midnight counts as 86400, the end of the day before.
int secondsOfDay(const SYSTEMTIME& time);

// Main thread only: its timers belong to the creating thread's message queue.
class CVEventTimer {
public:
    // The process-wide scheduler, made on first use and never destroyed.
    static CVEventTimer* getInstance();

    // Starts the clock. Tests make private instances.
    CVEventTimer();
    ~CVEventTimer();
    CVEventTimer(const CVEventTimer&) = delete;
    CVEventTimer& operator=(const CVEventTimer&) = delete;

    // A periodic record: the callback runs every `seconds` (the next run one interval after the last
    // returned). Answers the record's id (1, 2, ...).
    int addTimer(float seconds, CVTimerEvent::Callback callback, void* userData);
    // An id without a record (0 included) does nothing.
    void removeTimer(int recordId);
    void onTimer(UINT_PTR timerId);

    // For tests: a record by id (null when none), and a record added with explicit time-of-day fields.
    CVTimerEvent* record(int recordId);
    int addRecord(std::unique_ptr<CVTimerEvent> record);
    size_t periodicCount() const { return periodic_.size(); }
    UINT_PTR clockTimerId() const { return clockTimerId_; }

private:
    void startClock();
    void registerTimer(CVTimerEvent* record);

    int lastId_ = 0;
    UINT_PTR clockTimerId_ = 0;
    std::map<int, std::unique_ptr<CVTimerEvent>> records_;
    std::map<UINT_PTR, CVTimerEvent*> periodic_;
};
