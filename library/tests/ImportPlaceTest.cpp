// Imports that find no writable place, made real (an immutable or read-only Imported folder, a tmpfs
// filled to its last byte or filling during the import, a file where the folder should be, no music
// folder at all, a damaged database, a read-only or full data folder): the user is told once per import,
// in a toast that names the folder, never that something succeeded that did not; nothing is written
// anywhere else; and a copied file whose record could not be stored is listed at the next start.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "AppFolders.h"
#include "CVImport.h"
#include "CVMusicLibrary.h"
#include "CVThreadPool.h"
#include "FakeToasts.h"
#include "LibraryTestEnv.h"
#include "MediaFixtures.h"
#include "PendingRecords.h"
#include "ScratchFileSystems.h"
#include "ToastPresenter.h"
#include "WinDialogs.h"
#include "WinMessages.h"
#include "WinWindows.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::wstring>;

// The two ways the page imports: a folder (walked, with the progress window) or files chosen.
enum class Kind { kFolder, kFiles };

const char* nameOf(Kind kind) { return kind == Kind::kFolder ? "folder import" : "file import"; }

// Sets or clears the immutable flag of a file or folder; false where the file system has none.
bool setImmutable(const fs::path& path, bool immutable) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

class ImportPlaceTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        setToastPresenter(&toasts);
        hub = initHub();
        WNDCLASSEXW windowClass{};
        windowClass.lpfnWndProc = &DefWindowProcW;
        windowClass.lpszClassName = L"ImportPlaceTestParent";
        RegisterClassExW(&windowClass);  // once per process; later calls find it there
        parent = CreateWindowExW(0, L"ImportPlaceTestParent", L"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 400, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        songs = temp / "songs";
        for (const char* name : {"one", "two"})
            media::copyTo(media::fixture("notag.mp3"), songs / (std::string(name) + ".mp3"));
    }
    void TearDown() override {
        EXPECT_TRUE(CVImport::GetInstance()->waitForImports(20s));
        settle();
        CVImport::setTagReadThreads(0);
        for (const fs::path& path : immutable) setImmutable(path, false);
        setToastPresenter(nullptr);
        mounts.clear();
        plat::dialogs::reset();
        DestroyWindow(parent);
        plat::messages::pumpPending();
        LibraryTest::TearDown();
    }

    fs::path imported() const { return fs::path(plat::wideToUtf8(getImportedFolder())); }
    fs::path musicFolder() const { return temp / "music"; }

    // The songs folder imported as the page does it; true once the import has ended and the library has
    // answered for its records.
    bool import(Kind kind, const fs::path& folder) {
        if (kind == Kind::kFolder) {
            plat::dialogs::queueFolder(wide(folder));
            CVImport::GetInstance()->import_folder(parent);
            if (!plat::messages::pumpUntil([&] { return IsWindowEnabled(parent) != 0; }, 20s)) return false;
        } else {
            std::vector<std::wstring> names;
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(wide(entry.path().filename()));
            std::sort(names.begin(), names.end());
            plat::dialogs::queueOpenFiles(wide(folder), names);
            CVImport::GetInstance()->import_file(parent);
        }
        const bool ended = CVImport::GetInstance()->waitForImports(20s);
        drain();
        settle();
        return ended;
    }
    // The hub again, on a database in a folder of its own (as the data folder holds it), after the test
    // changed what start-up finds.
    void restartHub(const fs::path& database) {
        settle();
        CVMusicManager::resetForTests();
        hub = CVMusicManager::GetInstance();
        hub->init(wide(database), wide(shippedSchema()));
        drain();
        settle();
    }
    bool mount(std::unique_ptr<testsupport::ScratchMount> made) {
        if (!made) return false;
        mounts.push_back(std::move(made));
        return true;
    }
    Texts toastsSoFar() {
        settle();
        return toasts.takeToasts();
    }
    std::vector<std::string> localFiles() {
        std::vector<std::string> files;
        for (CVMusic* music : hub->getMusicLibrary()->getLocalMusics()) files.push_back(music->localPath);
        std::sort(files.begin(), files.end());
        return files;
    }
    // The song files in the folder (hidden files aside), by name.
    static std::vector<std::string> songsIn(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (!it->path().filename().string().starts_with("."))
                names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<std::string> hiddenIn(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->path().filename().string().starts_with("."))
                names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    size_t successLines() { return loggedLines("update_import_num_ui:导入成功"); }

    fakes::FakeToasts toasts;
    CVMusicManager* hub = nullptr;
    HWND parent = nullptr;
    fs::path songs;
    std::vector<std::unique_ptr<testsupport::ScratchMount>> mounts;
    std::vector<fs::path> immutable;
};

