// The process list (Toolhelp snapshots), opening and ending processes, the network adapters' hardware
// addresses and named mutexes, on Linux: /proc limited to this user's processes, SIGKILL, getifaddrs
// (AF_PACKET entries, in their order) and an exclusive flock on a lock file in the runtime folder.
// Tests install a process table and an adapter list of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "WinBase.h"
#include "WinError.h"

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;
constexpr unsigned long ERROR_BUFFER_OVERFLOW = 111;
constexpr unsigned long ERROR_NO_DATA = 232;
constexpr unsigned long AF_UNSPEC_FAMILY = 0;

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    DWORD th32ParentProcessID;
    wchar_t szExeFile[260];  // the executable's base name
};

// A snapshot of this user's processes; INVALID_HANDLE_VALUE when it cannot be taken.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);
// Null for a process that is gone or belongs to another user.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
// Ends the process at once (SIGKILL); the exit code is not passed on.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetCurrentProcessId();

// A named mutex as an exclusive lock on "<runtime folder>/<name>.lock" (runtime folder:
// $XDG_RUNTIME_DIR, else the application-data folder's "Corvo"; made 0700). The lock is held until the
// handle is closed or the process ends. When another process holds it the handle is still returned
// and the last error is ERROR_ALREADY_EXISTS; null only when the file cannot be opened.
HANDLE CreateMutexW(void* security, BOOL initialOwner, const wchar_t* name);

struct IP_ADAPTER_ADDRESSES {
    unsigned long Length;
    DWORD IfIndex;
    IP_ADAPTER_ADDRESSES* Next;
    char* AdapterName;
    BYTE PhysicalAddress[8];
    DWORD PhysicalAddressLength;
};

// Fills `buffer` (of *size bytes) with the adapters as a linked list. ERROR_BUFFER_OVERFLOW with the
// size needed in *size when the buffer is too small; ERROR_NO_DATA when there is no adapter.
unsigned long GetAdaptersAddresses(unsigned long family, unsigned long flags, void* reserved,
                                   IP_ADAPTER_ADDRESSES* buffer, unsigned long* size);

namespace plat::processes {

struct Entry {
    DWORD pid;
    std::wstring exeFile;
    bool openable = true;  // false: OpenProcess fails for it
};

// Test hooks: a process table in place of /proc (nullopt: the real one), a snapshot that fails, and
// the ids TerminateProcess ended since the table was set.
void setTableForTests(std::optional<std::vector<Entry>> table);
void setSnapshotFailsForTests(bool fails);
std::vector<DWORD> terminatedForTests();

// This user's processes, as a snapshot lists them.
std::vector<Entry> list();

// When the process started, in clock ticks since boot: with its id it names one process for good, as
// ids are reused. Nullopt when it is gone. Always the real process, whatever table a test set.
std::optional<unsigned long long> startTime(DWORD pid);
// A variable of the environment the process started with; nullopt when unset or unreadable (a process
// of another user, or gone).
std::optional<std::string> startEnvironment(DWORD pid, const std::string& name);

}  // namespace plat::processes

namespace plat::adapters {

struct Adapter {
    std::string name;
    std::vector<BYTE> address;  // up to 8 bytes
};

// Test hook: the adapters in place of getifaddrs (nullopt: the real ones).
void setForTests(std::optional<std::vector<Adapter>> adapters);

}  // namespace plat::adapters

namespace plat::mutexes {

// Test hook: the folder lock files go to (empty: the default).
void setRuntimeFolderForTests(const std::wstring& folder);
std::wstring runtimeFolder();

}  // namespace plat::mutexes
