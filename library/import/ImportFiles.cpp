// Dialog answers, the folder walk, the no-replace copy and the defaults of an imported record.
#include "ImportFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <utility>

#include "CVImport.h"
#include "CVMusic.h"
#include "CVTagReader.h"
#include "FileLogger.h"
#include "NoReplaceFiles.h"
#include "WinFiles.h"
#include "WinUtf.h"

namespace fs = std::filesystem;

bool isMusicFileExtension(const std::wstring& extension) {
    static const std::set<std::wstring> kTypes = {L".mp3", L".wav", L".m4a", L".flac", L".ape", L".wma"};
    return kTypes.count(extension) > 0;
}

namespace importfiles {

namespace {

fs::path native(const std::wstring& path) { return fs::path(plat::nativePath(path)); }
std::wstring wide(const fs::path& path) { return plat::widePath(path.string()); }

bool hidden(const std::string& name) { return name.starts_with('.'); }

using Visited = std::set<std::pair<dev_t, ino_t>>;

// An entry of a folder's listing that the walk keeps.
struct ListedEntry {
    std::string name;
    std::wstring key;  // the wide name, with "/" after a folder's: the order of the paths beneath
    bool folder = false;
};

// The visible entries of the open folder, in the order the paths they give sort in: a folder's name
// followed by "/", so that "a/b-x/..." comes before "a/b/..." as the plan's full paths do. Symbolic
// links to folders are left out; one to a file (or to nothing) lists as a file. Takes the descriptor.
std::vector<ListedEntry> listFolder(int fd, const fs::path& folder) {
    std::vector<ListedEntry> entries;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return entries;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || hidden(name)) continue;
        // The kind from the listing itself where the file system gives it, so that a file costs no stat.
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_LNK) {
            struct stat st {};
            if (::stat((folder / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        }
        ListedEntry listed{name, plat::widePath(name), type == DT_DIR};
        if (listed.folder) listed.key.push_back(L'/');
        entries.push_back(std::move(listed));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.key < b.key; });
    // Two names that read alike once wide stand for one path, as they would in the plan.
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const ListedEntry& a, const ListedEntry& b) { return a.key == b.key; }),
                  entries.end());
    return entries;
}

void walk(const fs::path& folder, bool top, const fs::path& imported, Visited& visited, LogBatch& log,
          const FoundFile& found) {
    // The chosen folder may be a symbolic link; a folder beneath it never is (those are not followed).
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW));
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        log.add(wide(folder) + L"import_folder_operator::INVALID_HANDLE_VALUE");
        return;
    }
    // A folder met again (through a bind mount, say) is not walked twice.
    if (!visited.insert({st.st_dev, st.st_ino}).second) {
        ::close(fd);
        return;
    }
    // The listing is read whole and closed before going deeper, so the walk holds one folder open.
    for (const ListedEntry& entry : listFolder(fd, folder)) {
        const fs::path path = folder / entry.name;
        if (entry.folder) {
            log.add(L"import dir: " + wide(path));
            walk(path, false, imported, visited, log, found);
            continue;
        }
        if (!isMusicFileExtension(wide(fs::path(entry.name).extension()))) continue;
        log.add(L"import file: " + entry.key);
        found(wide(path), wide(imported / entry.name));
    }
}

}  // namespace

std::vector<std::wstring> parseDialogBuffer(const wchar_t* buffer, size_t capacity, size_t fileOffset) {
    std::vector<std::wstring> paths;
    if (!buffer || fileOffset == 0 || fileOffset >= capacity) return paths;
    // The folder: what stands before the offset, without the zero that ends it when several follow.
    std::wstring folder(buffer, fileOffset);
    while (!folder.empty() && folder.back() == L'\0') folder.pop_back();
    if (folder.empty()) return paths;
    const fs::path base = native(folder);
    size_t at = fileOffset;
    while (at < capacity && buffer[at] != L'\0') {
        size_t end = at;
        while (end < capacity && buffer[end] != L'\0') ++end;
        if (end == capacity) break;  // a name without its zero: the buffer was cut
        paths.push_back(wide(base / native(std::wstring(buffer + at, end - at))));
        at = end + 1;
    }
    return paths;
}

LogBatch::LogBatch(size_t most) : most_(std::max<size_t>(most, 1)) {}

LogBatch::~LogBatch() { flush(); }

void LogBatch::add(std::wstring line) {
    lines_.push_back(std::move(line));
    if (lines_.size() >= most_) flush();
}

void LogBatch::flush() {
    if (lines_.empty()) return;
    logWStrings(lines_);
    lines_.clear();
}

void walkFolder(const std::wstring& folder, const std::wstring& importedFolder, const FoundFile& found) {
    LogBatch log;
    Visited visited;
    walk(native(folder), true, native(importedFolder), visited, log, found);
}

