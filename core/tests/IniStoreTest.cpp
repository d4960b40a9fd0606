// Tests of the ini store on real files: defaults, letter case, refused texts, file rights, writers in
// several threads and processes, and saves that fail. Damaged files: IniStoreDamageTest.cpp.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "CVAccountRecord.h"
#include "CVConstants.h"
#include "IniStore.h"
#include "SettingsFixture.h"
#include "TestPaths.h"
#include "WinUtf.h"

namespace {

using IniStoreTest = SettingsTest;

TEST_F(IniStoreTest, ReadsDefaultsUntilTheFirstWriteCreatesTheFile) {
    EXPECT_EQ(IniStore::getInfoString(USER_ID, "none"), "none");
    EXPECT_EQ(IniStore::getSettingInt("environment", "gatuhttp", 7), 7);
    EXPECT_EQ(getProgramSetting("environment", "webhost", "product"), "product");
    EXPECT_FALSE(std::filesystem::exists(getInfoIniPath()));

    IniStore::setInfoString(USER_ID, "42");
    EXPECT_EQ(IniStore::getInfoString(USER_ID, ""), "42");
    const std::string text = slurp(plat::wideToUtf8(getInfoIniPath()));
    EXPECT_NE(text.find("[corvo]"), std::string::npos);
    EXPECT_NE(text.find("USER_ID = 42"), std::string::npos);
}

TEST_F(IniStoreTest, KeysIgnoreLetterCase) {
    IniStore::setSettingString("Environment", "WebHost", "test");
    EXPECT_EQ(getProgramSetting("environment", "webhost", "product"), "test");
}

TEST_F(IniStoreTest, IntegersThatAreNotWholeNumbersReadAsTheDefault) {
    const std::pair<const char*, int32_t> cases[] = {
        {"12", 12},
        {"-3", -3},
        {"abc", 99},
        {"12abc", 99},
        {"", 99},
        {"0x10", 99},
        {"2147483647", INT32_MAX},
        {"2147483648", 99},
        {"-2147483648", INT32_MIN},
    };
    for (const auto& [text, want] : cases) {
        IniStore::setInfoString("number", text);  // section "corvo"
        EXPECT_EQ(IniStore::getInfoInt("corvo", "number", 99), want) << text;
    }
}

TEST_F(IniStoreTest, DeletingAMissingKeyLeavesTheFileAsItWas) {
    IniStore::setAppString("http://a/1.png", "x1");
    ASSERT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(10)));
    const std::string before = slurp(plat::wideToUtf8(getAppIniPath()));
    IniStore::deleteAppKey("http://missing");
    ASSERT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(10)));
    EXPECT_EQ(slurp(plat::wideToUtf8(getAppIniPath())), before);
    IniStore::deleteAppKey("http://a/1.png");
    EXPECT_EQ(IniStore::getAppString("http://a/1.png", "gone"), "gone");
}

TEST_F(IniStoreTest, SignOutWritesEmptyValuesAndKeepsTheKeys) {
    auto& account = CVAccountRecord::GetInstance();
    account.setUserId("u1");
    account.setAuthToken("t1");
    EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, ""), "t1");
    account.setUserId("");
    account.setAuthToken("");
    EXPECT_EQ(IniStore::getInfoString(USER_ID, "missing"), "");
    EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, "missing"), "");
}

