// The event timer: time-of-day records checked by the clock (midnight as 86400, the ten-second window,
// no second firing, the day rules), the clock itself, and periodic records on thread timers driven by
// an injected clock.
#include <gtest/gtest.h>

#include <chrono>

#include "WinMessages.h"
#include "WinTime.h"
#include "events/CVEventTimer.h"

namespace {

// Checks timer records in two ways. The first tests hand made-up times straight to a record's
// check and look at its state and at a shared count of firings. The fixture tests run a whole
// CVEventTimer on two separate clocks: a steady one that advance moves, pumping messages after
// each step, and a fixed time of day set through plat::wallclock. Tests that read the count set it
// to zero first.
SYSTEMTIME at(int hour, int minute, int second, int weekDay = 1) {
    SYSTEMTIME time{};
    time.wYear = 2026;
    time.wMonth = 12;
    time.wDay = 14;
    // The date stays 14 December 2026, a Monday, whichever weekday is passed; only the default of
    // 1 agrees with it.
    time.wDayOfWeek = static_cast<WORD>(weekDay);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    return time;
}

int fired = 0;
void countFire(int, void*) { ++fired; }

TEST(TimeOfDayRecords, FireOnceInsideTheirWindow) {
    CVTimerEvent record;
    record.callback = &countFire;
    fired = 0;
    const struct {
        SYSTEMTIME time{};
        int firedAfter;
        int stateAfter;
    } ticks[] = {
        {at(0, 0, 0), 0, CVTimerEvent::kArmed},  // midnight is 86400, far past the window
        {at(0, 0, 1), 1, CVTimerEvent::kFiredToday},  {at(0, 0, 2), 1, CVTimerEvent::kFiredToday},
        {at(0, 0, 10), 1, CVTimerEvent::kFiredToday}, {at(0, 0, 11), 1, CVTimerEvent::kArmed},
        {at(0, 0, 12), 1, CVTimerEvent::kArmed},
    };
    for (const auto& tick : ticks) {
        // The rows share one record, so their order matters: the state left by second 1 is what
        // holds the count at 1 in seconds 2 to 10.
        record.check(tick.time);
        EXPECT_EQ(fired, tick.firedAfter) << tick.time.wSecond;
        EXPECT_EQ(record.state, tick.stateAfter) << tick.time.wSecond;
    }
}

TEST(TimeOfDayRecords, ATimePassedBetweenTicksStillFires) {
    CVTimerEvent record;
    record.callback = &countFire;
    record.timeOfDay = 3600;
    // With this flag at 0 the state is kArmed again one second after the firing; the record in the
    // test above, whose flag is left alone, stays kFiredToday through second 10.
    record.windowFlag = 0;
    fired = 0;
    record.check(at(0, 59, 59));
    EXPECT_EQ(record.state, CVTimerEvent::kBeforeTime);
    // The checks go from 3599 to 3605 seconds, so 3600 itself is skipped and the record must still
    // fire.
    record.check(at(1, 0, 5));
    EXPECT_EQ(fired, 1);
    record.check(at(1, 0, 6));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(record.state, CVTimerEvent::kArmed);
}

TEST(TimeOfDayRecords, DayRules) {
    const struct {
        // Bit n of the mask stands for weekday n, so 1 << 3 matches day 3 and not day 4. Rule 0
        // matches with an empty mask, while 2 and -1 match nothing even with all seven bits set.
        int rule, mask, weekDay;
        bool matches;
    } cases[] = {
        {0, 0, 3, true}, {1, 1 << 3, 3, true}, {1, 1 << 3, 4, false},
        {1, 1, 0, true}, {2, 0x7F, 3, false},  {-1, 0x7F, 3, false},
    };
    for (const auto& c : cases) {
        CVTimerEvent record;
        record.dayRule = c.rule;
        record.weekDayMask = c.mask;
        EXPECT_EQ(record.matchesDay(at(12, 0, 0, c.weekDay)), c.matches) << c.rule << " " << c.weekDay;
        // Set by hand so that the return to kArmed on a day that does not match can be seen.
        record.state = CVTimerEvent::kFiredToday;
        record.check(at(12, 0, 0, c.weekDay));
        if (!c.matches) {
            EXPECT_EQ(record.state, CVTimerEvent::kArmed);
        }
    }
}

class FakeClock : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda reads now through the fixture at each call, so it must not be called once the
        // fixture is gone.
        plat::messages::setClock([this] { return now; });
    }
    void TearDown() override {
        plat::messages::resetForTests();
        plat::wallclock::reset();
    }
    void advance(std::chrono::milliseconds step, int times) {
        for (int i = 0; i < times; ++i) {
            now += step;
            plat::messages::pumpPending();
        }
    }
    std::chrono::steady_clock::time_point now =
        std::chrono::steady_clock::time_point() + std::chrono::hours(1);
};

TEST_F(FakeClock, TheClockChecksRecordsEverySecond) {
    CVEventTimer timer;
    auto record = std::make_unique<CVTimerEvent>();
    record->mode = 0;
    record->timeOfDay = 12 * 3600;
    record->callback = &countFire;
    fired = 0;
    const int id = timer.addRecord(std::move(record));
    EXPECT_EQ(timer.periodicCount(), 0u);
    // The time of day must be set before advance, because the records are checked while the
    // messages are pumped.
    plat::wallclock::setFixed(at(11, 59, 59));
    advance(std::chrono::milliseconds(1000), 1);
    EXPECT_EQ(timer.record(id)->state, CVTimerEvent::kBeforeTime);
    plat::wallclock::setFixed(at(12, 0, 0));
    // Three ticks all see 12:00:00, yet the record fires once.
    advance(std::chrono::milliseconds(1000), 3);
    EXPECT_EQ(fired, 1);
}

TEST_F(FakeClock, PeriodicRecordsRunUntilRemoved) {
    CVEventTimer timer;
    fired = 0;
    const int id = timer.addTimer(0.5f, &countFire, nullptr);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(timer.periodicCount(), 1u);
    // Twenty steps of 100 ms make 2000 ms, which holds four periods of 500 ms.
    advance(std::chrono::milliseconds(100), 20);  // two seconds
    EXPECT_EQ(fired, 4);
    timer.removeTimer(id);
    // Removing an id twice, or removing id 0, must change nothing.
    timer.removeTimer(id);
    timer.removeTimer(0);
    EXPECT_EQ(timer.periodicCount(), 0u);
    advance(std::chrono::milliseconds(100), 20);
    EXPECT_EQ(fired, 4);
    // The next id is 2, so a removed id is not given out again.
    EXPECT_EQ(timer.addTimer(0.5f, &countFire, nullptr), 2);
}

}  // namespace
