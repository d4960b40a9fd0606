// The millisecond clock: a source set for a test is used, and once reset the system clock is again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TimeMillis.h"

namespace {

int64_t systemMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class TimeMillisTest : public ::testing::Test {
protected:
    void TearDown() override { timemillis::resetForTests(); }
};

TEST_F(TimeMillisTest, ASetSourceWinsUntilResetThenTheSystemClockIsBack) {
    const int64_t before = systemMillis();
    EXPECT_GE(currentTimeMillis(), before) << "no source: the system clock";
    timemillis::setSourceForTests([] { return int64_t{42}; });
    EXPECT_EQ(currentTimeMillis(), 42);
    timemillis::setSourceForTests([] { return int64_t{7}; });
    EXPECT_EQ(currentTimeMillis(), 7) << "a second source replaces the first";
    timemillis::setSourceForTests({});
    const int64_t afterEmpty = currentTimeMillis();
    EXPECT_GE(afterEmpty, before) << "an empty source is no source";
    EXPECT_LE(afterEmpty, systemMillis());
    timemillis::setSourceForTests([] { return int64_t{9}; });
    timemillis::resetForTests();
    EXPECT_GE(currentTimeMillis(), before);
}

// Readers on other threads while the source changes see either the source or the system clock, never
// anything else (and the sanitizers see no race on the source).
TEST_F(TimeMillisTest, ReadersOnOtherThreadsSeeTheSourceOrTheSystemClock) {
    const int64_t before = systemMillis();
    std::vector<std::thread> readers;
    std::atomic<bool> wrong{false};
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const int64_t now = currentTimeMillis();
                if (now != 5 && now < before) wrong = true;
            }
        });
    for (int i = 0; i < 200; ++i) {
        timemillis::setSourceForTests([] { return int64_t{5}; });
        timemillis::resetForTests();
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_FALSE(wrong.load());
}

}  // namespace
