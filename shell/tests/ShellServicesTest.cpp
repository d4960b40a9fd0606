// Start-up's services: which processes are ended, the hardware address, the date and crash-prefix
// texts, the tray command line, the interface scale and the running copy's socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "CVThreadPool.h"
#include "InstanceChannel.h"
#include "ShellScale.h"
#include "ShellServices.h"
#include "TempDir.h"
#include "WinMessages.h"
#include "WinProcesses.h"
#include "WinUtf.h"

namespace {

// Runs the start-up helpers against scripted tables instead of the machine's own processes and
// network adapters. The fixture installs a process table before each test, the cases then call the
// counting and ending functions and compare the ids recorded as ended, and the adapter case swaps
// in its own lists. Those tables and the snapshot failure switch are shared by the whole test
// program, so TearDown has to clear them all. The text and scale tests need no fixture, as their
// inputs are passed in directly. The last test uses a real socket in a temporary folder, with a
// second thread playing the second start.
class StartupServices : public ::testing::Test {
protected:
    void SetUp() override {
        // An entry is an id, a name and whether the process can be opened. The names differ in
        // case, and 300 has one letter more than the helper's name, so a prefix match would show
        // up as a wrong count.
        plat::processes::setTableForTests(std::vector<plat::processes::Entry>{{100, L"CorvoPC", true},
                                                                              {101, L"corvopc", true},
                                                                              {102, L"CorvoPC", true},
                                                                              {200, L"CorvoWeb", true},
                                                                              {201, L"COrvoWEB", false},
                                                                              {202, L"corvoweb", true},
                                                                              {300, L"CorvoWebX", true}});
    }
    void TearDown() override {
        plat::processes::setTableForTests(std::nullopt);
        plat::processes::setSnapshotFailsForTests(false);
        plat::adapters::setForTests(std::nullopt);
    }
};

}  // namespace

TEST_F(StartupServices, HelpersAreEndedIgnoringCaseAndCountedEvenWhenTheyCannotBeOpened) {
    // Ids 200, 201 and 202 match; 300 does not, because the whole name is compared.
    EXPECT_EQ(terminateProcesses(L"CorvoWeb", false), 3);
    EXPECT_TRUE(plat::processes::terminatedForTests().empty()) << "counting ends nothing";
    EXPECT_EQ(terminateProcesses(L"CorvoWeb", true), 3);
    // 201 is counted above but is missing here, since its entry says it cannot be opened.
    EXPECT_EQ(plat::processes::terminatedForTests(), (std::vector<DWORD>{200, 202}));
}

TEST_F(StartupServices, OtherInstancesAreEndedByExactNameNeverThisOne) {
    struct Case {
        DWORD own;
        std::vector<DWORD> ended;
    };
    // 101 is spared in each case because its name differs in case. 999 is not in the table, so
    // both exact matches are ended.
    for (const Case& c : {Case{100, {102}}, Case{102, {100}}, Case{999, {100, 102}}}) {
        // A fresh table for each case, as c.ended lists only the ids that case ends.
        SetUp();
        EXPECT_EQ(terminateOtherInstances(L"CorvoPC", c.own), 0);
        EXPECT_EQ(plat::processes::terminatedForTests(), c.ended) << c.own;
    }
    plat::processes::setSnapshotFailsForTests(true);
    // This puts the table back but leaves the failure switch on. Own id 1 matches no entry, so
    // only the failed snapshot keeps 100 and 102 running.
    SetUp();
    EXPECT_EQ(terminateOtherInstances(L"CorvoPC", 1), 0);
    EXPECT_EQ(terminateProcesses(L"CorvoWeb", true), 0);
    EXPECT_TRUE(plat::processes::terminatedForTests().empty());
}

TEST_F(StartupServices, TheHardwareAddressIsTheFirstSixByteOne) {
    using Adapters = std::vector<plat::adapters::Adapter>;
    struct Case {
        const char* label;
        Adapters adapters;
        bool found;
        // On failure this is the text the caller passed in, which must stay untouched.
        std::wstring mac;
    };
    Adapters many;  // more than the first 376-byte buffer holds
    // Twenty four-byte addresses come first, so the wanted one is found only if the list is read
    // to its end.
    for (int i = 0; i < 20; ++i) many.push_back({"if" + std::to_string(i), {1, 2, 3, 4}});
    many.push_back({"late", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}});
    const Case cases[] = {
        {"none", {}, false, L"kept"},
        {"no six-byte address", {{"ib0", {1, 2, 3, 4, 5, 6, 7, 8}}, {"tun0", {}}}, false, L"kept"},
        {"eight bytes first",
         {{"ib0", {1, 2, 3, 4, 5, 6, 7, 8}}, {"eth0", {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}}},
         true,
         L"A0-B1-C2-D3-E4-F5"},
        {"past a short first buffer", many, true, L"0A-1B-2C-3D-4E-5F"},
    };
    for (const Case& c : cases) {
        plat::adapters::setForTests(c.adapters);
        std::wstring mac = L"kept";
        EXPECT_EQ(getMacAddress(mac), c.found) << c.label;
        EXPECT_EQ(mac, c.mac) << c.label;
    }
}