TEST_F(IniStoreTest, FilesHoldingTokensAreReadableByTheUserAlone) {
    CVAccountRecord::saveAuthToken("secret");
    struct stat st {};
    ASSERT_EQ(::stat(plat::wideToUtf8(getInfoIniPath()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Start-up stores values the file already holds: those writes leave the file alone (no new file, no
// flush), unless it is not yet the user's alone.
TEST_F(IniStoreTest, AWriteThatChangesNothingLeavesTheFileAlone) {
    const std::string path = plat::wideToUtf8(getInfoIniPath());
    auto inode = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    IniStore::setInfoString(USER_ID, "42");
    const ino_t first = inode();
    ASSERT_NE(first, ino_t{0});
    IniStore::setInfoString(USER_ID, "42");
    EXPECT_EQ(inode(), first) << "same value: not saved again";
    IniStore::setInfoString(USER_ID, "43");
    EXPECT_NE(inode(), first) << "a new value is saved";
    EXPECT_EQ(IniStore::getInfoString(USER_ID, ""), "43");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const ino_t open = inode();
    IniStore::setInfoString(USER_ID, "43");
    EXPECT_NE(inode(), open) << "a file others can read is saved again, the user's alone";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniStoreTest, ConcurrentWritersToOneFileLoseNothing) {
    constexpr int kThreads = 4, kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int k = 0; k < kKeys; ++k)
                IniStore::setSettingInt("stress", "t" + std::to_string(t) + "k" + std::to_string(k), k);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(
                IniStore::getSettingInt("stress", "t" + std::to_string(t) + "k" + std::to_string(k), -1), k);
    // No temporary file is left beside the ini files.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(getSettingIniPath()).parent_path()))
        EXPECT_EQ(entry.path().string().find(".ini."), std::string::npos) << entry.path();
}

TEST_F(IniStoreTest, TextsWithLineBreaksOrNulAreRefusedAndForgeNothing) {
    IniStore::setInfoString(USER_AUTH_TOKEN, "real");
    IniStore::setInfoString(USER_ID, "before");
    const std::string forged[] = {
        "alice\n[corvo]\nUSER_AUTH_TOKEN = forged",
        "alice\r\n[corvo]\r\nUSER_AUTH_TOKEN = forged",
        "alice\r[corvo]\rUSER_AUTH_TOKEN = forged",
        std::string("alice\0USER_AUTH_TOKEN = forged", 30),
    };
    for (const std::string& text : forged) {
        SCOPED_TRACE(::testing::PrintToString(text));
        IniStore::setInfoString(USER_ID, text);
        EXPECT_EQ(IniStore::getInfoString(USER_ID, ""), "before");
        IniStore::setInfoString(text, "1");  // as a key: the image-cache index keys are URLs
        EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, ""), "real");
        EXPECT_EQ(IniStore::getInfoString("alice", "none"), "none");
    }
    EXPECT_TRUE(plat::debug::capturedContains("USER_ID"));
    EXPECT_FALSE(plat::debug::capturedContains("forged"));  // the refused text itself is never logged
}

// A key is read back up to its "=" and without its blanks, and a line starting with "[", ";" or "#" is a
// section or a comment: such keys are refused and the file is left exactly as it was.
TEST_F(IniStoreTest, KeysThatWouldNotReadBackAsThemselvesAreRefused) {
    const auto bytesOf = [](const std::wstring& file) {
        std::ifstream in(std::filesystem::path(plat::wideToUtf8(file)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    IniStore::setInfoString(USER_ID, "42");
    IniStore::setSettingString("environment", "gatu", "release");
    IniStore::setAppString("http%3A%2F%2Fhost%2Fa.jpg", "/tmp/a.jpg");
    ASSERT_TRUE(IniStore::waitForAppWrites(
        std::chrono::seconds(10)));  // the picture index is saved by its writer thread
    const std::string info = bytesOf(getInfoIniPath()), setting = bytesOf(getSettingIniPath()),
                      app = bytesOf(getAppIniPath());
    const std::string keys[] = {"USER_ID=1337", "A=B",      "[x",        "[corvo]", ";x",
                                "#x",           " USER_ID", "USER_ID\t", ""};
    for (const std::string& key : keys) {
        SCOPED_TRACE(::testing::PrintToString(key));
        IniStore::setInfoString(key, "5;1,2");
        IniStore::setInfoInt("Setting", key, 7);
        IniStore::setSettingString("environment", key, "x");
        IniStore::setSettingInt("environment", key, 8);
        IniStore::setAppString(key, "/tmp/b.jpg");
        ASSERT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(10)));
        EXPECT_EQ(bytesOf(getInfoIniPath()), info);
        EXPECT_EQ(bytesOf(getSettingIniPath()), setting);
        EXPECT_EQ(bytesOf(getAppIniPath()), app);
    }
    EXPECT_EQ(IniStore::getInfoString(USER_ID, ""), "42");
    EXPECT_TRUE(plat::debug::capturedContains("refused to store a key"));
    EXPECT_FALSE(plat::debug::capturedContains("1337"));
    // Keys with these characters inside, not at the start, read back as they are.
    IniStore::setInfoString("a[b;c#d", "kept");
    EXPECT_EQ(IniStore::getInfoString("a[b;c#d", ""), "kept");
}

TEST_F(IniStoreTest, TempFilesLeftByAnInterruptedSaveAreRemovedOnTheNextUse) {
    // What a crash during a save leaves, as found by the next run's first use of the file.
    const std::filesystem::path folder = std::filesystem::path(getSettingIniPath()).parent_path();
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "corvo_setting.ini") << "[Setting]\nLOCAL_TIME = 2024-03-09\n";
    const std::filesystem::path left[] = {folder / "corvo_setting.ini.Ab3xY9",
                                          folder / "corvo_setting.ini.000000"};
    for (const auto& temp : left) std::ofstream(temp) << "[Setting]\nLOCAL_TI";  // cut short
    const std::filesystem::path others[] = {folder / "corvo_setting.ini.bak",
                                            folder / "corvo_setting.ini.Ab3xY",
                                            folder / "corvo_info.ini.Zz9Qq1", folder / "notes.txt"};
    for (const auto& other : others) std::ofstream(other) << "kept";

    EXPECT_EQ(IniStore::getSettingString("Setting", "LOCAL_TIME", ""), "2024-03-09");
    for (const auto& temp : left) EXPECT_FALSE(std::filesystem::exists(temp)) << temp;
    for (const auto& other : others) EXPECT_TRUE(std::filesystem::exists(other)) << other;
}

TEST_F(IniStoreTest, WritersInTwoProcessesLoseNothing) {
    constexpr int kKeys = 300;
    const std::string folder = (dir.path() / "appdata").string();
    const std::string writer = corvo::testpaths::binaryPath(INI_WRITER_PATH_REL);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        const std::string prefix = w == 0 ? "first" : "second";
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            execl(writer.c_str(), writer.c_str(), folder.c_str(), prefix.c_str(),
                  std::to_string(kKeys).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    int present = 0;
    for (const char* prefix : {"first", "second"})
        for (int i = 0; i < kKeys; ++i)
            present += IniStore::getSettingInt("shared", prefix + std::to_string(i), -1) == i;
    EXPECT_EQ(present, 2 * kKeys);
}

}  // namespace

namespace {

TEST_F(IniStoreTest, RemovingTheAppFile) {
    IniStore::setAppString("http://a/1.png", "x1");
    ASSERT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(10)));
    ASSERT_TRUE(std::filesystem::exists(getAppIniPath()));
    EXPECT_TRUE(IniStore::removeAppFile());
    EXPECT_FALSE(std::filesystem::exists(getAppIniPath()));
    EXPECT_TRUE(IniStore::removeAppFile()) << "no file is nothing to remove";

    std::filesystem::create_directories(getAppIniPath());
    std::string error;
    EXPECT_FALSE(IniStore::removeAppFile(&error)) << "a folder in its place cannot be removed as a file";
    EXPECT_FALSE(error.empty());
    std::filesystem::remove(getAppIniPath());
}

// The removal takes the file's turn: a writer's save is never cut in half, and every save after the
// removal starts from an empty file.
TEST_F(IniStoreTest, RemovingTheAppFileWhileAnotherThreadWrites) {
    IniStore::setAppString("k0", "v0");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            IniStore::setAppString("k" + std::to_string(i % 7), "v" + std::to_string(i));
    });
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(IniStore::removeAppFile());
    stop = true;
    writer.join();
    ASSERT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(10)));
    for (int k = 0; k < 7; ++k) {
        const std::string value = IniStore::getAppString("k" + std::to_string(k), "none");
        EXPECT_TRUE(value == "none" || value[0] == 'v') << value;
    }
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(getAppIniPath()).parent_path()))
        EXPECT_EQ(entry.path().string().find(".ini."), std::string::npos) << entry.path();
}

}  // namespace

