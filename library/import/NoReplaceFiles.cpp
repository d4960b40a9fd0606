// No-replace renames, temp files and byte comparison for the file placing of downloads, imports and
// covers.
#include "NoReplaceFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace noreplace {

namespace fs = std::filesystem;

namespace {

// The most names a placement tries before it gives up.
constexpr int kMostCandidates = 100000;

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// A new, empty temp file in the folder, open for writing, with the usual rights; -1 on failure.
int makeTemp(const fs::path& folder, fs::path& path) {
    // An empty or relative folder would put the file under the working directory.
    if (!folder.is_absolute()) {
        errno = ENOENT;
        return -1;
    }
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path name =
            folder / (".corvo-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part");
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    return -1;
}

// Closes the temp file; on failure removes it and answers an empty path, with the errno value of the
// failed step (the one given, or the close's) in error when given.
fs::path finish(int fd, const fs::path& path, int failure, int* error) {
    const bool closed = ::close(fd) == 0;
    if (failure == 0 && !closed) failure = errno ? errno : EIO;
    if (failure == 0) return path;
    ::unlink(path.c_str());
    if (error) *error = failure;
    return {};
}

int errnoOr(int fallback) { return errno ? errno : fallback; }

}  // namespace

bool renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

fs::path writeTemp(const fs::path& folder, const void* data, size_t size, int* error) {
    if (error) *error = 0;
    fs::path path;
    const int fd = makeTemp(folder, path);
    if (fd < 0) {
        if (error) *error = errnoOr(EIO);
        return {};
    }
    errno = 0;
    const bool written = writeAll(fd, static_cast<const char*>(data), size);
    return finish(fd, path, written ? 0 : errnoOr(EIO), error);
}

fs::path copyToTemp(const fs::path& folder, const fs::path& source, int* error) {
    if (error) *error = 0;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return {};
    fs::path copy = copyToTemp(folder, in, error);
    ::close(in);
    return copy;
}

fs::path copyToTemp(const fs::path& folder, int in, int* error) {
    if (error) *error = 0;
    fs::path path;
    const int out = makeTemp(folder, path);
    if (out < 0) {
        if (error) *error = errnoOr(EIO);
        return {};
    }
    // In the kernel where it can; by reading and writing where it cannot (another file system). What
    // the kernel copy answers counts against the folder: it is nearly always the write that fails.
    bool kernel = true;
    for (;;) {
        if (!kernel) break;
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) return finish(out, path, 0, error);
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return finish(out, path, errnoOr(EIO), error);
        kernel = false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) return finish(out, path, 0, error);
        if (got < 0) {
            // The source could not be read: the folder is not at fault.
            finish(out, path, EIO, nullptr);
            return {};
        }
        errno = 0;
        if (!writeAll(out, buffer, static_cast<size_t>(got))) return finish(out, path, errnoOr(EIO), error);
    }
}

bool sameBytes(const fs::path& a, const fs::path& b) {
    // The second first: callers pass the name that is most often not there.
    struct stat statB {};
    struct stat statA {};
    if (::stat(b.c_str(), &statB) != 0 || !S_ISREG(statB.st_mode) || ::stat(a.c_str(), &statA) != 0 ||
        !S_ISREG(statA.st_mode) || statA.st_size != statB.st_size)
        return false;
    FILE* fa = ::fopen(a.c_str(), "rb");
    FILE* fb = fa ? ::fopen(b.c_str(), "rb") : nullptr;
    bool same = fa && fb;
    char bufferA[1 << 15];
    char bufferB[1 << 15];
    while (same) {
        const size_t n = ::fread(bufferA, 1, sizeof bufferA, fa);
        const size_t m = ::fread(bufferB, 1, sizeof bufferB, fb);
        if (n != m || std::memcmp(bufferA, bufferB, n) != 0) same = false;
        if (n < sizeof bufferA) break;
    }
    if (same) same = !::ferror(fa) && !::ferror(fb);
    if (fa) ::fclose(fa);
    if (fb) ::fclose(fb);
    return same;
}

fs::path placeUnderFreeName(const fs::path& temp, const Candidate& candidate, const Reuse& reuse) {
    int failure = EEXIST;
    for (int n = 0; n < kMostCandidates; ++n) {
        const fs::path name = candidate(n);
        if (renameNoReplace(temp, name)) return name;
        failure = errno;
        if (failure != EEXIST) break;
        if (reuse && reuse(name)) {
            ::unlink(temp.c_str());
            return name;
        }
    }
    ::unlink(temp.c_str());
    errno = failure;
    return {};
}

}  // namespace noreplace
