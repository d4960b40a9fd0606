// When the disk says no, end to end: the real program, signed in by QR code, downloads and plays a song
// of the service from its page's buttons while the place it needs cannot take it, made real before the
// start (a file where the music folder should be, a read-only mount, a tmpfs filled to its last byte, a
// database file of garbage). Each case shows what the user is told (the toast, which the log records) and
// that nothing reported as done was lost: a download that fails is listed as failed with the same reason
// and never called a success, a song whose cache cannot be made plays all the same, and a finished file
// whose record could not be stored is listed by the next start.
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

struct PlaceCase {
    const char* name;
    bool download;  // else a play
    // Makes the place in the home before the start; false when this machine cannot.
    std::function<bool(const fs::path& home, Mounts& mounts)> make;
    // The toast's text before and after the folder or file it names, which stands in quotes between;
    // empty: no toast says anything of a place (the song plays).
    std::string told, tail;
    // The folder or file the toast names.
    std::function<fs::path(const fs::path& home)> named;
    // The finished file stays and the next start lists it, once the database is usable again.
    bool listedByTheNextStart = false;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

fs::path musicFolder(const fs::path& home) { return home / "Music" / "CorvoMusic"; }
fs::path cacheFolder(const fs::path& home) { return e2e::dataFolder(home) / "cache"; }

bool fileInstead(const fs::path& path) {
    fs::create_directories(path.parent_path());
    return static_cast<bool>(std::ofstream(path) << "a file, not a folder");
}

// The cache folders the program keeps, made on a scratch file system over the cache folder.
void makeCacheFolders(const fs::path& home) {
    for (const char* name : {"image", "audio", "audio-cover", "temp-audio"})
        fs::create_directories(cacheFolder(home) / name);
}

const PlaceCase kCases[] = {
    {"download, a file where the download folder should be", true,
     [](const fs::path& home, Mounts&) { return fileInstead(musicFolder(home)); },
     "下载失败：无法创建下载文件夹", "", musicFolder},
    {"download, a read-only music folder", true,
     [](const fs::path& home, Mounts& mounts) {
         fs::create_directories(musicFolder(home));
         mounts.push_back(testsupport::ScratchMount::readOnly(home / "Music"));
         return mounts.back() != nullptr;
     },
     "下载失败：下载文件夹", "无法写入", musicFolder},
    {"download, a full music folder", true,
     [](const fs::path& home, Mounts& mounts) {
         mounts.push_back(testsupport::ScratchMount::tmpfs(home / "Music", 1 << 20));
         if (!mounts.back()) return false;
         fs::create_directories(musicFolder(home));
         mounts.back()->fill();
         return true;
     },
     "下载失败：下载文件夹", "空间不足", musicFolder},
    {"download, a database file of garbage", true,
     [](const fs::path& home, Mounts&) {
         fs::create_directories(e2e::dataFolder(home));
         return static_cast<bool>(std::ofstream(e2e::dataFolder(home) / "Corvo.db")
                                  << std::string(8192, 'g'));
     },
     "下载失败：歌曲记录无法保存，数据库", "无法使用",
     [](const fs::path& home) { return e2e::dataFolder(home) / "Corvo.db"; }, true},
    {"play, a file where the cache folder should be", false,
     [](const fs::path& home, Mounts&) { return fileInstead(cacheFolder(home)); }, "", "", nullptr},
    {"play, a read-only cache folder", false,
     [](const fs::path& home, Mounts& mounts) {
         makeCacheFolders(home);
         mounts.push_back(testsupport::ScratchMount::readOnly(cacheFolder(home)));
         return mounts.back() != nullptr;
     },
     "", "", nullptr},
    {"play, a full cache disk", false,
     [](const fs::path& home, Mounts& mounts) {
         mounts.push_back(testsupport::ScratchMount::tmpfs(cacheFolder(home), 1 << 20));
         if (!mounts.back()) return false;
         makeCacheFolders(home);
         mounts.back()->fill();
         return true;
     },
     "", "", nullptr},
};

class WritablePlaceEndToEnd : public e2e::ProgramCase, public ::testing::WithParamInterface<PlaceCase> {
protected:
    // Signs in by QR code from the page's button, as a user does.
    void signIn(e2e::Program& program, const e2e::WindowInfo& window) {
        service->confirmQrSignIn();
        ASSERT_TRUE(e2e::clickUntil(
            window, buttonX(), buttonY(e2e::kSignIn), [&] { return e2e::shown(program, "LoginWindow"); },
            std::chrono::seconds(3)));
        ASSERT_TRUE(e2e::waitFor([&] { return !e2e::shown(program, "LoginWindow"); }));
    }
    // The toasts about downloads ("成功加入下载列表", "下载失败：...") the log records since the start, in
    // order; the sign-in's greeting and the like are left out.
    std::vector<std::string> toasts() {
        std::vector<std::string> found;
        const std::string log = e2e::readLog(home.path());
        const std::string mark = "Toast: ";
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            const size_t end = log.find_first_of("\r\n", at);
            const std::string text =
                log.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size());
            if (text.find("下载") != std::string::npos) found.push_back(text);
        }
        return found;
    }
    // The song files under the folder (recursively), by name.
    static std::vector<fs::path> songsIn(const fs::path& folder) {
        std::vector<fs::path> found;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->path().extension() == ".mp3") found.push_back(it->path());
        return found;
    }

    Mounts mounts;  // unmounted before the home goes
};

