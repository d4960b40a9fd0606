// The crash reporter as start-up installs it and later code feeds it: the application name, the
// machine id, silence, the report name and the dump-file prefix. Without a service every call does
// nothing.
#pragma once

#include <string>

// Start-up, once, on the main thread.
void installCrashReporter();
// "CorvoPC_<version>_<id>_<local time>_" as the dump-file prefix; any thread.
void updateDumpDirPrefix(const std::wstring& id);
// Hands the service back; later calls do nothing.
void releaseCrashReporter();
