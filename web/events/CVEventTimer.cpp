// The event timer: periodic records on thread timers and the clock that checks time-of-day records.
#include "events/CVEventTimer.h"

#include <mutex>

namespace {

// System timer id to the scheduler that owns it: the timer procedure gets only the id.
std::mutex ownersMutex;
// Callers hold ownersMutex while they use the map. It is allocated once and not destroyed, so a
// timer handled late in the process's exit still finds it.
std::map<UINT_PTR, CVEventTimer*>& owners() {
    static auto* map = new std::map<UINT_PTR, CVEventTimer*>;
    return *map;
}

void eventTimerProc(HWND, UINT, UINT_PTR timerId, DWORD) {
    CVEventTimer* owner = nullptr;
    {
        std::lock_guard guard(ownersMutex);
        const auto it = owners().find(timerId);
        if (it != owners().end()) owner = it->second;
    }
    // Called after the lock is released: onTimer starts and kills timers, which take the same
    // non-recursive mutex and would deadlock. A tick whose id is no longer in the map is dropped.
    if (owner) owner->onTimer(timerId);
}

UINT_PTR startOwnedTimer(CVEventTimer* owner, UINT milliseconds) {
    // Without a window the system picks the id itself and ignores the 0 passed; a result of 0
    // means no timer was made, and then no owner is recorded.
    const UINT_PTR id = SetTimer(nullptr, 0, milliseconds, &eventTimerProc);
    if (id != 0) {
        std::lock_guard guard(ownersMutex);
        owners()[id] = owner;
    }
    return id;
}

void killOwnedTimer(UINT_PTR id) {
    if (id == 0) return;
    KillTimer(nullptr, id);
    std::lock_guard guard(ownersMutex);
    // KillTimer does not take back a tick already in the message queue; with its id gone from the
    // map, such a tick reaches nobody.
    owners().erase(id);
}

}  // namespace

int secondsOfDay(const SYSTEMTIME& time) {
    const int seconds = time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
    return seconds == 0 ? 86400 : seconds;
}

bool CVTimerEvent::matchesDay(const SYSTEMTIME& now) const {
    if (dayRule == 0) return true;
    // Sunday is day 0. A mask of 34 (bits 1 and 5) matches Monday and Friday: on a Monday 34 >> 1
    // is 17, whose lowest bit is set.
    if (dayRule == 1) return (weekDayMask >> now.wDayOfWeek) & 1;
    return false;
}

// Moves the record through its states once per tick. With timeOfDay 3600 and the 10-second window,
// 3599 gives kBeforeTime, 3600 fires, 3601 to 3610 do nothing because the state is kFiredToday,
// and 3611 arms it again.
void CVTimerEvent::check(const SYSTEMTIME& now) {
    if (!matchesDay(now)) {
        state = kArmed;
        return;
    }
    const int diff = secondsOfDay(now) - timeOfDay;
    const int window = windowFlag == 1 ? 10 : 0;
    if (diff < 0) {
        state = kBeforeTime;
    } else if (diff <= window) {
        // An armed record fires here too, so one added inside the window still runs the same day;
        // one added after the window stays armed and waits.
        if (state == kArmed || state == kBeforeTime) fire();
    } else if (state == kBeforeTime) {
        fire();  // its time passed between two ticks
    } else if (state == kFiredToday) {
        state = kArmed;
    }
}

void CVTimerEvent::fire() {
    // Set before the callback, which may remove this record: after the call neither this method
    // nor check touches a member.
    state = kFiredToday;
    if (callback) callback(id, userData);
}

CVEventTimer* CVEventTimer::getInstance() {
    static CVEventTimer* instance = new CVEventTimer;  // lives with the process
    return instance;
}

CVEventTimer::CVEventTimer() { startClock(); }

CVEventTimer::~CVEventTimer() {
    killOwnedTimer(clockTimerId_);
    // Also takes the ids out of the owner map, so a tick still queued cannot reach the destroyed
    // scheduler. The records themselves are freed with records_.
    for (const auto& [timerId, record] : periodic_) killOwnedTimer(timerId);
}

void CVEventTimer::startClock() { clockTimerId_ = startOwnedTimer(this, 1000); }

int CVEventTimer::addTimer(float seconds, CVTimerEvent::Callback callback, void* userData) {
    auto record = std::make_unique<CVTimerEvent>();
    record->interval = seconds;
    record->callback = callback;
    record->userData = userData;
    return addRecord(std::move(record));
}

int CVEventTimer::addRecord(std::unique_ptr<CVTimerEvent> record) {
    // Ids only grow and are not reused, so an old id cannot come to mean another record, and 0 can
    // stand for none.
    record->id = ++lastId_;
    CVTimerEvent* raw = record.get();
    records_[raw->id] = std::move(record);
    registerTimer(raw);
    return raw->id;
}

// The interval in milliseconds is the single-precision product, truncated (0.5 s gives 500 ms).
void CVEventTimer::registerTimer(CVTimerEvent* record) {
    if (record->mode != 1) return;
    record->systemTimerId = startOwnedTimer(this, static_cast<UINT>(record->interval * 1000.0f));
    // When the system gives no timer, the record stays in records_ under its id but has no
    // periodic run.
    if (record->systemTimerId != 0) periodic_[record->systemTimerId] = record;
}

void CVEventTimer::removeTimer(int recordId) {
    const auto it = records_.find(recordId);
    if (it == records_.end()) return;
    CVTimerEvent* record = it->second.get();
    // periodic_ holds plain pointers, so its entry must go before the record is freed below.
    if (record->systemTimerId != 0) {
        killOwnedTimer(record->systemTimerId);
        periodic_.erase(record->systemTimerId);
    }
    records_.erase(it);
}

void CVEventTimer::onTimer(UINT_PTR timerId) {
    if (timerId == clockTimerId_) {
        // The clock stands still during the walk, so a callback that runs a message loop cannot
        // start a second walk inside this one. The next tick comes a second after the walk ends.
        killOwnedTimer(clockTimerId_);
        clockTimerId_ = 0;
        const SYSTEMTIME now = plat::localTime();
        // A callback may add or remove records: walk by id, looking each one up again.
        for (int id = 1; id <= lastId_; ++id) {
            // lastId_ is read again on every turn, so a record added by a callback is reached in
            // this same walk; removed ids are passed over.
            const auto it = records_.find(id);
            if (it != records_.end()) it->second->check(now);
        }
        startClock();
        return;
    }
    const auto it = periodic_.find(timerId);
    if (it == periodic_.end()) return;
    CVTimerEvent* record = it->second;
    // Kept aside because the record may be freed during fire; afterwards only the id can tell
    // whether it still exists.
    const int id = record->id;
    record->fire();
    // The callback may have removed its own record.
    const auto still = records_.find(id);
    // Up to the check below only the timer's id is used, since the record pointer may no longer be
    // valid.
    periodic_.erase(timerId);
    killOwnedTimer(timerId);
    if (still == records_.end()) return;
    record->systemTimerId = 0;
    // The record keeps its own id but gets a new system timer. The mode is read after the
    // callback, so a callback that changes it ends the repetition.
    if (record->mode == 1) registerTimer(record);
}

CVTimerEvent* CVEventTimer::record(int recordId) {
    const auto it = records_.find(recordId);
    return it == records_.end() ? nullptr : it->second.get();
}
