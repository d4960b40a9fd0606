// Start-up's small services: ending stale copies of the program and of its browser helper, the machine's
// hardware address for the crash reporter, the texts of today's date and of the crash-report prefix,
// and how the command line asks for a start in the tray.
#pragma once

#include <ctime>
#include <string>

#include "WinBase.h"

// Counts the processes whose executable name equals `name` ignoring case, ending each when asked.
int terminateProcesses(const std::wstring& name, bool terminate);
// Marks this process as the owner of every process it starts from now on (they inherit the mark in
// their environment), so that a later start can tell a helper whose program has gone from one whose
// program still runs. Called first thing, before any thread starts.
void markAsHelperOwner();
// Ends the processes named exactly `name` whose owner mark names a program that has gone (no such
// process any more, or its id now names a later process); a process without a mark (started by hand,
// or by a program of some other kind) is left alone. Answers how many were ended.
int terminateStaleHelpers(const std::wstring& name);
// Ends every process named exactly `name` whose id is not `ownProcessId`; 0 always. Logs a snapshot that
// cannot be taken.
int terminateOtherInstances(const std::wstring& name, DWORD ownProcessId);
// "%02X-%02X-%02X-%02X-%02X-%02X" of the first adapter with a six-byte hardware address; false (and
// `mac` untouched) when there is none.
bool getMacAddress(std::wstring& mac);
// Year, month and day in decimal one after another, no separators or padding ("2017115").
std::wstring localDateText(const std::tm& date);
// "<app>_<version>_<id>_<%Y_%m_%d_%H_%M_%S>_".
std::wstring dumpDirPrefixText(const std::wstring& appName, const std::wstring& version,
                               const std::wstring& id, const std::tm& now);
// The whole command line is exactly "--tray".
bool isTrayCommandLine(int argc, const char* const* argv);
// The daily-active report: three tracker calls; `first` on the start's own report. Any thread.
void reportDailyActive(bool first);
