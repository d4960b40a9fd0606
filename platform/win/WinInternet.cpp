// The connected state from the interfaces that are up.
#include "WinInternet.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <mutex>

namespace {

std::mutex overrideLock;
std::optional<bool> overrideAnswer;  // guarded by overrideLock

// Counts only IPv4 and IPv6 entries flagged both up and running, and stops at the first one. A
// getifaddrs failure reads as offline.
bool anInterfaceIsUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs* entry = list; entry && !up; entry = entry->ifa_next) {
        // ifa_addr can be null for an interface without an address, so it is tested before
        // sa_family is read below.
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP)) continue;
        const int family = entry->ifa_addr->sa_family;
        up = (family == AF_INET || family == AF_INET6) && (entry->ifa_flags & IFF_RUNNING);
    }
    freeifaddrs(list);
    return up;
}

}  // namespace

BOOL InternetGetConnectedState(DWORD* flags, DWORD) {
    std::optional<bool> answer;
    {
        // Held only for the copy, so the interface scan runs without the lock.
        std::lock_guard hold(overrideLock);
        answer = overrideAnswer;
    }
    // An override of false still counts as an answer: the optional is tested, not its value.
    const bool connected = answer ? *answer : anInterfaceIsUp();
    if (flags) *flags = connected ? INTERNET_CONNECTION_LAN : INTERNET_CONNECTION_OFFLINE;
    return connected ? 1 : 0;
}

namespace plat::internet {

void setConnectedForTests(std::optional<bool> connected) {
    std::lock_guard hold(overrideLock);
    overrideAnswer = connected;
}

}  // namespace plat::internet
