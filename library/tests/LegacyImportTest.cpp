// The one-time takeover of an older client's database: the full example (local songs, downloads,
// play mode, play queue and cache, account), and the variants that must take over less or nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "CVAccountRecord.h"
#include "CVConstants.h"
#include "CVMusicPlaylistManagerBase.h"
#include "DownloadTestEnv.h"
#include "IniStore.h"
#include "LegacyImport.h"

namespace {

namespace fs = std::filesystem;

// The play lists' stand-in: records what the import asks of it.
class RecordingPlaylists : public CVMusicPlaylistManagerBase {
public:
    struct Play {
        std::vector<std::string> ids;
        int start;
        bool play;
        bool withName;
    };
    void load() override {}
    void playSongIds(const std::vector<std::string>& songIds, int startIndex, bool play,
                     const wchar_t* listName, CVMusicOperationHandler*, const Options*) override {
        plays.push_back({songIds, startIndex, play, listName != nullptr});
    }
    void playRoamSongs(const std::vector<std::string>&, int, bool, const wchar_t*, int) override {}
    CVMusic* getCurrentMusic() override { return nullptr; }
    std::vector<Play> plays;
};

const char kLocalMusic[] =
    "CREATE TABLE local_music(id INTEGER PRIMARY KEY, songId TEXT, songDetail TEXT, localPath TEXT, state "
    "TEXT);";
const char kGlobalConfig[] = "CREATE TABLE global_config(key TEXT, value TEXT);";
const char kQueueSnapshot[] =
    R"({"songInfoCache":[["201",{"songId":"201","songName":"Q1"}],["202",{"songId":"202"},"x"],"bad"],)"
    R"("queue":[201,"202",203],"index":1})";
const char kLogin[] =
    R"({"accessToken":"tok-legacy","userId":9007199254740993,"avatar":"http://127.0.0.1/a.png","nickName":"nick"})";

class LegacyImportTest : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        CVMusicManager::setPlaylistManagerFactory([this] {
            auto* made = new RecordingPlaylists();
            playlists = made;
            return made;
        });
        musicRoot = temp / "music";
        oldDb = musicRoot / "CorvoMusic" / "system" / "cv_data.db";
    }

    // Writes the old client's database with the statements given (after the folder is made).
    void writeOldDb(const std::vector<std::string>& statements) {
        fs::create_directories(oldDb.parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(oldDb.c_str(), &db), SQLITE_OK);
        for (const std::string& sql : statements) {
            char* error = nullptr;
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
                << (error ? error : "");
            sqlite3_free(error);
        }
        sqlite3_close(db);
    }
    std::vector<std::string> fullExample() {
        const std::string root = musicRoot.string();
        return {
            kLocalMusic,
            "INSERT INTO local_music(songId,songDetail,localPath,state) VALUES "
            "('101','{\"songId\":\"101\",\"songName\":\"Old A\",\"singers\":\"X\",\"length\":\"180000\"}','" +
                root +
                "/old/a.mp3','FINISHED'),"
                "('102','{\"songId\":\"102\",\"songName\":\"Old B\"}','', 'DOWNLOADING'),"
                "('103','not json','" +
                root +
                "/old/c.mp3','FINISHED'),"
                "('104','{\"songId\":\"104\"}','', NULL);",
            kGlobalConfig,
            std::string("INSERT INTO global_config VALUES ('PLAY_QUEUE_SNAPSHOT_MISC','{\"mode\":3}'),"
                        "('PLAY_QUEUE_SNAPSHOT','") +
                kQueueSnapshot + "'), ('LOGININFO','" + kLogin +
                "'), ('OTHER','{}'), ('BROKEN','{not json');"};
    }
    // Runs the import as start-up does, the download requests answered.
    void runImport() {
        CVMusicManager::sharedPlaylistManager();
        importLegacyData();
        IniStore::setInfoString(FIRST_LAUNCH, "false");
        settle();
        drain();
    }
    std::map<std::string, std::string> settings() {
        std::map<std::string, std::string> values;
        for (const std::string& key : {PLAY_MODE, USER_AUTH_TOKEN, USER_ID, USER_AVATAR_URL, USER_NICK_NAME})
            values[key] = IniStore::getInfoString(key, "<unset>");
        return values;
    }
    std::set<std::string> localPaths() {
        drain();
        std::set<std::string> paths;
        for (const CVMusic* music : library->getLocalMusics()) paths.insert(music->localPath);
        return paths;
    }
    std::set<std::string> queued() {
        std::set<std::string> ids;
        for (const auto& task : downloads->getDownloadTasks()) ids.insert(task->getMusic()->songId);
        return ids;
    }

    fs::path musicRoot;
    fs::path oldDb;
    RecordingPlaylists* playlists = nullptr;
};

