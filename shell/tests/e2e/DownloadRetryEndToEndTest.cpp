// A failed download and the folder chosen since, end to end: the real program, signed in by QR code,
// downloads a song of the service into a music folder too small for it (a tmpfs made real before the
// start), is told why, and the user chooses another folder in the settings page's real folder chooser.
// An unrelated download goes to the new folder and leaves the failed one as it is, with no word of the
// old folder; the page's 重试 then downloads the failed song into the new folder, afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "ProgramCase.h"
#include "ScratchFileSystems.h"

namespace {

namespace fs = std::filesystem;
using e2e::buttonX;
using e2e::buttonY;
using e2e::exitCode;

// The discover test page's second column: 重试 of song 1001, and the download of song 1002.
int secondColumnX() { return buttonX() + 110; }
enum SecondColumnRow { kRetry, kDownloadOther };

// The size of the music folder's disk.
constexpr size_t kMusicDisk = 128 << 10;

fs::path musicFolder(const fs::path& home) { return home / "Music" / "CorvoMusic"; }

class DownloadRetryEndToEnd : public e2e::ProgramCase {
protected:
    void signIn(e2e::Program& program, const e2e::WindowInfo& window) {
        service->confirmQrSignIn();
        ASSERT_TRUE(e2e::clickUntil(
            window, buttonX(), buttonY(e2e::kSignIn), [&] { return e2e::shown(program, "LoginWindow"); },
            std::chrono::seconds(3)));
        ASSERT_TRUE(e2e::waitFor([&] { return !e2e::shown(program, "LoginWindow"); }));
    }
    // The toasts about downloads the log records since the start, in order.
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
    std::vector<std::string> toastsSince(size_t before) {
        const std::vector<std::string> all = toasts();
        return std::vector<std::string>(all.begin() + std::min(before, all.size()), all.end());
    }
    // The names of the files in the folder (recursively) that hold a song or a part of one.
    static std::vector<std::string> songFilesIn(const fs::path& folder) {
        std::vector<std::string> found;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.find(".mp3") != std::string::npos) found.push_back(name);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // The download page's list as the bridge answers it.
    std::string downloadItems(const e2e::WindowInfo& window) {
        return ask(window, e2e::kDownloads, "/report/ok/download/getDownloadingItems",
                   std::chrono::seconds(3))
            .value_or("");
    }
    // Clicks a button of the page until the program asks the service for a song's record.
    bool clickUntilSongAsked(const e2e::WindowInfo& window, int x, int y) {
        const size_t before = service->gateway().calls().size();
        return e2e::clickUntil(
            window, x, y,
            [&] {
                const auto calls = service->gateway().calls();
                for (size_t i = before; i < calls.size(); ++i)
                    if (calls[i].api == "gatu.ruvarira.music.songservice.getsongs") return true;
                return false;
            },
            std::chrono::seconds(3));
    }

