// The download list: what adding songs answers (already queued, already downloaded, partly new, no
// right, nothing found) and that each call hears once even when calls overlap; the list across a
// restart (also one whose database could not store it), and a partial continued after it; pausing all; a
// failure starting the next; removing exactly the songs named, without waiting for a running database batch,
// and leaving no file however far behind the disk is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "CVDataBase.h"
#include "CVDataBaseBatchAction.h"
#include "CVTagReader.h"
#include "DownloadFiles.h"
#include "DownloadTestEnv.h"

namespace {

namespace fs = std::filesystem;
using Call = RecordingHandler::Call;

constexpr Call kAdded{false, 0, 2, -1};
Call listError(int type) { return {true, 0, 2, type}; }

std::vector<std::string> queuedIds(CVMusicDownloadManager* downloads) {
    std::vector<std::string> ids;
    for (const auto& task : downloads->getDownloadTasks()) ids.push_back(task->getMusic()->songId);
    return ids;
}

TEST_F(DownloadTest, AddingAnswersEachCallOnceAndQueuesNewSongsOnly) {
    serveAudio("11");
    const Stall stall = stallNext("/11.mp3", 4000);  // the first download stays under way
    cacheSong("11");
    cacheSong("12");
    cacheSong("13", "mp3", kFarFuture, 3);
    // A song downloaded before.
    CVMusic* downloaded = new CVMusic("14");
    downloaded->localPath = (temp / "old.mp3").string();
    std::vector<CVMusic*> local{downloaded};
    library->addLocalMusics(local);
    drain();

    const struct {
        const char* name;
        std::vector<std::string> ids;
        std::vector<Call> heard;
        std::vector<std::string> queuedAfter;
    } cases[] = {
        {"new song", {"11"}, {kAdded}, {"11"}},
        {"already queued", {"11"}, {listError(5)}, {"11"}},
        {"already downloaded", {"14"}, {listError(6)}, {"11"}},
        {"queued and downloaded", {"11", "14"}, {listError(6)}, {"11"}},
        {"one song without right", {"13"}, {listError(2)}, {"11"}},
        {"partly new", {"11", "12", "14"}, {kAdded}, {"11", "12"}},
        {"no ids", {}, {listError(4)}, {"11", "12"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandler handler;
        downloads->addDownloads(c.ids, "l", false, &handler);
        settle();
        EXPECT_EQ(handler.calls, c.heard);
        EXPECT_EQ(queuedIds(downloads), c.queuedAfter);
    }
    EXPECT_EQ(downloadRows(), (Table{{"11", "2", "main"}, {"12", "2", "main"}}));
    (void)stall;
}

TEST_F(DownloadTest, OverlappingCallsQueueASongOnceAndEachHandlerHearsOnce) {
    for (const char* id : {"21", "22"}) {
        serveAudio(id);
        serviceKnows(id, songJson(id));
    }
    stallNext("/21.mp3", 4000);
    // Neither song is known yet: every call waits for the same kind of fetch.
    gateway.inject("gatu.ruvarira.music.songservice.getsongs", testsupport::GatewayFault::stall(), 3);
    RecordingHandler first;
    RecordingHandler second;
    RecordingHandler third;
    downloads->addDownloads({"21"}, "l", false, &first);
    downloads->addDownloads({"21", "22"}, "l", false, &second);
    downloads->addDownloads({"21"}, "l", false, &third);
    ASSERT_TRUE(gateway.waitForCalls(3));
    gateway.releaseStalls();
    ASSERT_TRUE(
        pumpUntil([&] { return first.calls.size() + second.calls.size() + third.calls.size() == 3; }));
    settle();
    EXPECT_EQ(queuedIds(downloads), (std::vector<std::string>{"21", "22"}));
    // Which answer comes first is the gateway's affair. The second call always adds song 22; of the
    // other two, at most one can have added song 21 (the one answered before the others), and the
    // rest hear that it was queued already.
    EXPECT_EQ(second.calls, (std::vector<Call>{kAdded}));
    int added = 0;
    for (const RecordingHandler* handler : {&first, &third}) {
        ASSERT_EQ(handler->calls.size(), 1u);
        EXPECT_TRUE(handler->calls.front() == kAdded || handler->calls.front() == listError(5));
        added += handler->calls.front() == kAdded ? 1 : 0;
    }
    EXPECT_LE(added, 1);
}

TEST_F(DownloadTest, AFailedLookupTellsNotFetched) {
    gateway.inject("gatu.ruvarira.music.songservice.getsongs", testsupport::GatewayFault::serverError(503));
    RecordingHandler handler;
    downloads->addDownloads({"31"}, "l", false, &handler);
    ASSERT_TRUE(pumpUntil([&] { return !handler.calls.empty(); }));
    settle();
    EXPECT_EQ(handler.calls, (std::vector<Call>{listError(4)}));
    EXPECT_TRUE(downloads->getDownloadTasks().empty());
}

TEST_F(DownloadTest, TheListComesBackAfterARestartAndStartsItself) {
    for (const char* id : {"41", "42"}) {
        serveAudio(id);
        serviceKnows(id, songJson(id));
        const rapidjson::Document json = parseJson(songJson(id));
        library->addRemoteMusics({new CVMusic(json)}, true);  // stored, as fetched songs are
    }
    const Stall stall = stallNext("/41.mp3", 4000);
    downloads->addDownloads({"41", "42"}, "l", false, nullptr);
    ASSERT_TRUE(stall.reached->wait(10s));
    EXPECT_EQ(downloadRows(), (Table{{"41", "2", "main"}, {"42", "2", "main"}}));

    // The program ends with both downloads unfinished and starts again on the same files.
    CVMusicManager::resetForTests();
    hub = initHub();
    library = hub->getMusicLibrary();
    downloads = hub->getDownloadManager();
    ASSERT_TRUE(pumpUntil([&] { return downloads->getDownloadTasks().empty(); }, 30s));
    ASSERT_TRUE(CVMusicDownloader::waitForPostDownloadTasks(20s));
    EXPECT_EQ(downloadFolderNames(), (std::vector<std::string>{"Song 41.mp3", "Song 42.mp3"}));
    EXPECT_TRUE(downloadRows().empty());
}

// A database file that is no database for a whole run (the service has no audio for the songs then, so
// their downloads fail and stay listed): the download list is kept beside it as it changes, and the next
// start, with the file mended, lists it again, finishes its downloads and stores what it holds then.
TEST_F(DownloadTest, AListTheDatabaseCouldNotStoreComesBackAfterARestart) {
    const fs::path kept = temp / "downloads.kept";
    CVMusicManager::resetForTests();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(dbFile().string() + suffix);
    writeFile(dbFile(), std::string(8192, 'g'));
    hub = initHub();
    library = hub->getMusicLibrary();
    downloads = hub->getDownloadManager();
    for (const char* id : {"46", "47", "48"}) serviceKnows(id, songJson(id));
    downloads->addDownloads({"46", "47", "48"}, "l", false, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        const auto tasks = downloads->getDownloadTasks();
        return tasks.size() == 3 && std::all_of(tasks.begin(), tasks.end(), [](const auto& task) {
                   return task->getDownloadStatus() == CVMusicDownloader::kFailed;
               });
    }));
    downloads->removeDownloads({"48"});
    drain();
    EXPECT_EQ(readFile(kept), R"({"songs":["46","47"]})");

    // The program ends; the file is mended (a new, empty database).
    CVMusicManager::resetForTests();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(dbFile().string() + suffix);
    for (const char* id : {"46", "47", "48"}) serveAudio(id);
    hub = initHub();
    library = hub->getMusicLibrary();
    downloads = hub->getDownloadManager();
    ASSERT_TRUE(
        pumpUntil([&] { return audioRows().size() == 2 && downloads->getDownloadTasks().empty(); }, 30s));
    ASSERT_TRUE(CVMusicDownloader::waitForPostDownloadTasks(20s));
    EXPECT_EQ(downloadFolderNames(), (std::vector<std::string>{"Song 46.mp3", "Song 47.mp3"}));
    EXPECT_EQ(audioRows().size(), 2u);
    EXPECT_TRUE(downloadRows().empty());
    EXPECT_FALSE(fs::exists(kept));
}

// A download paused, or cut off by the end of the program, continues after the restart from the bytes
// on disk (its partial's ".d" keeps the first reply's "Last-Modified") and ends as one tagged file.
class ResumeAfterRestart : public DownloadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ResumeAfterRestart, ThePartialIsContinuedWithARangeRequest) {
    const bool pausedFirst = GetParam();
    const std::string audio = serveAudio("45");
    serviceKnows("45", songJson("45"));
    const rapidjson::Document json = parseJson(songJson("45"));
    library->addRemoteMusics({new CVMusic(json)}, true);
    const Stall stall = stallNext("/45.mp3", 4000);
    downloads->addDownloads({"45"}, "l", false, nullptr);
    const fs::path partial = downloadFolder() / "Song 45.mp3.part";
    ASSERT_TRUE(stall.reached->wait(10s));
    ASSERT_TRUE(pumpUntil([&] {
        std::error_code error;
        return fs::file_size(partial, error) == 4000;
    }));
    EXPECT_TRUE(fs::exists(downloadFolder() / "Song 45.mp3.part.d"));
    if (pausedFirst) {
        downloads->pauseAll();
        settle();
    }

