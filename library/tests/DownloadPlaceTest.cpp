// Downloads that find no writable place, made real (a file where a folder should be, a read-only mount, a
// tmpfs filled to its last byte, a damaged database): the user is told once per attempt, in a toast that
// names the folder, never that something succeeded that did not; the download is listed as failed with
// that reason; and a finished file whose record could not be stored is listed at the next start.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "DownloadTestEnv.h"
#include "FakeToasts.h"
#include "MusicErrorHandler.h"
#include "PendingRecords.h"
#include "ScratchFileSystems.h"
#include "ToastPresenter.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::wstring>;

const std::wstring kAdded = L"成功加入下载列表";

class DownloadPlaceTest : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        setToastPresenter(&toasts);
    }
    void TearDown() override {
        DownloadTest::TearDown();
        setToastPresenter(nullptr);
        mounts.clear();
    }

    // The hub again, on a database in a folder of its own (as the data folder holds it), after the test
    // changed what start-up finds.
    void restartHub(const fs::path& database) {
        settle();
        CVMusicManager::resetForTests();
        hub = CVMusicManager::GetInstance();
        hub->init(wide(database), wide(shippedSchema()));
        library = hub->getMusicLibrary();
        downloads = hub->getDownloadManager();
    }
    // A song added from the page as a signed-in user adds it: with the handler that shows the toasts.
    std::shared_ptr<CVMusicDownloader> addFromThePage(const std::string& id) {
        downloads->addDownloads({id}, "l", false, new MusicErrorHandler(id));  // frees itself
        for (const auto& task : downloads->getDownloadTasks())
            if (task->getMusic() && task->getMusic()->songId == id) return task;
        return nullptr;
    }
    bool mount(std::unique_ptr<testsupport::ScratchMount> made) {
        if (!made) return false;
        mounts.push_back(std::move(made));
        return true;
    }
    // The toasts shown so far, once everything posted has arrived.
    Texts toastsSoFar() {
        settle();
        return toasts.takeToasts();
    }
    static std::string songFileName(const std::string& id) { return "Song " + id + ".mp3"; }

    fakes::FakeToasts toasts;
    std::vector<std::unique_ptr<testsupport::ScratchMount>> mounts;
};

// The download folder cannot take the song: nothing is downloaded, nothing is listed as a local song,
// the user reads once why (no "成功"), and the download list shows the song failed with that reason.
TEST_F(DownloadPlaceTest, ADownloadFolderThatCannotTakeTheSongIsToldAndListedAsFailed) {
    struct Case {
        const char* name;
        // Makes the place and answers the download folder; empty when this machine cannot make it.
        std::function<fs::path()> make;
        const wchar_t* words;  // what the toast says of the folder
        bool fillsDuringTransfer = false;
    };
    const Case cases[] = {
        {"a file where its parent folder should be",
         [&] {
             writeFile(temp / "blocker", "not a folder");
             return temp / "blocker" / "downloads";
         },
         L"下载失败：无法创建下载文件夹“"},
        {"a file in its place",
         [&] {
             writeFile(temp / "plain", "not a folder");
             return temp / "plain";
         },
         L"下载失败：无法创建下载文件夹“"},
        {"a read-only folder",
         [&] {
             fs::create_directories(temp / "readonly");
             return mount(testsupport::ScratchMount::readOnly(temp / "readonly")) ? temp / "readonly"
                                                                                  : fs::path();
         },
         L"下载失败：下载文件夹“"},
        {"a full file system",
         [&] {
             if (!mount(testsupport::ScratchMount::tmpfs(temp / "full", 1 << 20))) return fs::path();
             mounts.back()->fill();
             return temp / "full";
         },
         L"下载失败：下载文件夹“"},
        {"a file system that fills during the transfer",
         [&] {
             return mount(testsupport::ScratchMount::tmpfs(temp / "small", 256 << 10)) ? temp / "small"
                                                                                       : fs::path();
         },
         L"下载失败：下载文件夹“", true},
    };
    // A song larger than the small file system.
    testsupport::FileRoutes::Route big{std::string(1 << 20, 'a'), {}, true};
    big.shape.headers = {"Last-Modified: Wed, 21 Oct 2026 07:28:00 GMT", "Accept-Ranges: bytes"};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = c.make();
        if (folder.empty()) {
            testsupport::reportNoScratchFileSystem();
            continue;
        }
        CVSettingsCache::setDownloadFolder(folder.string());
        const std::string id = std::to_string(7100 + n++);
        routes.add("/" + id + ".mp3", big);
        cacheSong(id);
        const std::shared_ptr<CVMusicDownloader> task = addFromThePage(id);
        ASSERT_TRUE(task);
        ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
        ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));

        const std::wstring why = task->getFailReason();
        EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFailed);
        EXPECT_EQ(why.rfind(c.words, 0), 0u) << plat::wideToUtf8(why);
        EXPECT_NE(why.find(wide(folder)), std::wstring::npos)
            << "names the folder: " << plat::wideToUtf8(why);
        // Queued truthfully when the folder took files at first; told once either way.
        EXPECT_EQ(toastsSoFar(), c.fillsDuringTransfer ? (Texts{kAdded, why}) : (Texts{why}));
        // Still listed, failed, to be retried.
        ASSERT_EQ(downloads->getDownloadTasks().size(), 1u);
        EXPECT_EQ(downloads->getDownloadTasks().front(), task);
        // Nothing under the song's name, nothing half-written, no local song.
        std::error_code error;
        EXPECT_FALSE(fs::exists(folder / songFileName(id), error));
        EXPECT_FALSE(fs::exists(folder / (songFileName(id) + ".part"), error) &&
                     fs::file_size(folder / (songFileName(id) + ".part"), error) > 0);
        EXPECT_TRUE(audioRows().empty());
        EXPECT_TRUE(library->getLocalMusics().empty());
        downloads->removeAll();
        settle();
        mounts.clear();
    }
}

