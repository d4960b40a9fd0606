// What the program keeps for the user in its data folder (the settings, the library's database, the play
// queue), end to end, while that folder or file cannot take it: a data folder read-only or full from the
// start or from some moment on (real scratch mounts), a database file that cannot be used. The user is
// told in the window, in the program's words, naming the folder or file: once at the start for what the
// start finds, once for each change that was not kept, never that it was; what could not be stored is
// stored once the place takes it again, and a damaged file is left as it is. The toasts are read from
// the program's debugger output, which reaches standard error: a full disk takes the log too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ProgramCase.h"
#include "ScratchFileSystems.h"

namespace {

namespace fs = std::filesystem;
using e2e::buttonX;
using e2e::buttonY;
using e2e::exitCode;

using Mounts = std::vector<std::unique_ptr<testsupport::ScratchMount>>;

// The data folder of the home, as the program names it.
std::string dataFolderOf(const fs::path& home) { return e2e::dataFolder(home).string(); }

std::string quoted(const std::string& text) { return "“" + text + "”"; }

// Every start of these cases writes its debugger output, the log's lines among them, to standard error.
const std::map<std::string, std::string> kDebugOutput{{"CORVO_DEBUG_OUTPUT", "1"}};

class KeptState : public e2e::ProgramCase {
protected:
    // The toasts the program showed since it started, in order (its debugger output holds each line the
    // log does, also when the log cannot be written).
    static std::vector<std::string> toasts(const e2e::Program& program) {
        std::vector<std::string> found;
        const std::string output = program.output();
        const std::string mark = "Toast: ";
        for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
            const size_t end = output.find_first_of("\r\n", at);
            found.push_back(
                output.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size()));
        }
        return found;
    }
    // Waits until the program has shown `count` toasts (a case compares them all again once the program
    // has ended, when one too many would be there too).
    static std::vector<std::string> toastsOnceThere(const e2e::Program& program, size_t count) {
        std::vector<std::string> shown;
        e2e::waitFor([&] { return (shown = toasts(program)).size() >= count; });
        return shown;
    }

    // The settings page shown: it is up once its chosen close option shows in the accent colour.
    void openSettings(const e2e::WindowInfo& window, const wchar_t* chosen) {
        const RECT option = e2e::settingsControl(chosen);
        const auto shown = [&] {
            for (unsigned colour : e2e::pixels(window, option.left + 20, option.top, 110, 22))
                if (e2e::near(colour, 0xFF410Fu)) return true;
            return false;
        };
        const POINT settings = e2e::centre(e2e::mainWindowControls({L"settings"}).at(L"settings"));
        ASSERT_TRUE(e2e::clickUntil(window, settings.x, settings.y, shown, std::chrono::seconds(3)));
    }
    // A click on a close option of the settings page, repeated until the page shows it chosen (the click
    // is the change; the page shows it whether or not it was kept).
    void choose(const e2e::WindowInfo& window, const wchar_t* option) {
        const RECT r = e2e::settingsControl(option);
        const POINT at = e2e::centre(r);
        const auto chosen = [&] {
            for (unsigned colour : e2e::pixels(window, r.left + 20, r.top, 110, 22))
                if (e2e::near(colour, 0xFF410Fu)) return true;
            return false;
        };
        ASSERT_TRUE(e2e::clickUntil(window, at.x, at.y, chosen, std::chrono::seconds(3)));
    }
    std::string settingsFile() { return e2e::readFile(e2e::dataFolder(home.path()) / "corvo_setting.ini"); }

    Mounts mounts;  // unmounted before the home goes
};