    CVMusicManager::resetForTests();
    EXPECT_EQ(fs::file_size(partial), 4000u);
    hub = initHub();
    library = hub->getMusicLibrary();
    downloads = hub->getDownloadManager();
    ASSERT_TRUE(pumpUntil([&] { return downloads->getDownloadTasks().empty(); }, 30s));
    ASSERT_TRUE(CVMusicDownloader::waitForPostDownloadTasks(20s));

    std::vector<testsupport::RecordedRequest> songRequests;
    for (const auto& request : server.requests())
        if (request.path == "/45.mp3") songRequests.push_back(request);
    ASSERT_EQ(songRequests.size(), 2u);
    EXPECT_FALSE(songRequests[0].hasHeader("Range"));
    EXPECT_EQ(songRequests[1].header("Range"), "bytes=4000-");
    EXPECT_EQ(downloadFolderNames(), (std::vector<std::string>{"Song 45.mp3"}));
    const fs::path file = downloadFolder() / "Song 45.mp3";
    EXPECT_NE(media::bytesOf(file).find(audio), std::string::npos);
    EXPECT_EQ(CVTagReader(wide(file)).getTitle(), "Song 45");
    EXPECT_EQ(audioRows(), (Table{{"45", file.string()}}));
    EXPECT_TRUE(downloadRows().empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, ResumeAfterRestart, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "paused" : "cut_off"; });

