// Start-up of the client, headless, with a warm data folder: from starting the process to its
// "process entry message loop" debugger line (CORVO_DEBUG_OUTPUT=1 writes it to stderr), then quit with
// SIGTERM. The reference starts the toolkit, builds the same main.xml in a plain window, shows it and
// writes the same line. Each side runs once untimed first; then the two start in turn, 20 times each,
// and their medians are compared (started in two blocks, a busy spell of the host would fall on one
// side only).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace {

using Clock = std::chrono::steady_clock;

testsupport::TempDir& home() {
    static testsupport::TempDir dir;
    return dir;
}

// Starts the program, waits for the line, ends it with SIGTERM; the seconds to the line, or -1.
double startOnce(const std::vector<std::string>& command) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return -1;
    const std::string root = home().path().string();
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        ::setenv("CORVO_DEBUG_OUTPUT", "1", 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv;
        for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    std::string seen;
    double seconds = -1;
    const auto until = start + std::chrono::seconds(60);
    while (Clock::now() < until) {
        pollfd p{err[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(err[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
        if (seen.find("process entry message loop") != std::string::npos) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
    }
    ::kill(pid, SIGTERM);
    // Drain what it still writes so it never blocks on a full pipe while quitting.
    for (;;) {
        char buffer[4096];
        pollfd p{err[0], POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;
        if (::read(err[0], buffer, sizeof(buffer)) <= 0) break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(err[0]);
    return seconds;
}

void BM_Starts(benchmark::State& state) {
    std::filesystem::create_directories(home().path() / "run");
    std::filesystem::permissions(home().path() / "run", std::filesystem::perms::owner_all);
    const std::vector<std::string> client = {corvo::testpaths::binaryPath(CORVO_PROGRAM_REL)};
    const std::vector<std::string> reference = {corvo::testpaths::binaryPath(CORVO_REFERENCE_REL),
                                                corvo::testpaths::binaryPath(CORVO_RES_REL)};
    // One untimed start of each side first: the data folder, the database and the caches are warm
    // afterwards.
    if (startOnce(client) < 0 || startOnce(reference) < 0) {
        state.SkipWithError("a program did not reach its message loop");
        return;
    }
    std::vector<double> clientTimes, referenceTimes;
    bool clientFirst = true;
    for (auto _ : state) {
        double clientSeconds = -1, referenceSeconds = -1;
        if (clientFirst) {
            clientSeconds = startOnce(client);
            referenceSeconds = startOnce(reference);
        } else {
            referenceSeconds = startOnce(reference);
            clientSeconds = startOnce(client);
        }
        clientFirst = !clientFirst;
        if (clientSeconds < 0 || referenceSeconds < 0) {
            state.SkipWithError("a program did not reach its message loop");
            return;
        }
        state.SetIterationTime(clientSeconds);
        clientTimes.push_back(clientSeconds);
        referenceTimes.push_back(referenceSeconds);
    }
    corvo_bench::reportSides(state, clientTimes, referenceTimes, corvo_bench::Summary::median);
}

BENCHMARK(BM_Starts)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return corvo_bench::runBenchmarks(
        argc, argv,
        {{"headless start to the message loop", "BM_Starts/iterations:20/manual_time", "",
          corvo_bench::Clock::real, 2.0}});
}
