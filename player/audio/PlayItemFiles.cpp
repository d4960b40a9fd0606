// Naming and promoting the cache files of play items.
#include "audio/PlayItemFiles.h"

#include <system_error>

#include "AppFolders.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "TextUtils.h"
#include "audio/CVPlayItem.h"

namespace playitem {

namespace {

// Turns an item key into the UTF-8 paths of a song's two cache files and copies a finished
// temporary file to its per-item place. Every path depends on one key check, so a key with other
// characters gives an empty path and no file is touched. Promotion needs a stamp taken earlier
// with stampOf, which is compared with the temporary file before and after the copy.
std::string fileIn(const std::wstring& folder, const std::string& key) {
    if (folder.empty() || !isCacheableKey(key)) return {};
    return wstringToUtf8(folder) + "/" + key + ".mp3";
}

// Two missing stamps do not match, so a file that cannot be read never passes as unchanged.
bool sameStamp(const std::optional<FileStamp>& a, const std::optional<FileStamp>& b) {
    return a && b && a->size == b->size && a->written == b->written;
}

}  // namespace

bool isCacheableKey(const std::string& key) {
    if (key.empty()) return false;
    // Bytes of a non-ASCII UTF-8 character fall outside these ranges whether char is signed or
    // not.
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool getsCacheFile(const CVPlayItem& item, const std::string& key) {
    return !item.fromFile && !item.songId.empty() && isCacheableKey(key);
}

std::string cacheFilePath(const std::string& key) { return fileIn(getAudioFolder(), key); }

std::string tempCacheFilePath(const std::string& key) { return fileIn(getTempAudioFolder(), key); }

std::optional<FileStamp> stampOf(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::error_code error;
    const std::filesystem::path file(path);
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    stamp.written = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    return stamp;
}

bool promoteTempCacheFile(const std::string& key, const std::optional<FileStamp>& stamp) {
    const std::wstring tempFolder = getTempAudioFolder();
    const std::wstring audioFolder = getAudioFolder();
    if (!isCacheableKey(key) || tempFolder.empty() || audioFolder.empty()) return false;
    if (!ensureDirectory(tempFolder)) {
        logA("AudioPlayer: no temporary audio folder, the song stays uncached");
        return false;
    }
    const std::filesystem::path from(tempCacheFilePath(key));
    const std::filesystem::path to(cacheFilePath(key));
    // Checked left to right: without a matching stamp the audio folder is not even created.
    if (!stamp || !sameStamp(stamp, stampOf(from.string())) || !ensureDirectory(audioFolder)) return false;

    // A name the player task never looks for, in the target's folder so that the rename is atomic.
    const std::filesystem::path partial = to.parent_path() / ("." + key + ".mp3.copying");
    std::error_code error;
    std::filesystem::copy_file(from, partial, std::filesystem::copy_options::overwrite_existing, error);
    // The second stamp check catches a rewrite during the copy, which could leave mixed content of
    // the right size.
    const bool whole = !error && sameStamp(stamp, stampOf(from.string())) &&
                       std::filesystem::file_size(partial, error) == stamp->size && !error;
    // The rename replaces an older per-item file. The error is clear here, so afterwards it tells
    // of the rename alone.
    if (whole) std::filesystem::rename(partial, to, error);
    if (!whole || error) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        logA(("AudioPlayer: cache file of " + key + " not kept").c_str());
        return false;
    }
    logA(("AudioPlayer: cache file of " + key + " kept").c_str());
    return true;
}

}  // namespace playitem