TEST_F(DownloadTest, PauseAllTellsNobodyAndStartsNothing) {
    for (const char* id : {"51", "52", "53"}) {
        serveAudio(id);
        cacheSong(id);
    }
    const Stall stall = stallNext("/51.mp3", 4000);
    downloads->addDownloads({"51", "52", "53"}, "l", false, nullptr);
    ASSERT_TRUE(stall.reached->wait(10s));
    settle();
    RecordingDownloadDelegate delegate;
    downloads->addDelegate(&delegate);
    downloads->pauseAll();
    settle();
    EXPECT_TRUE(delegate.statuses.empty());
    EXPECT_EQ(delegate.listChanges, 0);
    for (const auto& task : downloads->getDownloadTasks())
        EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kPaused);
    EXPECT_EQ(server.requestCount(), 1u);

    // Starting all again resumes the first and lets the others follow.
    downloads->startAll();
    ASSERT_TRUE(pumpUntil([&] { return downloads->getDownloadTasks().empty(); }));
    EXPECT_EQ(server.requests()[1].header("Range").rfind("bytes=", 0), 0u);
    ASSERT_TRUE(CVMusicDownloader::waitForPostDownloadTasks(20s));
    EXPECT_EQ(downloadFolderNames(), (std::vector<std::string>{"Song 51.mp3", "Song 52.mp3", "Song 53.mp3"}));
}

TEST_F(DownloadTest, AFailedDownloadStartsTheNext) {
    routes.add("/61.mp3",
               testsupport::FileRoutes::Route{"gone", testsupport::ScriptedReply::text(404, ""), false});
    serveAudio("62");
    cacheSong("61");
    cacheSong("62");
    RecordingDownloadDelegate delegate;
    downloads->addDelegate(&delegate);
    downloads->addDownloads({"61", "62"}, "l", false, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return queuedIds(downloads) == std::vector<std::string>{"61"}; }));
    EXPECT_EQ(downloads->findDownloader("61")->getDownloadStatus(), CVMusicDownloader::kFailed);
    // The failed song's partial was empty: it goes, and a retry makes it again.
    EXPECT_EQ(downloadFolderNames(), (std::vector<std::string>{"Song 62.mp3"}));
    EXPECT_NE(std::find(delegate.statuses.begin(), delegate.statuses.end(),
                        std::make_pair(std::string("61"), int{CVMusicDownloader::kFailed})),
              delegate.statuses.end());
    EXPECT_EQ(downloadRows(), (Table{{"61", "2", "main"}}));
}

TEST_F(DownloadTest, RemovingTwoSongsRemovesExactlyThoseAndTheirPartials) {
    for (const char* id : {"71", "72", "73", "74"}) {
        serveAudio(id);
        cacheSong(id);
    }
    const Stall stall = stallNext("/71.mp3", 4000);
    downloads->addDownloads({"71", "72", "73", "74"}, "l", false, nullptr);
    ASSERT_TRUE(stall.reached->wait(10s));
    downloads->pauseDownloads({"71"});
    downloads->pauseAll();
    // The play queue holds song 72 as a local item too: its row is not the download list's.
    hub->dataBase->saveValues(
        "list_items", {{"item_id", "72"}, {"item_type", "2"}, {"list_id", "main"}, {"list_type", "1"}}, true);
    const fs::path partial = downloadfiles::partialOf(downloads->findDownloader("71")->getTargetPath());
    ASSERT_TRUE(fs::exists(partial));

    downloads->removeDownloads({"72", "71"});
    settle();
    // A removed download's files go on the song writer, behind its transfer's last work.
    ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
    EXPECT_EQ(queuedIds(downloads), (std::vector<std::string>{"73", "74"}));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(downloadRows(), (Table{{"73", "2", "main"}, {"74", "2", "main"}}));
    EXPECT_EQ(rawQuery(dbFile(), "select item_id from list_items where list_type = '1'"), (Table{{"72"}}));

    downloads->removeAll();
    settle();
    ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
    EXPECT_TRUE(downloads->getDownloadTasks().empty());
    EXPECT_TRUE(downloadRows().empty());
    EXPECT_EQ(downloadFolderNames(), std::vector<std::string>{});
}