TEST(StartupTexts, DateAndCrashPrefix) {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so 10 is November. The seconds stay 0 and
    // appear as "00" in the prefix.
    t.tm_year = 2017 - 1900;
    t.tm_mon = 10;
    t.tm_mday = 15;
    t.tm_hour = 9;
    t.tm_min = 30;
    // The empty third argument keeps its separators, hence the double underscore.
    EXPECT_EQ(dumpDirPrefixText(L"CorvoPC", L"7.2.6", L"", t), L"CorvoPC_7.2.6__2017_11_15_09_30_00_");
    EXPECT_EQ(localDateText(t), L"20171115");
    t.tm_mon = 0;
    t.tm_mday = 5;
    EXPECT_EQ(localDateText(t), L"201715") << "no zero padding";
    t.tm_mon = 10;
    EXPECT_EQ(localDateText(t), L"2017115");
}

TEST(StartupTexts, OnlyExactlyTrayStartsInTheTray) {
    struct Case {
        std::vector<const char*> args;
        bool tray;
    };
    // The count must be exactly two and the second argument must match to the letter: a space,
    // another case or a further argument all refuse.
    const Case cases[] = {{{"CorvoPC", "--tray"}, true},         {{"CorvoPC"}, false},
                          {{"CorvoPC", " --tray"}, false},       {{"CorvoPC", "--tray "}, false},
                          {{"CorvoPC", "--tray", "--x"}, false}, {{"CorvoPC", "--TRAY"}, false}};
    for (const Case& c : cases)
        EXPECT_EQ(isTrayCommandLine(static_cast<int>(c.args.size()), c.args.data()), c.tray) << c.args.size();
}

TEST(StartupTexts, ScaleFollowsWholeMultiplesOf96Dpi) {
    // Whole division by 96: 191 / 96 gives 1 and 287 / 96 gives 2, so 120 and 144 stay unscaled.
    const std::pair<int, float> cases[] = {{96, 1.0f},  {120, 1.0f}, {144, 1.0f},
                                           {191, 1.0f}, {192, 2.0f}, {287, 2.0f}};
    for (auto [dpi, scale] : cases) EXPECT_EQ(scaleForDpi(dpi), scale) << dpi;
}

// A second start reaches the running copy through its socket in the runtime folder whatever the folder's
// length: a path past what a socket address holds is reached through the folder's descriptor.
TEST(InstanceChannelTest, ARunningCopyIsReachedInARuntimeFolderOfAnyLength) {
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    testsupport::TempDir temp;
    // The second path is over 400 characters, while a Unix socket address holds about a hundred.
    // It is split into two names because file systems commonly limit one name to 255 bytes.
    for (const std::filesystem::path& folder :
         {temp.path() / "run", temp.path() / std::string(200, 'r') / std::string(200, 'u')}) {
        SCOPED_TRACE(folder.string().size());
        std::filesystem::create_directories(folder);
        const std::wstring wide = plat::utf8ToWide(folder.string());
        int restored = 0;
        InstanceChannel channel;
        // The handler's result is true on each call, so the count checked below is what shows that
        // it ran once.
        ASSERT_TRUE(channel.listen(wide, [&] { return ++restored > 0; }));
        // The ask waits for its answer, so it gets a thread of its own and leaves this one free to
        // pump messages.
        std::future<bool> asked = std::async(
            std::launch::async, [&] { return InstanceChannel::askRestore(wide, std::chrono::seconds(5)); });
        // The zero wait only polls. Ten seconds outlast the ask's own five, so an unanswered ask
        // ends as a failed check.
        EXPECT_TRUE(plat::messages::pumpUntil(
            [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(10)));
        EXPECT_TRUE(asked.get());
        EXPECT_EQ(restored, 1);
        EXPECT_TRUE(std::filesystem::exists(folder / "CorvoPC.sock"));
        channel.stop();
        EXPECT_FALSE(std::filesystem::exists(folder / "CorvoPC.sock"));
    }
}
