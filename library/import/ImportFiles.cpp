// Dialog answers, the folder walk, the no-replace copy and the defaults of an imported record.
#include "ImportFiles.h"

#include <sys/stat.h>
#include <unistd.h>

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

bool hidden(const fs::path& name) { return name.native().starts_with('.'); }

using Visited = std::set<std::pair<dev_t, ino_t>>;

void walk(const fs::path& folder, const fs::path& imported, Visited& visited,
          std::map<std::wstring, std::wstring>& plan) {
    struct stat st {};
    std::error_code error;
    fs::directory_iterator it;
    if (::stat(folder.c_str(), &st) == 0)
        it = fs::directory_iterator(folder, error);
    else
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error) {
        logWString(wide(folder) + L"import_folder_operator::INVALID_HANDLE_VALUE");
        return;
    }
    // A folder met again (through a bind mount, say) is not walked twice.
    if (!visited.insert({st.st_dev, st.st_ino}).second) return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path name = it->path().filename();
        if (hidden(name)) continue;
        const fs::file_status link = it->symlink_status(error);
        if (error) continue;
        if (fs::is_directory(link)) {
            logWString(L"import dir: " + wide(it->path()));
            walk(it->path(), imported, visited, plan);
            continue;
        }
        // A symbolic link to a folder is not followed; one to a file is imported like the file.
        if (fs::is_symlink(link) && fs::is_directory(it->status(error))) continue;
        if (!isMusicFileExtension(wide(name.extension()))) continue;
        logWString(L"import file: " + wide(name));
        plan.emplace(wide(it->path()), wide(imported / name));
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

std::map<std::wstring, std::wstring> planFolder(const std::wstring& folder,
                                                const std::wstring& importedFolder) {
    std::map<std::wstring, std::wstring> plan;
    Visited visited;
    walk(native(folder), native(importedFolder), visited, plan);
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
    : found(std::move(other.found)), temp(std::exchange(other.temp, {})) {}

CopyAhead& CopyAhead::operator=(CopyAhead&& other) noexcept {
    if (this != &other) {
        if (!temp.empty()) ::unlink(temp.c_str());
        found = std::move(other.found);
        temp = std::exchange(other.temp, {});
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
    copy.temp = noreplace::copyToTemp(folder, from).string();
}

std::wstring placeCopied(CopyAhead& copy, const std::wstring& source, const std::wstring& importedFolder) {
    if (!copy.found.empty()) return copy.found;
    if (copy.temp.empty()) return {};
    const fs::path from = native(source);
    const fs::path folder = native(importedFolder);
    const fs::path temp = std::exchange(copy.temp, {});
    const auto candidate = [&](int n) { return importedCandidate(from, folder, n); };
    const auto same = [&](const fs::path& existing) { return noreplace::sameBytes(from, existing); };
    return wide(noreplace::placeUnderFreeName(temp, candidate, same));
}

std::wstring placeInImported(const std::wstring& source, const std::wstring& importedFolder) {
    CopyAhead copy;
    copyAhead(source, importedFolder, copy);
    return placeCopied(copy, source, importedFolder);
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
