// Record files of songs waiting for the library: written, read back, listed and deleted.
#include "PendingRecords.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "CVJson.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "WinFiles.h"

namespace pendingrecords {

namespace fs = std::filesystem;

namespace {

constexpr char kSuffix[] = ".record";
// A record file is a few hundred bytes; anything far larger is not one of ours.
constexpr uintmax_t kMostBytes = 64 * 1024;

void put(rapidjson::Document& document, const char* key, const std::string& value) {
    auto& memory = document.GetAllocator();
    document.AddMember(rapidjson::Value(key, memory),
                       rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), memory),
                       memory);
}

}  // namespace

fs::path recordFileOf(const fs::path& songFile) {
    return songFile.parent_path() / ("." + songFile.filename().string() + kSuffix);
}

bool keep(const CVMusic& music) {
    if (music.localPath.empty()) return false;
    const fs::path file(music.localPath);
    rapidjson::Document document(rapidjson::kObjectType);
    // The song file by its name alone: the record belongs to the file beside it, wherever the folder is.
    put(document, "file", file.filename().string());
    put(document, "songId", music.songId);
    put(document, "songName", music.songName);
    put(document, "singers", music.singers);
    put(document, "albumId", music.albumId);
    put(document, "albumName", music.albumName);
    put(document, "albumLogo", music.albumLogo);
    put(document, "albumLogoS", music.albumLogoS);
    put(document, "artistId", music.artistId);
    put(document, "artistName", music.artistName);
    put(document, "artistLogo", music.artistLogo);
    document.AddMember("length", rapidjson::Value(static_cast<int64_t>(music.length)),
                       document.GetAllocator());
    const std::string text = jsonToString(document);
    return saveFileAtomically(text.data(), text.size(), plat::widePath(recordFileOf(file).string()));
}

void forget(const fs::path& songFile) { ::unlink(recordFileOf(songFile).c_str()); }

std::vector<std::unique_ptr<CVMusic>> collect(const fs::path& folder) {
    std::vector<std::unique_ptr<CVMusic>> records;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 1 + sizeof kSuffix || name.front() != '.' ||
            name.compare(name.size() - (sizeof kSuffix - 1), std::string::npos, kSuffix) != 0)
            continue;
        std::error_code sized;
        if (!it->is_regular_file(sized) || it->file_size(sized) > kMostBytes || sized) continue;
        const fs::path songFile = folder / name.substr(1, name.size() - 1 - (sizeof kSuffix - 1));
        DWORD size = 0;
        std::unique_ptr<char[]> bytes(readFileBytes(plat::widePath(it->path().string()), &size));
        const rapidjson::Document document =
            bytes ? parseJson(std::string(bytes.get(), size)) : rapidjson::Document();
        // Only a record of the file it stands beside; one whose song is gone has nothing left to list.
        std::error_code found;
        if (!document.IsObject() || getJsonString(document, "file") != songFile.filename().string() ||
            !fs::is_regular_file(songFile, found)) {
            logString("Kept record dropped, its song file is gone or it cannot be read: " +
                      it->path().string());
            ::unlink(it->path().c_str());
            continue;
        }
        auto music = std::make_unique<CVMusic>(getJsonString(document, "songId"));
        music->songName = getJsonString(document, "songName");
        music->singers = getJsonString(document, "singers");
        music->albumId = getJsonString(document, "albumId");
        music->albumName = getJsonString(document, "albumName");
        music->albumLogo = getJsonString(document, "albumLogo");
        music->albumLogoS = getJsonString(document, "albumLogoS");
        music->artistId = getJsonString(document, "artistId");
        music->artistName = getJsonString(document, "artistName");
        music->artistLogo = getJsonString(document, "artistLogo");
        music->length = getJsonInt64(document, "length");
        music->localPath = songFile.string();
        records.push_back(std::move(music));
    }
    return records;
}

void listKept(CVMusicLibrary& library, const std::vector<fs::path>& folders) {
    std::vector<CVMusic*> records;
    std::vector<fs::path> seen;
    for (const fs::path& folder : folders) {
        if (folder.empty() || std::find(seen.begin(), seen.end(), folder) != seen.end()) continue;
        seen.push_back(folder);
        for (std::unique_ptr<CVMusic>& music : collect(folder)) {
            // Listed meanwhile (an earlier run stored it after all): the kept record has done its work.
            if (library.findLocalMusicByPath(music->localPath)) {
                forget(music->localPath);
                continue;
            }
            records.push_back(music.release());
        }
    }
    if (records.empty()) return;
    std::vector<std::string> paths;
    for (const CVMusic* music : records) paths.push_back(music->localPath);
    logString("Listing " + std::to_string(records.size()) + " songs whose records were kept beside them");
    // The library owns the records from here; each kept file goes once the records are in the library.
    library.addLocalMusics(records, [paths](bool listed) {
        if (!listed) {
            logString("Kept records of songs still cannot be stored; they stay beside their files");
            return;
        }
        for (const std::string& path : paths) forget(path);
    });
}

}  // namespace pendingrecords
