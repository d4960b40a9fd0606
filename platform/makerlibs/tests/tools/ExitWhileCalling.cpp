// A program that loads one of the maker's stand-in libraries as the client does, calls it from several
// threads without pause and exits while they call, the library still loaded: those threads must find
// nothing of the library's state torn down while the process ends.
// Usage: maker_exit_while_calling sign|tag|token|track <library> [one-processor] (for sign, its key file
// beside it; one-processor: every thread on the processor the program started on)
#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "ZenSafeSdk.h"

namespace {

constexpr int kThreads = 6;
constexpr uint32_t kUnits = 128;

std::atomic<int> calledOnce{0};

// Calls without end; counts the thread once its first call succeeded.
void callForever(const std::function<bool()>& call) {
    bool counted = false;
    for (;;) {
        if (call() && !counted) {
            counted = true;
            ++calledOnce;
        }
    }
}

// One call of the library's entry the client uses from its request and tracking threads.
std::function<bool()> callOf(void* library, const std::string& kind) {
    if (kind == "sign") {
        auto query = reinterpret_cast<ZenSafeQueryInterfaceFn>(dlsym(library, "QueryInterface"));
        void* found = nullptr;
        if (!query || !query(ZENSAFE_IID_URL_SIGN_PROXY, &found) || !found) return {};
        auto* proxy = static_cast<IUrlSignProxy*>(found);
        return [proxy] {
            const char16_t key[] = u"exit-while-signing";
            char16_t buffer[kUnits] = u"fixed text to sign, again and again";
            uint32_t length = kUnits;
            return proxy->signUrl(key, 1, buffer, &length) != 0;
        };
    }
    if (kind == "tag") {
        auto get = reinterpret_cast<const char* (*)()>(dlsym(library, "getDVTAG"));
        if (!get) return {};
        return [get] {
            const char* tag = get();
            return tag && !std::string(tag).empty();
        };
    }
    if (kind == "token") {
        auto getUA = reinterpret_cast<int (*)(unsigned char**, uint32_t*)>(dlsym(library, "GetUA"));
        auto freeUA = reinterpret_cast<void (*)(unsigned char*)>(dlsym(library, "FreeUABuff"));
        if (!getUA || !freeUA) return {};
        return [getUA, freeUA] {
            unsigned char* buffer = nullptr;
            uint32_t length = 0;
            const bool ok = getUA(&buffer, &length) != 0 && length > 0;
            freeUA(buffer);
            return ok;
        };
    }
    if (kind == "track") {
        auto send = reinterpret_cast<int (*)()>(dlsym(library, "sendData"));
        if (!send) return {};
        return [send] { return send() == 0; };
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "one-processor") == 0)) return 2;
    // Kept loaded until the process ends, as in the client.
    void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    const std::function<bool()> call = callOf(library, argv[1]);
    if (!call) return 4;
    // As on a busy machine: a thread is often stopped inside a call, holding what the call holds, while
    // the others and the exit run.
    if (argc == 4) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(sched_getcpu(), 0), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return 6;
    }
    for (int i = 0; i < kThreads; ++i) std::thread(callForever, call).detach();
    // Every thread has called with success before the process ends under them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calledOnce.load() < kThreads) {
        if (std::chrono::steady_clock::now() > until) return 5;
        std::this_thread::yield();
    }
    std::exit(0);
}
