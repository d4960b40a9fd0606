// Process snapshots and ending processes over /proc, the adapters' hardware addresses, and the named
// mutex as a lock file held across real processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "WinError.h"
#include "WinProcesses.h"
#include "WinThreads.h"

namespace {

// Lists, opens and ends processes through Win32-style calls, first on a real child and then on an
// injected table, and goes on to adapter enumeration and a named mutex contended by forked
// children. snapshot() turns the toolhelp walk into plain entries and gives an empty vector when
// no snapshot can be made; listed() searches those entries. The injected table, the failure
// switch, the adapter list and the runtime folder outlive a test body, so the fixture's TearDown
// puts them back.
std::vector<plat::processes::Entry> snapshot() {
    std::vector<plat::processes::Entry> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    // The Win32 contract wants dwSize filled in before Process32FirstW, which otherwise fails.
    entry.dwSize = sizeof(entry);
    // The walk yields a pid and a name but no openable flag, so the copies carry a fixed true;
    // compare only pid and exeFile.
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry))
        out.push_back({entry.th32ProcessID, entry.szExeFile, true});
    CloseHandle(snap);
    return out;
}

// Both must match: between fork and exec the child's pid already exists under the test program's
// name.
bool listed(const std::vector<plat::processes::Entry>& entries, DWORD pid, const std::wstring& name) {
    for (const auto& e : entries)
        if (e.pid == pid && e.exeFile == name) return true;
    return false;
}

// Hands back fork's answer as it is, so the caller checks for failure and reaps the child.
// _exit(127) is reached only when execl fails, and keeps the child from carrying on with the
// parent's tests.
pid_t spawnSleeper() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

class Processes : public ::testing::Test {
protected:
    void TearDown() override {
        plat::processes::setTableForTests(std::nullopt);
        plat::processes::setSnapshotFailsForTests(false);
        plat::adapters::setForTests(std::nullopt);
        plat::mutexes::setRuntimeFolderForTests(L"");
    }
};

}  // namespace

TEST_F(Processes, TheSnapshotListsThisUsersProcessesByExecutableName) {
    const pid_t sleeper = spawnSleeper();
    ASSERT_GT(sleeper, 0);
    // The child shows as "sleep" once exec has replaced it.
    std::vector<plat::processes::Entry> entries;
    // The list starts empty, so at least one snapshot is taken; 200 rounds of 10 ms bound the wait
    // at about two seconds of sleeping.
    for (int i = 0; i < 200 && !listed(entries, static_cast<DWORD>(sleeper), L"sleep"); ++i) {
        entries = snapshot();
        if (!listed(entries, static_cast<DWORD>(sleeper), L"sleep")) ::usleep(10000);
    }
    EXPECT_TRUE(listed(entries, static_cast<DWORD>(sleeper), L"sleep"));
    EXPECT_TRUE(listed(entries, GetCurrentProcessId(), L"plat_win_tests"));
    // Pid 1 normally belongs to root, so these checks mean something only for an ordinary user.
    if (::getuid() != 0) {
        for (const auto& e : entries) EXPECT_NE(e.pid, 1u) << "another user's process is not listed";
        EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, 0, 1), nullptr);
    }

    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, 0, static_cast<DWORD>(sleeper));
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(TerminateProcess(process, 0));
    CloseHandle(process);
    int status = 0;
    // Reaps the child as well as fetching its status: the end shows as SIGKILL, and the 0 given to
    // TerminateProcess does not become an exit code.
    ASSERT_EQ(::waitpid(sleeper, &status, 0), sleeper);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(Processes, ATestTableStandsInForProc) {
    plat::processes::setTableForTests(std::vector<plat::processes::Entry>{
        {10, L"CorvoPC", true}, {11, L"corvoweb", false}, {12, L"CorvoWeb", true}});
    // Entry 11 is not openable yet still counts among the three, so a snapshot does not filter on
    // that flag.
    const auto entries = snapshot();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].exeFile, L"corvoweb");
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, 0, 11), nullptr) << "not openable";
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, 0, 99), nullptr) << "not in the table";
    HANDLE p = OpenProcess(PROCESS_ALL_ACCESS, 0, 12);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(TerminateProcess(p, 0));
    CloseHandle(p);
    EXPECT_EQ(plat::processes::terminatedForTests(), std::vector<DWORD>{12});

    // The table is still installed here, so the switch has to win over it.
    plat::processes::setSnapshotFailsForTests(true);
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
}

