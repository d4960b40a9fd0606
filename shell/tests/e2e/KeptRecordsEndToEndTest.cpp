// Records a whole run could not store in the library's database, end to end, and the next start with the
// database good again: the one-time takeover of an older client's database at the first start (made by
// the test with sqlite3, as that client left it), and the play queue the user fills meanwhile. The first
// start's database file is garbage or read-only, or its data folder is (real read-only mounts); the user is
// told once in the window, and the next start stores what could not be stored then: the older client's
// songs are listed, its settings are not taken over a second time, and the play queue is there. The toasts
// are read from the program's debugger output, which reaches standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ProgramCase.h"
#include "ScratchFileSystems.h"

// A namespace of its own: the suite's files are compiled together.
namespace keptrecords {

namespace fs = std::filesystem;
using e2e::buttonX;
using e2e::buttonY;
using e2e::exitCode;

using Mounts = std::vector<std::unique_ptr<testsupport::ScratchMount>>;

const std::map<std::string, std::string> kDebugOutput{{"CORVO_DEBUG_OUTPUT", "1"}};

std::string quoted(const std::string& text) { return "“" + text + "”"; }

// The toasts the program showed, in order, since the home's first start (its standard error is kept
// across starts), from the one numbered `from` on.
std::vector<std::string> toasts(const e2e::Program& program, size_t from = 0) {
    std::vector<std::string> found;
    const std::string output = program.output();
    const std::string mark = "Toast: ";
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
        const size_t end = output.find_first_of("\r\n", at);
        found.push_back(
            output.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size()));
    }
    found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(std::min(from, found.size())));
    return found;
}

std::string rowsOf(const fs::path& database, const std::string& query) {
    return e2e::run("sqlite3 -readonly '" + database.string() + "' \"" + query + "\" 2>&1");
}

std::string caseName(const char* text) {
    std::string name;
    for (const char* at = text; *at; ++at) name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
    return name;
}

class KeptRecords : public e2e::ProgramCase {
protected:
    fs::path data() { return e2e::dataFolder(home.path()); }
    fs::path database() { return data() / "Corvo.db"; }

    Mounts mounts;  // unmounted before the home goes
};

// How the first start's database cannot store what it is given, and how it is good again.
struct TakeoverCase {
    const char* name;
    // Makes the place before the first start; false when this machine cannot.
    std::function<bool(const fs::path& data, Mounts& mounts)> spoil;
    std::function<void(const fs::path& data, Mounts& mounts)> mend;
    // Why the songs were not stored, around the path it names (the database file, or the data folder).
    const char* why;
    const char* whyTail;
    bool namesFolder;
    // The settings files took the takeover's settings at the first start.
    bool settingsSaved;
};

void PrintTo(const TakeoverCase& c, std::ostream* os) { *os << c.name; }

// An SQLite database with nothing in it (the program makes its tables in it once it may write).
bool makeEmptyDatabase(const fs::path& file) {
    return e2e::run("sqlite3 '" + file.string() + "' 'pragma user_version = 1;' 2>&1").empty() &&
           fs::is_regular_file(file);
}

const TakeoverCase kTakeoverCases[] = {
    {"a database file of garbage",
     [](const fs::path& data, Mounts&) {
         fs::create_directories(data);
         return static_cast<bool>(std::ofstream(data / "Corvo.db") << std::string(8192, 'g'));
     },
     [](const fs::path& data, Mounts&) { fs::remove(data / "Corvo.db"); }, "数据库", "不是数据库文件", false,
     true},
    {"a read-only database file",
     [](const fs::path& data, Mounts& mounts) {
         fs::create_directories(data);
         if (!makeEmptyDatabase(data / "Corvo.db")) return false;
         mounts.push_back(testsupport::ScratchMount::readOnly(data / "Corvo.db"));
         return mounts.back() != nullptr;
     },
     [](const fs::path&, Mounts& mounts) { mounts.clear(); }, "数据库", "无法写入", false, true},
    {"a read-only data folder",
     [](const fs::path& data, Mounts& mounts) {
         fs::create_directories(data);
         mounts.push_back(testsupport::ScratchMount::readOnly(data));
         return mounts.back() != nullptr;
     },
     [](const fs::path&, Mounts& mounts) { mounts.clear(); }, "数据文件夹", "无法写入", true, false},
};

class KeptTakeover : public KeptRecords, public ::testing::WithParamInterface<TakeoverCase> {
protected:
    // The older client's database in the music folder, as it left it: two finished songs (files the
    // test made), its play mode and its signed-in user's nick name.
    void writeOldDatabase(const fs::path& songs) {
        const fs::path file = home / "Music" / "CorvoMusic" / "system" / "cv_data.db";
        fs::create_directories(file.parent_path());
        const std::string sql =
            "create table local_music(id integer primary key, songId text, songDetail text, localPath text, "
            "state text);"
            "insert into local_music(songId, songDetail, localPath, state) values "
            "('', '{\\\"songName\\\":\\\"first\\\",\\\"singers\\\":\\\"tester\\\"}', '" +
            (songs / "first.mp3").string() +
            "', 'FINISHED'),"
            "('', '{\\\"songName\\\":\\\"second\\\",\\\"singers\\\":\\\"tester\\\"}', '" +
            (songs / "second.mp3").string() +
            "', 'FINISHED');"
            "create table global_config(key text, value text);"
            "insert into global_config values ('PLAY_QUEUE_SNAPSHOT_MISC', '{\\\"mode\\\":3}'),"
            "('LOGININFO', '{\\\"nickName\\\":\\\"old nick\\\"}');";
        ASSERT_EQ(e2e::run("sqlite3 '" + file.string() + "' \"" + sql + "\" 2>&1"), "");
    }
};

