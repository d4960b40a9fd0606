// What the play-list suites share: the hub over a real Corvo.db in the test's folder, a library that
// answers at once (records cached) or later (the test gateway's "getsongs" and "getroamingsongs"), the
// playlist manager over the scripted engine, and recorders for delegates, toasts and answers.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CVDataBase.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVMusicOperationHandler.h"
#include "ServiceFixture.h"
#include "WinUtf.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "playlist/CVMusicPlaylistManagerDelegate.h"
#include "playlist/CVPlayListQueen.h"
#include "task/CVMusicPlayer.h"

namespace playertest {

const std::string kRoamingApi = "gatu.ruvarira.recommend.songservice.getroamingsongs";

// Every call a playlist delegate received.
class ListRecorder : public CVMusicPlaylistManagerDelegate {
public:
    struct Change {
        std::vector<CVMusic*> musics;
        int index;
        int flag;  // 0 songs, 1 index; -1 for a switch
        std::wstring list;
    };
    void onPlaylistChanged(std::vector<CVMusic*> musics, int index, int flag,
                           const std::wstring& list) override {
        changes.push_back({std::move(musics), index, flag, list});
    }
    void onPlaylistSwitched(std::vector<CVMusic*> musics, int index, const std::wstring& list) override {
        changes.push_back({std::move(musics), index, -1, list});
    }
    std::vector<Change> changes;
};

// Every answer as "result:<operation>:<count or ->", "error:<operation>:<type>" or
// "abandoned:<operation>".
class AnswerRecorder : public CVMusicOperationHandler {
public:
    void onAbandoned(intptr_t, int operation) override {
        answers.push_back("abandoned:" + std::to_string(operation));
    }
    void onResult(intptr_t, int operation, std::map<std::string, int>* info) override {
        answers.push_back("result:" + std::to_string(operation) + ":" +
                          (info ? std::to_string(info->at("count")) : std::string("-")));
    }
    void onError(intptr_t, int operation, int type) override {
        answers.push_back("error:" + std::to_string(operation) + ":" + std::to_string(type));
    }
    std::vector<std::string> answers;
};

using Table = std::vector<std::vector<std::string>>;

// Rows of a query on the file, read past the program's own connection.
inline Table rawQuery(const std::filesystem::path& file, const std::string& sql) {
    Table rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    // The library's worker may be writing the file at that moment.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = sqlite3_column_text(statement, i);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// A statement on the file past the program's own connection; true when it ran.
inline bool rawExec(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    const bool opened =
        sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (opened) sqlite3_busy_timeout(db, 10000);
    const bool ran = opened && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ran;
}

class PlaylistTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        gateway.setResponder(kRoamingApi, [this](const testsupport::GatewayCall&) { return roamingReply(); });
        manager = std::make_unique<CVMusicPlaylistManager>(player.get());
    }
    void releasePlayerUsers() override { manager.reset(); }

    // What "getroamingsongs" answers: these catalogue songs.
    void roamWith(std::vector<std::string> ids) {
        std::lock_guard hold(serviceLock);
        roaming = std::move(ids);
    }
    std::string roamingReply() {
        std::lock_guard hold(serviceLock);
        std::string songs;
        for (const std::string& id : roaming) {
            const auto it = service.find(id);
            if (it != service.end()) songs += (songs.empty() ? "" : ",") + songJson(it->first, it->second);
        }
        return R"({"songs":[)" + songs + "]}";
    }

    std::vector<CVMusic*> catalogueSongs(const std::vector<std::string>& ids) {
        std::vector<CVMusic*> songs;
        for (const std::string& id : ids) songs.push_back(catalogueSong(id));
        return songs;
    }
    // A local file in the library: made at the path, or an existing file when a path is given.
    CVMusic* localSong(int autoId, bool fileExists = true, const std::string& path = "") {
        auto* music = new CVMusic();
        music->autoId = autoId;
        music->songName = "Local " + std::to_string(autoId);
        music->localPath =
            path.empty() ? (temp.path() / ("local-" + std::to_string(autoId) + ".mp3")).string() : path;
        music->length = 2000;
        if (fileExists && path.empty()) writeFile(music->localPath, "ID3 audio");
        return library->addToLocalCache({music}).at(0);
    }

    static std::vector<std::string> idsOf(const std::vector<CVMusic*>& songs) {
        std::vector<std::string> ids;
        for (const CVMusic* music : songs)
            ids.push_back(music->isLocal() ? "L" + std::to_string(music->autoId) : music->songId);
        return ids;
    }
    std::vector<std::string> listIds(const wchar_t* name) {
        return idsOf(manager->getList(name)->getMusics());
    }
    std::vector<std::string> mainIds() { return listIds(CVMusicPlaylistManager::kMainList); }
    CVPlayListQueen& mainList() { return *manager->getList(CVMusicPlaylistManager::kMainList); }
    CVPlayListQueen& roamList() { return *manager->getList(CVMusicPlaylistManager::kRoamList); }

    // The stored play queue of a list: item ids ("L<id>" for local audio) in row order.
    std::vector<std::string> storedIds(const std::string& list) {
        std::vector<std::string> ids;
        for (const auto& row : rawQuery(dbFile(),
                                        "SELECT item_id, item_type FROM list_items WHERE list_type='1' "
                                        "AND list_id='" +
                                            list + "' ORDER BY rowid"))
            ids.push_back(row[1] == "2" ? "L" + row[0] : row[0]);
        return ids;
    }
    std::string storedValue(const std::string& key) {
        const Table rows = rawQuery(dbFile(), "SELECT value FROM no_table WHERE key='" + key + "'");
        return rows.empty() ? "<none>" : rows[0][0];
    }

    // A new manager and player over the same database, as at the next start; the engine's calls so far
    // are forgotten.
    void restart() {
        manager.reset();
        player.reset();
        engine.waitIdle();
        settle();
        engine.clearCalls();
        player = std::make_unique<AudioPlayer>(&engine);
        manager = std::make_unique<CVMusicPlaylistManager>(player.get());
        manager->load();
    }

    std::vector<std::string> roaming;  // guarded by serviceLock
    std::unique_ptr<CVMusicPlaylistManager> manager;
};

}  // namespace playertest