// When the data folder turns bad, and how it is mended again (empty: it stays bad).
struct SettingsCase {
    const char* name;
    // Makes the place before the start; false when this machine cannot.
    std::function<bool(const fs::path& data, Mounts& mounts)> before;
    // Makes it bad while the program runs (null: it was bad from the start) and good again.
    std::function<bool(const fs::path& data, Mounts& mounts)> after;
    std::function<void(Mounts& mounts)> mend;
    const char* fault;  // "无法写入" or "空间不足"
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

const SettingsCase kSettingsCases[] = {
    {"a read-only data folder at the start",
     [](const fs::path& data, Mounts& mounts) {
         fs::create_directories(data);
         mounts.push_back(testsupport::ScratchMount::readOnly(data));
         return mounts.back() != nullptr;
     },
     nullptr, nullptr, "无法写入"},
    {"a full data folder at the start",
     [](const fs::path& data, Mounts& mounts) {
         mounts.push_back(testsupport::ScratchMount::tmpfs(data, 1 << 20));
         if (!mounts.back()) return false;
         mounts.back()->fill();
         return true;
     },
     nullptr, nullptr, "空间不足"},
    {"a data folder made read-only while the program runs",
     [](const fs::path& data, Mounts&) {
         fs::create_directories(data);
         return true;
     },
     [](const fs::path& data, Mounts& mounts) {
         mounts.push_back(testsupport::ScratchMount::readOnly(data));
         return mounts.back() != nullptr;
     },
     [](Mounts& mounts) { mounts.clear(); }, "无法写入"},
    {"a data folder filled while the program runs",
     [](const fs::path& data, Mounts& mounts) {
         mounts.push_back(testsupport::ScratchMount::tmpfs(data, 256 << 20));
         return mounts.back() != nullptr;
     },
     [](const fs::path&, Mounts& mounts) {
         mounts.back()->fill();
         return true;
     },
     [](Mounts& mounts) { mounts.back()->unfill(); }, "空间不足"},
};

class KeptSettings : public KeptState, public ::testing::WithParamInterface<SettingsCase> {};

// A data folder that cannot take the settings: the start that finds it says so once; each change on the
// settings page that is not kept is told, naming the folder; once the folder takes files again, a change
// is kept and told nothing.
TEST_P(KeptSettings, AChangeNotKeptIsTold) {
    const SettingsCase& c = GetParam();
    const fs::path data = e2e::dataFolder(home.path());
    if (!c.before(data, mounts)) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    auto program = start(kDebugOutput);
    const e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    std::vector<std::string> expected;
    if (!c.after) {
        expected.push_back("设置和记录无法保存：数据文件夹" + quoted(dataFolderOf(home.path())) + c.fault);
        EXPECT_EQ(toastsOnceThere(*program, 1), expected) << "the start tells what it found";
    } else if (!c.after(data, mounts)) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    ASSERT_NO_FATAL_FAILURE(openSettings(window, L"min_client"));

    // Two changes, each told once; the file holds neither.
    const std::string unsaved = "设置未能保存：数据文件夹" + quoted(dataFolderOf(home.path())) + c.fault;
    ASSERT_NO_FATAL_FAILURE(choose(window, L"close_client"));
    expected.push_back(unsaved);
    EXPECT_EQ(toastsOnceThere(*program, expected.size()), expected);
    ASSERT_NO_FATAL_FAILURE(choose(window, L"min_client"));
    expected.push_back(unsaved);
    EXPECT_EQ(toastsOnceThere(*program, expected.size()), expected);
    EXPECT_EQ(settingsFile().find("quit_model = 1"), std::string::npos) << settingsFile();

    if (c.mend) {
        // The folder takes files again: the next change is kept, and nothing is said of it.
        c.mend(mounts);
        ASSERT_NO_FATAL_FAILURE(choose(window, L"close_client"));
        EXPECT_TRUE(e2e::waitFor([&] { return settingsFile().find("quit_model = 1") != std::string::npos; }))
            << settingsFile();
    }
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    EXPECT_EQ(toasts(*program), expected) << "each told once, nothing more";
}

std::string caseName(const char* text) {
    std::string name;
    for (const char* at = text; *at; ++at) name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Places, KeptSettings, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                             return caseName(info.param.name);
                         });

// A database file the start cannot use: what it found, and that the file was left as it is.
struct LibraryCase {
    const char* name;
    // Puts it in place of the database file.
    std::function<void(const fs::path& file)> make;
    const char* found;  // what the notice says of the file
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name; }

