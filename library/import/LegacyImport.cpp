// The legacy import: the old database read-only, its local_music rows into the library or the download
// list, and its global_config values into the settings, the account and the play queue.
#include "LegacyImport.h"

#include <sqlite3.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "AppFolders.h"
#include "CVAccountRecord.h"
#include "CVConstants.h"
#include "CVJson.h"
#include "CVMusic.h"
#include "CVMusicDownloadManager.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVMusicPlaylistManagerBase.h"
#include "FileLogger.h"
#include "IniStore.h"
#include "WinFiles.h"

namespace {

// A column's text by name; a missing column or NULL reads as empty.
std::string column(int columns, char** values, char** names, std::string_view name) {
    for (int i = 0; i < columns; ++i)
        if (names[i] && name == names[i]) return values[i] ? values[i] : "";
    return {};
}

const rapidjson::Value* member(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

void takePlayMode(const rapidjson::Value& value) {
    const rapidjson::Value* mode = member(value, "mode");
    if (mode && mode->IsInt64()) setPlayModeSetting(std::to_string(mode->GetInt64()));
}

// Each member by itself; the token is never written to the log.
void takeLogin(const rapidjson::Value& value) {
    CVAccountRecord& account = CVAccountRecord::GetInstance();
    if (const rapidjson::Value* token = member(value, "accessToken"); token && token->IsString())
        account.setAuthToken(token->GetString());
    if (const rapidjson::Value* user = member(value, "userId"); user && user->IsInt64())
        account.setUserId(std::to_string(user->GetInt64()));
    if (const rapidjson::Value* avatar = member(value, "avatar"); avatar && avatar->IsString())
        setUserAvatarUrl(avatar->GetString());
    if (const rapidjson::Value* nick = member(value, "nickName"); nick && nick->IsString())
        setUserNickName(nick->GetString());
}

void takePlayQueue(const rapidjson::Value& value) {
    if (const rapidjson::Value* cache = member(value, "songInfoCache"); cache && cache->IsArray()) {
        std::vector<CVMusic*> musics;
        for (const rapidjson::Value& pair : cache->GetArray()) {
            if (!pair.IsArray() || pair.Size() != 2) continue;
            auto* music = new CVMusic(pair[1]);
            // Its listen files are out of date.
            music->expired = true;
            musics.push_back(music);
        }
        if (!musics.empty()) CVMusicManager::sharedMusicLibrary()->addRemoteMusics(std::move(musics), true);
    }
    const rapidjson::Value* queue = member(value, "queue");
    if (!queue || !queue->IsArray()) return;
    std::vector<std::string> ids;
    for (const rapidjson::Value& id : queue->GetArray())
        if (id.IsInt64()) ids.push_back(std::to_string(id.GetInt64()));
    const rapidjson::Value* index = member(value, "index");
    const int start = index && index->IsInt() ? index->GetInt() : 0;
    if (CVMusicPlaylistManagerBase* playlists = CVMusicManager::sharedPlaylistManager())
        playlists->playSongIds(ids, start, false, nullptr, nullptr, nullptr);
}

}  // namespace

std::string getFirstLaunch() { return IniStore::getInfoString(FIRST_LAUNCH, "true"); }

int onLegacyLocalMusicRow(void*, int columns, char** values, char** names) {
    if (column(columns, values, names, "state") == "FINISHED") {
        const rapidjson::Document detail = parseJson(column(columns, values, names, "songDetail"));
        auto* music = new CVMusic(detail);
        music->localPath = column(columns, values, names, "localPath");
        std::vector<CVMusic*> list{music};
        CVMusicManager::sharedMusicLibrary()->addLocalMusics(list);
    } else {
        const std::string songId = column(columns, values, names, "songId");
        if (!songId.empty())
            CVMusicManager::sharedDownloadManager()->addDownloads({songId}, "", false, nullptr);
    }
    return 0;
}

int onLegacyGlobalConfigRow(void*, int columns, char** values, char** names) {
    const std::string key = column(columns, values, names, "key");
    if (key != "PLAY_QUEUE_SNAPSHOT_MISC" && key != "LOGININFO" && key != "PLAY_QUEUE_SNAPSHOT") return 0;
    const rapidjson::Document value = parseJson(column(columns, values, names, "value"));
    if (!value.IsObject()) return 0;
    if (key == "PLAY_QUEUE_SNAPSHOT_MISC")
        takePlayMode(value);
    else if (key == "LOGININFO")
        takeLogin(value);
    else
        takePlayQueue(value);
    return 0;
}

void importLegacyData() {
    if (getFirstLaunch() == "false") return;
    const std::wstring musicFolder = getMusicFolder();
    if (musicFolder.empty()) return;
    const std::string path = plat::nativePath(musicFolder) + "/system/cv_data.db";
    // Read-only and never created: a missing file stays missing.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    logString("Importing the older client's data");
    for (const auto& [sql, handler] : {std::pair{"SELECT * FROM local_music", &onLegacyLocalMusicRow},
                                       std::pair{"SELECT * FROM global_config", &onLegacyGlobalConfigRow}}) {
        char* error = nullptr;
        // A missing table, or a file that is no database: that part is skipped.
        sqlite3_exec(db, sql, handler, nullptr, &error);
        sqlite3_free(error);
    }
    sqlite3_close(db);
}
