// ShellExecuteW as the client uses it: showing a file in the desktop's file manager ("open" of
// "explorer.exe" with "/select, <path>"). The desktop is asked through GIO to open the file's folder; no
// shell runs and no command line is built from the path. Any other request is refused. Tests capture
// the calls instead of launching anything.
#pragma once

#include <string>
#include <vector>

#include "WinBase.h"

// Above 32 when the request was handed to the desktop; 2 (file not found) for a request this layer
// does not carry out or a folder that cannot be opened.
HINSTANCE ShellExecuteW(HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int showCommand);

namespace plat::shell {

struct Execution {
    HWND owner;
    std::wstring verb, file, parameters, directory;  // null texts as empty
    int showCommand;
};

// The path of a folder-reveal request: everything after "/select, " (commas included), or empty when
// the request is not one.
std::wstring selectedPath(const std::wstring& verb, const std::wstring& file, const std::wstring& parameters);

// From now on every call is recorded and nothing is launched (clears what was recorded before).
void startCapture();
void stopCapture();
std::vector<Execution> captured();

}  // namespace plat::shell
