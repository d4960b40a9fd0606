// The library's stored rows: new local records, deletions, and what a restart loads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVMusicPlaylistManagerBase.h"
#include "FakeToasts.h"
#include "LibraryDoubles.h"
#include "LibraryTestEnv.h"
#include "ScratchFileSystems.h"
#include "TempDir.h"

namespace {

class LibraryStorageTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        hub = initHub();
        library = hub->getMusicLibrary();
        library->addDelegate(&delegate);
    }
    // The hub again on the same file: what the next start of the program sees.
    void restart() {
        drain();
        CVMusicManager::resetForTests();
        hub = initHub();
        library = hub->getMusicLibrary();
        drain();
    }
    std::filesystem::path musicFile(const std::string& name) {
        const auto path = temp / "music" / name;
        std::filesystem::create_directories(path.parent_path());
        writeFile(path, "ID3 audio bytes");
        return path;
    }

    CVMusicManager* hub = nullptr;
    CVMusicLibrary* library = nullptr;
    RecordingLocalDelegate delegate;
};

TEST_F(LibraryStorageTest, NewLocalRecordsGetTheDatabaseIdsInOrderAndOneReport) {
    CVMusic* a = localRecord("/m/a.mp3");
    CVMusic* b = localRecord("/m/b.flac", "77");
    std::vector<CVMusic*> added{a, b};
    library->addLocalMusics(added);
    drain();
    EXPECT_EQ(a->autoId, 1);
    EXPECT_EQ(b->autoId, 2);
    const auto reports = delegate.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].operation, CVMusicLocalDelegate::kAdded);
    EXPECT_EQ(reports[0].musics, added);
    EXPECT_NE(reports[0].thread, std::this_thread::get_id());  // the database's worker
    EXPECT_EQ(library->getLocalMusicsByIds({"2", "9", "1"}), (std::vector<CVMusic*>{b, a}));
    EXPECT_EQ(
        rawQuery(dbFile(), "SELECT auto_id, local_file, song_id, song_name, length, item_id FROM audio_info"),
        (Table{{"1", "/m/a.mp3", "", "name of /m/a.mp3", "215000", "<null>"},
               {"2", "/m/b.flac", "77", "name of /m/b.flac", "215000", "<null>"}}));
}

// A row whose item_id matches a new record's song id (as a file written elsewhere may hold) is updated
// in place; every other new record is inserted, also when item_id values are read once per batch.
TEST_F(LibraryStorageTest, ARowWhoseItemIdMatchesIsUpdatedInstead) {
    std::vector<CVMusic*> first{localRecord("/m/a.mp3", "55")};
    library->addLocalMusics(first);
    drain();
    ASSERT_TRUE(hub->dataBase->exec("update audio_info set item_id = '55'", true));
    std::vector<CVMusic*> next{localRecord("/m/b.mp3", "55"), localRecord("/m/c.mp3", "56"),
                               localRecord("/m/d.mp3")};
    library->addLocalMusics(next);
    drain();
    EXPECT_EQ(
        rawQuery(dbFile(), "SELECT auto_id, local_file, song_id, item_id FROM audio_info ORDER BY auto_id"),
        (Table{{"1", "/m/b.mp3", "55", "55"},
               {"2", "/m/c.mp3", "56", "<null>"},
               {"3", "/m/d.mp3", "", "<null>"}}));
}

// The updated row's own id, not the newest row's: the record is cached under the row that holds it,
// also when rows were inserted before it in the same batch.
TEST_F(LibraryStorageTest, AnUpdatedRecordTakesTheIdOfItsRow) {
    // A row the library has not cached, as a file written elsewhere may hold.
    ASSERT_TRUE(hub->dataBase->exec(
        "insert into audio_info (local_file, song_id, item_id) values ('/m/a.mp3', '55', '55')", true));
    CVMusic* inserted = localRecord("/m/c.mp3", "56");
    CVMusic* updated = localRecord("/m/b.mp3", "55");
    std::vector<CVMusic*> next{inserted, updated};
    library->addLocalMusics(next);
    drain();
    EXPECT_EQ(inserted->autoId, 2);
    EXPECT_EQ(updated->autoId, 1);
    EXPECT_EQ(library->getLocalMusicsByIds({"1", "2"}), (std::vector<CVMusic*>{updated, inserted}));
    EXPECT_EQ(library->findLocalMusicByPath("/m/b.mp3"), updated);
    EXPECT_EQ(library->findLocalMusicByPath("/m/a.mp3"), nullptr);
}