TEST_P(WritablePlaceEndToEnd, TheUserIsToldAndNothingDoneIsLost) {
    const PlaceCase& c = GetParam();
    // The song the service offers: five seconds of a tone.
    const fs::path made = home / "offered.mp3";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=660:duration=5 '" +
                           made.string() + "'")
                              .c_str()),
              0);
    const std::string offered = e2e::readFile(made);
    service->routes().add("/media/1001_l.mp3", offered);
    service->routes().add("/media/1001_h.mp3", offered);
    fs::remove(made);
    if (!c.make(home.path(), mounts)) {
        testsupport::reportNoScratchFileSystem();
        return;
    }

    auto program = start();
    const e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    signIn(*program, window);
    const std::string expected =
        c.told.empty() ? std::string() : c.told + "“" + c.named(home.path()).string() + "”" + c.tail;

    if (!c.download) {
        // The song plays, from the network, without a cache of its own.
        std::string status;
        EXPECT_TRUE(e2e::clickUntil(
            window, buttonX(), buttonY(e2e::kPlaySong),
            [&] {
                status = playerStatus(window);
                return status.find("\"status\":\"play\"") != std::string::npos;
            },
            std::chrono::seconds(5)))
            << status << "\n"
            << e2e::readLog(home.path());
        for (const std::string& toast : toasts())
            EXPECT_EQ(toast.find("该歌曲无法播放"), std::string::npos) << toast;
        EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
        return;
    }

    // The page's download button, clicked until the program asks the service for the song.
    const size_t toastsBefore = toasts().size();
    const size_t callsBefore = service->gateway().calls().size();
    auto songAsked = [&] {
        const auto calls = service->gateway().calls();
        for (size_t i = callsBefore; i < calls.size(); ++i)
            if (calls[i].api == "gatu.ruvarira.music.songservice.getsongs") return true;
        return false;
    };
    ASSERT_TRUE(
        e2e::clickUntil(window, buttonX(), buttonY(e2e::kDownload), songAsked, std::chrono::seconds(3)));
    // Told once why, naming the place; never that it was added or done.
    auto toastsSince = [&] {
        std::vector<std::string> all = toasts();
        return std::vector<std::string>(all.begin() + std::min(toastsBefore, all.size()), all.end());
    };
    std::vector<std::string> shown;
    EXPECT_TRUE(e2e::waitFor([&] {
        shown = toastsSince();
        return !shown.empty();
    })) << e2e::readLog(home.path());
    EXPECT_EQ(shown, std::vector<std::string>{expected}) << e2e::readLog(home.path());
    // The download page lists the song as failed, with the same reason.
    std::string items;
    EXPECT_TRUE(e2e::waitFor([&] {
        items =
            ask(window, e2e::kDownloads, "/report/ok/download/getDownloadingItems", std::chrono::seconds(3))
                .value_or("");
        return items.find("\"downloadStatus\":1006") != std::string::npos;
    })) << items;
    EXPECT_NE(items.find("\"failReason\":\"" + expected + "\""), std::string::npos) << items;
    EXPECT_EQ(toastsSince(), std::vector<std::string>{expected}) << "told once";

    if (!c.listedByTheNextStart) {
        EXPECT_TRUE(songsIn(home / "Music").empty());
        EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
        return;
    }
    // The song came whole and stays under its name; its record waits beside it for the database.
    std::vector<fs::path> files;
    EXPECT_TRUE(e2e::waitFor([&] { return (files = songsIn(musicFolder(home.path()))).size() == 1; }));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    // The next start, with the database usable again, lists it.
    fs::remove(e2e::dataFolder(home.path()) / "Corvo.db");
    program = start();
    ASSERT_NE(e2e::mainWindow(*program).id, 0u) << program->output();
    std::string rows;
    EXPECT_TRUE(e2e::waitFor([&] {
        rows = e2e::run("sqlite3 -readonly '" + (e2e::dataFolder(home.path()) / "Corvo.db").string() +
                        "' 'select song_id, local_file from audio_info' 2>&1");
        return rows == "1001|" + files.front().string() + "\n";
    })) << rows;
    EXPECT_TRUE(fs::exists(files.front()));
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

INSTANTIATE_TEST_SUITE_P(Places, WritablePlaceEndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) {
                             std::string name;
                             for (const char* at = info.param.name; *at; ++at)
                                 name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
                             return name;
                         });

}  // namespace