    std::unique_ptr<testsupport::ScratchMount> mount;  // unmounted before the home goes
};

TEST_F(DownloadRetryEndToEnd, ARetryGoesToTheFolderChosenNowAndNothingElseRunsTheFailedDownload) {
    // The songs the service offers: 40 seconds of a tone, more than the music folder's disk holds.
    const fs::path made = home / "offered.mp3";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=660:duration=40 '" +
                           made.string() + "'")
                              .c_str()),
              0);
    const std::string offered = e2e::readFile(made);
    fs::remove(made);
    ASSERT_GT(offered.size(), 2 * kMusicDisk);
    for (const char* path : {"/media/1001_l.mp3", "/media/1001_h.mp3", "/media/1002_l.mp3"})
        service->routes().add(path, offered);
    mount = testsupport::ScratchMount::tmpfs(home / "Music", kMusicDisk);
    if (!mount) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    const fs::path full = musicFolder(home.path()), chosen = home / "chosen";
    fs::create_directories(full);
    fs::create_directories(chosen);

    auto program = start();
    const e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    signIn(*program, window);

    // The download fills the music folder's disk: told so, naming the folder.
    size_t before = toasts().size();
    ASSERT_TRUE(clickUntilSongAsked(window, buttonX(), buttonY(e2e::kDownload)));
    const std::string noRoom = "下载失败：下载文件夹“" + full.string() + "”空间不足";
    std::vector<std::string> shown;
    ASSERT_TRUE(e2e::waitFor([&] {
        shown = toastsSince(before);
        return std::find(shown.begin(), shown.end(), noRoom) != shown.end();
    })) << e2e::readLog(home.path());
    EXPECT_EQ(shown, (std::vector<std::string>{"成功加入下载列表", noRoom}));

    // The settings page's "更改目录", in the accent colour once the page is up; the folder is typed into
    // the real chooser.
    const RECT change = e2e::settingsControl(L"change_location");
    auto changeShown = [&] {
        for (unsigned colour : e2e::pixels(window, change.left, change.top, change.right - change.left,
                                           change.bottom - change.top))
            if (e2e::near(colour, 0xFF410Fu)) return true;
        return false;
    };
    const POINT settings = e2e::centre(e2e::mainWindowControls({L"settings"}).at(L"settings"));
    ASSERT_TRUE(e2e::clickUntil(window, settings.x, settings.y, changeShown, std::chrono::seconds(3)));
    const char chooserTitle[] = "从下面选择文件夹:";
    std::vector<e2e::WindowInfo> choosers;
    ASSERT_TRUE(e2e::clickUntil(
        window, e2e::centre(change).x, e2e::centre(change).y,
        [&] {
            choosers = e2e::windowsOf(program->pid(), chooserTitle);
            return !choosers.empty() && choosers[0].viewable && e2e::activeWindow() == choosers[0].id;
        },
        std::chrono::seconds(20)));
    e2e::pressControlKey("l");
    e2e::typeText(chosen.string());
    ASSERT_TRUE(e2e::waitFor([&] {
        e2e::pressKey("Return");
        return e2e::waitFor([&] { return e2e::windowsOf(program->pid(), chooserTitle).empty(); },
                            std::chrono::seconds(2));
    }));
    ASSERT_TRUE(e2e::waitFor([&] {
        return e2e::readFile(e2e::dataFolder(home.path()) / "corvo_setting.ini").find(chosen.string()) !=
               std::string::npos;
    })) << "the folder chosen is kept";

    // Back on the discover page, another song: it goes to the folder chosen now, and the failed download
    // stays failed, with no word of the old folder.
    const std::vector<RECT>& rows = e2e::sideMenuRows();
    ASSERT_GT(rows.size(), 1u);
    // The page comes back as it was left: the settings page is gone once its accent colour is.
    ASSERT_TRUE(e2e::clickUntil(
        window, e2e::centre(rows[1]).x, e2e::centre(rows[1]).y, [&] { return !changeShown(); },
        std::chrono::seconds(5)));
    before = toasts().size();
    auto askedFor1001 = [&] {
        return requests("/media/1001_l.mp3").size() + requests("/media/1001_h.mp3").size();
    };
    const size_t asked = askedFor1001();
    // Its record came with the first song's: the program asks the service for its file at once.
    ASSERT_TRUE(e2e::clickUntil(
        window, secondColumnX(), buttonY(kDownloadOther),
        [&] { return !requests("/media/1002_l.mp3").empty(); }, std::chrono::seconds(5)))
        << e2e::readLog(home.path());
    std::vector<std::string> files;
    EXPECT_TRUE(e2e::waitFor([&] { return (files = songFilesIn(chosen)).size() == 1; }))
        << e2e::readLog(home.path());
    std::string items;
    EXPECT_TRUE(e2e::waitFor([&] {
        items = downloadItems(window);
        return items.find("\"songId\":\"1002\"") == std::string::npos &&
               items.find("\"songId\":\"1001\"") != std::string::npos;
    })) << items;
    EXPECT_NE(items.find("\"downloadStatus\":1006"), std::string::npos) << items;
    EXPECT_NE(items.find("\"failReason\":\"" + noRoom + "\""), std::string::npos) << items;
    EXPECT_EQ(toastsSince(before), std::vector<std::string>{"成功加入下载列表"});
    EXPECT_EQ(askedFor1001(), asked) << "the failed download was not run again";

    // 重试: the failed song goes to the folder chosen now, afresh; nothing of it stays in the old one.
    before = toasts().size();
    ASSERT_TRUE(e2e::clickUntil(
        window, secondColumnX(), buttonY(kRetry), [&] { return songFilesIn(chosen).size() == 2; },
        std::chrono::seconds(20)))
        << e2e::readLog(home.path());
    EXPECT_TRUE(e2e::waitFor([&] { return downloadItems(window) == "[]"; }));
    EXPECT_EQ(toastsSince(before), std::vector<std::string>{});
    EXPECT_EQ(songFilesIn(full), std::vector<std::string>{});
    const auto retried = requests("/media/1001_l.mp3");
    ASSERT_GT(retried.size(), asked);
    EXPECT_FALSE(retried.back().hasHeader("Range")) << "started afresh";
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

}  // namespace