namespace {

// corvo.ini gains an entry for every new picture; its writes must not hold up their caller (the main
// thread) while the file is busy, as when another process of the client saves it.
TEST_F(IniStoreTest, AppWritesReturnAtOnceAndAreSavedInOrder) {
    IniStore::setAppString("warm", "1");
    ASSERT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(10)));
    const std::string iniPath = plat::wideToUtf8(getAppIniPath());
    const std::string lockFile = std::filesystem::path(iniPath).replace_extension(".lock").string();
    const int other = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);  // another process's turn at the file

    auto writes = std::async(std::launch::async, [] {
        for (int i = 0; i < 200; ++i)
            IniStore::setAppString("http://img/" + std::to_string(i), "v" + std::to_string(i));
        IniStore::setAppString("k", "1");
        IniStore::setAppString("K", "2");  // keys ignore letter case
        IniStore::deleteAppKey("k");
        IniStore::setAppString("k", "3");
        IniStore::setAppString("gone", "1");
        IniStore::deleteAppKey("gone");
    });
    const bool returned = writes.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the writes waited for the file's turn";
    if (returned) {
        // Read back at once, before anything could be saved.
        EXPECT_EQ(IniStore::getAppString("http://img/7", ""), "v7");
        EXPECT_EQ(IniStore::getAppString("K", ""), "3");
        EXPECT_EQ(IniStore::getAppString("gone", "none"), "none");
    }
    ::flock(other, LOCK_UN);
    ::close(other);
    writes.wait();

    ASSERT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(10)));
    const std::string text = slurp(iniPath);
    for (int i = 0; i < 200; ++i)
        EXPECT_NE(text.find("http://img/" + std::to_string(i) + " = v" + std::to_string(i) + "\n"),
                  std::string::npos)
            << i;
    EXPECT_NE(text.find("k = 3\n"), std::string::npos) << text.substr(0, 200);
    EXPECT_EQ(text.find("gone"), std::string::npos);
    EXPECT_EQ(IniStore::getAppString("k", ""), "3");
}

}  // namespace

