// A program that loads the security library's signer as the client does, signs from several threads
// without pause and exits while they sign, the library still loaded: the signing threads must find
// nothing of the library's state torn down while the process ends.
// Usage: maker_exit_while_signing <signer library> (its key file beside it)
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ZenSafeSdk.h"

namespace {

constexpr int kThreads = 6;
constexpr uint32_t kUnits = 128;

std::atomic<int> signedOnce{0};

void signForever(IUrlSignProxy* proxy) {
    const char16_t key[] = u"exit-while-signing";
    bool counted = false;
    for (;;) {
        char16_t buffer[kUnits] = u"fixed text to sign, again and again";
        uint32_t length = kUnits;
        if (proxy->signUrl(key, 1, buffer, &length) && !counted) {
            counted = true;
            ++signedOnce;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Kept loaded until the process ends, as in the client.
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto query = reinterpret_cast<ZenSafeQueryInterfaceFn>(dlsym(library, "QueryInterface"));
    void* proxy = nullptr;
    if (!query || !query(ZENSAFE_IID_URL_SIGN_PROXY, &proxy) || !proxy) return 4;
    for (int i = 0; i < kThreads; ++i) std::thread(signForever, static_cast<IUrlSignProxy*>(proxy)).detach();
    // Every thread signs with the key before the process ends under them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (signedOnce.load() < kThreads) {
        if (std::chrono::steady_clock::now() > until) return 5;
        std::this_thread::yield();
    }
    std::exit(0);
}
