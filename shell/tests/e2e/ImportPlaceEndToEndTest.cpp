// Imports and downloads that need a place, end to end: the real program imports a folder from the page's
// button through the real folder chooser (and downloads a song of the service) while the place cannot
// take it, made real before the start (a read-only Imported folder, a database file of garbage), or while
// the data and music folders lie past the old 260-character path limit. Each case shows what the user is
// told (the toast, which the log records), that the log never calls a failed import a success, that a
// copied song whose record could not be stored is listed by the next start, and that nothing lands in the
// working directory.
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

fs::path importedFolder(const fs::path& music) { return music / "CorvoMusic" / "Imported"; }

// The program's log under its data folder (UTF-16LE in the file).
std::string logIn(const fs::path& dataFolder) {
    const fs::path log = dataFolder / "log" / "log.txt";
    if (!fs::exists(log)) return {};
    return e2e::run("iconv -f UTF-16LE -t UTF-8 '" + log.string() + "' 2>/dev/null");
}

// The toasts the log records, in order, of those that contain `about`.
std::vector<std::string> toastsIn(const std::string& log, const std::string& about) {
    std::vector<std::string> found;
    const std::string mark = "Toast: ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t end = log.find_first_of("\r\n", at);
        const std::string text =
            log.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size());
        if (text.find(about) != std::string::npos) found.push_back(text);
    }
    return found;
}

std::vector<std::string> songsIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (!it->path().filename().string().starts_with(".")) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string rowsOf(const fs::path& database, const std::string& query) {
    return e2e::run("sqlite3 -readonly '" + database.string() + "' '" + query + "' 2>&1");
}