// A database of the program's tables with a few thousand songs in it, a few hundred kilobytes.
void makeDatabase(const fs::path& file) {
    const std::string rows =
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000) ";
    const std::string sql =
        "create table audio_info (album_id text, album_logo text, album_logoS text, album_name text, "
        "artistLogo "
        "text, artist_id text, artist_name text, auto_id integer primary key, item_id text, length text, "
        "local_file text, singers text, song_id text, song_name text);"
        "create table song_info (album_id text, album_logo text, album_logoS text, album_name text, "
        "artistLogo "
        "text, artist_id text, artist_name text, length text, qualitys text, singers text, song_id text "
        "unique "
        "on conflict replace, song_name text);"
        "create table list_items (item_id text, item_type text, list_id text, list_type text);"
        "create table no_table (key text unique on conflict replace, value text);" +
        rows +
        "insert into song_info (song_id, song_name, singers) select 5000 + i, 'song ' || i, 'singer' from "
        "n;" +
        rows + "insert into list_items select 5000 + i, '1', 'main', '1' from n;";
    ASSERT_EQ(e2e::run("sqlite3 '" + file.string() + "' \"" + sql + "\" 2>&1"), "");
}

void cutTo(const fs::path& file, uintmax_t size) { fs::resize_file(file, size); }

const LibraryCase kLibraryCases[] = {
    {"garbage", [](const fs::path& file) { std::ofstream(file) << std::string(8192, 'g'); },
     "不是数据库文件"},
    {"a database cut in the middle",
     [](const fs::path& file) {
         makeDatabase(file);
         cutTo(file, fs::file_size(file) / 2);
     },
     "已损坏"},
    {"a database cut within its header",
     [](const fs::path& file) {
         makeDatabase(file);
         cutTo(file, 50);
     },
     "已损坏"},
    {"a folder in its place", [](const fs::path& file) { fs::create_directories(file / "inside"); },
     "的位置上是一个文件夹"},
};

class KeptLibrary : public KeptState, public ::testing::WithParamInterface<LibraryCase> {};

// The file's bytes, or what a folder holds, to see that nothing was done to it.
std::string contentOf(const fs::path& file) {
    if (!fs::is_directory(file)) return e2e::readFile(file);
    std::string names;
    for (const auto& entry : fs::recursive_directory_iterator(file)) names += entry.path().string() + "\n";
    return names;
}

// The start says once that the library could not be opened, what it found and that the file was left as
// it is; the file is as it was when the program has ended.
TEST_P(KeptLibrary, AFileThatCannotBeUsedIsToldAndKept) {
    const LibraryCase& c = GetParam();
    const fs::path file = e2e::dataFolder(home.path()) / "Corvo.db";
    fs::create_directories(file.parent_path());
    ASSERT_NO_FATAL_FAILURE(c.make(file));
    const std::string before = contentOf(file);

    auto program = start(kDebugOutput);
    const e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const std::vector<std::string> expected{"本地音乐库无法打开：数据库" + quoted(file.string()) + c.found +
                                            "，已原样保留"};
    EXPECT_EQ(toastsOnceThere(*program, 1), expected) << program->output();
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    EXPECT_EQ(toasts(*program), expected) << "told once";
    EXPECT_EQ(contentOf(file), before) << "the file is left as it is";
}

INSTANTIATE_TEST_SUITE_P(Files, KeptLibrary, ::testing::ValuesIn(kLibraryCases),
                         [](const ::testing::TestParamInfo<LibraryCase>& info) {
                             return caseName(info.param.name);
                         });

