// ShellExecuteW for the one use the client has: opening a web page in the desktop's default browser.
// Only the verb "open" on an http or https address is carried out (through GIO, when a display exists);
// every other verb or scheme is refused. Every call is recorded for tests, whether it launched or not.
#pragma once

#include <string>
#include <vector>

#include "WinBase.h"

// Answers a value above 32 on success, as the system does; 2 (file not found) for a refused target, 31
// (no association) when nothing could open it.
HINSTANCE ShellExecuteW(HWND window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int showCommand);

namespace plat::shell {

struct Execution {
    HWND window;
    std::wstring verb;
    std::wstring file;
    int showCommand;
    bool accepted;  // an "open" of an http(s) address
};

// Every call since the last reset, in order.
std::vector<Execution> executions();
// While set (tests), accepted calls are recorded but nothing is launched, even with a display.
void setLaunchDisabled(bool disabled);
void resetForTests();

}  // namespace plat::shell
