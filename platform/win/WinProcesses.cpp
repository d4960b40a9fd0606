// Process list, process ending, adapter addresses and named mutexes on Linux's /proc, signals,
// getifaddrs and lock files.
#include "WinProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "WinError.h"
#include "WinFolders.h"
#include "WinThreads.h"
#include "WinUtf.h"

namespace {

// Serves Windows-style process, adapter and mutex calls from /proc, signals, getifaddrs and lock
// files. The process, adapter and lock-folder lookups consult one shared record of test settings
// before they turn to the system, and its mutex guards it. A snapshot copies the process list
// once, and the First and Next calls then walk that copy, so processes that start or end later do
// not disturb the walk. Snapshots, opened processes and lock files travel as boxed handles, and
// the calls taking a handle cast its payload back to the type that was boxed.
struct Testing {
    std::mutex mutex;
    std::optional<std::vector<plat::processes::Entry>> table;
    bool snapshotFails = false;
    std::vector<DWORD> terminated;
    std::optional<std::vector<plat::adapters::Adapter>> adapters;
    std::wstring runtimeFolder;
};

Testing& testing() {
    static Testing* t = new Testing;  // kept for the process's life: handles may outlive statics
    return *t;
}

// The list as it stood when the snapshot was taken; next is the index of the entry handed out by
// the coming Process32NextW.
struct Snapshot {
    std::vector<plat::processes::Entry> entries;
    size_t next = 0;
};

struct Process {
    DWORD pid;
};

// The lock lives exactly as long as this object's descriptor. While fd is negative (not opened
// yet, or the open failed) the destructor has nothing to close.
struct LockFile {
    int fd = -1;
    ~LockFile() {
        if (fd >= 0) ::close(fd);  // closing the file lets the lock go
    }
};

// A path without a slash is its own base name; "/usr/bin/app" gives "app".
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A process of this user: its /proc folder is ours.
bool ownProcess(DWORD pid) {
    // A process that has ended has no folder, so stat fails and the answer is false, the same as
    // for another user's process.
    struct stat st {};
    const std::string dir = "/proc/" + std::to_string(pid);
    return ::stat(dir.c_str(), &st) == 0 && st.st_uid == ::getuid();
}

std::string exeName(DWORD pid) {
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink writes no terminator, so the string below is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0) {
        std::string path(target, static_cast<size_t>(n));
        // A replaced program file reads "<path> (deleted)": the name is still the program's.
        const std::string deleted = " (deleted)";
        // The path must be longer than the suffix, so something is left to name. "/opt/a
        // (deleted)" has 16 characters and the suffix 10: the first 6, "/opt/a", stay.
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return baseName(path);
    }
    // An empty name means the link could not be read; list() leaves such a process out.
    return std::string();
}

// Leaves dwSize as the caller set it and reports 0 for the parent, since an Entry carries no
// parent id.
bool fill(PROCESSENTRY32W* entry, const plat::processes::Entry& source) {
    if (entry == nullptr) return false;
    entry->cntUsage = 0;
    entry->th32ProcessID = source.pid;
    entry->th32ParentProcessID = 0;
    // szExeFile holds 260 characters, so at most 259 are copied and the last place stays free for
    // the terminator. A name of 300 characters is cut to 259.
    const size_t n = std::min<size_t>(source.exeFile.size(), 259);
    std::wmemcpy(entry->szExeFile, source.exeFile.data(), n);
    entry->szExeFile[n] = 0;
    return true;
}

