// Importing files and folders: the open-file dialog's buffer, the folder walk (hidden entries, nested
// folders, a symbolic-link loop, case of extensions), a folder import end to end (progress in order,
// the parent disabled then enabled and focused, each music file added once, a different file of the
// same name copied beside, never over it), the progress window closed mid-import, a folder without
// music, file imports, a second click while a dialog is open, collision names whichever copy ends first,
// copies that fail, the order the walk hands files over in, the lines logged for the walk, the copies and
// the progress, and an Imported folder gone mid-import.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "AppFolders.h"
#include "CVImport.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVThreadPool.h"
#include "ImportFiles.h"
#include "LibraryDoubles.h"
#include "LibraryTestEnv.h"
#include "MediaFixtures.h"
#include "WinDialogs.h"
#include "WinMessages.h"
#include "WinWindows.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

TEST(ImportDialogBuffer, FullPathsFromTheDialogsAnswer) {
    const struct {
        const char* name;
        std::wstring buffer;
        size_t offset;
        std::vector<std::wstring> paths;
    } cases[] = {
        {"one file", std::wstring(L"/music/a.mp3\0\0", 14), 7, {L"/music/a.mp3"}},
        {"several files",
         std::wstring(L"/music\0a.mp3\0b c.flac\0\0", 23),
         7,
         {L"/music/a.mp3", L"/music/b c.flac"}},
        {"folder with its separator",
         std::wstring(L"/music/\0a.mp3\0b.wma\0\0", 21),
         8,
         {L"/music/a.mp3", L"/music/b.wma"}},
        {"names beyond the buffer", std::wstring(L"/music\0a.mp3\0b.fl", 17), 7, {L"/music/a.mp3"}},
        {"offset past the end", std::wstring(L"/music/a.mp3\0\0", 14), 40, {}},
        {"no folder", std::wstring(L"\0a.mp3\0\0", 8), 1, {}},
        {"nothing chosen", std::wstring(L"\0\0", 2), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(importfiles::parseDialogBuffer(c.buffer.data(), c.buffer.size(), c.offset), c.paths);
    }
}

TEST(ImportFileTypes, ExactlySixExtensionsCaseIncluded) {
    for (const wchar_t* music : {L".mp3", L".wav", L".m4a", L".flac", L".ape", L".wma"})
        EXPECT_TRUE(isMusicFileExtension(music));
    for (const wchar_t* other : {L".MP3", L".Flac", L".ogg", L".txt", L"", L"mp3", L".mp3 "})
        EXPECT_FALSE(isMusicFileExtension(other));
}

// What the shell's progress window would be shown, in order.
class RecordingProgressView : public CVImportProgressView {
public:
    struct Shown {
        int total, done;
        std::wstring path;
    };
    void setProgress(int total, int done, const std::wstring& path) override {
        shown.push_back({total, done, path});
        if (onProgress) onProgress();
    }
    void close() override { ++closes; }
    std::vector<Shown> shown;
    int closes = 0;
    std::function<void()> onProgress;
};

class ImportTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        library = initHub()->getMusicLibrary();
        WNDCLASSEXW windowClass{};
        windowClass.lpfnWndProc = &DefWindowProcW;
        windowClass.lpszClassName = L"ImportTestParent";
        RegisterClassExW(&windowClass);  // once per process; later calls find it there
        parent = CreateWindowExW(0, L"ImportTestParent", L"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                                 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        CVImport::setProgressViewFactory([this](HWND owner, std::function<void()> closedByUser) {
            views.push_back(std::make_shared<RecordingProgressView>());
            owners.push_back(owner);
            closers.push_back(std::move(closedByUser));
            return views.back();
        });
        makeTree();
    }
    void TearDown() override {
        EXPECT_TRUE(CVImport::GetInstance()->waitForImports(20s));
        settle();
        CVImport::setProgressViewFactory(nullptr);
        plat::dialogs::reset();
        DestroyWindow(parent);
        plat::messages::pumpPending();
        LibraryTest::TearDown();
    }

    // The import tree: music at several depths, hidden entries, an upper-case extension, other files,
    // two different files named dup.mp3 and a symbolic link back up the tree.
    void makeTree() {
        root = temp / "tree";
        media::copyTo(media::fixture("notag.mp3"), root / "x.mp3");
        media::copyTo(media::fixture("notag.mp3"), root / "SONG.MP3");
        media::copyTo(media::fixture("notaudio.txt"), root / "readme.txt");
        media::copyTo(media::fixture("notaudio.txt"), root / "z.ape");
        media::copyTo(media::fixture("tags.wma"), root / "w.wma");
        media::copyTo(media::fixture("two_apic.mp3"), root / "a" / "dup.mp3");
        media::copyTo(media::fixture("notag.mp3"), root / "a" / ".h.mp3");
        media::copyTo(media::fixture("notag.mp3"), root / "a" / ".hidden" / "in_hidden.mp3");
        media::copyTo(media::fixture("cover.flac"), root / "a" / "sub" / "y.flac");
        media::copyTo(media::fixture("v1only.mp3"), root / "a" / "sub" / "dup.mp3");
        fs::create_directory_symlink(root / "a", root / "a" / "sub" / "loop");
    }
    fs::path imported() const { return fs::path(plat::wideToUtf8(getImportedFolder())); }
    std::vector<std::string> importedNames() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(imported(), error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The local songs once the import and the database are done, by local path.
    std::map<std::string, CVMusic*> localSongs() {
        EXPECT_TRUE(CVImport::GetInstance()->waitForImports(20s));
        drain();
        std::map<std::string, CVMusic*> songs;
        for (CVMusic* music : library->getLocalMusics())
            songs[fs::path(music->localPath).filename().string()] = music;
        return songs;
    }
    bool importFolder(const fs::path& folder) {
        plat::dialogs::queueFolder(wide(folder));
        CVImport::GetInstance()->import_folder(parent);
        EXPECT_FALSE(IsWindowEnabled(parent));
        const bool ended = plat::messages::pumpUntil([&] { return IsWindowEnabled(parent); }, 20s);
        settle();
        return ended;
    }

    CVMusicLibrary* library = nullptr;
    HWND parent = nullptr;
    fs::path root;
    std::vector<std::shared_ptr<RecordingProgressView>> views;
    std::vector<HWND> owners;
    std::vector<std::function<void()>> closers;
};

