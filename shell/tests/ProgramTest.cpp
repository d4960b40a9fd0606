// The real program, headless, in temporary data and runtime folders: its lines (all on standard error:
// standard output stays empty), a second start that
// brings the running copy's window back and exits (also when it comes while the first is still
// starting, which it never ends), quitting on SIGTERM, a start that loads neither the browser nor the
// decoders, copies with homes of their own that end only helpers whose program has gone, a data
// folder that cannot be written, and files of the data folder damaged before a start.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TestPaths.h"

namespace {

struct Program {
    pid_t pid = -1;
    int out = -1;
    std::string output;

    // Reads what the program printed until `text` shows or the time is up.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[512];
            const ssize_t n = ::read(out, buffer, sizeof(buffer));
            if (n <= 0) return output.find(text) != std::string::npos;
            output.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // The exit status, or -1 when it did not end in time.
    int waitForExit(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                waitForOutput("\x01", std::chrono::seconds(0));
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > until) return -1;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[512];
                const ssize_t n = ::read(out, buffer, sizeof(buffer));
                if (n > 0) output.append(buffer, static_cast<size_t>(n));
            }
        }
    }
};

class RealProgram : public ::testing::Test {
protected:
    Program start(const std::vector<std::string>& args) { return start(args, root.path()); }
    Program start(const std::vector<std::string>& args, const std::filesystem::path& homeFolder) {
        int pipeFds[2];
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        const std::string program = corvo::testpaths::binaryDir().string() + "/bin/CorvoPC";
        std::filesystem::create_directories(homeFolder / "run");
        std::filesystem::permissions(homeFolder / "run", std::filesystem::perms::owner_all);
        const std::string home = homeFolder.string();
        Program p;
        p.pid = ::fork();
        if (p.pid == 0) {
            // What the program says goes to standard error; anything on standard output lands in a file.
            const int out = ::open((home + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(pipeFds[1], 2);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
            ::unsetenv("DISPLAY");
            // Under ThreadSanitizer the program's fontconfig (not instrumented) is left out.
            const char* tsan = std::getenv("TSAN_OPTIONS");
            const std::string tsanOptions = std::string(tsan ? tsan : "") +
                                            ":suppressions=" + corvo::testpaths::sourceDir().string() +
                                            "/shell/tests/fontconfig.tsan.supp";
            ::setenv("TSAN_OPTIONS", tsanOptions.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            if (!readOnlyFolder.empty() && !mountReadOnly(readOnlyFolder)) ::_exit(kNoReadOnlyMount);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        p.out = pipeFds[0];
        started.push_back(p.pid);
        return p;
    }
    // A test that fails half-way leaves no copy running (or stopped) behind.
    void TearDown() override {
        for (pid_t pid : started)
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0 && ::kill(pid, SIGKILL) == 0)
                ::waitpid(pid, nullptr, 0);
    }
    // The child's exit status when the folder could not be made read-only.
    static constexpr int kNoReadOnlyMount = 125;
    // In the child before the program starts: the folder becomes a read-only mount of a mount namespace
    // of the child's own (a user namespace too when not root), so that writes there fail as on a
    // read-only disk, for root as well. False when the system allows neither.
    static bool mountReadOnly(const std::string& folder) {
        bool own = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0;
        if (!own) {
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
            const auto put = [](const char* file, const std::string& text) {
                const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
                const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
                if (fd >= 0) ::close(fd);
                return done;
            };
            own = put("/proc/self/setgroups", "deny") &&
                  put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                  put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        return own && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }

    testsupport::TempDir root;
    std::vector<pid_t> started;
    // Made read-only for the programs started from here on; empty: none.
    std::string readOnlyFolder;
};

// "<pid>:<start time>" of a process, as a program marks the helpers it starts.
std::string ownerMark(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 21; ++i) fields >> field;
    std::string start;
    fields >> start;
    return std::to_string(pid) + ":" + start;
}

// A long-lived process named CorvoWeb (a copy of sleep), with the owner mark given (none: empty).
struct Helper {
    pid_t pid = -1;
    Helper(const std::filesystem::path& program, const std::string& mark) {
        pid = ::fork();
        if (pid == 0) {
            if (mark.empty())
                ::unsetenv("CORVO_OWNER");
            else
                ::setenv("CORVO_OWNER", mark.c_str(), 1);
            ::execl(program.c_str(), "CorvoWeb", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Helper() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
    // Ended (or exited) within the bound.
    bool endsWithin(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (alive()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Still running: not ended, not exited.
    bool alive() {
        int status = 0;
        if (pid <= 0) return false;
        if (::waitpid(pid, &status, WNOHANG) == 0) return true;
        pid = -1;
        return false;
    }
};

// The process holds the flock of the instance lock file under `run`.
bool holdsInstanceLock(pid_t pid, const std::filesystem::path& run) {
    struct stat st {};
    const std::string file = (run / "6F1D2C84-93AB-4E57-B0C2-5A7E19D3F6B8.lock").string();
    if (::stat(file.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    const std::string owner = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("FLOCK") != std::string::npos && line.find(owner) != std::string::npos &&
            line.find(inode) != std::string::npos)
            return true;
    return false;
}

// A first copy stopped (SIGSTOP) while it holds the instance lock and has not opened its channel yet:
// a start as slow as it can be. False when no try caught it in that stretch.
bool startStoppedBeforeItsChannel(Program& first, const std::function<Program()>& startFirst,
                                  const std::filesystem::path& run) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        first = startFirst();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!holdsInstanceLock(first.pid, run) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(first.pid, SIGSTOP);
        if (holdsInstanceLock(first.pid, run) && !std::filesystem::exists(run / "CorvoPC.sock")) return true;
        ::kill(first.pid, SIGKILL);
        first.waitForExit(std::chrono::seconds(20));
        ::close(first.out);
    }
    return false;
}

}  // namespace

TEST_F(RealProgram, ASecondStartBringsTheFirstBackAndSigtermQuits) {
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    Program first = start({"--tray"});
    ASSERT_TRUE(first.waitForOutput("running without windows until Ctrl+C", std::chrono::seconds(60)))
        << first.output;
    EXPECT_NE(first.output.find("CorvoPC 7.2.6: log in " + (root / "data").string() + "/Corvo/log/log.txt"),
              std::string::npos)
        << first.output;
    // Nothing shows a page or plays a song: neither the browser engine (and WebKit with it) nor the
    // audio engine's FFmpeg is loaded.
    std::ifstream maps("/proc/" + std::to_string(first.pid) + "/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    EXPECT_EQ(mapped.str().find("libcorvo_browser.so"), std::string::npos);
    EXPECT_EQ(mapped.str().find("libwebkit2gtk"), std::string::npos);
    EXPECT_EQ(mapped.str().find("libavcodec"), std::string::npos);

    Program second = start({});
    EXPECT_EQ(second.waitForExit(std::chrono::seconds(60)), 0) << second.output;
    EXPECT_NE(second.output.find("CorvoPC: already running; its window was brought to the front"),
              std::string::npos)
        << second.output;

    ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
    EXPECT_EQ(first.waitForExit(std::chrono::seconds(20)), 0) << first.output;
    EXPECT_NE(first.output.find("CorvoPC: quitting"), std::string::npos);
    std::ifstream log(root / "data" / "Corvo" / "log" / "log.txt", std::ios::binary);
    std::stringstream bytes;
    bytes << log.rdbuf();
    // The log is UTF-16: look for the line's letters every other byte.
    std::string text;
    for (size_t i = 0; i < bytes.str().size(); i += 2) text.push_back(bytes.str()[i]);
    EXPECT_NE(text.find("============Process Start"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root / "run" / "CorvoPC.sock")) << "removed at exit";
    std::ifstream printed(root / "stdout.txt", std::ios::binary);
    std::stringstream stdoutBytes;
    stdoutBytes << printed.rdbuf();
    EXPECT_EQ(stdoutBytes.str(), "") << "nothing on standard output";
    ::close(first.out);
    ::close(second.out);
}

// The first copy is stopped between its lock and its channel; it may also be stopped in the middle of
// saving one of its ini files, whose turns the second start's reads and writes come to before it reaches
// the wait (the test holds those turns in its place: a stopped process is caught inside one by chance).
TEST_F(RealProgram, ASecondStartDuringASlowFirstStartWaitsAndLeavesTheFirstAlive) {
    for (const bool filesHeld : {false, true}) {
        SCOPED_TRACE(filesHeld ? "the stopped copy holds its ini files' turns"
                               : "the stopped copy holds its lock");
        testsupport::TempDir home;
        Program first;
        ASSERT_TRUE(startStoppedBeforeItsChannel(
            first, [&] { return start({"--tray"}, home.path()); }, home.path() / "run"))
            << "the first copy was never caught between its lock and its channel";
        std::vector<int> turns;
        if (filesHeld)
            for (const char* lockFile : {"corvo_setting.lock", "corvo_info.lock", "corvo.lock"}) {
                const std::string path = (home.path() / "data" / "Corvo" / lockFile).string();
                turns.push_back(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
                ASSERT_GE(turns.back(), 0) << path;
                // The stopped copy may hold one itself, caught in the middle of a save: held either way.
                const int locked = ::flock(turns.back(), LOCK_EX | LOCK_NB);
                ASSERT_TRUE(locked == 0 || errno == EWOULDBLOCK) << path;
            }
        Program second = start({}, home.path());
        const bool waiting = second.waitForOutput("waiting for it", std::chrono::seconds(60));
        for (int fd : turns) ::close(fd);
        // The first goes on starting: it opens its channel and the second hands over to it.
        ASSERT_EQ(::kill(first.pid, SIGCONT), 0);
        if (!waiting) ::kill(second.pid, SIGKILL);
        EXPECT_TRUE(waiting) << second.output;
        EXPECT_EQ(second.waitForExit(std::chrono::seconds(60)), waiting ? 0 : 128 + SIGKILL) << second.output;
        EXPECT_NE(second.output.find("CorvoPC: already running; its window was brought to the front"),
                  std::string::npos)
            << second.output;
        EXPECT_TRUE(first.waitForOutput("running without windows until Ctrl+C", std::chrono::seconds(60)))
            << first.output;
        EXPECT_EQ(first.waitForExit(std::chrono::seconds(0)), -1) << "still running";

        ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
        EXPECT_EQ(first.waitForExit(std::chrono::seconds(20)), 0) << first.output;
        ::close(first.out);
        ::close(second.out);
    }
}

TEST_F(RealProgram, ASecondStartTakesOverOnceTheLockHolderHasGone) {
    Program first;
    ASSERT_TRUE(startStoppedBeforeItsChannel(
        first, [&] { return start({"--tray"}); }, root / "run"));
    Program second = start({"--tray"});
    ASSERT_TRUE(second.waitForOutput("waiting for it", std::chrono::seconds(60))) << second.output;
    // The first dies (as in a crash): its lock goes with it, and the waiting start runs on its own.
    ASSERT_EQ(::kill(first.pid, SIGKILL), 0);
    first.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(second.waitForOutput("running without windows until Ctrl+C", std::chrono::seconds(60)))
        << second.output;
    ASSERT_EQ(::kill(second.pid, SIGTERM), 0);
    EXPECT_EQ(second.waitForExit(std::chrono::seconds(20)), 0) << second.output;
    ::close(first.out);
    ::close(second.out);
}

TEST_F(RealProgram, CopiesWithHomesOfTheirOwnEndOnlyHelpersWhoseProgramHasGone) {
    const std::filesystem::path helperProgram = root / "bin" / "CorvoWeb";
    std::filesystem::create_directories(root / "bin");
    std::filesystem::copy_file("/bin/sleep", helperProgram);
    // A program that has gone: a child already reaped.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    const std::string goneMark = ownerMark(gone);
    ::waitpid(gone, nullptr, 0);
    Helper stale(helperProgram, goneMark);
    Helper byHand(helperProgram, "");
    Helper ofTheTest(helperProgram, ownerMark(::getpid()));

    Program one = start({"--tray"}, root / "one");
    Program two = start({"--tray"}, root / "two");
    Helper ofOne(helperProgram, ownerMark(one.pid));
    Helper ofTwo(helperProgram, ownerMark(two.pid));
    ASSERT_TRUE(one.waitForOutput("running without windows until Ctrl+C", std::chrono::seconds(60)))
        << one.output;
    ASSERT_TRUE(two.waitForOutput("running without windows until Ctrl+C", std::chrono::seconds(60)))
        << two.output;

    EXPECT_TRUE(ofOne.alive()) << "the other copy's helper";
    EXPECT_TRUE(ofTwo.alive());
    EXPECT_TRUE(byHand.alive()) << "no mark: nobody's to end";
    EXPECT_TRUE(ofTheTest.alive()) << "its program runs";
    EXPECT_TRUE(stale.endsWithin(std::chrono::seconds(10))) << "its program has gone";
    EXPECT_EQ(one.waitForExit(std::chrono::seconds(0)), -1);
    EXPECT_EQ(two.waitForExit(std::chrono::seconds(0)), -1);

    for (Program* p : {&one, &two}) {
        ASSERT_EQ(::kill(p->pid, SIGTERM), 0);
        EXPECT_EQ(p->waitForExit(std::chrono::seconds(20)), 0) << p->output;
        ::close(p->out);
    }
}

// A data folder that cannot be written (a read-only disk): the program starts as always, and says on
// standard error that nothing it should keep will be kept.
TEST_F(RealProgram, ADataFolderThatCannotBeWrittenIsToldOnStandardError) {
    const std::filesystem::path data = root / "data";
    std::filesystem::create_directories(data / "Corvo");
    readOnlyFolder = data.string();
    Program program = start({"--tray"});
    const bool up = program.waitForOutput("running without windows until Ctrl+C", std::chrono::seconds(60));
    if (!up && program.waitForExit(std::chrono::seconds(5)) == kNoReadOnlyMount)
        GTEST_SKIP() << "this system lets no test make a read-only mount";
    ASSERT_TRUE(up) << program.output;
    EXPECT_NE(program.output.find("CorvoPC: the data folder " + (data / "Corvo").string() +
                                  " cannot be written (Read-only file system)"),
              std::string::npos)
        << program.output;
    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.waitForExit(std::chrono::seconds(20)), 0) << program.output;
    ::close(program.out);
}

namespace {

// True once the process has a handler of its own for the signal (its start has begun).
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

}  // namespace

// A settings file grown to 50 MB (one huge line): SIGTERM at any point of the start ends the program
// promptly, and the file is left whole, in its place or kept beside.
TEST_F(RealProgram, SigtermDuringAStartWithAHugeSettingsFileEndsItPromptly) {
    const std::filesystem::path folder = root / "data" / "Corvo";
    std::filesystem::create_directories(folder);
    const std::string settings =
        "[Setting]\nLOCAL_TIME = 2026-12-17\n[DownloadSet]\nname_type = 2\n[Huge]\nline = " +
        std::string(50 << 20, 'x') + "\n";
    std::ofstream(folder / "corvo_setting.ini", std::ios::binary) << settings;
    Program p = start({"--tray"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!catches(p.pid, SIGTERM) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(catches(p.pid, SIGTERM)) << "the start never began";
    ASSERT_EQ(::kill(p.pid, SIGTERM), 0);
    const int status = p.waitForExit(std::chrono::seconds(10));
    if (status == -1) ::kill(p.pid, SIGKILL);
    // Ended by the signal during the start, or quit cleanly had the start already reached the loop.
    EXPECT_TRUE(status == 128 + SIGTERM || status == 0) << status << "\n" << p.output;
    // A file far larger than the client writes is kept beside before the start's first save over it.
    uintmax_t size = std::filesystem::file_size(folder / "corvo_setting.ini");
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("corvo_setting.ini.bad-"))
            size = std::max(size, std::filesystem::file_size(entry.path()));
    EXPECT_GE(size, settings.size() - 4) << "nothing of the settings lost";
    ::close(p.out);
}

// Five NUL bytes inside the first line of the settings file, and five over the section line of the
// account file ("[corvo]" becomes "[c" and NULs): one run keeps every setting, the account's keys under
// their section, keeps each damaged file beside, and says so in the log, the settings file's damage too,
// although the settings are read before the log opens.
TEST_F(RealProgram, ARunWithADamagedSettingsFileLosesNoSetting) {
    using namespace std::string_literals;
    const std::filesystem::path folder = root / "data" / "Corvo";
    std::filesystem::create_directories(folder);
    const std::string damaged =
        "[start\0\0\0\0\0up_section]\nstartup_model = 0\n[quit_section]\nquit_model = 1\n"
        "[download_filename_type]\ntype = 2\n[quality_section]\nvoice_quality = h\n"s;
    std::ofstream(folder / "corvo_setting.ini", std::ios::binary) << damaged;
    const std::string damagedInfo = "[c\0\0\0\0\0\nPLAY_MODE = 3\nACCOUNT = 13800000000\n"s;
    std::ofstream(folder / "corvo_info.ini", std::ios::binary) << damagedInfo;
    Program p = start({"--tray"});
    ASSERT_TRUE(p.waitForOutput("running without windows until Ctrl+C", std::chrono::seconds(60)))
        << p.output;
    ASSERT_EQ(::kill(p.pid, SIGTERM), 0);
    EXPECT_EQ(p.waitForExit(std::chrono::seconds(20)), 0) << p.output;
    ::close(p.out);

    std::ifstream in(folder / "corvo_setting.ini", std::ios::binary);
    const std::string now{std::istreambuf_iterator<char>(in), {}};
    for (const char* line :
         {"[startup_section]\nstartup_model = 0\n", "[quit_section]\nquit_model = 1\n",
          "[download_filename_type]\ntype = 2\n", "[quality_section]\nvoice_quality = h\n"})
        EXPECT_NE(now.find(line), std::string::npos) << line << "\n" << now;
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("corvo_setting.ini.bad-"))
            kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream keptIn(kept[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptIn), {}), damaged);
    // The log is UTF-16: its letters are every other byte.
    std::ifstream log(folder / "log" / "log.txt", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(log), {}};
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 2) text.push_back(bytes[i]);
    EXPECT_NE(text.find("corvo_setting.ini could not be read whole"), std::string::npos);
    EXPECT_NE(text.find("kept as " + kept[0].string()), std::string::npos);
    // What the start-up's first read found, before the log opened.
    EXPECT_NE(
        text.find("corvo_setting.ini could not be read whole (a NUL byte in line 1); the keys that could "
                  "be read are used"),
        std::string::npos)
        << text;

    std::ifstream infoIn(folder / "corvo_info.ini", std::ios::binary);
    const std::string info{std::istreambuf_iterator<char>(infoIn), {}};
    const size_t section = info.find("[corvo]\n");
    ASSERT_NE(section, std::string::npos) << info;
    for (const char* line : {"PLAY_MODE = 3\n", "ACCOUNT = 13800000000\n"}) {
        const size_t at = info.find(line, section);
        EXPECT_TRUE(at != std::string::npos && at < info.find('[', section + 1)) << line << "\n" << info;
    }
    EXPECT_NE(
        text.find("corvo_info.ini could not be read whole (a section line that does not close in line 1; "
                  "line 1 read as [corvo]"),
        std::string::npos)
        << text;
}

namespace {

// The text of the program's log (UTF-16: its ASCII letters are every other byte).
std::string logText(const std::filesystem::path& folder) {
    std::ifstream log(folder / "log" / "log.txt", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(log), {}};
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 2) text.push_back(bytes[i]);
    return text;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The "key = value" lines under the section's line in an ini file's text, up to the next section (blank
// lines left out).
std::string sectionOf(const std::string& text, const std::string& name) {
    const size_t at = text.find("[" + name + "]\n");
    if (at == std::string::npos) return "<no [" + name + "]>";
    std::istringstream lines(text.substr(at + name.size() + 3));
    std::string out;
    for (std::string line; std::getline(lines, line) && (line.empty() || line.front() != '[');)
        if (!line.empty()) out += line + "\n";
    return out;
}

std::vector<std::filesystem::path> keptBeside(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().starts_with(path.filename().string() + ".bad-"))
            kept.push_back(entry.path());
    return kept;
}

}  // namespace

// Each file of the data folder damaged as a crash, a failing disk or another program leaves it, met by
// one run of the real program: the account stays signed in (the start signs in with it) and no setting
// is reset (keys under a section line that was wholly overwritten are read under their section), a file that
// cannot be read as one is not taken as no file, and every one is said in the log and kept beside before it
// is written over (a settings file of 100 MB is read no further than the client's bound, and kept whole). The
// log's day stamp and a database the system lets the program only read are said in the log too.
TEST_F(RealProgram, EveryDamagedFileIsToldAndKeptAndLosesNoSetting) {
    using namespace std::string_literals;
    namespace fs = std::filesystem;
    const fs::path folder = root / "data" / "Corvo";
    const fs::path info = folder / "corvo_info.ini", settings = folder / "corvo_setting.ini";
    const std::string music = (root / "chosen-music").string();
    const std::string account = "USER_ID = 10086\nUSER_AUTH_TOKEN = tok-1\nPLAY_MODE = 3\n";
    const std::string chosen = "LOCAL_TIME = 2026-12-17\n[download_filepath]\npath = " + music +
                               "\n[quit_section]\nquit_model = 1\n";
    const auto put = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::vector<std::string> told;  // in the log
        std::vector<fs::path> kept;     // kept beside, once each
        bool account = false;           // the account is read and stays in the file, under [corvo]
        bool settings = false;          // the chosen settings stay under their sections
        bool readOnlyDatabase = false;  // Corvo.db, made by a run before, is a read-only mount
        uintmax_t keptSize = 0;         // of each file kept beside, when not 0
    };
    const std::vector<Case> cases = {
        {"ASCII wholly over [corvo] of the account file",
         [&] { put(info, "Xq7#kzP\n" + account); },
         {"corvo_info.ini could not be read whole (a line that is neither a section nor a key in line 1; "
          "line 1 read as [corvo]",
          "LoginManager::LoginSuccessed:;userid=10086"},
         {info},
         true},
        {"binary bytes wholly over [corvo]",
         [&] {
             put(info,
                 "\x13\x8f"
                 "A7\xe2\x0c\x99\n" +
                     account);
         },
         {"corvo_info.ini could not be read whole (bytes that are not UTF-8 in line 1; line 1 read as "
          "[corvo]",
          "LoginManager::LoginSuccessed:;userid=10086"},
         {info},
         true},
        {"ASCII wholly over [Setting] of the settings file",
         [&] { put(settings, "Kq9#zW%x!\n" + chosen); },
         {"corvo_setting.ini could not be read whole (a line that is neither a section nor a key in line 1; "
          "line 1 read as [Setting]"},
         {settings},
         false,
         true},
        {"binary bytes wholly over [Setting]",
         [&] { put(settings, "\xc3\x28\x01\x9f\x7fZ\x80\xfe\x11\n" + chosen); },
         {"corvo_setting.ini could not be read whole (bytes that are not UTF-8 in line 1; line 1 read as "
          "[Setting]"},
         {settings},
         false,
         true},
        {"a loop of links in the account file's place",
         [&] { fs::create_symlink("corvo_info.ini", info); },
         {"corvo_info.ini could not be read whole (it cannot be opened: Too many levels of symbolic links)"},
         {info}},
        {"a folder in the account file's place",
         [&] { fs::create_directories(info / "inside"); },
         {"corvo_info.ini could not be read whole (it is a folder, not a file)"},
         {info}},
        {"an empty account file",
         [&] { put(info, ""); },
         {"corvo_info.ini could not be read whole (it is empty)"},
         {info}},
        {"a settings file of 100 MB",
         [&] {
             put(settings, "[Setting]\n" + chosen);
             fs::resize_file(settings, uintmax_t{100} << 20);
         },
         {"corvo_setting.ini could not be read whole (it is 104857600 bytes, far more than the client writes "
          "into it; only its first 4194304 bytes are read"},
         {settings},
         false,
         true,
         false,
         uintmax_t{100} << 20},
        {"bytes after the day stamp of the log",
         [&] {
             fs::create_directories(folder / "log");
             put(folder / "log" / "config.ini", "[LogSetting]\ntime = 20240101\n\x89PNG\x01\xff\n");
         },
         {"Log: the day stamp in " + (folder / "log" / "config.ini").string() +
          " could not be read (bytes that are not UTF-8 in line 3)"},
         {}},
        {"a folder in the place of the log's day stamp",
         [&] { fs::create_directories(folder / "log" / "config.ini"); },
         {"Log: the day stamp in " + (folder / "log" / "config.ini").string() +
          " could not be read (it is a folder, not a file)"},
         {}},
        {"a database the system lets the program only read",
         [] {},
         {"Database file can only be read (Read-only file system); nothing the library changes is kept: " +
          (folder / "Corvo.db").string()},
         {},
         false,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "data");
        fs::create_directories(folder);
        readOnlyFolder.clear();
        c.damage();
        if (c.readOnlyDatabase) {
            Program first = start({"--tray"});
            ASSERT_TRUE(first.waitForOutput("running without windows until Ctrl+C", std::chrono::seconds(60)))
                << first.output;
            ::kill(first.pid, SIGTERM);
            EXPECT_EQ(first.waitForExit(std::chrono::seconds(20)), 0) << first.output;
            ::close(first.out);
            fs::remove(folder / "log" / "log.txt");
            readOnlyFolder = (folder / "Corvo.db").string();
        }
        Program p = start({"--tray"});
        const bool up = p.waitForOutput("running without windows until Ctrl+C", std::chrono::seconds(60));
        if (!up && p.waitForExit(std::chrono::seconds(5)) == kNoReadOnlyMount) {
            ::close(p.out);
            std::cerr << c.name << ": left out, this system lets no test make a read-only mount\n";
            continue;
        }
        EXPECT_TRUE(up) << p.output;
        ::kill(p.pid, SIGTERM);
        EXPECT_EQ(p.waitForExit(std::chrono::seconds(20)), 0) << p.output;
        ::close(p.out);

        const std::string log = logText(folder);
        for (const std::string& line : c.told)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        for (const fs::path& file : c.kept) {
            const auto kept = keptBeside(file);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "saved in its place: " << file;
            EXPECT_EQ(kept.size(), 1u) << file;
            if (kept.size() != 1) continue;
            EXPECT_NE(log.find("kept as " + kept[0].string()), std::string::npos) << log;
            if (c.keptSize != 0) {
                EXPECT_EQ(fs::file_size(kept[0]), c.keptSize) << "kept whole";
            }
        }
        if (c.account) {
            const std::string corvo = sectionOf(fileText(info), "corvo");
            for (const char* line : {"USER_ID = 10086\n", "USER_AUTH_TOKEN = tok-1\n", "PLAY_MODE = 3\n"})
                EXPECT_NE(corvo.find(line), std::string::npos) << line << "\n" << fileText(info);
        }
        if (c.settings) {
            const std::string text = fileText(settings);
            EXPECT_EQ(sectionOf(text, "download_filepath"), "path = " + music + "\n") << text.substr(0, 2000);
            EXPECT_EQ(sectionOf(text, "quit_section"), "quit_model = 1\n") << text.substr(0, 2000);
        }
    }
}