TEST_F(Processes, AdaptersAskForRoomAndThenListInOrder) {
    plat::adapters::setForTests(
        std::vector<plat::adapters::Adapter>{{"lo", {0, 0, 0, 0, 0, 0}},
                                             {"ib0", {1, 2, 3, 4, 5, 6, 7, 8}},
                                             {"eth0", {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}}});
    // Sixteen bytes cannot hold one record; the call must fail and write the needed size back,
    // which the second call depends on.
    unsigned long size = 16;
    std::vector<unsigned char> small(size);
    EXPECT_EQ(
        GetAdaptersAddresses(0, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(small.data()), &size),
        ERROR_BUFFER_OVERFLOW);
    EXPECT_GE(size, 3 * sizeof(IP_ADAPTER_ADDRESSES));
    // The division rounds down, so one more element covers a remainder; a typed vector also gives
    // the records their alignment.
    std::vector<IP_ADAPTER_ADDRESSES> buffer(size / sizeof(IP_ADAPTER_ADDRESSES) + 1);
    ASSERT_EQ(GetAdaptersAddresses(0, 0, nullptr, buffer.data(), &size), 0u);
    std::vector<std::string> names;
    std::vector<DWORD> lengths;
    for (IP_ADAPTER_ADDRESSES* a = buffer.data(); a != nullptr; a = a->Next) {
        names.push_back(a->AdapterName);
        lengths.push_back(a->PhysicalAddressLength);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"lo", "ib0", "eth0"}));
    EXPECT_EQ(lengths, (std::vector<DWORD>{6, 8, 6}));
    EXPECT_EQ(buffer[2].PhysicalAddress[5], 0xF5);

    plat::adapters::setForTests(std::vector<plat::adapters::Adapter>{});
    EXPECT_EQ(GetAdaptersAddresses(0, 0, nullptr, buffer.data(), &size), ERROR_NO_DATA);
}

TEST_F(Processes, TheNamedMutexIsALockFileHeldAcrossProcesses) {
    testsupport::TempDir dir;
    plat::mutexes::setRuntimeFolderForTests((dir.path() / "run").wstring());
    const wchar_t* name = L"6F1D2C84-93AB-4E57-B0C2-5A7E19D3F6B8";
    // Another process tries the same mutex and exits 1 when it is held, 0 when it got it.
    auto otherProcessFindsItHeld = [&] {
        // The child leaves by _exit without closing its handle, so its hold has to end with the
        // process. A result of 2 means no handle, and -1 that the child did not exit normally.
        const pid_t child = ::fork();
        if (child == 0) {
            HANDLE h = CreateMutexW(nullptr, 0, name);
            ::_exit(h == nullptr ? 2 : (GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(otherProcessFindsItHeld(), 0) << "free at first";
    HANDLE mine = CreateMutexW(nullptr, 0, name);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(otherProcessFindsItHeld(), 1);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "run" / "6F1D2C84-93AB-4E57-B0C2-5A7E19D3F6B8.lock"));
    // The test never creates "run" itself; making the mutex must create it with mode 0700.
    EXPECT_EQ(std::filesystem::status(dir.path() / "run").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    CloseHandle(mine);
    EXPECT_EQ(otherProcessFindsItHeld(), 0) << "closing lets it go";
    EXPECT_EQ(CreateMutexW(nullptr, 0, L"../escape"), nullptr) << "a name never leaves the folder";
}