namespace {

// A copy of the client stopped in the middle of a save (by SIGSTOP, in a debugger) holds the file's turn
// for as long as it stays stopped. This process still reads at once, and changes the file once the
// bound has passed, keeping what the file holds.
TEST_F(IniStoreTest, FilesHeldByAStoppedProcessHangNobody) {
    IniStore::setSettingString("Setting", "LOCAL_TIME", "2024-03-09");
    IniStore::setSettingInt("Setting", "volume", 40);
    IniStore::setInfoString(USER_ID, "42");
    IniStore::setAppString("http://a/1.png", "x1");
    ASSERT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(10)));
    std::vector<int> held;
    for (const std::wstring& file : {getSettingIniPath(), getInfoIniPath(), getAppIniPath()}) {
        const std::string lockFile =
            std::filesystem::path(plat::wideToUtf8(file)).replace_extension(".lock").string();
        held.push_back(::open(lockFile.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(held.back(), 0) << lockFile;
        ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
    }
    const std::string settingFile = plat::wideToUtf8(getSettingIniPath());
    const std::string appFile = plat::wideToUtf8(getAppIniPath());

    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        // Reads run with a bound far past the test's patience: a read that waited would show as hung.
        milliseconds turnWait;
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"a setting is read", milliseconds(600000),
         [] { return IniStore::getSettingString("Setting", "LOCAL_TIME", "") == "2024-03-09"; }},
        {"user information is read", milliseconds(600000),
         [] { return IniStore::getInfoString(USER_ID, "") == "42"; }},
        {"a setting is written beside the others", milliseconds(200),
         [&] {
             IniStore::setSettingString("Setting", "LOCAL_TIME", "2024-03-10");
             const std::string text = slurp(settingFile);
             return text.find("LOCAL_TIME = 2024-03-10") != std::string::npos &&
                    text.find("volume = 40") != std::string::npos;
         }},
        {"a picture's entry is saved", milliseconds(200),
         [&] {
             IniStore::setAppString("http://a/2.png", "x2");
             return IniStore::waitForAppWrites(std::chrono::seconds(10)) &&
                    slurp(appFile).find("http://a/2.png = x2") != std::string::npos;
         }},
        {"the picture index is removed", milliseconds(200),
         [&] { return IniStore::removeAppFile() && !std::filesystem::exists(appFile); }},
    };
    for (const Case& c : cases) {
        const milliseconds previous = IniStore::setTurnWaitForTests(c.turnWait);
        auto done = std::async(std::launch::async, c.run);
        const bool inTime = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Let a hung call go, so that the test reports it instead of hanging with it.
        if (!inTime)
            for (int fd : held) ::flock(fd, LOCK_UN);
        EXPECT_TRUE(inTime) << c.what << ": hung on the other process's turn";
        EXPECT_TRUE(done.get()) << c.what;
        IniStore::setTurnWaitForTests(previous);
        if (!inTime) break;
    }
    for (int fd : held) ::close(fd);
}

}  // namespace

