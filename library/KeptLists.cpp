// Kept lists: written beside the database, read back at the start, removed once stored.
#include "KeptLists.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "CVJson.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "WinFiles.h"

namespace keptlists {

namespace fs = std::filesystem;

namespace {

// A list of many thousand songs is a few hundred kilobytes; anything far larger is not one of ours.
constexpr uintmax_t kMostBytes = 16 * 1024 * 1024;

}  // namespace

// The list's name takes the place of the database's file name: a database at /music/library.db and
// the name "queue" give /music/queue.kept.
fs::path fileOf(const std::wstring& databasePath, const std::string& name) {
    // The empty path is the answer for "no database", and keep, read and forget each test for it
    // before they touch the disk.
    if (databasePath.empty()) return {};
    return fs::path(plat::nativePath(databasePath)).parent_path() / (name + ".kept");
}

bool keep(const fs::path& file, const rapidjson::Value& list) {
    if (file.empty()) return false;
    const std::string text = jsonToString(list);
    return saveFileAtomically(text.data(), text.size(), plat::widePath(file.string()));
}

std::optional<rapidjson::Document> read(const fs::path& file) {
    std::error_code error;
    // With an error code given, exists does not throw; a file whose state cannot be told counts as
    // absent here, without a log line.
    if (file.empty() || !fs::exists(file, error)) return std::nullopt;
    // Checked before the read, so that an oversized file is never loaded into memory; exactly 16
    // MiB still passes.
    const uintmax_t size = fs::file_size(file, error);
    if (error || size > kMostBytes) {
        logString("Kept list passed over, it is no list of ours: " + file.string());
        return std::nullopt;
    }
    DWORD read = 0;
    std::unique_ptr<char[]> bytes(readFileBytes(plat::widePath(file.string()), &read));
    if (!bytes) {
        logString("Kept list cannot be read: " + file.string());
        return std::nullopt;
    }
    rapidjson::Document list = parseJson(std::string(bytes.get(), read), plat::widePath(file.string()));
    // Callers get an object or nothing, so they can look up members without testing the type
    // first.
    if (!list.IsObject()) {
        logString("Kept list passed over, it is no list of ours: " + file.string());
        return std::nullopt;
    }
    return list;
}

void forget(const fs::path& file) {
    if (file.empty()) return;
    // ENOENT is the usual case, a list that was never kept, and stays out of the log.
    if (::unlink(file.c_str()) == 0) {
        logString("Kept list stored, its file removed: " + file.string());
    } else if (errno != ENOENT) {
        logString("Kept list stored, its file cannot be removed (" + std::string(std::strerror(errno)) +
                  "): " + file.string());
    }
}

}  // namespace keptlists