// The play queue a user fills while its database cannot take it: told once for the change (not for each
// song that starts), never as kept; stored as soon as the database takes it again.
class KeptPlayQueue : public KeptState {
protected:
    // Signs in by QR code from the page's button, as a user does, and plays the service's song from the
    // page until it plays.
    void signInAndPlay(e2e::Program& program, const e2e::WindowInfo& window) {
        service->confirmQrSignIn();
        ASSERT_TRUE(e2e::clickUntil(
            window, buttonX(), buttonY(e2e::kSignIn), [&] { return e2e::shown(program, "LoginWindow"); },
            std::chrono::seconds(3)));
        ASSERT_TRUE(e2e::waitFor([&] { return !e2e::shown(program, "LoginWindow"); }));
        std::string status;
        ASSERT_TRUE(e2e::clickUntil(
            window, buttonX(), buttonY(e2e::kPlaySong),
            [&] {
                status = playerStatus(window);
                return status.find("\"status\":\"play\"") != std::string::npos;
            },
            std::chrono::seconds(5)))
            << status;
    }
    void offerSong() {
        const fs::path made = home / "offered.mp3";
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=660:duration=20 '" +
                               made.string() + "'")
                                  .c_str()),
                  0);
        const std::string offered = e2e::readFile(made);
        service->routes().add("/media/1001_l.mp3", offered);
        service->routes().add("/media/1001_h.mp3", offered);
        fs::remove(made);
    }
    std::string storedQueue() {
        return e2e::run("sqlite3 -readonly '" + (e2e::dataFolder(home.path()) / "Corvo.db").string() +
                        "' \"select item_id from list_items where list_id = 'main'\" 2>&1");
    }
    // How often the program said that it could not save the play queue.
    static size_t unsavedQueues(const e2e::Program& program) {
        size_t count = 0;
        const std::string output = program.output();
        for (size_t at = output.find("Play list not saved"); at != std::string::npos;
             at = output.find("Play list not saved", at + 1))
            ++count;
        return count;
    }
    // The toasts about the play queue.
    static std::vector<std::string> queueToasts(const e2e::Program& program) {
        std::vector<std::string> found;
        for (const std::string& toast : toasts(program))
            if (toast.find("播放列表") != std::string::npos) found.push_back(toast);
        return found;
    }
};

TEST_F(KeptPlayQueue, AQueueTheDatabaseCannotTakeIsToldOnceAndStoredWhenItCan) {
    ASSERT_NO_FATAL_FAILURE(offerSong());
    const fs::path data = e2e::dataFolder(home.path());
    fs::create_directories(data);
    auto program = start(kDebugOutput);
    const e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    // The data folder turns read-only; the song the user plays fills the queue, which is not stored.
    mounts.push_back(testsupport::ScratchMount::readOnly(data));
    if (!mounts.back()) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    ASSERT_NO_FATAL_FAILURE(signInAndPlay(*program, window));
    const std::vector<std::string> expected{"播放列表未能保存：数据文件夹" + quoted(data.string()) +
                                            "无法写入"};
    std::vector<std::string> told;
    EXPECT_TRUE(e2e::waitFor([&] { return !(told = queueToasts(*program)).empty(); })) << program->output();
    EXPECT_EQ(told, expected);
    EXPECT_EQ(storedQueue(), "");
    // Played again, the same song leaves the queue as it was: it is tried again, and nothing new told.
    const size_t tries = unsavedQueues(*program);
    EXPECT_TRUE(e2e::clickUntil(
        window, buttonX(), buttonY(e2e::kPlaySong), [&] { return unsavedQueues(*program) > tries; },
        std::chrono::seconds(5)));
    EXPECT_EQ(queueToasts(*program), expected);

    // The folder takes files again: the queue is stored at its next save (the song played again).
    mounts.clear();
    std::string stored;
    EXPECT_TRUE(e2e::clickUntil(
        window, buttonX(), buttonY(e2e::kPlaySong), [&] { return (stored = storedQueue()) == "1001\n"; },
        std::chrono::seconds(5)))
        << stored;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    EXPECT_EQ(queueToasts(*program), expected) << "told once";
}

// The same with a database file that is not one: told, naming the file, and the file is left as it is.
TEST_F(KeptPlayQueue, AQueueADamagedDatabaseCannotTakeIsTold) {
    ASSERT_NO_FATAL_FAILURE(offerSong());
    const fs::path file = e2e::dataFolder(home.path()) / "Corvo.db";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << std::string(8192, 'g');
    auto program = start(kDebugOutput);
    const e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_NO_FATAL_FAILURE(signInAndPlay(*program, window));
    const std::vector<std::string> expected{"播放列表未能保存：数据库" + quoted(file.string()) +
                                            "不是数据库文件"};
    std::vector<std::string> told;
    EXPECT_TRUE(e2e::waitFor([&] { return !(told = queueToasts(*program)).empty(); })) << program->output();
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    EXPECT_EQ(queueToasts(*program), expected) << "told once";
    EXPECT_EQ(e2e::readFile(file), std::string(8192, 'g'));
}

}  // namespace
