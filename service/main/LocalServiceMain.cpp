// The bundled local service as a program of its own, for running CorvoPC against it (./run.sh does):
// prints the CORVO_SERVICE_OVERRIDE line that points the client at it, then serves until interrupted
// (Ctrl-C, SIGTERM) or its standard input closes, printing a line for every page, file and gateway
// call it answers, and for every sign-in QR code the address that confirms it.
//
//   corvo_local_service [--pages DIR] [--catalogue FILE] [--media DIR] [--state DIR [--same-ports]]
//   corvo_local_service --fixtures [--state DIR [--same-ports]]
//                                       (the end-to-end suite's test pages and fixed answers instead)
//
// With --state the service keeps its certificates, CA file and ports in DIR (made 0700), reusing the
// certificates found there; with --same-ports it listens on the ports kept there or does not start, so
// that a client still running against an earlier start finds it again.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DemoService.h"
#include "LocalService.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--pages DIR] [--catalogue FILE] [--media DIR] [--state DIR [--same-ports]]\n"
                 "       %s --fixtures [--state DIR [--same-ports]]\n",
                 program, program);
    return 2;
}

// What the service answered since the last call, one line each.
struct Printed {
    size_t pages = 0, pictures = 0, calls = 0, qrCodes = 0;
};

void printRequests(const char* server, const testsupport::LoopbackServer& from, size_t& count) {
    // The record keeps recent requests only: whatever left it between two looks is not printed.
    for (const testsupport::RecordedRequest& r : from.requestsFrom(count, &count))
        std::printf("%s %s %s%s%s\n", server, testsupport::printable(r.method).c_str(),
                    testsupport::printable(r.path).c_str(), r.query.empty() ? "" : "?",
                    testsupport::printable(r.query).c_str());
}

void printNew(testsupport::LocalService& service, Printed& printed) {
    printRequests("page", service.pages(), printed.pages);
    printRequests("qr", service.qr().server(), printed.pictures);
    size_t& calls = printed.calls;
    for (const testsupport::GatewayCall& call : service.gateway().callsFrom(calls)) {
        ++calls;
        std::printf("gateway %s %s%s\n", testsupport::printable(call.api).c_str(),
                    call.problems.empty() ? "" : "refused: ",
                    call.problems.empty() ? "" : testsupport::printable(call.problems.front()).c_str());
    }
    std::fflush(stdout);
}

// A sign-in QR code is confirmed only by opening its address, as a phone that scanned it would: the
// address goes to the terminal (a click opens it) and the log.
void printQrCodes(testsupport::DemoService& demo, Printed& printed) {
    for (const testsupport::DemoService::QrCode& code : demo.qrCodesFrom(printed.qrCodes)) {
        ++printed.qrCodes;
        std::printf("qr-code %s: to sign in with it, open %s (or: curl --cacert %s '%s')\n",
                    code.token.c_str(), code.scanAddress.c_str(), demo.service().caFile().c_str(),
                    code.scanAddress.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::DemoService::Options options;
    bool fixtures = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--fixtures") {
            fixtures = true;
        } else if (arg == "--pages" && hasValue) {
            options.pagesFolder = argv[++i];
        } else if (arg == "--catalogue" && hasValue) {
            options.catalogueFile = argv[++i];
        } else if (arg == "--media" && hasValue) {
            options.mediaFolder = argv[++i];
        } else if (arg == "--state" && hasValue) {
            options.kept.folder = argv[++i];
        } else if (arg == "--same-ports") {
            options.kept.samePorts = true;
        } else {
            return usage(argv[0]);
        }
    }
    if (options.kept.samePorts && options.kept.folder.empty()) return usage(argv[0]);

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // the service's threads inherit the mask

    std::unique_ptr<testsupport::LocalService> test;
    std::unique_ptr<testsupport::DemoService> demo;
    try {
        if (fixtures)
            test = std::make_unique<testsupport::LocalService>(
                testsupport::LocalService::defaultPagesFolder(), options.kept);
        else
            demo = std::make_unique<testsupport::DemoService>(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvo_local_service: %s\n", error.what());
        return 1;
    }
    testsupport::LocalService& service = demo ? demo->service() : *test;
    // A service that runs for long keeps only its latest gateway calls (it prints each once).
    service.gateway().keepRecentCalls(1000, 16 << 20);
    std::printf("CORVO_SERVICE_OVERRIDE='%s'\n", service.overrideText().c_str());
    if (demo)
        std::printf("pages %s, demo account \"%s\", password \"%s\"\n", service.pageHost().c_str(),
                    testsupport::DemoService::kAccount, testsupport::DemoService::kPassword);
    std::fflush(stdout);

    // Serve until a stop signal or the end of stdin, whichever comes first.
    Printed printed;
    for (;;) {
        timespec tick{0, 200 * 1000 * 1000};
        if (sigtimedwait(&stops, nullptr, &tick) > 0) break;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) > 0) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0) break;
        }
        printNew(service, printed);
        if (demo) printQrCodes(*demo, printed);
    }
    service.stop();
    return 0;
}