struct PlaceCase {
    const char* name;
    // Makes the place in the home before the start; false when this machine cannot.
    std::function<bool(const fs::path& home, Mounts& mounts)> make;
    // The toast's text before and after the folder or file it names, which stands in quotes between.
    std::string told, tail;
    std::function<fs::path(const fs::path& home)> named;
    // The songs are copied and their records kept; the next start, with the database usable again,
    // lists them.
    bool listedByTheNextStart = false;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

const PlaceCase kCases[] = {
    {"a read-only Imported folder",
     [](const fs::path& home, Mounts& mounts) {
         fs::create_directories(importedFolder(home / "Music"));
         mounts.push_back(testsupport::ScratchMount::readOnly(importedFolder(home / "Music")));
         return mounts.back() != nullptr;
     },
     "导入失败：导入文件夹", "无法写入", [](const fs::path& home) { return importedFolder(home / "Music"); }},
    {"a database file of garbage",
     [](const fs::path& home, Mounts&) {
         fs::create_directories(e2e::dataFolder(home));
         return static_cast<bool>(std::ofstream(e2e::dataFolder(home) / "Corvo.db")
                                  << std::string(8192, 'g'));
     },
     "导入失败：歌曲记录无法保存，数据库", "无法使用",
     [](const fs::path& home) { return e2e::dataFolder(home) / "Corvo.db"; }, true},
};

class ImportPlaceEndToEnd : public e2e::ProgramCase, public ::testing::WithParamInterface<PlaceCase> {
protected:
    Mounts mounts;  // unmounted before the home goes
};

TEST_P(ImportPlaceEndToEnd, TheUserIsToldAndNothingCopiedIsLost) {
    const PlaceCase& c = GetParam();
    const fs::path songs = makeSongs(5);
    if (!c.make(home.path(), mounts)) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    auto program = start();
    e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(chooseImportFolder(*program, window, songs));

    // The import ends (its last word in the log) and the user was told once why, naming the place.
    const fs::path data = e2e::dataFolder(home.path());
    std::string log;
    EXPECT_TRUE(e2e::waitFor([&] {
        log = logIn(data);
        return log.find("update_import_num_ui:") != std::string::npos && !toastsIn(log, "导入").empty();
    })) << log;
    const std::string expected = c.told + "“" + c.named(home.path()).string() + "”" + c.tail;
    EXPECT_EQ(toastsIn(log, "导入"), std::vector<std::string>{expected}) << log;
    EXPECT_EQ(log.find("导入成功"), std::string::npos) << "never a success";
    EXPECT_NE(log.find("update_import_num_ui:导入未完成：0/3"), std::string::npos) << log;
    // The page lists none of the songs.
    const std::string listed = ask(window, e2e::kList, "/report/ok/nativeData/imported").value_or("");
    for (const std::string& title : e2e::kSongs) EXPECT_EQ(listed.find(title), std::string::npos) << listed;

    const fs::path imported = importedFolder(home / "Music");
    if (!c.listedByTheNextStart) {
        EXPECT_EQ(songsIn(imported), std::vector<std::string>{});
        EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
        return;
    }
    // The songs were copied and stay; the next start, with the database usable again, lists them.
    EXPECT_EQ(songsIn(imported), (std::vector<std::string>{"first.mp3", "second.mp3", "third.mp3"}));
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    fs::remove(data / "Corvo.db");
    program = start();
    window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    std::string rows;
    const std::string expectedRows = "first|" + (imported / "first.mp3").string() + "\nsecond|" +
                                     (imported / "second.mp3").string() + "\nthird|" +
                                     (imported / "third.mp3").string() + "\n";
    EXPECT_TRUE(e2e::waitFor([&] {
        rows = rowsOf(data / "Corvo.db", "select song_name, local_file from audio_info order by song_name");
        return rows == expectedRows;
    })) << rows;
    std::string page;
    EXPECT_TRUE(e2e::waitFor([&] {
        page =
            ask(window, e2e::kList, "/report/ok/nativeData/imported", std::chrono::seconds(3)).value_or("");
        return page.find("third") != std::string::npos;
    })) << page;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

INSTANTIATE_TEST_SUITE_P(Places, ImportPlaceEndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) {
                             std::string name;
                             for (const char* at = info.param.name; *at; ++at)
                                 name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
                             return name;
                         });

struct LongCase {
    const char* name;
    bool longData;  // the data folder lies past the limit too
};

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class LongFolderEndToEnd : public e2e::ProgramCase, public ::testing::WithParamInterface<LongCase> {};

// The music folder (and the data folder) at a path of over 300 bytes, a folder name of 255 bytes in it:
// the program starts, an imported song is copied into the Imported folder there and listed by its whole
// path, a downloaded song lands in the music folder there, and nothing goes to the working directory.
TEST_P(LongFolderEndToEnd, FilesGoWhereTheFoldersAreHoweverLongTheirPaths) {
    const LongCase& c = GetParam();
    const fs::path deep = home / std::string(255, 'L');
    const fs::path music = deep / "Music";
    const fs::path dataHome = c.longData ? deep / "data" : home / "data";
    const fs::path data = dataHome / "Corvo";
    ASSERT_GT(importedFolder(music).string().size(), 300u);
    fs::create_directories(music);
    const fs::path songs = makeSongs(5);
    const fs::path made = home / "offered.mp3";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=660:duration=5 '" +
                           made.string() + "'")
                              .c_str()),
              0);
    service->routes().add("/media/1001_l.mp3", e2e::readFile(made));
    service->routes().add("/media/1001_h.mp3", e2e::readFile(made));
    fs::remove(made);

    // The program starts in a working directory of its own, watched for strays.
    const fs::path working = home / "working";
    fs::create_directories(working);
    const fs::path before = fs::current_path();
    fs::current_path(working);
    auto program = start({{"XDG_MUSIC_DIR", music.string()}, {"XDG_DATA_HOME", dataHome.string()}});
    fs::current_path(before);
    e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));

    ASSERT_TRUE(importFolder(*program, window, songs)) << logIn(data);
    const fs::path imported = importedFolder(music);
    EXPECT_EQ(songsIn(imported), (std::vector<std::string>{"first.mp3", "second.mp3", "third.mp3"}));
    std::string rows;
    EXPECT_TRUE(e2e::waitFor([&] {
        rows = rowsOf(data / "Corvo.db", "select local_file from audio_info order by local_file");
        return rows == (imported / "first.mp3").string() + "\n" + (imported / "second.mp3").string() + "\n" +
                           (imported / "third.mp3").string() + "\n";
    })) << rows;

    // Signed in by QR code, the page's download button.
    service->confirmQrSignIn();
    ASSERT_TRUE(e2e::clickUntil(
        window, buttonX(), buttonY(e2e::kSignIn), [&] { return e2e::shown(*program, "LoginWindow"); },
        std::chrono::seconds(3)));
    ASSERT_TRUE(e2e::waitFor([&] { return !e2e::shown(*program, "LoginWindow"); }));
    const size_t callsBefore = service->gateway().calls().size();
    auto songAsked = [&] {
        const auto calls = service->gateway().calls();
        for (size_t i = callsBefore; i < calls.size(); ++i)
            if (calls[i].api == "gatu.ruvarira.music.songservice.getsongs") return true;
        return false;
    };
    ASSERT_TRUE(
        e2e::clickUntil(window, buttonX(), buttonY(e2e::kDownload), songAsked, std::chrono::seconds(3)));
    EXPECT_TRUE(e2e::waitFor(
        [&] {
            rows = rowsOf(data / "Corvo.db", "select local_file from audio_info where song_id = 1001");
            return !rows.empty() && rows.find("Error") == std::string::npos;
        },
        std::chrono::seconds(60)))
        << rows << logIn(data);
    EXPECT_EQ(fs::path(rows.substr(0, rows.find('\n'))).parent_path(), music / "CorvoMusic") << rows;
    EXPECT_TRUE(toastsIn(logIn(data), "失败").empty()) << logIn(data);

    std::error_code error;
    EXPECT_TRUE(fs::is_empty(working, error)) << "nothing in the working directory";
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

INSTANTIATE_TEST_SUITE_P(Folders, LongFolderEndToEnd,
                         ::testing::Values(LongCase{"LongMusicFolder", false},
                                           LongCase{"LongMusicAndDataFolders", true}),
                         [](const ::testing::TestParamInfo<LongCase>& info) { return info.param.name; });

}  // namespace