// Several downloads that fail for one reason in one attempt are told once; each later attempt (a retry,
// the list started again) tells it once more.
TEST_F(DownloadPlaceTest, OneReasonIsToldOncePerAttempt) {
    writeFile(temp / "blocker", "not a folder");
    const fs::path folder = temp / "blocker" / "downloads";
    CVSettingsCache::setDownloadFolder(folder.string());
    for (const char* id : {"7201", "7202", "7203"}) {
        serveAudio(id);
        cacheSong(id);
    }
    downloads->addDownloads({"7201", "7202", "7203"}, "l", false, new MusicErrorHandler(""));
    const Texts told = toastsSoFar();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front(), L"下载失败：无法创建下载文件夹“" + wide(folder) + L"”");
    const auto tasks = downloads->getDownloadTasks();
    ASSERT_EQ(tasks.size(), 3u);
    for (const auto& task : tasks) {
        EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFailed);
        EXPECT_EQ(task->getFailReason(), told.front());
    }

    auto* retried = new MusicErrorHandler("7202");
    retried->quiet = true;
    EXPECT_TRUE(downloads->retryDownload("7202", retried));
    EXPECT_EQ(toastsSoFar(), told);
    downloads->startAll();
    EXPECT_EQ(toastsSoFar(), told);

    // Once the folder can be made the same list finishes.
    fs::remove(temp / "blocker");
    downloads->startAll();
    ASSERT_TRUE(pumpUntil([&] { return downloads->getDownloadTasks().empty(); }));
    EXPECT_TRUE(toastsSoFar().empty());
    EXPECT_EQ(audioRows().size(), 3u);
}

// A download fails for want of room in its folder; the user chooses another folder. Another song added
// since goes there and leaves the failed one failed, with no word of the old folder; the failed one runs
// again only at the user's retry, and then in the folder chosen now, afresh: nothing of it stays in the
// old folder.
TEST_F(DownloadPlaceTest, ARetryUsesTheFolderChosenNowAndNothingElseRunsAFailedDownload) {
    if (!mount(testsupport::ScratchMount::tmpfs(temp / "small", 256 << 10))) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    const fs::path full = temp / "small", chosen = temp / "chosen";
    CVSettingsCache::setDownloadFolder(full.string());
    // A song larger than the small file system.
    testsupport::FileRoutes::Route big{std::string(1 << 20, 'a'), {}, true};
    big.shape.headers = {"Last-Modified: Wed, 21 Oct 2026 07:28:00 GMT", "Accept-Ranges: bytes"};
    routes.add("/7401.mp3", big);
    serveAudio("7402");
    cacheSong("7401");
    cacheSong("7402");
    const std::shared_ptr<CVMusicDownloader> failed = addFromThePage("7401");
    ASSERT_TRUE(failed);
    ASSERT_TRUE(pumpUntil([&] { return finished(failed); }));
    const std::wstring noRoom = L"下载失败：下载文件夹“" + wide(full) + L"”空间不足";
    ASSERT_EQ(failed->getFailReason(), noRoom);
    EXPECT_EQ(toastsSoFar(), (Texts{kAdded, noRoom}));
    const size_t asked = server.requests().size();

    // The settings page: another folder.
    CVSettingsCache::setDownloadFolder(chosen.string());
    const std::shared_ptr<CVMusicDownloader> other = addFromThePage("7402");
    ASSERT_TRUE(other);
    ASSERT_TRUE(pumpUntil([&] { return downloads->getDownloadTasks().size() == 1; }));
    ASSERT_TRUE(CVMusicDownloader::waitForPostDownloadTasks(20s));
    EXPECT_EQ(other->getLocalPath(), chosen / songFileName("7402"));
    EXPECT_EQ(failed->getDownloadStatus(), CVMusicDownloader::kFailed);
    EXPECT_EQ(failed->getFailReason(), noRoom);
    EXPECT_EQ(server.requests().size(), asked + 1) << "the failed download was not asked for again";
    EXPECT_EQ(toastsSoFar(), Texts{kAdded});

    // The user's retry: the song goes to the folder chosen now.
    auto* retried = new MusicErrorHandler("7401");  // frees itself
    retried->quiet = true;
    ASSERT_TRUE(downloads->retryDownload("7401", retried));
    ASSERT_TRUE(pumpUntil([&] { return downloads->getDownloadTasks().empty(); }));
    ASSERT_TRUE(CVMusicDownloader::waitForPostDownloadTasks(20s));
    ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
    EXPECT_EQ(failed->getDownloadStatus(), CVMusicDownloader::kFinished);
    EXPECT_EQ(failed->getLocalPath(), chosen / songFileName("7401"));
    EXPECT_NE(media::bytesOf(chosen / songFileName("7401")).find(std::string(1 << 20, 'a')),
              std::string::npos);
    EXPECT_FALSE(server.requests().back().hasHeader("Range")) << "started afresh";
    EXPECT_TRUE(toastsSoFar().empty());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(full))
        if (entry.path().filename().string().rfind("Song", 0) == 0) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{}) << "nothing of the song in the old folder";
    EXPECT_EQ(audioRows().size(), 2u);
}

