// File operations through the platform's Windows-style file calls.
#include "FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "FileLogger.h"
#include "WinFiles.h"
#include "WinFolders.h"

namespace {

std::wstring join(const std::wstring& folder, const std::wstring& name) {
    return folder + plat::kPathSeparator + name;
}

// Calls visit(data) for each entry of the folder; nothing when it cannot be enumerated, or is empty or no
// full path (which would list the file-system root or the working directory).
template <typename Visit>
void forEachEntry(const std::wstring& folder, Visit visit) {
    if (folder.empty() || folder.front() != plat::kPathSeparator) return;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(join(folder, L"*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        visit(data);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

char* readFileBytes(const std::wstring& path, DWORD* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (!PathFileExistsW(path.c_str())) return nullptr;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return nullptr;
    char* buffer = nullptr;
    struct stat st {};
    // A size the 32-bit count cannot report would come back truncated: refuse it instead.
    if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        st.st_size <= UINT32_MAX - 1) {
        const auto size = static_cast<size_t>(st.st_size);
        buffer = new (std::nothrow) char[size + 1];
        if (buffer) {
            buffer[size] = 0;
            const size_t got = std::fread(buffer, 1, size, file);
            if (got == size) {
                if (bytesRead) *bytesRead = static_cast<DWORD>(got);
            } else {
                delete[] buffer;
                buffer = nullptr;
            }
        }
    }
    std::fclose(file);
    return buffer;
}

bool ensureDirectory(const std::wstring& path) {
    // An empty or relative folder would be made under the working directory.
    if (path.empty() || path.front() != L'/') return false;
    if (fileExists(path)) return true;
    return SHCreateDirectoryExW(nullptr, path.c_str(), nullptr) == ERROR_SUCCESS;
}

bool canWriteInFolder(const std::wstring& folder, std::string* reason) {
    std::string probe = plat::nativePath(folder) + "/.write-check-XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool fileExists(const std::wstring& path) { return PathFileExistsW(path.c_str()) != 0; }

void deleteFileIfExists(const std::wstring& path) {
    if (fileExists(path)) DeleteFileW(path.c_str());
}

void deleteFolderContents(const std::wstring& folder) {
    forEachEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
        if (entry.cFileName[0] == L'.' || entry.dwFileAttributes == 0) return;
        const std::wstring path = join(folder, entry.cFileName);
        // A delete of a folder fails, so sub-folders stay.
        if (fileExists(path)) DeleteFileW(path.c_str());
    });
}

void deleteOldestFile(const std::wstring& folder, int32_t maxCount) {
    int64_t count = 0;
    std::wstring oldest;
    FILETIME oldestTime;
    forEachEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
        if (entry.cFileName[0] == L'.' || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return;
        const std::wstring path = join(folder, entry.cFileName);
        if (!fileExists(path)) return;
        ++count;
        if (oldest.empty() || CompareFileTime(&entry.ftCreationTime, &oldestTime) < 0) {
            oldest = path;
            oldestTime = entry.ftCreationTime;
        }
    });
    if (count > maxCount && !oldest.empty()) DeleteFileW(oldest.c_str());
}

bool saveFileInFolder(const void* data, size_t length, const std::wstring& folder,
                      const std::wstring& fileName) {
    if (!ensureDirectory(folder)) return false;
    return saveFile(data, length, join(folder, fileName));
}

bool saveFile(const void* data, size_t length, const std::wstring& path) {
    FILE* file = _wfopen(path.c_str(), L"wb+");
    if (!file) {
        logWString(L"Save File Fail: " + path);
        return false;
    }
    struct stat st {};
    const bool regular = ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    bool ok = length == 0 || (data && std::fwrite(data, 1, length, file) == length);
    // Buffered bytes reach the disk only at close, so a full disk may show up only there.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        // A truncated file must not pass for a good one. Only a regular file is ours to remove: the path
        // may name a device.
        if (regular) DeleteFileW(path.c_str());
        logWString(L"Save File Fail: " + path);
        return false;
    }
    logWString(L"Save File Suceess: " + path);
    return true;
}

int openTempBeside(const std::wstring& path, std::string* tempPath) {
    static std::atomic<unsigned> counter{0};
    const std::string target = plat::nativePath(path);
    tempPath->clear();
    // Only a regular file is ours to replace: the path may name a device or a folder.
    struct stat st {};
    const bool replaceable = ::stat(target.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
    if (!replaceable) return -1;
    // Beside the target, so that the rename stays on one file system; created fresh (never an existing
    // file followed), with the usual rights.
    std::string temp = target + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) *tempPath = std::move(temp);
    return fd;
}

bool placeTempFile(int fd, const std::string& tempPath, const std::wstring& path, bool written) {
    bool ok = fd >= 0 && written;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tempPath.c_str(), plat::nativePath(path).c_str()) == 0;
    if (!ok) {
        if (fd >= 0) ::unlink(tempPath.c_str());
        logWString(L"Save File Fail: " + path);
        return false;
    }
    logWString(L"Save File Suceess: " + path);
    return true;
}

bool saveFileAtomically(const void* data, size_t length, const std::wstring& path) {
    std::string temp;
    const int fd = openTempBeside(path, &temp);
    bool ok = fd >= 0;
    const char* bytes = static_cast<const char*>(data);
    for (size_t at = 0; ok && at < length;) {
        const ssize_t n = ::write(fd, bytes + at, length - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<size_t>(n);
    }
    return placeTempFile(fd, temp, path, ok);
}
