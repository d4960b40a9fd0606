// ShellExecuteW for the two uses the client has: opening a web page in the desktop's default browser
// ("open" of an http or https address) and showing a file in the desktop's file manager ("open" of
// "explorer.exe" with "/select, <path>"). Both go to the desktop through GIO; no shell runs and no command
// line is built from the target. Every other verb, scheme or program is refused. Every call is recorded
// for tests, whether it launched or not.
#pragma once

#include <string>
#include <vector>

#include "WinBase.h"

// Answers a value above 32 on success, as the system does; 2 (file not found) for a refused target or a
// folder that cannot be opened, 31 (no association) when nothing could open a web address.
HINSTANCE ShellExecuteW(HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int showCommand);

namespace plat::shell {

struct Execution {
    HWND owner;
    std::wstring verb, file, parameters, directory;  // null texts as empty ("open" for a null verb)
    int showCommand;
    bool accepted;  // a web address to open or a file to reveal
};

// The path of a folder-reveal request: everything after "/select, " (commas included), or empty when
// the request is not one.
std::wstring selectedPath(const std::wstring& verb, const std::wstring& file, const std::wstring& parameters);

// Every call since the last reset, in order.
std::vector<Execution> executions();
// While set (tests), accepted calls are recorded and answered as done, but nothing is launched.
void setLaunchDisabled(bool disabled);
// Clears the record and launches again.
void resetForTests();

// The same record seen as a capture: from startCapture (which clears it) nothing is launched, until
// stopCapture.
void startCapture();
void stopCapture();
std::vector<Execution> captured();

}  // namespace plat::shell