// The Imported folder cannot take the copies: nothing is copied or listed, the user reads once why,
// naming the folder, and the log never says the import succeeded. A folder that fills during the import
// takes the first song and is told for the rest.
TEST_F(ImportPlaceTest, AnImportedFolderThatCannotTakeTheCopiesIsTold) {
    struct Case {
        const char* name;
        // Makes the place; false when this machine cannot.
        std::function<bool()> make;
        std::wstring told;  // the toast, up to the folder it names
        std::wstring tail;  // what follows the folder
        size_t copied = 0;  // songs the folder takes before it fills
    };
    const Case cases[] = {
        {"an immutable Imported folder",
         [&] {
             fs::create_directories(imported());
             if (!setImmutable(imported(), true)) return false;
             immutable.push_back(imported());
             return true;
         },
         L"导入失败：导入文件夹“", L"”无法写入"},
        {"a read-only Imported folder",
         [&] {
             fs::create_directories(imported());
             return mount(testsupport::ScratchMount::readOnly(imported()));
         },
         L"导入失败：导入文件夹“", L"”无法写入"},
        {"a full music disk",
         [&] {
             if (!mount(testsupport::ScratchMount::tmpfs(musicFolder(), 1 << 20))) return false;
             fs::create_directories(imported());
             mounts.back()->fill();
             return true;
         },
         L"导入失败：导入文件夹“", L"”空间不足"},
        {"a file where the Imported folder should be",
         [&] {
             fs::create_directories(imported().parent_path());
             writeFile(imported(), "not a folder");
             return true;
         },
         L"导入失败：无法创建导入文件夹“", L"”"},
        {"a music disk that fills during the import",
         [&] {
             // Room for the first song alone.
             writeFile(songs / "one.mp3", std::string(300 << 10, 'a'));
             writeFile(songs / "two.mp3", std::string(300 << 10, 'b'));
             return mount(testsupport::ScratchMount::tmpfs(musicFolder(), 450 << 10));
         },
         L"导入失败：导入文件夹“", L"”空间不足", 1},
    };
    // One thread copies ahead of the folder import's worker, so that the songs fill the disk in order.
    CVImport::setTagReadThreads(1);
    int n = 0;
    for (Kind kind : {Kind::kFolder, Kind::kFiles}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(kind)) + ", " + c.name);
            const std::string run = std::to_string(n++);
            restartHub(temp / ("case" + run + ".db"));
            if (!c.make()) {
                testsupport::reportNoScratchFileSystem();
                continue;
            }
            const size_t successesBefore = successLines();
            const std::string unfinished =
                "update_import_num_ui:导入未完成：" + std::to_string(c.copied) + "/2";
            const size_t unfinishedBefore = loggedLines(unfinished);
            ASSERT_TRUE(import(kind, songs));

            const std::wstring expected = c.told + wide(imported()) + c.tail;
            EXPECT_EQ(toastsSoFar(), Texts{expected}) << "told once, naming the folder";
            EXPECT_EQ(localFiles().size(), c.copied);
            EXPECT_EQ(successLines(), successesBefore) << "never a success";
            EXPECT_EQ(loggedLines(unfinished), unfinishedBefore + (kind == Kind::kFolder ? 1 : 0));
            std::error_code error;
            if (fs::is_directory(imported(), error)) {
                EXPECT_EQ(songsIn(imported()).size(), c.copied);
                EXPECT_EQ(hiddenIn(imported()), std::vector<std::string>{}) << "no temp copy left";
            }

            // Mended, the same import takes every song.
            for (const fs::path& path : immutable) setImmutable(path, false);
            immutable.clear();
            mounts.clear();
            fs::remove_all(musicFolder());
            for (const char* name : {"one", "two"})
                media::copyTo(media::fixture("notag.mp3"), songs / (std::string(name) + ".mp3"));
            restartHub(temp / ("mended" + run + ".db"));
            ASSERT_TRUE(import(kind, songs));
            EXPECT_EQ(toastsSoFar(), Texts{});
            EXPECT_EQ(songsIn(imported()), (std::vector<std::string>{"one.mp3", "two.mp3"}));
            EXPECT_EQ(localFiles().size(), 2u);
            fs::remove_all(musicFolder());
        }
    }
    CVImport::setTagReadThreads(0);
    restartHub(dbFile());
}