TEST_F(LegacyImportTest, TakesOverSongsQueueModeAndAccount) {
    writeOldDb(fullExample());
    const std::string before = media::bytesOf(oldDb);
    serviceKnows("102", songJson("102"));
    serviceKnows("104", songJson("104"));
    EXPECT_EQ(getFirstLaunch(), "true");
    runImport();
    ASSERT_TRUE(pumpUntil([&] { return queued().size() == 2; }));

    EXPECT_EQ(queued(), (std::set<std::string>{"102", "104"}));
    const std::string root = musicRoot.string();
    EXPECT_EQ(localPaths(), (std::set<std::string>{root + "/old/a.mp3", root + "/old/c.mp3"}));
    for (const CVMusic* music : library->getLocalMusics()) {
        if (music->localPath == root + "/old/a.mp3") {
            EXPECT_EQ(music->songId, "101");
            EXPECT_EQ(music->songName, "Old A");
            EXPECT_EQ(music->length, 180000);
        } else {
            // A detail that is no JSON gives a record with nothing but its path.
            EXPECT_TRUE(music->songId.empty());
            EXPECT_TRUE(music->songName.empty());
        }
    }
    // The cache's pair of three entries is skipped; the fetched songs to download are stored as well.
    EXPECT_EQ(rawQuery(dbFile(), "select song_id, song_name from song_info where song_id in ('201', '202')"),
              (Table{{"201", "Q1"}}));
    ASSERT_NE(library->findRemoteMusic("201"), nullptr);
    EXPECT_TRUE(library->findRemoteMusic("201")->expired);
    ASSERT_NE(playlists, nullptr);
    ASSERT_EQ(playlists->plays.size(), 1u);
    EXPECT_EQ(playlists->plays[0].ids, (std::vector<std::string>{"201", "203"}));
    EXPECT_EQ(playlists->plays[0].start, 1);
    EXPECT_FALSE(playlists->plays[0].play);
    EXPECT_FALSE(playlists->plays[0].withName);
    EXPECT_EQ(settings(), (std::map<std::string, std::string>{{PLAY_MODE, "3"},
                                                              {USER_AUTH_TOKEN, "tok-legacy"},
                                                              {USER_ID, "9007199254740993"},
                                                              {USER_AVATAR_URL, "http://127.0.0.1/a.png"},
                                                              {USER_NICK_NAME, "nick"}}));
    EXPECT_EQ(CVAccountRecord::GetInstance().getAuthToken(), "tok-legacy");
    EXPECT_EQ(CVAccountRecord::GetInstance().getUserId(), "9007199254740993");
    EXPECT_EQ(loggedLines("tok-legacy"), 0u);
    EXPECT_EQ(media::bytesOf(oldDb), before);

    // The next start finds the setting and leaves everything as it is.
    EXPECT_EQ(getFirstLaunch(), "false");
    importLegacyData();
    settle();
    EXPECT_EQ(playlists->plays.size(), 1u);
    EXPECT_EQ(localPaths().size(), 2u);
    CVAccountRecord::GetInstance().setAuthToken("");
    CVAccountRecord::GetInstance().setUserId("");
}