// The song writer runs below the main thread and may be far behind it: the start of a transfer (which
// makes its partial there) may come after the user removed the download. Nothing may come back then. The
// writer is held here by a pipe under the ".d" name, whose opening for reading waits for a writer.
class HeldSongWriter {
public:
    explicit HeldSongWriter(const fs::path& pipe) {
        if (::mkfifo(pipe.c_str(), 0600) == 0)
            reader_ = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~HeldSongWriter() {
        letGo();
        // Open until the writer has passed the pipe, or it would wait again.
        EXPECT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
        if (writer_ >= 0) ::close(writer_);
        if (reader_ >= 0) ::close(reader_);
    }
    bool holding() const { return reader_ >= 0; }
    // A writing end, opened through the reading end's descriptor: it works once the name is gone too.
    void letGo() {
        if (reader_ >= 0 && writer_ < 0)
            writer_ = ::open(("/proc/self/fd/" + std::to_string(reader_)).c_str(),
                             O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }

private:
    int reader_ = -1;
    int writer_ = -1;
};

TEST_F(DownloadTest, ARemovedDownloadLeavesNoFileWhenTheDiskIsBehind) {
    const struct {
        const char* name;
        std::function<void(CVMusicDownloadManager*)> remove;
    } cases[] = {
        {"removed by name", [](CVMusicDownloadManager* d) { d->removeDownloads({"91"}); }},
        {"all removed", [](CVMusicDownloadManager* d) { d->removeAll(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveAudio("91");
        cacheSong("91");
        fs::create_directories(downloadFolder());
        {
            HeldSongWriter held(
                downloadfiles::propertiesOf(downloadfiles::partialOf(downloadFolder() / "Song 91.mp3")));
            ASSERT_TRUE(held.holding());
            downloads->addDownloads({"91"}, "l", false, nullptr);
            ASSERT_EQ(queuedIds(downloads), (std::vector<std::string>{"91"}));
            c.remove(downloads);
            settle();
            held.letGo();
        }
        EXPECT_TRUE(downloads->getDownloadTasks().empty());
        EXPECT_EQ(downloadFolderNames(), std::vector<std::string>{});
        fs::remove_all(downloadFolder());
    }
}

// Removing is a click on the main thread: it must not wait for the database while a batch of other work
// (an import, the list's own rewrite) holds it. The rows still go, in order with that batch.
TEST_F(DownloadTest, RemovingDoesNotWaitBehindARunningBatch) {
    for (const char* id : {"81", "82"}) {
        serveAudio(id);
        cacheSong(id);
    }
    const Stall stall = stallNext("/81.mp3", 4000);
    downloads->addDownloads({"81", "82"}, "l", false, nullptr);
    ASSERT_TRUE(stall.reached->wait(10s));
    drain();

    class HeldBatch : public CVDataBaseBatchAction {
    public:
        std::shared_ptr<testsupport::Gate> started = std::make_shared<testsupport::Gate>();
        std::shared_ptr<testsupport::Gate> release = std::make_shared<testsupport::Gate>();
        void doBatch() override {
            started->open();
            release->wait(30s);
        }
    };
    auto held = std::make_shared<HeldBatch>();
    hub->dataBase->runBatch(held, true, true);
    ASSERT_TRUE(held->started->wait(10s));
    // Should the removal wait for the database after all, the batch is let go after a while, so that the
    // test fails instead of hanging.
    auto removed = std::make_shared<testsupport::Gate>();
    std::thread watchdog([held, removed] {
        removed->wait(10s);
        held->release->open();
    });
    downloads->removeDownloads({"82"});
    const bool batchStillRunning = !held->release->isOpen();
    removed->open();
    watchdog.join();
    EXPECT_TRUE(batchStillRunning) << "the removal waited for the running batch";
    EXPECT_EQ(queuedIds(downloads), (std::vector<std::string>{"81"}));
    EXPECT_EQ(downloadRows(), (Table{{"81", "2", "main"}}));
    (void)stall;
}

}  // namespace