TEST_F(ImportTest, TheWalkPlansEveryVisibleMusicFileOnce) {
    const auto plan = importfiles::planFolder(wide(root), wide(imported()));
    std::vector<std::pair<std::string, std::string>> planned;
    for (const auto& [source, destination] : plan)
        planned.emplace_back(fs::relative(plat::wideToUtf8(source), root).string(),
                             fs::path(plat::wideToUtf8(destination)).lexically_relative(imported()).string());
    EXPECT_EQ(planned, (std::vector<std::pair<std::string, std::string>>{{"a/dup.mp3", "dup.mp3"},
                                                                         {"a/sub/dup.mp3", "dup.mp3"},
                                                                         {"a/sub/y.flac", "y.flac"},
                                                                         {"w.wma", "w.wma"},
                                                                         {"x.mp3", "x.mp3"},
                                                                         {"z.ape", "z.ape"}}));
}

// The walk hands each file over as it lists it, so the readers can start before it ends; it must hand
// them over in the plan's order (the paths' order), whatever order the folders list them in, and log
// every folder and music file in that order. Names chosen so that sorting each folder's names by
// themselves would put "b/..." before "b-x/..." and "b.mp3", which the paths' order does not.
TEST_F(ImportTest, TheWalkHandsOverTheFilesInPlanOrder) {
    const fs::path tree = temp / "ordered";
    for (const char* file : {"b/2.mp3", "b-x/1.mp3", "b.mp3", "b0/3.flac", "B.wma", "c/d/e/4.wav",
                             "\xC3\xA9.m4a", "c/notes.txt", ".hidden.mp3"})
        media::copyTo(media::fixture("notag.mp3"), tree / file);
    fs::create_symlink(tree / "b.mp3", tree / "link.mp3");          // a file through a link: imported
    fs::create_directory_symlink(tree / "b", tree / "folderlink");  // a folder through a link: not walked
    const std::vector<std::string> order = {"B.wma",     "b-x/1.mp3",   "b.mp3",    "b/2.mp3",
                                            "b0/3.flac", "c/d/e/4.wav", "link.mp3", "\xC3\xA9.m4a"};

    plat::debug::startCapture();
    std::vector<std::string> handed;
    importfiles::walkFolder(wide(tree), wide(imported()), [&](std::wstring source, std::wstring destination) {
        const fs::path path(plat::wideToUtf8(source));
        handed.push_back(path.lexically_relative(tree).string());
        EXPECT_EQ(fs::path(plat::wideToUtf8(destination)), imported() / path.filename());
    });
    EXPECT_EQ(handed, order);
    // The walk's lines, written in batches, all there and in the order met.
    std::vector<std::string> logged;
    for (const std::string& line : plat::debug::captured())
        if (line.starts_with("import ")) logged.push_back(line);
    const std::string dir = "import dir: " + tree.string() + "/";
    const std::vector<std::string> expected = {"import file: B.wma\n",
                                               dir + "b-x\n",
                                               "import file: 1.mp3\n",
                                               "import file: b.mp3\n",
                                               dir + "b\n",
                                               "import file: 2.mp3\n",
                                               dir + "b0\n",
                                               "import file: 3.flac\n",
                                               dir + "c\n",
                                               dir + "c/d\n",
                                               dir + "c/d/e\n",
                                               "import file: 4.wav\n",
                                               "import file: link.mp3\n",
                                               "import file: \xC3\xA9.m4a\n"};
    EXPECT_EQ(logged, expected);

    std::vector<std::string> planned;
    for (const auto& entry : importfiles::planFolder(wide(tree), wide(imported())))
        planned.push_back(fs::path(plat::wideToUtf8(entry.first)).lexically_relative(tree).string());
    EXPECT_EQ(planned, order);
}

