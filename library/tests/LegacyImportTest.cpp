// The one-time takeover of an older client's database: the full example (local songs, downloads,
// play mode, play queue and cache, account), the variants that must take over less or nothing, and a
// first start whose library cannot store the songs (a real database file it cannot use, real read-only
// mounts), whose next start takes over the songs alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <set>

#include "CVAccountRecord.h"
#include "CVConstants.h"
#include "CVMusicPlaylistManagerBase.h"
#include "DownloadTestEnv.h"
#include "IniStore.h"
#include "LegacyImport.h"
#include "ScratchFileSystems.h"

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
    LegacyImportOutcome runImport() {
        CVMusicManager::sharedPlaylistManager();
        const LegacyImportOutcome outcome = importLegacyData();
        if (outcome.done) IniStore::setInfoString(FIRST_LAUNCH, "false");
        settle();
        drain();
        return outcome;
    }
    // The hub made again over the same files, as the next start makes it.
    void restartHub() {
        settle();
        CVMusicManager::resetForTests();
        playlists = nullptr;
        hub = initHub();
        library = hub->getMusicLibrary();
        downloads = hub->getDownloadManager();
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
        for (const std::string& key : {PLAY_MODE, USER_AUTH_TOKEN, USER_ID, USER_AVATAR_URL, USER_NICK_NAME,
                                       FIRST_LAUNCH, std::string(kLegacySettingsTaken)})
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

using Mounts = std::vector<std::unique_ptr<testsupport::ScratchMount>>;

// A first start whose library cannot store what it is given, made real.
struct UnstoredCase {
    const char* name;
    // Spoils the place of the database (dbFile) before the hub opens it; false when this machine cannot.
    std::function<bool(const fs::path& temp, const fs::path& db, Mounts& mounts)> spoil;
    // Makes it good again for the next start.
    std::function<void(const fs::path& db, Mounts& mounts)> mend;
    // Why the songs were not stored, before and after the path named (in quotes).
    std::wstring why, whyTail;
    bool namesFolder;  // the path named is the folder of the database, not the file
    // The settings files could be written meanwhile (the takeover's settings stayed, and what the user
    // changed afterwards too).
    bool settingsSaved;
};

void PrintTo(const UnstoredCase& c, std::ostream* os) { *os << c.name; }

const UnstoredCase kUnstoredCases[] = {
    {"a database file of garbage",
     [](const fs::path&, const fs::path& db, Mounts&) {
         // In place of the database and its log, which would otherwise lend it the pages it lost.
         for (const char* suffix : {"-wal", "-shm"}) fs::remove(db.string() + suffix);
         std::ofstream(db, std::ios::binary | std::ios::trunc) << std::string(8192, 'g');
         return true;
     },
     [](const fs::path& db, Mounts&) { fs::remove(db); }, L"数据库", L"不是数据库文件", false, true},
    {"a read-only database file",
     [](const fs::path&, const fs::path& db, Mounts& mounts) {
         mounts.push_back(testsupport::ScratchMount::readOnly(db));
         return mounts.back() != nullptr;
     },
     [](const fs::path&, Mounts& mounts) { mounts.clear(); }, L"数据库", L"无法写入", false, true},
    {"a read-only folder of the database and settings",
     [](const fs::path& temp, const fs::path&, Mounts& mounts) {
         mounts.push_back(testsupport::ScratchMount::readOnly(temp));
         return mounts.back() != nullptr;
     },
     [](const fs::path&, Mounts& mounts) { mounts.clear(); }, L"数据文件夹", L"无法写入", true, false},
};

class LegacyUnstored : public LegacyImportTest, public ::testing::WithParamInterface<UnstoredCase> {};

// The first start cannot store the songs: the first launch does not end, and the user hears why; the
// next start, with a library that stores them, takes over the songs alone (the settings and the account
// the user changed meanwhile stay, the play queue is not replaced again, a download the user removed
// meanwhile stays removed), and the start after it takes over nothing. Where nothing could be saved at
// the first start (the settings neither), the next start takes over everything, once.
TEST_P(LegacyUnstored, TheNextStartTakesOverTheSongsAlone) {
    const UnstoredCase& c = GetParam();
    writeOldDb(fullExample());
    serviceKnows("102", songJson("102"));
    serviceKnows("104", songJson("104"));
    CVMusicManager::resetForTests();
    Mounts mounts;
    if (!c.spoil(temp.path(), dbFile(), mounts)) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    hub = initHub();
    library = hub->getMusicLibrary();
    downloads = hub->getDownloadManager();
    const std::map<std::string, std::string> taken{{PLAY_MODE, "3"},
                                                   {USER_AUTH_TOKEN, "tok-legacy"},
                                                   {USER_ID, "9007199254740993"},
                                                   {USER_AVATAR_URL, "http://127.0.0.1/a.png"},
                                                   {USER_NICK_NAME, "nick"}};

    const LegacyImportOutcome first = runImport();
    EXPECT_FALSE(first.done);
    const std::wstring named = c.namesFolder ? wide(temp.path()) : wide(dbFile());
    EXPECT_EQ(first.notice, L"旧版客户端的歌曲未能存入本地音乐库：" + c.why + L"“" + named + L"”" +
                                c.whyTail + L"，下次启动时再存入");
    EXPECT_TRUE(library->getLocalMusics().empty());
    ASSERT_NE(playlists, nullptr);
    EXPECT_EQ(playlists->plays.size(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return queued() == std::set<std::string>{"102", "104"}; }));
    EXPECT_NE(getFirstLaunch(), "false");
    if (c.settingsSaved) {
        EXPECT_EQ(settings(), taken);
        // What the user does afterwards in that run: the settings files keep it, the download list is
        // kept beside the database.
        downloads->removeDownloads({"104"});
        settle();
        IniStore::setInfoString(USER_NICK_NAME, "changed");
        IniStore::setInfoString(PLAY_MODE, "1");
        CVAccountRecord::GetInstance().setAuthToken("tok-changed");
    }

    c.mend(dbFile(), mounts);
    restartHub();
    EXPECT_TRUE(runImport().done);
    const std::string root = musicRoot.string();
    EXPECT_EQ(localPaths(), (std::set<std::string>{root + "/old/a.mp3", root + "/old/c.mp3"}));
    EXPECT_EQ(column(rawQuery(dbFile(), "select local_file from audio_info order by local_file"), 0),
              (std::vector<std::string>{root + "/old/a.mp3", root + "/old/c.mp3"}));
    EXPECT_EQ(rawQuery(dbFile(), "select song_id, song_name from song_info where song_id = '201'"),
              (Table{{"201", "Q1"}}));
    EXPECT_EQ(getFirstLaunch(), "false");
    ASSERT_NE(playlists, nullptr);
    if (c.settingsSaved) {
        EXPECT_EQ(settings(), (std::map<std::string, std::string>{{PLAY_MODE, "1"},
                                                                  {USER_AUTH_TOKEN, "tok-changed"},
                                                                  {USER_ID, "9007199254740993"},
                                                                  {USER_AVATAR_URL, "http://127.0.0.1/a.png"},
                                                                  {USER_NICK_NAME, "changed"}}));
        EXPECT_EQ(playlists->plays.size(), 0u) << "the play queue is not replaced again";
        ASSERT_TRUE(pumpUntil([&] { return queued() == std::set<std::string>{"102"}; }));
    } else {
        // Nothing of the first start was saved: everything is taken over now, once.
        EXPECT_EQ(settings(), taken);
        EXPECT_EQ(playlists->plays.size(), 1u);
        ASSERT_TRUE(pumpUntil([&] { return queued() == std::set<std::string>{"102", "104"}; }));
    }
    settle();
    std::vector<std::string> listed = column(downloadRows(), 0);
    std::sort(listed.begin(), listed.end());
    const std::vector<std::string> expected =
        c.settingsSaved ? std::vector<std::string>{"102"} : std::vector<std::string>{"102", "104"};
    EXPECT_EQ(listed, expected);

    // The start after it takes over nothing.
    restartHub();
    EXPECT_TRUE(runImport().done);
    EXPECT_EQ(playlists->plays.size(), 0u);
    EXPECT_EQ(localPaths().size(), 2u);
    downloads->removeAll();
    settle();
    CVAccountRecord::GetInstance().setAuthToken("");
    CVAccountRecord::GetInstance().setUserId("");
}

INSTANTIATE_TEST_SUITE_P(Places, LegacyUnstored, ::testing::ValuesIn(kUnstoredCases),
                         [](const ::testing::TestParamInfo<UnstoredCase>& info) {
                             std::string name;
                             for (const char* at = info.param.name; *at; ++at)
                                 name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
                             return name;
                         });

}  // namespace
