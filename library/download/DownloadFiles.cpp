// Download file names, the folder, and the partials held by this run's tasks.
#include "DownloadFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "AppFolders.h"
#include "FileUtils.h"
#include "NoReplaceFiles.h"
#include "WinFiles.h"
#include "WinUtf.h"

namespace downloadfiles {

namespace fs = std::filesystem;

namespace {

// Room left in a 255-byte file name for "(n).format.part" and the temp name of a write.
constexpr size_t kMostBaseBytes = 200;
constexpr int kMostNames = 100000;

struct Holds {
    std::mutex mutex;
    std::set<fs::path> held;  // final paths whose partial a task of this run holds
};

Holds& holds() {
    static auto* h = new Holds;  // never destroyed: download threads may run while the process ends
    return *h;
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Cut to at most the limit without splitting a UTF-8 sequence.
std::string cutAtCharacter(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

std::string sanitize(std::string text) {
    static const std::string forbidden = "\\/:*?\"<>|,";
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127 || forbidden.find(c) != std::string::npos) c = '-';
    }
    return text;
}

std::string baseName(int nameType, const std::string& songName, const std::string& singers) {
    std::string base;
    if (nameType == 0)
        base = songName;
    else if (nameType == 1)
        base = songName + "-" + singers;
    else if (nameType == 2)
        base = singers + "-" + songName;
    return cutAtCharacter(sanitize(std::move(base)), kMostBaseBytes);
}

bool isSafeFormat(const std::string& format) {
    if (format.empty() || format.size() > 8) return false;
    for (char c : format)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::string fileName(const std::string& base, const std::string& format, int n) {
    std::string name = base;
    if (n != 0) name.append("(").append(std::to_string(n)).append(")");
    return name.append(".").append(format);
}

fs::path downloadFolder(const std::string& setting) {
    if (setting.empty()) return fs::path(plat::nativePath(getMusicFolder()));
    return fs::path(setting);
}

fs::path partialOf(const fs::path& finalPath) { return fs::path(finalPath.string() + ".part"); }

fs::path propertiesOf(const fs::path& partial) { return fs::path(partial.string() + ".d"); }

fs::path reserve(const fs::path& folder, const std::string& base, const std::string& format, int* error) {
    const auto failed = [error](int code) {
        if (error) *error = code;
        return fs::path();
    };
    if (error) *error = 0;
    // Never under the working directory.
    if (!folder.is_absolute()) return failed(ENOENT);
    if (!ensureDirectory(plat::widePath(folder.string()))) {
        // What stands in the way, as the system says it.
        std::error_code made;
        fs::create_directories(folder, made);
        return failed(made ? made.value() : ENOTDIR);
    }
    std::lock_guard guard(holds().mutex);
    for (int n = 0; n < kMostNames; ++n) {
        const fs::path finalPath = folder / fileName(base, format, n);
        if (present(finalPath) || holds().held.count(finalPath)) continue;
        const fs::path partial = partialOf(finalPath);
        // A partial nobody holds was left by an earlier run: it is taken again as it is; the transfer
        // continues it when its ".d" names the same URL, and empties it otherwise.
        const bool leftOver = present(partial);
        const int fd = ::open(partial.c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (leftOver ? 0 : O_EXCL), 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == ELOOP) continue;
            return failed(errno);
        }
        ::close(fd);
        holds().held.insert(finalPath);
        return finalPath;
    }
    return failed(EEXIST);
}

fs::path commit(const fs::path& finalPath, const std::string& base, const std::string& format, int* error) {
    if (error) *error = 0;
    std::lock_guard guard(holds().mutex);
    const fs::path partial = partialOf(finalPath);
    const fs::path folder = finalPath.parent_path();
    const std::string first = finalPath.filename().string();
    bool started = false;
    for (int n = 0; n < kMostNames; ++n) {
        const fs::path candidate = folder / fileName(base, format, n);
        // From the reserved name on; another task's reserved name is left to it.
        if (!started && candidate.filename() != first) continue;
        started = true;
        if (candidate != finalPath && holds().held.count(candidate)) continue;
        if (noreplace::renameNoReplace(partial, candidate)) {
            holds().held.erase(finalPath);
            return candidate;
        }
        if (errno != EEXIST) {
            if (error) *error = errno;
            return {};
        }
    }
    if (error) *error = EEXIST;
    return {};
}

void release(const fs::path& finalPath, bool deletePartial) {
    std::lock_guard guard(holds().mutex);
    if (!holds().held.erase(finalPath)) return;
    if (!deletePartial) return;
    ::unlink(propertiesOf(partialOf(finalPath)).c_str());
    ::unlink(partialOf(finalPath).c_str());
}

void deletePartial(const fs::path& finalPath, bool keepResumable) {
    if (keepResumable && isResumable(finalPath)) return;
    ::unlink(propertiesOf(partialOf(finalPath)).c_str());
    ::unlink(partialOf(finalPath).c_str());
}

void deleteEmptyPartial(const fs::path& finalPath) {
    struct stat st {};
    if (::lstat(partialOf(finalPath).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return;
    ::unlink(propertiesOf(partialOf(finalPath)).c_str());
    ::unlink(partialOf(finalPath).c_str());
}

bool isResumable(const fs::path& finalPath) {
    struct stat st {};
    return ::stat(propertiesOf(partialOf(finalPath)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isHeld(const fs::path& finalPath) {
    std::lock_guard guard(holds().mutex);
    return holds().held.count(finalPath) > 0;
}

}  // namespace downloadfiles