TEST_F(ImportTest, AFolderImportAddsEachMusicFileOnceWithProgressInOrder) {
    ASSERT_TRUE(importFolder(root));
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(owners.front(), parent);
    const auto& shown = views.front()->shown;
    ASSERT_EQ(shown.size(), 6u);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].total, 6);
        EXPECT_EQ(shown[i].done, static_cast<int>(i) + 1);
    }
    EXPECT_EQ(shown.back().path, wide(root / "z.ape"));
    EXPECT_EQ(views.front()->closes, 1);
    EXPECT_TRUE(IsWindowEnabled(parent));
    EXPECT_EQ(GetFocus(), parent);

    // The second dup.mp3 holds other bytes: copied beside the first, never over it.
    EXPECT_EQ(importedNames(),
              (std::vector<std::string>{"dup(1).mp3", "dup.mp3", "w.wma", "x.mp3", "y.flac", "z.ape"}));
    EXPECT_EQ(media::bytesOf(imported() / "dup.mp3"), media::bytesOf(root / "a" / "dup.mp3"));
    EXPECT_EQ(media::bytesOf(imported() / "dup(1).mp3"), media::bytesOf(root / "a" / "sub" / "dup.mp3"));
    auto songs = localSongs();
    ASSERT_EQ(songs.size(), 6u);
    EXPECT_EQ(songs["dup.mp3"]->songName, "标题");
    EXPECT_FALSE(songs["dup.mp3"]->albumLogoS.empty());
    EXPECT_EQ(songs["dup(1).mp3"]->songName, "V1only");
    // Without tags: the file's own name and the defaults.
    EXPECT_EQ(songs["x.mp3"]->songName, "x");
    EXPECT_EQ(songs["x.mp3"]->artistName, "未知艺人");
    EXPECT_EQ(songs["x.mp3"]->singers, "未知艺人");
    EXPECT_EQ(songs["x.mp3"]->albumName, "未知专辑");
    EXPECT_EQ(songs["x.mp3"]->length, 2000);
    EXPECT_EQ(songs["z.ape"]->songName, "z");
    EXPECT_EQ(songs["z.ape"]->length, 0);

    // The same folder again: every file is found in place, nothing is copied or added twice.
    ASSERT_TRUE(importFolder(root));
    EXPECT_EQ(importedNames().size(), 6u);
    EXPECT_EQ(localSongs().size(), 6u);
    EXPECT_EQ(rawQuery(dbFile(), "select count(*) from audio_info"), (Table{{"6"}}));
}