// The library cannot store the records of the copied songs (the database is damaged, its folder is
// read-only or full, a folder stands in its place): the import is told as failed, once, naming the
// database or its folder; the copies stay with their records beside them; the next start, with the
// database usable again, lists them and the kept records go.
TEST_F(ImportPlaceTest, RecordsThatCannotBeStoredAreKeptAndListedAtTheNextStart) {
    struct Case {
        const char* name;
        // Damages the place before the start; false when this machine cannot.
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
         L"导入失败：歌曲记录无法保存，数据库“"},
        {"a database file cut short",
         [&](const fs::path& data) {
             // A whole database first, every page in the file itself, then cut inside its first page.
             restartHub(data / "Corvo.db");
             CVMusicManager::resetForTests();
             rawQuery(data / "Corvo.db", "PRAGMA wal_checkpoint(TRUNCATE)");
             fs::resize_file(data / "Corvo.db", 1000);
             return true;
         },
         [&](const fs::path& data) {
             for (const char* name : {"Corvo.db", "Corvo.db-wal", "Corvo.db-shm"}) fs::remove(data / name);
         },
         L"导入失败：歌曲记录无法保存，数据库“"},
        {"a folder in the database's place",
         [&](const fs::path& data) { return fs::create_directories(data / "Corvo.db"); },
         [&](const fs::path& data) { fs::remove(data / "Corvo.db"); },
         L"导入失败：歌曲记录无法保存，数据库“"},
        {"a read-only data folder",
         [&](const fs::path& data) { return mount(testsupport::ScratchMount::readOnly(data)); },
         [&](const fs::path&) { mounts.clear(); }, L"导入失败：歌曲记录无法保存，数据文件夹“"},
        {"a full data disk",
         [&](const fs::path& data) { return mount(testsupport::ScratchMount::tmpfs(data, 2 << 20)); },
         [&](const fs::path&) { mounts.back()->unfill(); }, L"导入失败：歌曲记录无法保存，数据文件夹“", true},
    };
    int n = 0;
    for (Kind kind : {Kind::kFolder, Kind::kFiles}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(kind)) + ", " + c.name);
            const fs::path data = temp / ("data" + std::to_string(n++));
            fs::create_directories(data);
            if (!c.damage(data)) {
                testsupport::reportNoScratchFileSystem();
                continue;
            }
            // The database is opened (and made) at start-up; the disk fills after.
            restartHub(data / "Corvo.db");
            if (c.fillAfterStart) mounts.back()->fill();
            const size_t successesBefore = successLines();
            const size_t unfinishedBefore = loggedLines("update_import_num_ui:导入未完成：0/2");
            ASSERT_TRUE(import(kind, songs));

            // Told once, never a success; nothing listed.
            const Texts told = toastsSoFar();
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told.front().rfind(c.says, 0), 0u) << plat::wideToUtf8(told.front());
            EXPECT_EQ(successLines(), successesBefore);
            EXPECT_EQ(loggedLines("update_import_num_ui:导入未完成：0/2"),
                      unfinishedBefore + (kind == Kind::kFolder ? 1 : 0));
            EXPECT_EQ(localFiles(), std::vector<std::string>{});
            // Nothing lost: the copies, each with its record beside it.
            ASSERT_EQ(songsIn(imported()), (std::vector<std::string>{"one.mp3", "two.mp3"}));
            for (const char* name : {"one.mp3", "two.mp3"})
                EXPECT_TRUE(fs::exists(pendingrecords::recordFileOf(imported() / name))) << name;

            // The next start, with the database usable again, lists them.
            c.mend(data);
            restartHub(data / "Corvo.db");
            EXPECT_EQ(rawQuery(data / "Corvo.db",
                               "select song_name, singers, local_file from audio_info order by "
                               "local_file"),
                      (Table{{"one", "未知艺人", (imported() / "one.mp3").string()},
                             {"two", "未知艺人", (imported() / "two.mp3").string()}}));
            EXPECT_EQ(localFiles(), (std::vector<std::string>{(imported() / "one.mp3").string(),
                                                              (imported() / "two.mp3").string()}));
            EXPECT_EQ(hiddenIn(imported()), std::vector<std::string>{}) << "the kept records went";
            EXPECT_EQ(toastsSoFar(), Texts{});
            fs::remove_all(musicFolder());
            restartHub(dbFile());
            mounts.clear();
        }
    }
}