// The library cannot store the record of a finished download (the database is damaged, its folder is
// read-only or full, a folder stands in its place): the download is not reported done but failed with
// the reason, told once; the file stays under its name with its record kept beside it; at the next start,
// with the database usable again, the file is listed and the kept record goes.
TEST_F(DownloadPlaceTest, ADownloadWhoseRecordCannotBeStoredIsNotDoneAndIsListedAtTheNextStart) {
    struct Case {
        const char* name;
        // Damages the place before the start; answers false when this machine cannot.
        std::function<bool(const fs::path& data)> damage;
        // Mends it before the next start.
        std::function<void(const fs::path& data)> mend;
        const wchar_t* says;  // how the toast begins; the file or the folder follows
        bool fillAfterStart = false;
    };
    const Case cases[] = {
        {"a database file of garbage",
         [&](const fs::path& data) {
             writeFile(data / "Corvo.db", std::string(8192, 'g'));
             return true;
         },
         [&](const fs::path& data) { fs::remove(data / "Corvo.db"); },
         L"下载失败：歌曲记录无法保存，数据库“"},
        {"a folder in the database's place",
         [&](const fs::path& data) { return fs::create_directories(data / "Corvo.db"); },
         [&](const fs::path& data) { fs::remove(data / "Corvo.db"); },
         L"下载失败：歌曲记录无法保存，数据库“"},
        {"a read-only data folder",
         [&](const fs::path& data) { return mount(testsupport::ScratchMount::readOnly(data)); },
         [&](const fs::path&) { mounts.clear(); }, L"下载失败：歌曲记录无法保存，数据文件夹“"},
        {"a full data disk",
         [&](const fs::path& data) { return mount(testsupport::ScratchMount::tmpfs(data, 2 << 20)); },
         [&](const fs::path&) { mounts.back()->unfill(); }, L"下载失败：歌曲记录无法保存，数据文件夹“", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = temp / ("data" + std::to_string(n));
        fs::create_directories(data);
        const std::string id = std::to_string(7300 + n++);
        if (!c.damage(data)) {
            testsupport::reportNoScratchFileSystem();
            continue;
        }
        // The database is opened (and made) at start-up; the disk fills after.
        restartHub(data / "Corvo.db");
        if (c.fillAfterStart) mounts.back()->fill();
        const std::string audio = serveAudio(id);
        cacheSong(id);
        const std::shared_ptr<CVMusicDownloader> task = addFromThePage(id);
        ASSERT_TRUE(task);
        ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
        ASSERT_TRUE(CVMusicDownloader::waitForPostDownloadTasks(20s));
        ASSERT_TRUE(hub->dataBase->waitForBatches(20s));
        settle();

        // Not done: failed, with the reason the user was told once and nothing about success.
        const std::wstring why = task->getFailReason();
        EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFailed);
        EXPECT_EQ(why.rfind(c.says, 0), 0u) << plat::wideToUtf8(why);
        EXPECT_EQ(toastsSoFar(), Texts{why});
        EXPECT_TRUE(library->getLocalMusics().empty());
        // Nothing lost: the whole file under its name, its record beside it.
        const fs::path file = downloadFolder() / songFileName(id);
        EXPECT_NE(media::bytesOf(file).find(audio), std::string::npos);
        EXPECT_TRUE(fs::exists(pendingrecords::recordFileOf(file)));

        // The next start, with the database usable again, lists the file.
        c.mend(data);
        restartHub(data / "Corvo.db");
        ASSERT_TRUE(hub->dataBase->waitForBatches(20s));
        EXPECT_EQ(rawQuery(data / "Corvo.db", "select song_id, song_name, local_file from audio_info"),
                  (Table{{id, "Song " + id, file.string()}}));
        EXPECT_EQ(library->getLocalMusics().size(), 1u);
        if (!library->getLocalMusics().empty()) {
            EXPECT_EQ(library->getLocalMusics().front()->localPath, file.string());
        }
        EXPECT_FALSE(fs::exists(pendingrecords::recordFileOf(file)));
        EXPECT_TRUE(toastsSoFar().empty());
        fs::remove(file);
        restartHub(dbFile());
        mounts.clear();
    }
}

}  // namespace