// The worker's lines go to the log in batches: every file's copy line is there, in plan order, before
// the line of the import's end.
TEST_F(ImportTest, EveryCopyIsLoggedInPlanOrderBeforeTheImportEnds) {
    plat::debug::startCapture();
    ASSERT_TRUE(importFolder(root));
    std::vector<std::string> copies;
    size_t lastCopy = 0;
    size_t ended = 0;
    const std::vector<std::string> lines = plat::debug::captured();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with("原路径名称:")) {
            copies.push_back(
                fs::relative(lines[i].substr(std::string("原路径名称:").size(),
                                             lines[i].find(';') - std::string("原路径名称:").size()),
                             root)
                    .string());
            EXPECT_TRUE(lines[i].ends_with(";拷贝是否成功1\n")) << lines[i];
            lastCopy = i;
        }
        if (lines[i] == "update_import_num_ui:导入成功\n") ended = i;
    }
    EXPECT_EQ(copies, (std::vector<std::string>{"a/dup.mp3", "a/sub/dup.mp3", "a/sub/y.flac", "w.wma",
                                                "x.mp3", "z.ape"}));
    EXPECT_GT(ended, lastCopy);
}

// Without the shell's window the progress goes to the log, gathered while the main thread handles a run
// of messages: every file's line once, in order, all written before the line of the import's end.
TEST_F(ImportTest, WithoutTheShellsWindowEachFilesProgressIsLoggedInOrder) {
    CVImport::setProgressViewFactory(nullptr);
    plat::debug::startCapture();
    ASSERT_TRUE(importFolder(root));
    EXPECT_TRUE(views.empty());
    std::vector<std::string> progress;
    size_t lastProgress = 0;
    size_t ended = 0;
    const std::vector<std::string> lines = plat::debug::captured();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with("Import progress ")) {
            progress.push_back(lines[i]);
            lastProgress = i;
        }
        if (lines[i] == "update_import_num_ui:导入成功\n") ended = i;
    }
    const auto line = [&](int done, const char* file) {
        return "Import progress " + std::to_string(done) + "/6: " + (root / file).string() + "\n";
    };
    EXPECT_EQ(progress, (std::vector<std::string>{line(1, "a/dup.mp3"), line(2, "a/sub/dup.mp3"),
                                                  line(3, "a/sub/y.flac"), line(4, "w.wma"), line(5, "x.mp3"),
                                                  line(6, "z.ape")}));
    EXPECT_GT(ended, lastProgress);
    EXPECT_EQ(localSongs().size(), 6u);
}

// The Imported folder is made before the first copy, and made again for a later file when it has gone
// meanwhile (moved away here while the first file's copy waits for its bytes): that file is still
// imported. The first file's copy went with the folder; it fails and is logged so.
TEST_F(ImportTest, AnImportedFolderGoneMidImportIsMadeAgain) {
    const fs::path tree = temp / "moving";
    const std::string audio = media::bytesOf(media::fixture("notag.mp3"));
    fs::create_directories(tree);
    ASSERT_EQ(::mkfifo((tree / "a.mp3").c_str(), 0666), 0);
    writeFile(tree / "b.mp3", audio + "b");
    const int writer = ::open((tree / "a.mp3").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    plat::debug::startCapture();

    CVImport::setTagReadThreads(1);
    plat::dialogs::queueFolder(wide(tree));
    CVImport::GetInstance()->import_folder(parent);
    // The pipe's copy has begun: its temp copy stands in the folder.
    const bool copying = plat::messages::pumpUntil(
        [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(imported(), error))
                if (entry.path().filename().string().starts_with(".")) return true;
            return false;
        },
        20s);
    fs::rename(imported(), imported().string() + ".moved");
    const std::string piped = audio + "a";
    EXPECT_EQ(::write(writer, piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
    EXPECT_TRUE(plat::messages::pumpUntil(
        [&] {
            int unread = 0;
            return ::ioctl(writer, FIONREAD, &unread) == 0 && unread == 0;
        },
        20s));
    ::close(writer);
    const bool ended = plat::messages::pumpUntil(
        [&] {
            const int late = ::open((tree / "a.mp3").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (late >= 0) ::close(late);
            return IsWindowEnabled(parent) != 0;
        },
        20s);
    CVImport::setTagReadThreads(0);
    ASSERT_TRUE(copying);
    ASSERT_TRUE(ended);
    settle();

    EXPECT_EQ(importedNames(), (std::vector<std::string>{"b.mp3"}));
    EXPECT_EQ(readFile(imported() / "b.mp3"), audio + "b");
    auto songs = localSongs();
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_EQ(songs.begin()->first, "b.mp3");
    EXPECT_EQ(loggedLines("a.mp3;目的路径名称:;拷贝是否成功0"), 1u);
    EXPECT_EQ(loggedLines("创建出错"), 0u);
}

TEST_F(ImportTest, AProgressWindowClosedMidImportIsForgotten) {
    bool closed = false;
    plat::dialogs::queueFolder(wide(root));
    CVImport::GetInstance()->import_folder(parent);
    ASSERT_EQ(views.size(), 1u);
    // The user closes the window when it shows its first file.
    views.front()->onProgress = [&] {
        if (closed) return;
        closed = true;
        closers.front()();
    };
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return IsWindowEnabled(parent); }, 20s));
    settle();
    EXPECT_EQ(views.front()->shown.size(), 1u);
    EXPECT_EQ(views.front()->closes, 0);
    EXPECT_EQ(GetFocus(), parent);
    EXPECT_EQ(localSongs().size(), 6u);
}