// The first start cannot store the older client's songs: it says so once in the window and leaves the
// first launch unfinished. The next start, the database good again, lists the songs; the settings the
// first start took over (and the user changed since) are not taken over again, and where the first start
// could save nothing, they are taken over now. Nothing is told then.
TEST_P(KeptTakeover, TheOlderClientsSongsAreListedByTheNextStart) {
    const TakeoverCase& c = GetParam();
    const fs::path songs = makeSongs(5, {"first", "second"});
    ASSERT_NO_FATAL_FAILURE(writeOldDatabase(songs));
    if (!c.spoil(data(), mounts)) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    auto program = start(kDebugOutput);
    e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const std::string told = std::string("旧版客户端的歌曲未能存入本地音乐库：") + c.why +
                             quoted(c.namesFolder ? data().string() : database().string()) + c.whyTail +
                             "，下次启动时再存入";
    EXPECT_TRUE(e2e::waitFor([&] { return !toasts(*program).empty(); })) << program->output();
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    const std::vector<std::string> shown = toasts(*program);
    EXPECT_EQ(shown.size(), 1u) << "one toast at the start";
    EXPECT_TRUE(!shown.empty() && shown[0].find(told) != std::string::npos)
        << (shown.empty() ? "" : shown[0]);
    EXPECT_NE(infoValue("FIRST_LAUNCH"), "false");
    if (c.settingsSaved) {
        EXPECT_EQ(infoValue("USER_NICK_NAME"), "old nick");
        EXPECT_EQ(infoValue("PLAY_MODE"), "3");
        // Meanwhile, the user's own name is there.
        setInfoValue("USER_NICK_NAME", "new nick");
    }

    c.mend(data(), mounts);
    const size_t toldBefore = toasts(*program).size();
    program = start(kDebugOutput);
    window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    std::string rows;
    const std::string expectedRows =
        "first|" + (songs / "first.mp3").string() + "\nsecond|" + (songs / "second.mp3").string() + "\n";
    EXPECT_TRUE(e2e::waitFor([&] {
        rows = rowsOf(database(), "select song_name, local_file from audio_info order by song_name");
        return rows == expectedRows;
    })) << rows;
    std::string page;
    EXPECT_TRUE(e2e::waitFor([&] {
        page =
            ask(window, e2e::kList, "/report/ok/nativeData/imported", std::chrono::seconds(3)).value_or("");
        return page.find("second") != std::string::npos;
    })) << page;
    EXPECT_TRUE(e2e::waitFor([&] { return infoValue("FIRST_LAUNCH") == "false"; }));
    EXPECT_EQ(infoValue("USER_NICK_NAME"), c.settingsSaved ? "new nick" : "old nick");
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    EXPECT_EQ(toasts(*program, toldBefore), std::vector<std::string>{}) << "nothing to tell";
}

INSTANTIATE_TEST_SUITE_P(Places, KeptTakeover, ::testing::ValuesIn(kTakeoverCases),
                         [](const ::testing::TestParamInfo<TakeoverCase>& info) {
                             return caseName(info.param.name);
                         });

// The play queue the user fills while the database file is garbage for the whole run: told once, never as
// kept in the database; the next start, the file mended, has the queue and stores it.
TEST_F(KeptRecords, AQueueTheDatabaseCouldNotTakeIsThereAtTheNextStart) {
    const fs::path made = home / "offered.mp3";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=660:duration=20 '" +
                           made.string() + "'")
                              .c_str()),
              0);
    service->routes().add("/media/1001_l.mp3", e2e::readFile(made));
    service->routes().add("/media/1001_h.mp3", e2e::readFile(made));
    fs::create_directories(data());
    std::ofstream(database()) << std::string(8192, 'g');

    auto program = start(kDebugOutput);
    e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    // Signed in by QR code from the page's button, as a user does; the service's song played from the page.
    service->confirmQrSignIn();
    ASSERT_TRUE(e2e::clickUntil(
        window, buttonX(), buttonY(e2e::kSignIn), [&] { return e2e::shown(*program, "LoginWindow"); },
        std::chrono::seconds(3)));
    ASSERT_TRUE(e2e::waitFor([&] { return !e2e::shown(*program, "LoginWindow"); }));
    std::string status;
    ASSERT_TRUE(e2e::clickUntil(
        window, buttonX(), buttonY(e2e::kPlaySong),
        [&] {
            status = playerStatus(window);
            return status.find("\"status\":\"play\"") != std::string::npos;
        },
        std::chrono::seconds(5)))
        << status;
    const std::string told = "播放列表未能保存：数据库" + quoted(database().string()) + "不是数据库文件";
    EXPECT_TRUE(e2e::waitFor([&] {
        for (const std::string& toast : toasts(*program))
            if (toast == told) return true;
        return false;
    })) << program->output();
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    EXPECT_EQ(e2e::readFile(database()), std::string(8192, 'g')) << "the file is left as it is";

    // The user mends the file (moves it away); the next start has the queue and stores it.
    fs::remove(database());
    const size_t toldBefore = toasts(*program).size();
    program = start(kDebugOutput);
    window = e2e::mainWindow(*program, {"Morning Light"});
    ASSERT_NE(window.id, 0u) << program->output();
    std::string stored;
    EXPECT_TRUE(e2e::waitFor([&] {
        stored =
            rowsOf(database(), "select item_id from list_items where list_id = 'main' and list_type = '1'");
        return stored == "1001\n";
    })) << stored
        << program->output();
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    for (const std::string& toast : toasts(*program, toldBefore))
        EXPECT_EQ(toast.find("播放列表"), std::string::npos) << "nothing to tell of the queue: " << toast;
}

}  // namespace keptrecords