// A large batch after a large library: every new row gets the next id in call order, each record is
// found by its path, and a second call with the same files stores nothing.
TEST_F(LibraryStorageTest, ALargeImportGetsConsecutiveIdsAndIsFoundByPath) {
    constexpr int kCount = 3000;
    std::vector<CVMusic*> musics;
    for (int i = 0; i < kCount; ++i) musics.push_back(localRecord("/m/" + std::to_string(i) + ".mp3"));
    std::vector<CVMusic*> handed = musics;
    library->addLocalMusics(handed);
    drain();
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(musics[i]->autoId, i + 1);
        ASSERT_EQ(library->findLocalMusicByPath(musics[i]->localPath), musics[i]);
    }
    std::vector<CVMusic*> again;
    for (int i = 0; i < kCount; i += 100) again.push_back(localRecord("/m/" + std::to_string(i) + ".mp3"));
    library->addLocalMusics(again);
    drain();
    EXPECT_EQ(rawQuery(dbFile(), "SELECT count(*), max(auto_id) FROM audio_info"),
              (Table{{std::to_string(kCount), std::to_string(kCount)}}));
    EXPECT_EQ(library->getLocalMusics().size(), static_cast<size_t>(kCount));
}

// The lookup by path follows the cache: records added are found, removed ones are not, a record whose
// path changed is found under its new path once handed again and never under the old one, and of two
// records with one path the first in key order answers.
TEST_F(LibraryStorageTest, TheLookupByPathFollowsTheLocalCache) {
    const auto file = musicFile("gone.mp3");
    CVMusic* kept = localRecord("/m/kept.mp3");
    CVMusic* removed = localRecord(file.string());
    CVMusic* renamed = localRecord("/m/old.mp3");
    CVMusic* cleared = localRecord("/m/cleared.mp3");
    std::vector<CVMusic*> musics{kept, removed, renamed, cleared};
    library->addLocalMusics(musics);
    drain();
    ASSERT_EQ(library->findLocalMusicByPath(file.string()), removed);
    library->deleteLocalMusic({std::to_string(removed->autoId)});
    drain();
    EXPECT_EQ(library->findLocalMusicByPath(file.string()), nullptr);
    // A new file at the removed path is stored again.
    std::vector<CVMusic*> back{localRecord(file.string())};
    CVMusic* returned = back[0];
    library->addLocalMusics(back);
    drain();
    EXPECT_EQ(library->findLocalMusicByPath(file.string()), returned);

    renamed->localPath = "/m/new.mp3";
    EXPECT_EQ(library->findLocalMusicByPath("/m/old.mp3"), nullptr);
    std::vector<CVMusic*> again{renamed};
    library->addLocalMusics(again);
    drain();
    EXPECT_EQ(library->findLocalMusicByPath("/m/new.mp3"), renamed);
    EXPECT_EQ(library->findLocalMusicByPath("/m/old.mp3"), nullptr);
    // The old path is free again: a new file there is stored.
    std::vector<CVMusic*> reuse{localRecord("/m/old.mp3")};
    CVMusic* atOldPath = reuse[0];
    library->addLocalMusics(reuse);
    drain();
    EXPECT_EQ(library->findLocalMusicByPath("/m/old.mp3"), atOldPath);

    cleared->clearLocalFile();
    EXPECT_EQ(library->findLocalMusicByPath("/m/cleared.mp3"), nullptr);
    EXPECT_EQ(library->findLocalMusicByPath("/m/kept.mp3"), kept);

    // Two cached records of one path (rows written by an older program): the lower key in text order.
    std::vector<CVMusic*> twins{localRecord("/m/twin.mp3"), localRecord("/m/twin.mp3")};
    twins[0]->autoId = 9;
    twins[1]->autoId = 10;
    std::vector<CVMusic*> handed = twins;
    library->addLocalMusics(handed);
    drain();
    EXPECT_EQ(library->findLocalMusicByPath("/m/twin.mp3"), twins[1]);
    library->deleteLocalMusic({"10"});
    drain();
    EXPECT_EQ(library->findLocalMusicByPath("/m/twin.mp3"), twins[0]);
}