// The tags are read while the copies are made; a file without a good copy still gets no record, and
// its cover is never saved.
TEST_F(ImportTest, FilesThatCannotBeCopiedLeaveNoRecordAndNoCover) {
    fs::create_directories(imported().parent_path());
    std::ofstream(imported()) << "a file where the Imported folder belongs";
    ASSERT_TRUE(importFolder(root));
    ASSERT_EQ(views.size(), 1u);
    ASSERT_EQ(views.front()->shown.size(), 6u);
    EXPECT_EQ(views.front()->shown.back().done, 6);
    EXPECT_EQ(views.front()->closes, 1);
    EXPECT_TRUE(localSongs().empty());
    std::error_code error;
    const fs::path covers(plat::wideToUtf8(getAudioCoverFolder()));
    EXPECT_TRUE(!fs::exists(covers) || fs::is_empty(covers, error));
}

// Tags are read on several threads ahead of the worker; what an import stores and reports must not
// depend on how many. A mixed folder (tagged, untagged and unreadable files, covers, names met in
// several folders, more files than are read ahead at once) is imported afresh with 1, 2 and 4 readers.
TEST_F(ImportTest, TheStoredSongsAndTheReportAreTheSameWhateverTheReaders) {
    const fs::path mixed = temp / "mixed";
    const char* const kinds[] = {"two_apic.mp3", "cover.flac", "cover.m4a",   "tags.wma",
                                 "notag.mp3",    "v1only.mp3", "notaudio.txt"};
    const char* const extensions[] = {".mp3", ".flac", ".m4a", ".wma", ".mp3", ".mp3", ".wav"};
    // Each name is met in three folders: twice with the same bytes (found in place), once with others
    // (copied beside); some contents do not match their extension.
    for (int i = 0; i < 90; ++i) {
        const int folder = i % 3;
        const int n = i / 3;
        media::copyTo(media::fixture(kinds[(n + (folder == 2 ? 1 : 0)) % 7]),
                      mixed / ("d" + std::to_string(folder)) / ("s" + std::to_string(n) + extensions[n % 7]));
    }

    struct Outcome {
        std::vector<std::string> progress, report, rows, imported;
    };
    const auto importWith = [&](size_t readers) {
        Outcome outcome;
        const fs::path base = temp / ("readers" + std::to_string(readers));
        const std::string baseText = base.string();
        // Paths of the run's own folders made alike; a cover named by its bytes (its file name holds a time).
        const auto same = [&](std::string text) {
            if (text.ends_with(".jpg") && fs::is_regular_file(text)) return "cover " + readFile(text);
            for (size_t at = text.find(baseText); at != std::string::npos; at = text.find(baseText))
                text.replace(at, baseText.size(), "<run>");
            return text;
        };
        fs::create_directories(base);
        CVMusicManager::resetForTests();
        plat::folders::setOverride(CSIDL_APPDATA, wide(base / "appdata"));
        plat::folders::setOverride(CSIDL_MYMUSIC, wide(base / "music"));
        CVMusicManager* hub = CVMusicManager::GetInstance();
        hub->init(wide(base / "Corvo.db"), wide(shippedSchema()));
        library = hub->getMusicLibrary();
        RecordingLocalDelegate added;
        library->addDelegate(&added);
        CVImport::setTagReadThreads(readers);
        const size_t view = views.size();
        EXPECT_TRUE(importFolder(mixed));
        EXPECT_TRUE(CVImport::GetInstance()->waitForImports(20s));
        drain();
        settle();
        if (views.size() > view)
            for (const auto& shown : views[view]->shown)
                outcome.progress.push_back(std::to_string(shown.done) + "/" + std::to_string(shown.total) +
                                           " " + plat::wideToUtf8(shown.path));
        for (const auto& report : added.reports())
            for (const CVMusic* music : report.musics)
                outcome.report.push_back(std::to_string(report.operation) + " " + same(music->localPath) +
                                         " | " + music->songName + " | " + music->artistName + " | " +
                                         music->singers + " | " + music->albumName + " | " +
                                         std::to_string(music->length) + " | " + same(music->albumLogoS));
        for (const auto& row : rawQuery(base / "Corvo.db", "select * from audio_info order by auto_id")) {
            std::string line;
            for (const std::string& value : row) line += same(value) + " | ";
            outcome.rows.push_back(line);
        }
        for (const std::string& name : importedNames())
            outcome.imported.push_back(name + " " + std::to_string(fs::file_size(imported() / name)));
        library->removeDelegate(&added);
        return outcome;
    };

    const Outcome one = importWith(1);
    // Every file's message once, in order, whatever batches they travelled in.
    ASSERT_EQ(one.progress.size(), 90u);
    for (size_t i = 0; i < one.progress.size(); ++i)
        EXPECT_TRUE(one.progress[i].starts_with(std::to_string(i + 1) + "/90 ")) << one.progress[i];
    EXPECT_FALSE(one.report.empty());
    EXPECT_FALSE(one.rows.empty());
    EXPECT_EQ(one.imported.size(), 60u);
    for (const size_t readers : {2u, 4u}) {
        SCOPED_TRACE(std::to_string(readers) + " readers");
        const Outcome many = importWith(readers);
        EXPECT_EQ(many.progress, one.progress);
        EXPECT_EQ(many.report, one.report);
        EXPECT_EQ(many.rows, one.rows);
        EXPECT_EQ(many.imported, one.imported);
    }
    CVImport::setTagReadThreads(0);
}