// Returns an empty list when getifaddrs fails, which the caller cannot tell from a machine without
// adapters.
std::vector<plat::adapters::Adapter> realAdapters() {
    std::vector<plat::adapters::Adapter> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface appears once for each address family, and only its AF_PACKET entry carries
        // the hardware address. Entries may also come without an address, so the null test has to
        // be first.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
        plat::adapters::Adapter adapter;
        adapter.name = it->ifa_name != nullptr ? it->ifa_name : "";
        // sll_addr has room for 8 bytes, whatever length the kernel reports; an Ethernet card
        // reports 6 and yields 6.
        const size_t length = std::min<size_t>(link->sll_halen, 8);
        adapter.address.assign(link->sll_addr, link->sll_addr + length);
        out.push_back(std::move(adapter));
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace

namespace plat::processes {

void setTableForTests(std::optional<std::vector<Entry>> table) {
    std::lock_guard lock(testing().mutex);
    testing().table = std::move(table);
    // The recorded ids belong to one table, so a new table, or a return to the real one, starts
    // with none.
    testing().terminated.clear();
}

void setSnapshotFailsForTests(bool fails) {
    std::lock_guard lock(testing().mutex);
    testing().snapshotFails = fails;
}

std::vector<DWORD> terminatedForTests() {
    std::lock_guard lock(testing().mutex);
    return testing().terminated;
}

std::vector<Entry> list() {
    {
        std::lock_guard lock(testing().mutex);
        // An installed table is returned whole, including entries marked as not openable and even
        // when it is empty.
        if (testing().table) return *testing().table;
    }
    std::vector<Entry> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (dirent* d = ::readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(d->d_name, &end, 10);
        // /proc also holds entries that are no processes. "self" has no digits, so end stays at
        // the start; a name such as "12x" stops at the x; both are skipped. Only names made up
        // wholly of a number pass.
        if (end == d->d_name || *end != 0 || pid == 0) continue;
        if (!ownProcess(static_cast<DWORD>(pid))) continue;
        const std::string name = exeName(static_cast<DWORD>(pid));
        if (name.empty()) continue;  // kernel threads and processes already gone
        out.push_back({static_cast<DWORD>(pid), plat::utf8ToWide(name), true});
    }
    ::closedir(proc);
    return out;
}

std::optional<unsigned long long> startTime(DWORD pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    // The name in parentheses may hold blanks and parentheses of its own: count fields after the last.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // The text after the last parenthesis starts with field 3. The loop reads 19 fields away (3 to
    // 21), so the next number read is field 22.
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Fields 3 (state) to 21, then 22: the start time.
    for (int i = 3; i <= 21; ++i)
        if (!(fields >> field)) return std::nullopt;
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) return std::nullopt;
    return ticks;
}

std::optional<std::string> startEnvironment(DWORD pid, const std::string& name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    // The equals sign belongs to the prefix, so asking for HOME does not match "HOMEDIR=/x". A
    // variable set to nothing gives an empty string, not nullopt.
    const std::string prefix = name + "=";
    for (std::string entry; std::getline(file, entry, '\0');)
        if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
    return std::nullopt;
}

}  // namespace plat::processes

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
    {
        // The lock ends with this block because list() below takes the same mutex, which is not
        // recursive; holding it on would deadlock.
        std::lock_guard lock(testing().mutex);
        if (testing().snapshotFails) return INVALID_HANDLE_VALUE;
    }
    if ((flags & TH32CS_SNAPPROCESS) == 0) return INVALID_HANDLE_VALUE;
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->entries = plat::processes::list();
    return plat::handles::box(snapshot);
}

BOOL Process32FirstW(HANDLE handle, PROCESSENTRY32W* entry) {
    auto* snapshot = static_cast<Snapshot*>(plat::handles::payload(handle));
    if (snapshot == nullptr) return 0;
    // Rewinds, so a snapshot can be walked again from its start.
    snapshot->next = 0;
    return Process32NextW(handle, entry);
}

// Answers 0 once next reaches the number of entries, which ends the caller's loop; with an empty
// snapshot that is already so on the first call.
BOOL Process32NextW(HANDLE handle, PROCESSENTRY32W* entry) {
    auto* snapshot = static_cast<Snapshot*>(plat::handles::payload(handle));
    if (snapshot == nullptr || snapshot->next >= snapshot->entries.size()) return 0;
    return fill(entry, snapshot->entries[snapshot->next++]) ? 1 : 0;
}

// With a table installed, only its openable entries can be opened and /proc is not asked. The
// access flags and the inherit flag are ignored.
HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    {
        std::lock_guard lock(testing().mutex);
        if (testing().table) {
            for (const auto& entry : *testing().table)
                if (entry.pid == processId && entry.openable)
                    return plat::handles::box(std::make_shared<Process>(Process{processId}));
            return nullptr;
        }
    }
    // Id 0 is refused outright: kill() takes 0 to mean the caller's whole process group.
    if (processId == 0 || !ownProcess(processId)) return nullptr;
    return plat::handles::box(std::make_shared<Process>(Process{processId}));
}