TEST_F(LibraryStorageTest, AFileAlreadyInTheLibraryIsDroppedSilently) {
    std::vector<CVMusic*> first{localRecord("/m/a.mp3")};
    library->addLocalMusics(first);
    drain();
    // The same path again, in a later call and twice within one call.
    std::vector<CVMusic*> again{localRecord("/m/a.mp3"), localRecord("/m/c.mp3"), localRecord("/m/c.mp3")};
    CVMusic* kept = again[1];
    library->addLocalMusics(again);
    drain();
    const auto reports = delegate.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].musics, std::vector<CVMusic*>{kept});
    EXPECT_EQ(library->getLocalMusics().size(), 2u);
    EXPECT_EQ(rawQuery(dbFile(), "SELECT count(*) FROM audio_info"), Table{{"2"}});
}

TEST_F(LibraryStorageTest, RecordsThatHaveAnIdAreCachedAndReportedWithoutAWrite) {
    CVMusic* stored = localRecord("/m/s.mp3");
    stored->autoId = 9;
    std::vector<CVMusic*> musics{stored};
    library->addLocalMusics(musics);
    drain();
    EXPECT_EQ(library->getLocalMusicsByIds({"9"}), std::vector<CVMusic*>{stored});
    ASSERT_EQ(delegate.reports().size(), 1u);
    EXPECT_EQ(rawQuery(dbFile(), "SELECT count(*) FROM audio_info"), Table{{"0"}});
    // An empty call does nothing at all.
    std::vector<CVMusic*> none;
    library->addLocalMusics(none);
    drain();
    EXPECT_EQ(delegate.reports().size(), 1u);
}

TEST_F(LibraryStorageTest, TextOrderOfLocalIds) {
    std::vector<CVMusic*> musics;
    for (int id : {9, 10, 2}) {
        musics.push_back(localRecord("/m/" + std::to_string(id)));
        musics.back()->autoId = id;
    }
    library->addLocalMusics(musics);
    drain();
    std::vector<int> ids;
    for (CVMusic* music : library->getLocalMusics()) ids.push_back(music->autoId);
    EXPECT_EQ(ids, (std::vector<int>{10, 2, 9}));
    EXPECT_EQ(library->findLocalMusicByPath("/m/2"), musics[2]);
    EXPECT_EQ(library->findLocalMusicByPath("/m/2 "), nullptr);
}

// Batches of new records and removals: the list stays in the text order of the ids, and each record
// is found by its id text (and no other spelling of it), by its path and through a lookup until it is
// removed.
TEST_F(LibraryStorageTest, LocalRecordsStayInTextOrderAndFoundThroughAddsAndRemovals) {
    std::vector<CVMusic*> all;
    auto addBatch = [&](int count) {
        std::vector<CVMusic*> batch;
        for (int i = 0; i < count; ++i)
            batch.push_back(localRecord("/m/" + std::to_string(all.size() + batch.size()) + ".mp3"));
        all.insert(all.end(), batch.begin(), batch.end());
        library->addLocalMusics(batch);
        drain();
    };
    auto expectTextOrder = [&](const std::vector<CVMusic*>& present) {
        std::vector<CVMusic*> expected = present;
        std::sort(expected.begin(), expected.end(), [](const CVMusic* a, const CVMusic* b) {
            return std::to_string(a->autoId) < std::to_string(b->autoId);
        });
        EXPECT_EQ(library->getLocalMusics(), expected);
    };
    addBatch(25);
    addBatch(1);
    addBatch(10);
    ASSERT_EQ(all.back()->autoId, 36);
    expectTextOrder(all);

    library->deleteLocalMusic({"3", "30", "12"});
    std::vector<CVMusic*> present;
    for (CVMusic* music : all)
        if (music->autoId != 3 && music->autoId != 30 && music->autoId != 12) present.push_back(music);
    expectTextOrder(present);
    for (CVMusic* music : all) {
        const bool kept = std::find(present.begin(), present.end(), music) != present.end();
        EXPECT_EQ(library->findLocalMusicByPath(music->localPath), kept ? music : nullptr)
            << music->localPath;
    }
    CVMusic* seven = all[6];
    CVMusic* last = all.back();
    EXPECT_EQ(library->getLocalMusicsByIds({"07", "7", "30", "+36", "36"}),
              (std::vector<CVMusic*>{seven, last}));
    const std::vector<CVMusicRequireItem> items{{1, "7"}, {1, "007"}, {1, "12"}, {1, "36"}};
    EXPECT_EQ(library->lookupMusics(items, nullptr), (std::vector<CVMusic*>{seven, last}));
}

