// Tests of the system facts: OS name, partner id, screen size and DPI, file versions, first calls from
// several threads.
#include <thread>
#include <vector>

#include "CoreTestEnv.h"
#include "SystemFacts.h"
#include "WinModule.h"

namespace {

using SystemFacts = CoreTest;

// Sets values in a substitute system and registry and reads them back through functions that keep
// their first answers for the run. Because of that, a test has to call resetSystemFactCaches
// before a changed value can show. Which answers are kept differs from fact to fact, and the tests
// pin this down by changing the source between two reads. File versions are looked up by path and
// follow a change at once.
const wchar_t* const kUninstallKey =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvo";

TEST_F(SystemFacts, OsNameTable) {
    // A listed major version with an unlisted minor, such as 5.3 or 6.3, gives "Unknown System".
    // For 10 the minor is ignored, so 10.7 is still "10".
    const struct {
        DWORD major, minor;
        const char* name;
    } cases[] = {
        {5, 0, "2000"},  {5, 1, "XP"},  {5, 2, "2003"}, {5, 3, "Unknown System"},
        {6, 0, "Vista"}, {6, 1, "7"},   {6, 2, "8"},    {6, 3, "Unknown System"},
        {10, 0, "10"},   {10, 7, "10"}, {4, 0, ""},     {11, 0, ""},
    };
    for (const auto& c : cases) {
        // Without the reset, the name kept from an earlier row would answer for the later ones.
        resetSystemFactCaches();
        plat::sysinfo::setOsVersion(c.major, c.minor);
        EXPECT_EQ(getOSName(), c.name) << c.major << "." << c.minor;
    }
}

TEST_F(SystemFacts, OsNameIsKeptButAFailedOrUnlistedQueryIsAskedAgain) {
    plat::sysinfo::setOsVersion(6, 3);
    EXPECT_EQ(getOSName(), "Unknown System");
    plat::sysinfo::setOsVersion(10, 0);
    EXPECT_EQ(getOSName(), "Unknown System") << "6.3's name is kept";

    resetSystemFactCaches();
    plat::sysinfo::failOsVersion(true);
    // A failed query gives the same text as version 6.3 above, but only that one is kept. The
    // choice to keep must therefore rest on the query's success and not on the text.
    EXPECT_EQ(getOSName(), "Unknown System");
    plat::sysinfo::failOsVersion(false);
    EXPECT_EQ(getOSName(), "10") << "a failure is not kept";

    resetSystemFactCaches();
    plat::sysinfo::setOsVersion(11, 0);
    EXPECT_EQ(getOSName(), "");
    plat::sysinfo::setOsVersion(6, 1);
    EXPECT_EQ(getOSName(), "7") << "an unlisted version is not kept";
}

TEST_F(SystemFacts, PartnerIdFromTheRegistryElseTheDefault) {
    EXPECT_EQ(getPartnerId(), L"701287");
    plat::reg::writeString(plat::reg::Root::LocalMachine, kUninstallKey, L"Partner", L"123456");
    EXPECT_EQ(getPartnerId(), L"701287") << "the default stays for the run";

    resetSystemFactCaches();
    EXPECT_EQ(getPartnerId(), L"123456");

    resetSystemFactCaches();
    plat::reg::writeString(plat::reg::Root::LocalMachine, kUninstallKey, L"Partner", L"");
    EXPECT_EQ(getPartnerId(), L"");
    plat::reg::writeString(plat::reg::Root::LocalMachine, kUninstallKey, L"Partner", L"42");
    EXPECT_EQ(getPartnerId(), L"42") << "an empty value is read again on the next call";

    resetSystemFactCaches();
    // The value 42 is still stored, so the default can only come from the refused open.
    plat::reg::denyOpen(plat::reg::Root::LocalMachine, kUninstallKey);
    EXPECT_EQ(getPartnerId(), L"701287");
}

TEST_F(SystemFacts, ScreenResolutionKeepsTheFirstSize) {
    plat::sysinfo::setScreenSize(2560, 1440);
    EXPECT_EQ(getScreenResolution(), "2560*1440");
    plat::sysinfo::setScreenSize(800, 600);
    EXPECT_EQ(getScreenResolution(), "2560*1440");
}

TEST_F(SystemFacts, ScreenDpiFromTheRegistryElseOne) {
    EXPECT_EQ(getScreenDpi(), "1");
    plat::reg::writeDword(plat::reg::Root::CurrentUser, L"Control Panel\\Desktop", L"LogPixels", 144);
    EXPECT_EQ(getScreenDpi(), "1") << "a missing value gives 1 for the rest of the run";
    resetSystemFactCaches();
    // The stored number is returned as it is, not as a scale: 144 and not 1.5.
    EXPECT_EQ(getScreenDpi(), "144");
    resetSystemFactCaches();
    plat::reg::writeString(plat::reg::Root::CurrentUser, L"Control Panel\\Desktop", L"LogPixels", L"96");
    EXPECT_EQ(getScreenDpi(), "1") << "only a number value counts";
}

TEST_F(SystemFacts, FirstCallsFromSeveralThreadsAgree) {
    plat::reg::writeDword(plat::reg::Root::CurrentUser, L"Control Panel\\Desktop", L"LogPixels", 120);
    // Sized before the threads start and not resized after, so each thread can write its own
    // element without a lock. The results are read only once all threads are joined.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back(
            [&results, i] { results[i] = getScreenDpi() + "|" + getScreenResolution() + "|" + getOSName(); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "120|1920*1080|10");
}

TEST_F(SystemFacts, FileVersionShowsThreeOfTheFourNumbers) {
    const std::wstring dll = wide(temp.path() / "some.dll");
    EXPECT_EQ(getFileVersion(dll), L"") << "no version information";
    plat::sysinfo::setFileVersion(dll, {7, 2, 6, 1});
    EXPECT_EQ(getFileVersion(dll), L"7.2.6");
    // 65535 is the largest value of a 16-bit version part. The zero in the middle must stay in the
    // text, and the fourth number is dropped.
    plat::sysinfo::setFileVersion(dll, {65535, 0, 65535, 9});
    EXPECT_EQ(getFileVersion(dll), L"65535.0.65535");
    EXPECT_FALSE(getFileVersion(plat::modulePath()).empty()) << "the program carries the build's version";
}

}  // namespace
