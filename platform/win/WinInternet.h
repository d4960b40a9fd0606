// Whether the computer is online, as WinINet answers it: a network interface other than loopback is up
// with an address (getifaddrs). Tests set the answer.
#pragma once

#include <optional>

#include "WinBase.h"

constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;

// flags (may be null) receives INTERNET_CONNECTION_LAN when online, else INTERNET_CONNECTION_OFFLINE.
BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);

namespace plat::internet {

// Test hook: the answer from now on (nullopt: ask the interfaces again).
void setConnectedForTests(std::optional<bool> connected);

}  // namespace plat::internet
