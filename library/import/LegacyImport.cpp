// The legacy import: the old database read-only, its local_music rows into the library or the download
// list, and its global_config values into the settings, the account and the play queue.
#include "LegacyImport.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "AppFolders.h"
#include "CVAccountRecord.h"
#include "CVConstants.h"
#include "CVDataBase.h"
#include "CVJson.h"
#include "CVMusic.h"
#include "CVMusicDownloadManager.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVMusicPlaylistManagerBase.h"
#include "FileLogger.h"
#include "IniStore.h"
#include "RecordFaults.h"
#include "WinFiles.h"

const char kLegacySettingsTaken[] = "LEGACY_SETTINGS_TAKEN";

namespace {

// How long start-up waits for the library to store the songs taken over (one batch of rows).
constexpr auto kStoreWait = std::chrono::seconds(30);

// Whether the library stored every song handed over: told on the database's worker.
class StoreAnswers {
public:
    void failed(const std::wstring& why) {
        std::lock_guard guard(mutex_);
        if (!failed_) why_ = why;
        failed_ = true;
    }
    bool anyFailed(std::wstring* why) {
        std::lock_guard guard(mutex_);
        if (why) *why = why_;
        return failed_;
    }

private:
    std::mutex mutex_;
    bool failed_ = false;
    std::wstring why_;
};

// One takeover, handed to the row handlers: what they collect, and what an earlier start took already.
struct Takeover {
    // The settings, the sign-in, the play queue and the downloads were taken over by an earlier start.
    bool songsOnly = false;
    // The local songs, handed to the library in one batch (one commit), so that the answer covers all.
    std::vector<CVMusic*> localSongs;
    std::shared_ptr<StoreAnswers> answers = std::make_shared<StoreAnswers>();
};

// Why the database did not take the songs, said on the thread that met the failure.
std::wstring whyNotStoredNow() {
    const CVDataBase* database = CVMusicManager::GetInstance()->dataBase;
    return database ? recordfaults::whyNotStored(*database) : std::wstring();
}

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

// The songs of the queue's cache, and (unless only the songs are taken over) the queue itself.
void takePlayQueue(const rapidjson::Value& value, Takeover* takeover) {
    if (const rapidjson::Value* cache = member(value, "songInfoCache"); cache && cache->IsArray()) {
        std::vector<CVMusic*> musics;
        for (const rapidjson::Value& pair : cache->GetArray()) {
            if (!pair.IsArray() || pair.Size() != 2) continue;
            auto* music = new CVMusic(pair[1]);
            // Its listen files are out of date.
            music->expired = true;
            musics.push_back(music);
        }
        std::function<void(bool)> stored;
        if (takeover)
            stored = [answers = takeover->answers](bool done) {
                if (!done) answers->failed(whyNotStoredNow());
            };
        if (!musics.empty())
            CVMusicManager::sharedMusicLibrary()->addRemoteMusics(std::move(musics), true, std::move(stored));
    }
    if (takeover && takeover->songsOnly) return;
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

int onLegacyLocalMusicRow(void* context, int columns, char** values, char** names) {
    auto* takeover = static_cast<Takeover*>(context);
    if (column(columns, values, names, "state") == "FINISHED") {
        const rapidjson::Document detail = parseJson(column(columns, values, names, "songDetail"));
        auto* music = new CVMusic(detail);
        music->localPath = column(columns, values, names, "localPath");
        if (takeover) {
            takeover->localSongs.push_back(music);
        } else {
            std::vector<CVMusic*> list{music};
            CVMusicManager::sharedMusicLibrary()->addLocalMusics(list);
        }
    } else if (!takeover || !takeover->songsOnly) {
        // Once in the download list, the list keeps it: a later start does not add it again.
        const std::string songId = column(columns, values, names, "songId");
        if (!songId.empty())
            CVMusicManager::sharedDownloadManager()->addDownloads({songId}, "", false, nullptr);
    }
    return 0;
}

int onLegacyGlobalConfigRow(void* context, int columns, char** values, char** names) {
    auto* takeover = static_cast<Takeover*>(context);
    const std::string key = column(columns, values, names, "key");
    if (key != "PLAY_QUEUE_SNAPSHOT_MISC" && key != "LOGININFO" && key != "PLAY_QUEUE_SNAPSHOT") return 0;
    // The settings and the sign-in are taken over once: the user may have changed them since.
    if (takeover && takeover->songsOnly && key != "PLAY_QUEUE_SNAPSHOT") return 0;
    const rapidjson::Document value = parseJson(column(columns, values, names, "value"));
    if (!value.IsObject()) return 0;
    if (key == "PLAY_QUEUE_SNAPSHOT_MISC")
        takePlayMode(value);
    else if (key == "LOGININFO")
        takeLogin(value);
    else
        takePlayQueue(value, takeover);
    return 0;
}

LegacyImportOutcome importLegacyData() {
    if (getFirstLaunch() == "false") return {};
    const std::wstring musicFolder = getMusicFolder();
    if (musicFolder.empty()) return {};
    const std::string path = plat::nativePath(musicFolder) + "/system/cv_data.db";
    // Read-only and never created: a missing file stays missing.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {};
    }
    Takeover takeover;
    takeover.songsOnly = IniStore::getInfoString(kLegacySettingsTaken, "") == "true";
    logString(takeover.songsOnly
                  ? "Importing the older client's songs again, the library could not store them"
                  : "Importing the older client's data");
    for (const auto& [sql, handler] : {std::pair{"SELECT * FROM local_music", &onLegacyLocalMusicRow},
                                       std::pair{"SELECT * FROM global_config", &onLegacyGlobalConfigRow}}) {
        char* error = nullptr;
        // A missing table, or a file that is no database: that part is skipped.
        sqlite3_exec(db, sql, handler, &takeover, &error);
        sqlite3_free(error);
    }
    sqlite3_close(db);
    if (!takeover.songsOnly) IniStore::setInfoString(kLegacySettingsTaken, "true");

    // The local songs in one batch; the library answers on its worker once it has stored them or not.
    CVMusicManager::sharedMusicLibrary()->addLocalMusics(takeover.localSongs,
                                                         [answers = takeover.answers](bool listed) {
                                                             if (!listed) answers->failed(whyNotStoredNow());
                                                         });
    CVDataBase* database = CVMusicManager::GetInstance()->dataBase;
    if (database && !database->waitForBatches(kStoreWait)) {
        logString("The older client's songs are not stored yet; the next start takes them over again");
        return {false, {}};
    }
    std::wstring why;
    if (!takeover.answers->anyFailed(&why)) return {};
    logString("The older client's songs could not be stored; the next start takes them over again");
    return {false, L"旧版客户端的歌曲未能存入本地音乐库：" + why + L"，下次启动时再存入"};
}