std::map<std::wstring, std::wstring> planFolder(const std::wstring& folder,
                                                const std::wstring& importedFolder) {
    std::map<std::wstring, std::wstring> plan;
    walkFolder(folder, importedFolder, [&](std::wstring source, std::wstring destination) {
        plan.emplace(std::move(source), std::move(destination));
    });
    return plan;
}

namespace {

// The name a copy of the source takes in the folder: the source's own name (n = 0), then "name(n).ext".
fs::path importedCandidate(const fs::path& from, const fs::path& folder, int n) {
    std::string name = from.stem().string();
    if (n != 0) name.append("(").append(std::to_string(n)).append(")");
    return folder / name.append(from.extension().string());
}

}  // namespace

CopyAhead::CopyAhead(CopyAhead&& other) noexcept
    : found(std::move(other.found)), temp(std::exchange(other.temp, {})), error(other.error) {}

CopyAhead& CopyAhead::operator=(CopyAhead&& other) noexcept {
    if (this != &other) {
        if (!temp.empty()) ::unlink(temp.c_str());
        found = std::move(other.found);
        temp = std::exchange(other.temp, {});
        error = other.error;
    }
    return *this;
}

CopyAhead::~CopyAhead() {
    if (!temp.empty()) ::unlink(temp.c_str());
}

void copyAhead(const std::wstring& source, const std::wstring& importedFolder, CopyAhead& copy) {
    const fs::path from = native(source);
    const fs::path folder = native(importedFolder);
    // Imported before: nothing to copy.
    const fs::path first = importedCandidate(from, folder, 0);
    if (noreplace::sameBytes(from, first)) {
        copy.found = wide(first);
        return;
    }
    copy.temp = noreplace::copyToTemp(folder, from, &copy.error).string();
}

std::wstring placeCopied(CopyAhead& copy, const std::wstring& source, const std::wstring& importedFolder) {
    if (!copy.found.empty()) return copy.found;
    if (copy.temp.empty()) return {};
    const fs::path from = native(source);
    const fs::path folder = native(importedFolder);
    const fs::path temp = std::exchange(copy.temp, {});
    const auto candidate = [&](int n) { return importedCandidate(from, folder, n); };
    const auto same = [&](const fs::path& existing) { return noreplace::sameBytes(from, existing); };
    const fs::path placed = noreplace::placeUnderFreeName(temp, candidate, same);
    if (placed.empty()) copy.error = errno ? errno : EIO;
    return wide(placed);
}

std::wstring placeInImported(const std::wstring& source, const std::wstring& importedFolder, int* error) {
    CopyAhead copy;
    copyAhead(source, importedFolder, copy);
    std::wstring placed = placeCopied(copy, source, importedFolder);
    if (error) *error = placed.empty() ? copy.error : 0;
    return placed;
}

namespace {

void applyDefaults(CVMusic& record, const std::wstring& source, const std::wstring& destination);

}  // namespace

void fillImportedRecord(CVMusic& record, const std::wstring& source, const std::wstring& destination) {
    CVMusic tags;
    readLocalMusicInfo(&tags, source);
    record = tags;
    applyDefaults(record, source, destination);
}

ReadAhead::ReadAhead() : tags(new CVMusic()) {}
ReadAhead::~ReadAhead() { delete tags; }

void readAhead(const std::wstring& source, ReadAhead& read) {
    CVTagReader reader(source, CVTagReader::Access::ReadOnly);
    reader.toMusicKeepingCover(*read.tags, read.cover);
}

void readAndCopyAhead(const std::wstring& source, const std::wstring& importedFolder, ReadAhead& read,
                      CopyAhead& copy) {
    const fs::path from = native(source);
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Neither can be had; each says so in its own way.
        readAhead(source, read);
        copyAhead(source, importedFolder, copy);
        return;
    }
    {
        CVTagReader reader(source, fd);
        reader.toMusicKeepingCover(*read.tags, read.cover);
    }
    const fs::path folder = native(importedFolder);
    const fs::path first = importedCandidate(from, folder, 0);
    if (noreplace::sameBytes(from, first))
        copy.found = wide(first);
    else
        copy.temp = noreplace::copyToTemp(folder, fd, &copy.error).string();
    ::close(fd);
}

void fillImportedRecord(CVMusic& record, ReadAhead& read, const std::wstring& source,
                        const std::wstring& destination) {
    record = *read.tags;
    if (!read.cover.empty()) record.albumLogoS = CVTagReader::saveCover(read.cover, source);
    applyDefaults(record, source, destination);
}

namespace {

void applyDefaults(CVMusic& record, const std::wstring& source, const std::wstring& destination) {
    record.localPath = plat::wideToUtf8(destination);
    const std::string base = native(source).stem().string();
    if (record.artistName.empty()) record.artistName = "未知艺人";
    record.singers = record.artistName;
    if (record.songName.empty()) record.songName = base.empty() ? "未知歌曲" : base;
    if (record.albumName.empty()) record.albumName = "未知专辑";
}

}  // namespace

}  // namespace importfiles
