// Windows file semantics on POSIX: unlink for deletes, statx for birth times, opendir for enumeration.
#include "WinFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "WinUtf.h"

namespace {

namespace fs = std::filesystem;

// A null path becomes an empty string, so SHCreateDirectoryExW, CreateDirectoryW, DeleteFileW and
// CopyFileW refuse null and empty with a single test.
std::string narrow(const wchar_t* path) { return path ? plat::nativePath(path) : std::string(); }

// The result counts 100-nanosecond ticks since 1601, split into two 32-bit halves. Second 0 of
// 1970 gives 116444736000000000 ticks.
FILETIME toFileTime(int64_t seconds, uint32_t nanoseconds) {
    // Seconds between 1601-01-01 and 1970-01-01.
    constexpr int64_t kEpochDelta = 11644473600LL;
    // A second holds 10,000,000 ticks, and the nanoseconds round down: 250 ns adds 2 ticks.
    const int64_t ticks = (seconds + kEpochDelta) * 10000000LL + nanoseconds / 100;
    // A time before 1601 becomes 0; cast as it is, a negative count would wrap to a date in the
    // far future.
    const auto u = static_cast<uint64_t>(ticks < 0 ? 0 : ticks);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(u & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(u >> 32);
    return ft;
}

// A relative name is looked up in dirFd, or in the working folder for AT_FDCWD. The answer is
// false only when both attempts fail.
bool statAt(int dirFd, const char* name, struct statx* st) {
    constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;
    if (statx(dirFd, name, AT_STATX_SYNC_AS_STAT, kMask, st) == 0) return true;
    // A dangling symbolic link still shows up in the folder, as a file.
    return statx(dirFd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, kMask, st) == 0;
}

FILETIME creationOf(const struct statx& st) {
    // Asking for the birth time does not guarantee it: the returned mask says whether the file
    // system supplied one.
    if (st.stx_mask & STATX_BTIME) return toFileTime(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
    return toFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
}

// Matches the whole folder for the patterns the client uses; otherwise shell-style wildcards.
bool matches(const std::string& pattern, const std::string& name) {
    // "*.*" has to be caught here, as fnmatch would insist on a real dot and miss a name like
    // "README".
    if (pattern == "*" || pattern == "*.*") return true;
    // FNM_PERIOD makes a leading dot match only a written one: "*.txt" finds "a.txt" but not
    // ".a.txt".
    return fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

// What a find handle points at: the complete list of matches, taken when the search starts, and
// the index of the entry FindNextFileW hands out next.
struct FindState {
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
};

// On false the record is untouched and FindFirstFileW leaves the entry out, for instance when the
// file vanished after its name was read.
bool fill(int dirFd, const std::string& name, WIN32_FIND_DATAW* data) {
    const std::wstring wide = plat::widePath(name);
    if (wide.size() >= MAX_PATH) return false;  // would not fit the record's name field
    struct statx st {};
    if (!statAt(dirFd, name.c_str(), &st)) return false;
    *data = WIN32_FIND_DATAW{};
    // The mode is that of a link's target where there is one, so a link to a folder counts as a
    // folder.
    const bool dir = S_ISDIR(st.stx_mode);
    data->dwFileAttributes = dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    data->ftCreationTime = creationOf(st);
    data->ftLastAccessTime = toFileTime(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
    data->ftLastWriteTime = toFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    if (!dir) {
        // The 64-bit size is split in two: 5368709120 bytes (5 GiB) gives high 1 and low
        // 1073741824. A folder keeps 0 in both.
        data->nFileSizeHigh = static_cast<DWORD>(st.stx_size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(st.stx_size & 0xFFFFFFFFu);
    }
    // The extra character is the terminator; the length test at the top guarantees room for it.
    std::wmemcpy(data->cFileName, wide.c_str(), wide.size() + 1);
    return true;
}

}  // namespace

BOOL PathFileExistsW(const wchar_t* path) {
    if (!path || !*path) return 0;
    struct stat st {};
    // A dangling link answers 0 here, although an enumeration still lists it.
    return ::stat(narrow(path).c_str(), &st) == 0 ? 1 : 0;
}

int SHCreateDirectoryExW(HWND, const wchar_t* path, const void*) {
    const std::string p = narrow(path);
    // The empty test must come first, since front() needs at least one character.
    if (p.empty() || p.front() != '/') return ERROR_BAD_PATHNAME;
    struct stat st {};
    // Existing targets have to be sorted out before creation: create_directories reports no error
    // for a folder that is already there.
    if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    std::error_code ec;
    fs::create_directories(p, ec);
    if (!ec) return ERROR_SUCCESS;
    if (ec == std::errc::not_a_directory || ec == std::errc::no_such_file_or_directory ||
        ec == std::errc::file_exists)
        return ERROR_PATH_NOT_FOUND;
    if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system)
        return ERROR_ACCESS_DENIED;
    return ERROR_CANNOT_MAKE;
}

BOOL CreateDirectoryW(const wchar_t* path, const void*) {
    const std::string p = narrow(path);
    // The process's umask still takes bits away from 0777.
    return !p.empty() && ::mkdir(p.c_str(), 0777) == 0 ? 1 : 0;
}

BOOL DeleteFileW(const wchar_t* path) {
    const std::string p = narrow(path);
    return !p.empty() && ::unlink(p.c_str()) == 0 ? 1 : 0;
}

BOOL CopyFileW(const wchar_t* from, const wchar_t* to, BOOL failIfExists) {
    const std::string src = narrow(from);
    const std::string dst = narrow(to);
    if (src.empty() || dst.empty()) return 0;
    std::error_code ec;
    // With the error code passed in, a missing source gives false and no exception. Folders and
    // devices are turned away before the target is touched.
    if (!fs::is_regular_file(src, ec)) return 0;
    const auto option = failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
    return fs::copy_file(src, dst, option, ec) && !ec ? 1 : 0;
}

HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
    if (!pattern || !data) return INVALID_HANDLE_VALUE;
    const std::string full = narrow(pattern);
    const auto slash = full.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
    const std::string namePattern = slash == std::string::npos ? full : full.substr(slash + 1);
    if (namePattern.empty()) return INVALID_HANDLE_VALUE;

    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return INVALID_HANDLE_VALUE;
    auto state = std::make_unique<FindState>();
    // This descriptor belongs to dir and ends with closedir, so every entry must be filled in
    // before that.
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!matches(namePattern, name)) continue;
        WIN32_FIND_DATAW found;
        if (fill(fd, name, &found)) state->entries.push_back(found);
    }
    ::closedir(dir);
    // The state frees itself on this return, so a search without matches leaves nothing to close.
    if (state->entries.empty()) return INVALID_HANDLE_VALUE;
    *data = state->entries[0];
    // Entry 0 has just been handed out.
    state->next = 1;
    return state.release();  // owned by the caller until FindClose
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
    if (!find || find == INVALID_HANDLE_VALUE || !data) return 0;
    auto* state = static_cast<FindState*>(find);
    // At the end the caller's record stays as it was, and the handle still has to go to FindClose.
    if (state->next >= state->entries.size()) return 0;
    *data = state->entries[state->next++];
    return 1;
}

BOOL FindClose(HANDLE find) {
    if (!find || find == INVALID_HANDLE_VALUE) return 0;
    // The cast gives back the real type, so that the list is destroyed too. The handle must not be
    // used afterwards.
    delete static_cast<FindState*>(find);
    return 1;
}

int32_t CompareFileTime(const FILETIME* first, const FILETIME* second) {
    const auto value = [](const FILETIME* t) {
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        return (static_cast<uint64_t>(t->dwHighDateTime) << 32) | t->dwLowDateTime;
    };
    const uint64_t a = value(first);
    const uint64_t b = value(second);
    // Comparing avoids a subtraction, whose unsigned result would wrap when first is the earlier
    // time.
    return a < b ? -1 : (a > b ? 1 : 0);
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
    if (!path || !mode || !*path) return nullptr;
    std::string m = plat::wideToUtf8(mode);
    // Children started later must not inherit the client's open files.
    m.push_back('e');
    // With the added letter "rb" arrives as "rbe", which opens the descriptor close-on-exec.
    return std::fopen(narrow(path).c_str(), m.c_str());
}

namespace plat {

std::string nativePath(std::wstring_view path) { return wideToUtf8(path); }

std::wstring widePath(std::string_view path) { return utf8ToWide(path); }

namespace files {

std::optional<FILETIME> creationTime(const std::wstring& path) {
    struct statx st {};
    // For a dangling link this still succeeds, with the times of the link itself.
    if (!statAt(AT_FDCWD, nativePath(path).c_str(), &st)) return std::nullopt;
    return creationOf(st);
}

}  // namespace files
}  // namespace plat
