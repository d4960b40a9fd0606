// A test's helper program that ends the process while its threads still work: run to its end with a
// bound, with what it wrote on standard error, so a case can check it ended cleanly and said nothing.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

struct ChildEnding {
    int status = -1;   // exit status, 128 + signal, or -1 when it did not end in time (it is killed)
    std::string said;  // its standard error
};

// Runs the program with the arguments. Leak checking is off in it: the leak check cannot stop threads
// that are busy while a process ends, and what such a program keeps to its end is no leak.
inline ChildEnding runExitingChild(const std::string& program, const std::vector<std::string>& arguments,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    int err[2];
    if (::pipe(err) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], 2);
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    ChildEnding ending;
    const auto until = std::chrono::steady_clock::now() + limit;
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

}  // namespace testsupport