TEST_F(ImportTest, AFolderWithoutMusicEndsAtOnce) {
    fs::create_directories(temp / "empty" / "sub");
    media::copyTo(media::fixture("notaudio.txt"), temp / "empty" / "readme.txt");
    ASSERT_TRUE(importFolder(temp / "empty"));
    ASSERT_EQ(views.size(), 1u);
    ASSERT_EQ(views.front()->shown.size(), 1u);
    EXPECT_EQ(views.front()->shown.front().total, 0);
    EXPECT_EQ(views.front()->shown.front().done, 0);
    EXPECT_TRUE(views.front()->shown.front().path.empty());
    EXPECT_EQ(views.front()->closes, 1);
    EXPECT_TRUE(localSongs().empty());
}

TEST_F(ImportTest, ACancelledDialogImportsNothing) {
    CVImport::GetInstance()->import_folder(parent);  // nothing queued: cancelled
    plat::dialogs::queueFolder(L"");                 // a choice without a path
    CVImport::GetInstance()->import_folder(parent);
    CVImport::GetInstance()->import_file(parent);
    EXPECT_TRUE(views.empty());
    EXPECT_TRUE(IsWindowEnabled(parent));
    EXPECT_TRUE(localSongs().empty());
    EXPECT_EQ(plat::dialogs::shown().size(), 3u);
}

TEST_F(ImportTest, AFileImportTakesTheMusicFilesChosen) {
    media::copyTo(media::fixture("cover.m4a"), root / "a.b.m4a");
    plat::dialogs::queueOpenFiles(wide(root),
                                  {L"x.mp3", L"SONG.MP3", L"missing.mp3", L"readme.txt", L"a.b.m4a"});
    // A second click while the dialog is open is ignored.
    plat::dialogs::setWhileOpen([this] {
        CVImport::GetInstance()->import_file(parent);
        CVImport::GetInstance()->import_folder(parent);
    });
    CVImport::GetInstance()->import_file(parent);
    plat::dialogs::setWhileOpen(nullptr);
    const auto shown = plat::dialogs::shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().kind, plat::dialogs::Shown::kOpenFile);
    EXPECT_EQ(shown.front().owner, parent);
    EXPECT_EQ(shown.front().filter,
              (std::vector<std::wstring>{L"音乐文件", L"*.mp3;*.wav;*.m4a;*.flac;*.ape;*.wma;"}));
    EXPECT_EQ(shown.front().bufferSize, 135200u);
    EXPECT_TRUE(views.empty());

    auto songs = localSongs();
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs["x.mp3"]->songName, "x");
    EXPECT_EQ(songs["a.b.m4a"]->songName, "M4a");
    EXPECT_EQ(importedNames(), (std::vector<std::string>{"a.b.m4a", "x.mp3"}));

    // The same file again is found in place.
    plat::dialogs::queueOpenFiles(wide(root), {L"x.mp3"});
    CVImport::GetInstance()->import_file(parent);
    EXPECT_EQ(localSongs().size(), 2u);
    EXPECT_EQ(importedNames(), (std::vector<std::string>{"a.b.m4a", "x.mp3"}));
}