TEST_F(LibraryStorageTest, DeletingADownloadedSongKeepsItsServiceRecord) {
    const auto file = musicFile("down.mp3");
    CVMusic* song = remoteRecord("500");
    library->addRemoteMusics({song}, true);
    song->localPath = file.string();
    std::vector<CVMusic*> local{song};
    library->addLocalMusics(local);
    drain();
    ASSERT_EQ(song->autoId, 1);

    library->deleteLocalMusic({"1"});
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(library->getLocalMusics().empty());
    EXPECT_EQ(library->findRemoteMusic("500"), song);
    EXPECT_EQ(song->localPath, file.string());
    EXPECT_EQ(song->autoId, 1);
    const auto reports = delegate.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].operation, CVMusicLocalDelegate::kRemoved);
    EXPECT_EQ(reports[1].musics, std::vector<CVMusic*>{song});
    EXPECT_EQ(reports[1].thread, std::this_thread::get_id());
    drain();
    EXPECT_EQ(rawQuery(dbFile(), "SELECT count(*) FROM audio_info"), Table{{"0"}});
}

TEST_F(LibraryStorageTest, DeletionRemovesFilesOnlyAndRowsEvenWhenNotCached) {
    const auto folder = temp / "music" / "folder.mp3";
    std::filesystem::create_directories(folder / "inside");
    CVMusic* atFolder = localRecord(folder.string());
    CVMusic* gone = localRecord((temp / "music" / "gone.mp3").string());
    std::vector<CVMusic*> musics{atFolder, gone};
    library->addLocalMusics(musics);
    drain();
    // A row that the cache does not know, as a crash between write and cache would leave it.
    hub->dataBase->saveValues("audio_info", {{"local_file", "/m/orphan.mp3"}}, true);

    library->deleteLocalMusic({"1", "2", "3", "not a number"});
    EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));  // never a folder
    ASSERT_EQ(delegate.reports().size(), 2u);
    EXPECT_EQ(delegate.reports()[1].musics, musics);
    drain();
    EXPECT_EQ(rawQuery(dbFile(), "SELECT count(*) FROM audio_info"), Table{{"0"}});
    // Holders may still point at the deleted records: they stay readable.
    EXPECT_EQ(gone->autoId, 2);
}

// The database's folder turns read-only (a real read-only mount) while the user removes a local song: its
// file goes, its row cannot; the user is told once, naming the folder, and the row goes with the next
// deletion the database takes, so the next start does not list it.
TEST_F(LibraryStorageTest, ARowADeletionCannotRemoveIsToldAndRemovedByTheNextOne) {
    testsupport::TempDir elsewhere;
    std::vector<CVMusic*> musics;
    for (const char* name : {"a.mp3", "b.mp3"}) {
        writeFile(elsewhere / name, "ID3 audio bytes");
        musics.push_back(localRecord((elsewhere / name).string()));
    }
    library->addLocalMusics(musics);
    drain();
    fakes::FakeToasts toasts;
    setToastPresenter(&toasts);
    auto readOnly = testsupport::ScratchMount::readOnly(temp.path());
    if (!readOnly) {
        setToastPresenter(nullptr);
        testsupport::reportNoScratchFileSystem();
        return;
    }
    library->deleteLocalMusic({"1"});
    drain();
    EXPECT_EQ(toasts.takeToasts(),
              std::vector<std::wstring>{L"本地歌曲的记录未能删除，下次启动时仍会列出：数据文件夹“" +
                                        wide(temp.path()) + L"”无法写入"});
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "a.mp3"));
    EXPECT_EQ(rawQuery(dbFile(), "SELECT count(*) FROM audio_info"), Table{{"2"}});

    readOnly.reset();
    library->deleteLocalMusic({"2"});
    drain();
    EXPECT_EQ(rawQuery(dbFile(), "SELECT count(*) FROM audio_info"), Table{{"0"}});
    EXPECT_TRUE(toasts.takeToasts().empty());
    setToastPresenter(nullptr);
    restart();
    EXPECT_TRUE(library->getLocalMusics().empty());
}

