// The real program, headless, in temporary data and runtime folders: its lines, a second start that
// brings the running copy's window back and exits, quitting on SIGTERM, and a start that loads
// neither the browser nor the decoders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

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
    Program start(const std::vector<std::string>& args) {
        int pipeFds[2];
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        const std::string program = std::string(CORVO_BINARY_DIR) + "/bin/CorvoPC";
        const std::string home = root.path().string();
        Program p;
        p.pid = ::fork();
        if (p.pid == 0) {
            ::dup2(pipeFds[1], 1);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
            ::unsetenv("DISPLAY");
            // Under ThreadSanitizer the program's fontconfig (not instrumented) is left out.
            const char* tsan = std::getenv("TSAN_OPTIONS");
            const std::string tsanOptions = std::string(tsan ? tsan : "") +
                                            ":suppressions=" + CORVO_SOURCE_DIR +
                                            "/shell/tests/fontconfig.tsan.supp";
            ::setenv("TSAN_OPTIONS", tsanOptions.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        p.out = pipeFds[0];
        return p;
    }
    testsupport::TempDir root;
};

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
    ::close(first.out);
    ::close(second.out);
}
