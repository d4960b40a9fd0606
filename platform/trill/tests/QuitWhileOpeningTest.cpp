// The client quitting while songs open: the process ends under the engine's session threads, which
// must find nothing of the process-wide state torn down (the decoder libraries, the names said once).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "EngineHarness.h"
#include "TestPaths.h"

namespace {

struct Ending {
    int status = -1;  // -1: it did not end in time
    std::string said;
};

Ending quitWhileOpening(const std::string& first, const std::string& second) {
    const std::string program = corvo::testpaths::binaryPath(TRILL_EXIT_WHILE_OPENING_REL);
    int err[2];
    if (::pipe(err) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], 2);
        // The engine is never released, as in the client: that is no leak to report.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        ::execl(program.c_str(), program.c_str(), kCodecpack.c_str(), first.c_str(), second.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    Ending ending;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = true;
    for (;;) {
        pollfd p{err[0], POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(child, SIGKILL);
            ended = false;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(err[0], buffer, sizeof buffer);
        if (n <= 0) break;
        ending.said.append(buffer, static_cast<size_t>(n));
    }
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (ended) ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ending;
}

TEST(QuitWhileOpening, TwentyQuitsDuringASongsStartEndCleanly) {
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const Ending r = quitWhileOpening(media("tone.mp3"), media("sweep.mp3"));
        EXPECT_EQ(r.status, 0) << r.said.substr(0, 4000);
        EXPECT_EQ(r.said.find("Sanitizer"), std::string::npos) << r.said.substr(0, 4000);
    }
}

}  // namespace
