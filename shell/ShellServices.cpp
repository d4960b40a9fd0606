// Start-up's small services: ending stale copies, the hardware address, the date texts, the tray
// command line and the daily-active report.
#include "ShellServices.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "CVTracker.h"
#include "FileLogger.h"
#include "WinProcesses.h"
#include "WinThreads.h"

namespace {

// The variable a started helper carries: "<owner id>:<owner start time>".
constexpr char kOwnerMark[] = "CORVO_OWNER";

// The start time is joined to the id because ids are reused: process 4242 started at 98765 gives
// "4242:98765". The text is empty when the start time cannot be read.
std::string ownerMarkOf(DWORD pid) {
    const auto started = plat::processes::startTime(pid);
    return started ? std::to_string(pid) + ":" + std::to_string(*started) : std::string();
}

// A mark whose process has gone. A mark that cannot be read names nobody we know: not stale.
bool ownerGone(const std::string& mark) {
    const size_t colon = mark.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    char* end = nullptr;
    const unsigned long owner = std::strtoul(mark.c_str(), &end, 10);
    // The number has to end exactly at the colon, so "42x:7" is refused, and so is an owner of 0.
    if (end != mark.c_str() + colon || owner == 0) return false;
    const std::string current = ownerMarkOf(static_cast<DWORD>(owner));
    // The mark is rebuilt from whatever holds the id now. If nothing does, the text is empty and
    // differs; if a later process took the id, its start time differs, as "4242:99000" does from
    // "4242:98765".
    return current != mark;
}

bool equalNoCase(const std::wstring& a, const std::wstring& b) {
    // Equal lengths are settled first, so the loop can index both strings with one counter.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

}  // namespace

int terminateProcesses(const std::wstring& name, bool terminate) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (!equalNoCase(entry.szExeFile, name)) continue;
        // Counted before the process is opened, so the answer includes matches that could not be
        // opened and those merely counted because terminate is false.
        ++count;
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, 0, entry.th32ProcessID);
        if (process == nullptr) continue;
        if (terminate) TerminateProcess(process, 0);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return count;
}

void markAsHelperOwner() {
    const std::string mark = ownerMarkOf(GetCurrentProcessId());
    // The last argument replaces a mark inherited from a parent, so helpers name this process and
    // not the one that started it.
    if (!mark.empty()) ::setenv(kOwnerMark, mark.c_str(), 1);
}

int terminateStaleHelpers(const std::wstring& name) {
    int ended = 0;
    for (const plat::processes::Entry& entry : plat::processes::list()) {
        if (entry.exeFile != name) continue;
        // Read before the mark and compared again once the process is open. If the id changes
        // hands in between, the two times differ and nothing is ended.
        const auto started = plat::processes::startTime(entry.pid);
        const std::optional<std::string> mark = plat::processes::startEnvironment(entry.pid, kOwnerMark);
        // A missing start time must stop here: two failed reads would compare equal in the check
        // below.
        if (!started || !mark || !ownerGone(*mark)) continue;
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, 0, entry.pid);
        if (process == nullptr) continue;
        // Still the process that was looked at, not a later one that took its id meanwhile.
        if (plat::processes::startTime(entry.pid) == started && TerminateProcess(process, 0)) ++ended;
        CloseHandle(process);
    }
    return ended;
}

int terminateOtherInstances(const std::wstring& name, DWORD ownProcessId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        logW(L"CreateToolhelp32Snapshot failed");
        return 0;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // The name must match in case too, unlike in terminateProcesses, and the caller's own id
        // is passed over so that it does not end itself.
        if (name != entry.szExeFile || entry.th32ProcessID == ownProcessId) continue;
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, 0, entry.th32ProcessID);
        if (process == nullptr) continue;
        TerminateProcess(process, 0);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return 0;
}

bool getMacAddress(std::wstring& mac) {
    // Only a first guess at the room needed; on overflow the call writes the required size back
    // here.
    unsigned long size = 376;
    std::vector<unsigned char> buffer(size);
    unsigned long result = GetAdaptersAddresses(
        AF_UNSPEC_FAMILY, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        // One retry with the reported size. If that fails as well, the result stays nonzero and
        // the function answers false.
        buffer.assign(size, 0);
        result = GetAdaptersAddresses(AF_UNSPEC_FAMILY, 0, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != 0) return false;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->PhysicalAddressLength != 6) continue;
        const BYTE* a = adapter->PhysicalAddress;
        wchar_t text[32];
        // Bytes 0, 26, 43, 60, 77, 94 become "00-1A-2B-3C-4D-5E", 17 characters, well within the
        // buffer.
        std::swprintf(text, 32, L"%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
        mac = text;
        return true;
    }
    return false;
}

std::wstring localDateText(const std::tm& date) {
    // tm_year counts from 1900 and tm_mon from 0, so 117, 0 and 15 give "2017", "1" and "15".
    return std::to_wstring(date.tm_year + 1900) + std::to_wstring(date.tm_mon + 1) +
           std::to_wstring(date.tm_mday);
}

std::wstring dumpDirPrefixText(const std::wstring& appName, const std::wstring& version,
                               const std::wstring& id, const std::tm& now) {
    wchar_t time[64];
    // The fields are zero-padded here, as in "2017_01_15_08_05_09", so the text is 19 characters
    // for a four-digit year.
    std::wcsftime(time, 64, L"%Y_%m_%d_%H_%M_%S", &now);
    return appName + L"_" + version + L"_" + id + L"_" + time + L"_";
}

bool isTrayCommandLine(int argc, const char* const* argv) {
    // argc includes the program's name, so any further argument makes the answer false. The null
    // test comes before the string is built, which a null pointer would not allow.
    return argc == 2 && argv[1] != nullptr && std::string(argv[1]) == "--tray";
}

void reportDailyActive(bool first) {
    CVTracker* tracker = CVTracker::getInstance();
    tracker->enterForeground({{"load", "Corvo_PC_Client"}});
    // Tracked between entering the foreground and the background; first changes only this value.
    tracker->trackCustomEvent("client", "load", {{"reportdau", first ? "1" : "0"}});
    tracker->enterBackground({{"arg1", "6000000"}});
}
