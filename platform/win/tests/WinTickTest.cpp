// The tick count: milliseconds since start, cut to 32 bits as callers on Windows read it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "WinTick.h"

TEST(WinTick, KeepsTheLow32BitsOfTheMillisecondsSinceStart) {
    const struct {
        const char* name;
        uint64_t since;
        DWORD tick;
        int32_t asSigned;
    } cases[] = {
        {"just started", 5, 5, 5},
        {"past 24.8 days reads negative", 0x80000005ull, 0x80000005u, INT32_MIN + 5},
        {"past 49.7 days wraps", 0x100000007ull, 7u, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::tick::setSource([&] { return c.since; });
        EXPECT_EQ(GetTickCount(), c.tick);
        EXPECT_EQ(static_cast<int32_t>(GetTickCount()), c.asSigned);
    }
    plat::tick::reset();
}

// Without a source the tick is the time since the machine started, as the kernel's uptime says.
TEST(WinTick, TheRealTickIsTheUptime) {
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    ASSERT_GT(uptime, 0);
    const DWORD expected = static_cast<DWORD>(static_cast<uint64_t>(uptime * 1000) & 0xFFFFFFFFu);
    EXPECT_LE(static_cast<DWORD>(GetTickCount() - expected), 2000u);
}