BOOL TerminateProcess(HANDLE handle, UINT) {
    auto* process = static_cast<Process*>(plat::handles::payload(handle));
    if (process == nullptr) return 0;
    {
        std::lock_guard lock(testing().mutex);
        // With a table installed the id is only noted and no signal is sent, so a table may list
        // ids that happen to belong to real processes.
        if (testing().table) {
            testing().terminated.push_back(process->pid);
            return 1;
        }
    }
    return ::kill(static_cast<pid_t>(process->pid), SIGKILL) == 0 ? 1 : 0;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace plat::mutexes {

void setRuntimeFolderForTests(const std::wstring& folder) {
    std::lock_guard lock(testing().mutex);
    testing().runtimeFolder = folder;
}

// Order of choice: the folder set by a test, then XDG_RUNTIME_DIR if it is an absolute path, then
// a subfolder of the application data. Empty when none is available. The folder is only named
// here; CreateMutexW makes it.
std::wstring runtimeFolder() {
    {
        std::lock_guard lock(testing().mutex);
        if (!testing().runtimeFolder.empty()) return testing().runtimeFolder;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        return plat::utf8ToWide(runtime);
    const std::wstring data = plat::knownFolder(FOLDERID_RoamingAppData);
    if (data.empty()) return std::wstring();
    return data + L"/Corvo";
}

}  // namespace plat::mutexes

HANDLE CreateMutexW(void*, BOOL, const wchar_t* name) {
    // The name becomes part of a file name, so a slash in it would lead into another folder.
    // Unnamed mutexes are not offered.
    if (name == nullptr || *name == 0 || std::wcschr(name, L'/') != nullptr) return nullptr;
    const std::wstring folder = plat::mutexes::runtimeFolder();
    if (folder.empty()) return nullptr;
    const std::string dir = plat::wideToUtf8(folder);
    // A failure to make the folder needs no handling of its own: the open below then fails and the
    // caller gets null.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    ::chmod(dir.c_str(), 0700);
    const std::string path = dir + "/" + plat::wideToUtf8(name) + ".lock";
    auto file = std::make_shared<LockFile>();
    // O_CLOEXEC matters for the lock: flock belongs to the open file, so a program started from
    // here that inherited the descriptor would keep the lock after this process closed it.
    file->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file->fd < 0) return nullptr;
    // LOCK_NB makes the call answer at once instead of waiting for the holder. Since each call
    // opens the file anew, a second mutex of the same name conflicts within one process too.
    if (::flock(file->fd, LOCK_EX | LOCK_NB) != 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
    } else {
        // Callers tell a fresh mutex from a held one by the last error alone, so an older value
        // must be cleared.
        SetLastError(0);
    }
    return plat::handles::box(file);
}

namespace plat::adapters {

void setForTests(std::optional<std::vector<Adapter>> adapters) {
    std::lock_guard lock(testing().mutex);
    testing().adapters = std::move(adapters);
}

}  // namespace plat::adapters

unsigned long GetAdaptersAddresses(unsigned long, unsigned long, void*, IP_ADAPTER_ADDRESSES* buffer,
                                   unsigned long* size) {
    if (size == nullptr) return 87;  // ERROR_INVALID_PARAMETER
    std::vector<plat::adapters::Adapter> adapters;
    {
        std::lock_guard lock(testing().mutex);
        if (testing().adapters) adapters = *testing().adapters;
    }
    if (!testing().adapters) adapters = realAdapters();
    // An installed but empty list ends here as well; it does not fall back to the real adapters.
    if (adapters.empty()) return ERROR_NO_DATA;
    // One buffer holds the array of structures and, behind it, the names with their terminators.
    // For "lo" and "eth0" that is two structures plus 3 + 5 = 8 bytes.
    size_t needed = adapters.size() * sizeof(IP_ADAPTER_ADDRESSES);
    for (const auto& adapter : adapters) needed += adapter.name.size() + 1;
    if (buffer == nullptr || *size < needed) {
        *size = static_cast<unsigned long>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    // First byte after the array; each name is placed here in turn. Next and AdapterName point
    // into the caller's buffer, so they hold only while it stays where it is.
    char* names = reinterpret_cast<char*>(buffer) + adapters.size() * sizeof(IP_ADAPTER_ADDRESSES);
    for (size_t i = 0; i < adapters.size(); ++i) {
        IP_ADAPTER_ADDRESSES& out = buffer[i];
        std::memset(&out, 0, sizeof(out));
        out.Length = sizeof(out);
        // The index is the position in this list counted from 1, not the kernel's interface index.
        out.IfIndex = static_cast<DWORD>(i + 1);
        out.Next = i + 1 < adapters.size() ? &buffer[i + 1] : nullptr;
        std::memcpy(names, adapters[i].name.c_str(), adapters[i].name.size() + 1);
        out.AdapterName = names;
        names += adapters[i].name.size() + 1;
        // PhysicalAddress has 8 bytes; a longer installed address is cut, and the bytes behind a
        // shorter one stay zero from the memset.
        const size_t length = std::min<size_t>(adapters[i].address.size(), 8);
        if (length > 0) std::memcpy(out.PhysicalAddress, adapters[i].address.data(), length);
        out.PhysicalAddressLength = static_cast<DWORD>(length);
    }
    return 0;
}