TEST_F(ImportTest, TheSettingsFolderChooserAnswersLongPaths) {
    const std::wstring deep = wide(temp / std::string(300, 'd'));
    plat::dialogs::queueFolder(deep);
    std::wstring chosen;
    EXPECT_TRUE(CVImport::GetInstance()->select_folder(parent, chosen));
    EXPECT_EQ(chosen, deep);
    EXPECT_EQ(plat::dialogs::shown().back().title, L"从下面选择文件夹:");
    EXPECT_FALSE(CVImport::GetInstance()->select_folder(parent, chosen));
}

// Many files of one name in several folders: each takes the first free "song(n).mp3" in plan order, or
// the name that already holds its bytes, whichever copy ends first. The first file of the plan is a
// pipe whose bytes come only once every other new copy is whole, so its copy ends last; with copies
// made one at a time, the others would wait behind it.
TEST_F(ImportTest, NumberedNamesFollowThePlanWhicheverCopyEndsFirst) {
    const fs::path many = temp / "many";
    const std::string audio = media::bytesOf(media::fixture("notag.mp3"));
    const auto content = [&](int n) { return audio + "copy " + std::to_string(n); };
    fs::create_directories(imported());
    writeFile(imported() / "song(2).mp3", content(100));
    const struct {
        const char* folder;
        int content;
        const char* name;
    } cases[] = {
        {"f0", 0, "song.mp3"},                                 // the held pipe
        {"f1", 1, "song(1).mp3"},   {"f2", 2, "song(3).mp3"},  // song(2).mp3 holds other bytes
        {"f3", 3, "song(4).mp3"},   {"f4", 4, "song(5).mp3"},
        {"f5", 2, "song(3).mp3"},  // the bytes of f2: found under its name
        {"f6", 6, "song(6).mp3"},   {"f7", 7, "song(7).mp3"},
        {"f8", 100, "song(2).mp3"},  // the bytes already in Imported
        {"f9", 9, "song(8).mp3"},
    };
    std::set<std::string> names;
    std::set<int> copied;  // the new contents that must be copied while the pipe is held
    for (const auto& c : cases) {
        const fs::path path = many / c.folder / "song.mp3";
        fs::create_directories(path.parent_path());
        if (c.content == 0)
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
        else
            writeFile(path, content(c.content));
        if (c.content != 0 && c.content != 100) copied.insert(c.content);
        names.insert(c.name);
    }
    const fs::path pipe = many / "f0" / "song.mp3";
    // Held open for writing: a reader's open does not wait, its reads wait for the bytes.
    int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    CVImport::setTagReadThreads(3);
    plat::dialogs::queueFolder(wide(many));
    CVImport::GetInstance()->import_folder(parent);
    // Every new content stands in the Imported folder (under whatever name) while the pipe's copy waits.
    const bool othersFirst = plat::messages::pumpUntil(
        [&] {
            std::set<int> seen;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(imported(), error)) {
                const std::string bytes = readFile(entry.path());
                for (const int n : copied)
                    if (bytes == content(n)) seen.insert(n);
            }
            return seen == copied;
        },
        20s);
    // The pipe's bytes, taken in full by its copy before the end of them is given.
    const std::string piped = content(0);
    EXPECT_EQ(::write(writer, piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
    EXPECT_TRUE(plat::messages::pumpUntil(
        [&] {
            int unread = 0;
            return ::ioctl(writer, FIONREAD, &unread) == 0 && unread == 0;
        },
        20s));
    ::close(writer);
    // Whoever opens the pipe later meets a writer that is gone at once, so no read waits.
    const bool ended = plat::messages::pumpUntil(
        [&] {
            const int late = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (late >= 0) ::close(late);
            return IsWindowEnabled(parent) != 0;
        },
        20s);
    CVImport::setTagReadThreads(0);
    ASSERT_TRUE(ended);
    settle();
    EXPECT_TRUE(othersFirst) << "the other copies waited behind the first";

    EXPECT_EQ(importedNames(), std::vector<std::string>(names.begin(), names.end()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_TRUE(readFile(imported() / c.name) == content(c.content));
    }
    ASSERT_EQ(views.size(), 1u);
    ASSERT_EQ(views.front()->shown.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(views.front()->shown[i].done, static_cast<int>(i) + 1);
        EXPECT_EQ(views.front()->shown[i].path, wide(many / cases[i].folder / "song.mp3"));
    }
    std::set<std::string> stored;
    for (const auto& [name, music] : localSongs()) stored.insert(name);
    EXPECT_EQ(stored, names);
}

// A copy that fails leaves no file behind, neither under a final name nor as a temp copy; it is logged
// as a failed copy and gets no record, and the next file of the same name takes the name instead.
TEST_F(ImportTest, AFailedCopyLeavesNoFileAndIsLogged) {
    const std::string audio = media::bytesOf(media::fixture("notag.mp3"));
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // the file whose copy fails
        std::function<void()> during;               // on while the import runs
        std::function<void()> after;
    };
    struct rlimit sizeLimit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
    void (*sizeSignal)(int) = SIG_DFL;
    const Case cases[] = {
        {"the source is gone",
         [](const fs::path& path) { fs::create_symlink(path.parent_path() / "gone.mp3", path); }, [] {},
         [] {}},
        // Writes past a file size limit fail as on a full disk.
        {"the disk is full",
         [](const fs::path& path) {
             writeFile(path, "");
             fs::resize_file(path, 2 << 20);
         },
         [&] {
             sizeSignal = std::signal(SIGXFSZ, SIG_IGN);
             struct rlimit limit = sizeLimit;
             limit.rlim_cur = 1 << 20;
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
         },
         [&] {
             ::setrlimit(RLIMIT_FSIZE, &sizeLimit);
             std::signal(SIGXFSZ, sizeSignal);
         }},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tree = temp / ("failing" + std::to_string(run));
        plat::folders::setOverride(CSIDL_MYMUSIC, wide(temp / ("music" + std::to_string(run))));
        ++run;
        for (const char* folder : {"f0", "f1", "f2"}) fs::create_directories(tree / folder);
        c.make(tree / "f0" / "song.mp3");
        writeFile(tree / "f1" / "song.mp3", audio + "first");
        writeFile(tree / "f2" / "song.mp3", audio + "second");
        const size_t failedBefore = loggedLines(";目的路径名称:;拷贝是否成功0");
        const size_t viewsBefore = views.size();
        c.during();
        const bool ended = importFolder(tree);
        EXPECT_TRUE(CVImport::GetInstance()->waitForImports(20s));
        c.after();
        ASSERT_TRUE(ended);

        EXPECT_EQ(importedNames(), (std::vector<std::string>{"song(1).mp3", "song.mp3"}));
        EXPECT_TRUE(readFile(imported() / "song.mp3") == audio + "first");
        EXPECT_TRUE(readFile(imported() / "song(1).mp3") == audio + "second");
        EXPECT_EQ(loggedLines(plat::wideToUtf8(L"原路径名称:" + wide(tree / "f0" / "song.mp3") +
                                               L";目的路径名称:;拷贝是否成功0")),
                  1u);
        EXPECT_EQ(loggedLines(";目的路径名称:;拷贝是否成功0"), failedBefore + 1);
        ASSERT_EQ(views.size(), viewsBefore + 1);
        ASSERT_EQ(views.back()->shown.size(), 3u);
        EXPECT_EQ(views.back()->shown.front().path, wide(tree / "f0" / "song.mp3"));
        localSongs();
        size_t records = 0;
        for (CVMusic* music : library->getLocalMusics())
            if (fs::path(music->localPath).parent_path() == imported()) ++records;
        EXPECT_EQ(records, 2u);
    }
}

}  // namespace
