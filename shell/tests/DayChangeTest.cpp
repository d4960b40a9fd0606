// The day-change thread: a date change on a fake clock writes LOCAL_TIME once and runs the new-day
// reports once; the same date writes nothing; stopping ends the thread at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DayChangeWatcher.h"
#include "IniStore.h"
#include "TempDir.h"
#include "WinFolders.h"

namespace {

// tm counts years from 1900 and months from 0, so date(2017, 1, 5) stores 117, 0 and 5; the
// remaining fields stay zero.
std::tm date(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return t;
}

// Polls until the condition holds and returns false after ten seconds, so a watcher that never
// acts fails the test instead of hanging it.
template <typename Done>
bool waitFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(DayChange, ADateChangeWritesOnceAndReportsOnce) {
    testsupport::TempDir data;
    plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
    // Year, month and day are joined without padding: 2017, 1, 5 gives "201715". It matches the
    // clock's first date, so the first looks find nothing to do.
    IniStore::setSettingString("Setting", "LOCAL_TIME", "201715");
    std::atomic<int> asked{0};
    std::atomic<int> newDays{0};
    {
        // Looks one to five see 5 January and look six onwards 6 January. The count is atomic
        // because the watcher's thread raises it while the test reads it.
        DayChangeWatcher watcher([&] { return ++asked <= 5 ? date(2017, 1, 5) : date(2017, 1, 6); },
                                 [&] { ++newDays; }, std::chrono::milliseconds(1));
        watcher.start();
        // Going past 20 leaves some fifteen looks on the new date, enough for a repeated report to
        // push newDays above 1.
        ASSERT_TRUE(waitFor([&] { return asked.load() > 20; }));
        watcher.stop();
    }
    EXPECT_EQ(newDays.load(), 1);
    EXPECT_EQ(IniStore::getSettingString("Setting", "LOCAL_TIME", ""), "201716");
    plat::folders::reset();
}

TEST(DayChange, StopEndsATenMinuteWaitAtOnce) {
    testsupport::TempDir data;
    plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
    std::atomic<int> newDays{0};
    // No interval is given, so the default wait applies; stop() has to interrupt it for the
    // five-second limit below to hold.
    DayChangeWatcher watcher([] { return date(2020, 12, 31); }, [&] { ++newDays; });
    watcher.start();
    ASSERT_TRUE(waitFor([&] { return newDays.load() == 1; })) << "the first look finds no date written";
    const auto before = std::chrono::steady_clock::now();
    watcher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(IniStore::getSettingString("Setting", "LOCAL_TIME", ""), "20201231");
    plat::folders::reset();
}
