// The service on loopback as a program of its own, for running CorvoPC by hand against it: prints the
// CORVO_SERVICE_OVERRIDE line, then serves until interrupted (Ctrl-C, SIGTERM) or stdin closes.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "LocalService.h"

int main() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // the service's threads inherit the mask
    testsupport::LocalService service;
    std::printf("CORVO_SERVICE_OVERRIDE='%s'\n", service.overrideText().c_str());
    std::fflush(stdout);
    // Wait for a stop signal or the end of stdin, whichever comes first.
    for (;;) {
        timespec tick{0, 200 * 1000 * 1000};
        if (sigtimedwait(&stops, nullptr, &tick) > 0) break;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) > 0) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0) break;
        }
    }
    service.stop();
    return 0;
}