namespace {

// A save that fails loses the change: the log says so, with the file and the reason (made real, so that
// even a root user cannot write: a file where its folder should be), for the settings written at once and
// for corvo.ini's writes saved behind. (A folder where the file should be is damage: it is moved aside.)
TEST_F(IniStoreTest, ASaveThatFailsIsLoggedWithTheFileAndTheReason) {
    const std::filesystem::path data = std::filesystem::path(getAppDataFolder());
    const struct {
        const char* name;
        std::function<void()> damage;
        const char* told;
    } cases[] = {
        {"a file in the folder's place", [&] { std::ofstream(data, std::ios::binary) << "not a folder"; },
         "no file can be made beside it: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data.parent_path());
        c.damage();
        plat::debug::startCapture();
        IniStore::setSettingString("quit_section", "quit_model", "1");
        IniStore::setAppString("http://a/1.png", "x1");
        ASSERT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(10)));
        for (const std::wstring& file : {getSettingIniPath(), getAppIniPath()}) {
            const std::string line = "IniStore: " + plat::wideToUtf8(file) + " could not be saved (";
            EXPECT_TRUE(plat::debug::capturedContains(line + c.told + "); the change is lost"))
                << line << "\n"
                << ::testing::PrintToString(plat::debug::captured());
        }
    }
    std::filesystem::remove_all(data);
}

}  // namespace

namespace {

// corvo.ini's writer thread may still be saving when the process ends: nothing it reaches is torn down
// under it (a sanitizer would end the process with a report, and a freed lock table could crash it).
TEST_F(IniStoreTest, AProcessEndingWhileItsAppWritesAreSavedEndsCleanly) {
    const std::string writer = corvo::testpaths::binaryPath(INI_WRITER_PATH_REL);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const std::string folder = (dir.path() / ("run" + std::to_string(run))).string();
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(err[1], 2);
            execl(writer.c_str(), writer.c_str(), folder.c_str(), "k", "400", "exit-while-saving",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(err[1]);
        // What it says, until it ends; a process that hangs on its way out is a failure too.
        std::string said;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            pollfd p{err[0], POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "did not end";
                ::kill(child, SIGKILL);
                break;
            }
            char buffer[4096];
            const ssize_t n = ::read(err[0], buffer, sizeof buffer);
            if (n <= 0) break;
            said.append(buffer, static_cast<size_t>(n));
        }
        ::close(err[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
        EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
    }
}

}  // namespace