// Without a music folder (unknown, or named by no full path) there is no Imported folder: nothing is
// copied (not into the working directory either), nothing is listed, and the user is told.
TEST_F(ImportPlaceTest, WithoutAMusicFolderNothingIsWrittenAndTheUserIsTold) {
    const fs::path working = temp / "working";
    fs::create_directories(working);
    const fs::path before = fs::current_path();
    fs::current_path(working);
    for (const wchar_t* music : {L"", L"relative/music"}) {
        plat::folders::setOverride(CSIDL_MYMUSIC, music);
        for (Kind kind : {Kind::kFolder, Kind::kFiles}) {
            SCOPED_TRACE(std::string(nameOf(kind)) + ", music folder \"" + plat::wideToUtf8(music) + "\"");
            const size_t successesBefore = successLines();
            EXPECT_TRUE(import(kind, songs));
            EXPECT_EQ(toastsSoFar(), Texts{L"导入失败：找不到音乐文件夹，歌曲无处存放"});
            EXPECT_EQ(successLines(), successesBefore);
            EXPECT_EQ(localFiles(), std::vector<std::string>{});
            std::error_code error;
            EXPECT_TRUE(fs::is_empty(working, error)) << "nothing in the working directory";
        }
    }
    fs::current_path(before);
    EXPECT_EQ(rawQuery(dbFile(), "select count(*) from audio_info"), (Table{{"0"}}));
}

// More files chosen than the dialog's answer holds: nothing is imported, and the user hears why.
TEST_F(ImportPlaceTest, AChoiceTooLargeForTheDialogsAnswerIsTold) {
    std::vector<std::wstring> names;
    for (int i = 0; i < 600; ++i) names.push_back(std::wstring(240, L'n') + std::to_wstring(i) + L".mp3");
    plat::dialogs::queueOpenFiles(wide(songs), names);
    CVImport::GetInstance()->import_file(parent);
    EXPECT_TRUE(CVImport::GetInstance()->waitForImports(20s));
    settle();
    EXPECT_EQ(toasts.shown(), Texts{L"导入失败：一次选择的文件太多，请分几次导入"});
    EXPECT_EQ(localFiles(), std::vector<std::string>{});
}

}  // namespace
