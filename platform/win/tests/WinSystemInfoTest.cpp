// Tests of the system information: module path, version resources, OS version, screen and clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cwchar>
#include <vector>

#include "WinModule.h"
#include "WinSystemInfo.h"
#include "WinTime.h"
#include "WinUtf.h"

namespace {

// Checks the Win32-style system queries. The module path is compared with what /proc/self/exe
// names, while file versions, OS version, screen size and clock are set through plat hooks and
// read back. Those settings outlive a test body, so TearDown resets both groups even when an
// ASSERT ends a test early.
class SystemInfoTest : public ::testing::Test {
protected:
    void TearDown() override {
        plat::sysinfo::reset();
        plat::wallclock::reset();
    }
};

TEST_F(SystemInfoTest, ModulePathIsTheRunningProgram) {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    // readlink adds no terminator, so the string is built from the returned length.
    const std::wstring expected = plat::utf8ToWide(std::string(buffer, static_cast<size_t>(n)));
    // The program's path must be shorter than MAX_PATH, or this call would cut it as the small one
    // below does.
    wchar_t path[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, MAX_PATH), expected.size());
    EXPECT_EQ(std::wstring(path), expected);
    EXPECT_EQ(plat::moduleFolder() + L"/", expected.substr(0, expected.rfind(L'/') + 1));

    // Five places hold four characters and the terminator; a result equal to the buffer size is
    // how a caller notices the cut.
    wchar_t small[5];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u) << "cut short: the size comes back";
    EXPECT_EQ(std::wstring(small), expected.substr(0, 4));
}

TEST_F(SystemInfoTest, VersionResourcesFromTheTable) {
    const std::wstring file = L"/opt/other/tool.dll";
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(file.c_str(), &handle), 0u);
    plat::sysinfo::setFileVersion(file, {7, 2, 6, 1});
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), handle, size, data.data()));
    void* block = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueW(data.data(), L"\\StringFileInfo", &block, &length));
    // The block points into data, so data must outlive info.
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", &block, &length));
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(block);
    // Each half packs two 16-bit parts: 7 and 2 give 458754, 6 and 1 give 393217.
    EXPECT_EQ(info->dwFileVersionMS, (7u << 16) | 2u);
    EXPECT_EQ(info->dwFileVersionLS, (6u << 16) | 1u);
    EXPECT_TRUE(plat::sysinfo::fileVersion(plat::modulePath()).has_value()) << "the program's own version";
}

TEST_F(SystemInfoTest, OsVersionAndScreenAreSettable) {
    OSVERSIONINFOW info{};
    EXPECT_FALSE(GetVersionExW(&info)) << "the size field must be set";
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, 10u);
    plat::sysinfo::setOsVersion(6, 1);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwMinorVersion, 1u);
    // The size field is still set, so this failure comes from the switch alone.
    plat::sysinfo::failOsVersion(true);
    EXPECT_FALSE(GetVersionExW(&info));

    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    plat::sysinfo::setScreenSize(1280, 720);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
}

TEST_F(SystemInfoTest, LocalTimeComesThroughTheClockSeam) {
    SYSTEMTIME fixed{};
    fixed.wYear = 2031;
    fixed.wMonth = 12;
    fixed.wDay = 31;
    fixed.wHour = 23;
    plat::wallclock::setFixed(fixed);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2031);
    EXPECT_EQ(now.wDay, 31);
    // Back on the real clock, where only plausible ranges can be checked.
    plat::wallclock::reset();
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
}

}  // namespace