TEST_F(LegacyImportTest, VariantsTakeOverOnlyWhatIsThere) {
    const std::map<std::string, std::string> untouched{{PLAY_MODE, "<unset>"},
                                                       {USER_AUTH_TOKEN, "<unset>"},
                                                       {USER_ID, "<unset>"},
                                                       {USER_AVATAR_URL, "<unset>"},
                                                       {USER_NICK_NAME, "<unset>"}};
    auto with = [&](std::map<std::string, std::string> changes) {
        auto values = untouched;
        for (auto& [key, value] : changes) values[key] = value;
        return values;
    };
    const std::string root = (temp / "music").string();
    const struct {
        const char* name;
        std::vector<std::string> statements;  // empty: no database file at all
        std::string rawBytes;                 // instead of a database: these bytes
        bool firstLaunchDone;
        std::map<std::string, std::string> settings;
        size_t localSongs;
        size_t plays;
        std::set<std::string> queued;
    } cases[] = {
        {"no database", {}, "", false, untouched, 0, 0, {}},
        {"random bytes", {}, "\x01\x02 random bytes, no database here \xff\xfe", false, untouched, 0, 0, {}},
        {"only local_music",
         {kLocalMusic,
          "INSERT INTO local_music(songId,songDetail,localPath,state) VALUES "
          "('301','{\"songId\":\"301\"}','" +
              root + "/old/d.mp3','FINISHED');"},
         "",
         false,
         untouched,
         1,
         0,
         {}},
        {"login with only a nick name",
         {kGlobalConfig, "INSERT INTO global_config VALUES ('LOGININFO','{\"nickName\":\"only\"}');"},
         "",
         false,
         with({{USER_NICK_NAME, "only"}}),
         0,
         0,
         {}},
        {"members of the wrong type",
         {kGlobalConfig,
          "INSERT INTO global_config VALUES "
          "('LOGININFO','{\"accessToken\":5,\"userId\":\"7\",\"nickName\":[]}'),"
          "('PLAY_QUEUE_SNAPSHOT_MISC','{\"mode\":\"3\"}'), ('PLAY_QUEUE_SNAPSHOT','[1,2]');"},
         "",
         false,
         untouched,
         0,
         0,
         {}},
        {"empty global_config", {kGlobalConfig}, "", false, untouched, 0, 0, {}},
        {"two rows of one song",
         {kLocalMusic,
          "INSERT INTO local_music(songId,songDetail,localPath,state) VALUES "
          "('302','{}','','DOWNLOADING'), ('302','{}','','WAITING');"},
         "",
         false,
         untouched,
         0,
         0,
         {"302"}},
        {"first launch already done",
         {kGlobalConfig, "INSERT INTO global_config VALUES ('PLAY_QUEUE_SNAPSHOT_MISC','{\"mode\":1}');"},
         "",
         true,
         untouched,
         0,
         0,
         {}},
    };
    serviceKnows("302", songJson("302"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(oldDb.parent_path());
        for (const std::string& key :
             {PLAY_MODE, USER_AUTH_TOKEN, USER_ID, USER_AVATAR_URL, USER_NICK_NAME, FIRST_LAUNCH})
            IniStore::setInfoString(key, "<unset>");
        IniStore::setInfoString(FIRST_LAUNCH, c.firstLaunchDone ? "false" : "true");
        if (!c.statements.empty()) writeOldDb(c.statements);
        if (!c.rawBytes.empty()) {
            fs::create_directories(oldDb.parent_path());
            std::ofstream(oldDb, std::ios::binary) << c.rawBytes;
        }
        const size_t localBefore = localPaths().size();
        const size_t playsBefore = playlists ? playlists->plays.size() : 0;
        runImport();
        if (!c.queued.empty()) {
            ASSERT_TRUE(pumpUntil([&] { return queued() == c.queued; }));
        }
        settle();
        EXPECT_EQ(settings(), c.settings);
        EXPECT_EQ(localPaths().size() - localBefore, c.localSongs);
        EXPECT_EQ(playlists->plays.size() - playsBefore, c.plays);
        EXPECT_EQ(queued(), c.queued);
        if (c.statements.empty() && c.rawBytes.empty()) {
            EXPECT_FALSE(fs::exists(oldDb.parent_path()));
        }
        if (!c.rawBytes.empty()) {
            EXPECT_EQ(media::bytesOf(oldDb), c.rawBytes);
        }
        downloads->removeAll();
    }
}

}  // namespace