// The database file turns read-only (a real read-only mount of the file; its folder takes files) while the
// user removes a local song, and stays so until the program ends: the rows to delete are kept beside the
// database and the user is told when they will go; no later start lists the song, and the first start
// whose database takes writes deletes its row.
TEST_F(LibraryStorageTest, ARowNoDeletionOfTheRunCouldRemoveIsRemovedByALaterStart) {
    testsupport::TempDir elsewhere;
    std::vector<CVMusic*> musics;
    for (const char* name : {"a.mp3", "b.mp3"}) {
        writeFile(elsewhere / name, "ID3 audio bytes");
        musics.push_back(localRecord((elsewhere / name).string()));
    }
    library->addLocalMusics(musics);
    drain();
    fakes::FakeToasts toasts;
    setToastPresenter(&toasts);
    auto readOnly = testsupport::ScratchMount::readOnly(dbFile());
    if (!readOnly) {
        setToastPresenter(nullptr);
        testsupport::reportNoScratchFileSystem();
        return;
    }
    library->deleteLocalMusic({"1"});
    drain();
    EXPECT_EQ(toasts.takeToasts(),
              std::vector<std::wstring>{L"本地歌曲的记录未能删除：数据库“" + wide(dbFile()) +
                                        L"”无法写入，数据库恢复后再删除"});
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "a.mp3"));
    EXPECT_EQ(readFile(temp / "deletions.kept"), R"({"localIds":["1"]})");

    // A start whose database still takes no writes lists the other song only, and tells nothing.
    restart();
    EXPECT_EQ(library->getLocalMusics().size(), 1u);
    EXPECT_EQ(rawQuery(dbFile(), "SELECT count(*) FROM audio_info"), Table{{"2"}});
    EXPECT_TRUE(toasts.takeToasts().empty());

    readOnly.reset();
    restart();
    ASSERT_EQ(library->getLocalMusics().size(), 1u);
    EXPECT_EQ(library->getLocalMusics()[0]->localPath, (elsewhere / "b.mp3").string());
    EXPECT_EQ(rawQuery(dbFile(), "SELECT auto_id FROM audio_info"), Table{{"2"}});
    EXPECT_FALSE(std::filesystem::exists(temp / "deletions.kept"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "b.mp3"));
    EXPECT_TRUE(toasts.takeToasts().empty());
    setToastPresenter(nullptr);
}

TEST_F(LibraryStorageTest, ARestartLoadsStoredSongsBack) {
    CVMusic* listed = remoteRecord("100", "Listed");  // stored in song_info
    library->addRemoteMusics({listed}, true);
    CVMusic* downloaded = localRecord("/m/d.mp3", "200");  // a song_id without a song_info row
    downloaded->albumLogoS = "http://img/s.jpg";
    CVMusic* alsoListed = localRecord("/m/l.mp3", "100");
    CVMusic* imported = localRecord("/m/i.mp3");
    std::vector<CVMusic*> local{downloaded, alsoListed, imported};
    library->addLocalMusics(local);
    restart();

    CVMusic* remote100 = library->findRemoteMusic("100");
    ASSERT_NE(remote100, nullptr);
    EXPECT_TRUE(remote100->expired);
    EXPECT_EQ(remote100->songName, "Listed");
    EXPECT_EQ(remote100->getQualities(), (std::vector<std::string>{"h", "l"}));
    EXPECT_EQ(remote100->length, 180000);
    EXPECT_EQ(remote100->localPath, "/m/l.mp3");  // the local row joined the stored song
    EXPECT_EQ(remote100->autoId, 2);

    CVMusic* remote200 = library->findRemoteMusic("200");
    ASSERT_NE(remote200, nullptr);
    EXPECT_FALSE(remote200->expired);
    EXPECT_TRUE(remote200->listenFiles.empty());
    EXPECT_EQ(remote200->albumLogoS, "http://img/s.jpg");

    const std::vector<CVMusic*> locals = library->getLocalMusics();
    ASSERT_EQ(locals.size(), 3u);
    EXPECT_EQ(locals[0], remote200);  // one object in both caches
    EXPECT_EQ(locals[1], remote100);
    EXPECT_EQ(locals[2]->localPath, "/m/i.mp3");
    EXPECT_EQ(locals[2]->songId, "");
    EXPECT_EQ(library->findRemoteMusic(""), nullptr);
}

