// One play list over the library and the database: which songs may fill it, inserting and replacing,
// requests answered at once or later, the answers a handler gets, failures, and the stored list.
#include <filesystem>
#include <fstream>
#include <functional>

#include "PlaylistFixture.h"
#include "ScratchFileSystems.h"

using namespace playertest;

namespace {

const std::wstring kFetchFailed = L"获取歌曲信息失败";
const std::wstring kFetchFailedOffline = L"获取歌曲信息失败，请检查网络是否正常连接";

std::vector<CVMusicRequireItem> songItems(const std::vector<std::string>& ids) {
    std::vector<CVMusicRequireItem> items;
    for (const std::string& id : ids) items.push_back({CVMusicRequireItem::kSong, id});
    return items;
}

class PlayQueueTest : public PlaylistTest {};

TEST_F(PlayQueueTest, FilterKeepsWhatMayPlay) {
    struct Case {
        std::string name;
        // Each song: "ok" listenable at "l", "no" refused (role 2), "exp" expired, "loc" local, "nul" absent.
        std::vector<std::string> songs;
        int index;
        std::vector<std::string> kept;  // positions in songs of the kept songs
        int indexAfter;                 // ignored when kept is empty
    };
    const std::vector<Case> cases = {
        {"start song refused: nothing", {"ok", "no", "ok"}, 1, {}, 0},
        {"refused before the start lower it", {"no", "ok", "no", "ok"}, 3, {"1", "3"}, 1},
        {"refused after the start leave it", {"ok", "ok", "no"}, 1, {"0", "1"}, 1},
        {"index beyond the kept songs becomes 0", {"ok", "no", "ok"}, 7, {"0", "2"}, 0},
        {"negative index becomes 0", {"no", "ok"}, -1, {"1"}, 0},
        {"expired start song kept", {"exp", "no"}, 0, {"0"}, 0},
        {"local audio always kept", {"no", "loc"}, 1, {"1"}, 0},
        {"absent songs dropped", {"nul", "ok"}, 1, {"1"}, 0},
        {"empty input", {}, 0, {}, 0},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CVMusic*> songs;
        for (const std::string& kind : c.songs) {
            const std::string id = "F" + std::to_string(++serial);
            if (kind == "ok") songs.push_back(catalogueSong(id));
            if (kind == "no") songs.push_back(catalogueSong(id, {{"h", 2}, {"l", 2}}));
            if (kind == "exp") songs.push_back(catalogueSong(id, {{"h", 0, 1000}, {"l", 0, 1000}}));
            if (kind == "loc") songs.push_back(localSong(100 + serial));
            if (kind == "nul") songs.push_back(nullptr);
        }
        int index = c.index;
        const std::vector<CVMusic*> kept = filterPlayableMusics(songs, &index);
        std::vector<CVMusic*> expected;
        for (const std::string& at : c.kept) expected.push_back(songs[std::stoi(at)]);
        EXPECT_EQ(kept, expected);
        if (!expected.empty()) {
            EXPECT_EQ(index, c.indexAfter);
        }
    }
}

TEST_F(PlayQueueTest, InsertingPlacesSongsOnceAndKeepsTheCurrentTask) {
    struct Case {
        std::string name;
        std::vector<std::string> before;
        int current;
        std::vector<std::string> input;
        int position;
        std::vector<std::string> after;
        std::string currentAfter;
    };
    const std::vector<Case> cases = {
        {"append new songs", {"A", "B", "C"}, 1, {"X", "Y"}, -1, {"A", "B", "C", "X", "Y"}, "B"},
        {"a duplicate of another song moves", {"A", "B", "C"}, 2, {"A", "X"}, -1, {"B", "C", "A", "X"}, "C"},
        {"the current song keeps its place among the appended",
         {"A", "B", "C"},
         0,
         {"X", "A", "Y"},
         -1,
         {"B", "C", "X", "A", "Y"},
         "A"},
        {"the current song last among the appended",
         {"A", "B", "C"},
         0,
         {"X", "A"},
         -1,
         {"B", "C", "X", "A"},
         "A"},
        {"only the current song: to the end", {"A", "B", "C"}, 0, {"A"}, -1, {"B", "C", "A"}, "A"},
        {"at the head", {"A", "B"}, 1, {"X"}, 0, {"X", "A", "B"}, "B"},
        {"before an index", {"A", "B", "C"}, 0, {"X", "Y"}, 2, {"A", "B", "X", "Y", "C"}, "A"},
        {"after the current song", {"A", "B", "C"}, 0, {"X", "C"}, -3, {"A", "X", "C", "B"}, "A"},
        {"after the current song, a duplicate of it stays",
         {"A", "B"},
         1,
         {"B", "X"},
         -3,
         {"A", "B", "X"},
         "B"},
        {"into an empty list", {}, -1, {"X", "Y"}, -1, {"X", "Y"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVPlayListQueen& list = mainList();
        list.setMusicsAndPlay(catalogueSongs(c.before), c.current, false, -1);
        ListRecorder recorder;
        manager->addDelegate(&recorder);
        recorder.changes.clear();

        list.insertMusics(catalogueSongs(c.input), c.position);
        EXPECT_EQ(mainIds(), c.after);
        CVMusic* current = manager->getCurrentMusic();
        EXPECT_EQ(current ? current->songId : "", c.currentAfter);
        EXPECT_EQ(storedIds("main"), c.after);
        EXPECT_EQ(storedValue("main"), std::to_string(list.getCurrentIndex()));
        ASSERT_FALSE(recorder.changes.empty());
        EXPECT_EQ(recorder.changes.back().flag, 0);
        EXPECT_EQ(idsOf(recorder.changes.back().musics), c.after);
        manager->removeDelegate(&recorder);
    }
    // Inserting never started a song.
    EXPECT_TRUE(sources().empty());
}

TEST_F(PlayQueueTest, ReplacingStartsTheAskedSongOrOnlyLoadsIt) {
    struct Case {
        std::string name;
        int mode;
        int index;
        bool play;
        std::string started;  // the song whose source the engine opens; empty: none
        int currentAfter;
    };
    const std::vector<Case> cases = {
        {"play at an index", 0, 2, true, "R3", 2},
        {"no index, repeat all: the first", 0, -1, true, "R1", 0},
        {"no index, repeat one: the first", 1, -1, true, "R1", 0},
        // The random source says 7: 7 % 4.
        {"no index, random: a random song", 3, -1, true, "R4", 3},
        {"without play the cursor only moves", 0, 1, false, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVPlayListQueen& list = mainList();
        list.setMode(c.mode);
        list.setRandomSource([] { return 7u; });
        engine.clearCalls();
        list.setMusicsAndPlay(catalogueSongs({"R1", "R2", "R3", "R4"}), c.index, c.play, -1);
        EXPECT_EQ(list.getCurrentIndex(), c.currentAfter);
        if (c.started.empty()) {
            EXPECT_TRUE(sources().empty());
            // Loaded: starting the engine opens the current song.
            player->Start();
        }
        const std::string expected = listenUrl(c.started.empty() ? "R2" : c.started, "h");
        EXPECT_EQ(sources(), std::vector<std::string>{expected});
        EXPECT_EQ(storedIds("main"), (std::vector<std::string>{"R1", "R2", "R3", "R4"}));
        EXPECT_EQ(storedValue("main"), std::to_string(c.currentAfter));
        EXPECT_EQ(storedValue("main_mode"), std::to_string(c.mode));
        player->stop();
    }
}

TEST_F(PlayQueueTest, ReplacingWithNoSongsInRandomModeStartsNothing) {
    CVPlayListQueen& list = mainList();
    list.setMusicsAndPlay(catalogueSongs({"E1"}), 0, true, -1);
    list.setMode(3);
    list.setMusicsAndPlay({}, -1, true, -1);
    EXPECT_EQ(list.getTaskCount(), 0);
    EXPECT_EQ(list.getCurrentIndex(), -1);
    EXPECT_TRUE(storedIds("main").empty());
}

TEST_F(PlayQueueTest, AnswersAreTakenAtOnceLaterOrNotAtAll) {
    CVPlayListQueen& list = mainList();
    // Later: nothing cached, the answer comes with the request's id once the gateway replied.
    serve("Q1");
    serve("Q2");
    list.requireMusicsToReplace(songItems({"Q1", "Q2"}), 1, false, false, nullptr, nullptr);
    EXPECT_TRUE(mainIds().empty()) << "nothing cached yet: the answer waits for the gateway";
    EXPECT_TRUE(list.isRequestPending());
    ASSERT_TRUE(pumpFor([&] { return mainIds().size() == 2; }));
    EXPECT_EQ(mainIds(), (std::vector<std::string>{"Q1", "Q2"}));
    EXPECT_EQ(list.getCurrentIndex(), 1);
    EXPECT_FALSE(list.isRequestPending());

    // At once: every song cached, the answer comes inside the request with tag -1.
    list.requireMusicsToReplace(songItems({"Q2"}), 0, false, false, nullptr, nullptr);
    EXPECT_EQ(mainIds(), std::vector<std::string>{"Q2"}) << "cached: answered at once";
    EXPECT_FALSE(list.isRequestPending());

    // An answer to an earlier request is dropped; one with -1 is taken.
    list.onMusicsFetched(987, catalogueSongs({"Q9"}), true);
    EXPECT_EQ(mainIds(), std::vector<std::string>{"Q2"});
    list.onMusicsFetched(-1, catalogueSongs({"Q8"}), true);
    EXPECT_EQ(mainIds(), std::vector<std::string>{"Q8"});

    // An insert whose songs are all cached is applied, at the position asked for.
    list.requireMusicsToInsert(songItems({"Q1"}), 0, false, nullptr);
    EXPECT_EQ(mainIds(), (std::vector<std::string>{"Q1", "Q8"}));
    // And after a fetch the position is still the one asked for.
    serve("Q5");
    list.requireMusicsToInsert(songItems({"Q5"}), -1, false, nullptr);
    ASSERT_TRUE(pumpFor([&] { return mainIds().size() == 3; }));
    EXPECT_EQ(mainIds(), (std::vector<std::string>{"Q1", "Q8", "Q5"}));
}

TEST_F(PlayQueueTest, EachRequestAnswersItsHandlerOnce) {
    struct Case {
        std::string name;
        bool insert;
        std::vector<std::vector<ListenFile>> songs;  // the songs asked for, in order
        int index;
        std::string answer;
    };
    const std::vector<ListenFile> ok = {{"h"}, {"l"}};
    auto role = [](int r) { return std::vector<ListenFile>{{"h", r}, {"l", r}}; };
    const std::vector<Case> cases = {
        {"replace played", false, {ok, ok}, 0, "result:0:-"},
        {"replace, start song needs role 2", false, {ok, role(2)}, 1, "error:0:1"},
        {"replace, start song needs role 4", false, {role(4), ok}, 0, "error:0:3"},
        {"replace, start song has no listen file", false, {{}, ok}, 0, "error:0:0"},
        {"replace, start song needs a role no answer names", false, {role(5), ok}, 0, "abandoned:0"},
        {"replace by nothing", false, {}, 0, "abandoned:0"},
        {"insert", true, {ok, role(3), ok}, -1, "result:1:2"},
        {"insert, nothing playable, first needs role 3", true, {role(3), role(2)}, -1, "error:1:2"},
        {"insert, nothing playable, no listen file", true, {{}}, -1, "error:1:0"},
        {"insert of nothing", true, {}, -1, "abandoned:1"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ids;
        for (const auto& files : c.songs) {
            ids.push_back("H" + std::to_string(++serial));
            catalogueSong(ids.back(), files);
        }
        AnswerRecorder handler;
        if (c.insert)
            mainList().requireMusicsToInsert(songItems(ids), -1, false, &handler);
        else
            mainList().requireMusicsToReplace(songItems(ids), c.index, false, false, &handler, nullptr);
        EXPECT_EQ(handler.answers, std::vector<std::string>{c.answer});
        // The list forgot the handler: a later answer does not reach it.
        mainList().onMusicsFetched(-1, catalogueSongs({"H0"}), true);
        EXPECT_EQ(handler.answers.size(), 1u);
    }
}

// A request that ends with neither songs nor an error tells its handler once: a later request took the
// list, the service had none of the songs, or the list went while the request waited.
TEST_F(PlayQueueTest, ARequestEndingUnansweredTellsItsHandler) {
    serve("W1");
    catalogueSong("W2");
    AnswerRecorder first;
    AnswerRecorder second;
    mainList().requireMusicsToReplace(songItems({"W1"}), 0, false, false, &first, nullptr);
    ASSERT_TRUE(mainList().isRequestPending());
    mainList().requireMusicsToInsert(songItems({"W2"}), -1, false, &second);
    EXPECT_EQ(first.answers, std::vector<std::string>{"abandoned:0"});
    EXPECT_EQ(second.answers, std::vector<std::string>{"result:1:1"});

    AnswerRecorder unknown;
    mainList().requireMusicsToInsert(songItems({"W404"}), -1, false, &unknown);
    ASSERT_TRUE(pumpFor([&] { return !unknown.answers.empty(); }));
    EXPECT_EQ(unknown.answers, std::vector<std::string>{"abandoned:1"});
    EXPECT_EQ(mainIds(), std::vector<std::string>{"W2"});

    serve("W3");
    AnswerRecorder waiting;
    mainList().requireMusicsToReplace(songItems({"W3"}), 0, false, false, &waiting, nullptr);
    ASSERT_TRUE(mainList().isRequestPending());
    manager.reset();
    EXPECT_EQ(waiting.answers, std::vector<std::string>{"abandoned:0"});
    settle();
    EXPECT_EQ(waiting.answers.size(), 1u);
}

TEST_F(PlayQueueTest, AFailedFetchToastsAndChangesNothing) {
    mainList().setMusicsAndPlay(catalogueSongs({"K1"}), 0, false, -1);
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        plat::internet::setConnectedForTests(online);
        const size_t before = home.shown().size();
        gateway.inject(kGetSongsApi, testsupport::GatewayFault::serverError());
        AnswerRecorder handler;
        mainList().requireMusicsToReplace(songItems({"K404"}), 0, true, false, &handler, nullptr);
        ASSERT_TRUE(pumpFor([&] { return home.shown().size() > before; }));
        EXPECT_EQ(home.shown().back(), online ? kFetchFailed : kFetchFailedOffline);
        EXPECT_EQ(mainIds(), std::vector<std::string>{"K1"});
        EXPECT_EQ(handler.answers, std::vector<std::string>{"abandoned:0"}) << "the operation has ended";
        EXPECT_FALSE(mainList().isRequestPending());
    }
}

TEST_F(PlayQueueTest, TheStoredListComesBackAsItWasSaved) {
    CVMusic* local = localSong(12);
    std::vector<CVMusic*> songs = catalogueSongs({"P1", "P2"});
    songs.insert(songs.begin() + 1, local);
    songs.push_back(catalogueSong("P3"));
    songs.push_back(catalogueSong("P4"));
    mainList().setMode(3);
    mainList().setMusicsAndPlay(songs, 2, true, -1);
    EXPECT_EQ(
        rawQuery(dbFile(),
                 "SELECT item_id, item_type, list_type FROM list_items WHERE list_id='main' "
                 "ORDER BY rowid"),
        (Table{{"P1", "1", "1"}, {"12", "2", "1"}, {"P2", "1", "1"}, {"P3", "1", "1"}, {"P4", "1", "1"}}));
    EXPECT_EQ(storedValue("main"), "2");
    EXPECT_EQ(storedValue("main_mode"), "3");

    restart();
    EXPECT_EQ(mainIds(), (std::vector<std::string>{"P1", "L12", "P2", "P3", "P4"}));
    EXPECT_EQ(manager->getCurrentIndex(), 2);
    EXPECT_EQ(manager->getPlayMode(), 3);
    EXPECT_TRUE(sources().empty()) << "restored, not played";
    player->Start();
    EXPECT_EQ(sources(), std::vector<std::string>{listenUrl("P2", "h")});
}

TEST_F(PlayQueueTest, StoredIndexAndModeAreReadAsWritten) {
    struct Case {
        std::string name;
        std::string index;  // "<none>": no row
        std::string mode;
        int indexAfter;
        int modeAfter;
    };
    const std::vector<Case> cases = {
        {"no current song", "-1", "1", -1, 1},
        {"no index stored", "<none>", "<none>", 0, 0},
        {"index beyond the list", "9", "0", 0, 0},
        {"a mode no list uses", "1", "42", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mainList().setMusicsAndPlay(catalogueSongs({"I1", "I2"}), 0, false, -1);
        manager.reset();
        CVDataBase* database = CVMusicManager::GetInstance()->dataBase;
        database->deleteRows(L"no_table", {{L"key", L"main"}}, true);
        database->deleteRows(L"no_table", {{L"key", L"main_mode"}}, true);
        if (c.index != "<none>") database->setValue(L"main", plat::utf8ToWide(c.index), true);
        if (c.mode != "<none>") database->setValue(L"main_mode", plat::utf8ToWide(c.mode), true);
        manager = std::make_unique<CVMusicPlaylistManager>(player.get());
        manager->load();
        EXPECT_EQ(mainIds(), (std::vector<std::string>{"I1", "I2"}));
        EXPECT_EQ(manager->getCurrentIndex(), c.indexAfter);
        EXPECT_EQ(manager->getPlayMode(), c.modeAfter);
    }
}

TEST_F(PlayQueueTest, AnIndexChangeRewritesNoRow) {
    mainList().setMusicsAndPlay(catalogueSongs({"W1", "W2", "W3"}), 0, true, -1);
    // A mark only a rewrite of the rows would wipe.
    ASSERT_TRUE(rawExec(dbFile(), "UPDATE list_items SET item_id='marked' WHERE item_id='W3'"));
    manager->playNext();
    manager->playAtIndex(2);
    EXPECT_EQ(storedValue("main"), "2");
    EXPECT_EQ(storedIds("main"), (std::vector<std::string>{"W1", "W2", "marked"}));
}

// The folder of the database turns read-only (a real read-only mount): a change of the songs is told once,
// naming the folder, and never as stored; a song's start or the same songs again tell nothing more; once
// the folder takes files again, the next save stores the list whole, and the next start finds it.
TEST_F(PlayQueueTest, AListTheDatabaseCannotTakeIsToldOnceAndStoredWhenItCan) {
    mainList().setMusicsAndPlay(catalogueSongs({"R1", "R2"}), 0, true, -1);
    ASSERT_EQ(storedIds("main"), (std::vector<std::string>{"R1", "R2"}));
    home.takeToasts();
    auto readOnly = testsupport::ScratchMount::readOnly(temp.path());
    if (!readOnly) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    const std::vector<std::wstring> told{L"播放列表未能保存：数据文件夹“" +
                                         plat::utf8ToWide(temp.path().string()) + L"”无法写入"};
    mainList().setMusicsAndPlay(catalogueSongs({"R3", "R4", "R5"}), 0, true, -1);
    EXPECT_EQ(home.takeToasts(), told);
    manager->playNext();
    mainList().setMusicsAndPlay(catalogueSongs({"R3", "R4", "R5"}), 1, true, -1);
    EXPECT_EQ(home.takeToasts(), std::vector<std::wstring>{}) << "nothing new was lost";
    mainList().insertMusics(catalogueSongs({"R6"}), CVTaskQueen::kAppend);
    EXPECT_EQ(home.takeToasts(), told) << "another change, told again";
    EXPECT_EQ(storedIds("main"), (std::vector<std::string>{"R1", "R2"})) << "the stored list stays whole";

    readOnly.reset();
    manager->playNext();
    EXPECT_EQ(storedIds("main"), (std::vector<std::string>{"R3", "R4", "R5", "R6"}));
    EXPECT_EQ(storedValue("main"), "2");
    EXPECT_EQ(home.takeToasts(), std::vector<std::wstring>{});
    restart();
    EXPECT_EQ(mainIds(), (std::vector<std::string>{"R3", "R4", "R5", "R6"}));
    EXPECT_EQ(manager->getCurrentIndex(), 2);
}

// The database file itself turns read-only (a real read-only mount of the file; its folder takes files):
// the list is kept whole beside the database, with its index and mode, as it changes; once the file takes
// writes again, the next save stores the list and the kept file goes.
TEST_F(PlayQueueTest, AListTheDatabaseCannotTakeIsKeptBesideItUntilStored) {
    const std::filesystem::path kept = temp.path() / "playlist-main.kept";
    mainList().setMusicsAndPlay(catalogueSongs({"B1"}), 0, true, -1);
    ASSERT_EQ(storedIds("main"), (std::vector<std::string>{"B1"}));
    auto readOnly = testsupport::ScratchMount::readOnly(dbFile());
    if (!readOnly) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    mainList().setMusicsAndPlay(catalogueSongs({"B2", "B3", "B4"}), 0, true, -1);
    mainList().setMode(CVTaskQueen::kRandom);
    manager->getList(CVMusicPlaylistManager::kMainList)->runTaskAt(2, false);
    EXPECT_EQ(readFile(kept), R"({"items":[["B2","1"],["B3","1"],["B4","1"]],"index":2,"mode":3})");
    EXPECT_EQ(storedIds("main"), (std::vector<std::string>{"B1"}));

    readOnly.reset();
    manager->playNext();
    EXPECT_EQ(storedIds("main"), (std::vector<std::string>{"B2", "B3", "B4"}));
    EXPECT_FALSE(std::filesystem::exists(kept));
}

// A database file that is no database for a whole run: the lists the user made, and which of them is
// current, are kept beside it (the change of the songs told once); a start whose database still cannot
// store them shows them again and tells nothing new; the start after the file was mended shows them,
// stores them and removes the kept files.
TEST_F(PlayQueueTest, ListsKeptByAnEarlierRunAreBackAtTheNextStart) {
    const std::filesystem::path kept = temp.path() / "playlist-main.kept";
    const std::filesystem::path keptRoam = temp.path() / "playlist-roam.kept";
    const std::filesystem::path keptCurrent = temp.path() / "playlist-current.kept";
    const auto reopenHub = [&](bool garbage) {
        manager.reset();
        settle();
        CVMusicManager::resetForTests();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dbFile().string() + suffix);
        if (garbage) std::ofstream(dbFile(), std::ios::binary) << std::string(8192, 'g');
        CVMusicManager::GetInstance()->init(dbFile().wstring(), schemaFile().wstring());
        library = CVMusicManager::sharedMusicLibrary();
        manager = std::make_unique<CVMusicPlaylistManager>(player.get());
    };
    for (const char* id : {"G1", "G2", "G3", "R1"}) serve(id);
    reopenHub(true);
    home.takeToasts();
    mainList().setMusicsAndPlay(catalogueSongs({"G1", "G2", "G3"}), 0, true, -1);
    manager->playNext();
    EXPECT_EQ(home.takeToasts(),
              (std::vector<std::wstring>{L"播放列表未能保存：数据库“" + plat::utf8ToWide(dbFile().string()) +
                                         L"”不是数据库文件"}));
    roamList().setMusicsAndPlay(catalogueSongs({"R1"}), 0, false, -1);
    manager->switchToList(L"roam");
    home.takeToasts();
    for (const auto& file : {kept, keptRoam, keptCurrent}) EXPECT_TRUE(std::filesystem::exists(file)) << file;

    // The next start, the file still no database: the lists are back as they were, and nothing is told.
    restart();
    EXPECT_EQ(mainIds(), (std::vector<std::string>{"G1", "G2", "G3"}));
    EXPECT_EQ(mainList().getCurrentIndex(), 1);
    EXPECT_EQ(listIds(CVMusicPlaylistManager::kRoamList), std::vector<std::string>{"R1"});
    EXPECT_EQ(manager->getCurrentListName(), L"roam");
    EXPECT_EQ(home.takeToasts(), std::vector<std::wstring>{});
    for (const auto& file : {kept, keptRoam, keptCurrent}) EXPECT_TRUE(std::filesystem::exists(file)) << file;

    // The file mended (a new, empty database): the lists come back from the service and are stored.
    reopenHub(false);
    manager->load();
    ASSERT_TRUE(pumpFor([&] { return mainIds() == std::vector<std::string>{"G1", "G2", "G3"}; }));
    ASSERT_TRUE(pumpFor(
        [&] { return listIds(CVMusicPlaylistManager::kRoamList) == std::vector<std::string>{"R1"}; }));
    EXPECT_EQ(mainList().getCurrentIndex(), 1);
    EXPECT_EQ(manager->getCurrentListName(), L"roam");
    EXPECT_EQ(storedIds("main"), (std::vector<std::string>{"G1", "G2", "G3"}));
    EXPECT_EQ(storedValue("main"), "1");
    EXPECT_EQ(storedIds("roam"), std::vector<std::string>{"R1"});
    EXPECT_EQ(storedValue("cur_list_name"), "roam");
    for (const auto& file : {kept, keptRoam, keptCurrent})
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(home.takeToasts(), std::vector<std::wstring>{});
}

}  // namespace