TEST_F(LibraryStorageTest, QualitiesAreStoredJoinedAndReadSplit) {
    hub->dataBase->saveValues("song_info", {{"qualitys", "h,l"}, {"song_id", "1"}}, true);
    hub->dataBase->saveValues("song_info", {{"qualitys", ""}, {"song_id", "2"}}, true);
    hub->dataBase->saveValues("song_info", {{"song_id", "3"}}, true);  // NULL
    restart();
    EXPECT_EQ(library->findRemoteMusic("1")->getQualities(), (std::vector<std::string>{"h", "l"}));
    EXPECT_TRUE(library->findRemoteMusic("2")->getQualities().empty());
    EXPECT_TRUE(library->findRemoteMusic("3")->getQualities().empty());

    library->addRemoteMusics({remoteRecord("4")}, true);
    drain();
    EXPECT_EQ(rawQuery(dbFile(), "SELECT qualitys FROM song_info WHERE song_id = '4'"), Table{{"h,l"}});
}

// Checks at its load that the library was loaded first.
class OrderCheckingPlaylists : public CVMusicPlaylistManagerBase {
public:
    void load() override {
        CVMusicLibrary* library = CVMusicManager::sharedMusicLibrary();
        sawSong = library->findRemoteMusic("100") != nullptr;
        sawLocal = !library->getLocalMusics().empty();
        ++loads;
    }
    void playSongIds(const std::vector<std::string>&, int, bool, const wchar_t*, CVMusicOperationHandler*,
                     const Options*) override {}
    void playRoamSongs(const std::vector<std::string>&, int, bool, const wchar_t*, int) override {}
    CVMusic* getCurrentMusic() override { return nullptr; }
    bool sawSong = false, sawLocal = false;
    int loads = 0;
};

TEST_F(LibraryStorageTest, InitLoadsTheLibraryBeforeThePlayLists) {
    library->addRemoteMusics({remoteRecord("100")}, true);
    std::vector<CVMusic*> local{localRecord("/m/a.mp3")};
    library->addLocalMusics(local);
    drain();
    CVMusicManager::resetForTests();
    EXPECT_EQ(CVMusicManager::GetInstance()->dataBase, nullptr);
    EXPECT_EQ(CVMusicManager::sharedPlaylistManager(), nullptr);  // no player layer installed

    OrderCheckingPlaylists* made = nullptr;
    CVMusicManager::setPlaylistManagerFactory([&] { return made = new OrderCheckingPlaylists(); });
    initHub();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->loads, 1);
    EXPECT_TRUE(made->sawSong);
    EXPECT_TRUE(made->sawLocal);
    EXPECT_EQ(CVMusicManager::sharedPlaylistManager(), made);
    EXPECT_EQ(CVMusicManager::sharedPlaylistManager(), made);
}

TEST_F(LibraryStorageTest, InitTakesTheDatabasePathFirst) {
    // Opened with the arguments in the order the hub takes them, the file is where the first one says.
    EXPECT_TRUE(std::filesystem::is_regular_file(dbFile()));
    EXPECT_EQ(readFile(shippedSchema()).find("SQLite format"), std::string::npos);
    EXPECT_EQ(rawQuery(dbFile(), "SELECT count(*) FROM sqlite_master WHERE type='table'"), Table{{"4"}});
}

TEST_F(LibraryStorageTest, AGarbageDatabaseRunsTheLibraryEmpty) {
    CVMusicManager::resetForTests();
    std::filesystem::remove(dbFile());
    std::filesystem::remove(temp / "Corvo.db-wal");
    std::filesystem::remove(temp / "Corvo.db-shm");
    writeFile(dbFile(), std::string(2048, '\x5a'));
    hub = initHub();
    library = hub->getMusicLibrary();
    library->addDelegate(&delegate);
    EXPECT_TRUE(library->getLocalMusics().empty());
    std::vector<CVMusic*> local{localRecord("/m/a.mp3")};
    library->addLocalMusics(local);  // not stored, so not cached either
    library->addRemoteMusics({remoteRecord("1")}, true);
    drain();
    EXPECT_TRUE(library->getLocalMusics().empty());
    EXPECT_TRUE(delegate.reports().empty());
    EXPECT_EQ(readFile(dbFile()), std::string(2048, '\x5a'));
    EXPECT_EQ(loggedLines("is not an SQLite database"), 1u);
}

}  // namespace
